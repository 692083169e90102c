// The cost of the undo log and of its replay: 100,000 updates of a dBase IV table with a tag on
// the changed field, in one transaction followed by a commit, the same followed by a rollback,
// beside the same updates without a transaction.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_size.h"
#include "dbase_bench_table.h"

namespace {

using namespace zbx;

const int32_t kUpdates = zbx::bench::Size(100'000, 1'000);

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/zbx-undo-bench-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    return std::string(pattern);
  }();
  return folder;
}

std::string Name(int32_t i, int32_t round) { return "item " + std::to_string((i * 7919 + round * 104729) % 250'000); }

// A dBase IV table NAME C(20) (tagged), QTY N(10) with kUpdates records, kept open exclusively.
TDBFDBase& Table() {
  static std::unique_ptr<TDBFDBase> table = [] {
    auto t = bench::MakeBenchTable(Folder(), "u.dbf", true);
    TVirtualValues values(2);
    values[0].ValueType = vvAnsiText;
    values[1].ValueType = vvInteger;
    for (int32_t i = 0; i < kUpdates; ++i) {
      values[0].Value = Variant::FromAnsiString(Name(i, 0));
      values[1].Value = Variant::FromInt64(i);
      t->AppendRecord(values);
    }
    return t;
  }();
  return *table;
}

enum class Ending { None, Commit, Rollback };

void UpdateBenchmark(benchmark::State& state, Ending ending) {
  TDBFDBase& table = Table();
  TVirtualValues values(2);
  values[0].ValueType = vvAnsiText;
  values[1].ValueType = vvInteger;
  int32_t round = 0;
  for (auto _ : state) {
    ++round;
    if (ending != Ending::None) table.StartTransaction();
    for (int32_t i = 0; i < kUpdates; ++i) {
      values[0].Value = Variant::FromAnsiString(Name(i, round));
      values[1].Value = Variant::FromInt64(i + round);
      table.SetRecNo(i);
      table.UpdateRecord(values);
    }
    if (ending == Ending::Commit) table.CommitTransaction();
    if (ending == Ending::Rollback) table.RollbackTransaction();
  }
  state.SetItemsProcessed(state.iterations() * kUpdates);
}

void BM_Updates100kAutocommit(benchmark::State& state) { UpdateBenchmark(state, Ending::None); }
void BM_Updates100kThenCommit(benchmark::State& state) { UpdateBenchmark(state, Ending::Commit); }
void BM_Updates100kThenRollback(benchmark::State& state) { UpdateBenchmark(state, Ending::Rollback); }
BENCHMARK(BM_Updates100kAutocommit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Updates100kThenCommit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Updates100kThenRollback)->Unit(benchmark::kMillisecond);

}  // namespace
