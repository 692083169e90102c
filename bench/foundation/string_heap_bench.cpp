#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_size.h"
#include "foundation/string_heap.h"

namespace {

const int64_t kPairs = zbx::bench::Size<int64_t>(10'000'000, 10'000);

// 10M NewBuf/DisposeBuf pairs over a spread of small sizes, with a few live buffers
// so that the class lists are exercised, not only one slot.
void BM_StringHeapNewDispose(benchmark::State& state) {
  for (auto _ : state) {
    zbx::TStringHeap heap;
    void* live[16] = {};
    for (int64_t i = 0; i < kPairs; ++i) {
      int32_t size = 1 + int32_t((i * 37) % 200);
      void*& slot = live[i & 15];
      heap.DisposeBuf(slot);
      slot = heap.NewBuf(size);
      benchmark::DoNotOptimize(slot);
    }
    for (void* p : live) heap.DisposeBuf(p);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_StringHeapNewDispose)->Unit(benchmark::kMillisecond);

void BM_MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* live[16] = {};
    for (int64_t i = 0; i < kPairs; ++i) {
      size_t size = 1 + size_t((i * 37) % 200);
      void*& slot = live[i & 15];
      std::free(slot);
      slot = std::malloc(size);
      benchmark::DoNotOptimize(slot);
    }
    for (void* p : live) std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_MallocFree)->Unit(benchmark::kMillisecond);

}  // namespace
