// The page codec on file databases, each case beside the plain file in the same run:
// - 100,000 INSERTs in one transaction into a new file (plain, AES-256, Blowfish);
// - a full scan of those 100,000 rows from a fresh connection (its cache empty);
// - point queries, each a transaction of its own: the key check at each shared lock;
// - a rekey of a 20 MB database (AES-256 and Blowfish), beside a plain copy of the same file
//   through SQLite's backup (the same pages read and written once).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_size.h"
#include "lite_bench_support.h"
#include "sqlengine/lite_encryption.h"

namespace {

using namespace zbx;

const int kRows = zbx::bench::Size(100000, 1000);

// A scratch folder of the run, removed at exit.
const std::string& Folder() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zbx-codec-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return pattern;
  }();
  return folder;
}

std::unique_ptr<TSQLiteConnection> OpenFile(const std::string& name, TLiteEncryptionAlgorithm algorithm,
                                            const std::string& key = "bench key") {
  std::unique_ptr<TCRConnection> made = TSQLiteConnectionClass::Instance().Create();
  auto connection = std::unique_ptr<TSQLiteConnection>(static_cast<TSQLiteConnection*>(made.release()));
  connection->SetProp(prDatabase, Variant::FromAnsiString(Folder() + "/" + name));
  connection->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
  connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(algorithm));
  if (algorithm != leDefault) connection->SetProp(prEncryptionKey, Variant::FromAnsiString(key));
  connection->Connect("");
  return connection;
}

void RemoveDatabase(const std::string& name) {
  for (const char* suffix : {"", "-journal"}) std::filesystem::remove(Folder() + "/" + name + suffix);
}

// Inserts `rows` rows of an integer and a 40-character text in one transaction.
void Insert(sqlite3* db, int rows) {
  bench::Exec(db, "CREATE TABLE IF NOT EXISTS t(i INTEGER, s TEXT)");
  bench::Exec(db, "BEGIN");
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &statement, nullptr);
  char text[48];
  for (int i = 0; i < rows; ++i) {
    std::snprintf(text, sizeof text, "row %09d of the benchmark table.......", i);
    sqlite3_bind_int(statement, 1, i);
    sqlite3_bind_text(statement, 2, text, 40, SQLITE_STATIC);
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  bench::Exec(db, "COMMIT");
}

std::string NameOf(TLiteEncryptionAlgorithm algorithm) {
  return algorithm == leDefault ? "plain" : EncryptionAlgorithmNames[algorithm];
}

void BM_FileInsert(benchmark::State& state) {
  const auto algorithm = static_cast<TLiteEncryptionAlgorithm>(state.range(0));
  const std::string name = "insert-" + NameOf(algorithm) + ".db";
  for (auto _ : state) {
    state.PauseTiming();
    RemoveDatabase(name);
    auto connection = OpenFile(name, algorithm);
    state.ResumeTiming();
    Insert(connection->GetDatabaseHandle(), kRows);
  }
  state.SetLabel(NameOf(algorithm));
  state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileInsert)->Arg(leDefault)->Arg(leAES256)->Arg(leBlowfish)->Unit(benchmark::kMillisecond);

void BM_FileScan(benchmark::State& state) {
  const auto algorithm = static_cast<TLiteEncryptionAlgorithm>(state.range(0));
  const std::string name = "scan-" + NameOf(algorithm) + ".db";
  RemoveDatabase(name);
  Insert(OpenFile(name, algorithm)->GetDatabaseHandle(), kRows);
  for (auto _ : state) {
    auto connection = OpenFile(name, algorithm);
    benchmark::DoNotOptimize(bench::StepAll(connection->GetDatabaseHandle(), "SELECT i, s FROM t"));
  }
  state.SetLabel(NameOf(algorithm));
  state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileScan)->Arg(leDefault)->Arg(leAES256)->Arg(leBlowfish)->Unit(benchmark::kMillisecond);

// Point queries, each a transaction of its own (a shared lock taken and let go per query), on a
// file of 1,000 rows whose pages are all in the cache.
void BM_PointQueries(benchmark::State& state) {
  const auto algorithm = static_cast<TLiteEncryptionAlgorithm>(state.range(0));
  const std::string name = "point-" + NameOf(algorithm) + ".db";
  RemoveDatabase(name);
  auto connection = OpenFile(name, algorithm);
  sqlite3* db = connection->GetDatabaseHandle();
  Insert(db, 1000);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT s FROM t WHERE rowid = ?", -1, &statement, nullptr);
  int i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(statement, 1, 1 + i++ % 1000);
    benchmark::DoNotOptimize(sqlite3_step(statement));
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  state.SetLabel(NameOf(algorithm));
}
BENCHMARK(BM_PointQueries)->Arg(leDefault)->Arg(leAES256)->Arg(leBlowfish);

// Rows of 40-character texts that fill about 20 MB.
const int kRekeyRows = zbx::bench::Size(400000, 2000);

void BM_Rekey20MB(benchmark::State& state) {
  const auto algorithm = static_cast<TLiteEncryptionAlgorithm>(state.range(0));
  const std::string name = "rekey-" + NameOf(algorithm) + ".db";
  RemoveDatabase(name);
  auto connection = OpenFile(name, algorithm, "key 0");
  Insert(connection->GetDatabaseHandle(), kRekeyRows);
  const auto bytes = static_cast<double>(std::filesystem::file_size(Folder() + "/" + name));
  int generation = 0;
  for (auto _ : state) {
    if (algorithm == leDefault) {
      // The plain reference: every page read and written once into a copy.
      sqlite3* copy = nullptr;
      sqlite3_open_v2((Folder() + "/copy.db").c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
      sqlite3_backup* backup = sqlite3_backup_init(copy, "main", connection->GetDatabaseHandle(), "main");
      sqlite3_backup_step(backup, -1);
      sqlite3_backup_finish(backup);
      sqlite3_close(copy);
    } else {
      const std::string key = "key " + std::to_string(++generation);
      connection->API->sqlite3_rekey(connection->GetDatabaseHandle(), key.data(), static_cast<int>(key.size()));
    }
  }
  state.SetLabel(NameOf(algorithm));
  state.counters["MB"] = bytes / 1e6;
  state.counters["bytes_per_s"] = benchmark::Counter(double(state.iterations()) * bytes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Rekey20MB)->Arg(leDefault)->Arg(leAES256)->Arg(leBlowfish)->Unit(benchmark::kMillisecond);

}  // namespace
