// The code of sqlite_info.h: the identifier rules of the SQLite dialect. Used by the SQL engine and the DBF engine.
#include "sqlengine/sqlite_info.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "foundation/ascii_text.h"
#include "foundation/errors.h"

namespace zbx {
namespace {

// The instance that SQLiteInfo returns. It is null until InitSQLiteInfo runs and again after
// FiniSQLiteInfo.
std::unique_ptr<TSQLiteInfo> sharedInfo;

// SQLite's keywords, sorted: a name spelled like one is written quoted.
constexpr std::string_view kLiteKeywords[] = {
    "ABORT",      "ACTION",       "ADD",          "AFTER",        "ALL",          "ALTER",
    "ALWAYS",     "ANALYZE",      "AND",          "AS",           "ASC",          "ATTACH",
    "AUTOINCREMENT", "BEFORE",    "BEGIN",        "BETWEEN",      "BY",           "CASCADE",
    "CASE",       "CAST",         "CHECK",        "COLLATE",      "COLUMN",       "COMMIT",
    "CONFLICT",   "CONSTRAINT",   "CREATE",       "CROSS",        "CURRENT",      "CURRENT_DATE",
    "CURRENT_TIME", "CURRENT_TIMESTAMP", "DATABASE", "DEFAULT",   "DEFERRABLE",   "DEFERRED",
    "DELETE",     "DESC",         "DETACH",       "DISTINCT",     "DO",           "DROP",
    "EACH",       "ELSE",         "END",          "ESCAPE",       "EXCEPT",       "EXCLUDE",
    "EXCLUSIVE",  "EXISTS",       "EXPLAIN",      "FAIL",         "FILTER",       "FIRST",
    "FOLLOWING",  "FOR",          "FOREIGN",      "FROM",         "FULL",         "GENERATED",
    "GLOB",       "GROUP",        "GROUPS",       "HAVING",       "IF",           "IGNORE",
    "IMMEDIATE",  "IN",           "INDEX",        "INDEXED",      "INITIALLY",    "INNER",
    "INSERT",     "INSTEAD",      "INTERSECT",    "INTO",         "IS",           "ISNULL",
    "JOIN",       "KEY",          "LAST",         "LEFT",         "LIKE",         "LIMIT",
    "MATCH",      "MATERIALIZED", "NATURAL",      "NO",           "NOT",          "NOTHING",
    "NOTNULL",    "NULL",         "NULLS",        "OF",           "OFFSET",       "ON",
    "OR",         "ORDER",        "OTHERS",       "OUTER",        "OVER",         "PARTITION",
    "PLAN",       "PRAGMA",       "PRECEDING",    "PRIMARY",      "QUERY",        "RAISE",
    "RANGE",      "RECURSIVE",    "REFERENCES",   "REGEXP",       "REINDEX",      "RELEASE",
    "RENAME",     "REPLACE",      "RESTRICT",     "RETURNING",    "RIGHT",        "ROLLBACK",
    "ROW",        "ROWS",         "SAVEPOINT",    "SELECT",       "SET",          "TABLE",
    "TEMP",       "TEMPORARY",    "THEN",         "TIES",         "TO",           "TRANSACTION",
    "TRIGGER",    "UNBOUNDED",    "UNION",        "UNIQUE",       "UPDATE",       "USING",
    "VACUUM",     "VALUES",       "VIEW",         "VIRTUAL",      "WHEN",         "WHERE",
    "WINDOW",     "WITH",         "WITHOUT",
};

}  // namespace

// The span views the static table, so it stays valid for the whole run. IsKeywordName
// binary-searches this table, so a keyword added to it must go in its sorted place, or lookups for
// nearby names fail.
std::span<const std::string_view> LiteKeywords() { return kLiteKeywords; }

bool TSQLiteInfo::IsKeywordName(std::string_view value) const {
  // 17 is the length of the longest keyword, CURRENT_TIMESTAMP, and the room of the buffer below.
  // A longer name cannot be a keyword and is turned away before the copy, which keeps the copy
  // inside the buffer. An empty name is no keyword.
  if (value.empty() || value.size() > 17) return false;
  char upper[17];
  // Only the first value.size() bytes are filled and nothing terminates them; the view below
  // covers exactly those bytes. For example, "select" becomes "SELECT", which the search finds.
  for (size_t i = 0; i < value.size(); ++i) upper[i] = AsciiUpper(value[i]);
  return std::binary_search(std::begin(kLiteKeywords), std::end(kLiteKeywords), std::string_view(upper, value.size()));
}

bool TSQLiteInfo::IsQuoted(std::string_view value) const {
  // With fewer than two characters, the opening and closing quote cannot both be present.
  if (value.size() < 2) return false;
  // The body is everything between the first and last character, e.g. "a b" of [a b].
  const std::string_view body = value.substr(1, value.size() - 2);
  switch (value.front()) {
    case '"':
    // The last character must repeat the opening one, and the body is checked by QuotesDoubled for
    // that same quote character.
    case '`': return value.back() == value.front() && QuotesDoubled(body, value.front());
    // Brackets have no escape, so any "]" in the body means the name would end early. For example,
    // [a]b] is refused.
    case '[': return value.back() == ']' && body.find(']') == std::string_view::npos;
    default: return false;
  }
}

std::string TSQLiteInfo::UnquoteName(std::string_view value) const {
  // A name that is not quoted comes back unchanged, case included.
  if (!IsQuoted(value)) return std::string(value);
  const std::string_view body = value.substr(1, value.size() - 2);
  // A bracketed body is taken as it stands; a body in double quotes or backquotes goes through
  // UndoubleQuotes with its own quote character.
  return value.front() == '[' ? std::string(body) : UndoubleQuotes(body, value.front());
}

void TSQLiteInfo::SplitObjectName(std::string_view name, TSQLObjectInfo& info) const {
  // The base split puts the qualifier of a two-part name in Schema. In SQLite that qualifier is a
  // database, so it moves to Catalog and Schema is left empty.
  TSQLInfo::SplitObjectName(name, info);
  info.Catalog = std::move(info.Schema);
  info.Schema.clear();
}

void TSQLiteInfo::ParseTablesInfo(std::string_view sql, TCRTablesInfo& tablesInfo) const {
  // The count is taken before parsing, so only the tables this call adds are split. Entries
  // already in the list keep their names.
  const int32_t first = tablesInfo.GetCount();
  TSQLInfo::ParseTablesInfo(sql, tablesInfo);
  SplitTableNames(tablesInfo, first);
}

void TSQLiteInfo::SplitTableNames(TCRTablesInfo& tablesInfo, int32_t first) const {
  // The renames run between BeginUpdate and EndUpdate, so the list sees them as one change.
  tablesInfo.BeginUpdate();
  for (int32_t i = first; i < tablesInfo.GetCount(); ++i) {
    TCRTableInfo* table = tablesInfo.GetItem(i);
    // A copy is taken because SetTableName below overwrites TableName, which the split reads.
    std::string full = table->TableName;
    TSQLObjectInfo parts;
    SplitObjectName(full, parts);
    // For example, main.t keeps "main.t" as its full name and gets "t" as its table name.
    table->SetTableNameFull(full);
    table->SetTableName(parts.Name);
  }
  tablesInfo.EndUpdate();
}

const TSQLiteInfo& SQLiteInfo() {
  // The assertion fails when this is called before InitSQLiteInfo or after FiniSQLiteInfo.
  ZBX_ASSERT(sharedInfo != nullptr, "LiteClasses");
  return *sharedInfo;
}

// A second call replaces the earlier instance, so a reference from SQLiteInfo must not be kept
// past the next Init or Fini.
void InitSQLiteInfo() { sharedInfo = std::make_unique<TSQLiteInfo>(nullptr); }

void FiniSQLiteInfo() { sharedInfo.reset(); }

}  // namespace zbx
