// The code of ticks.h: milliseconds since an arbitrary start; the 32-bit form is the low 32 bits of the 64-bit one
// and wraps after ~49.7 days. Used by the data-access framework and the SQL engine.
#include "platform/ticks.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace zbx::platform {
namespace {

struct TickOverride {
  std::mutex lock;
  std::function<uint64_t()> source;
  std::atomic<bool> active{false};
};

TickOverride& Override() {
  static TickOverride instance;
  return instance;
}

}  // namespace

uint64_t GetTickCount64() {
  TickOverride& hook = Override();
  if (hook.active.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(hook.lock);
    if (hook.source) return hook.source();
  }
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint32_t GetTickCount32() { return static_cast<uint32_t>(GetTickCount64()); }

void SetTickOverride(std::function<uint64_t()> ticks) {
  TickOverride& hook = Override();
  std::lock_guard<std::mutex> guard(hook.lock);
  hook.active.store(static_cast<bool>(ticks), std::memory_order_release);
  hook.source = std::move(ticks);
}

}  // namespace zbx::platform
