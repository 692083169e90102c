// MDX tags on their main roads, each beside its reference in the same run:
// - 100,000 appends to a dBase IV table with a C(20) tag beside the same appends without it;
// - 10,000 equality lookups through the tag of a 1M-record table beside one scan of the
//   table for one value, and beside 10,000 lookups in a SQLite table of the same rows with
//   an index on that column.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_size.h"
#include "dbase_bench_table.h"

namespace {

using namespace zbx;

const int32_t kAppends = zbx::bench::Size(100'000, 1'000);
const int32_t kRecords = zbx::bench::Size(1'000'000, 4'000);
const int32_t kLookups = zbx::bench::Size(10'000, 100);
const int32_t kDistinct = zbx::bench::Size(250'000, 1'000);

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/zbx-mdx-bench-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    return std::string(pattern);
  }();
  return folder;
}

// With indexed set, the table carries the C(20) tag the lookups use; without it, there is no tag.
std::unique_ptr<TDBFDBase> OpenTable(const std::string& name, bool indexed) {
  return bench::MakeBenchTable(Folder(), name, indexed);
}

// Names repeat modulo kDistinct, so one key can belong to several records.
std::string Name(int32_t i) { return "item " + std::to_string((i * 7919) % kDistinct); }

void Append(TDBFDBase& table, int32_t count) {
  TVirtualValues values(2);
  values[0].ValueType = vvAnsiText;
  values[1].ValueType = vvInteger;
  for (int32_t i = 0; i < count; ++i) {
    values[0].Value = Variant::FromAnsiString(Name(i));
    values[1].Value = Variant::FromInt64(i);
    table.AppendRecord(values);
  }
}

// A fresh table is made with timing paused, so only the appends are measured.
void AppendBenchmark(benchmark::State& state, bool indexed) {
  for (auto _ : state) {
    state.PauseTiming();
    auto table = OpenTable(indexed ? "tagged.dbf" : "plain.dbf", indexed);
    state.ResumeTiming();
    Append(*table, kAppends);
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}

void BM_Append100kWithTag(benchmark::State& state) { AppendBenchmark(state, true); }
void BM_Append100kWithoutTag(benchmark::State& state) { AppendBenchmark(state, false); }
BENCHMARK(BM_Append100kWithTag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append100kWithoutTag)->Unit(benchmark::kMillisecond);

// The tagged table is built once and kept open; the lookup and scan benchmarks both read it.
TDBFDBase& BigTable() {
  static std::unique_ptr<TDBFDBase> table = [] {
    auto t = OpenTable("big.dbf", true);
    Append(*t, kRecords);
    return t;
  }();
  return *table;
}

// The key is padded with blanks to the 20 bytes of the C(20) field; "item 5", for example, gains
// 14 blanks.
TIndexKey KeyOf(int32_t i) {
  std::string name = Name(i);
  name.resize(20, ' ');
  return TIndexKey(name.begin(), name.end());
}

void BM_TagLookups10k(benchmark::State& state) {
  TDBFDBase& table = BigTable();
  TDBFIndexFile& index = *table.GetIndexFile();
  // The vector is cleared and reused for each lookup rather than allocated again.
  std::vector<int32_t> records;
  for (auto _ : state) {
    size_t found = 0;
    for (int32_t i = 0; i < kLookups; ++i) {
      const TIndexKey key = KeyOf(i * 97);
      bool equal;
      // Seek gives the path to the first entry equal to the key and SeekLast the path to the last;
      // CollectRecords then gathers the records from that run.
      TIndexPath from = index.Seek(0, key, equal);
      TIndexPath to = index.SeekLast(0, key, equal);
      records.clear();
      index.CollectRecords(from, to, 0, records);
      found += records.size();
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_TagLookups10k)->Unit(benchmark::kMillisecond);

// One lookup by reading every record: what a search without the tag costs.
void BM_ScanForOneValue(benchmark::State& state) {
  TDBFDBase& table = BigTable();
  const std::string wanted = Name(97);
  for (auto _ : state) {
    size_t found = 0;
    for (table.First(); !table.IsEof(); table.Next()) {
      // A failed ReadRecord ends the scan early.
      if (!table.ReadRecord()) break;
      if (table.GetFieldText(0) == wanted) ++found;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ScanForOneValue)->Unit(benchmark::kMillisecond);

// The same rows in a SQLite table with an index on the column.
sqlite3* SQLiteTable() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    // SQLITE_OPEN_NOMUTEX opens the connection without its serializing mutex.
    sqlite3_open_v2((Folder() + "/big.sqlite").c_str(), &d,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The journal is turned off and BEGIN opens one transaction, so all kRecords inserts commit
    // together at the COMMIT below.
    sqlite3_exec(d, "PRAGMA journal_mode=OFF; CREATE TABLE t(name TEXT, qty INTEGER); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kRecords; ++i) {
      std::string name = Name(i);
      // SQLITE_TRANSIENT makes SQLite take its own copy, since name is destroyed at the end of
      // each pass.
      sqlite3_bind_text(insert, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, i);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The index is created after the load, so the inserts do not update it one by one.
    sqlite3_exec(d, "COMMIT; CREATE INDEX t_name ON t(name)", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void BM_SQLiteIndexLookups10k(benchmark::State& state) {
  sqlite3* db = SQLiteTable();
  sqlite3_stmt* select = nullptr;
  // The statement is prepared once; each lookup only rebinds, steps and resets it.
  sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE name = ?", -1, &select, nullptr);
  for (auto _ : state) {
    size_t found = 0;
    for (int32_t i = 0; i < kLookups; ++i) {
      std::string name = Name(i * 97);
      sqlite3_bind_text(select, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      while (sqlite3_step(select) == SQLITE_ROW) ++found;
      sqlite3_reset(select);
    }
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_SQLiteIndexLookups10k)->Unit(benchmark::kMillisecond);

}  // namespace
