// The DBF connection, each beside its reference in the same run:
// - connecting to a folder of 1,000 small tables (every table registered as a virtual table)
//   beside opening each file and reading its header directly;
// - 10,000 executions of one prepared "SELECT * FROM t WHERE rowid = :id" through the DBF record
//   set in cmShared (files opened and closed per statement) and cmExclusive, beside the same
//   through the SQLite record set on a native table with an INTEGER PRIMARY KEY.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench_size.h"
#include "access/cr_command.h"
#include "access/data_helper.h"
#include "access/param_desc.h"
#include "bench_folder.h"
#include "dbf/dbf_connection.h"
#include "dbf/dbf_direct_record_set.h"
#include "foundation/variant_convert.h"
#include "sqlengine/sqlite_connection.h"
#include "sqlengine/sqlite_record_set.h"

namespace {

using namespace zbx;

// Both counts go through bench::Size, so the items reported per iteration follow whichever of its
// two values it returns.
const int32_t kTables = zbx::bench::Size(1000, 20);
const int32_t kLookupRows = zbx::bench::Size(10000, 100);

// A dBase III table of `count` records: ID N(8,0), NAME C(20).
void WriteTable(const std::string& path, int32_t count) {
  std::string bytes(32, '\0');
  bytes[0] = 0x03;
  // Header bytes 4 to 7 hold the record count little-endian; for example, 10,000 = 0x2710 is
  // written as 10 27 00 00.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  // The header is the 32-byte header, two 32-byte field descriptors and a terminator: 97 bytes. A
  // record is a 1-byte delete flag plus 8 + 20 = 29 bytes.
  const uint16_t headerLength = 32 + 2 * 32 + 1, recordLength = 1 + 8 + 20;
  bytes[8] = static_cast<char>(headerLength & 0xFF);
  bytes[9] = static_cast<char>(headerLength >> 8);
  // 29 fits in one byte, so the high byte at offset 11 stays zero.
  bytes[10] = static_cast<char>(recordLength);
  // Each descriptor holds the zero-padded name at offset 0, the type letter at 11 and the length
  // at 16.
  for (const auto& [name, letter, length] : {std::tuple{"ID", 'N', 8}, std::tuple{"NAME", 'C', 20}}) {
    std::string d(32, '\0');
    d.replace(0, std::string(name).size(), name);
    d[11] = letter;
    d[16] = static_cast<char>(length);
    bytes += d;
  }
  // 0x0D ends the descriptors; the 0x1A written after the records marks the end of the file.
  bytes += '\x0D';
  for (int32_t i = 1; i <= count; ++i) {
    char record[32];
    // Writes a space (not deleted), the id right-aligned in 8 columns and the name left-aligned
    // and padded to 20: 29 characters. Only those 29 are appended, without the zero snprintf adds.
    std::snprintf(record, sizeof record, " %8d%-20s", i, ("name " + std::to_string(i)).c_str());
    bytes.append(record, recordLength);
  }
  bytes += '\x1A';
  std::ofstream(path, std::ios::binary) << bytes;
}

// kTables three-record tables named t0.dbf, t1.dbf and so on, written once by the static
// initializer and shared by both folder benchmarks.
const std::string& ManyTablesFolder() {
  static const std::string folder = [] {
    std::string made = MakeBenchFolder("/tmp/zbx-dbf-connection-bench-XXXXXX");
    for (int32_t i = 0; i < kTables; ++i) WriteTable(made + "/t" + std::to_string(i) + ".dbf", 3);
    return made;
  }();
  return folder;
}

// One table t.dbf whose ID field runs from 1 to kLookupRows in record order.
const std::string& LookupFolder() {
  static const std::string folder = [] {
    std::string made = MakeBenchFolder("/tmp/zbx-dbf-lookup-bench-XXXXXX");
    WriteTable(made + "/t.dbf", kLookupRows);
    return made;
  }();
  return folder;
}

std::unique_ptr<TDBFConnection> Connect(const std::string& folder, const std::string& options) {
  std::unique_ptr<TCRConnection> made = TDBFConnectionClass::Instance().Create();
  // release hands ownership from the base-class pointer to the new typed pointer, so only one
  // unique_ptr ever deletes the object.
  std::unique_ptr<TDBFConnection> connection(static_cast<TDBFConnection*>(made.release()));
  // Options are appended after the Database part, for example ConnectMode=Exclusive; an empty
  // string leaves the default mode.
  connection->CreateConnectionStringBuilder()->SetConnectionString("Database=\"" + folder + "\";" + options);
  connection->SetProp(prDBFDirect, Variant::FromBoolean(true));
  connection->Connect("");
  return connection;
}

void BM_ConnectToFolder(benchmark::State& state) {
  const std::string& folder = ManyTablesFolder();
  for (auto _ : state) {
    auto connection = Connect(folder, "");
    // Each pass builds and drops a whole connection, so the time includes taking in every table of
    // the folder and tearing it all down.
    benchmark::DoNotOptimize(connection->GetDatabase());
  }
  state.SetItemsProcessed(state.iterations() * kTables);
}
BENCHMARK(BM_ConnectToFolder)->Unit(benchmark::kMillisecond);

void BM_ReadEveryHeader(benchmark::State& state) {
  const std::string& folder = ManyTablesFolder();
  // Exactly one table's header: 32 bytes, two descriptors and the terminator, 97 bytes.
  char header[32 + 2 * 32 + 1];
  for (auto _ : state) {
    for (int32_t i = 0; i < kTables; ++i) {
      std::FILE* file = std::fopen((folder + "/t" + std::to_string(i) + ".dbf").c_str(), "rb");
      benchmark::DoNotOptimize(std::fread(header, 1, sizeof header, file));
      std::fclose(file);
    }
  }
  state.SetItemsProcessed(state.iterations() * kTables);
}
BENCHMARK(BM_ReadEveryHeader)->Unit(benchmark::kMillisecond);

// Runs the prepared lookup for every row id; answers a checksum of the values read.
int64_t LookUpEveryRow(TCRRecordSet& recordSet) {
  // Prepared once; only the :id parameter changes across the kLookupRows executions that follow.
  recordSet.Prepare();
  TParamDesc& id = *recordSet.GetCommand()->Params.GetItem(0);
  TDataHelper helper(&recordSet);
  int64_t sum = 0;
  for (int32_t row = 1; row <= kLookupRows; ++row) {
    // Row ids run from 1 to kLookupRows, one for each record written.
    id.SetValue(Variant::FromInteger(row));
    recordSet.Open();
    // The buffer is allocated after each Open, before NextRecord reads into it.
    helper.AllocBuffer();
    while (helper.NextRecord()) sum += VarToInt64(helper.GetFieldValue(1));
    // Each execution is closed so the next Open runs with the new parameter value.
    recordSet.Close();
  }
  return sum;
}

void BM_DBFRowIdLookups(benchmark::State& state) {
  // The record set is created and prepared inside the timed loop, so each iteration pays for one
  // prepare as well as for kLookupRows executions.
  auto connection = Connect(LookupFolder(), state.range(0) == cmExclusive ? "ConnectMode=Exclusive" : "");
  for (auto _ : state) {
    std::unique_ptr<TCRRecordSet> recordSet = connection->GetRecordSetClass().Create();
    recordSet->SetConnection(connection.get());
    recordSet->SetSQL("SELECT * FROM t WHERE rowid = :id");
    benchmark::DoNotOptimize(LookUpEveryRow(*recordSet));
  }
  state.SetItemsProcessed(state.iterations() * kLookupRows);
}
BENCHMARK(BM_DBFRowIdLookups)->Arg(cmShared)->Arg(cmExclusive)->Unit(benchmark::kMillisecond);

void BM_NativeKeyLookups(benchmark::State& state) {
  std::unique_ptr<TCRConnection> made = TSQLiteConnectionClass::Instance().Create();
  auto& connection = static_cast<TSQLiteConnection&>(*made);
  connection.SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
  connection.Connect("");
  sqlite3* db = connection.GetDatabaseHandle();
  // An INTEGER PRIMARY KEY column becomes SQLite's rowid, so the lookup by ID is a rowid lookup
  // like the DBF one.
  sqlite3_exec(db, "CREATE TABLE t (ID INTEGER PRIMARY KEY, NAME VARCHAR(20))", nullptr, nullptr, nullptr);
  // A recursive CTE inserts IDs 1 to 10000 in one statement, with names formed as "name " plus the
  // number, the same form the DBF table uses.
  sqlite3_exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                   "INSERT INTO t SELECT i, 'name ' || i FROM n", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    std::unique_ptr<TCRRecordSet> recordSet = TSQLiteRecordSetClass::Instance().Create();
    recordSet->SetConnection(&connection);
    recordSet->SetSQL("SELECT * FROM t WHERE ID = :id");
    benchmark::DoNotOptimize(LookUpEveryRow(*recordSet));
  }
  state.SetItemsProcessed(state.iterations() * kLookupRows);
}
BENCHMARK(BM_NativeKeyLookups)->Unit(benchmark::kMillisecond);

}  // namespace
