// An ordered collection owning its rules; order is the only tie-break between rules. Used by the data-access
// framework, the SQL engine and the Python binding.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/data_type.h"
#include "foundation/object_list.h"

namespace zbx {

class TMapRules;
class TConverterManager;

// A type-mapping rule: a column of a database type (within length and scale bounds), or the
// column of a given name, is handed out with another data type. Belongs to one collection.
class TMapRule {
public:
  explicit TMapRule(TMapRules* collection) : collection_(collection) {}
  virtual ~TMapRule() = default;
  TMapRule(const TMapRule&) = delete;
  TMapRule& operator=(const TMapRule&) = delete;

  // Copies the rule's fields into dest.
  virtual void AssignTo(TMapRule& dest) const;

  TMapRules* Collection() const { return collection_; }
  int32_t GetIndex() const;
  // Moves the rule to another position of its collection.
  void SetIndex(int32_t index);

  std::string FieldName;  // empty: a type rule
  uint16_t DBType = 0;    // 0: any type (field rules only)
  int32_t DBLengthMin = -1;
  int32_t DBLengthMax = -1;
  int32_t DBScaleMin = -1;
  int32_t DBScaleMax = -1;
  int32_t FieldLength = -1;  // -1: derived by the pair's size converter
  int32_t FieldScale = -1;
  std::string Format;
  bool IgnoreErrors = false;

  // Whether the rule is for DBType and its bounds (inclusive) admit a length and scale;
  // -1 means unknown and matches any bounds.
  bool InRange(uint16_t dbType, int32_t dbLength, int32_t dbScale) const;

private:
  TMapRules* collection_;
};

class TCRMapRule : public TMapRule {
public:
  using TMapRule::TMapRule;
  void AssignTo(TMapRule& dest) const override;

  DataType FieldType = dtUnknown;  // the data type the column is mapped to
};

// An ordered collection owning its rules; order is the only tie-break between rules.
class TMapRules {
public:
  TMapRules() = default;
  virtual ~TMapRules() = default;
  TMapRules(const TMapRules&) = delete;
  TMapRules& operator=(const TMapRules&) = delete;

  int32_t Count() const { return items_.Count(); }
  TMapRule* Items(int32_t index) const { return items_.Items(index); }
  void Delete(int32_t index) { items_.Delete(index); }
  void Clear() { items_.Clear(); }

protected:
  TMapRule* Append(std::unique_ptr<TMapRule> rule);

private:
  friend class TMapRule;
  OwnedList<TMapRule> items_;
};

// The rule collection of a connection or record set. Engines derive their rule class from it
// and answer their own converter registry.
class TCRMapRules : public TMapRules {
public:
  TCRMapRules() = default;

  // Creates a rule of the collection's rule class with the defaults (not yet in the collection).
  virtual std::unique_ptr<TCRMapRule> CreateMapRule();
  // The engine's converter registry; raises here ("must be overriden").
  virtual TConverterManager& GetConverterManager() const;

  TCRMapRule* Items(int32_t index) const { return static_cast<TCRMapRule*>(TMapRules::Items(index)); }

  // Validates against the database type catalogue and appends the rule; raises
  // EInvalidDBTypeMapping for an invalid rule, or returns nullptr with IgnoreInvalidRules.
  TCRMapRule* AddRule(std::string_view fieldName, uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                      int32_t dbScaleMin, int32_t dbScaleMax, DataType fieldType, int32_t fieldLength,
                      int32_t fieldScale, bool ignoreErrors, std::string_view format);

  // The first rule for the column name (compared ignoring case) whose DBType is 0 or whose
  // range test passes. -1 for a length or scale means unknown.
  TCRMapRule* FindFieldRule(std::string_view fieldName, uint16_t dbType, int32_t dbLength,
                            int32_t dbScale) const;
  // The first rule with a database type whose range test passes.
  TCRMapRule* FindTypeRule(uint16_t dbType, int32_t dbLength, int32_t dbScale) const;

  bool Enabled = true;
  bool IgnoreInvalidRules = false;
};

}  // namespace zbx
