// 100,000 rows of three columns (integer, double, text) into an in-memory table: through the
// SQLite loader with AutoCommit and a commit every 10,000 rows, and through a raw
// prepare/bind/step loop in one transaction over the same values. Both include their commits.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_size.h"
#include "lite_bench_support.h"
#include "sqlengine/lite_props.h"
#include "sqlengine/sqlite_loader.h"

namespace {

using namespace zbx;

const int32_t kRows = zbx::bench::Size(100000, 1000);
constexpr const char* kCreate = "CREATE TABLE t(i INTEGER, d REAL, s TEXT)";

// Built once and shared by both benchmarks, so making the values stays out of the timed loops.
// rawTexts keeps the plain strings for the raw loop's bind, and texts wraps the same strings as
// Variants for the loader.
struct Rows {
  std::vector<Variant> ints, doubles, texts;
  std::vector<std::string> rawTexts;

  Rows() {
    for (int32_t i = 0; i < kRows; ++i) {
      ints.push_back(Variant::FromInteger(i));
      doubles.push_back(Variant::FromDouble(i * 0.25));
      // Row 3, for example, gets the integer 3, the double 0.75 and the text "name number 3". The
      // Variant on the next line is made from the string that was just pushed.
      rawTexts.push_back("name number " + std::to_string(i));
      texts.push_back(Variant::FromAnsiString(rawTexts.back()));
    }
  }
};

// A function-local static, so it is built on the first call. Both benchmarks call it before their
// timed loop, so the build is never timed.
const Rows& TestRows() {
  static const Rows rows;
  return rows;
}

// With kIsRate, iterations × kRows is divided by the elapsed time. For example, 5 iterations of
// 100,000 rows in 2 seconds give 250,000 rows per second.
void Report(benchmark::State& state) {
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}

void BM_SQLiteLoader(benchmark::State& state) {
  const Rows& rows = TestRows();
  auto connection = bench::OpenMemoryConnection();
  connection->ExecuteSQL(kCreate);
  std::unique_ptr<TCRLoader> loader = connection->ClassType().GetLoaderClass().Create();
  loader->SetConnection(connection.get());
  loader->TableName = "t";
  // Paired by position: column c gets names[c] and types[c]. The column indexes 0, 1 and 2 passed
  // to PutColumnData below follow this same order.
  const char* names[] = {"i", "d", "s"};
  const DataType types[] = {dtInt32, dtFloat, dtString};
  for (int32_t c = 0; c < 3; ++c) {
    TCRLoaderColumn* column = loader->CreateColumn();
    column->Name = names[c];
    column->SetDataType(types[c]);
  }
  // Both properties are set once, before timing starts, so every iteration runs under the same
  // commit settings.
  loader->SetProp(prAutoCommitFlag, Variant::FromBoolean(true));
  loader->SetProp(prCommitInterval, Variant::FromInteger(10000));
  for (auto _ : state) {
    loader->Prepare();
    for (int32_t i = 0; i < kRows; ++i) {
      const auto row = static_cast<size_t>(i);
      // The row number passed is i + 1, so the first row is row 1.
      loader->PutColumnData(0, i + 1, rows.ints[row]);
      loader->PutColumnData(1, i + 1, rows.doubles[row]);
      loader->PutColumnData(2, i + 1, rows.texts[row]);
    }
    // FlushRow comes before Finish, and both sit inside the timed region.
    loader->FlushRow();
    loader->Finish();
    state.PauseTiming();
    // The count check and the DELETE run with timing paused. The DELETE empties the table for the
    // next iteration, and any count other than kRows marks the run as failed.
    if (bench::StepAll(connection->GetDatabaseHandle(), "SELECT 1 FROM t") != kRows) state.SkipWithError("rows lost");
    connection->ExecuteSQL("DELETE FROM t");
    state.ResumeTiming();
  }
  Report(state);
}
BENCHMARK(BM_SQLiteLoader)->Unit(benchmark::kMillisecond);

void BM_SQLiteLoaderRawLoop(benchmark::State& state) {
  const Rows& rows = TestRows();
  sqlite3* db = bench::OpenRawMemoryDatabase();
  bench::Exec(db, kCreate);
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    // The statement is prepared and finalized inside each iteration, so its preparation is part of
    // the timed cost.
    sqlite3_prepare_v2(db, "INSERT INTO t(i,d,s) VALUES (?,?,?)", -1, &statement, nullptr);
    bench::Exec(db, "BEGIN");
    for (int32_t i = 0; i < kRows; ++i) {
      const auto row = static_cast<size_t>(i);
      sqlite3_reset(statement);
      sqlite3_bind_int64(statement, 1, i);
      sqlite3_bind_double(statement, 2, i * 0.25);
      // The length is passed explicitly. SQLITE_TRANSIENT makes SQLite take its own copy of the
      // text.
      sqlite3_bind_text(statement, 3, rows.rawTexts[row].data(), static_cast<int>(rows.rawTexts[row].size()),
                        SQLITE_TRANSIENT);
      if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError("insert failed");
    }
    bench::Exec(db, "COMMIT");
    sqlite3_finalize(statement);
    state.PauseTiming();
    // The table is emptied untimed, so each iteration inserts into an empty table, as the loader
    // benchmark does.
    bench::Exec(db, "DELETE FROM t");
    state.ResumeTiming();
  }
  sqlite3_close(db);
  Report(state);
}
BENCHMARK(BM_SQLiteLoaderRawLoop)->Unit(benchmark::kMillisecond);

}  // namespace
