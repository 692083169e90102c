// SELECT count(*) of one virtual table answered by its data source instead of SQLite's row loop.
// Used by the SQL engine's virtual command and connection.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zbx {

class TCRVirtualConnection;

// One term of a counted WHERE: a column compared with a value (a parameter mark or a literal,
// as the text wrote it).
struct TVirtualCountTerm {
  std::string Column;
  uint8_t Operation = 0;  // voEqual ... voLessOrEqual
  std::string Value;
};

// "SELECT count(*) [[AS] name] FROM table [[AS] alias] [WHERE term AND ...]" taken apart.
struct TVirtualCountQuery {
  std::string ColumnName;  // the result column's name as SQLite gives it
  std::string Table;       // unquoted
  std::vector<TVirtualCountTerm> Terms;
};

// Whether `sql` is a count of one table in the form above, with terms "column op value" or
// "column BETWEEN value AND value" (op one of = == < <= > >=; value a parameter mark, a number or
// a text literal; the column optionally qualified by the table or its alias), nothing after it
// but a semicolon, and no comment.
bool ParseVirtualCountQuery(std::string_view sql, TVirtualCountQuery& query);

// The statement that answers `query` through the count function when every term is one the
// table's data source compares as SQLite does; empty when it cannot (no such table or column,
// or a term SQLite would decide otherwise). The result column keeps the original's name. When
// at a call the source cannot answer (the table changed since), the function asks SQLite the
// same count in a statement of its own.
std::string VirtualCountStatement(TCRVirtualConnection& connection, const TVirtualCountQuery& query);

// Registers the count function on the connection's database.
void RegisterVirtualCountFunction(TCRVirtualConnection& connection);

}  // namespace zbx
