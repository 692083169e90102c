/*
 * Checks that TSQLiteTransaction sends the expected BEGIN, COMMIT, ROLLBACK and SAVEPOINT
 * statements to SQLite, by recording them with a StatementLog attached to the database handle. It
 * also checks the text of each error the transaction raises. The tests cover isolation levels,
 * missing or closed connections, and BEGIN and COMMIT that the user issues as plain SQL. They also
 * cover a transaction that adopts another's state through AssignState, and savepoints. Each test
 * builds its own connection, so none of them depends on another.
 */
#include "sqlengine/sqlite_transaction.h"

#include <gtest/gtest.h>

#include "error_message.h"
#include "lite_test_support.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {
namespace {

using testing::MakeLiteConnection;
using testing::OpenLiteConnection;
using testing::StatementLog;

using Texts = std::vector<std::string>;

TEST(SQLiteTransaction, IsolationLevels) {
  auto connection = OpenLiteConnection();
  TSQLiteTransaction transaction;
  transaction.AddConnection(connection.get());
  StatementLog log(connection->GetDatabaseHandle());
  // Levels 0 and 2 start a deferred transaction, and levels 3 and 4 an immediate one. The log is
  // cleared before each round, so it holds exactly that round's start and its ROLLBACK.
  const std::pair<uint8_t, const char*> levels[] = {{0, "BEGIN DEFERRED"}, {2, "BEGIN DEFERRED"}, {3, "BEGIN IMMEDIATE"},
                                                    {4, "BEGIN IMMEDIATE"}};
  for (const auto& [level, statement] : levels) {
    log.Statements.clear();
    transaction.SetProp(prIsolationLevel, Variant::FromInteger(level));
    transaction.StartTransaction();
    EXPECT_TRUE(transaction.GetInTransaction());
    transaction.Rollback();
    EXPECT_FALSE(transaction.GetInTransaction());
    EXPECT_EQ(log.Statements, (Texts{statement, "ROLLBACK"})) << int{level};
  }
  log.Statements.clear();
  // Level 5 is rejected before anything reaches SQLite, so the log stays empty and the transaction
  // stays inactive.
  transaction.SetProp(prIsolationLevel, Variant::FromInteger(5));
  EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }), "Unsupported transaction isolation level");
  EXPECT_TRUE(log.Statements.empty());
  EXPECT_FALSE(transaction.GetInTransaction());
}

TEST(SQLiteTransaction, Connections) {
  TSQLiteTransaction transaction;
  // An empty connection list is reported first. A connection that was made but never opened gives
  // the second error.
  EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }), "There are no connections in the transaction");
  auto connection = MakeLiteConnection();
  transaction.AddConnection(connection.get());
  EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }), "One of the connections in the transaction is not active");
  EXPECT_FALSE(transaction.GetInTransaction());
  // Commit on a transaction that never started fails with the inactive error instead of sending
  // anything.
  EXPECT_EQ(MessageOf([&] { transaction.Commit(); }), "Can't perform operation on inactive transaction");
}

// A transaction whose connection was removed or destroyed while it was active answers every
// statement of it with the clear error of an empty list (SQLite rolled back on close), where it
// raised a list index error.
TEST(SQLiteTransaction, ActiveWithoutItsConnection) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy);
    auto connection = OpenLiteConnection();
    TSQLiteTransaction transaction;
    transaction.AddConnection(connection.get());
    transaction.StartTransaction();
    if (destroy)
      connection.reset();
    else
      transaction.RemoveConnection(connection.get());
    const std::function<void()> calls[] = {
        [&] { transaction.Savepoint("s"); },         [&] { transaction.ReleaseSavepoint("s"); },
        [&] { transaction.RollbackToSavepoint("s"); }, [&] { transaction.Commit(); },
        [&] { transaction.Rollback(); },
    };
    // Each of the five calls is checked on its own, so any single call that fails differently
    // shows up by itself.
    for (const auto& call : calls) EXPECT_EQ(MessageOf(call), "There are no connections in the transaction");
  }
}

TEST(SQLiteTransaction, StateFollowsTheUsersStatements) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL("CREATE TABLE t(a)");
  TCRTransaction& transaction = *connection->GetInternalTransaction();
  StatementLog log(connection->GetDatabaseHandle());
  // A BEGIN sent as plain SQL, not through the transaction object, still makes the connection's
  // internal transaction active. Its Commit therefore sends a real COMMIT.
  connection->ExecuteSQL("BEGIN");
  EXPECT_TRUE(transaction.Active);  // refreshed after the statement
  EXPECT_TRUE(transaction.GetInTransaction());
  connection->ExecuteSQL("INSERT INTO t VALUES (1)");
  transaction.Commit();
  EXPECT_EQ(log.Statements, (Texts{"BEGIN", "INSERT INTO t VALUES (1)", "COMMIT"}));
  EXPECT_FALSE(transaction.GetInTransaction());
  // A BEGIN and COMMIT pair issued by the user leaves the transaction inactive again. The count of
  // 1 shows that the committed row survived.
  connection->ExecuteSQL("BEGIN");
  connection->ExecuteSQL("COMMIT");
  EXPECT_FALSE(transaction.Active);
  EXPECT_EQ(testing::QueryText(*connection, "SELECT count(*) FROM t"), "1");
}

TEST(SQLiteTransaction, TakenOverStateSendsNothing) {
  auto connection = OpenLiteConnection();
  TCRTransaction& own = *connection->GetInternalTransaction();
  own.StartTransaction();
  TSQLiteTransaction other;
  other.AddConnection(connection.get());
  // After AssignState, other has adopted the transaction that own began. Its Commit and Rollback
  // only change its Active flag and send no statement.
  other.AssignState(own);
  StatementLog log(connection->GetDatabaseHandle());
  other.Commit();
  EXPECT_FALSE(other.Active);
  other.Active = true;
  other.Rollback();
  EXPECT_TRUE(log.Statements.empty());
  // The transaction that began it still ends it.
  EXPECT_TRUE(own.GetInTransaction());
  own.Rollback();
  EXPECT_EQ(log.Statements, (Texts{"ROLLBACK"}));
  // Its own start makes it native again.
  other.StartTransaction();
  other.Commit();
  // BEGIN DEFERRED is what the default isolation level produces.
  EXPECT_EQ(log.Statements, (Texts{"ROLLBACK", "BEGIN DEFERRED", "COMMIT"}));
}

TEST(SQLiteTransaction, Savepoints) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL("CREATE TABLE t(a)");
  TCRTransaction& transaction = *connection->GetInternalTransaction();
  // A savepoint needs an active transaction.
  EXPECT_EQ(MessageOf([&] { transaction.Savepoint("sp1"); }), "Can't perform operation on inactive transaction");
  transaction.StartTransaction();
  StatementLog log(connection->GetDatabaseHandle());
  transaction.Savepoint("sp1");
  connection->ExecuteSQL("INSERT INTO t VALUES (1)");
  transaction.RollbackToSavepoint("sp1");
  transaction.ReleaseSavepoint("sp1");
  transaction.Commit();
  EXPECT_EQ(log.Statements, (Texts{"SAVEPOINT sp1", "INSERT INTO t VALUES (1)", "ROLLBACK TO SAVEPOINT sp1",
                                   "RELEASE SAVEPOINT sp1", "COMMIT"}));
  // RollbackToSavepoint undid the insert but kept the transaction open, so the count is 0 after
  // the COMMIT.
  EXPECT_EQ(testing::QueryText(*connection, "SELECT count(*) FROM t"), "0");
  // A failing statement leaves the flag as it was.
  transaction.StartTransaction();
  // The SQLite error text comes back unchanged inside an ESQLiteError.
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { transaction.ReleaseSavepoint("nosuch"); }), "no such savepoint: nosuch");
  EXPECT_TRUE(transaction.Active);
  // The transaction is still open here, so the rollback ends it.
  transaction.Rollback();
}

}  // namespace
}  // namespace zbx
