// Connection strings: the builder that parses and renders them and its registered parameters. Used by the data-
// access framework, the DBF engine and the Python binding.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/cr_props.h"
#include "foundation/errors.h"
#include "foundation/object_list.h"
#include "foundation/parser.h"
#include "foundation/variant.h"
#include "platform/exception.h"

namespace zbx {

// Syntax, naming and value errors of connection strings.
ZBX_DECLARE_EXCEPTION(EConnectionStringError, Exception);
// A connection string names a parameter that no builder knows.
ZBX_DECLARE_EXCEPTION(EUnknownConnectionParam, EConnectionStringError);

// The value names of an enumeration in ordinal order, for the enumeration parameters of connection
// strings: the name of a value and the value of a name (ignoring ASCII case).
class TEnumTypeInfo {
public:
  TEnumTypeInfo(std::string typeName, std::vector<std::string> valueNames)
      : typeName_(std::move(typeName)), valueNames_(std::move(valueNames)) {}

  const std::string& TypeName() const { return typeName_; }
  int32_t Count() const { return static_cast<int32_t>(valueNames_.size()); }
  // The name of `ordinal`, or null outside the enumeration.
  const std::string* GetEnumName(int64_t ordinal) const;
  // The ordinal whose name equals `name` ignoring ASCII case, or -1.
  int32_t GetEnumValue(std::string_view name) const;

private:
  std::string typeName_;
  std::vector<std::string> valueNames_;
};

// Value types of connection-string parameters: the variant codes of integer, Boolean and 8-bit
// string, and the builder's own code for enumerations.
using TConnectionStringValueType = uint16_t;
constexpr TConnectionStringValueType cvtInteger = varInteger;  // 3
constexpr TConnectionStringValueType cvtBoolean = varBoolean;  // 11
constexpr TConnectionStringValueType cvtString = varString;    // 256
constexpr TConnectionStringValueType cvtEnum = 511;

// One registered parameter of a connection-string builder.
class TConnectionStringParam {
public:
  // Text into a value of the parameter's type: integers and Booleans by the platform's
  // conversions, texts as they are, enumeration names (with or without EnumPrefix, any case).
  // Errors are base exceptions; their texts show "***" for a secret parameter.
  Variant TextToValue(std::string_view text) const;
  // A value into its text: texts as they are, ordinals in decimal, Booleans "True"/"False",
  // enumeration values by name without EnumPrefix. Empty, Null, interface values and values of the
  // wrong kind raise base exceptions.
  std::string ValueToText(const Variant& value) const;

  uint8_t Priority = 0;  // 0..4; higher classes are assigned and written first
  std::string Name;
  std::string UpperName;
  std::vector<std::string> Aliases;
  std::vector<std::string> UpperAliases;
  TPropId PropId = 0;
  TConnectionStringValueType ValueType = cvtString;
  Variant DefaultValue;
  const TEnumTypeInfo* EnumTypeInfo = nullptr;  // for cvtEnum; not owned
  std::string EnumPrefix;                        // lower-case prefix of the value names, or empty
  // The value is a secret (a password): messages show "***" in its place.
  bool Secret = false;
};

// A name/value pair parsed from a connection string, in text order.
struct TConnectionStringPair {
  std::string Name;
  std::string Value;
  bool Assigned = false;  // written with "=" (a bare word takes an empty value)
};
using TConnectionStringPairs = std::vector<TConnectionStringPair>;

// The owner's property access: read the current value, write a value, and optionally change a
// parameter's default before it is used, or rewrite parameter texts on their way in or out.
using TGetPropValueProc = std::function<Variant(TPropId prop)>;
using TSetPropValueProc = std::function<void(TPropId prop, const Variant& value)>;
using TGetDefaultValueProc = std::function<void(TPropId prop, Variant& value)>;
using TProcessTextProc = std::function<std::string(TPropId prop, std::string_view text)>;

class TConnectionStringBuilder;
// A builder class: makes a builder over the given callbacks (see ConnectionStringBuilderClassOf).
using TConnectionStringBuilderClass = std::unique_ptr<TConnectionStringBuilder> (*)(
    TGetPropValueProc getPropValue, TSetPropValueProc setPropValue, TGetDefaultValueProc getDefaultValue);

// Turns a connection string into property assignments on an owner and builds the text back from
// the owner's current values. It keeps no values of its own: it holds the registered parameters,
// each tied to a property id, and reaches the owner only through the callbacks.
//
// Derived builders register their parameters in InitParams (AddParam) and are made with
// Create<B>(...), which runs InitParams on the finished object. A builder may own one extra builder
// of another class (SetExtraBuilderClass) whose parameters take part in the same text; a pair is
// consumed by the first builder that knows its name.
//
// SetConnectionString either applies the whole text or, on any failure, applies the text that was
// in force before and passes the error on.
class TConnectionStringBuilder {
protected:
  class CreateKey {
    friend class TConnectionStringBuilder;
    CreateKey() = default;
  };

public:
  explicit TConnectionStringBuilder(CreateKey) {}
  virtual ~TConnectionStringBuilder();
  TConnectionStringBuilder(const TConnectionStringBuilder&) = delete;
  TConnectionStringBuilder& operator=(const TConnectionStringBuilder&) = delete;

  // A builder of class B over the owner's callbacks (both required: a missing one is an assertion
  // failure). InitParams runs before the callbacks are stored, then Constructed.
  template <class B>
  static std::unique_ptr<B> Create(TGetPropValueProc getPropValue, TSetPropValueProc setPropValue,
                                   TGetDefaultValueProc getDefaultValue = nullptr) {
    auto builder = std::make_unique<B>(CreateKey());
    builder->Setup(std::move(getPropValue), std::move(setPropValue), std::move(getDefaultValue));
    return builder;
  }

  // Registers a parameter; one with the same property id takes the place of the earlier one.
  // Registration order is the order of the built text within a priority.
  TConnectionStringParam& AddParam(uint8_t priority, std::string_view name, std::vector<std::string> aliases,
                                   TPropId propId, TConnectionStringValueType valueType, Variant defaultValue,
                                   const TEnumTypeInfo* enumTypeInfo = nullptr, std::string_view enumPrefix = {});

  // Applies a whole connection string (see the class comment).
  void SetConnectionString(std::string_view text);
  // The text of the owner's current values: parameters that differ from their defaults, higher
  // priorities first, registration order within, this builder's before the extra builder's.
  std::string GetConnectionString();

  virtual bool IgnoreParam(TPropId propId) { return false; }
  virtual Variant GetParamValue(const TConnectionStringParam& param);
  virtual void SetParamValue(const TConnectionStringParam& param, const Variant& value);
  // The parameter's ValueToText, then PostprocessText when set.
  virtual std::string ParamValueToText(const TConnectionStringParam& param, const Variant& value);
  // PreprocessText when set, then the parameter's TextToValue.
  virtual Variant TextToParamValue(const TConnectionStringParam& param, std::string_view text);
  // Called once for every parsed pair.
  virtual void ParsedPair(std::string_view name, std::string_view value, bool quoted) {}
  // Parses the text, assigns the pairs and refuses names that nobody knows. Assignments made before
  // an error stay made (SetConnectionString restores).
  virtual void ParseConnectionString(std::string_view text);
  // The parameter's default, passed through GetDefaultValue when set.
  virtual Variant GetParamDefault(const TConnectionStringParam& param);
  // Characters that make a written value quoted.
  virtual std::string_view SpecialChars() const { return "\";="; }
  // A value that would not read back as written: one holding a special character, "/*" or a
  // control character other than tab, carriage return and line feed, or beginning or ending
  // with a blank or control character.
  bool NeedsQuotes(std::string_view text) const;
  // Frees the current extra builder and, for a class, makes a new one over this builder's callbacks.
  virtual void SetExtraBuilderClass(TConnectionStringBuilderClass builderClass);
  virtual void FreeExtraBuilder();
  // Sets every parameter to its default.
  virtual void ResetParams();
  // Converts and assigns one parameter text.
  virtual void SetParamText(const TConnectionStringParam& param, std::string_view text);
  // True makes a pair that no parameter knows acceptable.
  virtual bool AcceptUnknownParam(std::string_view name, std::string_view value) { return false; }
  // Removes every pair that AcceptUnknownParam accepts.
  virtual void RemoveAcceptedParams(TConnectionStringPairs& pairs);
  // Whether a pair of this name and value would be taken: a parameter of this builder or of the
  // extra builder has the name (or alias, in any case), or AcceptUnknownParam accepts it.
  bool KnowsParam(std::string_view name, std::string_view value);
  // Appends one parameter to a text being built (nothing for a value at its default). A value that
  // NeedsQuotes is written quoted, a quote inside doubled, so that it reads back as it is.
  virtual void AppendParam(std::string& text, const TConnectionStringParam& param, bool withValue);
  // Hook after building.
  virtual void BuildDone(std::string& text, bool withValue) {}
  // A value between double quotes loses them and has its doubled quotes undoubled, blanks
  // inside kept (quoted = true); any other value stays as it is.
  virtual void UnquoteValue(std::string_view text, std::string& value, bool& quoted) const;

  int32_t ParamCount() const { return params_.Count(); }
  const TConnectionStringParam& Param(int32_t index) const { return *params_.Items(index); }
  TConnectionStringBuilder* ExtraBuilder() const { return extraBuilder_.get(); }

  TGetPropValueProc GetPropValue;
  TSetPropValueProc SetPropValue;
  TGetDefaultValueProc GetDefaultValue;
  TProcessTextProc PreprocessText;
  TProcessTextProc PostprocessText;

protected:
  // Registers the parameters (AddParam only: the callbacks are not stored yet).
  virtual void InitParams() = 0;
  // Runs at the end of Create; a derived builder that owns an extra builder sets its class here.
  virtual void Constructed() {}

private:
  void Setup(TGetPropValueProc getPropValue, TSetPropValueProc setPropValue, TGetDefaultValueProc getDefaultValue);
  // Resets every parameter (the extra builder's first), then parses the text.
  void Apply(std::string_view text);
  // Splits the text into pairs.
  TConnectionStringPairs ParsePairs(std::string_view text);
  // Assigns and removes the pairs that this builder knows, highest priority first.
  void AssignPairs(TConnectionStringPairs& pairs);

  TCRObjectList<TConnectionStringParam> params_;
  TConnectionStringBuilderClass extraBuilderClass_ = nullptr;
  std::unique_ptr<TConnectionStringBuilder> extraBuilder_;
};

template <class B>
std::unique_ptr<TConnectionStringBuilder> ConnectionStringBuilderClassOf(TGetPropValueProc getPropValue,
                                                                        TSetPropValueProc setPropValue,
                                                                        TGetDefaultValueProc getDefaultValue) {
  return TConnectionStringBuilder::Create<B>(std::move(getPropValue), std::move(setPropValue),
                                             std::move(getDefaultValue));
}

// The base of the engines' and the binding's builders: property id -8 is never assigned or written.
class TCRConnectionStringBuilder : public TConnectionStringBuilder {
public:
  using TConnectionStringBuilder::TConnectionStringBuilder;
  bool IgnoreParam(TPropId propId) override { return propId == -8; }

protected:
  void InitParams() override {}
};

// The lexer of connection strings: blanks and block comments are tokens, "//" starts nothing, a
// double-quoted string keeps its quotes, and no word is a keyword; so the token texts between two
// separators give back the source text exactly.
class TConnectionStringParser : public TParser {
public:
  using TParser::TParser;
  void InitParser() override;
  bool IsStringQuote(unsigned char ch) const override { return ch == '"'; }
};

// The empty keyword table that every connection-string parser shares (a start-up step).
void InitConnectionStringParser();
void FiniConnectionStringParser();

}  // namespace zbx
