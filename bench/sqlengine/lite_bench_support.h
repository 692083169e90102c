#pragma once
// Connections and commands of the SQL engine benchmarks.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_connection.h"

namespace zbx::bench {

// Heap allocations of the whole program so far (allocation_counter.cpp).
int64_t HeapAllocations();

inline std::unique_ptr<TSQLiteConnection> OpenMemoryConnection() {
  std::unique_ptr<TCRConnection> made = TSQLiteConnectionClass::Instance().Create();
  auto connection = std::unique_ptr<TSQLiteConnection>(static_cast<TSQLiteConnection*>(made.release()));
  connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
  connection->Connect("");
  return connection;
}

inline std::unique_ptr<TSQLiteCommand> MakeCommand(TSQLiteConnection& connection, const std::string& sql) {
  std::unique_ptr<TCRCommand> made = TSQLiteCommandClass::Instance().Create();
  auto command = std::unique_ptr<TSQLiteCommand>(static_cast<TSQLiteCommand*>(made.release()));
  command->SetConnection(&connection);
  command->SetSQL(sql);
  return command;
}

// A plain database opened the way the connection opens its own, without our functions.
inline sqlite3* OpenRawMemoryDatabase() {
  sqlite3* db = nullptr;
  sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  return db;
}

inline void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Steps a query to its end; answers the rows it returned.
inline int64_t StepAll(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  int64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
  sqlite3_finalize(statement);
  return rows;
}

}  // namespace zbx::bench
