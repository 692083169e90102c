// Memo files: writing and reading 10,000 values of 4 KB in each format, beside pwrite / pread
// of the same value bytes at the same offsets of a plain file. Range 0 is the format:
// 0 dBase III, 1 Clipper, 2 dBase IV, 3 FoxPro, 4 HiPer-Six.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_size.h"
#include "dbf/dbf_memo_file.h"
#include "foundation/blob.h"
#include "sqlengine/virtual_value.h"

namespace {

using namespace zbx;

// Each pass moves kValues * kValueSize bytes: 10000 * 4096 = 40,960,000.
const int kValues = zbx::bench::Size(10000, 100);
constexpr size_t kValueSize = 4096;

// The owner gives no encoding and asks for exclusive read-write access to the memo file.
class Owner : public TDBFMemoOwner {
public:
  const Encoding* GetEncoding() const override { return nullptr; }
  TDBFFileMode GetMemoFileMode() const override {
    return {platform::FileAccess::ReadWrite, platform::FileShare::Exclusive};
  }
};

struct Format {
  const char* Name;
  TDBFMemoFileClass Class;
  uint32_t ValueOffset;  // of the value's bytes in its first block
};
// The order of the entries matches range 0 of the benchmarks, from 0 to 4.
const Format kFormats[] = {
    {"dBase III", &TDBFMemoFile::ClassOf<TDBFMemoFile>, 0},
    {"Clipper", &TDBFMemoFile::ClassOf<TDBFClipperMemo>, 8},
    {"dBase IV", &TDBFMemoFile::ClassOf<TDBFIVMemo>, 8},
    {"FoxPro", &TDBFMemoFile::ClassOf<TDBFFoxProMemo>, 8},
    {"HiPer-Six", &TDBFMemoFile::ClassOf<TDBFHiPerSixMemo>, 0},
};

// The folder goes under TMPDIR when it is set and not empty, and under /tmp otherwise; an atexit
// handler removes it at exit.
const std::string& Folder() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/zbx-memo-bench-XXXXXX";
    if (!::mkdtemp(path.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return path;
  }();
  return folder;
}

const TVirtualValue& Value() {
  // One 4096-byte text of 'm' serves as the value in every write.
  static const TVirtualValue value = [] {
    TVirtualValue v;
    v.ValueType = vvAnsiText;
    v.Value = Variant::FromAnsiString(std::string(kValueSize, 'm'));
    return v;
  }();
  return value;
}

// A memo file of each format holding the values, and where each value's bytes are.
struct Written {
  std::string Path;
  // These are the block numbers WriteBlob returned, in write order; the reads use them.
  std::vector<uint32_t> Blocks;
  // These are the byte positions of the values in the file; the raw pwrite and pread runs use
  // them.
  std::vector<uint64_t> Offsets;
};

Written WriteAll(const Format& format, const std::string& name) {
  Owner owner;
  Written w{Folder() + "/" + name, {}, {}};
  // The third argument is true here, when writing, and false when BM_MemoRead opens the sample.
  std::unique_ptr<TDBFMemoFile> memo = format.Class(owner, w.Path, true);
  for (int i = 0; i < kValues; ++i) {
    uint32_t block = 0;
    memo->WriteBlob(Value(), false, block);
    w.Blocks.push_back(block);
    // The offset is the block times the block size plus the format's ValueOffset; with a 512-byte
    // block size, block 3 of a format with offset 8 lands at 1544.
    w.Offsets.push_back(uint64_t{block} * memo->GetBlockSize() + format.ValueOffset);
  }
  return w;
}

// All five sample files are written on the first call and cached, and index f matches kFormats[f].
const Written& Sample(int format) {
  static std::vector<Written> files;
  if (files.empty())
    for (int f = 0; f < 5; ++f) files.push_back(WriteAll(kFormats[f], "sample" + std::to_string(f)));
  return files[format];
}

void Finish(benchmark::State& state, const char* label) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kValues * static_cast<int64_t>(kValueSize));
  state.SetLabel(std::string(kFormats[state.range(0)].Name) + ", " + label);
}

// Each iteration writes the whole "write" file again, and that time includes creating the memo
// object.
void BM_MemoWrite(benchmark::State& state) {
  const Format& format = kFormats[state.range(0)];
  for (auto _ : state) {
    Written w = WriteAll(format, "write");
    benchmark::DoNotOptimize(w.Blocks.back());
  }
  Finish(state, "memo file");
}

void BM_MemoWritePwrite(benchmark::State& state) {
  const Written& sample = Sample(static_cast<int>(state.range(0)));
  const std::string& value = Value().Value.AnsiText();
  const std::string path = Folder() + "/pwrite";
  for (auto _ : state) {
    // O_TRUNC empties the file each iteration, and the values go to the same offsets the memo
    // format used; a short write aborts the run.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (uint64_t offset : sample.Offsets)
      if (::pwrite(fd, value.data(), value.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(value.size()))
        std::abort();
    ::close(fd);
  }
  Finish(state, "pwrite");
}

void BM_MemoRead(benchmark::State& state) {
  const Written& sample = Sample(static_cast<int>(state.range(0)));
  Owner owner;
  // The sample is opened with false, and OpenFile comes before any ReadBlob.
  std::unique_ptr<TDBFMemoFile> memo = kFormats[state.range(0)].Class(owner, sample.Path, false);
  memo->OpenFile();
  for (auto _ : state) {
    for (uint32_t block : sample.Blocks) {
      TBlob blob;
      memo->ReadBlob(blob, block, kValueSize, false);
      benchmark::DoNotOptimize(blob.GetSize());
    }
  }
  Finish(state, "memo file");
}

void BM_MemoReadPread(benchmark::State& state) {
  const Written& sample = Sample(static_cast<int>(state.range(0)));
  // The raw reads use the memo file itself at the recorded value offsets, so the same bytes are
  // read as in BM_MemoRead.
  int fd = ::open(sample.Path.c_str(), O_RDONLY);
  std::vector<char> buffer(kValueSize);
  for (auto _ : state) {
    for (uint64_t offset : sample.Offsets) {
      if (::pread(fd, buffer.data(), kValueSize, static_cast<off_t>(offset)) != static_cast<ssize_t>(kValueSize))
        std::abort();
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  ::close(fd);
  Finish(state, "pread");
}

// DenseRange(0, 4) runs each benchmark once per format.
BENCHMARK(BM_MemoWrite)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoWritePwrite)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoRead)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoReadPread)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
