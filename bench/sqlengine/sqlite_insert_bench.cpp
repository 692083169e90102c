// 100,000 INSERTs of five parameters (integer, double, text, date, blob) into an in-memory table,
// inside one transaction: through the command's Execute per row (prepared once), through one
// batch (ExecuteBatch), and through a raw prepare/bind/step loop over the same values (dates
// already as text). The counters give the heap allocations per row of our code (C++ allocations;
// SQLite's own are not counted) and rows per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench_size.h"
#include "foundation/date_time_encoding.h"
#include "lite_bench_support.h"

// The counting operator new below allocates with malloc, so its delete frees with free; GCC does
// not see that the two are replaced as a pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Raised by the replaced operator new below. Only C++ allocations are counted; SQLite's own calls
// to malloc never reach it. Relaxed order is enough because only totals taken before and after a
// phase are compared.
std::atomic<int64_t> allocations{0};

}  // namespace

// A size of 0 is turned into 1 so that malloc still returns a distinct pointer. A null result
// throws bad_alloc, as operator new requires.
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both forms free with std::free to match the malloc above; the sized form ignores the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace zbx;

const int32_t kRows = zbx::bench::Size(100000, 1000);

// Every row's values are built once, as Variants for the command paths and as raw strings and
// bytes for the plain SQLite loop, so building them is never timed or counted.
struct Rows {
  std::vector<Variant> ints, doubles, texts, dates, blobs;
  std::vector<std::string> rawTexts, rawDates;
  std::vector<std::vector<uint8_t>> rawBlobs;

  Rows() {
    for (int32_t i = 0; i < kRows; ++i) {
      ints.push_back(Variant::FromInteger(i));
      doubles.push_back(Variant::FromDouble(i * 0.25));
      rawTexts.push_back("name number " + std::to_string(i));
      texts.push_back(Variant::FromAnsiString(rawTexts.back()));
      // Days run from 1 to 28. For example, i = 30 gives day 3, stored as the text "2024-01-03",
      // with the zero padding added by hand.
      const uint16_t day = static_cast<uint16_t>(1 + i % 28);
      dates.push_back(Variant::FromDate(EncodeDateTimeEx(2024, 1, day, 0, 0, 0, 0)));
      rawDates.push_back("2024-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day));
      // Each blob is 16 bytes, all equal to i cut to eight bits; for example, i = 300 gives 44.
      rawBlobs.emplace_back(16, static_cast<uint8_t>(i));
      blobs.push_back(Variant::FromBytes(rawBlobs.back().data(), rawBlobs.back().size()));
    }
  }
};

// The static is built on the first call, before any timed loop, and all three benchmarks share it.
const Rows& TestRows() {
  static const Rows rows;
  return rows;
}

constexpr const char* kCreate = "CREATE TABLE t(i INTEGER, d REAL, s TEXT, dt TEXT, b BLOB)";
constexpr const char* kInsert = "INSERT INTO t VALUES (:i, :d, :s, :dt, :b)";
// Kept in the order of the five placeholders in kInsert; index p pairs with columns[p].
constexpr DataType kTypes[] = {dtInt32, dtFloat, dtString, dtDate, dtBytes};

// Total allocations are divided by all rows inserted. For example, 600,000 allocations over 3
// iterations of 100,000 rows give 2 per row. kIsRate divides the row count by elapsed time.
void Report(benchmark::State& state, int64_t allocated) {
  const double rows = static_cast<double>(state.iterations()) * kRows;
  state.counters["allocs_per_row"] = static_cast<double>(allocated) / rows;
  state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
}

void BM_InsertExecutePerRow(benchmark::State& state) {
  const Rows& rows = TestRows();
  auto connection = bench::OpenMemoryConnection();
  connection->ExecuteSQL(kCreate);
  auto command = bench::MakeCommand(*connection, kInsert);
  // The types are set before Prepare.
  for (int32_t p = 0; p < 5; ++p) command->Params.GetItem(p)->SetDataType(kTypes[p]);
  command->Prepare();
  const std::vector<Variant>* columns[] = {&rows.ints, &rows.doubles, &rows.texts, &rows.dates, &rows.blobs};
  int64_t allocated = 0;
  for (auto _ : state) {
    // BEGIN comes before the snapshot, so its allocations are left out. COMMIT and DELETE run with
    // timing paused, so each iteration starts on an empty table and only the inserts are measured.
    connection->ExecuteSQL("BEGIN");
    const int64_t before = allocations.load();
    for (int32_t i = 0; i < kRows; ++i) {
      for (int32_t p = 0; p < 5; ++p) command->Params.GetItem(p)->SetValue((*columns[p])[static_cast<size_t>(i)]);
      command->Execute();
    }
    allocated += allocations.load() - before;
    state.PauseTiming();
    connection->ExecuteSQL("COMMIT");
    connection->ExecuteSQL("DELETE FROM t");
    state.ResumeTiming();
  }
  command->Unprepare();
  Report(state, allocated);
}
BENCHMARK(BM_InsertExecutePerRow)->Unit(benchmark::kMillisecond);

void BM_InsertBatch(benchmark::State& state) {
  const Rows& rows = TestRows();
  auto connection = bench::OpenMemoryConnection();
  connection->ExecuteSQL(kCreate);
  auto command = bench::MakeCommand(*connection, kInsert);
  const std::vector<Variant>* columns[] = {&rows.ints, &rows.doubles, &rows.texts, &rows.dates, &rows.blobs};
  for (int32_t p = 0; p < 5; ++p) {
    TParamDesc* param = command->Params.GetItem(p);
    param->SetDataType(kTypes[p]);
    // All kRows values per parameter are loaded once, outside the loop, and every ExecuteBatch
    // call reuses them.
    param->SetArraySize(kRows);
    for (int32_t i = 0; i < kRows; ++i) param->SetItemValue(i, (*columns[p])[static_cast<size_t>(i)]);
  }
  int64_t allocated = 0;
  for (auto _ : state) {
    const int64_t before = allocations.load();
    command->ExecuteBatch(kRows, 0);
    allocated += allocations.load() - before;
    state.PauseTiming();
    // Emptied with timing paused, so every batch inserts into an empty table.
    connection->ExecuteSQL("DELETE FROM t");
    state.ResumeTiming();
  }
  Report(state, allocated);
}
BENCHMARK(BM_InsertBatch)->Unit(benchmark::kMillisecond);

void BM_InsertRawLoop(benchmark::State& state) {
  const Rows& rows = TestRows();
  sqlite3* db = bench::OpenRawMemoryDatabase();
  bench::Exec(db, kCreate);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, kInsert, -1, &statement, nullptr);
  int64_t allocated = 0;
  for (auto _ : state) {
    bench::Exec(db, "BEGIN");
    const int64_t before = allocations.load();
    for (int32_t i = 0; i < kRows; ++i) {
      const auto row = static_cast<size_t>(i);
      // The reset comes first so that the statement stepped on the previous row can be bound
      // again.
      sqlite3_reset(statement);
      sqlite3_bind_int64(statement, 1, i);
      sqlite3_bind_double(statement, 2, i * 0.25);
      // SQLITE_TRANSIENT makes SQLite copy the bytes with its own allocator, so these copies never
      // appear in allocs_per_row.
      sqlite3_bind_text(statement, 3, rows.rawTexts[row].data(), static_cast<int>(rows.rawTexts[row].size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_text(statement, 4, rows.rawDates[row].data(), static_cast<int>(rows.rawDates[row].size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_blob(statement, 5, rows.rawBlobs[row].data(), static_cast<int>(rows.rawBlobs[row].size()),
                        SQLITE_TRANSIENT);
      // SkipWithError marks the run as failed, but the loop goes on to the remaining rows.
      if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError("insert failed");
    }
    allocated += allocations.load() - before;
    state.PauseTiming();
    bench::Exec(db, "COMMIT");
    bench::Exec(db, "DELETE FROM t");
    state.ResumeTiming();
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  Report(state, allocated);
}
BENCHMARK(BM_InsertRawLoop)->Unit(benchmark::kMillisecond);

}  // namespace
