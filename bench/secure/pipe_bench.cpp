// The pipe's cost per record as the record layer uses it (segments of 4096, no pausing): records of
// 16 KiB and 512 bytes written in place, flushed, read and consumed on one thread, beside a plain
// copy of the same bytes into a reused buffer and back out.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "secure/transport/pipe.h"

namespace {

using zbx::secure::TScMemoryRef;
using zbx::secure::TScPipe;
using zbx::secure::TScReadResult;
using zbx::secure::TScSequencePosition;

void BM_PipeRecord(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  TScPipe pipe({4096, 0, 0});
  std::vector<uint8_t> source(static_cast<size_t>(size), 0x5A), sink(static_cast<size_t>(size));
  for (auto _ : state) {
    TScMemoryRef memory = pipe.Writer().GetMemory(size);
    std::memcpy(memory.Data(), source.data(), source.size());
    pipe.Writer().Advance(size);
    pipe.Writer().Flush();
    TScReadResult result;
    pipe.Reader().TryRead(result);
    TScSequencePosition position = result.Buffer->Start();
    size_t at = 0;
    while (result.Buffer->TryGet(position, memory)) {
      std::memcpy(sink.data() + at, memory.Data(), static_cast<size_t>(memory.Length));
      at += static_cast<size_t>(memory.Length);
    }
    pipe.Reader().AdvanceTo(result.Buffer->End());
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_PipeRecord)->Arg(16384)->Arg(512);

void BM_PlainCopyRecord(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> source(size, 0x5A), middle(size), sink(size);
  for (auto _ : state) {
    std::memcpy(middle.data(), source.data(), size);
    benchmark::ClobberMemory();
    std::memcpy(sink.data(), middle.data(), size);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_PlainCopyRecord)->Arg(16384)->Arg(512);

}  // namespace
