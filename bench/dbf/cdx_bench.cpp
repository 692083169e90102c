// The compound index on its main roads, each beside what it is measured against:
// - 100,000 appends to a Visual FoxPro table with a tag on an I field, and with a tag on a
//   C(40) field, beside the same appends without an index;
// - 1,000 appends as single cmShared statements to a table of 100,000 records with both tags,
//   beside the same appends without an index;
// - 10,000 point lookups through an I tag of a 200,000-record table (key built, tag searched,
//   record read) beside one scan of the table (the cost of one lookup without the tag) and
//   beside the same lookups in a native SQLite table with an index (in memory).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_size.h"
#include "dbf/cdx_file.h"
#include "dbf/dbf_table_classes.h"

namespace {

using namespace zbx;

const int32_t kAppends = zbx::bench::Size(100'000, 1'000);
const int32_t kTableRecords = zbx::bench::Size(200'000, 2'000);
const int32_t kLookups = zbx::bench::Size(10'000, 100);
const int32_t kSharedAppends = zbx::bench::Size(1'000, 10);

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/zbx-cdx-bench-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    return std::string(pattern);
  }();
  return folder;
}

// An empty Visual FoxPro table ID I, NAME C(40); with `tagField` >= 0 a production index with
// one tag on that field (2: one tag on each).
std::unique_ptr<TDBFDBase> NewTable(const std::string& name, int32_t tagField) {
  std::string h(32, '\0');
  h[0] = 0x30;
  h[8] = static_cast<char>((32 + 64 + 264) & 0xFF);
  h[9] = static_cast<char>((32 + 64 + 264) >> 8);
  h[10] = 1 + 4 + 40;
  h[28] = tagField >= 0 ? 0x01 : 0x00;
  h[29] = 0x03;
  std::string id(32, '\0'), text(32, '\0');
  id.replace(0, 2, "ID");
  id[11] = 'I';
  id[12] = 1;
  id[16] = 4;
  id[18] = 0x04;
  text.replace(0, 4, "NAME");
  text[11] = 'C';
  text[12] = 5;
  text[16] = 40;
  std::string file = h + id + text + "\x0D" + std::string(263, '\0') + "\x1A";
  std::ofstream(Folder() + "/" + name + ".dbf", std::ios::binary | std::ios::trunc) << file;
  std::unique_ptr<TDBFDBase> table = DBFClassForFormat(dfVisualFoxPro).Create(Folder(), name + ".dbf", dfVisualFoxPro);
  TDBFTableOptions options;
  options.ConnectMode = cmExclusive;
  table->SetOptions(options);
  table->Open();
  TIndexFieldArray tags;
  if (tagField == 0 || tagField == 2) tags.push_back({0, "ID"});
  if (tagField == 1 || tagField == 2) tags.push_back({1, "NAME"});
  if (!tags.empty()) CDXFileClass().Create(*table, Folder() + "/" + name + ".cdx", true, tags);
  table->Reopen(false, false);
  return table;
}

void Append(TDBFDBase& table, int32_t count) {
  TVirtualValues row(2);
  row[0].ValueType = vvInteger;
  row[1].ValueType = vvAnsiText;
  char name[48];
  for (int32_t i = 0; i < count; ++i) {
    // Keys in no particular order.
    const int32_t id = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % count);
    row[0].Value = Variant::FromInt64(id);
    std::snprintf(name, sizeof name, "customer %08d of the region", id);
    row[1].Value = Variant::FromAnsiString(name);
    table.AppendRecord(row);
  }
}

// 1,000 appends as single statements in cmShared (the files opened for each and closed after
// it) to a table of 100,000 records, with a tag on each field (arg 1) beside none (arg 0): the
// first change after opening reads the upper nodes of every tag.
void BM_SharedAppends1kTo100k(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  auto table = NewTable(indexed ? "shared2" : "shared0", indexed ? 2 : -1);
  Append(*table, kAppends);
  TDBFTableOptions options;
  options.ConnectMode = cmShared;
  table->SetOptions(options);
  table->Close();
  TVirtualValues row(2);
  row[0].ValueType = vvInteger;
  row[1].ValueType = vvAnsiText;
  row[0].Value = Variant::FromInt64(kAppends / 2);
  row[1].Value = Variant::FromAnsiString("customer in the middle");
  for (auto _ : state) {
    for (int32_t i = 0; i < kSharedAppends; ++i) {
      table->AppendRecord(row);
      table->Close();
    }
  }
  state.SetItemsProcessed(state.iterations() * kSharedAppends);
}
BENCHMARK(BM_SharedAppends1kTo100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Append100kWithoutIndex(benchmark::State& state) {
  for (auto _ : state) {
    auto table = NewTable("plain", -1);
    Append(*table, kAppends);
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(BM_Append100kWithoutIndex)->Unit(benchmark::kMillisecond);

void BM_Append100kIntTag(benchmark::State& state) {
  for (auto _ : state) {
    auto table = NewTable("itag", 0);
    Append(*table, kAppends);
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(BM_Append100kIntTag)->Unit(benchmark::kMillisecond);

void BM_Append100kChar40Tag(benchmark::State& state) {
  for (auto _ : state) {
    auto table = NewTable("ctag", 1);
    Append(*table, kAppends);
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(BM_Append100kChar40Tag)->Unit(benchmark::kMillisecond);

// The 200,000-record table with an ID tag, made once.
TDBFDBase& LookupTable() {
  static std::unique_ptr<TDBFDBase> table = [] {
    auto t = NewTable("lookup", 0);
    Append(*t, kTableRecords);
    return t;
  }();
  return *table;
}

void BM_CdxPointLookups10k(benchmark::State& state) {
  TDBFDBase& table = LookupTable();
  auto& index = dynamic_cast<TCDXFile&>(*table.GetIndexFile());
  TVirtualValue value;
  value.ValueType = vvInteger;
  TIndexKey key, found;
  int64_t hits = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kLookups; ++i) {
      value.Value = Variant::FromInt64(static_cast<int64_t>(i) * 19 % kTableRecords);
      table.BuildIndexKey(key, value, 0, 0);
      bool equal;
      TIndexPath path = index.Seek(0, key, equal);
      int32_t recNo;
      if (equal && index.GetEntry(path, 0, found, recNo)) {
        table.SetRecNo(recNo - 1);
        hits += table.ReadRecord();
      }
    }
  }
  if (hits != static_cast<int64_t>(state.iterations()) * kLookups) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_CdxPointLookups10k)->Unit(benchmark::kMillisecond);

void BM_ScanForOneKey(benchmark::State& state) {
  TDBFDBase& table = LookupTable();
  int64_t hits = 0;
  for (auto _ : state) {
    for (table.First(); !table.IsEof(); table.Next()) {
      if (!table.ReadRecord()) break;
      TDBFFieldValue v;
      table.ReadFieldValue(0, v);
      hits += v.Integer == 4242;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kTableRecords);
}
BENCHMARK(BM_ScanForOneKey)->Unit(benchmark::kMillisecond);

void BM_SqlitePointLookups10k(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER, name TEXT); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  char name[48];
  for (int32_t i = 0; i < kTableRecords; ++i) {
    const int32_t id = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % kTableRecords);
    std::snprintf(name, sizeof name, "customer %08d of the region", id);
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name, -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT; CREATE INDEX t_id ON t(id)", nullptr, nullptr, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM t WHERE id = ?", -1, &select, nullptr);
  int64_t hits = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kLookups; ++i) {
      sqlite3_bind_int(select, 1, static_cast<int>(static_cast<int64_t>(i) * 19 % kTableRecords));
      hits += sqlite3_step(select) == SQLITE_ROW;
      sqlite3_reset(select);
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  if (hits != static_cast<int64_t>(state.iterations()) * kLookups) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_SqlitePointLookups10k)->Unit(benchmark::kMillisecond);

}  // namespace
