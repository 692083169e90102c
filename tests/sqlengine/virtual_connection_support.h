#pragma once
// Virtual connections of the tests: connected through their metaclass, with in-memory fixture
// tables registered, and queries run straight on their database with the rows read as texts.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "memory_data_source.h"
#include "sqlengine/sqlite_module.h"
#include "sqlengine/virtual_connection.h"

namespace zbx::testing {

inline std::unique_ptr<TCRVirtualConnection> OpenVirtualConnection() {
  std::unique_ptr<TCRConnection> made = TCRVirtualConnectionClass::Instance().Create();
  auto connection = std::unique_ptr<TCRVirtualConnection>(static_cast<TCRVirtualConnection*>(made.release()));
  connection->Connect("");
  return connection;
}

// Registers a fixture source (the connection owns it); answers it.
inline fixture::TMemoryDataSource& Register(TCRVirtualConnection& connection, const std::string& schema,
                                            const std::string& name,
                                            std::unique_ptr<fixture::TMemoryDataSource> source = nullptr) {
  if (!source) source = std::make_unique<fixture::TMemoryDataSource>();
  fixture::TMemoryDataSource& raw = *source;
  connection.RegisterTable(schema, name, std::move(source));
  return raw;
}

// The rows of a query as texts ("NULL" for null); a failure gives one row with "error: <message>".
inline std::vector<std::vector<std::string>> QueryRows(sqlite3* db, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  if (rc == SQLITE_OK) rc = SQLITE_ROW;
  while (rc == SQLITE_ROW && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      row.push_back(text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, i))) : "NULL");
    }
  }
  if (rc != SQLITE_DONE) rows = {{"error: " + std::string(sqlite3_errmsg(db))}};
  sqlite3_finalize(statement);
  return rows;
}

// The error code and message of running a text straight on the database (0 and "" on success).
inline std::pair<int, std::string> ExecResult(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  return {rc, message};
}

}  // namespace zbx::testing
