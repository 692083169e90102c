// Creating and releasing shared objects (every one entered in the live-object registry)
// beside a plain reference-counted object and beside one registry behind a single lock,
// on one and on two threads: with two threads the items per second should double.
//
// The threads are started for each measurement, so each has an allocator arena of its own,
// as threads of a long-running program have (threads a benchmark library reuses may share
// one, which makes every object's memory a shared cache line).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench_size.h"
#include "foundation/shared_object.h"

namespace {

constexpr int kBatch = 256;    // objects alive at once per thread, as the values of a block of rows
const int kRounds = zbx::bench::Size(2000, 20);  // batches per thread and measurement

// Reference: counted like a shared object, registered nowhere.
class PlainCounted {
public:
  virtual ~PlainCounted() = default;
  void Release() {
    if (--refCount_ == 0) delete this;
  }

private:
  int32_t refCount_ = 1;
};

// Reference: every object entered in one set behind one process-wide lock.
struct OneLockRegistry {
  std::mutex lock;
  std::unordered_set<const void*> live;
};
OneLockRegistry& Registry() {
  static OneLockRegistry registry;
  return registry;
}
class OneLockCounted : public PlainCounted {
public:
  OneLockCounted() {
    std::lock_guard<std::mutex> guard(Registry().lock);
    Registry().live.insert(this);
  }
  ~OneLockCounted() override {
    std::lock_guard<std::mutex> guard(Registry().lock);
    Registry().live.erase(this);
  }
};

template <class T>
void CreateReleaseBatches(int rounds) {
  std::vector<T*> objects(kBatch);
  for (int i = 0; i < rounds; ++i) {
    for (T*& p : objects) p = new T;
    benchmark::DoNotOptimize(objects.data());
    for (T* p : objects) p->Release();
  }
}

// state.range(0) threads each create and release kRounds batches, from a common start.
template <class T>
void CreateRelease(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        CreateReleaseBatches<T>(kRounds / 10);  // the thread's allocator settles first
        ++ready;
        while (!go.load()) {
        }
        CreateReleaseBatches<T>(kRounds);
      });
    while (ready.load() < threads) {
    }
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& w : workers) w.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * threads * kRounds * kBatch);
}

void BM_SharedObjectCreateRelease(benchmark::State& state) { CreateRelease<zbx::TSharedObject>(state); }
void BM_PlainObjectCreateRelease(benchmark::State& state) { CreateRelease<PlainCounted>(state); }
void BM_OneLockRegistryCreateRelease(benchmark::State& state) { CreateRelease<OneLockCounted>(state); }
BENCHMARK(BM_SharedObjectCreateRelease)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime();
BENCHMARK(BM_PlainObjectCreateRelease)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime();
BENCHMARK(BM_OneLockRegistryCreateRelease)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime();

}  // namespace
