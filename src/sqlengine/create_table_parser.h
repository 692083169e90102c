// Reads the columns and constraints of a CREATE TABLE text into `members` (emptied first). Used by the SQL engine
// and the DBF engine.
#pragma once
#include <string>
#include <string_view>

#include "sqlengine/column_info.h"

namespace zbx {

// Reads the columns and constraints of a CREATE TABLE text into `members` (emptied first).
// With an empty `tableName` the name is taken from the text (the token after TABLE or
// IF NOT EXISTS, as written). Column names are unquoted; a column's type words and symbols
// make its TypeName, then split into the name, Length and Scale. Constraints written with a
// column or after the columns get the names "pk_<table>", "u_<table>_<columns>",
// "c_<table>_<columns>" and "fk_<table>_<columns>" (lower case). Never fails: malformed or
// cut text gives the members read up to that point.
void ParseCreateTable(std::string_view sql, std::string& tableName, TTableMembers& members);

}  // namespace zbx
