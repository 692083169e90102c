// The identifier rules of the SQLite dialect. Used by the SQL engine and the DBF engine.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "access/cr_tables_info.h"
#include "access/sql_info.h"

namespace zbx {

// The identifier rules of the SQLite dialect. Names are quoted with brackets; a name that is
// already quoted may use double quotes, brackets or backquotes. Parameter names are never
// written quoted. A qualifier of a two-part name is a database, so SplitObjectName puts it in
// Catalog.
class TSQLiteInfo : public TSQLInfo {
public:
  using TSQLInfo::TSQLInfo;
  using TSQLInfo::NormalizeName;

  const char* ClassName() const override { return "TSQLiteInfo"; }

  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  bool ParamQuoteAllowed() const override { return false; }
  // SQLite's keywords (LiteKeywords), case ignored.
  bool IsKeywordName(std::string_view value) const override;
  // "..." and `...` with their own quote doubled inside, or [...] without "]" inside: no name
  // can end its quotes early.
  bool IsQuoted(std::string_view value) const override;
  std::string UnquoteName(std::string_view value) const override;
  void SplitObjectName(std::string_view name, TSQLObjectInfo& info) const override;
  // The tables added keep their name as written in TableNameFull; TableName is its last part.
  void ParseTablesInfo(std::string_view sql, TCRTablesInfo& tablesInfo) const override;

protected:
  // Each table from position `first` on keeps its name as written in TableNameFull and its
  // last part in TableName.
  void SplitTableNames(TCRTablesInfo& tablesInfo, int32_t first) const;
};

// SQLite's keywords in upper case, sorted.
std::span<const std::string_view> LiteKeywords();

// A table of a SQLite statement: TableNameFull is the name as written, qualifier included.
class TSQLiteTableInfo : public TCRTableInfo {
public:
  using TCRTableInfo::TCRTableInfo;

  std::string GetTableNameFull() const override { return TableNameFull; }
  void SetTableNameFull(std::string_view value) override { TableNameFull = value; }

  std::string TableNameFull;
};

// The process-wide SQLite info without a parser class, for unquoting and normalising names where
// no connection is at hand. Made and freed by the start-up sequence.
const TSQLiteInfo& SQLiteInfo();
void InitSQLiteInfo();
void FiniSQLiteInfo();

}  // namespace zbx
