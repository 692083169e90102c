// The code of sqlite_comparison.h: how SQLite compares a column of a virtual table with a value. Used by the
// virtual-table module.
#include "sqlengine/sqlite_comparison.h"

#include "foundation/ascii_text.h"
#include "sqlengine/virtual_value.h"

namespace zbx {
namespace {

bool Contains(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

}  // namespace

TSQLiteAffinity AffinityOfDeclaredType(std::string_view declaredType) {
  // Only the part before the first " COLLATE" (matched case-insensitively) is read, so words in a
  // collation name cannot pick the affinity.
  for (size_t i = 0; i + 8 <= declaredType.size(); ++i)
    if (EqualsNoCase(declaredType.substr(i, 8), " COLLATE")) {
      declaredType = declaredType.substr(0, i);
      break;
    }
  // The checks run in order and the first match wins: "FLOATING POINT" contains "INT" and so gives
  // Integer, not Real.
  if (Contains(declaredType, "INT")) return TSQLiteAffinity::Integer;
  if (Contains(declaredType, "CHAR") || Contains(declaredType, "CLOB") || Contains(declaredType, "TEXT"))
    return TSQLiteAffinity::Text;
  // An empty type, or one of only spaces and tabs, gives Blob.
  if (Contains(declaredType, "BLOB") || declaredType.find_first_not_of(" \t") == std::string_view::npos)
    return TSQLiteAffinity::Blob;
  if (Contains(declaredType, "REAL") || Contains(declaredType, "FLOA") || Contains(declaredType, "DOUB"))
    return TSQLiteAffinity::Real;
  // Any other type, such as "DECIMAL(10,2)", gives Numeric.
  return TSQLiteAffinity::Numeric;
}

// Groups a column's data type by the class its values compare as; a type in no group gives scNull.
TSQLiteClass ColumnValueClass(DataType dataType) {
  if (IsIntegerCode(dataType) || IsFloatCode(dataType) || dataType == dtBool || dataType == dtCurrency) return scNumber;
  if (IsCharCode(dataType) || IsMemoCode(dataType) || IsDateCode(dataType) || dataType == dtGuid) return scText;
  if (dataType == dtBytes || dataType == dtVarBytes || dataType == dtExtVarBytes || dataType == dtBlob) return scBlob;
  return scNull;
}

// A value's type code is grouped the same way: integers and floats are both numbers, and all three
// text kinds are text.
TSQLiteClass ValueClassOf(uint8_t valueType) {
  switch (valueType) {
    case vvInteger:
    case vvFloat: return scNumber;
    case vvText:
    case vvAnsiText:
    case vvWideText: return scText;
    case vvBlob: return scBlob;
    default: return scNull;
  }
}

}  // namespace zbx
