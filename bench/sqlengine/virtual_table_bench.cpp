// The main road: a full scan of 200,000 rows x (integer, double, 20-character text, date,
// 10-character text) through the virtual table over the in-memory fixture into
// TCRVirtualRecordSet, every value read through the block view. Beside it, in the same run:
// (a) the same rows in a native in-memory table read by a raw sqlite3_step loop, (b) the native
// table through TSQLiteRecordSet, (c) the floor of any virtual table: a minimal module over the
// same rows (decode the row once in xNext, hand each value over in xColumn), read by the raw
// loop; and our module read by the raw loop. Also point lookups, inserts and the planning of a
// four-way join.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_size.h"
#include "foundation/byte_order.h"
#include "lite_bench_support.h"
#include "memory_data_source.h"
#include "sqlengine/sqlite_module.h"
#include "sqlengine/sqlite_record_set.h"
#include "sqlengine/virtual_connection.h"
#include "sqlengine/virtual_record_set.h"

namespace {

using namespace zbx;
using fixture::MemKind;
using fixture::TMemoryDataSource;

const int64_t kRows = zbx::bench::Size<int64_t>(200000, 2000);
constexpr double kFirstDay = 36526;  // 2000-01-01

// One source row shared by the virtual, native and minimal tables. dt counts days from kFirstDay.
struct Row {
  int64_t i;
  double d;
  std::string s;
  double dt;
  std::string c;
};

// Built once on the heap and never freed. All three tables read from it, so they hold the same
// values. For example, row 12 has s "customer 00000000012" (20 characters), c "C000000084" (12 ×
// 7, 10 characters) and dt 36538. dt repeats every 9,000 rows.
const std::vector<Row>& Rows() {
  static const auto* rows = [] {
    auto* made = new std::vector<Row>;
    char text[32], code[16];
    for (int64_t i = 0; i < kRows; ++i) {
      std::snprintf(text, sizeof text, "customer %011lld", static_cast<long long>(i));
      std::snprintf(code, sizeof code, "C%09lld", static_cast<long long>(i * 7 % 1000000000));
      made->push_back(Row{i, static_cast<double>(i) * 0.25, text, kFirstDay + static_cast<double>(i % 9000), code});
    }
    return made;
  }();
  return *rows;
}

// The columns follow the order of Row's members. The sizes 20 and 10 on columns 2 and 4 match the
// lengths of s and c.
void FillSource(TMemoryDataSource& source) {
  source.AddColumn("i", MemKind::Int64, dtUnknown, false, false, false);
  source.AddColumn("d", MemKind::Double);
  source.AddColumn("s", MemKind::Text);
  source.AddColumn("dt", MemKind::Date);
  source.AddColumn("c", MemKind::Text);
  source.FieldDescs[2].Size = 20;
  source.FieldDescs[4].Size = 10;
  for (const Row& row : Rows()) source.AddRow({row.i, row.d, row.s, row.dt, row.c});
}

// The virtual connection with the fixture table "data", kept for the program.
TCRVirtualConnection& VirtualConnection() {
  // Made once and never deleted. The unique_ptr is released and the pointer cast to the virtual
  // connection. The table is registered with ownership of the source handed over, and only then is
  // the virtual table created on it.
  static TCRVirtualConnection* connection = [] {
    std::unique_ptr<TCRConnection> made = TCRVirtualConnectionClass::Instance().Create();
    auto* virtualConnection = static_cast<TCRVirtualConnection*>(made.release());
    virtualConnection->Connect("");
    auto source = std::make_unique<TMemoryDataSource>();
    FillSource(*source);
    virtualConnection->RegisterTable("main", "data", std::move(source));
    virtualConnection->CreateVirtualTable("main", "data");
    return virtualConnection;
  }();
  return *connection;
}

// The cast back holds because the table's Data is the TMemoryDataSource registered in
// VirtualConnection.
TMemoryDataSource& VirtualSource() {
  return static_cast<TMemoryDataSource&>(*VirtualConnection().FindVirtualTable("main", "data")->Data);
}

// The native table of the same rows (dates as ISO text), kept for the program.
TSQLiteConnection& NativeConnection() {
  // i INTEGER PRIMARY KEY makes i the rowid, which gives the native lookups a key search.
  static TSQLiteConnection* connection = [] {
    TSQLiteConnection* native = bench::OpenMemoryConnection().release();
    sqlite3* db = native->GetDatabaseHandle();
    bench::Exec(db, "CREATE TABLE data (i INTEGER PRIMARY KEY, d DOUBLE, s VARCHAR(20), dt DATE, c VARCHAR(10))");
    bench::Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO data VALUES (?, ?, ?, date(?), ?)", -1, &insert, nullptr);
    for (const Row& row : Rows()) {
      sqlite3_bind_int64(insert, 1, row.i);
      sqlite3_bind_double(insert, 2, row.d);
      // SQLITE_STATIC holds here because the Row strings live for the whole program.
      sqlite3_bind_text(insert, 3, row.s.data(), static_cast<int>(row.s.size()), SQLITE_STATIC);
      // Adding 2415018.5 turns the day count into a Julian day. kFirstDay gives 2451544.5, and
      // date() stores it as an ISO date.
      sqlite3_bind_double(insert, 4, row.dt + 2415018.5);  // as a Julian day
      sqlite3_bind_text(insert, 5, row.c.data(), static_cast<int>(row.c.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::Exec(db, "COMMIT");
    return native;
  }();
  return *connection;
}

// ---- (c) the minimal module: the row decoded once in xNext, each value handed over in xColumn ----

struct MinimalCursor {
  // base is the first member, so the sqlite3_vtab_cursor pointer handed to SQLite can be cast back
  // to the MinimalCursor.
  sqlite3_vtab_cursor base;
  size_t row;
  const Row* current;
  char date[16];
  int dateLength;
};

// Past the last row it returns at once and leaves current unchanged; xEof reports the end. For a
// day offset of 400 it writes year 2000 + 400 / 365 % 100 = 2001, month 1 + 400 % 12 = 5 and day 1
// + 400 % 28 = 9, giving "2001-05-09".
void DecodeRow(MinimalCursor& cursor) {
  if (cursor.row >= Rows().size()) return;
  cursor.current = &Rows()[cursor.row];
  // A fixed-width date of the day count, as cheap as a date can be written.
  const auto day = static_cast<unsigned>(cursor.current->dt - kFirstDay);
  const unsigned year = 2000 + day / 365 % 100, month = 1 + day % 12, dayOfMonth = 1 + day % 28;
  const unsigned fields[] = {year / 1000, year / 100 % 10, year / 10 % 10, year % 10, month / 10, month % 10,
                             dayOfMonth / 10, dayOfMonth % 10};
  char* out = cursor.date;
  // Eight digits with a dash before positions 4 and 6 make 10 characters. No terminator is
  // written, so dateLength carries the length.
  for (int k = 0; k < 8; ++k) {
    if (k == 4 || k == 6) *out++ = '-';
    *out++ = static_cast<char>('0' + fields[k]);
  }
  cursor.dateLength = 10;
}

sqlite3_module MinimalModule() {
  sqlite3_module module{};
  // xCreate and xConnect are the same function. The declared columns follow Row's order, and the
  // table struct is zeroed after allocation.
  module.xCreate = module.xConnect = [](sqlite3* db, void*, int, const char* const*, sqlite3_vtab** vtab, char**) {
    sqlite3_declare_vtab(db, "CREATE TABLE x(i INTEGER, d DOUBLE, s VARCHAR(20), dt DATE, c VARCHAR(10))");
    *vtab = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    std::memset(*vtab, 0, sizeof(sqlite3_vtab));
    return SQLITE_OK;
  };
  // Takes no constraints and sets no plan, so every query becomes a full scan starting in xFilter.
  module.xBestIndex = [](sqlite3_vtab*, sqlite3_index_info*) { return SQLITE_OK; };
  module.xDisconnect = module.xDestroy = [](sqlite3_vtab* vtab) {
    sqlite3_free(vtab);
    return SQLITE_OK;
  };
  // The cursor is allocated with new and handed over as its base. xClose deletes it through the
  // matching cast.
  module.xOpen = [](sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
    *cursor = &(new MinimalCursor{})->base;
    return SQLITE_OK;
  };
  module.xClose = [](sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<MinimalCursor*>(cursor);
    return SQLITE_OK;
  };
  // Ignores every filter argument and starts from row 0.
  module.xFilter = [](sqlite3_vtab_cursor* base, int, const char*, int, sqlite3_value**) {
    auto& cursor = *reinterpret_cast<MinimalCursor*>(base);
    cursor.row = 0;
    DecodeRow(cursor);
    return SQLITE_OK;
  };
  module.xNext = [](sqlite3_vtab_cursor* base) {
    auto& cursor = *reinterpret_cast<MinimalCursor*>(base);
    ++cursor.row;
    DecodeRow(cursor);
    return SQLITE_OK;
  };
  module.xEof = [](sqlite3_vtab_cursor* base) {
    return reinterpret_cast<MinimalCursor*>(base)->row >= Rows().size() ? 1 : 0;
  };
  // Column 4, and any index above 3, falls to the default case and returns c. SQLITE_TRANSIENT
  // makes SQLite copy each text.
  module.xColumn = [](sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
    const auto& cursor = *reinterpret_cast<MinimalCursor*>(base);
    const Row& row = *cursor.current;
    switch (column) {
      case 0: sqlite3_result_int64(context, row.i); break;
      case 1: sqlite3_result_double(context, row.d); break;
      case 2: sqlite3_result_text(context, row.s.data(), static_cast<int>(row.s.size()), SQLITE_TRANSIENT); break;
      case 3: sqlite3_result_text(context, cursor.date, cursor.dateLength, SQLITE_TRANSIENT); break;
      default: sqlite3_result_text(context, row.c.data(), static_cast<int>(row.c.size()), SQLITE_TRANSIENT); break;
    }
    return SQLITE_OK;
  };
  // Row ids are row + 1, so the first row has rowid 1.
  module.xRowid = [](sqlite3_vtab_cursor* base, sqlite3_int64* rowId) {
    *rowId = static_cast<sqlite3_int64>(reinterpret_cast<MinimalCursor*>(base)->row + 1);
    return SQLITE_OK;
  };
  return module;
}

sqlite3* MinimalDatabase() {
  static sqlite3* db = [] {
    // Static, so the module struct stays alive as long as the database that registered it.
    static const sqlite3_module module = MinimalModule();
    sqlite3* made = bench::OpenRawMemoryDatabase();
    sqlite3_create_module(made, "minimal", &module, nullptr);
    bench::Exec(made, "CREATE VIRTUAL TABLE data USING minimal");
    return made;
  }();
  return db;
}

// ---- the scans ----

constexpr const char* kSelect = "SELECT i, d, s, dt, c FROM data";

void Report(benchmark::State& state, int64_t rowsPerIteration) {
  state.counters["rows_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(rowsPerIteration), benchmark::Counter::kIsRate);
}

// The same step loop runs over all three tables, so only the table differs between them.
void RawLoop(benchmark::State& state, sqlite3* db) {
  for (auto _ : state) bench::ScanWithStepLoop(db, kSelect);
  Report(state, kRows);
}

void BM_NativeRawLoop(benchmark::State& state) { RawLoop(state, NativeConnection().GetDatabaseHandle()); }
void BM_MinimalModuleRawLoop(benchmark::State& state) { RawLoop(state, MinimalDatabase()); }
void BM_VirtualTableRawLoop(benchmark::State& state) { RawLoop(state, VirtualConnection().GetDatabaseHandle()); }

// Runs with FetchRows 25 and UniDirectional.
void RecordSetScan(benchmark::State& state, TSQLiteConnection& connection) {
  for (auto _ : state) {
    bench::ScanWithRecordSet(connection, kSelect, 25, true);
  }
  Report(state, kRows);
}

void BM_NativeRecordSet(benchmark::State& state) { RecordSetScan(state, NativeConnection()); }
void BM_VirtualRecordSet(benchmark::State& state) { RecordSetScan(state, VirtualConnection()); }

// ---- point lookups ----

const int kLookups = zbx::bench::Size(10000, 100);

// Prepared once, outside timing. Probe k looks up key (k × 7919) % kRows; with 200,000 rows, k =
// 30 gives 37570. Each iteration performs `lookups` lookups, which is the count the rate uses.
void Lookups(benchmark::State& state, sqlite3* db, const char* sql, int lookups = kLookups) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  for (auto _ : state) {
    int64_t found = 0;
    for (int k = 0; k < lookups; ++k) {
      sqlite3_reset(statement);
      sqlite3_bind_int64(statement, 1, (static_cast<int64_t>(k) * 7919) % kRows);
      while (sqlite3_step(statement) == SQLITE_ROW) found += sqlite3_column_int64(statement, 0);
    }
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(statement);
  state.counters["lookups_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * lookups, benchmark::Counter::kIsRate);
}

void BM_LookupNativeKey(benchmark::State& state) {
  Lookups(state, NativeConnection().GetDatabaseHandle(), "SELECT i FROM data WHERE i = ?");
}
void BM_LookupVirtualScan(benchmark::State& state) {
  // Local indexes are off, so each lookup is a scan. That is why this benchmark uses 100 lookups
  // instead of kLookups.
  VirtualSource().UseLocalIndexes = false;
  // Each lookup scans the table: 100 of them.
  Lookups(state, VirtualConnection().GetDatabaseHandle(), "SELECT i FROM data WHERE i = ?", 100);
}
void BM_LookupVirtualLocalIndex(benchmark::State& state) {
  // The flag is set and constraints are cleared before the run. The flag is reset afterwards, so
  // the benchmarks that follow run without local indexes.
  VirtualSource().UseLocalIndexes = true;
  VirtualSource().ClearConstraints();
  Lookups(state, VirtualConnection().GetDatabaseHandle(), "SELECT i FROM data WHERE i = ?");
  VirtualSource().UseLocalIndexes = false;
}
void BM_LookupVirtualRowId(benchmark::State& state) {
  // Binds the same probe as the other lookups and asks for rowid probe + 1.
  Lookups(state, VirtualConnection().GetDatabaseHandle(), "SELECT i FROM data WHERE rowid = ? + 1");
}

// ---- inserts ----

const int kInserts = zbx::bench::Size(100000, 1000);

// Each iteration runs its own transaction and prepares a fresh statement. The DELETE is untimed,
// so each iteration inserts into an empty table.
void Inserts(benchmark::State& state, sqlite3* db) {
  for (auto _ : state) {
    bench::Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO target VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int k = 0; k < kInserts; ++k) {
      sqlite3_bind_int64(insert, 1, k);
      sqlite3_bind_double(insert, 2, k * 0.5);
      sqlite3_bind_text(insert, 3, "inserted row", -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::Exec(db, "COMMIT");
    state.PauseTiming();
    bench::Exec(db, "DELETE FROM target");
    state.ResumeTiming();
  }
  state.counters["inserts_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kInserts, benchmark::Counter::kIsRate);
}

void BM_InsertNative(benchmark::State& state) {
  sqlite3* db = bench::OpenRawMemoryDatabase();
  bench::Exec(db, "CREATE TABLE target (i INTEGER, d DOUBLE, s TEXT)");
  Inserts(state, db);
  sqlite3_close(db);
}

void BM_InsertVirtual(benchmark::State& state) {
  std::unique_ptr<TCRConnection> made = TCRVirtualConnectionClass::Instance().Create();
  auto& connection = static_cast<TCRVirtualConnection&>(*made);
  connection.Connect("");
  auto source = std::make_unique<TMemoryDataSource>();
  source->AddColumn("i", MemKind::Int64);
  source->AddColumn("d", MemKind::Double);
  source->AddColumn("s", MemKind::Text);
  // A reference is kept before ownership moves, so the row count can still be read after the run.
  // It is read after the last DELETE.
  TMemoryDataSource& raw = *source;
  connection.RegisterTable("main", "target", std::move(source));
  connection.CreateVirtualTable("main", "target");
  Inserts(state, connection.GetDatabaseHandle());
  state.counters["rows"] = static_cast<double>(raw.RowCount());
}

// ---- planning a four-way join ----

void BM_PlanFourWayJoin(benchmark::State& state) {
  // Only prepare and finalize run, with no step. Constraints are cleared first in each iteration,
  // so plans_stored is the set count of one prepare, averaged. local_indexes_built is the change
  // in IndexBuilds over the whole run.
  TCRVirtualConnection& connection = VirtualConnection();
  TMemoryDataSource& source = VirtualSource();
  source.UseLocalIndexes = true;
  const int64_t builds = source.Counters.IndexBuilds;
  int64_t plans = 0;
  for (auto _ : state) {
    source.ClearConstraints();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection.GetDatabaseHandle(),
                       "SELECT a.i FROM data a, data b, data c, data d WHERE a.i = b.i AND b.s = c.s AND c.d = d.d "
                       "AND a.c = 'C000000007' AND d.i > 10",
                       -1, &statement, nullptr);
    sqlite3_finalize(statement);
    plans += source.GetConstraintSetCount();
  }
  source.UseLocalIndexes = false;
  state.counters["plans_stored"] = static_cast<double>(plans) / static_cast<double>(state.iterations());
  state.counters["local_indexes_built"] = static_cast<double>(source.Counters.IndexBuilds - builds);
}

// Registration order is the order in which the benchmarks run. BM_LookupVirtualScan sets
// UseLocalIndexes false itself, BM_LookupVirtualLocalIndex resets it to false when done, and
// BM_PlanFourWayJoin clears it at its end.
BENCHMARK(BM_NativeRawLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalModuleRawLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualTableRawLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeRecordSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualRecordSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupNativeKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupVirtualScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupVirtualLocalIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupVirtualRowId)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertVirtual)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanFourWayJoin)->Unit(benchmark::kMicrosecond);

}  // namespace
