#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zbx {

// One column of a parsed table definition.
struct TColumnInfo {
  std::string Name;
  std::string TypeName;      // empty when the column gives a type code instead
  int32_t DataType = 0;      // virtual-engine type code (5000-5040) when TypeName is empty
  uint8_t AutoIncrement = 0;
  std::string DefaultValue;  // default text
  int32_t Length = 0;        // 0 or below: none given
  int32_t Scale = -1;        // below 0: none given
  uint8_t NotNull = 0;
};

// One column of a constraint: its field number.
struct TIndexColumnInfo {
  int32_t FieldNo = 0;
};

constexpr uint8_t ctPrimaryKeyOrIndex = 0;
constexpr uint8_t ctUnique = 1;

// A table constraint: primary key or index (Kind 0) or unique (Kind 1) over columns.
struct TConstraintInfo {
  uint8_t Kind = ctPrimaryKeyOrIndex;
  std::string Name;
  std::vector<TIndexColumnInfo> ColumnNumbers;
};

// A parsed table definition: its columns in order and its constraints.
struct TTableMembers {
  std::vector<TColumnInfo> Columns;
  std::vector<TConstraintInfo> Constraints;
};

}  // namespace zbx
