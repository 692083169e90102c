// The code of connection_string.h: parsing and rendering connection strings through the registered parameters. Used
// by the data-access framework, the DBF engine and the Python binding.
#include "access/connection_string.h"

#include <algorithm>
#include <limits>

#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/lexem_list.h"
#include "foundation/number_text.h"
#include "foundation/variant_convert.h"

namespace zbx {
namespace {

// The keyword list every TConnectionStringParser gets in InitParser. It exists from
// InitConnectionStringParser to FiniConnectionStringParser; a parser set up outside that span
// receives a null list.
std::unique_ptr<TLexemList> connectionStringKeywords;

constexpr std::string_view kSecretText = "***";

// The text of a parameter value as messages may show it.
std::string_view Shown(const TConnectionStringParam& param, std::string_view text) {
  // A secret parameter's text is always shown as the mask, whatever it holds.
  return param.Secret ? kSecretText : text;
}

// The message of an error about a secret parameter's value, with every occurrence of the value
// replaced, so that a conversion message that repeats the text never shows it.
std::string Masked(const TConnectionStringParam& param, std::string_view text, std::string message) {
  // An empty text is returned as is: find of an empty string matches at every position without
  // advancing `from`, so the loop below would never end.
  if (!param.Secret || text.empty()) return message;
  std::string out;
  size_t from = 0;
  // Each match is replaced left to right without overlap; e.g. text "pw1" in "bad 'pw1' (pw1)"
  // gives "bad '***' (***)".
  for (size_t at; (at = message.find(text, from)) != std::string::npos; from = at + text.size()) {
    out.append(message, from, at - from);
    out += kSecretText;
  }
  out.append(message, from, std::string::npos);
  return out;
}

bool IsTextVariant(const Variant& value) { return IsStringVarType(value.Type()); }

// The ordinal of an integer or Boolean variant (up to signed 64 bits); false for other types.
bool TryGetOrdinal(const Variant& value, int64_t& ordinal) {
  // An Empty variant is refused before conversion, so it never reads as ordinal 0.
  return !value.IsEmpty() && TryGetVarInteger(value, ordinal);
}

}  // namespace

// TEnumTypeInfo

const std::string* TEnumTypeInfo::GetEnumName(int64_t ordinal) const {
  // Negative or too-large ordinals give null; ValueToText turns that into "Could not convert into
  // enumeration".
  if (ordinal < 0 || ordinal >= Count()) return nullptr;
  return &valueNames_[static_cast<size_t>(ordinal)];
}

int32_t TEnumTypeInfo::GetEnumValue(std::string_view name) const {
  // Case-insensitive linear search: the first matching name wins, and -1 means no match.
  for (int32_t i = 0; i < Count(); ++i)
    if (EqualsNoCase(valueNames_[static_cast<size_t>(i)], name)) return i;
  return -1;
}

// TConnectionStringParam

Variant TConnectionStringParam::TextToValue(std::string_view text) const {
  switch (ValueType) {
    case cvtInteger: {
      int64_t value;
      // Parsed into 64 bits and then range-checked, so "3000000000" parses but is refused as an
      // integer value.
      if (!TryParseIntegerText(text, value) || value < std::numeric_limits<int32_t>::min() ||
          value > std::numeric_limits<int32_t>::max())
        throw Exception("'" + std::string(Shown(*this, text)) + "' is not a valid integer value");
      return Variant::FromInteger(static_cast<int32_t>(value));
    }
    case cvtBoolean: {
      bool value;
      if (!TryParseBooleanText(text, value))
        throw Exception("'" + std::string(Shown(*this, text)) + "' is not a valid boolean value");
      return Variant::FromBoolean(value);
    }
    case cvtString:
      return Variant::FromAnsiString(text);
    case cvtEnum: {
      ZBX_ASSERT(EnumTypeInfo != nullptr, "CRConnectionString");
      int32_t ordinal = EnumTypeInfo->GetEnumValue(text);
      // Retried with the prefix put in front: with prefix "pre", the text "X" also matches the
      // name "preX", which lets a connection string drop the prefix.
      if (ordinal < 0 && !EnumPrefix.empty()) ordinal = EnumTypeInfo->GetEnumValue(EnumPrefix + std::string(text));
      // An unknown name is refused: falling back to the default would, say, open a database
      // shared that the text asked to open exclusively.
      if (ordinal < 0) {
        // Named as the connection string names it, with the names it takes.
        std::string valid;
        // The list shows each name without its prefix, matching the form that ValueToText writes.
        for (int32_t i = 0; i < EnumTypeInfo->Count(); ++i) {
          std::string_view name = *EnumTypeInfo->GetEnumName(i);
          if (!EnumPrefix.empty() && name.starts_with(EnumPrefix)) name.remove_prefix(EnumPrefix.size());
          valid += (i == 0 ? "" : ", ") + std::string(name);
        }
        throw Exception("'" + std::string(Shown(*this, text)) + "' is not a valid " + Name + " value; valid: " +
                        valid);
      }
      return Variant::FromInteger(ordinal);
    }
    default:
      throw Exception("Unknown parameter type");
  }
}

std::string TConnectionStringParam::ValueToText(const Variant& source) const {
  // Unknown and Dispatch are refused by their base type, before Resolved is called.
  VarType base = source.Type() & varTypeMask;
  if (base == varUnknown || base == varDispatch) throw Exception("Value can't be Unknown");
  Variant value = source.Resolved();
  if (value.IsEmpty()) throw Exception("Value can't be Empty");
  if (value.IsNull()) throw Exception("Value can't be Null");
  int64_t ordinal = 0;
  switch (ValueType) {
    case cvtInteger:
      // Text is passed through unchecked here; it is validated only when parsed back by
      // TextToValue.
      if (IsTextVariant(value)) return VarToAnsiText(value);
      // Unsigned 64-bit values are written directly because values above the signed 64-bit range
      // would not fit TryGetOrdinal's int64_t.
      if (value.Type() == varUInt64) return std::to_string(value.AsUInt64());
      if (!TryGetOrdinal(value, ordinal)) throw Exception("Could not convert into ordinal value");
      return std::to_string(ordinal);
    case cvtBoolean:
      if (IsTextVariant(value)) return VarToAnsiText(value);
      if (value.Type() != varBoolean) throw Exception("Could not convert into boolean value");
      // Only a real Boolean variant gets here; any nonzero word is written "True".
      return value.AsBooleanWord() != 0 ? "True" : "False";
    case cvtString:
      return VarToAnsiText(value);
    case cvtEnum: {
      if (IsTextVariant(value)) return VarToAnsiText(value);
      ZBX_ASSERT(EnumTypeInfo != nullptr, "CRConnectionString");
      const std::string* name = nullptr;
      // An ordinal outside the enumeration leaves `name` null, and the check below throws.
      if (TryGetOrdinal(value, ordinal)) name = EnumTypeInfo->GetEnumName(ordinal);
      if (!name) throw Exception("Could not convert into enumeration");
      // The prefix is stripped, the reverse of TextToValue's retry, so the written text parses
      // back to the same ordinal.
      if (!EnumPrefix.empty() && name->starts_with(EnumPrefix)) return name->substr(EnumPrefix.size());
      return *name;
    }
    default:
      throw Exception("Unknown parameter type");
  }
}

// TConnectionStringBuilder

TConnectionStringBuilder::~TConnectionStringBuilder() = default;

// GetDefaultValue is set before InitParams runs, while GetPropValue and SetPropValue are set only
// after it; Constructed runs last, once all three are in place.
void TConnectionStringBuilder::Setup(TGetPropValueProc getPropValue, TSetPropValueProc setPropValue,
                                     TGetDefaultValueProc getDefaultValue) {
  GetDefaultValue = std::move(getDefaultValue);
  InitParams();
  ZBX_ASSERT(getPropValue && setPropValue, "CRConnectionString");
  GetPropValue = std::move(getPropValue);
  SetPropValue = std::move(setPropValue);
  Constructed();
}

TConnectionStringParam& TConnectionStringBuilder::AddParam(uint8_t priority, std::string_view name,
                                                           std::vector<std::string> aliases, TPropId propId,
                                                           TConnectionStringValueType valueType,
                                                           Variant defaultValue, const TEnumTypeInfo* enumTypeInfo,
                                                           std::string_view enumPrefix) {
  // Priorities 0 to 4 match the loops in AssignPairs and GetConnectionString, which walk from 4
  // down to 0.
  ZBX_ASSERT(priority <= 4, "CRConnectionString");
  ZBX_ASSERT(valueType != cvtEnum || enumTypeInfo != nullptr, "CRConnectionString");
  auto param = std::make_unique<TConnectionStringParam>();
  param->Priority = priority;
  param->Name = name;
  // Upper-case copies are stored once so that lookups only upper-case the incoming name.
  param->UpperName = AsciiUpperCopy(name);
  for (const std::string& alias : aliases) param->UpperAliases.push_back(AsciiUpperCopy(alias));
  param->Aliases = std::move(aliases);
  param->PropId = propId;
  param->ValueType = valueType;
  param->DefaultValue = std::move(defaultValue);
  param->EnumTypeInfo = enumTypeInfo;
  param->EnumPrefix = enumPrefix;
  // The reference is taken before the move; it stays valid because the list keeps owning the same
  // object.
  TConnectionStringParam& added = *param;
  // Adding again for a PropId already present replaces that entry in place, keeping its position
  // and so its place in the written string.
  for (int32_t i = params_.Count() - 1; i >= 0; --i) {
    if (params_.Items(i)->PropId == propId) {
      params_.SetItem(i, std::move(param));
      return added;
    }
  }
  params_.Add(std::move(param));
  return added;
}

Variant TConnectionStringBuilder::GetParamValue(const TConnectionStringParam& param) {
  return GetPropValue(param.PropId);
}

void TConnectionStringBuilder::SetParamValue(const TConnectionStringParam& param, const Variant& value) {
  SetPropValue(param.PropId, value);
}

std::string TConnectionStringBuilder::ParamValueToText(const TConnectionStringParam& param, const Variant& value) {
  std::string text = param.ValueToText(value);
  // Defaults also pass through this in AppendParam, so the default comparison there is made on
  // post-processed texts.
  if (PostprocessText) text = PostprocessText(param.PropId, text);
  return text;
}

Variant TConnectionStringBuilder::TextToParamValue(const TConnectionStringParam& param, std::string_view text) {
  if (PreprocessText) {
    std::string processed = PreprocessText(param.PropId, text);
    return param.TextToValue(processed);
  }
  return param.TextToValue(text);
}

Variant TConnectionStringBuilder::GetParamDefault(const TConnectionStringParam& param) {
  Variant value = param.DefaultValue;
  // The callback may overwrite the registered default; a null result means there is no default.
  if (GetDefaultValue) GetDefaultValue(param.PropId, value);
  return value;
}

void TConnectionStringBuilder::SetExtraBuilderClass(TConnectionStringBuilderClass builderClass) {
  FreeExtraBuilder();
  extraBuilderClass_ = builderClass;
  if (!builderClass) return;
  // The extra builder is made with this builder's three callbacks, so both read and write the same
  // properties. A null class leaves no extra builder.
  extraBuilder_ = builderClass(GetPropValue, SetPropValue, GetDefaultValue);
  extraBuilder_->PreprocessText = PreprocessText;
  extraBuilder_->PostprocessText = PostprocessText;
}

void TConnectionStringBuilder::FreeExtraBuilder() { extraBuilder_.reset(); }

void TConnectionStringBuilder::ResetParams() {
  for (const auto& param : params_) {
    // A null default leaves the property as it is; an ignored parameter is never set.
    Variant value = GetParamDefault(*param);
    if (IgnoreParam(param->PropId)) continue;
    if (!value.IsNull()) SetParamValue(*param, value);
  }
}

void TConnectionStringBuilder::SetParamText(const TConnectionStringParam& param, std::string_view text) {
  try {
    // Any other error is wrapped with the parameter's name and its masked text.
    // EConnectionStringError is rethrown as it is, so it is not wrapped twice.
    SetParamValue(param, TextToParamValue(param, text));
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const std::exception& e) {
    throw EConnectionStringError("Invalid connection parameter or value:\r\n  " + param.Name + "=" +
                                 std::string(Shown(param, text)) + "\r\n" + Masked(param, text, e.what()));
  }
}

bool TConnectionStringBuilder::KnowsParam(std::string_view name, std::string_view value) {
  const std::string upper = AsciiUpperCopy(name);
  // Both builders are checked, by name or alias first and then through each one's
  // AcceptUnknownParam.
  for (TConnectionStringBuilder* builder : {this, extraBuilder_.get()}) {
    if (builder == nullptr) continue;
    for (const auto& param : builder->params_)
      if (param->UpperName == upper ||
          std::find(param->UpperAliases.begin(), param->UpperAliases.end(), upper) != param->UpperAliases.end())
        return true;
    if (builder->AcceptUnknownParam(name, value)) return true;
  }
  return false;
}

void TConnectionStringBuilder::RemoveAcceptedParams(TConnectionStringPairs& pairs) {
  std::erase_if(pairs, [this](const TConnectionStringPair& pair) { return AcceptUnknownParam(pair.Name, pair.Value); });
}

void TConnectionStringBuilder::UnquoteValue(std::string_view text, std::string& value, bool& quoted) const {
  // Only a text of at least two characters with a quote at both ends counts as quoted, so a lone
  // `"` is kept as a value.
  quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
  if (!quoted) {
    value = text;
    return;
  }
  // Between the quotes every character counts, blanks at either end included: quoting is how a
  // value keeps them.
  std::string_view inner = text.substr(1, text.size() - 2);
  value.clear();
  // Doubled quotes collapse to one: `"a""b"` gives `a"b`. A single inner quote is kept as it is.
  for (size_t i = 0; i < inner.size(); ++i) {
    value += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
}

TConnectionStringPairs TConnectionStringBuilder::ParsePairs(std::string_view text) {
  // Control characters are trimmed from the whole text; blanks, comments and quotes then reach the
  // loop as lexems (see InitParser).
  auto parser = TParser::Create<TConnectionStringParser>(std::string(TrimControlChars(text)));
  TConnectionStringPairs pairs;
  LexemCode code;
  do {
    std::string name;
    // The name is every lexem up to `=`, `;` or the end, so blanks inside it stay.
    for (code = parser->GetNextCode(); code != lexEnd && code != lxSemicolon && code != lxEqual;
         code = parser->GetNextCode())
      name += parser->GetLexem();
    std::string_view trimmedName = TrimControlChars(name);
    // "=x" has a value but no name, and is refused; a bare ";" only skips an empty segment.
    if (code == lxEqual && trimmedName.empty()) throw EConnectionStringError("Connection parameter name missing");
    // In a do-while, `continue` goes to the loop test, so a trailing ";" ends the loop here
    // without adding a pair.
    if (trimmedName.empty()) continue;  // an empty segment
    // A name without "=" takes an empty value; the next segment is read on its own.
    const bool assigned = code == lxEqual;
    std::string rawValue;
    if (code == lxEqual) {
      for (code = parser->GetNextCode(); code != lexEnd && code != lxSemicolon; code = parser->GetNextCode())
        rawValue += parser->GetLexem();
    }
    TConnectionStringPair pair{std::string(trimmedName), std::string(), assigned};
    bool quoted;
    // Blanks outside the quotes are trimmed first; those inside the quotes remain.
    UnquoteValue(TrimControlChars(rawValue), pair.Value, quoted);
    // The hook sees each pair before the duplicate check.
    ParsedPair(pair.Name, pair.Value, quoted);
    // Duplicates are matched by name only, ignoring case. A name and its alias can both pass;
    // AssignPairs then sets the parameter twice, and the later pair wins.
    for (const TConnectionStringPair& earlier : pairs)
      if (EqualsNoCase(earlier.Name, pair.Name))
        throw EConnectionStringError("Connection parameter can't be added twice: " + pair.Name);
    pairs.push_back(std::move(pair));
  } while (code != lexEnd);
  return pairs;
}

void TConnectionStringBuilder::AssignPairs(TConnectionStringPairs& pairs) {
  // Higher priorities are set first whatever the text order: a priority-4 pair is applied before a
  // priority-0 pair written ahead of it. Matched pairs are removed, so only unmatched ones are
  // left for the extra builder.
  for (int priority = 4; priority >= 0; --priority) {
    for (size_t i = 0; i < pairs.size();) {
      std::string upper = AsciiUpperCopy(pairs[i].Name);
      const TConnectionStringParam* found = nullptr;
      for (const auto& param : params_) {
        if (param->Priority != priority) continue;
        if (param->UpperName == upper ||
            std::find(param->UpperAliases.begin(), param->UpperAliases.end(), upper) != param->UpperAliases.end()) {
          found = param.get();
          break;
        }
      }
      if (!found) {
        ++i;
        continue;
      }
      // An ignored parameter's pair is still removed, so it is never reported as unknown.
      if (!IgnoreParam(found->PropId)) SetParamText(*found, pairs[i].Value);
      pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Order: this builder claims pairs first, then the extra builder, then the unknown names that
// either one accepts. Only the first pair left is reported.
void TConnectionStringBuilder::ParseConnectionString(std::string_view text) {
  TConnectionStringPairs pairs = ParsePairs(text);
  AssignPairs(pairs);
  if (extraBuilder_) extraBuilder_->AssignPairs(pairs);
  RemoveAcceptedParams(pairs);
  if (extraBuilder_) extraBuilder_->RemoveAcceptedParams(pairs);
  if (pairs.empty()) return;
  const TConnectionStringPair& unknown = pairs.front();
  std::string message = "Connection parameter name is unknown: " + unknown.Name;
  // A bare word is mostly the database (a folder, a file) given without its parameter's name.
  const auto isDatabase = [](const TConnectionStringParam& p) { return p.UpperName == "DATABASE"; };
  bool named = false;
  for (const TConnectionStringBuilder* b : {this, extraBuilder_.get()})
    if (b != nullptr)
      for (int32_t i = 0; i < b->ParamCount(); ++i) named = named || isDatabase(b->Param(i));
  // The hint is added only for a pair without "=" when one of the builders has a Database
  // parameter: a bare "C:\data" suggests Database=C:\data.
  if (!unknown.Assigned && named)
    message += " (parameters are written Name=value; a database as Database=" + unknown.Name + ")";
  throw EUnknownConnectionParam(message);
}

void TConnectionStringBuilder::Apply(std::string_view text) {
  // Both builders are reset first, so a parameter left out of the text falls back to its default
  // instead of keeping an earlier value.
  if (extraBuilder_) extraBuilder_->ResetParams();
  ResetParams();
  ParseConnectionString(text);
}

void TConnectionStringBuilder::SetConnectionString(std::string_view text) {
  // The current string as written; an equal text returns without touching any property.
  std::string previous = GetConnectionString();
  if (text == previous) return;
  try {
    Apply(text);
  } catch (...) {
    try {
      // Reapplying the previous text undoes whatever part of the new text was already applied. A
      // failure of that undo is swallowed, and the bare throw rethrows the new text's error.
      Apply(previous);
    } catch (...) {
      // The error of the new text is the one to report.
    }
    throw;
  }
}

bool TConnectionStringBuilder::NeedsQuotes(std::string_view text) const {
  // Example: " x" needs quotes because a leading blank would be trimmed when read back unquoted.
  if (text.find_first_of(SpecialChars()) != std::string_view::npos) return true;
  // Unquoted, a value is read trimmed of blanks and control characters.
  if (!text.empty() && (static_cast<unsigned char>(text.front()) <= ' ' || static_cast<unsigned char>(text.back()) <= ' '))
    return true;
  // Read back unquoted, a comment opener would take the rest of the text, and a control character
  // (other than a blank) would stop the lexer; between quotes both are plain text.
  if (text.find("/*") != std::string_view::npos) return true;
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    // Tab, CR and LF are let through inside the text; at either end the blank check above already
    // quotes them.
    if (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') return true;
  }
  return false;
}

void TConnectionStringBuilder::AppendParam(std::string& text, const TConnectionStringParam& param, bool withValue) {
  std::string valueText;
  try {
    Variant value = GetParamValue(param);
    // Nothing is written for a null value, for an empty text given to a non-string parameter, or
    // for a value whose text equals the default's text (integer default 0 and value "0").
    if (value.IsNull()) return;
    if (param.ValueType != cvtString && IsTextVariant(value) && VarToAnsiText(value).empty()) return;
    valueText = ParamValueToText(param, value);
    Variant defaultValue = GetParamDefault(param);
    if (!defaultValue.IsNull() && ParamValueToText(param, defaultValue) == valueText) return;
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const std::exception& e) {
    // If the error came before valueText was set, it is still empty and Masked returns the message
    // unchanged.
    throw EConnectionStringError("Internal error\r\nConnection parameter: " + param.Name + "\r\n" +
                                 Masked(param, valueText, e.what()));
  }
  // The main Name is always written, never an alias.
  std::string item = param.Name;
  if (withValue) {
    item += '=';
    // A value that merely looks quoted ("x") is quoted again: written as it is, it would read
    // back without its quotes, another value.
    if (!NeedsQuotes(valueText)) {
      item += valueText;
    } else {
      item += '"';
      // Inner quotes are doubled (a"b becomes "a""b"), which UnquoteValue reverses.
      for (char ch : valueText) {
        if (ch == '"') item += '"';
        item += ch;
      }
      item += '"';
    }
  }
  // Items are joined by ";" with no leading separator.
  if (!text.empty()) text += ';';
  text += item;
}

std::string TConnectionStringBuilder::GetConnectionString() {
  std::string text;
  auto appendAll = [&text](TConnectionStringBuilder& builder) {
    // Within a priority, parameters follow their order in the list. All of the extra builder's
    // parameters come after this builder's, and both BuildDone hooks then see the full text.
    for (int priority = 4; priority >= 0; --priority)
      for (const auto& param : builder.params_)
        if (param->Priority == priority && !builder.IgnoreParam(param->PropId)) builder.AppendParam(text, *param, true);
  };
  appendAll(*this);
  if (extraBuilder_) appendAll(*extraBuilder_);
  BuildDone(text, true);
  if (extraBuilder_) extraBuilder_->BuildDone(text, true);
  return text;
}

// TConnectionStringParser

void TConnectionStringParser::InitParser() {
  TParser::InitParser();
  KeywordLexems = connectionStringKeywords.get();
  // Blanks and comments are kept as lexems so that names and values keep them; line comments are
  // disabled so that "//" inside a value is plain text; quotes are kept for UnquoteValue.
  OmitBlank = false;
  OmitComment = false;
  DisableLineComment = true;
  KeepQuotes = true;
}

void InitConnectionStringParser() { connectionStringKeywords = std::make_unique<TLexemList>(); }

void FiniConnectionStringParser() { connectionStringKeywords.reset(); }

}  // namespace zbx
