// ORDER BY x COLLATE UniNoCase over 100,000 strings of mixed case (a few non-ASCII letters)
// beside COLLATE NOCASE on the same table.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "lite_bench_support.h"

namespace {

using namespace zbx;

// Builds an in-memory connection holding 100,000 strings of twelve entries each, drawn from the
// letter table with a fixed seed. Both ORDER BY cases therefore sort identical data on every run.
// All rows go in through one prepared statement, reset per row, inside a single transaction.
std::unique_ptr<TSQLiteConnection> ConnectionWithStrings() {
  auto connection = bench::OpenMemoryConnection();
  sqlite3* db = connection->GetDatabaseHandle();
  bench::Exec(db, "CREATE TABLE t(x TEXT); BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr);
  std::mt19937 random(17);
  const char* letters[] = {"a", "B", "c", "D", "e", "F", "g", "H", "\xc3\xa9", "\xc3\x89", "k", "L"};
  for (int i = 0; i < 100000; ++i) {
    std::string text;
    for (int n = 0; n < 12; ++n) text += letters[random() % std::size(letters)];
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because `text` is rebuilt on
    // the next pass.
    sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  bench::Exec(db, "COMMIT");
  return connection;
}

void OrderBy(benchmark::State& state, const char* sql) {
  auto connection = ConnectionWithStrings();
  // The table is filled once, before the loop, so only the query is timed: StepAll prepares it,
  // steps through the sorted rows and finalizes it.
  for (auto _ : state) benchmark::DoNotOptimize(bench::StepAll(connection->GetDatabaseHandle(), sql));
}

void BM_OrderByUniNoCase(benchmark::State& state) { OrderBy(state, "SELECT x FROM t ORDER BY x COLLATE UniNoCase"); }
BENCHMARK(BM_OrderByUniNoCase)->Unit(benchmark::kMillisecond);

// NOCASE is SQLite's built-in collation and folds only ASCII letters.
void BM_OrderByNoCase(benchmark::State& state) { OrderBy(state, "SELECT x FROM t ORDER BY x COLLATE NOCASE"); }
BENCHMARK(BM_OrderByNoCase)->Unit(benchmark::kMillisecond);

}  // namespace
