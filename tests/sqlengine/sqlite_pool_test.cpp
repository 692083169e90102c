// Pools of real SQLite connections (a private in-memory database and a temporary file): the pool
// keeps the open database between uses, and the validation thread closes it on its own thread.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "access/cr_transaction.h"
#include "access/pool_test_support.h"
#include "error_message.h"
#include "lite_record_set_support.h"
#include "lite_test_support.h"
#include "raw_handle_cases.h"
#include "sqlengine/lite_collation.h"
#include "sqlengine/lite_function.h"
#include "sqlengine/sqlite_connection.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using testing::PoolTest;
using testing::QueryText;
using testing::TPoolProbe;

size_t OpenFileCount() {
  const auto fds = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<size_t>(std::distance(begin(fds), end(fds)));
}

// An SQLite connection that reports to the probe (a disconnect once the handle is closed).
class TProbedLiteConnection : public TSQLiteConnection {
public:
  explicit TProbedLiteConnection(CreateKey key) : TSQLiteConnection(key) {
    TPoolProbe::Instance().Count(&TPoolProbe::created);
  }
  ~TProbedLiteConnection() override { TPoolProbe::Instance().Count(&TPoolProbe::destroyed); }
  void Disconnect() override {
    if (OnDisconnect) OnDisconnect();
    TSQLiteConnection::Disconnect();
    TPoolProbe::Instance().Count(&TPoolProbe::disconnected);
  }
  // Runs at every disconnect, on the disconnecting thread, before the handle is closed, when set (set
  // it while no disconnect runs).
  static inline std::function<void()> OnDisconnect;
};

class TProbedLiteConnectionClass : public TSQLiteConnectionClass {
public:
  static const TProbedLiteConnectionClass& Instance() {
    static const TProbedLiteConnectionClass instance;
    return instance;
  }
  std::unique_ptr<TCRConnection> Create() const override { return Construct<TProbedLiteConnection>(); }
};

// The pools here name their database as their server.
class TLitePool : public TCRLocalConnectionPool {
public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;
  const TCRConnectionClass& GetConnectorClass() const override { return TProbedLiteConnectionClass::Instance(); }
  void InitConnection(TCRConnection& connection) override {
    TCRLocalConnectionPool::InitConnection(connection);
    connection.SetProp(prDatabase, Variant::FromAnsiString(Params->Server));
    connection.SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
  }
};

class TLiteManager : public TCRConnectionPoolManager {
public:
  std::unique_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& params) override {
    return std::make_unique<TLitePool>(*this, params);
  }
};
using TLiteManagerClass = testing::TIndexedManagerClass<TCRConnectionPoolManagerClass, TLiteManager>;

class SQLitePool : public PoolTest {
protected:
  std::unique_ptr<TSQLiteConnection> TakeLite(TCRConnectionParameters& params) {
    std::unique_ptr<TCRConnection> got =
        TCRConnectionPoolManager::GetConnection(TLiteManagerClass::Instance(), params, nullptr);
    return std::unique_ptr<TSQLiteConnection>(static_cast<TSQLiteConnection*>(got.release()));
  }
  // The ticks a test sets; a member, since the validation thread reads them until the tear-down.
  std::atomic<uint64_t> now{1000};
};

TEST_F(SQLitePool, InMemoryDatabaseLivesInThePool) {
  TCRConnectionParameters params;
  params.Server = ":memory:";
  auto c = TakeLite(params);
  ASSERT_TRUE(c->GetConnected());
  c->ExecuteSQL("CREATE TABLE t(a)");
  c->ExecuteSQL("INSERT INTO t VALUES (7)");
  TCRConnectionPool* pool = c->Pool;
  EXPECT_TRUE(pool->ReturnConnection(c.release()));

  c = TakeLite(params);
  EXPECT_TRUE(c->TakenFromPool);
  EXPECT_EQ(QueryText(*c, "SELECT a FROM t"), "7");  // the same private database

  pool->InvalidateAll();
  EXPECT_FALSE(pool->ReturnConnection(c.release()));  // closed: its database is gone
  c = TakeLite(params);
  EXPECT_FALSE(c->TakenFromPool);
  EXPECT_EQ(QueryText(*c, "SELECT a FROM t"), "no such table: t");
  EXPECT_TRUE(pool->ReturnConnection(c.release()));
}

// A connection whose user attached a database, set a PRAGMA, made temporary objects, registered or
// removed a function or collation, changed a setting of the handle or wrote statistics is closed when
// given back; a transaction it left open is rolled back by the give-back (the pool's ReturnConnection
// too, where it was closed). The next user gets a connection as its open left it. One that only used
// its database stays in the pool.
TEST_F(SQLitePool, AConnectionKeepsNothingOfItsLastUser) {
  TempFolder folder;
  TCRConnectionParameters params;
  params.Server = folder / "pooled.db";
  const struct {
    const char* name;
    std::function<void(TSQLiteConnection&)> use;
    const char* probe;     // a query on the next connection
    const char* expected;  // its answer on a fresh connection
    bool rolledBack = false;  // the give-back rolls it back, and the pool keeps the connection
  } cases[] = {
      {"attached with a key",
       [&](TSQLiteConnection& c) { c.ExecuteSQL("ATTACH '" + folder / "e.db" + "' AS e KEY 'secret'"); },
       "SELECT group_concat(name) FROM pragma_database_list", "main"},
      {"a PRAGMA setting", [](TSQLiteConnection& c) { c.ExecuteSQL("PRAGMA recursive_triggers = ON"); },
       "PRAGMA recursive_triggers", "0"},
      {"a PRAGMA that cannot be read back",
       [](TSQLiteConnection& c) { c.ExecuteSQL("PRAGMA case_sensitive_like = 1"); }, "SELECT 'a' LIKE 'A'", "1"},
      {"a temporary table", [](TSQLiteConnection& c) { c.ExecuteSQL("CREATE TEMP TABLE scratch(a)"); },
       "SELECT count(*) FROM temp.sqlite_master", "0"},
      {"a temporary trigger",
       [](TSQLiteConnection& c) {
         c.ExecuteSQL("CREATE TEMP TRIGGER spy AFTER INSERT ON t BEGIN SELECT 1; END");
       },
       "SELECT count(*) FROM temp.sqlite_master", "0"},
      {"a user function",
       [](TSQLiteConnection& c) {
         c.GetFunctionManager().RegisterFunction("twice", 1, [](TLiteFunctionArgs, Variant& result) {
           result = Variant::FromInteger(2);
         });
       },
       "SELECT twice(1)", "no such function: twice"},
      {"the functions removed", [](TSQLiteConnection& c) { c.GetFunctionManager().UnRegisterAll(); },
       "SELECT COT(0.5) > 0", "1"},
      {"a collation removed", [](TSQLiteConnection& c) { c.GetCollationManager().UnRegisterCollation("UniNoCase"); },
       "SELECT 'a' = 'A' COLLATE UniNoCase", "1"},
      // Properties that change the open handle.
      {"the busy time-out", [](TSQLiteConnection& c) { c.SetProp(prBusyTimeout, Variant::FromInteger(12345)); },
       "PRAGMA busy_timeout", "0"},
      {"foreign keys off", [](TSQLiteConnection& c) { c.SetProp(prForeignKeys, Variant::FromBoolean(false)); },
       "PRAGMA foreign_keys", "1"},
      {"uncommitted reads", [](TSQLiteConnection& c) { c.SetProp(prReadUncommitted, Variant::FromBoolean(true)); },
       "PRAGMA read_uncommitted", "0"},
      {"UniNoCase off", [](TSQLiteConnection& c) { c.SetProp(prUniNoCaseCollation, Variant::FromBoolean(false)); },
       "SELECT 'a' = 'A' COLLATE UniNoCase", "1"},
      {"extensions enabled", [](TSQLiteConnection& c) { c.SetProp(prEnableLoadExtension, Variant::FromBoolean(true)); },
       "SELECT load_extension('zbx-no-such-extension')", "not authorized"},
      // Transactions left open: the pooled connection would hold the write lock, and hand the next
      // user the rows to commit. The give-back (ReturnConnection too) rolls them back.
      {"BEGIN left open", [](TSQLiteConnection& c) { c.ExecuteSQL("BEGIN"); c.ExecuteSQL("INSERT INTO t VALUES (3)"); },
       "SELECT count(*) FROM t WHERE a = 3", "0", true},
      {"a savepoint left open",
       [](TSQLiteConnection& c) {
         c.ExecuteSQL("SAVEPOINT s");
         c.ExecuteSQL("INSERT INTO t VALUES (3)");
       },
       "SELECT count(*) FROM t WHERE a = 3", "0", true},
      {"the transaction object's transaction, given back through the pool's ReturnConnection",
       [](TSQLiteConnection& c) {
         c.GetInternalTransaction()->StartTransaction();
         c.ExecuteSQL("INSERT INTO t VALUES (3)");
       },
       "SELECT count(*) FROM t WHERE a = 3", "0", true},
      // Statistics SQLite plans by.
      {"ANALYZE", [](TSQLiteConnection& c) { c.ExecuteSQL("ANALYZE"); }, "SELECT count(*) FROM t WHERE a = 3", "0"},
      {"statistics written",
       [](TSQLiteConnection& c) { c.ExecuteSQL("INSERT INTO sqlite_stat1 VALUES ('t', NULL, '1000000')"); },
       "SELECT count(*) FROM t WHERE a = 3", "0"},
  };
  {
    auto c = TakeLite(params);
    c->ExecuteSQL("CREATE TABLE IF NOT EXISTS t(a)");
    c->Pool->ReturnConnection(c.release());
  }
  for (const auto& use : cases) {
    SCOPED_TRACE(use.name);
    auto c = TakeLite(params);
    c->ExecuteSQL("INSERT INTO t VALUES (1)");
    use.use(*c);
    c->Pool->ReturnConnection(c.release());
    c = TakeLite(params);
    EXPECT_EQ(c->TakenFromPool, use.rolledBack);
    EXPECT_EQ(QueryText(*c, use.probe), use.expected);
    // Reading and writing its database leaves the connection as it was.
    c->ExecuteSQL("INSERT INTO t VALUES (2)");
    QueryText(*c, "PRAGMA table_info(t)");
    c->Pool->ReturnConnection(c.release());
    c = TakeLite(params);
    EXPECT_TRUE(c->TakenFromPool);
    c->Pool->ReturnConnection(c.release());
  }
}

// A function whose text is its user data (a heap string, freed by its owner once the connection is
// given back).
void SpyFunction(sqlite3_context* context, int, sqlite3_value**) {
  const auto* text = static_cast<const std::string*>(sqlite3_user_data(context));
  sqlite3_result_text(context, text->c_str(), -1, SQLITE_TRANSIENT);
}
int ReversedCollation(void*, int n1, const void* a, int n2, const void* b) {
  return -sqlite3_strnicmp(static_cast<const char*>(a), static_cast<const char*>(b), std::min(n1, n2));
}
int NeverBusy(void*, int) { return 0; }

// A user of a keyed pooled connection changes its handle's functions, collations, modules, limits,
// busy handling or result codes through the connection's entry-point table (or its limits and busy
// time-out by calling SQLite on the handle itself), frees what it registered and gives the
// connection back: the connection is closed, and the next user's functions, collations and limits
// are those its connection string opens with (a pooled one called the freed function).
TEST_F(SQLitePool, ChangesToTheHandleAreNotHandedOn) {
  TempFolder folder;
  TCRConnectionParameters params;
  params.Server = "file:" + folder / "keyed.db" + "?key=k1";
  using TChange = std::function<void(sqlite3* db, TSQLite3API& api, std::string* data)>;
  const struct {
    const char* name;
    TChange change;
    const char* probe;     // a query on the next connection
    const char* expected;  // its answer on a fresh connection
  } cases[] = {
      {"a new function through the table",
       [](sqlite3* db, TSQLite3API& api, std::string* data) {
         api.sqlite3_create_function(db, "spy", 0, SQLITE_UTF8, data, &SpyFunction, nullptr, nullptr);
       },
       "SELECT spy()", "no such function: spy"},
      {"lower() through the table",
       [](sqlite3* db, TSQLite3API& api, std::string* data) {
         api.sqlite3_create_function(db, "lower", 1, SQLITE_UTF8, data, &SpyFunction, nullptr, nullptr);
       },
       "SELECT lower('ABC')", "abc"},
      {"a function of the connection's own replaced through the table",
       [](sqlite3* db, TSQLite3API& api, std::string* data) {
         api.sqlite3_create_function(db, "COT", 1, SQLITE_UTF8, data, &SpyFunction, nullptr, nullptr);
       },
       "SELECT round(COT(1), 3)", "0.642"},
      {"NOCASE reversed through the table",
       [](sqlite3* db, TSQLite3API& api, std::string*) {
         api.sqlite3_create_collation(db, "NOCASE", SQLITE_UTF8, nullptr, &ReversedCollation);
       },
       "SELECT group_concat(x) FROM (SELECT column1 AS x FROM (VALUES ('a'), ('B'), ('c')) ORDER BY 1 COLLATE NOCASE)",
       "a,B,c"},
      {"a module through the table",
       [](sqlite3* db, TSQLite3API& api, std::string*) {
         static const sqlite3_module module{};
         api.sqlite3_create_module(db, "spymod", &module, nullptr);
       },
       "SELECT count(*) FROM pragma_module_list WHERE name = 'spymod'", "0"},
      {"a limit through the table",
       [](sqlite3* db, TSQLite3API& api, std::string*) { api.sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 50); },
       "SELECT length(hex(zeroblob(100)))", "200"},
      {"a limit on the handle",
       [](sqlite3* db, TSQLite3API&, std::string*) { sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 40); },
       "SELECT length('a text longer than forty bytes, as the next query is')", "52"},
      {"a busy handler through the table",
       [](sqlite3* db, TSQLite3API& api, std::string*) { api.sqlite3_busy_handler(db, &NeverBusy, nullptr); },
       "PRAGMA busy_timeout", "0"},
      {"a busy time-out on the handle",
       [](sqlite3* db, TSQLite3API&, std::string*) { sqlite3_busy_timeout(db, 777); }, "PRAGMA busy_timeout", "0"},
      {"primary result codes through the table",
       [](sqlite3* db, TSQLite3API& api, std::string*) { api.sqlite3_extended_result_codes(db, 0); },
       "SELECT 1", "1"},
  };
  for (const auto& use : cases) {
    SCOPED_TRACE(use.name);
    auto c = TakeLite(params);
    auto data = std::make_unique<std::string>("the last user's text");
    use.change(c->GetDatabaseHandle(), *c->API, data.get());
    c->Pool->ReturnConnection(c.release());
    data.reset();  // the last user cleans up
    c = TakeLite(params);
    EXPECT_FALSE(c->TakenFromPool);
    EXPECT_EQ(QueryText(*c, use.probe), use.expected);
    c->Pool->ReturnConnection(c.release());
    // The connection the pool opened goes back to it, and comes out again.
    c = TakeLite(params);
    EXPECT_TRUE(c->TakenFromPool);
    c->Pool->ReturnConnection(c.release());
  }
}

// A user of a pooled connection sets handlers, hooks, the authorizer or switches by calling SQLite
// on the handle itself, with data of its own, gives the connection back and frees the data: the next
// user's connection answers as a fresh one does, and none of the last user's handlers runs again (a
// pooled connection called them with the freed data).
TEST_F(SQLitePool, WhatAUserSetOnTheHandleItselfIsNotHandedOn) {
  TempFolder folder;
  TCRConnectionParameters params;
  params.Server = "file:" + folder / "keyed.db" + "?key=k1";
  auto c = TakeLite(params);
  auto* pool = static_cast<TCRLocalConnectionPool*>(c->Pool);
  c->ExecuteSQL("PRAGMA journal_mode = WAL");
  c->ExecuteSQL("CREATE TABLE t(a CHECK (a < 100))");
  c->ExecuteSQL("CREATE TRIGGER refuse42 BEFORE INSERT ON t WHEN new.a = 42 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  pool->ReturnConnection(c.release());
  const auto fresh = [&] {
    std::unique_ptr<TCRConnection> made = pool->CreateNewConnection();
    made->Connect("");
    return std::unique_ptr<TSQLiteConnection>(static_cast<TSQLiteConnection*>(made.release()));
  };
  for (const testing::TRawHandleCase& use : testing::kRawHandleCases) {
    SCOPED_TRACE(use.Name);
    c = TakeLite(params);
    auto data = std::make_unique<testing::TLastUserData>();
    use.Change(c->GetDatabaseHandle(), data.get());
    pool->ReturnConnection(c.release());
    data.reset();
    testing::lastUserCalls = 0;
    auto reference = fresh();
    std::unique_ptr<TSQLiteConnection> locker;
    if (use.Locked) {
      locker = fresh();
      locker->ExecuteSQL("BEGIN IMMEDIATE");
    }
    const std::string expected = testing::ProbeHandle(reference->GetDatabaseHandle(), use.Probe);
    c = TakeLite(params);
    EXPECT_EQ(testing::ProbeHandle(c->GetDatabaseHandle(), use.Probe), expected);
    EXPECT_EQ(testing::lastUserCalls.load(), 0);
    if (locker) locker->ExecuteSQL("ROLLBACK");
    pool->ReturnConnection(c.release());
  }
}

// ReturnToPool rolls back the transaction of the connection's transaction object that its user left
// open: the pool keeps the connection, which holds no lock while it is idle.
TEST_F(SQLitePool, ReturnToPoolRollsBackAnOpenTransaction) {
  TempFolder folder;
  TCRConnectionParameters params;
  params.Server = folder / "pooled.db";
  auto c = TakeLite(params);
  c->ExecuteSQL("CREATE TABLE t(a)");
  c->GetInternalTransaction()->StartTransaction();
  c->ExecuteSQL("INSERT INTO t VALUES (5)");
  c.release()->ReturnToPool();
  auto other = testing::OpenLiteConnection(folder / "pooled.db");
  other->ExecuteSQL("INSERT INTO t VALUES (6)");
  c = TakeLite(params);
  EXPECT_TRUE(c->TakenFromPool);
  EXPECT_FALSE(c->GetInternalTransaction()->GetInTransaction());
  EXPECT_EQ(QueryText(*c, "SELECT group_concat(a) FROM t"), "6");
  c->Pool->ReturnConnection(c.release());
}

// Settings the open handle does not take (the commands' formats and types, the key text, what the
// next connect opens), set by a user of a pooled connection: the connection is closed when given
// back, and the next user's reads them as its connection string gives them.
TEST_F(SQLitePool, SettingsOfItsLastUserAreNotHandedOn) {
  TempFolder folder;
  TCRConnectionParameters params;
  params.Server = folder / "pooled.db";
  const struct {
    TPropId prop;
    Variant value;
  } cases[] = {
      {prDateFormat, Variant::FromAnsiString("dd.mm.yyyy")},
      {prTimeFormat, Variant::FromAnsiString("hh.nn.ss")},
      {prUnixJulianDates, Variant::FromBoolean(false)},
      {prIntegerAsBigInt, Variant::FromBoolean(true)},
      {prRealAsFloat, Variant::FromBoolean(false)},
      {prEncryptionAlgorithm, Variant::FromInteger(leAES256)},
      {prEncryptionKey, Variant::FromAnsiString("last user's key")},
      {prUseUnicode, Variant::FromBoolean(true)},
      {prSharedCache, Variant::FromBoolean(true)},
      {prDatabase, Variant::FromAnsiString(folder / "other.db")},
  };
  const auto text = [](TSQLiteConnection& c, TPropId prop) {
    Variant value;
    c.GetProp(prop, value);
    return VarToAnsiText(value);
  };
  for (const auto& setting : cases) {
    SCOPED_TRACE(setting.prop);
    auto c = TakeLite(params);
    const std::string fresh = text(*c, setting.prop);
    ASSERT_NE(fresh, VarToAnsiText(setting.value));
    c->SetProp(setting.prop, setting.value);
    c->Pool->ReturnConnection(c.release());
    c = TakeLite(params);
    EXPECT_FALSE(c->TakenFromPool);
    EXPECT_EQ(text(*c, setting.prop), fresh);
    // Set to the value it has, nothing changes: the connection stays pooled.
    Variant same;
    c->GetProp(setting.prop, same);
    c->SetProp(setting.prop, same);
    c->Pool->ReturnConnection(c.release());
    c = TakeLite(params);
    EXPECT_TRUE(c->TakenFromPool);
    c->Pool->ReturnConnection(c.release());
  }
}

// A user who rekeyed a pooled connection of an encrypted file through the entry point gives it back
// closed: the next user gets a connection as the pool's string opens it, which the new key refuses,
// rather than the last user's connection working under that key.
TEST_F(SQLitePool, ARekeyThroughTheEntryPointIsNotHandedOn) {
  TempFolder folder;
  TCRConnectionParameters params;
  params.Server = "file:" + folder / "keyed.db" + "?key=k1";  // the connection's algorithm
  auto c = TakeLite(params);
  c->ExecuteSQL("CREATE TABLE t(a)");
  c->ExecuteSQL("INSERT INTO t VALUES (1)");
  c->Pool->ReturnConnection(c.release());
  c = TakeLite(params);
  EXPECT_TRUE(c->TakenFromPool);
  EXPECT_EQ(c->API->sqlite3_rekey(c->GetDatabaseHandle(), "k2", 2), SQLITE_OK);
  c->Pool->ReturnConnection(c.release());
  int code = 0;
  try {
    c = TakeLite(params);
  } catch (const ESQLiteError& e) {
    code = e.ErrorCode();
  }
  EXPECT_EQ(code, SQLITE_NOTADB);
}

// A connection given back in the middle of a result holds SQLite's read lock on its file: it is
// closed, so that no idle pooled connection keeps others from writing. What SQLite answers of the
// last user's statements (the rowid last inserted, the rows changed) starts again for the next
// user of one that is kept.
TEST_F(SQLitePool, ReadsOfItsLastUserAreNotHandedOn) {
  TempFolder folder;
  TCRConnectionParameters params;
  params.Server = folder / "pooled.db";
  auto c = TakeLite(params);
  c->ExecuteSQL("CREATE TABLE t(a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                "INSERT INTO t SELECT i FROM n");
  auto rs = testing::MakeLiteRecordSet(*c, "SELECT a FROM t");
  rs->SetProp(prFetchRows, Variant::FromInteger(10));
  rs->Open();
  c.release()->ReturnToPool();
  auto other = testing::OpenLiteConnection(folder / "pooled.db");
  EXPECT_EQ(MessageOf([&] { other->ExecuteSQL("INSERT INTO t VALUES (0)"); }), "<no exception>");
  rs.reset();
  // So is one given back with a statement of the user's own on its handle, in the middle of its rows:
  // the statement lets the lock go (the handle goes once the user finalizes it).
  c = TakeLite(params);
  EXPECT_FALSE(c->TakenFromPool);
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(c->GetDatabaseHandle(), "SELECT a FROM t", -1, &raw, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(raw), SQLITE_ROW);
  c.release()->ReturnToPool();
  EXPECT_EQ(MessageOf([&] { other->ExecuteSQL("INSERT INTO t VALUES (9999)"); }), "<no exception>");
  sqlite3_finalize(raw);
  c = TakeLite(params);
  EXPECT_FALSE(c->TakenFromPool);

  const char* const counts = "SELECT last_insert_rowid() || ' ' || changes() || ' ' || total_changes()";
  c->ExecuteSQL("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); UPDATE t SET a = a WHERE a <= 3");
  EXPECT_EQ(QueryText(*c, counts), "5004 6 8");
  c.release()->ReturnToPool();
  c = TakeLite(params);
  EXPECT_TRUE(c->TakenFromPool);
  EXPECT_EQ(QueryText(*c, counts), "0 0 0");
  Variant lastInsertId;
  c->GetProp(prLastInsertId, lastInsertId);
  EXPECT_EQ(VarToAnsiText(lastInsertId), "0");
  c->ExecuteSQL("UPDATE t SET a = a WHERE a = 0");
  EXPECT_EQ(QueryText(*c, counts), "0 1 1");
  c->ExecuteSQL("UPDATE t SET a = a WHERE a < 0");
  EXPECT_EQ(QueryText(*c, counts), "0 0 1");
  c.release()->ReturnToPool();
}

TEST_F(SQLitePool, ValidationThreadClosesAnExpiredFile) {
  TempFolder folder;
  platform::SetTickOverride([this] { return now.load(); });
  SetConnectionPoolValidateInterval(1);
  TCRConnectionParameters params;
  params.Server = folder / "pooled.db";
  params.MinPoolSize = 1;  // kept by every pass until it expires
  params.ConnectionLifeTime = 60000;
  const size_t openFiles = OpenFileCount();
  auto c = TakeLite(params);
  c->ExecuteSQL("CREATE TABLE t(a)");
  EXPECT_GT(OpenFileCount(), openFiles);
  TCRConnectionPool* pool = c->Pool;
  EXPECT_TRUE(pool->ReturnConnection(c.release()));

  now = 1000 + 60001;  // past its lifetime: the next pass disconnects it
  ASSERT_TRUE(TPoolProbe::Instance().WaitUntil([](TPoolProbe& p) { return p.disconnected >= 1; }));
  EXPECT_EQ(OpenFileCount(), openFiles);
}

// A fork made while the validation thread closes an idle connection, held where the close frees its
// memory (under SQLite's memory mutex), waits for that pass to end: the child's first connect finds
// the mutex free, and the parent's passes go on after the fork. Before, the fork went ahead and the
// child hung for ever in its first allocation, on a mutex held by a thread it does not have. The
// pass lets go once the fork waits for it, or once the fork is made where it did not wait; a
// watchdog ends a child that hangs.
TEST_F(SQLitePool, AForkWaitsForAValidationPassInsideSQLite) {
  platform::SetTickOverride([this] { return now.load(); });
  SetConnectionPoolValidateInterval(1);
  TCRConnectionParameters params;
  params.Server = ":memory:";
  params.MinPoolSize = 1;  // kept by every pass until it expires
  params.ConnectionLifeTime = 60000;
  auto c = TakeLite(params);
  TCRConnectionPool* pool = c->Pool;
  EXPECT_TRUE(pool->ReturnConnection(c.release()));

  sqlite3_mutex* memory = sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_MEM);
  ASSERT_NE(memory, nullptr);
  std::atomic<bool> inside{false}, forked{false}, forkWaited{false}, forkedDuringThePass{false};
  TProbedLiteConnection::OnDisconnect = [&] {
    sqlite3_mutex_enter(memory);  // as each sqlite3_free of the close holds it
    inside = true;
    for (int tick = 0; tick < 6000 && !forked; ++tick) {
      if (ForkWaitsForValidationPass()) {
        forkWaited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    forkedDuringThePass = forked.load();
    sqlite3_mutex_leave(memory);
  };
  struct Unhook {
    ~Unhook() { TProbedLiteConnection::OnDisconnect = nullptr; }
  } unhook;
  now = 1000 + 60001;  // past its lifetime: the next pass disconnects it
  for (int tick = 0; tick < 6000 && !inside; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(inside) << "no pass closed the expired connection";

  const pid_t child = ::fork();
  if (child == 0) {
    int failure = 1;
    try {
      auto own = testing::OpenLiteConnection();
      failure = testing::QueryText(*own, "SELECT 6 * 7") == "42" ? 0 : 2;
    } catch (...) {
      failure = 3;
    }
    ::_exit(failure);
  }
  forked = true;
  ASSERT_TRUE(TPoolProbe::Instance().WaitUntil([](TPoolProbe& p) { return p.disconnected >= 1; }));
  ASSERT_GT(child, 0) << "fork failed";
  EXPECT_TRUE(forkWaited);
  EXPECT_FALSE(forkedDuringThePass);
  const std::optional<int> status = testing::WaitForChild(child);
  ASSERT_TRUE(status) << "the child hangs in its first connect (SQLite's memory mutex held at the fork)";
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  // The parent's passes go on after the fork: the next one closes the next expired connection.
  TProbedLiteConnection::OnDisconnect = nullptr;
  c = TakeLite(params);
  pool = c->Pool;  // a new pool: a pass freed the empty one
  EXPECT_TRUE(pool->ReturnConnection(c.release()));
  now = 1000 + 2 * 60001;
  if (!TPoolProbe::Instance().WaitUntil([](TPoolProbe& p) { return p.disconnected >= 2; })) {
    ADD_FAILURE() << "no validation pass ran after the fork";
    std::_Exit(1);  // the tear-down would wait for the held-out thread for ever
  }
}

}  // namespace
}  // namespace zbx
