// sum(TRUNCATE(x, 0)) over 1,000,000 rows: our registered TRUNCATE (arguments and result through
// variants; SQLite has no function of the name) beside SQLite's built-in trunc(x), which gives the
// same values, on a plain database without our functions. The difference is the cost of the
// function bridge.
#include <benchmark/benchmark.h>

#include "bench_size.h"
#include "lite_bench_support.h"

namespace {

using namespace zbx;

const int64_t kRows = zbx::bench::Size<int64_t>(1'000'000, 1'000);
const std::string kFill =
    "CREATE TABLE t(x REAL);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) + ") "
    "INSERT INTO t SELECT i * 0.001 FROM n;";

void BM_SumOfRegisteredTruncate(benchmark::State& state) {
  auto connection = bench::OpenMemoryConnection();
  bench::Exec(connection->GetDatabaseHandle(), kFill.c_str());
  for (auto _ : state)
    benchmark::DoNotOptimize(bench::StepAll(connection->GetDatabaseHandle(), "SELECT sum(TRUNCATE(x, 0)) FROM t"));
  state.counters["rows_per_s"] = benchmark::Counter(
      static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SumOfRegisteredTruncate)->Unit(benchmark::kMillisecond);

void BM_SumOfBuiltInTrunc(benchmark::State& state) {
  sqlite3* db = bench::OpenRawMemoryDatabase();
  bench::Exec(db, kFill.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(bench::StepAll(db, "SELECT sum(trunc(x)) FROM t"));
  state.counters["rows_per_s"] = benchmark::Counter(
      static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  sqlite3_close(db);
}
BENCHMARK(BM_SumOfBuiltInTrunc)->Unit(benchmark::kMillisecond);

}  // namespace
