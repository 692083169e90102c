// The table object on its main roads, each beside the bare file operation it rests on:
// - reading every value of a 1M-record table (C, N, D, L and N with decimals) beside one
//   read() of the same file into a buffer;
// - 100,000 appends beside writing the same record bytes with pwrite().
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_size.h"
#include "dbf/dbf_table_classes.h"
#include "bench_folder.h"

namespace {

using namespace zbx;

const int32_t kRecords = zbx::bench::Size(1'000'000, 2'000);
const int32_t kAppends = zbx::bench::Size(100'000, 1'000);

// The folder is made once, on first use, and every benchmark in this file shares it.
const std::string& Folder() {
  static const std::string folder = MakeBenchFolder("/tmp/zbx-dbf-table-bench-XXXXXX");
  return folder;
}

// Header of a table with NAME C(20), QTY N(10), DAY D, OK L, PRICE N(12,2).
std::string Header(uint32_t count) {
  // Each entry fills one 32-byte field descriptor: the name goes at byte 0, the type letter at 11,
  // the length at 16 and the decimals at 17.
  struct Field {
    const char* Name;
    char Letter;
    uint8_t Length, Decimals;
  } fields[] = {{"NAME", 'C', 20, 0}, {"QTY", 'N', 10, 0}, {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0},
                {"PRICE", 'N', 12, 2}};
  std::string h(32, '\0');
  // Byte 0 is the version byte, and bytes 1 to 3 are the last-update year, month and day.
  h[0] = 0x03;
  h[1] = 124;
  h[2] = 1;
  h[3] = 1;
  // Bytes 4 to 7 hold the record count, little-endian.
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  // The header length is 32 + 5 * 32 + 1 = 193: the file header, five descriptors and the 0x0D
  // terminator. The record length is 52: the deletion flag plus the five field widths.
  uint16_t headerLength = 32 + 5 * 32 + 1, recordLength = 1 + 20 + 10 + 8 + 1 + 12;
  h[8] = static_cast<char>(headerLength & 0xFF);
  h[9] = static_cast<char>(headerLength >> 8);
  // Only the low byte of the record length at offset 10 is written; 52 fits in it, so byte 11
  // stays zero.
  h[10] = static_cast<char>(recordLength);
  h[29] = 0x03;  // code page 1252
  for (const Field& f : fields) {
    std::string d(32, '\0');
    d.replace(0, std::string(f.Name).size(), f.Name);
    d[11] = f.Letter;
    d[16] = static_cast<char>(f.Length);
    d[17] = static_cast<char>(f.Decimals);
    h += d;
  }
  return h + "\x0D";
}

// The format yields exactly 52 characters, a blank deletion flag followed by the five fields. For
// i = 1, QTY is 1 - 50000 = -49999, right-aligned in 10, and PRICE is 0.25, right-aligned in 12.
// The 64-byte buffer holds this plus the NUL.
std::string Record(int32_t i) {
  char record[64];
  std::snprintf(record, sizeof record, " %-20s%10d%04d%02d%02d%c%12.2f", ("item " + std::to_string(i % 9973)).c_str(),
                i % 100000 - 50000, 1990 + i % 30, 1 + i % 12, 1 + i % 28, i % 2 ? 'T' : 'F', (i % 10007) * 0.25);
  return record;
}

// The file is built once per process: the header carrying kRecords, every record in order, then
// the 0x1A end-of-file byte.
const std::string& BigTable() {
  static const std::string path = [] {
    std::string p = Folder() + "/big.dbf";
    std::ofstream out(p, std::ios::binary);
    out << Header(kRecords);
    for (int32_t i = 0; i < kRecords; ++i) out << Record(i);
    out << '\x1A';
    return p;
  }();
  return path;
}

void BM_ReadEveryValue(benchmark::State& state) {
  // Calling BigTable here builds the file before the timed loop, so creating it never counts
  // toward the read time.
  BigTable();
  for (auto _ : state) {
    // Constructing and opening the table sit inside the timed loop, so every iteration includes
    // the open.
    TDBFDBase table(Folder(), "big.dbf", dfdBaseIII);
    table.Open();
    table.Reopen(true, false);
    TDBFFieldValue value;
    int64_t sum = 0;
    for (table.First(); !table.IsEof(); table.Next()) {
      table.ReadRecord();
      for (int32_t f = 0; f < table.FieldCount(); ++f) {
        if (table.IsFieldNull(f)) continue;
        table.ReadFieldValue(f, value);
        // Integer, float and text length are all folded into sum, so no read can be dropped as
        // unused.
        sum += value.Integer + static_cast<int64_t>(value.Float) + static_cast<int64_t>(value.Text.size());
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadEveryValue)->Unit(benchmark::kMillisecond);

void BM_RawReadOfTheFile(benchmark::State& state) {
  const std::string& path = BigTable();
  // The 64 MiB buffer holds the whole file at full size: 193 + 1,000,000 * 52 + 1 bytes, about 52
  // MB.
  std::vector<char> buffer(64u << 20);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t total = 0, got;
    while ((got = ::read(fd, buffer.data() + total, buffer.size() - static_cast<size_t>(total))) > 0) total += got;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RawReadOfTheFile)->Unit(benchmark::kMillisecond);

TVirtualValue Text(const std::string& s) {
  TVirtualValue v;
  v.ValueType = vvAnsiText;
  v.Value = Variant::FromAnsiString(s);
  return v;
}

void BM_Append100k(benchmark::State& state) {
  // A thousand rows are prepared once and reused in a cycle, so building the values stays out of
  // the timing.
  std::vector<TVirtualValues> rows;
  for (int32_t i = 0; i < 1000; ++i) {
    TVirtualValues values(5);
    values[0] = Text("item " + std::to_string(i));
    values[1].ValueType = vvInteger;
    values[1].Value = Variant::FromInt64(i - 500);
    // The date column is given as text, with days 10 to 28 from 10 + i % 19.
    values[2] = Text("2024-01-" + std::to_string(10 + i % 19));
    values[3].ValueType = vvInteger;
    // The logical column gets an integer, 0 or 1.
    values[3].Value = Variant::FromInt64(i % 2);
    values[4].ValueType = vvFloat;
    values[4].Value = Variant::FromDouble(i * 0.25);
    rows.push_back(values);
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts from an empty table: a header with count 0 and the end marker, written
    // while timing is paused.
    std::ofstream(Folder() + "/append.dbf", std::ios::binary | std::ios::trunc) << Header(0) << '\x1A';
    TDBFDBase table(Folder(), "append.dbf", dfdBaseIII);
    TDBFTableOptions options;
    // The table is opened in exclusive connect mode before Open.
    options.ConnectMode = cmExclusive;
    table.SetOptions(options);
    table.Open();
    state.ResumeTiming();
    for (int32_t i = 0; i < kAppends; ++i) table.AppendRecord(rows[static_cast<size_t>(i % 1000)]);
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(BM_Append100k)->Unit(benchmark::kMillisecond);

// The bytes an append writes: the record, the end marker, the header.
void BM_Pwrite100k(benchmark::State& state) {
  std::string header = Header(0);
  std::vector<std::string> records;
  // Each record carries its own 0x1A, so every write is 53 bytes.
  for (int32_t i = 0; i < 1000; ++i) records.push_back(Record(i) + "\x1A");
  const int64_t recordLength = 52;
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = Folder() + "/pwrite.dbf";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << header << '\x1A';
    int fd = ::open(path.c_str(), O_RDWR);
    state.ResumeTiming();
    for (int32_t i = 0; i < kAppends; ++i) {
      const std::string& r = records[static_cast<size_t>(i % 1000)];
      // Record i goes at header.size() + i * 52, so each write covers the previous record's end
      // marker; for i = 2 that is 193 + 104 = 297.
      benchmark::DoNotOptimize(::pwrite(fd, r.data(), r.size(), static_cast<off_t>(header.size() + i * recordLength)));
      // Each append also rewrites the first 32 bytes of the header at offset 0.
      benchmark::DoNotOptimize(::pwrite(fd, header.data(), 32, 0));
    }
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(BM_Pwrite100k)->Unit(benchmark::kMillisecond);

}  // namespace
