#pragma once
// What a user of a pooled connection may set by calling SQLite on its handle itself (handlers and hooks
// with data of its own, the authorizer, sqlite3_db_config switches), each with a query that shows it
// to the next user. The SQLite and DBF pool tests run the table: the next user must get a connection
// as a fresh one answers, and no handler of the last user may run again.
#include <sqlite3.h>

#include <atomic>
#include <string>


namespace zbx::testing {

// Calls of the last user's handlers since the count was last cleared.
inline std::atomic<int> lastUserCalls{0};

// What the last user hands its handlers; it frees it once it gave the connection back.
struct TLastUserData {
  std::string Text = "the last user's data";
};

inline void TouchLastUserData(void* data) {
  ++lastUserCalls;
  // Read, so that a freed one shows under the address sanitizer.
  volatile size_t size = static_cast<TLastUserData*>(data)->Text.size();
  (void)size;
}

// A user's own handlers: each counts and reads its data, and changes nothing.
inline int CountingBusy(void* data, int) {
  TouchLastUserData(data);
  return 0;
}
inline int CountingProgress(void* data) {
  TouchLastUserData(data);
  return 0;
}
inline int CountingAuthorizer(void* data, int, const char*, const char*, const char*, const char*) {
  TouchLastUserData(data);
  return SQLITE_OK;
}
inline int CountingCommit(void* data) {
  TouchLastUserData(data);
  return 0;
}
inline void CountingRollback(void* data) { TouchLastUserData(data); }
inline void CountingUpdate(void* data, int, const char*, const char*, sqlite3_int64) { TouchLastUserData(data); }
inline int CountingTrace(unsigned, void* data, void*, void*) {
  TouchLastUserData(data);
  return 0;
}
inline void CountingLegacyTrace(void* data, const char*) { TouchLastUserData(data); }
inline void CountingProfile(void* data, const char*, sqlite3_uint64) { TouchLastUserData(data); }
inline void CountingCollationNeeded(void* data, sqlite3*, int, const char*) { TouchLastUserData(data); }
inline void CountingCollationNeeded16(void* data, sqlite3*, int, const void*) { TouchLastUserData(data); }
inline int CountingWal(void* data, sqlite3*, const char*, int) {
  TouchLastUserData(data);
  return SQLITE_OK;
}

// Turns a sqlite3_db_config switch the other way.
inline void FlipDbConfig(sqlite3* db, int op) {
  int on = 0;
  sqlite3_db_config(db, op, -1, &on);
  sqlite3_db_config(db, op, on ? 0 : 1, nullptr);
}

// The first value of a query on the handle ("<no row>" without one), or its error with SQLite's code
// for it ("... (code 19)"), which the extended result codes setting changes.
inline std::string ProbeHandle(sqlite3* db, const std::string& sql) {
  const auto error = [&] { return std::string(sqlite3_errmsg(db)) + " (code " + std::to_string(sqlite3_errcode(db)) + ")"; };
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return error();
  std::string result = "<no row>";
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    result = text != nullptr ? text : "NULL";
  } else if (rc != SQLITE_DONE) {
    result = error();
  }
  sqlite3_finalize(statement);
  return result;
}

struct TRawHandleCase {
  const char* Name;
  void (*Change)(sqlite3* db, void* data);
  // Run on the next connection; its answer must be a fresh connection's.
  const char* Probe;
  // The probe needs the SQLite pool's file (in WAL mode, its table t(a CHECK (a < 100)) with a
  // trigger that refuses 42): a DBF connection's SQL database is in memory and writes through virtual
  // tables.
  bool FileOnly = false;
  // The probe runs while another connection holds the file's write lock.
  bool Locked = false;
};

inline const TRawHandleCase kRawHandleCases[] = {
    {"a busy handler", [](sqlite3* db, void* data) { sqlite3_busy_handler(db, &CountingBusy, data); },
     "INSERT INTO t VALUES (3)", true, true},
    {"a progress handler", [](sqlite3* db, void* data) { sqlite3_progress_handler(db, 1, &CountingProgress, data); },
     "SELECT 1"},
    {"an authorizer of its own", [](sqlite3* db, void* data) { sqlite3_set_authorizer(db, &CountingAuthorizer, data); },
     "SELECT 1"},
    {"the authorizer removed, then a database attached",
     [](sqlite3* db, void*) {
       sqlite3_set_authorizer(db, nullptr, nullptr);
       sqlite3_exec(db, "ATTACH ':memory:' AS spy", nullptr, nullptr, nullptr);
     },
     "SELECT count(*) FROM pragma_database_list WHERE name = 'spy'"},
    {"the authorizer removed (the codec's ATTACH guard)",
     [](sqlite3* db, void*) { sqlite3_set_authorizer(db, nullptr, nullptr); },
     "ATTACH 'file:/nonexistent-folder/plain.db?vfs=unix&mode=ro' AS bypass"},
    {"a commit hook", [](sqlite3* db, void* data) { sqlite3_commit_hook(db, &CountingCommit, data); },
     "INSERT INTO t VALUES (1)", true},
    {"a rollback hook", [](sqlite3* db, void* data) { sqlite3_rollback_hook(db, &CountingRollback, data); },
     "INSERT INTO t VALUES (1000)", true},
    {"an update hook", [](sqlite3* db, void* data) { sqlite3_update_hook(db, &CountingUpdate, data); },
     "INSERT INTO t VALUES (2)", true},
    {"a trace callback",
     [](sqlite3* db, void* data) {
       sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE | SQLITE_TRACE_ROW, &CountingTrace, data);
     },
     "SELECT 1"},
    {"a legacy trace callback", [](sqlite3* db, void* data) { sqlite3_trace(db, &CountingLegacyTrace, data); },
     "SELECT 1"},
    {"a profile callback", [](sqlite3* db, void* data) { sqlite3_profile(db, &CountingProfile, data); }, "SELECT 1"},
    {"a collation-needed callback",
     [](sqlite3* db, void* data) { sqlite3_collation_needed(db, data, &CountingCollationNeeded); },
     "SELECT 'a' = 'b' COLLATE spy_collation"},
    {"a UTF-16 collation-needed callback",
     [](sqlite3* db, void* data) { sqlite3_collation_needed16(db, data, &CountingCollationNeeded16); },
     "SELECT 'a' = 'b' COLLATE spy_collation"},
    {"a WAL hook", [](sqlite3* db, void* data) { sqlite3_wal_hook(db, &CountingWal, data); },
     "INSERT INTO t VALUES (4)", true},
    {"primary result codes", [](sqlite3* db, void*) { sqlite3_extended_result_codes(db, 0); },
     "INSERT INTO t VALUES (1000)", true},
    {"double-quoted strings switched",
     [](sqlite3* db, void*) { FlipDbConfig(db, SQLITE_DBCONFIG_DQS_DML); }, "SELECT \"abc\""},
    {"triggers switched off", [](sqlite3* db, void*) { FlipDbConfig(db, SQLITE_DBCONFIG_ENABLE_TRIGGER); },
     "INSERT INTO t VALUES (42)", true},
    {"extension loading switched on", [](sqlite3* db, void*) { sqlite3_enable_load_extension(db, 1); },
     "SELECT load_extension('/nonexistent-folder/no_extension')"},
};

}  // namespace zbx::testing
