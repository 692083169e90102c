#pragma once
// Connections and commands of the SQL engine benchmarks.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_connection.h"
#include "sqlengine/sqlite_record_set.h"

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

// Steps a query to its end reading every column the way Python's sqlite3 does beneath its object
// creation: the storage class, then the value.
inline void ScanWithStepLoop(sqlite3* db, const char* sql) {
  int64_t sum = 0;
  double total = 0;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  const int columns = sqlite3_column_count(statement);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int column = 0; column < columns; ++column) {
      switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: sum += sqlite3_column_int64(statement, column); break;
        case SQLITE_FLOAT: total += sqlite3_column_double(statement, column); break;
        case SQLITE_TEXT: {
          const unsigned char* text = sqlite3_column_text(statement, column);
          sum += sqlite3_column_bytes(statement, column) + text[0];
          break;
        }
        default: break;
      }
    }
  }
  sqlite3_finalize(statement);
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(total);
}

// Every value of an open record set's blocks, read from its slot by the field's stored type.
inline void ReadBlocks(TSQLiteRecordSet& recordSet, int64_t& sum, double& total) {
  const std::vector<TFieldSlot> slots = recordSet.GetFieldSlots();
  do {
    const TRecordBlockView view = recordSet.GetLastBlockView();
    for (int32_t row = 0; row < view.RowCount; ++row) {
      const uint8_t* record = view.Record(row);
      for (const TFieldSlot& slot : slots) {
        if (record[slot.NullOffset]) continue;
        const uint8_t* value = record + slot.ValueOffset;
        switch (slot.StoredType) {
          case dtInt32: sum += LoadLE<int32_t>(value); break;
          case dtInt64: sum += LoadLE<int64_t>(value); break;
          case dtFloat:
          case dtDate: total += LoadLE<double>(value); break;
          case dtString: sum += LoadLE<uint16_t>(record + slot.LengthOffset) + value[0]; break;
          default: break;
        }
      }
    }
  } while (recordSet.Fetch(false));
}

// A record set of the connection's class over `sql`, opened and read to its end.
inline void ScanWithRecordSet(TSQLiteConnection& connection, const char* sql, int32_t fetchRows, bool uniDirectional) {
  std::unique_ptr<TCRRecordSet> made = connection.ClassType().GetRecordSetClass().Create();
  auto& recordSet = static_cast<TSQLiteRecordSet&>(*made);
  recordSet.SetConnection(&connection);
  recordSet.SetSQL(sql);
  recordSet.SetProp(prFetchRows, Variant::FromInteger(fetchRows));
  recordSet.SetProp(prUniDirectional, Variant::FromBoolean(uniDirectional));
  recordSet.Open();
  int64_t sum = 0;
  double total = 0;
  ReadBlocks(recordSet, sum, total);
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(total);
}

}  // namespace zbx::bench
