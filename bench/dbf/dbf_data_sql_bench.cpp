// DBF tables through SQL, each beside a native SQLite table of the same rows in memory:
// - a scan of 200,000 records (NAME C(20), QTY N(10)) by a sqlite3_step loop reading both
//   columns;
// - 10,000 point lookups by NAME through the table's MDX tag (files kept open in cmExclusive,
//   opened per statement in cmShared) beside the same lookups through a native index.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_size.h"
#include "bench_folder.h"
#include "dbase_bench_table.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_props.h"
#include "sqlengine/virtual_connection.h"

namespace {

using namespace zbx;

const int32_t kRecords = zbx::bench::Size(200'000, 2'000);
const int32_t kLookups = zbx::bench::Size(10'000, 100);

const std::string& Folder() {
  static const std::string folder = MakeBenchFolder("/tmp/zbx-dbf-sql-bench-XXXXXX");
  return folder;
}

// The name of record i: unique, in no particular order of i.
std::string NameOf(int32_t i) {
  char name[24];
  std::snprintf(name, sizeof name, "item %08d", static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % kRecords));
  return name;
}

// The table "items.dbf" with an MDX tag on NAME, written once.
void MakeItems() {
  static const bool made = [] {
    auto table = bench::MakeBenchTable(Folder(), "items.dbf", true);
    TVirtualValues row(2);
    for (int32_t i = 0; i < kRecords; ++i) {
      row[0].SetAnsiText(NameOf(i));
      row[1].ValueType = vvInteger;
      row[1].Value = Variant::FromInt64(i);
      table->AppendRecord(row);
    }
    return true;
  }();
  (void)made;
}

// A virtual connection with "items" registered in the connect mode given.
std::unique_ptr<TCRVirtualConnection> DBFConnection(TDBFConnectMode mode) {
  MakeItems();
  std::unique_ptr<TCRConnection> made = TCRVirtualConnectionClass::Instance().Create();
  auto connection = std::unique_ptr<TCRVirtualConnection>(static_cast<TCRVirtualConnection*>(made.release()));
  connection->Connect("");
  auto data = std::make_unique<TDBFData>(Folder(), "items", dfAuto);
  data->SetProp(prConnectMode, Variant::FromInt64(mode));
  connection->RegisterTable("main", "items", std::move(data));
  connection->CreateVirtualTable("main", "items");
  return connection;
}

// A native table "items" of the same rows, with an index on NAME, in its own database.
sqlite3* NativeDatabase() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE items(name TEXT, qty INTEGER); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?, ?)", -1, &insert, nullptr);
  for (int32_t i = 0; i < kRecords; ++i) {
    sqlite3_bind_text(insert, 1, NameOf(i).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT; CREATE INDEX items_name ON items(name)", nullptr, nullptr, nullptr);
  return db;
}

void Scan(benchmark::State& state, sqlite3* db) {
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, qty FROM items", -1, &select, nullptr);
  int64_t rows = 0, sum = 0;
  for (auto _ : state) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_bytes(select, 0) + sqlite3_column_int64(select, 1);
      ++rows;
    }
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  benchmark::DoNotOptimize(sum);
  if (rows != static_cast<int64_t>(state.iterations()) * kRecords) state.SkipWithError("rows missing");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void Lookups(benchmark::State& state, sqlite3* db) {
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT qty FROM items WHERE name = ?", -1, &select, nullptr);
  int64_t hits = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kLookups; ++i) {
      const int32_t record = static_cast<int32_t>(static_cast<int64_t>(i) * 19 % kRecords);
      sqlite3_bind_text(select, 1, NameOf(record).c_str(), -1, SQLITE_TRANSIENT);
      hits += sqlite3_step(select) == SQLITE_ROW && sqlite3_column_int(select, 0) == record;
      sqlite3_reset(select);
    }
  }
  sqlite3_finalize(select);
  if (hits != static_cast<int64_t>(state.iterations()) * kLookups) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_SqlScanDBF200k(benchmark::State& state) {
  auto connection = DBFConnection(cmShared);
  Scan(state, connection->GetDatabaseHandle());
}
BENCHMARK(BM_SqlScanDBF200k)->Unit(benchmark::kMillisecond);

void BM_SqlScanNative200k(benchmark::State& state) {
  sqlite3* db = NativeDatabase();
  Scan(state, db);
  sqlite3_close(db);
}
BENCHMARK(BM_SqlScanNative200k)->Unit(benchmark::kMillisecond);

void BM_SqlTagLookupsDBF10k(benchmark::State& state) {
  auto connection = DBFConnection(static_cast<TDBFConnectMode>(state.range(0)));
  Lookups(state, connection->GetDatabaseHandle());
}
BENCHMARK(BM_SqlTagLookupsDBF10k)->Arg(cmExclusive)->Arg(cmShared)->Unit(benchmark::kMillisecond);

void BM_SqlIndexLookupsNative10k(benchmark::State& state) {
  sqlite3* db = NativeDatabase();
  Lookups(state, db);
  sqlite3_close(db);
}
BENCHMARK(BM_SqlIndexLookupsNative10k)->Unit(benchmark::kMillisecond);

}  // namespace
