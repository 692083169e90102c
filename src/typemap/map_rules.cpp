// The code of map_rules.h: an ordered collection owning its rules; order is the only tie-break between rules. Used
// by the data-access framework, the SQL engine and the Python binding.
#include "typemap/map_rules.h"

#include <algorithm>

#include "foundation/errors.h"
#include "platform/case_map.h"
#include "typemap/converter_manager.h"
#include "typemap/db_type_info.h"

namespace zbx {
namespace {

// The validation message of a rule, or "" when the rule is valid.
std::string ValidateRule(std::string_view fieldName, uint16_t dbType, int32_t dbLengthMin,
                         int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax) {
  // A rule with no database type passes only when it names a field; FindFieldRule then matches
  // such a rule by its name alone.
  if (dbType == 0) return fieldName.empty() ? "Database type is not defined" : "";
  // DBTypeInfos asserts that InitDBTypeInfos has run, and only codes that engines have already
  // registered are found.
  const TDBTypeInfo* info = DBTypeInfos().Find(dbType);
  if (info == nullptr) return "Unsupported database type: " + std::to_string(dbType);
  // A bound of -1 means no bound; any other length bound, or scale bound below, is refused when
  // the catalogue entry says the type takes none.
  if (!info->HasLength && (dbLengthMin != -1 || dbLengthMax != -1))
    return "Length can't be specified for the \"" + info->Name + "\" database type";
  if (!info->HasScale && (dbScaleMin != -1 || dbScaleMax != -1))
    return "Scale can't be specified for the \"" + info->Name + "\" database type";
  return "";
}

}  // namespace

// Every setting is copied except the owning collection, so dest stays where it is; copying onto
// itself does nothing.
void TMapRule::AssignTo(TMapRule& dest) const {
  if (&dest == this) return;
  dest.FieldName = FieldName;
  dest.DBType = DBType;
  dest.DBLengthMin = DBLengthMin;
  dest.DBLengthMax = DBLengthMax;
  dest.DBScaleMin = DBScaleMin;
  dest.DBScaleMax = DBScaleMax;
  dest.FieldLength = FieldLength;
  dest.FieldScale = FieldScale;
  dest.Format = Format;
  dest.IgnoreErrors = IgnoreErrors;
}

int32_t TMapRule::GetIndex() const { return collection_ == nullptr ? -1 : collection_->items_.IndexOf(this); }

// A rule outside a collection, or a negative index, leaves the order unchanged; a large index is
// clamped, so index 10 in three rules moves the rule to position 2.
void TMapRule::SetIndex(int32_t index) {
  const int32_t current = GetIndex();
  if (current < 0 || index < 0) return;
  collection_->items_.Move(current, std::min(index, collection_->Count() - 1));
}

// The type must match exactly, and length and scale must each fall within the rule's bounds as
// SizeInBounds judges them.
bool TMapRule::InRange(uint16_t dbType, int32_t dbLength, int32_t dbScale) const {
  return DBType == dbType && SizeInBounds(dbLength, DBLengthMin, DBLengthMax) &&
         SizeInBounds(dbScale, DBScaleMin, DBScaleMax);
}

void TCRMapRule::AssignTo(TMapRule& dest) const {
  TMapRule::AssignTo(dest);
  // FieldType is copied only when dest is also a TCRMapRule and a different object.
  if (auto* rule = dynamic_cast<TCRMapRule*>(&dest); rule != nullptr && rule != this) rule->FieldType = FieldType;
}

// Add returns the new index and the list keeps ownership, so the pointer returned is only
// borrowed.
TMapRule* TMapRules::Append(std::unique_ptr<TMapRule> rule) { return items_.Items(items_.Add(std::move(rule))); }

std::unique_ptr<TCRMapRule> TCRMapRules::CreateMapRule() { return std::make_unique<TCRMapRule>(this); }

// This base version always throws, so a collection must override it before AddRule meets a date or
// time field type with no format.
TConverterManager& TCRMapRules::GetConverterManager() const {
  throw Exception("The TCRMapRules.GetConverterManager function must be overriden");
}

TCRMapRule* TCRMapRules::AddRule(std::string_view fieldName, uint16_t dbType, int32_t dbLengthMin,
                                 int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax, DataType fieldType,
                                 int32_t fieldLength, int32_t fieldScale, bool ignoreErrors,
                                 std::string_view format) {
  // Validation runs before any rule exists; with IgnoreInvalidRules an invalid rule is dropped and
  // nullptr returned.
  std::string error = ValidateRule(fieldName, dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax);
  if (!error.empty()) {
    if (IgnoreInvalidRules) return nullptr;
    throw EInvalidDBTypeMapping(std::move(error));
  }
  std::unique_ptr<TCRMapRule> rule = CreateMapRule();
  rule->FieldName = std::string(fieldName);
  rule->DBType = dbType;
  rule->DBLengthMin = dbLengthMin;
  rule->DBLengthMax = dbLengthMax;
  rule->DBScaleMin = dbScaleMin;
  rule->DBScaleMax = dbScaleMax;
  rule->FieldType = fieldType;
  rule->FieldLength = fieldLength;
  rule->FieldScale = fieldScale;
  rule->IgnoreErrors = ignoreErrors;
  // A given format wins; otherwise date, time and timestamp field types take the manager's
  // default, and other types keep the rule's initial format.
  if (!format.empty()) {
    rule->Format = std::string(format);
  } else if (fieldType == dtDate) {
    rule->Format = GetConverterManager().GetDefaultDateFormat();
  } else if (fieldType == dtTime) {
    rule->Format = GetConverterManager().GetDefaultTimeFormat();
  } else if (fieldType == dtDateTime || fieldType == dtSQLTimeStamp || fieldType == dtSQLTimeStampOffset) {
    rule->Format = GetConverterManager().GetDefaultDateTimeFormat();
  }
  return static_cast<TCRMapRule*>(Append(std::move(rule)));
}

TCRMapRule* TCRMapRules::FindFieldRule(std::string_view fieldName, uint16_t dbType, int32_t dbLength,
                                       int32_t dbScale) const {
  // Names compare after UTF-8 upper-casing and unnamed rules are skipped; the first match in
  // collection order wins, and a named rule with no database type matches any type.
  const std::string wanted = platform::UpperCaseUtf8(fieldName);
  for (int32_t i = 0; i < Count(); ++i) {
    TCRMapRule* rule = Items(i);
    if (rule->FieldName.empty() || platform::UpperCaseUtf8(rule->FieldName) != wanted) continue;
    if (rule->DBType == 0 || rule->InRange(dbType, dbLength, dbScale)) return rule;
  }
  return nullptr;
}

// Rules with no database type are skipped, but the field name is not checked, so a named rule can
// be returned here too.
TCRMapRule* TCRMapRules::FindTypeRule(uint16_t dbType, int32_t dbLength, int32_t dbScale) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TCRMapRule* rule = Items(i);
    if (rule->DBType != 0 && rule->InRange(dbType, dbLength, dbScale)) return rule;
  }
  return nullptr;
}

}  // namespace zbx
