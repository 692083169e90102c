// SELECT UPPER(x) over 1,000,000 rows: the library's UPPER registered on a DBF function manager
// beside SQLite's built-in upper on a plain database. Texts reach the function as UTF-16 by
// default, as the stored UTF-8 bytes with prAnsiTexts.
#include <benchmark/benchmark.h>

#include "bench_size.h"
#include "../sqlengine/lite_bench_support.h"
#include "dbf/dbf_sql_functions.h"

namespace {

using namespace zbx;

// The row count for the fill; each timed run of the query visits this many rows.
const int64_t kRows = zbx::bench::Size<int64_t>(1'000'000, 1'000);
// A recursive CTE counts i from 1 to kRows and inserts one text per i; for example, i = 10000
// gives 'name 27 of row 10000', since 10000 % 9973 = 27.
const std::string kFill =
    "CREATE TABLE t(x TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) + ") "
    "INSERT INTO t SELECT 'name ' || (i % 9973) || ' of row ' || i FROM n;";
// UPPER runs once per row, and sum(length(...)) folds the results into one value, so the query
// returns a single row whatever kRows is.
constexpr const char* kQuery = "SELECT sum(length(UPPER(x))) FROM t";

// Create hands back a TCRConnection, and the static_cast takes it to be a TSQLiteConnection. The
// properties and the DBF function manager are set before Connect; the DBF functions are registered
// on that manager after Connect.
std::unique_ptr<TSQLiteConnection> OpenDBFConnection(bool ansiTexts) {
  std::unique_ptr<TCRConnection> made = TSQLiteConnectionClass::Instance().Create();
  auto connection = std::unique_ptr<TSQLiteConnection>(static_cast<TSQLiteConnection*>(made.release()));
  connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
  connection->SetProp(prAnsiTexts, Variant::FromBoolean(ansiTexts));
  connection->FunctionManager = std::make_unique<TDBFFunctionManager>(*connection);
  connection->Connect("");
  RegisterDBFFunctions(connection->GetFunctionManager());
  return connection;
}

// kIsRate makes the library divide kRows times the iteration count by the elapsed time, which
// reports rows per second.
void SetRowRate(benchmark::State& state) {
  state.counters["rows_per_s"] = benchmark::Counter(
      static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RegisteredUpper(benchmark::State& state) {
  auto connection = OpenDBFConnection(state.range(0) != 0);
  bench::Exec(connection->GetDatabaseHandle(), kFill.c_str());
  // An untimed warm-up run of the query must return 1, the aggregate's single row; any other
  // result marks the benchmark as failed.
  if (bench::StepAll(connection->GetDatabaseHandle(), kQuery) != 1) state.SkipWithError("the query failed");
  for (auto _ : state) benchmark::DoNotOptimize(bench::StepAll(connection->GetDatabaseHandle(), kQuery));
  SetRowRate(state);
}
// Arg 0 leaves prAnsiTexts off, so texts reach the function as UTF-16; Arg 1 turns it on.
BENCHMARK(BM_RegisteredUpper)->ArgName("ansi_texts")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// This is the reference case: a raw SQLite database with no DBF function manager, so UPPER
// resolves to SQLite's own function over the same fill.
void BM_BuiltInUpper(benchmark::State& state) {
  sqlite3* db = bench::OpenRawMemoryDatabase();
  bench::Exec(db, kFill.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(bench::StepAll(db, kQuery));
  SetRowRate(state);
  sqlite3_close(db);
}
BENCHMARK(BM_BuiltInUpper)->Unit(benchmark::kMillisecond);

}  // namespace
