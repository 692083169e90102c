// The SQLite loader on a file database: the transactions it runs (seen in the statement trace)
// and the rows a second connection sees while the load goes on.
#include "sqlengine/sqlite_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "error_message.h"
#include "lite_test_support.h"
#include "sqlengine/lite_props.h"
#include "sqlengine/sqlite_transaction.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using testing::OpenLiteConnection;
using testing::QueryText;
using testing::StatementLog;

// The loader the connection names, for table T(ID, NAME).
std::unique_ptr<TSQLiteLoader> MakeLoader(TSQLiteConnection& connection) {
  // The loader class comes from the connection's class type, so this also checks that the
  // connection names TSQLiteLoader. The release hands the one object from the TCRLoader pointer to
  // the TSQLiteLoader pointer.
  std::unique_ptr<TCRLoader> made = connection.ClassType().GetLoaderClass().Create();
  auto loader = std::unique_ptr<TSQLiteLoader>(static_cast<TSQLiteLoader*>(made.release()));
  loader->SetConnection(&connection);
  loader->TableName = "T";
  loader->CreateColumn()->Name = "ID";
  loader->Columns.GetItem(0)->SetDataType(dtInt32);
  loader->CreateColumn()->Name = "NAME";
  loader->Columns.GetItem(1)->SetDataType(dtString);
  return loader;
}

// The statements of a log, with each run of INSERTs written as its count: "BEGIN DEFERRED 100
// COMMIT ...".
std::string Outline(const std::vector<std::string>& statements) {
  std::string text;
  int32_t inserts = 0;
  // Separates items with one space and puts none before the first.
  const auto add = [&](const std::string& item) { text += (text.empty() ? "" : " ") + item; };
  for (const std::string& sql : statements) {
    // Consecutive INSERTs are only counted. The count is written out when the next other
    // statement, or the end of the log, closes the run.
    if (sql.starts_with("INSERT")) {
      ++inserts;
      continue;
    }
    if (inserts > 0) add(std::to_string(inserts));
    inserts = 0;
    add(sql);
  }
  if (inserts > 0) add(std::to_string(inserts));
  return text;
}

TEST(SQLiteLoader, TransactionsFollowTheCommitInterval) {
  struct Case {
    const char* name;
    bool autoCommit;
    int32_t interval;
    bool usersTransaction;   // open before Prepare
    uint8_t ownIsolation;    // >0: the loader's own transaction with this level
    const char* outline;     // the statements of Prepare ... Finish
    std::vector<int> seen;   // rows a second connection sees after rows 99, 100, 199, 200, 249 and Finish
  };
  const Case cases[] = {
      {"every 100", true, 100, false, 0,
       "BEGIN DEFERRED 100 COMMIT BEGIN DEFERRED 100 COMMIT BEGIN DEFERRED 50 COMMIT",
       {0, 100, 100, 200, 200, 250}},
      {"interval 0: Finish only", true, 0, false, 0, "BEGIN DEFERRED 250 COMMIT", {0, 0, 0, 0, 0, 250}},
      {"negative interval: Finish only", true, -5, false, 0, "BEGIN DEFERRED 250 COMMIT", {0, 0, 0, 0, 0, 250}},
      {"interval of the whole load", true, 250, false, 0, "BEGIN DEFERRED 250 COMMIT BEGIN DEFERRED COMMIT",
       {0, 0, 0, 0, 0, 250}},
      {"an open transaction is committed first", true, 100, true, 0,
       "COMMIT BEGIN DEFERRED 100 COMMIT BEGIN DEFERRED 100 COMMIT BEGIN DEFERRED 50 COMMIT",
       {1, 101, 101, 201, 201, 251}},
      {"the loader's own transaction", true, 100, false, 3,
       "BEGIN IMMEDIATE 100 COMMIT BEGIN IMMEDIATE 100 COMMIT BEGIN IMMEDIATE 50 COMMIT",
       {0, 100, 100, 200, 200, 250}},
      {"AutoCommit off", false, 100, false, 0, "250", {99, 100, 199, 200, 249, 250}},
      {"AutoCommit off in the user's transaction", false, 100, true, 0, "250", {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "load.db";
    auto connection = OpenLiteConnection(path);
    // Every case opens a fresh database file in its own temp folder, so the row counts do not
    // carry over between cases.
    connection->ExecuteSQL("PRAGMA synchronous = OFF");  // 250 single-row commits in two cases
    connection->ExecuteSQL("CREATE TABLE T(ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL)");
    // A second connection on the same file sees only committed rows, which is how `seen` measures
    // what each transaction has made visible.
    auto observer = OpenLiteConnection(path);
    const auto committed = [&] { return std::stoi(QueryText(*observer, "SELECT count(*) FROM T")); };
    TCRTransaction& internal = *connection->GetInternalTransaction();
    // The user's transaction holds row 0 before Prepare. When the loader commits it first, the
    // observer counts one extra row, as in the 1, 101, 201 and 251 of that case.
    if (c.usersTransaction) {
      internal.StartTransaction();
      connection->ExecuteSQL("INSERT INTO T VALUES (0, 'before')");
    }
    TSQLiteTransaction own;
    own.AddConnection(connection.get());
    // The loader's own transaction is only used when it is handed over at the next steps. The case
    // with level 3 expects BEGIN IMMEDIATE where the other cases show BEGIN DEFERRED.
    own.SetProp(prIsolationLevel, Variant::FromInteger(c.ownIsolation));

    auto loader = MakeLoader(*connection);
    loader->SetProp(prAutoCommitFlag, Variant::FromBoolean(c.autoCommit));
    loader->SetProp(prCommitInterval, Variant::FromInteger(c.interval));
    if (c.ownIsolation > 0) loader->SetTransaction(&own);
    StatementLog log(connection->GetDatabaseHandle());
    loader->Prepare();
    std::vector<int> seen;
    for (int32_t row = 1; row <= 250; ++row) {
      // Putting row N writes row N-1, so the counts are taken after 99, 100, 199, 200 and 249 rows
      // have been written. With an interval of 100, the mark at 100 is the first at which the
      // first batch is committed.
      loader->PutColumnData(0, row, Variant::FromInteger(row));  // runs row - 1
      loader->PutColumnData(1, row, Variant::FromAnsiString("r" + std::to_string(row)));
      for (int32_t mark : {99, 100, 199, 200, 249})
        if (row - 1 == mark) seen.push_back(committed());
    }
    // FlushRow writes row 250, which is why the case with an interval of 250 sees nothing before
    // Finish. That case then opens one more, empty transaction that Finish commits.
    loader->FlushRow();
    loader->Finish();
    seen.push_back(committed());
    EXPECT_EQ(Outline(log.Statements), c.outline);
    EXPECT_EQ(seen, c.seen);
    // The internal transaction is still open only when the user started it and AutoCommit is off.
    // In that case the loader leaves the commit to the caller, and the test commits it here.
    EXPECT_EQ(internal.GetInTransaction(), c.usersTransaction && !c.autoCommit);
    if (internal.GetInTransaction()) internal.Commit();
    // NAME = 'r' || ID leaves out the user's row 0, so every case must end with rows 1 to 250.
    // Their IDs sum to 250 * 251 / 2 = 31375.
    EXPECT_EQ(QueryText(*observer, "SELECT count(*) || ' ' || sum(ID) FROM T WHERE NAME = 'r' || ID"),
              "250 31375");
  }
}

// A row that fails leaves the rows before it in the open transaction; Finish commits them.
TEST(SQLiteLoader, AFailedRowKeepsTheRowsBeforeIt) {
  TempFolder folder;
  auto connection = OpenLiteConnection(folder / "load.db");
  connection->ExecuteSQL("CREATE TABLE T(ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL)");
  auto loader = MakeLoader(*connection);
  loader->SetProp(prAutoCommitFlag, Variant::FromBoolean(true));
  loader->SetProp(prCommitInterval, Variant::FromInteger(10));
  loader->Prepare();
  for (int32_t row = 1; row <= 15; ++row) {
    loader->PutColumnData(0, row, Variant::FromInteger(row));
    loader->PutColumnData(1, row, row == 15 ? Variant::Null() : Variant::FromAnsiString("r"));
  }
  // Row 15 has a NULL NAME. Putting it writes row 14, so the failure only appears when FlushRow
  // writes row 15.
  EXPECT_EQ(MessageOf([&] { loader->FlushRow(); }), "NOT NULL constraint failed: T.NAME");
  EXPECT_EQ(loader->LoadedRows, 14);
  // Rows 1 to 10 were committed at the interval, and rows 11 to 14 were still in the open
  // transaction. Finish commits them, so the new connection counts 14.
  loader->Finish();
  EXPECT_FALSE(connection->GetInternalTransaction()->GetInTransaction());
  auto observer = OpenLiteConnection(folder / "load.db");
  EXPECT_EQ(QueryText(*observer, "SELECT count(*) FROM T"), "14");
}

TEST(SQLiteLoader, Properties) {
  auto connection = OpenLiteConnection();
  EXPECT_STREQ(connection->ClassType().GetLoaderClass().ClassName(), "TSQLiteLoader");
  auto loader = MakeLoader(*connection);
  Variant value;
  // The defaults are AutoCommit off and an interval of 0.
  ASSERT_TRUE(loader->GetProp(prAutoCommitFlag, value));
  EXPECT_FALSE(value.AsBooleanWord());
  ASSERT_TRUE(loader->GetProp(prCommitInterval, value));
  EXPECT_EQ(value.AsInteger(), 0);
  EXPECT_TRUE(loader->SetProp(prAutoCommitFlag, Variant::FromBoolean(true)));
  EXPECT_TRUE(loader->SetProp(prCommitInterval, Variant::FromInteger(10000)));
  EXPECT_TRUE(loader->SetProp(prQuoteNames, Variant::FromBoolean(true)));
  loader->GetProp(prAutoCommitFlag, value);
  EXPECT_TRUE(value.AsBooleanWord());
  loader->GetProp(prCommitInterval, value);
  EXPECT_EQ(value.AsInteger(), 10000);
  loader->GetProp(prQuoteNames, value);
  EXPECT_TRUE(value.AsBooleanWord());
  // A property the loader does not handle raises an error whose text contains "TCRLoader.SetProp".
  EXPECT_NE(MessageOf([&] { loader->SetProp(prDatabase, Variant::FromInteger(1)); }).find("TCRLoader.SetProp"),
            std::string::npos);
  // CommitActive is taken at Prepare.
  connection->ExecuteSQL("CREATE TABLE T(ID INTEGER PRIMARY KEY, NAME TEXT)");
  loader->Prepare();
  EXPECT_TRUE(loader->CommitActive);
  loader->SetProp(prAutoCommitFlag, Variant::FromBoolean(false));
  // The value was read at Prepare, so changing AutoCommit afterwards does not change CommitActive.
  EXPECT_TRUE(loader->CommitActive);
  loader->Finish();
  EXPECT_FALSE(connection->GetInternalTransaction()->GetInTransaction());
}

}  // namespace
}  // namespace zbx
