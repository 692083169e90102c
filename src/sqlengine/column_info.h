// One column of a parsed table definition. Used by the SQL engine and the DBF engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zbx {

// One column of a parsed table definition.
struct TColumnInfo {
  std::string Name;            // unquoted
  std::string TypeName;        // declared type without its length and scale; empty when none
  uint16_t TypeCode = 0;       // a database type code; the CREATE TABLE parser leaves it 0
  bool IsAutoIncrement = false;  // an INTEGER PRIMARY KEY, or a column of type "autoinc"
  std::string DefaultValue;    // the token after DEFAULT as written; empty when none
  int32_t Length = -1;         // declared length, -1 when none
  int32_t Scale = -1;          // declared scale, -1 when none
  // The declared length and scale as written, with their parentheses ("(10, 2)"); empty when
  // none were written. Length and Scale are -1 for a text there that is no number from 0 up.
  std::string SizeText;
  bool NotNull = false;
};

// One column of a constraint: its index into TTableMembers::Columns.
struct TIndexColumnInfo {
  int32_t ColumnIndex = 0;
  bool Descending = false;
};

// Constraint kinds. The DBF engine's index definitions use kind 0 too.
constexpr uint8_t ctPrimaryKey = 0;
constexpr uint8_t ctPrimaryKeyOrIndex = ctPrimaryKey;
constexpr uint8_t ctUnique = 1;
constexpr uint8_t ctCheck = 2;
constexpr uint8_t ctForeignKey = 3;

// A table constraint over columns, with its generated name ("pk_t", "u_t_a", ...).
struct TConstraintInfo {
  uint8_t Kind = ctPrimaryKey;
  std::string Name;
  std::vector<TIndexColumnInfo> Columns;
};

// A parsed table definition: its columns in order and its constraints.
struct TTableMembers {
  std::vector<TColumnInfo> Columns;
  std::vector<TConstraintInfo> Constraints;
};

}  // namespace zbx
