// The affinity of declared types, against the affinity SQLite gives a column of each type.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

#include "sqlengine/sqlite_comparison.h"

namespace zbx {
namespace {

// The affinity SQLite applies to a column of `declared` type, by what becomes of the text '12',
// the text '1e1' and the integer 3 stored in it. INTEGER and NUMERIC columns store (and compare)
// alike: both answer Numeric.
TSQLiteAffinity NativeAffinity(const std::string& declared) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  std::string types;
  for (const char* sql : {"CREATE TABLE t(c ", "INSERT INTO t VALUES ('12'), ('1e1'), (3)"}) {
    const std::string text = std::string(sql) + (sql[0] == 'C' ? declared + ")" : "");
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
  }
  sqlite3_exec(
      db, "SELECT group_concat(typeof(c), ' ') FROM t",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) = values[0];
        return 0;
      },
      &types, nullptr);
  sqlite3_close(db);
  if (types == "integer integer integer") return TSQLiteAffinity::Numeric;
  if (types == "real real real") return TSQLiteAffinity::Real;
  if (types == "text text text") return TSQLiteAffinity::Text;
  EXPECT_EQ(types, "text text integer") << declared;
  return TSQLiteAffinity::Blob;
}

TEST(SQLiteComparison, AffinityOfDeclaredTypesAsSQLiteGivesIt) {
  // The declarations of the virtual tables, and the names SQLite's rules read in order.
  for (const char* declared :
       {"VARCHAR(10)", "NUMERIC(7, 2)", "BIGINT", "DATE", "DATETIME(3)", "BOOLEAN", "TEXT", "MONEY", "DOUBLE",
        "INTEGER", "BLOB", "", "FLOAT", "REAL", "NUMERIC(10, 2) COLLATE NOCASE", "VARCHAR(5) COLLATE RTRIM", "POINT", "CHARINT", "floating point",
        "Clob", "doubtful", "STRING", "GUID", "TIME"}) {
    SCOPED_TRACE(declared);
    TSQLiteAffinity ours = AffinityOfDeclaredType(declared);
    if (ours == TSQLiteAffinity::Integer) ours = TSQLiteAffinity::Numeric;
    EXPECT_EQ(ours, NativeAffinity(declared));
  }
}

}  // namespace
}  // namespace zbx
