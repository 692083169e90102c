/*
 * Tests the table of SQLite entry points that TSQLite3API holds. Unloaded, its slots raise a fixed
 * message; Direct loading binds them to the linked engine, to page codec functions for the key
 * slots, and to noting wrappers for some others; loading by name opens a client library, and a
 * library that can't be loaded or exports only some entry points leaves stubs behind. Error text,
 * ESQLiteError with the extended code, and Assign are checked too. The helpers below open, run and
 * query through the table's own slots and its DatabaseHandle, which GetExtendedErrorCode and
 * ErrorOf read.
 */
#include "sqlengine/sqlite_api.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "error_message.h"
#include "sqlengine/lite_codec_keys.h"

namespace zbx {
namespace {

// Raised by an unbound slot; the four key slots raise kNoEncryption instead.
const std::string kNotLinked = "SQLite function is not linked";
const std::string kNoEncryption =
    "SQLite DLL that you are using does not support SQLite database encryption. \r"
    "Please download a new DLL or recompile the existing one with encryption support. ";

// Calls a slot with zero / null arguments (a stub raises before looking at them).
template <class R, class... A>
void CallWithDefaults(R (*f)(A...)) {
  // A{}... value-initializes each argument: zero for numbers, null for pointers, enough since a
  // stub raises first.
  f(A{}...);
}
template <class R, class... A>
void CallWithDefaults(R (*f)(A..., ...)) {
  // This overload matches slots declared with a C ellipsis; no variadic arguments are passed.
  f(A{}...);
}

// Opens a private in-memory database through the table.
void OpenMemory(TSQLite3API& api) {
  // Each ":memory:" open gets its own empty database, and the handle lands in the table so its
  // error calls see it.
  ASSERT_EQ(api.sqlite3_open_v2(":memory:", &api.DatabaseHandle,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
            SQLITE_OK);
}

void Close(TSQLite3API& api) {
  EXPECT_EQ(api.sqlite3_close(api.DatabaseHandle), SQLITE_OK);
  // Clears the table's handle so nothing later reads the closed database.
  api.DatabaseHandle = nullptr;
}

// Runs one statement through the table; the result of its last step.
int Exec(TSQLite3API& api, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = api.sqlite3_prepare_v2(api.DatabaseHandle, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  // Steps past every row; rc ends as SQLITE_DONE, or as the failing step's code, e.g.
  // SQLITE_CONSTRAINT for a repeated unique value.
  while ((rc = api.sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  // Finalized whatever rc is; its own result is ignored, since the caller asks for the step's.
  api.sqlite3_finalize(stmt);
  return rc;
}

// The integer in the first column of the first row.
int64_t QueryInt(TSQLite3API& api, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(api.sqlite3_prepare_v2(api.DatabaseHandle, sql, -1, &stmt, nullptr), SQLITE_OK);
  EXPECT_EQ(api.sqlite3_step(stmt), SQLITE_ROW);
  // Read before finalize, which releases the statement's values.
  const int64_t value = api.sqlite3_column_int64(stmt, 0);
  api.sqlite3_finalize(stmt);
  return value;
}

TEST(SQLiteAPI, NamesFollowTheSlots) {
  const auto names = SQLiteEntryPointNames();
  // One name per slot, 96 in all; the key names sit at 80 to 83 with sqlite3_backup_init right
  // after.
  ASSERT_EQ(names.size(), 96u);
  EXPECT_STREQ(names[0], "sqlite3_malloc");
  EXPECT_STREQ(names[12], "sqlite3_step");
  EXPECT_STREQ(names[64], "sqlite3_libversion");
  EXPECT_STREQ(names[80], "sqlite3_key");
  EXPECT_STREQ(names[83], "sqlite3_rekey_v2");
  EXPECT_STREQ(names[84], "sqlite3_backup_init");
  EXPECT_STREQ(names[95], "sqlite3_get_autocommit");
}

TEST(SQLiteAPI, UnloadedTableRaisesAtEveryCall) {
  TSQLite3API api;
  EXPECT_FALSE(api.Loaded);
  EXPECT_FALSE(api.HasColumnMetadata());
  int slots = 0;
// Expanded once per slot by the slot lists; each expansion also counts the slot, so the final 96
// shows the three lists together cover every name.
#define ZBX_EXPECT_NOT_LINKED(name, type)                                              \
  EXPECT_EQ(MessageOf([&] { CallWithDefaults(api.name); }), kNotLinked) << #name; \
  ++slots;
#define ZBX_EXPECT_NO_ENCRYPTION(name, type)                                              \
  EXPECT_EQ(MessageOf([&] { CallWithDefaults(api.name); }), kNoEncryption) << #name; \
  ++slots;
  ZBX_SQLITE_SLOTS_BEFORE_KEYS(ZBX_EXPECT_NOT_LINKED)
  ZBX_SQLITE_KEY_SLOTS(ZBX_EXPECT_NO_ENCRYPTION)
  ZBX_SQLITE_SLOTS_AFTER_KEYS(ZBX_EXPECT_NOT_LINKED)
  EXPECT_EQ(slots, 96);
  // The error path asks nothing of an unbound table, even with a database handle set.
  int notADatabase = 0;
  // An address that is no database: the 0 shows GetExtendedErrorCode returned without calling an
  // unbound slot, which would have raised.
  api.DatabaseHandle = reinterpret_cast<sqlite3*>(&notADatabase);
  EXPECT_EQ(api.GetExtendedErrorCode(), 0);
}

TEST(SQLiteAPI, DirectModeBindsTheLinkedEngine) {
  TSQLite3API api;
  // Binding fills every slot, whatever the table held before.
  TCustomSQLite3API earlier;
  // Stubs of the wrong kind in each slot; after Load none may survive, so binding must overwrite
  // what Assign copied.
  earlier.sqlite3_key = &TSQLiteStub<TSQLiteKeyFunction>::NotLinked;
  earlier.sqlite3_step = &TSQLiteStub<decltype(earlier.sqlite3_step)>::EncryptionNotSupported;
  api.Assign(earlier);
  api.Direct = true;
  api.Load();
  EXPECT_TRUE(api.Loaded);
  // Direct binding opens no library, so no handle is kept.
  EXPECT_EQ(api.LibraryHandle, nullptr);
  EXPECT_TRUE(api.HasColumnMetadata());
  // The entry points that change a handle note the change first (NoteHandleSession), then call the
  // linked one.
  const std::set<std::string> noting = {
      "sqlite3_create_function",   "sqlite3_create_function16",  "sqlite3_overload_function",
      "sqlite3_create_collation",  "sqlite3_create_collation16", "sqlite3_create_module",
      "sqlite3_create_module_v2",  "sqlite3_busy_timeout",       "sqlite3_busy_handler",
      "sqlite3_enable_load_extension", "sqlite3_extended_result_codes", "sqlite3_limit"};
// Slots in `noting` hold a wrapper, so they differ from the linked function; every other slot
// points straight at it.
#define ZBX_EXPECT_LINKED(name, type)                                          \
  if (noting.count(#name) != 0) {                                              \
    EXPECT_NE(reinterpret_cast<void*>(api.name), reinterpret_cast<void*>(&::name)) << #name; \
  } else {                                                                     \
    EXPECT_EQ(api.name, &::name) << #name;                                     \
  }
  // Unlike the unloaded test, the extra slots are checked as well.
  ZBX_SQLITE_SLOTS_BEFORE_KEYS(ZBX_EXPECT_LINKED)
  ZBX_SQLITE_SLOTS_AFTER_KEYS(ZBX_EXPECT_LINKED)
  ZBX_SQLITE_EXTRA_SLOTS(ZBX_EXPECT_LINKED)
  EXPECT_TRUE(api.HasNoChange());
  // The key slots are the page codec's.
  EXPECT_EQ(api.sqlite3_key, &LiteCodecKeyMain);
  EXPECT_EQ(api.sqlite3_key_v2, &LiteCodecKey);
  EXPECT_EQ(api.sqlite3_rekey, &LiteCodecRekeyMain);
  EXPECT_EQ(api.sqlite3_rekey_v2, &LiteCodecRekey);
  EXPECT_EQ(api.GetExtendedErrorCode(), 0);  // no database

  // A loaded table is not loaded again, whatever its settings say now.
  void (*const step)() = reinterpret_cast<void (*)()>(api.sqlite3_step);
  api.Direct = false;
  api.ClientLibrary = "libzbx-no-such-client.so";
  // Already Loaded, so neither the missing library nor Direct being off has any effect and nothing
  // raises.
  api.Load();
  EXPECT_EQ(reinterpret_cast<void (*)()>(api.sqlite3_step), step);
  EXPECT_EQ(api.LibraryHandle, nullptr);
  api.Direct = true;
  // Unloading twice is allowed; the second call leaves the table unloaded.
  api.Unload();
  EXPECT_FALSE(api.Loaded);
  api.Unload();
  EXPECT_FALSE(api.Loaded);
}

TEST(SQLiteAPI, ErrorTextOfResultCodes) {
  // Primary codes give fixed texts, some extended codes their names; any other code, 2067
  // included, gives "Unknown error".
  const struct {
    int32_t code;
    const char* text;
  } kCases[] = {
      {0, "not an error"},
      {5, "The database file is locked"},
      {16, "Database is empty "},
      {19, "Abort due to constraint violation"},
      {26, "File opened that is not a database file"},
      {100, "sqlite3_step() has another row ready"},
      {101, "sqlite3_step() has finished executing"},
      {261, "SQLite extended error: SQLITE_BUSY_RECOVERY"},
      {266, "SQLite extended error: SQLITE_IOERR_READ"},
      {5642, "SQLite extended error: SQLITE_IOERR_SEEK"},
      {27, "Unknown error"},
      {-1, "Unknown error"},
      {99, "Unknown error"},
      {265, "Unknown error"},
      {2067, "Unknown error"},
  };
  for (const auto& c : kCases) EXPECT_EQ(TCustomSQLite3API::ErrorText(c.code), c.text) << c.code;
}

TEST(SQLiteAPI, FailedCallBecomesSQLiteErrorWithTheExtendedCode) {
  TSQLite3API api;
  api.Direct = true;
  api.Load();
  // Without a database the caller's code keeps its fixed text.
  ESQLiteError locked = api.ErrorOf(SQLITE_BUSY);
  EXPECT_EQ(locked.ErrorCode(), 5);
  EXPECT_EQ(locked.Message(), "The database file is locked");

  OpenMemory(api);
  ASSERT_EQ(Exec(api, "CREATE TABLE t(a INTEGER UNIQUE)"), SQLITE_DONE);
  ASSERT_EQ(Exec(api, "INSERT INTO t VALUES (1)"), SQLITE_DONE);
  EXPECT_EQ(api.GetExtendedErrorCode(), 0);
  // Inserting 1 again breaks the UNIQUE column.
  const int rc = Exec(api, "INSERT INTO t VALUES (1)");
  ASSERT_EQ(rc, SQLITE_CONSTRAINT);
  // The extended code, read through the table's handle, is 2067 while rc is only
  // SQLITE_CONSTRAINT.
  EXPECT_EQ(api.GetExtendedErrorCode(), 2067);
  EXPECT_EQ(api.GetErrorMessage(), "UNIQUE constraint failed: t.a");
  const ESQLiteError error = api.ErrorOf(rc);
  // Seen as its base type, the error still carries the extended code, not rc.
  const ECRError& asDataAccessError = error;
  EXPECT_EQ(asDataAccessError.ErrorCode(), 2067);
  EXPECT_EQ(error.Message(), "UNIQUE constraint failed: t.a");
  EXPECT_STREQ(error.ClassName(), "ESQLiteError");
  EXPECT_EQ(QueryInt(api, "SELECT count(*) FROM t"), 1);
  Close(api);
}

TEST(SQLiteAPI, AssignCopiesEntryPointsAndTheDatabase) {
  TSQLite3API source;
  source.Direct = true;
  source.Load();
  int notADatabase = 0;
  // A fake handle, only compared, never used, to see whether Assign carries it.
  source.DatabaseHandle = reinterpret_cast<sqlite3*>(&notADatabase);

  TSQLite3API copy;
  copy.Assign(source);
  EXPECT_EQ(copy.sqlite3_step, &::sqlite3_step);
  EXPECT_EQ(copy.sqlite3_get_autocommit, &::sqlite3_get_autocommit);
  EXPECT_EQ(copy.DatabaseHandle, source.DatabaseHandle);
  // Entry points and the database travel; Loaded stays false.
  EXPECT_FALSE(copy.Loaded);  // only the entry points travel

  TCustomSQLite3API bare;
  TSQLite3API other;
  // From a bare TCustomSQLite3API, the handle is not copied: a null one stays null, and a set one
  // stays set after the second Assign.
  other.Assign(bare);  // not a connection's table: the database stays
  EXPECT_EQ(other.DatabaseHandle, nullptr);
  other.DatabaseHandle = source.DatabaseHandle;
  other.Assign(bare);
  EXPECT_EQ(other.DatabaseHandle, source.DatabaseHandle);
  // Its slots came from the bare table, so they are stubs.
  EXPECT_EQ(MessageOf([&] { other.sqlite3_step(nullptr); }), kNotLinked);
}

TEST(SQLiteAPI, ClientLibraryLoadsByName) {
  TSQLite3API api;  // not Direct; no name: the system's SQLite
  api.Load();
  EXPECT_TRUE(api.Loaded);
  // With no name given, Load fills in the default library name.
  EXPECT_EQ(api.ClientLibrary, "libsqlite3.so.0");
  EXPECT_NE(api.LibraryHandle, nullptr);
  EXPECT_TRUE(api.HasColumnMetadata());
  EXPECT_EQ(api.sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);
  // It exports no key operations.
  EXPECT_EQ(MessageOf([&] { api.sqlite3_key(nullptr, "k", 1); }), kNoEncryption);

  OpenMemory(api);
  EXPECT_EQ(QueryInt(api, "SELECT 6 * 7"), 42);
  Close(api);

  void* handle = api.LibraryHandle;
  // A second Load keeps the same library handle.
  api.Load();  // loads once
  EXPECT_EQ(api.LibraryHandle, handle);
  api.Unload();
  EXPECT_FALSE(api.Loaded);
  EXPECT_EQ(api.LibraryHandle, nullptr);
  // Nothing points into the released library any more.
  EXPECT_EQ(MessageOf([&] { api.sqlite3_libversion(); }), kNotLinked);
  // After Unload the table can be loaded again.
  api.Load();
  EXPECT_EQ(api.sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);
}

TEST(SQLiteAPI, ClientLibraryThatCannotBeLoaded) {
  // Names that can't be opened as a library, among them directories, a device and names holding a
  // NUL; the message repeats each one in full.
  const std::string kNames[] = {
      "libzbx-no-such-client.so.0",
      "/",
      "./",
      "../no/such/folder/libsqlite3.so.0",
      "/dev/null",
      std::string("libsqlite3.so.0\0.evil", 21),
      std::string("\0", 1),
  };
  for (const std::string& name : kNames) {
    TSQLite3API api;
    api.ClientLibrary = name;
    EXPECT_EQ(MessageOf([&] { api.Load(); }), "Cannot load client library: " + name);
    EXPECT_FALSE(api.Loaded);
    EXPECT_EQ(api.LibraryHandle, nullptr);
    EXPECT_EQ(MessageOf([&] { api.sqlite3_libversion(); }), kNotLinked);
    // The next load tries again.
    api.ClientLibrary = "libsqlite3.so.0";
    // A failed Load leaves the table unloaded, so the next call tries again.
    api.Load();
    EXPECT_TRUE(api.Loaded);
    EXPECT_EQ(api.sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);
  }
}

TEST(SQLiteAPI, ClientLibraryWithFewEntryPoints) {
  TSQLite3API api;
  // The library here exports only some entry points; those it lacks keep their stubs.
  api.ClientLibrary = ZBX_PARTIAL_CLIENT;
  api.Load();
  EXPECT_TRUE(api.Loaded);
  EXPECT_STREQ(api.sqlite3_libversion(), "partial-client");
  EXPECT_FALSE(api.HasColumnMetadata());
  EXPECT_FALSE(api.HasNoChange());
  // sqlite3_open_v2 isn't exported, so the open raises kNotLinked.
  EXPECT_EQ(MessageOf([&] { api.sqlite3_open_v2(":memory:", &api.DatabaseHandle, 0, nullptr); }), kNotLinked);
  EXPECT_EQ(MessageOf([&] { api.sqlite3_column_origin_name(nullptr, 0); }), kNotLinked);
  EXPECT_EQ(MessageOf([&] { api.sqlite3_key(nullptr, "k", 1); }), kNoEncryption);
  EXPECT_EQ(MessageOf([&] { api.sqlite3_key_v2(nullptr, "main", "k", 1); }), kNoEncryption);
  int notADatabase = 0;
  api.DatabaseHandle = reinterpret_cast<sqlite3*>(&notADatabase);
  // The fake handle is never read, because the extended error slot was not bound.
  EXPECT_EQ(api.GetExtendedErrorCode(), 0);  // sqlite3_extended_errcode is not bound
}

}  // namespace
}  // namespace zbx
