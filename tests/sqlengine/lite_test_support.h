#pragma once
// Helpers of the SQLite connection and command tests: connections made through their
// metaclass, the statements a database runs (seen with sqlite3_trace_v2) and direct queries.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "sqlengine/lite_encryption.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_connection.h"

namespace zbx::testing {

inline std::unique_ptr<TSQLiteConnection> MakeLiteConnection() {
  std::unique_ptr<TCRConnection> made = TSQLiteConnectionClass::Instance().Create();
  return std::unique_ptr<TSQLiteConnection>(static_cast<TSQLiteConnection*>(made.release()));
}

// A connected connection to a private in-memory database (or to `database`).
inline std::unique_ptr<TSQLiteConnection> OpenLiteConnection(const std::string& database = ":memory:") {
  auto connection = MakeLiteConnection();
  connection->SetProp(prDatabase, Variant::FromAnsiString(database));
  connection->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
  connection->Connect("");
  return connection;
}

// A connection to `database`, made if missing, under `algorithm` (with `key`; none when empty), not
// connected yet.
inline std::unique_ptr<TSQLiteConnection> MakeCodecConnection(const std::string& database,
                                                              TLiteEncryptionAlgorithm algorithm,
                                                              const std::string& key) {
  auto connection = MakeLiteConnection();
  connection->SetProp(prDatabase, Variant::FromAnsiString(database));
  connection->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
  connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(algorithm));
  connection->SetProp(prEncryptionKey, Variant::FromAnsiString(key));
  return connection;
}

// A connected connection to `database` under AES-256 (with `key`; none when empty), with or without
// a shared cache.
inline std::unique_ptr<TSQLiteConnection> OpenCodecConnection(const std::string& database, bool sharedCache = false,
                                                              const std::string& key = "") {
  auto connection = MakeCodecConnection(database, leAES256, key);
  connection->SetProp(prSharedCache, Variant::FromBoolean(sharedCache));
  connection->Connect("");
  return connection;
}

inline std::unique_ptr<TSQLiteCommand> MakeLiteCommand(TSQLiteConnection& connection, const std::string& sql = "") {
  std::unique_ptr<TCRCommand> made = TSQLiteCommandClass::Instance().Create();
  auto command = std::unique_ptr<TSQLiteCommand>(static_cast<TSQLiteCommand*>(made.release()));
  command->SetConnection(&connection);
  if (!sql.empty()) command->SetSQL(sql);
  return command;
}

// The statements a database starts, in order (their SQL as prepared).
class StatementLog {
public:
  explicit StatementLog(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &Trace, this); }
  ~StatementLog() {
    if (db_ != nullptr) sqlite3_trace_v2(db_, 0, nullptr, nullptr);
  }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  static int Trace(unsigned, void* context, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    static_cast<StatementLog*>(context)->Statements.push_back(sql != nullptr ? sql : "");
    return 0;
  }

  std::vector<std::string> Statements;

private:
  sqlite3* db_;
};

// While it lives, every database the process opens reports the statements it starts here,
// from its first one (connect-time statements included).
class OpenedDatabasesLog {
public:
  OpenedDatabasesLog() {
    current_ = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&Install));
  }
  ~OpenedDatabasesLog() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&Install));
    current_ = nullptr;
  }
  OpenedDatabasesLog(const OpenedDatabasesLog&) = delete;
  OpenedDatabasesLog& operator=(const OpenedDatabasesLog&) = delete;

  std::vector<std::string> Statements;

private:
  static int Install(sqlite3* db, char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &Trace, nullptr);
    return SQLITE_OK;
  }
  static int Trace(unsigned, void*, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (current_ != nullptr) current_->Statements.push_back(sql != nullptr ? sql : "");
    return 0;
  }

  static inline OpenedDatabasesLog* current_ = nullptr;
};

// The first column of the first row of a query run directly on a database, as text ("NULL" for
// a null value, "<no row>" without a row, SQLite's message when the query fails).
inline std::string QueryText(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  std::string result = "<no row>";
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) result = sqlite3_errmsg(db);
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_type(statement, 0) == SQLITE_NULL) {
      result = "NULL";
    } else {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      result.assign(text, static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
    }
  }
  sqlite3_finalize(statement);
  return result;
}

inline std::string QueryText(TSQLiteConnection& connection, const std::string& sql) {
  return QueryText(connection.GetDatabaseHandle(), sql);
}

}  // namespace zbx::testing
