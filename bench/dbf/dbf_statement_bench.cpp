// PACK of a 1M-record table with every tenth record deleted, beside copying the same file with
// copy_file_range. Each iteration packs a fresh copy; the peak resident set of the process is
// reported as a counter (PACK writes the new file record by record, so it stays near the
// read-ahead and write buffers, not near the file's size).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_size.h"
#include "dbf/dbf_statement.h"
#include "dbf/dbf_table_classes.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace {

using namespace zbx;

const int32_t kRecords = zbx::bench::Size(1'000'000, 2'000);

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/zbx-dbf-statement-bench-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    return std::string(pattern);
  }();
  return folder;
}

// The source table: NAME C(20), QTY N(10); every tenth record deleted.
const std::string& Source() {
  static const std::string path = [] {
    const std::string folder = Folder() + "/source";
    std::filesystem::create_directories(folder);
    std::string header(32, '\0');
    header[0] = 0x03;
    const uint16_t headerLength = 32 + 2 * 32 + 1, recordLength = 31;
    header[4] = static_cast<char>(kRecords & 0xFF);
    header[5] = static_cast<char>((kRecords >> 8) & 0xFF);
    header[6] = static_cast<char>((kRecords >> 16) & 0xFF);
    header[8] = static_cast<char>(headerLength & 0xFF);
    header[10] = static_cast<char>(recordLength);
    for (const char* name : {"NAME", "QTY"}) {
      std::string d(32, '\0');
      d.replace(0, 4, name);
      d[11] = name[0] == 'N' ? 'C' : 'N';
      d[16] = static_cast<char>(name[0] == 'N' ? 20 : 10);
      header += d;
    }
    header += "\x0D";
    // Written in chunks, so that making the source does not raise the peak memory measured.
    const std::string file = folder + "/t.DBF";
    platform::FileStream out(file, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive,
                             platform::FileCreation::CreateAlways);
    std::string chunk = header;
    char record[32];
    for (int32_t i = 0; i < kRecords; ++i) {
      std::snprintf(record, sizeof record, "%c%-20.20s%10d", i % 10 == 0 ? '*' : ' ', "customer", i);
      chunk.append(record, recordLength);
      if (chunk.size() >= (1 << 20)) {
        out.Write(chunk.data(), static_cast<int64_t>(chunk.size()));
        chunk.clear();
      }
    }
    chunk += "\x1A";
    out.Write(chunk.data(), static_cast<int64_t>(chunk.size()));
    return file;
  }();
  return path;
}

long PeakKilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Fresh(const std::string& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  platform::CopyFileContents(Source(), folder + "/t.DBF");
}

void BM_Pack(benchmark::State& state) {
  const std::string folder = Folder() + "/pack";
  TDBFStatementSettings settings;
  settings.Folder = folder;
  settings.Format = dfdBaseIII;
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(folder);
    state.ResumeTiming();
    TDBFFolderHost host(settings);
    RunDBFStatement("PACK t", settings, host);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(PeakKilobytes()) / 1024.0;
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(Source())) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->Iterations(zbx::bench::Size(3, 1));

void BM_CopyFileRange(benchmark::State& state) {
  const std::string target = Folder() + "/copy.DBF";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
    platform::CopyFileContents(Source(), target);
  }
}
BENCHMARK(BM_CopyFileRange)->Unit(benchmark::kMillisecond)->Iterations(zbx::bench::Size(3, 1));

}  // namespace
