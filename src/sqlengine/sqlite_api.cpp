// The code of sqlite_api.h: a table of SQLite entry points. Used by sqlengine_startup.cpp and sqlite_connection.h.
#include "sqlengine/sqlite_api.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "foundation/errors.h"
#include "sqlengine/lite_authorizer.h"
#include "sqlengine/lite_codec_keys.h"

namespace zbx {
namespace {

// ClientLibrary takes this name when it is empty, and it is passed to platform::LoadDynamicLibrary
// unchanged.
constexpr const char* kDefaultClientLibrary = "libsqlite3.so.0";

// Turns each slot into its name as a string literal, so the array holds the 96 names in the same
// order as the slot fields.
#define ZBX_SQLITE_SLOT_NAME(name, type) #name,
constexpr const char* kEntryPointNames[] = {ZBX_SQLITE_ENTRY_POINTS(ZBX_SQLITE_SLOT_NAME)};
#undef ZBX_SQLITE_SLOT_NAME
// Keeps the name list and kSQLiteEntryPointCount in step: a slot added to the macros without
// updating the count fails the build.
static_assert(std::size(kEntryPointNames) == kSQLiteEntryPointCount);

// Serialises the loading and unloading of every table of the process.
std::unique_ptr<std::recursive_mutex> apiLock;

// Load and Unload lock this. The assertion fires before InitSQLiteAPILock or after
// FiniSQLiteAPILock, because apiLock is null then. Being recursive, it lets a thread that already
// holds it lock it again without deadlock.
std::recursive_mutex& SQLiteAPILock() {
  ZBX_ASSERT(apiLock != nullptr, "LiteCall");
  return *apiLock;
}

struct ResultText {
  int32_t code;
  const char* text;
};

// ErrorText scans this table in order. For example, 10 gives "Some kind of disk I/O error
// occurred", and 266 is above kLastPrimaryCode so it gives "SQLite extended error:
// SQLITE_IOERR_READ".
constexpr ResultText kResultTexts[] = {
    {0, "not an error"},
    {1, "SQL error or missing database"},
    {2, "Internal logic error in SQLite"},
    {3, "Access permission denied"},
    {4, "Callback routine requested an abort"},
    {5, "The database file is locked"},
    {6, "A table in the database is locked"},
    {7, "A malloc() failed"},
    {8, "Attempt to write a readonly database"},
    {9, "Operation terminated by sqlite3_interrupt()"},
    {10, "Some kind of disk I/O error occurred"},
    {11, "The database disk image is malformed"},
    {12, "NOT USED. Table or record not found"},
    {13, "Insertion failed because database is full"},
    {14, "Unable to open the database file"},
    {15, "NOT USED. Database lock protocol error"},
    {16, "Database is empty "},
    {17, "The database schema changed"},
    {18, "String or BLOB exceeds size limit"},
    {19, "Abort due to constraint violation"},
    {20, "Data type mismatch"},
    {21, "Library used incorrectly"},
    {22, "Uses OS features not supported on host"},
    {23, "Authorization denied"},
    {24, "Auxiliary database format error"},
    {25, "2nd parameter to sqlite3_bind out of range"},
    {26, "File opened that is not a database file"},
    {100, "sqlite3_step() has another row ready"},
    {101, "sqlite3_step() has finished executing"},
    {261, "SQLITE_BUSY_RECOVERY"},
    {262, "SQLITE_LOCKED_SHAREDCACHE"},
    {264, "SQLITE_READONLY_RECOVERY"},
    {266, "SQLITE_IOERR_READ"},
    {267, "SQLITE_CORRUPT_VTAB"},
    {270, "SQLITE_CANTOPEN_NOTEMPDIR"},
    {516, "SQLITE_ABORT_ROLLBACK"},
    {520, "SQLITE_READONLY_CANTLOCK"},
    {522, "SQLITE_IOERR_SHORT_READ"},
    {526, "SQLITE_CANTOPEN_ISDIR"},
    {778, "SQLITE_IOERR_WRITE"},
    {1034, "SQLITE_IOERR_FSYNC"},
    {1290, "SQLITE_IOERR_DIR_FSYNC"},
    {1546, "SQLITE_IOERR_TRUNCATE"},
    {1802, "SQLITE_IOERR_FSTAT"},
    {2058, "SQLITE_IOERR_UNLOCK"},
    {2314, "SQLITE_IOERR_RDLOCK"},
    {2570, "SQLITE_IOERR_DELETE"},
    {2826, "SQLITE_IOERR_BLOCKED"},
    {3082, "SQLITE_IOERR_NOMEM"},
    {3338, "SQLITE_IOERR_ACCESS"},
    {3594, "SQLITE_IOERR_CHECKRESERVEDLOCK"},
    {3850, "SQLITE_IOERR_LOCK"},
    {4106, "SQLITE_IOERR_CLOSE"},
    {4362, "SQLITE_IOERR_DIR_CLOSE"},
    {4618, "SQLITE_IOERR_SHMOPEN"},
    {4874, "SQLITE_IOERR_SHMSIZE"},
    {5130, "SQLITE_IOERR_SHMLOCK"},
    {5386, "SQLITE_IOERR_SHMMAP"},
    {5642, "SQLITE_IOERR_SEEK"},
};

// Codes above this one are extended codes, named after their SQLite constant.
constexpr int32_t kLastPrimaryCode = 101;

// The sessions of the connections' handles (NoteHandleSession).
std::mutex sessionsLock;
// A function-local static is built on first use, whatever order the statics are initialised in.
// Every access to it holds sessionsLock.
std::unordered_map<const sqlite3*, TLiteSessionState*>& HandleSessions() {
  static std::unordered_map<const sqlite3*, TLiteSessionState*> sessions;
  return sessions;
}

// Runs before the real entry point. A handle with no noted session is passed over. sessionsLock
// stays held while the session's NoteHandleChange runs.
void NoteHandleChange(sqlite3* db) {
  std::lock_guard<std::mutex> guard(sessionsLock);
  const auto found = HandleSessions().find(db);
  if (found != HandleSessions().end()) found->second->NoteHandleChange();
}

// The linked entry point `Function`, which changes the handle it is given, noting the change first.
template <class F, F Function>
struct TNotingEntryPoint;
// Matches only functions whose first parameter is sqlite3*. The return and remaining parameter
// types are deduced, so Call has exactly the slot's signature and can be stored in it.
template <class R, class... A, R (*Function)(sqlite3*, A...)>
struct TNotingEntryPoint<R (*)(sqlite3*, A...), Function> {
  static R Call(sqlite3* db, A... args) {
    NoteHandleChange(db);
    return Function(db, args...);
  }
};
// Gives the address of the noting Call for the linked function `name`, which BindLinkedEngine
// stores in place of the plain address.
#define ZBX_SQLITE_NOTING(name) &TNotingEntryPoint<decltype(&::name), &::name>::Call

// sqlite3_limit changes the handle only when given a value (-1 reads the limit).
int NotingLimit(sqlite3* db, int id, int value) {
  // For example, a value of -1 only reads the limit and notes nothing, while a value of 100 notes
  // a change before SQLite applies it.
  if (value >= 0) NoteHandleChange(db);
  return ::sqlite3_limit(db, id, value);
}

}  // namespace

// A null handle, from an open that produced none, is not recorded. A second call for the same
// handle replaces its session.
void NoteHandleSession(sqlite3* db, TLiteSessionState* session) {
  if (db == nullptr) return;
  std::lock_guard<std::mutex> guard(sessionsLock);
  HandleSessions()[db] = session;
}

// Erasing a handle that was never noted does nothing.
void ForgetHandleSession(sqlite3* db) {
  std::lock_guard<std::mutex> guard(sessionsLock);
  HandleSessions().erase(db);
}

// Every NotLinked stub calls this. Because it is [[noreturn]], the stubs need no return statement.
void SQLiteFunctionNotLinked() { throw Exception("SQLite function is not linked"); }

void SQLiteEncryptionNotSupported() {
  throw Exception(
      "SQLite DLL that you are using does not support SQLite database encryption. \r"
      "Please download a new DLL or recompile the existing one with encryption support. ");
}

// A view of the constexpr array, so the pointers stay valid for the whole program.
std::span<const char* const> SQLiteEntryPointNames() { return kEntryPointNames; }

// Slot assignments to the stubs of the slot's own signature.
#define ZBX_SQLITE_NOT_LINKED(name, type) name = &TSQLiteStub<type>::NotLinked;
// Applied only to the four key slots, so a key call on an unbound table reports missing encryption
// rather than a missing function.
#define ZBX_SQLITE_NO_ENCRYPTION(name, type) name = &TSQLiteStub<type>::EncryptionNotSupported;

// Every slot starts as a stub, so a call through an unloaded table raises instead of calling a
// null pointer.
TCustomSQLite3API::TCustomSQLite3API() { SetStubs(); }

TCustomSQLite3API::~TCustomSQLite3API() {
  if (Loaded) Unload();
}

// The key slots get the encryption stub and all other slots, the extra ones included, get the
// not-linked stub.
void TCustomSQLite3API::SetStubs() {
  ZBX_SQLITE_SLOTS_BEFORE_KEYS(ZBX_SQLITE_NOT_LINKED)
  ZBX_SQLITE_KEY_SLOTS(ZBX_SQLITE_NO_ENCRYPTION)
  ZBX_SQLITE_SLOTS_AFTER_KEYS(ZBX_SQLITE_NOT_LINKED)
  ZBX_SQLITE_EXTRA_SLOTS(ZBX_SQLITE_NOT_LINKED)
}

// Copies only the slots. LibraryHandle, ClientLibrary, Direct and Loaded keep their values, so the
// copy does not own the source's library.
void TCustomSQLite3API::Assign(const TCustomSQLite3API& source) {
#define ZBX_SQLITE_COPY(name, type) name = source.name;
  ZBX_SQLITE_ENTRY_POINTS(ZBX_SQLITE_COPY)
  ZBX_SQLITE_EXTRA_SLOTS(ZBX_SQLITE_COPY)
#undef ZBX_SQLITE_COPY
}

// Loaded is set only after every step returns. If LoadClientLibrary throws, Loaded stays false and
// the next Load tries again.
void TCustomSQLite3API::Load() {
  std::lock_guard<std::recursive_mutex> guard(SQLiteAPILock());
  if (Loaded) return;
  if (Direct) {
    BindLinkedEngine();
  } else {
    LoadClientLibrary();
    LoadEntryPoints();
  }
  Loaded = true;
}

// Loaded is cleared first. In Direct mode the slots keep pointing at the linked engine, so calls
// through them still work after Unload.
void TCustomSQLite3API::Unload() {
  std::lock_guard<std::recursive_mutex> guard(SQLiteAPILock());
  if (!Loaded) return;
  Loaded = false;
  if (!Direct && LibraryHandle != nullptr) {
    FreeClientLibrary();
    // The slots pointed into the freed library: a call must raise, not jump into unmapped code.
    SetStubs();
  }
}

// Gives every slot except the key slots the address of the linked function. The handle-changing
// slots and the key slots are then overwritten, so those overrides must stay after the plain
// binding.
void TCustomSQLite3API::BindLinkedEngine() {
#define ZBX_SQLITE_BIND(name, type) name = &::name;
  ZBX_SQLITE_SLOTS_BEFORE_KEYS(ZBX_SQLITE_BIND)
  ZBX_SQLITE_SLOTS_AFTER_KEYS(ZBX_SQLITE_BIND)
  ZBX_SQLITE_EXTRA_SLOTS(ZBX_SQLITE_BIND)
#undef ZBX_SQLITE_BIND
  // What changes the handle is noted in the connection's session.
  sqlite3_create_function = ZBX_SQLITE_NOTING(sqlite3_create_function);
  sqlite3_create_function16 = ZBX_SQLITE_NOTING(sqlite3_create_function16);
  sqlite3_overload_function = ZBX_SQLITE_NOTING(sqlite3_overload_function);
  sqlite3_create_collation = ZBX_SQLITE_NOTING(sqlite3_create_collation);
  sqlite3_create_collation16 = ZBX_SQLITE_NOTING(sqlite3_create_collation16);
  sqlite3_create_module = ZBX_SQLITE_NOTING(sqlite3_create_module);
  sqlite3_create_module_v2 = ZBX_SQLITE_NOTING(sqlite3_create_module_v2);
  sqlite3_busy_timeout = ZBX_SQLITE_NOTING(sqlite3_busy_timeout);
  sqlite3_busy_handler = ZBX_SQLITE_NOTING(sqlite3_busy_handler);
  sqlite3_enable_load_extension = ZBX_SQLITE_NOTING(sqlite3_enable_load_extension);
  sqlite3_extended_result_codes = ZBX_SQLITE_NOTING(sqlite3_extended_result_codes);
  // sqlite3_limit has its own wrapper because the generic one would also note a read with -1.
  sqlite3_limit = &NotingLimit;
  // The key operations are the page codec's.
  sqlite3_key = &LiteCodecKeyMain;
  sqlite3_key_v2 = &LiteCodecKey;
  sqlite3_rekey = &LiteCodecRekeyMain;
  sqlite3_rekey_v2 = &LiteCodecRekey;
}

// An empty name is replaced by the default, which stays stored in ClientLibrary. On failure
// LibraryHandle is null, so Unload frees nothing.
void TCustomSQLite3API::LoadClientLibrary() {
  if (ClientLibrary.empty()) ClientLibrary = kDefaultClientLibrary;
  LibraryHandle = platform::LoadDynamicLibrary(ClientLibrary);
  if (LibraryHandle == nullptr) throw Exception("Cannot load client library: " + ClientLibrary);
}

// LibraryHandle is cleared so the same handle is not freed twice.
void TCustomSQLite3API::FreeClientLibrary() {
  platform::FreeDynamicLibrary(LibraryHandle);
  LibraryHandle = nullptr;
}

template <class F>
F TCustomSQLite3API::GetProc(const char* name, F fallback) const {
  // A symbol the library lacks leaves `fallback` in the slot, so the missing function raises only
  // when it is called.
  void* address = platform::FindLibrarySymbol(LibraryHandle, name);
  return address != nullptr ? reinterpret_cast<F>(address) : fallback;
}

// Looks each slot up by its literal name. Key slots fall back to the encryption stub and all
// others to the not-linked stub.
void TCustomSQLite3API::LoadEntryPoints() {
#define ZBX_SQLITE_RESOLVE(name, type) name = GetProc<type>(#name, &TSQLiteStub<type>::NotLinked);
#define ZBX_SQLITE_RESOLVE_KEY(name, type) \
  name = GetProc<type>(#name, &TSQLiteStub<type>::EncryptionNotSupported);
  ZBX_SQLITE_SLOTS_BEFORE_KEYS(ZBX_SQLITE_RESOLVE)
  ZBX_SQLITE_KEY_SLOTS(ZBX_SQLITE_RESOLVE_KEY)
  ZBX_SQLITE_SLOTS_AFTER_KEYS(ZBX_SQLITE_RESOLVE)
  ZBX_SQLITE_EXTRA_SLOTS(ZBX_SQLITE_RESOLVE)
#undef ZBX_SQLITE_RESOLVE_KEY
#undef ZBX_SQLITE_RESOLVE
}

bool TCustomSQLite3API::HasColumnMetadata() const {
  // A slot counts as bound once it no longer points at its NotLinked stub, which holds in both
  // modes.
  return sqlite3_column_origin_name != &TSQLiteStub<decltype(sqlite3_column_origin_name)>::NotLinked &&
         sqlite3_column_table_name != &TSQLiteStub<decltype(sqlite3_column_table_name)>::NotLinked &&
         sqlite3_column_database_name != &TSQLiteStub<decltype(sqlite3_column_database_name)>::NotLinked;
}

bool TCustomSQLite3API::HasNoChange() const {
  return sqlite3_value_nochange != &TSQLiteStub<decltype(sqlite3_value_nochange)>::NotLinked;
}

bool TCustomSQLite3API::HasValueCopies() const {
  return sqlite3_value_dup != &TSQLiteStub<decltype(sqlite3_value_dup)>::NotLinked &&
         sqlite3_value_free != &TSQLiteStub<decltype(sqlite3_value_free)>::NotLinked &&
         sqlite3_value_numeric_type != &TSQLiteStub<decltype(sqlite3_value_numeric_type)>::NotLinked;
}

// A prepared SELECT gives false and an INSERT gives true. Every statement gives false while the
// slot is a stub.
bool TCustomSQLite3API::Writes(sqlite3_stmt* statement) const {
  return sqlite3_stmt_readonly != &TSQLiteStub<decltype(sqlite3_stmt_readonly)>::NotLinked &&
         !sqlite3_stmt_readonly(statement);
}

int32_t TCustomSQLite3API::Reprepares(sqlite3_stmt* statement) const {
  // A null statement or an unbound slot gives 0. The final 0 reads the counter without resetting
  // it.
  if (statement == nullptr || sqlite3_stmt_status == &TSQLiteStub<decltype(sqlite3_stmt_status)>::NotLinked) return 0;
  return sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
}

bool TCustomSQLite3API::IsInList(sqlite3_index_info* info, int constraint) const {
  return sqlite3_vtab_in != &TSQLiteStub<decltype(sqlite3_vtab_in)>::NotLinked &&
         sqlite3_vtab_in(info, constraint, -1) != 0;
}

bool TCustomSQLite3API::HasConstantOperand(sqlite3_index_info* info, int constraint) const {
  if (sqlite3_vtab_rhs_value == &TSQLiteStub<decltype(sqlite3_vtab_rhs_value)>::NotLinked) return false;
  sqlite3_value* value = nullptr;
  // Needs both a successful call and a value that is not null.
  return sqlite3_vtab_rhs_value(info, constraint, &value) == SQLITE_OK && value != nullptr;
}

std::string TCustomSQLite3API::ErrorText(int32_t code) {
  for (const ResultText& entry : kResultTexts)
    if (entry.code == code)
      return code > kLastPrimaryCode ? std::string("SQLite extended error: ") + entry.text : entry.text;
  return "Unknown error";
}

void TSQLite3API::Assign(const TCustomSQLite3API& source) {
  // The database handle is copied before the slots. A source that is only a TCustomSQLite3API
  // copies just the slots and leaves DatabaseHandle unchanged.
  if (const auto* api = dynamic_cast<const TSQLite3API*>(&source)) DatabaseHandle = api->DatabaseHandle;
  TCustomSQLite3API::Assign(source);
}

int32_t TSQLite3API::GetExtendedErrorCode() const {
  if (DatabaseHandle == nullptr ||
      sqlite3_extended_errcode == &TSQLiteStub<decltype(sqlite3_extended_errcode)>::NotLinked)
    return 0;
  // Returns the extended code whatever the last result was, so a database with no error reports
  // its own code.
  return sqlite3_extended_errcode(DatabaseHandle);
}

std::string TSQLite3API::GetErrorMessage() const {
  const char* text = sqlite3_errmsg(DatabaseHandle);
  return text != nullptr ? std::string(text) : std::string();
}

// For example, a step that answers 1 while the database reports extended code 1034 gives 1034 with
// sqlite3_errmsg's text. With no database or the slot unbound, it gives code 1 with "SQL error or
// missing database".
ESQLiteError TSQLite3API::ErrorOf(int32_t resultCode) const {
  const int32_t extended = GetExtendedErrorCode();
  if (extended != 0) return ESQLiteError(extended, GetErrorMessage());
  return ESQLiteError(resultCode, ErrorText(resultCode));
}

// Must run before any Load or Unload, and FiniSQLiteAPILock after the last one, because
// SQLiteAPILock asserts on a null lock.
void InitSQLiteAPILock() { apiLock = std::make_unique<std::recursive_mutex>(); }

void FiniSQLiteAPILock() { apiLock.reset(); }

}  // namespace zbx
