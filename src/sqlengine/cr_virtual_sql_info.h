// The identifier rules of virtual commands. Used by the SQL engine and the DBF engine.
#pragma once
#include <string_view>

#include "sqlengine/sqlite_info.h"

namespace zbx {

// The identifier rules of virtual commands: the SQLite dialect's, with names quoted in double
// quotes, and a table list that holds the FROM lists of every SELECT of the text.
class TCRVirtualSQLInfo : public TSQLiteInfo {
public:
  using TSQLiteInfo::TSQLiteInfo;

  const char* ClassName() const override { return "TCRVirtualSQLInfo"; }
  char LeftQuote() const override { return '"'; }
  char RightQuote() const override { return '"'; }
  // The tables of the FROM list of every SELECT (subqueries and compound parts included), each
  // with its name as written in TableNameFull and its last part in TableName. A name followed by
  // "(" (a table-valued function) is no table.
  void ParseTablesInfo(std::string_view sql, TCRTablesInfo& tablesInfo) const override;
};

}  // namespace zbx
