// The in-memory record list beside plain C++ containers doing the same work:
// 1M appends and a walk, sorting 1M rows by an integer and by a string key,
// filtering 1M rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench_size.h"
#include "foundation/byte_order.h"
#include "foundation/field_desc.h"
#include "foundation/field_spec.h"
#include "foundation/mem_data.h"

namespace {

const int32_t kRows = zbx::bench::Size(1'000'000, 2'000);

// (Id int32, Name string[15]) with values put straight into the slots.
class BenchTableBase : public zbx::TMemData {
public:
  // Two fields: Id at its DataOffset, and Name with room for 15 characters.
  void InternalInitFieldDescs() override {
    static const zbx::TFieldSpec specs[] = {{"Id", zbx::dtInt32}, {"Name", zbx::dtString, 15}};
    zbx::DescribeFields(*this, specs);
  }
  // Resets the record and then writes Id's bytes straight into its slot. StoreLE writes only the
  // value bytes, so Id's null state is cleared with a separate SetNull call, while Name goes
  // through PutFieldValue.
  void Fill(uint8_t* buf, int32_t id, const std::string& name) {
    InitRecord(buf);
    zbx::TFieldDesc* f0 = Fields->Items(0);
    zbx::TFieldDesc* f1 = Fields->Items(1);
    zbx::StoreLE<int32_t>(buf + f0->DataOffset, id);
    SetNull(f0, buf, false);
    PutFieldValue(f1, buf, name.data(), static_cast<uint16_t>(name.size()), false, false);
  }
};
using BenchTable = zbx::TDataInstance<BenchTableBase>;

// Multiplying in uint32_t wraps modulo 2^32 and the remainder keeps ids in 0..1000002, so ids
// arrive out of order. Scramble(0) is 0.
int32_t Scramble(int32_t i) { return static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) % 1000003u); }
// The product Scramble(i) * 7 is at most about 7,000,014, which fits in int32_t. The name is "n"
// plus at most six digits, within Name's 15 characters. NameOf(0) is "n0".
std::string NameOf(int32_t i) { return "n" + std::to_string(Scramble(i) * 7 % 999983); }

// One buffer is refilled for each row. The table is built before the timed loops that use it.
std::unique_ptr<BenchTableBase> MakeTable() {
  auto t = zbx::TData::Create<BenchTableBase>();
  t->InitFields();
  t->Open();
  std::vector<uint8_t> buf(static_cast<size_t>(t->RecordSize));
  for (int32_t i = 0; i < kRows; ++i) {
    t->Fill(buf.data(), Scramble(i), NameOf(i));
    t->AppendRecord(buf.data());
  }
  return t;
}

void BM_MemDataAppendAndWalk(benchmark::State& state) {
  for (auto _ : state) {
    BenchTable t;
    t.InitFields();
    t.Open();
    std::vector<uint8_t> buf(static_cast<size_t>(t.RecordSize));
    // Fill runs once, so the name and the null states are set for every row. The loop below
    // rewrites only Id's bytes.
    t.Fill(buf.data(), 0, "name");
    for (int32_t i = 0; i < kRows; ++i) {
      zbx::StoreLE<int32_t>(buf.data() + t.Fields->Items(0)->DataOffset, i);
      t.AppendRecord(buf.data());
    }
    int64_t sum = 0;
    t.SetToBegin();
    // GetNextRecord is called before each GetEOF test, so the loop adds a record only after a read
    // that did not reach the end.
    for (t.GetNextRecord(buf.data()); !t.GetEOF(); t.GetNextRecord(buf.data()))
      sum += zbx::LoadLE<int32_t>(buf.data() + t.Fields->Items(0)->DataOffset);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MemDataAppendAndWalk)->Unit(benchmark::kMillisecond);

void BM_VectorOfBuffersAppendAndWalk(benchmark::State& state) {
  // The table is used only for RecordSize and Id's offset, so the plain rows match the record
  // list's size and layout.
  BenchTable layout;
  layout.InitFields();
  const size_t size = static_cast<size_t>(layout.RecordSize);
  const int32_t offset = layout.Fields->Items(0)->DataOffset;
  for (auto _ : state) {
    std::vector<std::unique_ptr<uint8_t[]>> rows;
    std::vector<uint8_t> buf(size, 0);
    for (int32_t i = 0; i < kRows; ++i) {
      zbx::StoreLE<int32_t>(buf.data() + offset, i);
      auto row = std::make_unique<uint8_t[]>(size);
      std::memcpy(row.get(), buf.data(), size);
      rows.push_back(std::move(row));
    }
    int64_t sum = 0;
    for (const auto& row : rows) {
      // Each row is copied back into buf before Id is read, matching the copy that GetNextRecord
      // makes into its buffer.
      std::memcpy(buf.data(), row.get(), size);
      sum += zbx::LoadLE<int32_t>(buf.data() + offset);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_VectorOfBuffersAppendAndWalk)->Unit(benchmark::kMillisecond);

// The table is built once. Only SetIndexFieldNames(spec) is timed. Clearing the index while timing
// is paused lets each iteration sort from the unindexed order again.
void MemDataSort(benchmark::State& state, const char* spec) {
  auto t = MakeTable();
  for (auto _ : state) {
    t->SetIndexFieldNames(spec);
    state.PauseTiming();
    t->SetIndexFieldNames("");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
void BM_MemDataSortByInteger(benchmark::State& state) { MemDataSort(state, "Id"); }
void BM_MemDataSortByString(benchmark::State& state) { MemDataSort(state, "Name BIN"); }
BENCHMARK(BM_MemDataSortByInteger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemDataSortByString)->Unit(benchmark::kMillisecond);

// Row numbers sorted by the key of each row, the same work as the record list's sort.
template <typename Key>
void StdSortIndices(benchmark::State& state, Key (*keyOf)(int32_t)) {
  // The keys are computed outside the timed loop. iota refills the row numbers on each iteration,
  // so every sort starts from row order and never from the previous iteration's sorted output.
  std::vector<Key> keys(kRows);
  for (int32_t i = 0; i < kRows; ++i) keys[size_t(i)] = keyOf(i);
  std::vector<int32_t> index(kRows);
  for (auto _ : state) {
    std::iota(index.begin(), index.end(), 0);
    std::sort(index.begin(), index.end(), [&](int32_t a, int32_t b) { return keys[size_t(a)] < keys[size_t(b)]; });
    benchmark::DoNotOptimize(index.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
void BM_StdSortIndicesByInteger(benchmark::State& state) { StdSortIndices(state, Scramble); }
void BM_StdSortIndicesByString(benchmark::State& state) { StdSortIndices(state, NameOf); }
BENCHMARK(BM_StdSortIndicesByInteger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortIndicesByString)->Unit(benchmark::kMillisecond);

void BM_MemDataFilter(benchmark::State& state) {
  auto t = MakeTable();
  for (auto _ : state) {
    // Timed together with GetRecordCount. AND groups before OR here, which is the grouping
    // BM_PlainLoopFilter writes out explicitly.
    t->SetFilterText("Id > 250000 AND Id < 750000 OR Name LIKE 'n1%'");
    benchmark::DoNotOptimize(t->GetRecordCount());
    state.PauseTiming();
    t->SetFilterText("");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MemDataFilter)->Unit(benchmark::kMillisecond);

void BM_PlainLoopFilter(benchmark::State& state) {
  std::vector<int32_t> ids(kRows);
  std::vector<std::string> names(kRows);
  for (int32_t i = 0; i < kRows; ++i) {
    ids[size_t(i)] = Scramble(i);
    names[size_t(i)] = NameOf(i);
  }
  std::vector<uint8_t> visible(kRows);
  for (auto _ : state) {
    int32_t count = 0;
    for (size_t i = 0; i < size_t(kRows); ++i) {
      // rfind with position 0 is a starts-with test, matching LIKE 'n1%'. Storing visible mirrors
      // the per-row result that a filter keeps.
      bool v = (ids[i] > 250000 && ids[i] < 750000) || names[i].rfind("n1", 0) == 0;
      visible[i] = v;
      count += v;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainLoopFilter)->Unit(benchmark::kMillisecond);

}  // namespace
