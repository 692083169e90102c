// A full scan of a native in-memory table of (integer, double, 20-character text, date,
// 10-character text), 200,000 and 1,000,000 rows: the reference is a raw sqlite3_step loop that
// reads every column with sqlite3_column_type and sqlite3_column_* (what Python's sqlite3 does
// beneath its object creation); beside it TSQLiteRecordSet at FetchRows 25 and 1000 and
// UniDirectional, every value read from the fetched blocks through the block view. Counters:
// rows per second and heap allocations per row (the whole program's, SQLite's included).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_size.h"
#include "foundation/byte_order.h"
#include "lite_bench_support.h"
#include "sqlengine/sqlite_record_set.h"

namespace {

using namespace zbx;

constexpr const char* kSelect = "SELECT i, d, s, dt, c FROM data";

// The table of `rows` rows, made once per size and kept for the program (the connections are
// not closed at exit, after the library has stopped).
TSQLiteConnection& TableConnection(int64_t rows) {
  static auto* tables = new std::map<int64_t, std::unique_ptr<TSQLiteConnection>>;
  std::unique_ptr<TSQLiteConnection>& connection = (*tables)[rows];
  if (connection) return *connection;
  connection = bench::OpenMemoryConnection();
  sqlite3* db = connection->GetDatabaseHandle();
  bench::Exec(db, "CREATE TABLE data (i INTEGER, d DOUBLE, s VARCHAR(20), dt DATE, c VARCHAR(10))");
  bench::Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO data VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
  char text[32], date[16], code[16];
  for (int64_t i = 0; i < rows; ++i) {
    std::snprintf(text, sizeof text, "customer %011lld", static_cast<long long>(i));
    std::snprintf(date, sizeof date, "20%02d-%02d-%02d", int(i % 30), int(1 + i % 12), int(1 + i % 28));
    std::snprintf(code, sizeof code, "C%09lld", static_cast<long long>(i * 7 % 1000000000));
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_double(insert, 2, static_cast<double>(i) * 0.25);
    sqlite3_bind_text(insert, 3, text, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, date, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, code, -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  bench::Exec(db, "COMMIT");
  return *connection;
}

void Report(benchmark::State& state, int64_t allocated) {
  const double rows = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
  state.counters["allocs_per_row"] = static_cast<double>(allocated) / rows;
}

// What Python's sqlite3 does per value before it makes an object: the storage class, then the
// value.
void BM_RawStepLoop(benchmark::State& state) {
  sqlite3* db = TableConnection(state.range(0)).GetDatabaseHandle();
  const int64_t before = bench::HeapAllocations();
  for (auto _ : state) bench::ScanWithStepLoop(db, kSelect);
  Report(state, bench::HeapAllocations() - before);
}

void BM_RecordSet(benchmark::State& state, int32_t fetchRows, bool uniDirectional) {
  TSQLiteConnection& connection = TableConnection(state.range(0));
  const int64_t before = bench::HeapAllocations();
  for (auto _ : state) {
    bench::ScanWithRecordSet(connection, kSelect, fetchRows, uniDirectional);
  }
  Report(state, bench::HeapAllocations() - before);
}

void BM_RecordSetFetchRows25(benchmark::State& state) { BM_RecordSet(state, 25, false); }
void BM_RecordSetFetchRows1000(benchmark::State& state) { BM_RecordSet(state, 1000, false); }
void BM_RecordSetUniDirectional25(benchmark::State& state) { BM_RecordSet(state, 25, true); }
void BM_RecordSetUniDirectional1000(benchmark::State& state) { BM_RecordSet(state, 1000, true); }

// The table sizes: 200,000 and 1,000,000 rows.
const int64_t kSmallTable = zbx::bench::Size<int64_t>(200000, 1000);
const int64_t kLargeTable = zbx::bench::Size<int64_t>(1000000, 2000);
BENCHMARK(BM_RawStepLoop)->Arg(kSmallTable)->Arg(kLargeTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordSetFetchRows25)->Arg(kSmallTable)->Arg(kLargeTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordSetFetchRows1000)->Arg(kSmallTable)->Arg(kLargeTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordSetUniDirectional25)->Arg(kSmallTable)->Arg(kLargeTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordSetUniDirectional1000)->Arg(kSmallTable)->Arg(kLargeTable)->Unit(benchmark::kMillisecond);

}  // namespace
