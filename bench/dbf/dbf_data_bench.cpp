// The DBF data source through its contract, each beside its reference in the same run:
// - a full scan of 200,000 records (N(8,0), C(20), D, N(12,2), L) through FindRecord /
//   NextRecord and the typed read of every column, beside the table object's own read of the
//   same values;
// - 10,000 row-id lookups in cmShared (files closed after each statement) and cmExclusive;
// - a local index over 1M records (integer, double and text keys) built once, then filtered
//   queries that reuse it, beside the same queries by scan.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench_size.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_props.h"
#include "bench_folder.h"

namespace {

using namespace zbx;

// One folder, made on first use, holds both tables written by MakeTable.
const std::string& Folder() {
  static const std::string folder = MakeBenchFolder("/tmp/zbx-dbf-data-bench-XXXXXX");
  return folder;
}

// A table of `count` records: ID N(8,0), NAME C(20), DAY D, PRICE N(12,2), OK L.
std::string MakeTable(const std::string& name, int32_t count) {
  std::string path = Folder() + "/" + name + ".dbf";
  std::ofstream out(path, std::ios::binary);
  std::string h(32, '\0');
  h[0] = 0x03;
  // Bytes 4 to 7 hold the count little-endian; for example, 200,000 = 0x30D40 is written as 40 0D
  // 03 00.
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  // 32 + 5 * 32 + 1 = 193 header bytes; a record is 1 + 8 + 20 + 8 + 12 + 1 = 50 bytes, including
  // the delete flag.
  const uint16_t headerLength = 32 + 5 * 32 + 1, recordLength = 1 + 8 + 20 + 8 + 12 + 1;
  h[8] = static_cast<char>(headerLength & 0xFF);
  h[9] = static_cast<char>(headerLength >> 8);
  h[10] = static_cast<char>(recordLength);
  h[29] = 0x03;
  struct Field {
    const char* Name;
    char Letter;
    uint8_t Length, Decimals;
  } fields[] = {{"ID", 'N', 8, 0}, {"NAME", 'C', 20, 0}, {"DAY", 'D', 8, 0}, {"PRICE", 'N', 12, 2}, {"OK", 'L', 1, 0}};
  for (const Field& f : fields) {
    std::string d(32, '\0');
    d.replace(0, std::string(f.Name).size(), f.Name);
    d[11] = f.Letter;
    d[16] = static_cast<char>(f.Length);
    // Offset 17 holds the decimal count, which is 2 only for PRICE.
    d[17] = static_cast<char>(f.Decimals);
    h += d;
  }
  out << h << '\x0D';
  char record[64];
  for (int32_t i = 0; i < count; ++i) {
    // The ID is (i * 7919) % count, so with 200,000 records, record 26 gets 205,894 % 200,000 =
    // 5,894. Names repeat every 9,973 records, DAY is YYYYMMDD in 1990–2019 with days 1–28, PRICE
    // is (i % 10007) * 0.25, and OK alternates F/T. Each output is exactly 50 characters.
    std::snprintf(record, sizeof record, " %8d%-20s%04d%02d%02d%12.2f%c", (i * 7919) % count,
                  ("name " + std::to_string(i % 9973)).c_str(), 1990 + i % 30, 1 + i % 12, 1 + i % 28,
                  (i % 10007) * 0.25, i % 2 ? 'T' : 'F');
    out << record;
  }
  out << '\x1A';
  return name;
}

// PrepareFields runs before any search, with an empty map of type names.
std::unique_ptr<TDBFData> Open(const std::string& name, TDBFConnectMode mode, TDBFIndexKind kind = ikNative) {
  auto data = std::make_unique<TDBFData>(Folder(), name, dfAuto);
  data->SetProp(prConnectMode, Variant::FromInt64(mode));
  data->SetProp(prIndexOnReading, Variant::FromInt64(kind));
  TVirtualTypeNames names;
  data->PrepareFields(names);
  return data;
}

const int32_t kScanRecords = zbx::bench::Size(200'000, 2'000);
const int32_t kIndexRecords = zbx::bench::Size(1'000'000, 4'000);
const int kRowIdLookups = zbx::bench::Size(10'000, 100);

const std::string& ScanTable() {
  // The file is written on the first call only; later calls just return its name.
  static const std::string name = MakeTable("scan", kScanRecords);
  return name;
}

const std::string& IndexTable() {
  static const std::string name = MakeTable("million", kIndexRecords);
  return name;
}

void BM_DataScanTyped(benchmark::State& state) {
  auto data = Open(ScanTable(), cmShared);
  TVirtualConstraint all;
  int64_t sum = 0;
  for (auto _ : state) {
    // A fresh copy of the empty constraint is made on each pass, because PrepareSearch and the
    // cursor calls receive it non-const.
    TVirtualConstraint cursor = all;
    data->PrepareSearch(cursor);
    // FindRecord gives the first record id and NextRecord the next; -1 ends the scan.
    // GetTypedValue then reads a column of the current record.
    for (int64_t id = data->FindRecord(&cursor); id != -1; id = data->NextRecord(id, &cursor)) {
      TVirtualTypedValue v;
      for (int32_t f = 0; f < 5; ++f) {
        data->GetTypedValue(f, v);
        // Adding the integer and the byte length uses every read without regard to the column's
        // type.
        sum += v.AsInt64 + static_cast<int64_t>(v.Bytes.size());
      }
    }
    data->Close();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kScanRecords);
}
BENCHMARK(BM_DataScanTyped)->Unit(benchmark::kMillisecond);

// The reference: the table object's own loop over the same values.
void BM_TableScanValues(benchmark::State& state) {
  auto data = Open(ScanTable(), cmShared);
  // The same data source is used, but its table object is walked directly, reading each non-null
  // field of every record.
  TDBFDBase& table = data->GetTable();
  TDBFFieldValue value;
  int64_t sum = 0;
  for (auto _ : state) {
    for (table.First(); !table.IsEof(); table.Next()) {
      // A failed record read ends the pass early.
      if (!table.ReadRecord()) break;
      for (int32_t f = 0; f < 5; ++f) {
        if (table.IsFieldNull(f)) continue;
        table.ReadFieldValue(f, value);
        sum += value.Integer + static_cast<int64_t>(value.Text.size());
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kScanRecords);
}
BENCHMARK(BM_TableScanValues)->Unit(benchmark::kMillisecond);

void BM_RowIdLookups(benchmark::State& state) {
  const auto mode = static_cast<TDBFConnectMode>(state.range(0));
  auto data = Open(ScanTable(), mode);
  // One equality item on kRowIdField; only its value changes per lookup.
  TVirtualConstraint lookup;
  lookup.Items.resize(1);
  lookup.Items[0].FieldIndex = kRowIdField;
  lookup.Items[0].Operation = voEqual;
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRowIdLookups; ++i) {
      TVirtualConstraint cursor = lookup;
      // Ids are visited in scattered order: 1 + i * 7919 mod kScanRecords, so i = 26 with 200,000
      // records gives 1 + 5,894 = 5,895.
      cursor.Items[0].Value.SetInt64(1 + (static_cast<int64_t>(i) * 7919) % kScanRecords);
      data->PrepareSearch(cursor);
      // The found id is added too, so a miss (-1) shows in the sum.
      sum += data->FindRecord(&cursor);
      TVirtualTypedValue v;
      data->GetTypedValue(0, v);
      sum += v.AsInt64;
      // The source is closed only when CloseWhenUnused is set; otherwise its files stay open into
      // the next lookup.
      if (data->CloseWhenUnused) data->Close();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRowIdLookups);
}
BENCHMARK(BM_RowIdLookups)->Arg(cmShared)->Arg(cmExclusive)->Unit(benchmark::kMillisecond);

// A filtered query: ID (integer), PRICE (double) or NAME (text) within a narrow range.
TVirtualConstraint RangeQuery(int32_t field, int i) {
  TVirtualConstraint set;
  set.Items.resize(2);
  for (TVirtualConstraintItem& item : set.Items) {
    item.FieldIndex = field;
    item.Comparable = true;
  }
  set.Items[0].Operation = voGreaterOrEqual;
  set.Items[1].Operation = voLess;
  if (field == 0) {
    set.Items[0].Value.SetInt64(i * 997);
    set.Items[1].Value.SetInt64(i * 997 + 50);
  } else if (field == 3) {
    set.Items[0].Value.SetDouble(i * 2.5);
    set.Items[1].Value.SetDouble(i * 2.5 + 0.5);
  } else {
    set.Items[0].Value.SetAnsiText("name " + std::to_string(1000 + i));
    set.Items[1].Value.SetAnsiText("name " + std::to_string(1000 + i) + "1");
  }
  set.CurrentItem = 0;
  return set;
}

// The plan is taken by value so each query works on its own copy. PlanLocalIndex runs before
// PrepareSearch, and the answer is the number of ids returned.
int64_t RunQuery(TDBFData& data, TVirtualConstraint plan) {
  data.PlanLocalIndex(plan);
  data.PrepareSearch(plan);
  int64_t rows = 0;
  for (int64_t id = data.FindRecord(&plan); id != -1; id = data.NextRecord(id, &plan)) ++rows;
  return rows;
}

void BM_LocalIndexBuild(benchmark::State& state) {
  const int32_t field = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    // A new source opened with ikLocal on every iteration, so its first query pays for indexing
    // all kIndexRecords records; Iterations(1) times this once per field.
    auto data = Open(IndexTable(), cmExclusive, ikLocal);
    benchmark::DoNotOptimize(RunQuery(*data, RangeQuery(field, 1)));
  }
  state.SetItemsProcessed(state.iterations() * kIndexRecords);
}
BENCHMARK(BM_LocalIndexBuild)->Arg(0)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LocalIndexQueries(benchmark::State& state) {
  const int32_t field = static_cast<int32_t>(state.range(0));
  auto data = Open(IndexTable(), cmExclusive, ikLocal);
  // This untimed query builds the index, so the timed loop measures only queries that reuse it.
  RunQuery(*data, RangeQuery(field, 0));
  int i = 0;
  // ++i % 1000 runs 1 to 999 and then 0, moving the range along the keys.
  for (auto _ : state) benchmark::DoNotOptimize(RunQuery(*data, RangeQuery(field, ++i % 1000)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalIndexQueries)
    ->Arg(0)
    ->Arg(3)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(zbx::bench::Size(1000, 3));

void BM_ScanQueries(benchmark::State& state) {
  const int32_t field = static_cast<int32_t>(state.range(0));
  // ikNative, so these queries are the scan reference; only a few iterations are run because each
  // one reads the whole table.
  auto data = Open(IndexTable(), cmExclusive, ikNative);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(RunQuery(*data, RangeQuery(field, ++i % 1000)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanQueries)->Arg(0)->Arg(3)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(zbx::bench::Size(5, 1));

}  // namespace
