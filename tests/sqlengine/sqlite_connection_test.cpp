#include "sqlengine/sqlite_connection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "access/cr_transaction.h"
#include "error_message.h"
#include "foundation/errors.h"
#include "lite_test_support.h"
#include "sqlengine/lite_collation.h"
#include "sqlengine/lite_function.h"
#include "sqlengine/sqlite_error.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using testing::MakeLiteConnection;
using testing::OpenLiteConnection;
using testing::OpenedDatabasesLog;
using testing::QueryText;

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The files the process holds open.
size_t OpenFileCount() {
  // The iterator holds its own directory descriptor while counting; every call counts it alike, so
  // comparisons between calls stay fair.
  const auto fds = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<size_t>(std::distance(begin(fds), end(fds)));
}

// Each case pairs a combination of open mode, forced creation and shared cache with the exact flag
// word the connection must build.
TEST(SQLiteConnection, OpenFlags) {
  struct Case {
    uint8_t openMode;
    bool force;
    bool shared;
    int32_t flags;
  };
  const Case cases[] = {
      {0, false, false, 2 | 0x40000 | 0x40 | 0x8000},
      {2, true, false, 1 | 4 | 0x40000 | 0x40 | 0x8000},
      {1, true, true, 2 | 4 | 0x20000 | 0x40 | 0x8000},
  };
  // Traced from the cases: open mode 0 or 1 gives 2 and mode 2 gives 1, forced creation adds 4,
  // and shared cache puts 0x20000 in place of 0x40000.
  for (const Case& c : cases) {
    auto connection = MakeLiteConnection();
    connection->SetProp(prOpenMode, Variant::FromInteger(c.openMode));
    connection->SetProp(prForceCreateDatabase, Variant::FromBoolean(c.force));
    connection->SetProp(prSharedCache, Variant::FromBoolean(c.shared));
    EXPECT_EQ(connection->GetOpenFlags(), c.flags) << int{c.openMode};
  }
}

TEST(SQLiteConnection, ConnectStatements) {
  OpenedDatabasesLog log;
  auto connection = MakeLiteConnection();
  connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
  // An in-memory database, so the connect does not depend on any file.
  connection->Connect("");
  ASSERT_TRUE(connection->GetConnected());
  // The last reads the busy time-out the open left. SQLite's built-in functions (which the math
  // functions leave alone) are read at the library's first connect, which an earlier test of the
  // process may have made (the table-valued pragma runs its PRAGMA): never again.
  const std::vector<std::string> builtInRead = {"SELECT name, narg FROM pragma_function_list WHERE builtin",
                                                "PRAGMA function_list"};
  std::vector<std::string> statements = log.Statements;
  // Only the read of built-in functions is removed, since it runs at most once per process and an
  // earlier test may already have done it.
  for (const std::string& read : builtInRead) std::erase(statements, read);
  const std::vector<std::string> expected = {
      "select * from sqlite_master limit 0", "PRAGMA locking_mode = NORMAL", "PRAGMA synchronous = NORMAL",
      "PRAGMA read_uncommitted = false", "PRAGMA foreign_keys = ON", "PRAGMA busy_timeout"};
  EXPECT_EQ(statements, expected);
  // Whether or not this connect did the read, it must not appear twice.
  EXPECT_LE(std::count(log.Statements.begin(), log.Statements.end(), builtInRead[0]), 1);
  // The NORMAL set at connect reads back as 1.
  EXPECT_EQ(QueryText(*connection, "PRAGMA synchronous"), "1");

  // Other modes, applied at connect and at once while connected.
  OpenedDatabasesLog second;
  TempFolder folder;
  auto file = MakeLiteConnection();
  file->SetProp(prDatabase, Variant::FromAnsiString(folder / "modes.db"));
  file->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
  file->SetProp(prJournalMode, Variant::FromInteger(4));
  file->SetProp(prSynchronous, Variant::FromInteger(2));
  file->Connect("");
  EXPECT_TRUE(Contains(second.Statements, "PRAGMA journal_mode = WAL"));
  // The built-in functions were already read by the first connect of this test, so the second
  // connect does not read them again.
  EXPECT_FALSE(Contains(second.Statements, builtInRead[0]));
  EXPECT_EQ(QueryText(*file, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(QueryText(*file, "PRAGMA synchronous"), "2");
  // Set while connected, the mode is applied at once: 0 switches the file back to delete.
  file->SetProp(prJournalMode, Variant::FromInteger(0));
  EXPECT_EQ(QueryText(*file, "PRAGMA journal_mode"), "delete");
  // 7 lies outside the accepted journal modes and is refused with a range error.
  EXPECT_EQ(MessageOf<ERangeError>([&] { file->SetProp(prJournalMode, Variant::FromInteger(7)); }),
            "Range check error");
}

TEST(SQLiteConnection, ReadOnlyAndUriDatabases) {
  TempFolder folder;
  const std::string path = folder / "data.db";
  {
    auto writer = OpenLiteConnection(path);
    writer->ExecuteSQL("CREATE TABLE t(a)");
  }
  auto reader = MakeLiteConnection();
  reader->SetProp(prDatabase, Variant::FromAnsiString(path));
  // Open mode 2 opens the file read-only, so the connect succeeds but writes fail.
  reader->SetProp(prOpenMode, Variant::FromInteger(2));
  reader->Connect("");
  try {
    reader->ExecuteSQL("INSERT INTO t VALUES (1)");
    FAIL() << "a read-only database took an INSERT";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_READONLY);
    EXPECT_EQ(e.Message(), "attempt to write a readonly database");
  }
  // URI file names are understood.
  auto uri = OpenLiteConnection("file:" + path + "?mode=ro");
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { uri->ExecuteSQL("INSERT INTO t VALUES (1)"); }),
            "attempt to write a readonly database");
  // A database that is not there is not made without prForceCreateDatabase.
  auto missing = MakeLiteConnection();
  missing->SetProp(prDatabase, Variant::FromAnsiString(folder / "missing.db"));
  // Without forced creation, a missing file fails the connect with SQLite's message.
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { missing->Connect(""); }), "unable to open database file");
  EXPECT_FALSE(missing->GetConnected());
  EXPECT_EQ(missing->GetDatabaseHandle(), nullptr);
  // After the failed connect no handle is kept and the API is not left loaded.
  EXPECT_FALSE(missing->API->Loaded);
  // A name holding a NUL byte would open another file.
  missing->SetProp(prDatabase, Variant::FromAnsiString(std::string(path) + std::string(1, '\0') + "x"));
  // The message differs from SQLite's own "unable to open database file" above, so the name is
  // refused before SQLite is given it.
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { missing->Connect(""); }), "Unable to open the database file");
}

TEST(SQLiteConnection, EncryptionSettings) {
  TempFolder folder;
  const std::string path = folder / "secret.db";
  auto connection = MakeLiteConnection();
  connection->SetProp(prDatabase, Variant::FromAnsiString(path));
  connection->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
  connection->SetProp(prEncryptionKey, Variant::FromAnsiString("key"));
  connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leDefault));
  // A key with no algorithm is refused before anything is opened, so no file appears.
  EXPECT_EQ(MessageOf([&] { connection->Connect(""); }),
            "The EncryptionKey property must be empty when no encryption algorithm specified");
  EXPECT_FALSE(std::filesystem::exists(path));

  // With an algorithm the connection names it and gives the key to the page codec; a connect
  // that fails closes what it opened.
  OpenedDatabasesLog log;
  connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leAES256));
  connection->Connect("");
  EXPECT_TRUE(Contains(log.Statements, "PRAGMA encryption=AES256"));
  connection->ExecuteSQL("CREATE TABLE t(a)");
  connection->Disconnect();
  connection->SetProp(prEncryptionKey, Variant::FromAnsiString("another key"));
  const size_t openFiles = OpenFileCount();
  // Reading the file made under another key fails; which of two SQLite messages appears is not
  // fixed, so both are allowed.
  const std::string wrongKey = MessageOf<ESQLiteError>([&] { connection->Connect(""); });
  EXPECT_TRUE(wrongKey == "file is not a database" || wrongKey == "database disk image is malformed") << wrongKey;
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_EQ(connection->GetDatabaseHandle(), nullptr);
  // The failed connect closed the file it opened, so the count of open descriptors is back to
  // where it was.
  EXPECT_EQ(OpenFileCount(), openFiles);

  // Direct off chooses no encryption.
  connection->SetProp(prDirect, Variant::FromBoolean(false));
  Variant algorithm;
  connection->GetProp(prEncryptionAlgorithm, algorithm);
  EXPECT_EQ(algorithm.AsInteger(), leDefault);
  // 8 is outside the accepted algorithms and is refused with a range error.
  EXPECT_EQ(MessageOf<ERangeError>([&] { connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(8)); }),
            "Range check error");
}

TEST(SQLiteConnection, LockedDatabaseStillConnects) {
  TempFolder folder;
  const std::string path = folder / "locked.db";
  auto holder = OpenLiteConnection(path);
  holder->ExecuteSQL("CREATE TABLE t(a)");
  // The holder keeps an exclusive lock with an uncommitted row for the whole first part.
  holder->ExecuteSQL("BEGIN EXCLUSIVE");
  holder->ExecuteSQL("INSERT INTO t VALUES (1)");

  auto connection = MakeLiteConnection();
  connection->SetProp(prDatabase, Variant::FromAnsiString(path));
  // The default connect succeeds even under the lock; only the later write meets it.
  connection->Connect("");
  EXPECT_TRUE(connection->GetConnected());
  try {
    connection->ExecuteSQL("INSERT INTO t VALUES (2)");
    FAIL() << "the lock was not seen";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_BUSY);
  }
  // Once the holder commits, the same insert goes through, and the count of 2 includes the
  // holder's row.
  holder->ExecuteSQL("COMMIT");
  connection->ExecuteSQL("INSERT INTO t VALUES (2)");
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM t"), "2");
  // Without a lock at open, a failing PRAGMA is an error of the connect.
  auto other = MakeLiteConnection();
  other->SetProp(prDatabase, Variant::FromAnsiString(path));
  other->SetProp(prJournalMode, Variant::FromInteger(4));
  holder->ExecuteSQL("BEGIN IMMEDIATE");
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { other->Connect(""); }), "database is locked");
  EXPECT_FALSE(other->GetConnected());
  // Rolled back so the holder's lock is released.
  holder->ExecuteSQL("ROLLBACK");
}

TEST(SQLiteConnection, PropertiesAppliedWhileConnected) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL("CREATE TABLE p(id INTEGER PRIMARY KEY)");
  connection->ExecuteSQL("CREATE TABLE c(p INTEGER REFERENCES p(id))");
  try {
    connection->ExecuteSQL("INSERT INTO c VALUES (5)");
    FAIL() << "the foreign key was not checked";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), 787);
    EXPECT_EQ(e.Message(), "FOREIGN KEY constraint failed");
  }
  // Turning the property off while connected applies at once, so the orphan row is now accepted.
  connection->SetProp(prForeignKeys, Variant::FromBoolean(false));
  connection->ExecuteSQL("INSERT INTO c VALUES (5)");

  connection->SetProp(prReadUncommitted, Variant::FromBoolean(true));
  EXPECT_EQ(QueryText(*connection, "PRAGMA read_uncommitted"), "1");

  connection->SetProp(prBusyTimeout, Variant::FromInteger(250));
  EXPECT_EQ(QueryText(*connection, "PRAGMA busy_timeout"), "250");

  // The UniNoCase collation is present by default; switching it off removes it from SQLite and
  // from the collation manager, and switching it on restores it.
  EXPECT_EQ(QueryText(*connection, "SELECT 'a' = 'A' COLLATE UniNoCase"), "1");
  connection->SetProp(prUniNoCaseCollation, Variant::FromBoolean(false));
  EXPECT_EQ(QueryText(*connection, "SELECT 'a' = 'A' COLLATE UniNoCase"), "no such collation sequence: UniNoCase");
  EXPECT_EQ(connection->GetCollationManager().FindCollation("UniNoCase"), nullptr);
  connection->SetProp(prUniNoCaseCollation, Variant::FromBoolean(true));
  EXPECT_EQ(QueryText(*connection, "SELECT 'a' = 'A' COLLATE UniNoCase"), "1");

  connection->ExecuteSQL("INSERT INTO p VALUES (41)");
  Variant id;
  connection->GetProp(prLastInsertId, id);
  // The last insert id is reported as a 64-bit variant.
  EXPECT_EQ(id.Type(), varInt64);
  EXPECT_EQ(id.AsInt64(), 41);

  EXPECT_EQ(connection->GetClientVersion(), sqlite3_libversion());
  EXPECT_EQ(connection->GetServerVersionFull(), std::string(sqlite3_libversion()) + " (direct access)");
  EXPECT_TRUE(connection->CheckIsValid());
  // ReservedQuery2 reports false on a live connection.
  EXPECT_FALSE(connection->ReservedQuery2());
  connection->Ping();

  // A changed text rule or open mode disconnects; the same value does not.
  connection->SetProp(prAnsiTexts, Variant::FromBoolean(false));
  EXPECT_TRUE(connection->GetConnected());
  connection->SetProp(prAnsiTexts, Variant::FromBoolean(true));
  EXPECT_FALSE(connection->GetConnected());
  // An unknown property id is reported as an internal error that names the id.
  EXPECT_EQ(MessageOf([&] { connection->SetProp(9999, Variant::FromInteger(1)); }),
            "Internal error in TCRConnection.SetProp.\r\nInvalid Prop: 9999");
}

TEST(SQLiteConnection, ErrorsAndFailOver) {
  auto connection = OpenLiteConnection();
  try {
    connection->ExecuteSQL("SELEC 1");
    FAIL() << "bad SQL was taken";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_ERROR);
    EXPECT_EQ(e.Message(), "near \"SELEC\": syntax error");
  }
  connection->ExecuteSQL("CREATE TABLE u(a UNIQUE)");
  connection->ExecuteSQL("INSERT INTO u VALUES (1)");
  int calls = 0;
  // Clearing fail turns the error into a silent abort: the caller gets EAbort instead of the
  // SQLite error.
  connection->OnError = [&](const Exception& error, bool& fail, bool&, bool&, int32_t, bool&) {
    ++calls;
    EXPECT_EQ(static_cast<const ESQLiteError&>(error).ErrorCode(), 2067);
    fail = false;
  };
  EXPECT_EQ(MessageOf<EAbort>([&] { connection->ExecuteSQL("INSERT INTO u VALUES (1)"); }), "Operation aborted");
  EXPECT_EQ(calls, 1);
  // A handler that leaves Fail set lets the error through.
  connection->OnError = [](const Exception&, bool&, bool&, bool&, int32_t, bool&) {};
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { connection->ExecuteSQL("INSERT INTO u VALUES (1)"); }),
            "UNIQUE constraint failed: u.a");
  // Without a database the code's own text is reported.
  auto closed = MakeLiteConnection();
  std::string message;
  // With no database handle, the code passed in is returned along with the connection's own text
  // for it.
  EXPECT_EQ(closed->GetLastError(SQLITE_BUSY, message), SQLITE_BUSY);
  EXPECT_EQ(message, "The database file is locked");
}

TEST(SQLiteConnection, NormalizeName) {
  auto connection = MakeLiteConnection();
  // Keywords, and names with a dot, a space or a leading underscore, get brackets; plain names
  // lose their quotes; a name holding ']' is quoted with double quotes instead, as in "a]b".
  const std::pair<const char*, const char*> cases[] = {
      {"select", "[select]"}, {"Date", "[Date]"},   {"a.b", "[a.b]"},     {"plain", "plain"},
      {"[plain]", "plain"},   {"\"x\"", "x"},       {"`y`", "y"},         {"[my col]", "[my col]"},
      {"my col", "[my col]"}, {"[order]", "[order]"}, {"_x", "[_x]"},      {"a]b", "\"a]b\""},
  };
  for (const auto& [name, normalized] : cases) EXPECT_EQ(connection->NormalizeName(name), normalized) << name;
}

TEST(SQLiteConnection, DisconnectAndReconnect) {
  TempFolder folder;
  auto connection = OpenLiteConnection(folder / "r.db");
  connection->ExecuteSQL("CREATE TABLE t(a)");
  connection->Disconnect();
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_EQ(connection->GetDatabaseHandle(), nullptr);
  // A second Disconnect on a closed connection is harmless.
  connection->Disconnect();
  // The database is a file, so the table survives the reconnect and can still be counted.
  connection->Connect("");
  // The math functions and the collation come back with the new handle.
  EXPECT_EQ(QueryText(*connection, "SELECT TRUNCATE(7.25, 1)"), "7.2");
  EXPECT_EQ(QueryText(*connection, "SELECT 'x' = 'X' COLLATE UniNoCase"), "1");
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM t"), "0");
}

// Statements still prepared are finalized by the disconnect: the database closes (its file is
// let go) and the commands prepare anew on the next connection.
TEST(SQLiteConnection, DisconnectFinalizesPreparedStatements) {
  TempFolder folder;
  auto connection = OpenLiteConnection(folder / "p.db");
  connection->ExecuteSQL("CREATE TABLE t(a); INSERT INTO t VALUES (1)");
  // Measured while connected, so closing the database at disconnect must bring the count below
  // this value.
  const size_t filesBefore = OpenFileCount();
  auto prepared = testing::MakeLiteCommand(*connection, "SELECT a FROM t");
  prepared->Prepare();
  auto stepped = testing::MakeLiteCommand(*connection, "SELECT a FROM t");
  stepped->Prepare();
  // One command is only prepared and the other also stepped, so both states are covered by the
  // disconnect.
  stepped->Execute();
  connection->Disconnect();
  EXPECT_FALSE(prepared->GetPrepared());
  EXPECT_FALSE(stepped->GetPrepared());
  // Fewer descriptors show the database file was really closed, which needs every prepared
  // statement finalized first.
  EXPECT_LT(OpenFileCount(), filesBefore);
  connection->Connect("");
  // A command unprepared by the disconnect prepares again on the new handle.
  prepared->Prepare();
  prepared->Execute();
  prepared->Unprepare();
  // A command freed after its connection touches nothing of it.
  auto orphan = testing::MakeLiteCommand(*connection, "SELECT 1");
  // The connection is destroyed first, and the command freed after it must not touch it.
  connection.reset();
  orphan.reset();
}

TEST(SQLiteConnection, AssignConnectBorrowsTheHandle) {
  auto owner = OpenLiteConnection();
  owner->ExecuteSQL("CREATE TABLE t(a)");
  owner->SetProp(prBusyTimeout, Variant::FromInteger(3));
  auto borrower = MakeLiteConnection();
  // The borrower uses the owner's handle and copies its busy timeout.
  borrower->AssignConnect(*owner);
  EXPECT_TRUE(borrower->GetConnected());
  EXPECT_EQ(borrower->GetDatabaseHandle(), owner->GetDatabaseHandle());
  EXPECT_EQ(borrower->BusyTimeout, 3);
  borrower->ExecuteSQL("INSERT INTO t VALUES (1)");
  // Disconnecting the borrower leaves the owner's handle open, as the count that follows shows.
  borrower->Disconnect();
  // The owner's handle stays open.
  EXPECT_EQ(QueryText(*owner, "SELECT count(*) FROM t"), "1");

  auto copy = MakeLiteConnection();
  // Assign copies settings such as the busy timeout but does not connect or share the handle.
  copy->Assign(*owner);
  EXPECT_FALSE(copy->GetConnected());
  EXPECT_EQ(copy->GetDatabaseHandle(), nullptr);
  EXPECT_EQ(copy->BusyTimeout, 3);
}

TEST(SQLiteConnection, MathFunctions) {
  auto connection = OpenLiteConnection();
  // Where SQLite has the function (its usual build has the math functions), SQLite's own one
  // answers, as on a connection of its own: ROUND rounds halves away from zero, LOG is of base 10,
  // a text that is no number gives NULL.
  sqlite3* plain = nullptr;
  // A bare SQLite connection with nothing registered gives the reference answers.
  ASSERT_EQ(sqlite3_open_v2(":memory:", &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), SQLITE_OK);
  const char* const sqlites[] = {
      "ROUND(2.5, 0)", "ROUND(-2.5, 0)", "ROUND(1.25, 1)", "SIGN(0.4)", "SIGN(-7)",   "COS(NULL)",
      "ATAN2(NULL, 1)", "LOG(100)",     "LOG10(100)",     "CEILING(1.2)", "FLOOR(-1.2)", "SQRT(-1)",
      "ACOS(2)",       "MOD(7, 3)",     "MOD(7, 0)",      "POWER(2, 10)", "EXP(0)",      "SIN('0.5')",
      "COS('abc')",    "typeof(CEILING(1e30))",
  };
  for (const char* expression : sqlites) {
    const std::string sql = std::string("SELECT ") + expression;
    // Every expression must give the same text on both connections.
    EXPECT_EQ(QueryText(*connection, sql), QueryText(plain, sql)) << expression;
  }
  // LOG of one argument is base 10, so LOG(100) gives 2.0.
  EXPECT_EQ(QueryText(*connection, "SELECT LOG(100)"), "2.0");
  EXPECT_EQ(QueryText(*connection, "SELECT SIN('x')"), "NULL");
  sqlite3_close(plain);
  // The ones SQLite lacks are the connection's.
  const std::pair<const char*, const char*> cases[] = {
      {"TRUNCATE(-1.27, 1)", "-1.2"},
      {"TRUNCATE(1e300, 2)", "1.0e+300"},
      {"TRUNCATE(NULL, 2)", "NULL"},
      {"abs(COT(1) - cos(1) / sin(1)) < 1e-15", "1"},
  };
  for (const auto& [expression, expected] : cases)
    EXPECT_EQ(QueryText(*connection, std::string("SELECT ") + expression), expected) << expression;
  // RAND: a float in [0, 1), never NULL.
  EXPECT_EQ(QueryText(*connection,
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                      "SELECT count(*) FROM n WHERE RAND() >= 0 AND RAND() < 1 AND typeof(RAND()) = 'real'"),
            "1000");
  // A text that is no number fails the statement with the conversion's message.
  EXPECT_EQ(QueryText(*connection, "SELECT TRUNCATE('abc', 1)"), "'abc' is not a valid floating point value");
}

}  // namespace
}  // namespace zbx
