// Equal keys in the tags of both index formats, the MDX rows beside the CDX ones in the same run:
// - 40,000 appends of records whose tagged NAME C(20) holds one value for all (a status or flag
//   column), to a dBase IV table (MDX tag) and to a FoxPro 2 table (CDX tag), beside the same
//   appends with a value of their own each;
// - 2,000 updates that move a record's key between two runs of equal keys in a table of 40,000.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_folder.h"
#include "bench_size.h"
#include "dbase_bench_table.h"
#include "dbf/dbf_table_classes.h"

namespace {

using namespace zbx;

const int32_t kAppends = zbx::bench::Size(40'000, 400);
const int32_t kUpdates = zbx::bench::Size(2'000, 20);

const std::string& Folder() {
  static const std::string folder = MakeBenchFolder("/tmp/zbx-equal-keys-bench-XXXXXX");
  return folder;
}

void Append(TDBFDBase& table, int32_t count, bool equal) {
  TVirtualValues values(2);
  values[0].ValueType = vvAnsiText;
  values[1].ValueType = vvInteger;
  for (int32_t i = 0; i < count; ++i) {
    values[0].Value = Variant::FromAnsiString(equal ? "active" : "customer " + std::to_string((i * 7919) % count));
    values[1].Value = Variant::FromInt64(i);
    table.AppendRecord(values);
  }
}

TDBFFormat FormatOf(const benchmark::State& state) { return state.range(0) == 0 ? dfdBaseIV : dfFoxPro2; }

// Arg 0: MDX, 1: CDX.
void AppendRows(benchmark::State& state, bool equal) {
  const TDBFFormat format = FormatOf(state);
  for (auto _ : state) {
    state.PauseTiming();
    auto table = bench::MakeBenchTable(Folder(), equal ? "equal.dbf" : "each.dbf", true, format);
    state.ResumeTiming();
    Append(*table, kAppends, equal);
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}

void BM_Append40kEqualKeys(benchmark::State& state) { AppendRows(state, true); }
void BM_Append40kKeysOfTheirOwn(benchmark::State& state) { AppendRows(state, false); }
BENCHMARK(BM_Append40kEqualKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append40kKeysOfTheirOwn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Each update moves a record's key from one run of equal keys to the other ("active" to
// "closed" and back): its entry is found among the equal keys and put in among the others.
void BM_Update2kAmong40kEqualKeys(benchmark::State& state) {
  const TDBFFormat format = FormatOf(state);
  auto table = bench::MakeBenchTable(Folder(), "updated.dbf", true, format);
  Append(*table, kAppends, true);
  TVirtualValues values(2);
  values[0].ValueType = vvAnsiText;
  values[1].ValueType = vvInteger;
  for (auto _ : state) {
    for (int32_t i = 0; i < kUpdates; ++i) {
      const int32_t recNo = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % kAppends);
      table->SetRecNo(recNo);
      table->ReadRecord();
      const bool active = table->GetFieldText(0).rfind("active", 0) == 0;
      values[0].Value = Variant::FromAnsiString(active ? "closed" : "active");
      values[1].Value = Variant::FromInt64(i);
      table->UpdateRecord(values);
    }
  }
  state.SetItemsProcessed(state.iterations() * kUpdates);
}
BENCHMARK(BM_Update2kAmong40kEqualKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
