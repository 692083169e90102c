// Creating and releasing shared objects (every one entered in the live-object registry)
// beside a plain reference-counted object and beside one registry behind a single lock,
// on one and on two threads: with two threads the items per second should double.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "foundation/shared_object.h"

namespace {

constexpr int kBatch = 256;  // objects alive at once per thread, as the values of a block of rows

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
void CreateRelease(benchmark::State& state) {
  std::vector<T*> objects(kBatch);
  for (auto _ : state) {
    for (T*& p : objects) p = new T;
    benchmark::DoNotOptimize(objects.data());
    for (T* p : objects) p->Release();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_SharedObjectCreateRelease(benchmark::State& state) { CreateRelease<zbx::TSharedObject>(state); }
void BM_PlainObjectCreateRelease(benchmark::State& state) { CreateRelease<PlainCounted>(state); }
void BM_OneLockRegistryCreateRelease(benchmark::State& state) { CreateRelease<OneLockCounted>(state); }
BENCHMARK(BM_SharedObjectCreateRelease)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_PlainObjectCreateRelease)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_OneLockRegistryCreateRelease)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
