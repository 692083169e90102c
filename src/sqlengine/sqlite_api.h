// A table of SQLite entry points. Used by sqlengine_startup.cpp and sqlite_connection.h.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/dynamic_library.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {

struct TLiteSessionState;

// The key operations of a page codec; the linked engine has none of its own.
using TSQLiteKeyFunction = int (*)(sqlite3* db, const void* key, int keyLength);
using TSQLiteKeyV2Function = int (*)(sqlite3* db, const char* dbName, const void* key, int keyLength);

// The entry points of the table in slot order: X(name, C function pointer type). Slots 0-79.
#define ZBX_SQLITE_SLOTS_BEFORE_KEYS(X)                                               \
  X(sqlite3_malloc, decltype(&::sqlite3_malloc))                                      \
  X(sqlite3_open, decltype(&::sqlite3_open))                                          \
  X(sqlite3_open16, decltype(&::sqlite3_open16))                                      \
  X(sqlite3_open_v2, decltype(&::sqlite3_open_v2))                                    \
  X(sqlite3_close, decltype(&::sqlite3_close))                                        \
  X(sqlite3_errcode, decltype(&::sqlite3_errcode))                                    \
  X(sqlite3_extended_errcode, decltype(&::sqlite3_extended_errcode))                  \
  X(sqlite3_extended_result_codes, decltype(&::sqlite3_extended_result_codes))        \
  X(sqlite3_errmsg, decltype(&::sqlite3_errmsg))                                      \
  X(sqlite3_last_insert_rowid, decltype(&::sqlite3_last_insert_rowid))                \
  X(sqlite3_changes, decltype(&::sqlite3_changes))                                    \
  X(sqlite3_prepare_v2, decltype(&::sqlite3_prepare_v2))                              \
  X(sqlite3_step, decltype(&::sqlite3_step))                                          \
  X(sqlite3_reset, decltype(&::sqlite3_reset))                                        \
  X(sqlite3_finalize, decltype(&::sqlite3_finalize))                                  \
  X(sqlite3_column_count, decltype(&::sqlite3_column_count))                          \
  X(sqlite3_column_type, decltype(&::sqlite3_column_type))                            \
  X(sqlite3_column_name, decltype(&::sqlite3_column_name))                            \
  X(sqlite3_column_origin_name, decltype(&::sqlite3_column_origin_name))              \
  X(sqlite3_column_table_name, decltype(&::sqlite3_column_table_name))                \
  X(sqlite3_column_database_name, decltype(&::sqlite3_column_database_name))          \
  X(sqlite3_column_decltype, decltype(&::sqlite3_column_decltype))                    \
  X(sqlite3_table_column_metadata, decltype(&::sqlite3_table_column_metadata))        \
  X(sqlite3_column_blob, decltype(&::sqlite3_column_blob))                            \
  X(sqlite3_column_bytes, decltype(&::sqlite3_column_bytes))                          \
  X(sqlite3_column_double, decltype(&::sqlite3_column_double))                        \
  X(sqlite3_column_int, decltype(&::sqlite3_column_int))                              \
  X(sqlite3_column_int64, decltype(&::sqlite3_column_int64))                          \
  X(sqlite3_column_text, decltype(&::sqlite3_column_text))                            \
  X(sqlite3_bind_parameter_count, decltype(&::sqlite3_bind_parameter_count))          \
  X(sqlite3_bind_parameter_name, decltype(&::sqlite3_bind_parameter_name))            \
  X(sqlite3_bind_blob, decltype(&::sqlite3_bind_blob))                                \
  X(sqlite3_bind_zeroblob, decltype(&::sqlite3_bind_zeroblob))                        \
  X(sqlite3_bind_double, decltype(&::sqlite3_bind_double))                            \
  X(sqlite3_bind_int, decltype(&::sqlite3_bind_int))                                  \
  X(sqlite3_bind_int64, decltype(&::sqlite3_bind_int64))                              \
  X(sqlite3_bind_null, decltype(&::sqlite3_bind_null))                                \
  X(sqlite3_bind_text, decltype(&::sqlite3_bind_text))                                \
  X(sqlite3_result_blob, decltype(&::sqlite3_result_blob))                            \
  X(sqlite3_result_double, decltype(&::sqlite3_result_double))                        \
  X(sqlite3_result_error, decltype(&::sqlite3_result_error))                          \
  X(sqlite3_result_error16, decltype(&::sqlite3_result_error16))                      \
  X(sqlite3_result_error_toobig, decltype(&::sqlite3_result_error_toobig))            \
  X(sqlite3_result_error_nomem, decltype(&::sqlite3_result_error_nomem))              \
  X(sqlite3_result_error_code, decltype(&::sqlite3_result_error_code))                \
  X(sqlite3_result_int, decltype(&::sqlite3_result_int))                              \
  X(sqlite3_result_int64, decltype(&::sqlite3_result_int64))                          \
  X(sqlite3_result_null, decltype(&::sqlite3_result_null))                            \
  X(sqlite3_result_text, decltype(&::sqlite3_result_text))                            \
  X(sqlite3_result_text16, decltype(&::sqlite3_result_text16))                        \
  X(sqlite3_result_text16le, decltype(&::sqlite3_result_text16le))                    \
  X(sqlite3_result_text16be, decltype(&::sqlite3_result_text16be))                    \
  X(sqlite3_result_value, decltype(&::sqlite3_result_value))                          \
  X(sqlite3_result_zeroblob, decltype(&::sqlite3_result_zeroblob))                    \
  X(sqlite3_value_blob, decltype(&::sqlite3_value_blob))                              \
  X(sqlite3_value_bytes, decltype(&::sqlite3_value_bytes))                            \
  X(sqlite3_value_bytes16, decltype(&::sqlite3_value_bytes16))                        \
  X(sqlite3_value_double, decltype(&::sqlite3_value_double))                          \
  X(sqlite3_value_int, decltype(&::sqlite3_value_int))                                \
  X(sqlite3_value_int64, decltype(&::sqlite3_value_int64))                            \
  X(sqlite3_value_text, decltype(&::sqlite3_value_text))                              \
  X(sqlite3_value_text16, decltype(&::sqlite3_value_text16))                          \
  X(sqlite3_value_type, decltype(&::sqlite3_value_type))                              \
  X(sqlite3_user_data, decltype(&::sqlite3_user_data))                                \
  X(sqlite3_libversion, decltype(&::sqlite3_libversion))                              \
  X(sqlite3_libversion_number, decltype(&::sqlite3_libversion_number))                \
  X(sqlite3_create_collation, decltype(&::sqlite3_create_collation))                  \
  X(sqlite3_create_collation16, decltype(&::sqlite3_create_collation16))              \
  X(sqlite3_create_function, decltype(&::sqlite3_create_function))                    \
  X(sqlite3_create_function16, decltype(&::sqlite3_create_function16))                \
  X(sqlite3_overload_function, decltype(&::sqlite3_overload_function))                \
  X(sqlite3_create_module, decltype(&::sqlite3_create_module))                        \
  X(sqlite3_create_module_v2, decltype(&::sqlite3_create_module_v2))                  \
  X(sqlite3_declare_vtab, decltype(&::sqlite3_declare_vtab))                          \
  X(sqlite3_vtab_config, decltype(&::sqlite3_vtab_config))                            \
  X(sqlite3_vtab_collation, decltype(&::sqlite3_vtab_collation))                      \
  X(sqlite3_enable_shared_cache, decltype(&::sqlite3_enable_shared_cache))            \
  X(sqlite3_enable_load_extension, decltype(&::sqlite3_enable_load_extension))        \
  X(sqlite3_busy_timeout, decltype(&::sqlite3_busy_timeout))                          \
  X(sqlite3_busy_handler, decltype(&::sqlite3_busy_handler))

// Slots 80-83: the key operations of the page codec.
#define ZBX_SQLITE_KEY_SLOTS(X)             \
  X(sqlite3_key, TSQLiteKeyFunction)        \
  X(sqlite3_key_v2, TSQLiteKeyV2Function)   \
  X(sqlite3_rekey, TSQLiteKeyFunction)      \
  X(sqlite3_rekey_v2, TSQLiteKeyV2Function)

// Slots 84-95.
#define ZBX_SQLITE_SLOTS_AFTER_KEYS(X)                                      \
  X(sqlite3_backup_init, decltype(&::sqlite3_backup_init))                  \
  X(sqlite3_backup_step, decltype(&::sqlite3_backup_step))                  \
  X(sqlite3_backup_finish, decltype(&::sqlite3_backup_finish))              \
  X(sqlite3_backup_remaining, decltype(&::sqlite3_backup_remaining))        \
  X(sqlite3_backup_pagecount, decltype(&::sqlite3_backup_pagecount))        \
  X(sqlite3_db_release_memory, decltype(&::sqlite3_db_release_memory))      \
  X(sqlite3_db_readonly, decltype(&::sqlite3_db_readonly))                  \
  X(sqlite3_limit, decltype(&::sqlite3_limit))                              \
  X(sqlite3_uri_parameter, decltype(&::sqlite3_uri_parameter))              \
  X(sqlite3_interrupt, decltype(&::sqlite3_interrupt))                      \
  X(sqlite3_vtab_nochange, decltype(&::sqlite3_vtab_nochange))              \
  X(sqlite3_get_autocommit, decltype(&::sqlite3_get_autocommit))

// All 96 slots in order.
#define ZBX_SQLITE_ENTRY_POINTS(X) \
  ZBX_SQLITE_SLOTS_BEFORE_KEYS(X)  \
  ZBX_SQLITE_KEY_SLOTS(X)          \
  ZBX_SQLITE_SLOTS_AFTER_KEYS(X)

constexpr int kSQLiteEntryPointCount = 96;

// Beyond the 96 slots: entry points the virtual-table module uses only where they are bound
// (HasNoChange, HasValueCopies, IsInList, HasConstantOperand), whether a statement writes
// (Writes) and how often SQLite prepared it again (Reprepares).
#define ZBX_SQLITE_EXTRA_SLOTS(X)                                                   \
  X(sqlite3_value_nochange, decltype(&::sqlite3_value_nochange))                    \
  X(sqlite3_value_dup, decltype(&::sqlite3_value_dup))                              \
  X(sqlite3_value_free, decltype(&::sqlite3_value_free))                            \
  X(sqlite3_value_numeric_type, decltype(&::sqlite3_value_numeric_type))            \
  X(sqlite3_stmt_readonly, decltype(&::sqlite3_stmt_readonly))                      \
  X(sqlite3_vtab_in, decltype(&::sqlite3_vtab_in))                                  \
  X(sqlite3_vtab_rhs_value, decltype(&::sqlite3_vtab_rhs_value))                    \
  X(sqlite3_stmt_status, decltype(&::sqlite3_stmt_status))

// Raise Exception "SQLite function is not linked" / the text that the loaded SQLite has no
// page encryption.
[[noreturn]] void SQLiteFunctionNotLinked();
[[noreturn]] void SQLiteEncryptionNotSupported();

// The stubs of a slot of C type F: each has exactly the slot's signature and only raises.
template <class F>
struct TSQLiteStub;
template <class R, class... A>
struct TSQLiteStub<R (*)(A...)> {
  static R NotLinked(A...) { SQLiteFunctionNotLinked(); }
  static R EncryptionNotSupported(A...) { SQLiteEncryptionNotSupported(); }
};
template <class R, class... A>
struct TSQLiteStub<R (*)(A..., ...)> {
  static R NotLinked(A..., ...) { SQLiteFunctionNotLinked(); }
  static R EncryptionNotSupported(A..., ...) { SQLiteEncryptionNotSupported(); }
};

// The names of the 96 entry points in slot order, as a client library exports them.
std::span<const char* const> SQLiteEntryPointNames();

// A table of SQLite entry points. Bound in Direct mode to the SQLite linked into the program,
// otherwise to a client library loaded by name. A slot that is not bound points to a stub that
// raises at the call, so a call through a slot is one indirect call and nothing more.
class TCustomSQLite3API {
public:
  // Every slot a stub, nothing loaded.
  TCustomSQLite3API();
  // Unloads when loaded.
  virtual ~TCustomSQLite3API();
  TCustomSQLite3API(const TCustomSQLite3API&) = delete;
  TCustomSQLite3API& operator=(const TCustomSQLite3API&) = delete;

  // Copies the entry points of `source`.
  virtual void Assign(const TCustomSQLite3API& source);

  // Binds the slots unless Loaded (serialised by the process-wide SQLiteAPILock). Raises
  // Exception "Cannot load client library: <name>" when the client library cannot be loaded;
  // nothing is bound then and the next Load tries again.
  void Load();
  // Unbinds and frees the client library; nothing when not loaded.
  void Unload();

  // Whether the three column-origin functions are all bound.
  bool HasColumnMetadata() const;
  // Whether sqlite3_value_nochange is bound.
  bool HasNoChange() const;
  // Whether sqlite3_value_dup, sqlite3_value_free and sqlite3_value_numeric_type are bound.
  bool HasValueCopies() const;
  // Whether a prepared statement writes (INSERT ... RETURNING, WITH ... INSERT, a definition);
  // false when sqlite3_stmt_readonly is not bound.
  bool Writes(sqlite3_stmt* statement) const;
  // The times SQLite prepared the statement again on its own (a schema it reads changed, as
  // another program's CREATE, DROP or ALTER changes an attached database's); 0 when
  // sqlite3_stmt_status is not bound.
  int32_t Reprepares(sqlite3_stmt* statement) const;
  // Whether term `constraint` of a plan being chosen is an IN list (SQLite searches once per
  // value for it); false when sqlite3_vtab_in is not bound.
  bool IsInList(sqlite3_index_info* info, int constraint) const;
  // Whether the value of term `constraint` of a plan being chosen is a constant of the statement
  // (a literal: sqlite3_vtab_rhs_value gives it); false for a column of another table, a
  // parameter, an expression or an IN list, and when sqlite3_vtab_rhs_value is not bound.
  bool HasConstantOperand(sqlite3_index_info* info, int constraint) const;

  // The fixed English text of a result code; "Unknown error" for a code not listed.
  static std::string ErrorText(int32_t code);

  platform::LibraryHandle LibraryHandle = nullptr;
  // Path or file name of the client library; empty means "libsqlite3.so.0".
  std::string ClientLibrary;
  bool Direct = false;
  bool Loaded = false;

#define ZBX_SQLITE_SLOT_FIELD(name, type) type name;
  ZBX_SQLITE_ENTRY_POINTS(ZBX_SQLITE_SLOT_FIELD)
  ZBX_SQLITE_EXTRA_SLOTS(ZBX_SQLITE_SLOT_FIELD)
#undef ZBX_SQLITE_SLOT_FIELD

protected:
  // Load's steps: bind the linked engine, or load the client library and resolve the names.
  void LoadEntryPoints();
  void LoadClientLibrary();
  void FreeClientLibrary();
  // The library's function `name`, or `fallback` when it exports none.
  template <class F>
  F GetProc(const char* name, F fallback) const;

private:
  void BindLinkedEngine();
  void SetStubs();
};

// The entry-point table of one SQLite connection, with its open database.
class TSQLite3API : public TCustomSQLite3API {
public:
  // Copies DatabaseHandle as well when `source` is a TSQLite3API.
  void Assign(const TCustomSQLite3API& source) override;

  // sqlite3_extended_errcode of the database; 0 without a database or when that entry point
  // is not bound.
  int32_t GetExtendedErrorCode() const;
  // sqlite3_errmsg of the database (UTF-8).
  std::string GetErrorMessage() const;
  // The error of a call that answered `resultCode`: the database's extended code and message
  // when it reports one, else resultCode with its fixed text.
  ESQLiteError ErrorOf(int32_t resultCode) const;

  // The connection passes &DatabaseHandle to sqlite3_open_v2 and clears it after closing.
  sqlite3* DatabaseHandle = nullptr;
};

// Bound in Direct mode, the table's entry points that change a handle (its functions, collations,
// modules, limits, busy handling, extension loading, result codes) note each change in the session
// of the connection that holds the handle (TLiteSessionState::NoteHandleChange), so that a pool
// closes the connection rather than hand the change to its next user. The connection names its
// handle's session as it opens it and forgets it before it closes.
void NoteHandleSession(sqlite3* db, TLiteSessionState* session);
void ForgetHandleSession(sqlite3* db);

// Start-up step: creates / frees SQLiteAPILock.
void InitSQLiteAPILock();
void FiniSQLiteAPILock();

}  // namespace zbx
