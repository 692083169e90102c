/*
 * Exercises the SQLite command against real connections: how SQL text is scanned for parameter
 * marks and rewritten, how statement types are detected, and how texts of one or several
 * statements execute, fail, batch and bind. Each test gets a connection from the shared helpers,
 * either unopened (MakeLiteConnection) or opened (OpenLiteConnection), and builds a command on it.
 * The command is then driven through SetSQL, an optional Prepare, Execute or ExecuteBatch, and
 * Unprepare. Results are checked through the command's properties, the connection's tables read
 * back with QueryText, and the raw SQLite handle.
 */
#include "sqlengine/sqlite_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "access/cr_transaction.h"
#include "error_message.h"
#include "lite_test_support.h"
#include "sqlengine/sqlite_error.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using testing::MakeLiteCommand;
using testing::MakeLiteConnection;
using testing::OpenLiteConnection;
using testing::QueryText;
using testing::StatementLog;

using Texts = std::vector<std::string>;

// Casts the generic parameter at index to the SQLite kind so its SQLName can be read; the
// reference dynamic_cast throws std::bad_cast if the item is of another kind, which fails the test
// loudly.
TSQLiteParamDesc& LiteParam(TCRCommand& command, int32_t index) {
  return dynamic_cast<TSQLiteParamDesc&>(*command.Params.GetItem(index));
}

// Each case gives the text after scanning (empty means unchanged), the user-facing names, the
// names written into the SQL, the count of marks in the text and the detected statement type.
TEST(SQLiteCommand, ParameterScan) {
  auto connection = MakeLiteConnection();
  struct Case {
    const char* sql;
    const char* prepared;
    Texts names;
    Texts sqlNames;
    int32_t positions;
    TCRStatementType type;
  };
  // In the quoted-name case, ":\"my col\"" becomes ":my_col" in the text while the parameter keeps
  // the name "my col"; "\\?a" is an escaped mark rewritten to ":a".
  const Case cases[] = {
      {"SELECT :a, :a", "SELECT :a, :a", {"a"}, {"a"}, 2, stSelect},
      {"SELECT ?, ?", "SELECT ?, ?", {"p1", "p2"}, {"p1", "p2"}, 2, stSelect},
      {"SELECT :\"my col\" + :[x y]", "SELECT :my_col + :x_y", {"my col", "x y"}, {"my_col", "x_y"}, 2, stSelect},
      {"SELECT \\?a, ?", "SELECT :a, ?", {"a", "p1"}, {"a", "p1"}, 2, stSelect},
      // Numbered marks: one parameter per number SQLite gives, in its order, a number no mark has
      // getting one of its own; a "?" of a number that another mark writes out is named as SQLite
      // names it.
      {"SELECT ?1, ?1", "SELECT ?1, ?1", {"?1"}, {"?1"}, 2, stSelect},
      {"SELECT ?, ?1", "SELECT ?, ?1", {"p1"}, {"?1"}, 2, stSelect},
      {"SELECT ?2, ?, :a, ?4", "SELECT ?2, ?, :a, ?4", {"?1", "?2", "p1", "a"}, {"?1", "?2", "?3", "a"}, 4,
       stSelect},
      {"SELECT :a, ?1, ?2", "SELECT :a, ?1, ?2", {"a", "?2"}, {"a", "?2"}, 3, stSelect},
      // SQLite's "$name" and "@name" name parameters as ":name" does (one parameter per name).
      {"SELECT $x, @y, :z, $x, @x", "", {"x", "y", "z"}, {"x", "y", "z"}, 5, stSelect},
      {"SELECT a$b, '@c', \"$d\" FROM t", "", {}, {}, 0, stSelect},
      {"UPDATE t SET a = :1, b = :select WHERE c = ?", "UPDATE t SET a = :1, b = :select WHERE c = ?",
       {"1", "select", "p1"}, {"1", "select", "p1"}, 3, stUpdate},
      {"DELETE FROM t WHERE a = ':x' AND \"b:c\" = 1 -- :y\n AND d = : z", "", {}, {}, 0, stDelete},
      {"INSERT INTO t VALUES (:v)", "", {"v"}, {"v"}, 1, stInsert},
      {"WITH q AS (SELECT 1) SELECT * FROM q", "", {}, {}, 0, stSelect},
      {"PRAGMA table_info(t)", "", {}, {}, 0, stEngineSpecific},
      {"PRAGMA main.index_list(t)", "", {}, {}, 0, stEngineSpecific},
      {"PRAGMA foreign_keys = t", "", {}, {}, 0, stOther},
      {"CREATE TABLE t(a)", "", {}, {}, 0, stOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto command = MakeLiteCommand(*connection, c.sql);
    // `*c.prepared` tests only the first character, so an empty expected text means the command
    // must keep the SQL exactly as given.
    EXPECT_EQ(command->SQL, *c.prepared ? c.prepared : c.sql);
    // ASSERT rather than EXPECT, because the loop below indexes names and parameters by the same
    // count and must stop if they differ.
    ASSERT_EQ(command->Params.Count(), static_cast<int32_t>(c.names.size()));
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(command->Params.GetItem(static_cast<int32_t>(i))->GetName(), c.names[i]);
      EXPECT_EQ(LiteParam(*command, static_cast<int32_t>(i)).SQLName, c.sqlNames[i]);
    }
    // Positions count marks, not parameters: "SELECT :a, :a" has one parameter but two positions.
    EXPECT_EQ(command->ParamsInfo.Count(), c.positions);
    EXPECT_EQ(command->StatementType, c.type);
    EXPECT_EQ(command->RowsReturningPragma, c.type == stEngineSpecific);
  }
  // Both positions of a repeated name point at its one parameter.
  auto repeated = MakeLiteCommand(*connection, "SELECT :a, :a");
  // Both positions hold the same parameter object, so a value set once binds at both marks.
  EXPECT_EQ(repeated->ParamsInfo.GetItem(0)->Param, repeated->ParamsInfo.GetItem(1)->Param);
  // In "SELECT :a, :a" the second colon sits at 0-based offset 11, so the recorded position is one
  // past it.
  EXPECT_EQ(repeated->ParamsInfo.GetItem(1)->StartPosition, 12);

  // Without the scan the list is the caller's, and marks find their parameters by name.
  auto kept = MakeLiteCommand(*connection);
  // With the scan off, SetSQL leaves Params alone; the single parameter "B" still matches ":b", so
  // the lookup ignores case.
  kept->SetProp(prScanParams, Variant::FromBoolean(false));
  kept->AddParam()->SetName("B");
  kept->SetSQL("SELECT :b, :c");
  EXPECT_EQ(kept->Params.Count(), 1);
  EXPECT_EQ(kept->ParamsInfo.GetItem(0)->Param, kept->Params.GetItem(0));
  // ":c" has no parameter in the caller's list, so its position keeps a null pointer instead of
  // one being made.
  EXPECT_EQ(kept->ParamsInfo.GetItem(1)->Param, nullptr);
  // ParseSQL with no parameter list refuses before looking at the text.
  EXPECT_EQ(MessageOf([&] { kept->ParseSQL("SELECT 1", nullptr, ""); }), "Params cannot be nil");
}

TEST(SQLiteCommand, DetectStatementType) {
  auto connection = MakeLiteConnection();
  const std::pair<const char*, TCRStatementType> cases[] = {
      {"CREATE TABLE t(a)", stCreate},         {"DROP TABLE t", stDrop},
      {"ALTER TABLE t ADD b", stOther},        {"WITH q AS (SELECT 1) SELECT * FROM q", stSelect},
      {"/* c */ INSERT INTO t VALUES (1)", stInsert}, {"EXPLAIN DELETE FROM t", stDelete},
      {"PRAGMA foreign_key_list(t)", stEngineSpecific}, {"PRAGMA user_version", stOther},
      {"VACUUM", stOther},
  };
  for (const auto& [sql, type] : cases) {
    auto command = MakeLiteCommand(*connection, sql);
    command->DetectStatementType();
    EXPECT_EQ(command->StatementType, type) << sql;
  }
}

// One Execute runs every statement of the text in order, and the trailing comment after the last
// semicolon is ignored.
TEST(SQLiteCommand, ExecutesTextsOfSeveralStatements) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL("CREATE TABLE t(a)");
  auto command = MakeLiteCommand(*connection, "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2), (3); -- done");
  command->Execute();
  Variant rows;
  command->GetProp(prRowsAffected, rows);
  // Rows affected add up over the statements: 1 from the first insert plus 2 from the second gives
  // 3.
  EXPECT_EQ(rows.AsInteger(), 3);
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(a) FROM t"), "1,2,3");
  // A text of several statements is not left prepared after it runs.
  EXPECT_FALSE(command->GetPrepared());

  // Prepared by the caller, the whole text runs again at each execution.
  command->SetSQL("INSERT INTO t VALUES (4); INSERT INTO t VALUES (5)");
  command->Prepare();
  // Each Execute reruns both inserts, so two executions append 4,5,4,5.
  command->Execute();
  command->Execute();
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(a) FROM t"), "1,2,3,4,5,4,5");

  // A single statement with a trailing comment stays prepared.
  command->SetSQL("INSERT INTO t VALUES (6); /* six */");
  command->Prepare();
  command->Execute();
  // A comment after the only statement does not count as a second statement, so the command stays
  // prepared and is reused.
  EXPECT_TRUE(command->GetPrepared());
  command->Execute();
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM t WHERE a = 6"), "2");
  command->Unprepare();

  // Texts of blanks and comments only are done at once.
  for (const char* empty : {"-- nothing", " /* nothing */ ", ";", "\n-- a\n-- b"}) {
    command->SetSQL(empty);
    command->Execute();
    command->GetProp(prRowsAffected, rows);
    EXPECT_EQ(rows.AsInteger(), 0) << empty;
  }
}

TEST(SQLiteCommand, Refusals) {
  // A command made without a connection can take SQL but cannot prepare it.
  auto unattached = TSQLiteCommandClass::Instance().Create();
  unattached->SetSQL("SELECT 1");
  EXPECT_EQ(MessageOf([&] { unattached->Prepare(); }), "Connection is not defined");
  auto connection = OpenLiteConnection();
  auto command = MakeLiteCommand(*connection, " \n\t");
  // Whitespace only counts as no statement at all and raises.
  EXPECT_EQ(MessageOf([&] { command->Execute(); }), "No SQL statement provided");
  EXPECT_EQ(MessageOf([&] { command->GetProcCallText("p"); }), "SQLite does not support stored procedures");
  command->SetSQL("SELECT * FROM nowhere");
  try {
    command->Execute();
    FAIL() << "a missing table was not reported";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_ERROR);
    EXPECT_EQ(e.Message(), "no such table: nowhere");
  }
}

// Statements run one by one, so the first insert is already written when the misspelt second one
// fails.
TEST(SQLiteCommand, FailureInALaterStatementLeavesNoStatementOpen) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL("CREATE TABLE t(a)");
  auto command = MakeLiteCommand(*connection, "INSERT INTO t VALUES (1); SELEC 2; INSERT INTO t VALUES (3)");
  int notices = 0;
  bool lastSuccess = true;
  command->AfterExecute = [&](bool success) {
    ++notices;
    lastSuccess = success;
  };
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { command->Execute(); }), "near \"SELEC\": syntax error");
  // sqlite3_next_stmt returning null shows no statement on the handle was left unfinalized after
  // the failure.
  EXPECT_EQ(sqlite3_next_stmt(connection->GetDatabaseHandle(), nullptr), nullptr);
  EXPECT_FALSE(command->GetPrepared());
  // AfterExecute fires once per Execute, with false on failure.
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(lastSuccess);
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(a) FROM t"), "1");
  // The next run starts from the first statement again.
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { command->Execute(); }), "near \"SELEC\": syntax error");
  // The rerun began at the first statement again, so another 1 was inserted before the same
  // failure.
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(a) FROM t"), "1,1");
  command->SetSQL("INSERT INTO t VALUES (2)");
  command->Execute();
  // Three notices: the two failed runs and this successful one.
  EXPECT_EQ(notices, 3);
  EXPECT_TRUE(lastSuccess);
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(a) FROM t"), "1,1,2");
}

// A command (prepared or not) that outlives its connection raises as a record set does, where it
// ran into the freed connection.
TEST(SQLiteCommand, OutlivingItsConnection) {
  // Run twice, once with a statement already prepared, to show both paths refuse the same way.
  for (const bool prepared : {false, true}) {
    auto connection = OpenLiteConnection();
    connection->ExecuteSQL("CREATE TABLE t(a)");
    auto command = MakeLiteCommand(*connection, "INSERT INTO t VALUES (1)");
    if (prepared) command->Prepare();
    // Destroying the connection detaches the command, which GetConnection then reports as null.
    connection.reset();
    EXPECT_EQ(MessageOf([&] { command->Execute(); }), "Connection is not defined") << prepared;
    EXPECT_EQ(MessageOf([&] { command->Prepare(); }), "Connection is not defined") << prepared;
    EXPECT_EQ(command->GetConnection(), nullptr);
  }
}

TEST(SQLiteCommand, RowsAndLastInsertId) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL("CREATE TABLE t(id INTEGER PRIMARY KEY, a)");
  auto command = MakeLiteCommand(*connection, "INSERT INTO t(id, a) VALUES (17, 1)");
  command->Execute();
  Variant id;
  // An explicit INTEGER PRIMARY KEY value becomes the rowid, so the last insert id reads 17.
  command->GetProp(prLastInsertId, id);
  EXPECT_EQ(id.AsInt64(), 17);
  command->SetSQL("PRAGMA table_info(t)");
  command->Prepare();
  command->Execute();
  EXPECT_EQ(command->ResultKind, 2);
  // The connection's LastInsertId field reads 0 here although the command itself reported 17
  // above.
  EXPECT_EQ(connection->LastInsertId, 0);
  command->Unprepare();
  command->SetSQL("UPDATE t SET a = 2");
  command->Prepare();
  command->Execute();
  Variant rows;
  command->GetProp(prRowsAffected, rows);
  // The table holds the single row inserted above, so the update affects 1.
  EXPECT_EQ(rows.AsInteger(), 1);
  EXPECT_EQ(command->ResultKind, 1);
}

// Two connections to one file: the holder takes an exclusive lock and a helper thread commits it
// after 100 ms.
TEST(SQLiteCommand, BusyDatabase) {
  TempFolder folder;
  const std::string path = folder / "busy.db";
  auto holder = OpenLiteConnection(path);
  holder->ExecuteSQL("CREATE TABLE t(a)");
  // Each call starts a thread that sleeps, then commits the holder's transaction from that thread
  // while the main thread waits on the lock.
  const auto releaseLater = [&] {
    return std::jthread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      holder->ExecuteSQL("COMMIT");
    });
  };
  // Connected while the database is held, the connection has not read the schema: preparing
  // needs the lock.
  holder->ExecuteSQL("BEGIN EXCLUSIVE");
  // The second connection opens while the lock is held; opening does not need it, but preparing
  // the insert does.
  auto connection = OpenLiteConnection(path);
  auto command = MakeLiteCommand(*connection, "INSERT INTO t VALUES (1)");
  try {
    // With no busy timeout set, the lock is reported at once as SQLITE_BUSY.
    command->Execute();
    FAIL() << "the lock was not seen";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_BUSY);
  }
  // With a timeout the command waits for the other connection to let go: while preparing ...
  connection->SetProp(prBusyTimeout, Variant::FromInteger(1));
  std::jthread release = releaseLater();
  // Succeeds only if the command keeps waiting past the helper's 100 ms sleep.
  command->Execute();
  // Joined before the variable is reassigned, so the move below replaces a finished thread.
  release.join();
  // ... and while stepping a statement prepared before the lock.
  command->Prepare();
  holder->ExecuteSQL("BEGIN EXCLUSIVE");
  release = releaseLater();
  command->Execute();
  release.join();
  command->Unprepare();
  // Two rows: one from each waited execution.
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM t"), "2");
}

TEST(SQLiteCommand, Batches) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT NOT NULL)");
  auto command = MakeLiteCommand(*connection, "INSERT INTO t(id, a) VALUES (:id, :a)");
  // Makes both parameters arrays of `rows` values: ids i + 1 and texts "r" + i, with row nullRow
  // set to NULL to break the NOT NULL column; -1 breaks none.
  const auto fill = [&](int32_t rows, int32_t nullRow) {
    for (int32_t p = 0; p < 2; ++p) {
      TParamDesc* param = command->Params.GetItem(p);
      param->SetDataType(p == 0 ? dtInt32 : dtString);
      param->SetArraySize(rows);
      for (int32_t i = 0; i < rows; ++i)
        param->SetItemValue(i, p == 0 ? Variant::FromInteger(i + 1)
                                      : (i == nullRow ? Variant::Null() : Variant::FromAnsiString("r" + std::to_string(i))));
    }
  };
  StatementLog log(connection->GetDatabaseHandle());
  fill(5, -1);
  // The first argument is the row count and the second the first row index: all five rows here.
  command->ExecuteBatch(5, 0);
  EXPECT_EQ(log.Statements.front(), "BEGIN DEFERRED");
  EXPECT_EQ(log.Statements.back(), "COMMIT");
  // Seven statements: the BEGIN, one logged statement per row for five rows, and the COMMIT.
  EXPECT_EQ(log.Statements.size(), 7u);
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(a) FROM t"), "r0,r1,r2,r3,r4");
  Variant done;
  command->GetProp(prBatchRowsDone, done);
  EXPECT_EQ(done.AsInteger(), 5);
  // All five rows went through in one iteration.
  EXPECT_EQ(command->BatchIters, 1);

  // A failure at row 3 undoes the rows the batch wrote.
  connection->ExecuteSQL("DELETE FROM t");
  // Index 3 is NULL, so rows 0 to 2 are written before the failure and must be rolled back.
  fill(5, 3);
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { command->ExecuteBatch(5, 0); }), "NOT NULL constraint failed: t.a");
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM t"), "0");
  // With no user transaction open, the batch's own transaction is ended after the failure.
  EXPECT_FALSE(connection->GetInternalTransaction()->GetInTransaction());

  // Inside the user's transaction the batch rolls back to its savepoint only.
  connection->ExecuteSQL("BEGIN");
  connection->ExecuteSQL("INSERT INTO t(id, a) VALUES (100, 'mine')");
  // The arrays still hold the NULL at index 3 from the last fill.
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { command->ExecuteBatch(5, 0); }), "NOT NULL constraint failed: t.a");
  // The user's transaction stays open and the row 'mine' survives; only the batch's work is
  // undone.
  EXPECT_TRUE(connection->GetInternalTransaction()->GetInTransaction());
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(a) FROM t"), "mine");
  // A range of the rows.
  command->ExecuteBatch(2, 1);
  command->GetProp(prBatchRowsDone, done);
  EXPECT_EQ(done.AsInteger(), 2);
  connection->ExecuteSQL("COMMIT");
  // Ordered by id descending: 100 'mine', then 3 'r2', then 2 'r1'.
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY id DESC)"), "mine,r2,r1");
}

TEST(SQLiteCommand, ManyParameters) {
  auto connection = OpenLiteConnection();
  std::string sql = "SELECT sum(column1) FROM (VALUES (:p0)";
  // Builds one VALUES row per parameter, :p0 to :p9999, so every mark is distinct.
  for (int i = 1; i < 10000; ++i) sql += ", (:p" + std::to_string(i) + ")";
  sql += ")";
  auto command = MakeLiteCommand(*connection, sql);
  ASSERT_EQ(command->Params.Count(), 10000);
  for (int i = 0; i < 10000; ++i) {
    command->Params.GetItem(i)->SetDataType(dtInt32);
    command->Params.GetItem(i)->SetValue(Variant::FromInteger(i));
  }
  command->Prepare();
  command->Execute();
  // The single result row is left current, so its column can be read from the raw statement before
  // Unprepare.
  EXPECT_EQ(command->LastStepResult, SQLITE_ROW);
  // The sum of 0 to 9999 is 9999 × 10000 / 2 = 49995000.
  EXPECT_EQ(sqlite3_column_int64(command->GetStatement(), 0), 49995000);
  command->Unprepare();
}

}  // namespace
}  // namespace zbx
