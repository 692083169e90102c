// The virtual data source over the in-memory test fixture: building and sorting a 1M-key local
// index beside std::sort of the same keys, 1M FindFirst lookups beside std::lower_bound, and a
// read of every value of 200,000 rows through the typed read beside GetValue with a Variant.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_size.h"
#include "memory_data_source.h"

namespace {

using namespace zbx;
using fixture::MemKind;
using fixture::TMemoryDataSource;

// kKeys sizes both the key sources and the probe list. kRows sizes the row source.
const int64_t kKeys = zbx::bench::Size<int64_t>(1'000'000, 2'000);
const int64_t kRows = zbx::bench::Size<int64_t>(200'000, 2'000);

// 1M rows of one column of the kind, random keys (texts of 8 to 16 letters).
TMemoryDataSource& KeySource(MemKind kind) {
  // One lazily filled source per kind. Int64 maps to slot 0, Double to slot 1, and every other
  // kind to slot 2. A slot is filled only while its RowCount is 0, and the fixed seed gives the
  // same keys on every run.
  static TMemoryDataSource sources[3];
  int slot = kind == MemKind::Int64 ? 0 : (kind == MemKind::Double ? 1 : 2);
  TMemoryDataSource& source = sources[slot];
  if (source.RowCount() == 0) {
    std::mt19937_64 rng(7);
    source.UseLocalIndexes = true;
    source.AddColumn("k", kind);
    for (int64_t i = 0; i < kKeys; ++i) {
      if (kind == MemKind::Int64) {
        // Keys fall in [0, 4 × kKeys). For 1,000,000 keys that is 0 to 3,999,999, so duplicates
        // are possible and many probes match no key exactly.
        source.AddRow({static_cast<int64_t>(rng() % (kKeys * 4))});
      } else if (kind == MemKind::Double) {
        source.AddRow({std::uniform_real_distribution<double>(-1e6, 1e6)(rng)});
      } else {
        // 8 + rng() % 9 gives lengths 8 to 16.
        std::string text(8 + rng() % 9, ' ');
        for (char& c : text) c = static_cast<char>('a' + rng() % 26);
        source.AddRow({text});
      }
    }
  }
  return source;
}

// Builds a constraint set with a single term on column 0 and makes that term the current one.
TVirtualConstraint TermOf(uint8_t operation, const TVirtualValue& value) {
  TVirtualConstraint set;
  set.Items.push_back(fixture::MakeItem(0, operation, value));
  set.CurrentItem = 0;
  return set;
}

MemKind KindArg(const benchmark::State& state) { return static_cast<MemKind>(state.range(0)); }

void BM_LocalIndexBuildAndSort(benchmark::State& state) {
  TMemoryDataSource& source = KeySource(KindArg(state));
  for (auto _ : state) {
    // The same integer term is used for all three kinds. It is rebuilt inside the timed loop, so
    // its construction is counted along with the index build.
    TVirtualConstraint set = TermOf(voGreaterOrEqual, fixture::IntValue(0));
    benchmark::DoNotOptimize(source.CreateLocalIndex(set));
    state.PauseTiming();
    // Constraints are cleared with timing paused, so each iteration starts from the same cleared
    // state.
    source.ClearConstraints();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_LocalIndexBuildAndSort)->Arg(0)->Arg(1)->Arg(2)->ArgName("kind")->Unit(benchmark::kMillisecond);

// The reference: the same keys copied out of the columns and sorted with std::sort.
void BM_StdSortOfTheKeys(benchmark::State& state) {
  TMemoryDataSource& source = KeySource(KindArg(state));
  // The copy is taken inside the timed loop, so the sort's time includes copying the keys out of
  // the column. Ints, Reals or Texts is picked to match the kind.
  TMemoryDataSource::Column& column = source.GetColumn(0);
  for (auto _ : state) {
    if (KindArg(state) == MemKind::Int64) {
      std::vector<int64_t> keys(column.Ints);
      std::sort(keys.begin(), keys.end());
      benchmark::DoNotOptimize(keys.data());
    } else if (KindArg(state) == MemKind::Double) {
      std::vector<double> keys(column.Reals);
      std::sort(keys.begin(), keys.end());
      benchmark::DoNotOptimize(keys.data());
    } else {
      std::vector<std::string> keys(column.Texts);
      std::sort(keys.begin(), keys.end());
      benchmark::DoNotOptimize(keys.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdSortOfTheKeys)->Arg(0)->Arg(1)->Arg(2)->ArgName("kind")->Unit(benchmark::kMillisecond);

const std::vector<int64_t>& Probes() {
  // Built once with its own seed, over the same range as the integer keys, so the two lookup
  // benchmarks use the same probes.
  static const std::vector<int64_t> probes = [] {
    std::mt19937_64 rng(11);
    std::vector<int64_t> p(kKeys);
    for (int64_t& v : p) v = static_cast<int64_t>(rng() % (kKeys * 4));
    return p;
  }();
  return probes;
}

void BM_FindFirstLookups(benchmark::State& state) {
  TMemoryDataSource& source = KeySource(MemKind::Int64);
  TVirtualConstraint set = TermOf(voGreaterOrEqual, fixture::IntValue(0));
  // PlanLocalIndex runs before PrepareSearch, and set.Index is read only after both. The index and
  // the term's value are bound once; each probe only overwrites value.AsInt64 and reuses the same
  // set.
  source.PlanLocalIndex(set);
  source.PrepareSearch(set);
  TVirtualLocalIndex& index = *set.Index;
  TVirtualValue& value = set.Items[0].Value;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int64_t probe : Probes()) {
      value.AsInt64 = probe;
      // The FindFirst results are summed and passed to DoNotOptimize, so the lookups cannot be
      // dropped.
      sum += index.FindFirst(set);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  // Runs after timing ends, so later users of this source start without these constraints.
  source.ClearConstraints();
}
BENCHMARK(BM_FindFirstLookups)->Unit(benchmark::kMillisecond);

void BM_StdLowerBoundLookups(benchmark::State& state) {
  // The copy and sort happen before timing, so only the lower_bound calls are measured. Summing
  // positions mirrors the sum of FindFirst results.
  std::vector<int64_t> keys(KeySource(MemKind::Int64).GetColumn(0).Ints);
  std::sort(keys.begin(), keys.end());
  for (auto _ : state) {
    int64_t sum = 0;
    for (int64_t probe : Probes()) sum += std::lower_bound(keys.begin(), keys.end(), probe) - keys.begin();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdLowerBoundLookups)->Unit(benchmark::kMillisecond);

// 200,000 rows of an integer, a double, a text, a date and a blob.
TMemoryDataSource& RowSource() {
  // Filled once. Row i holds i, i × 0.25, "customer i", 45000 + i % 1000, and 16 bytes each equal
  // to char(i). Row 1001, for example, has price 250.25 and day 45001.
  static TMemoryDataSource source;
  if (source.RowCount() == 0) {
    source.AddColumn("id", MemKind::Int64);
    source.AddColumn("price", MemKind::Double);
    source.AddColumn("name", MemKind::Text);
    source.AddColumn("day", MemKind::Date);
    source.AddColumn("data", MemKind::Blob);
    for (int64_t i = 0; i < kRows; ++i)
      source.AddRow({i, i * 0.25, "customer " + std::to_string(i), 45000.0 + static_cast<double>(i % 1000),
                     std::string(16, static_cast<char>(i))});
  }
  return source;
}

void BM_ColumnReadTyped(benchmark::State& state) {
  TMemoryDataSource& source = RowSource();
  for (auto _ : state) {
    int64_t sum = 0;
    TVirtualTypedValue value;
    // Record numbers run from 1 to kRows.
    for (int64_t id = 1; id <= kRows; ++id) {
      source.SetRecordNo(id);
      for (int32_t field = 0; field < 5; ++field) {
        source.GetTypedValue(field, value);
        // Every one of the 5 fields adds its AsInt64 and its byte length, so no read is unused.
        sum += value.AsInt64 + static_cast<int64_t>(value.Bytes.size());
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  // Each row counts 5 items, one per field.
  state.SetItemsProcessed(state.iterations() * kRows * 5);
}
BENCHMARK(BM_ColumnReadTyped)->Unit(benchmark::kMillisecond);

void BM_ColumnReadGetValue(benchmark::State& state) {
  TMemoryDataSource& source = RowSource();
  for (auto _ : state) {
    int64_t sum = 0;
    Variant value;
    bool isNull;
    for (int64_t id = 1; id <= kRows; ++id) {
      source.SetRecordNo(id);
      for (int32_t field = 0; field < 5; ++field) {
        // Every GetValue is paired with a FreeValue, so the measured cost includes releasing each
        // Variant.
        source.GetValue(value, field, isNull);
        sum += value.Type();
        source.FreeValue(value);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows * 5);
}
BENCHMARK(BM_ColumnReadGetValue)->Unit(benchmark::kMillisecond);

}  // namespace
