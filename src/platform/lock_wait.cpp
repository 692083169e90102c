// The code of lock_wait.h: the pauses of a wait for a lock that another open, connection or program
// holds. Used by the file layer and the SQL engine.
#include "platform/lock_wait.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace zbx::platform {
namespace {

struct Hooks {
  void (*Begin)();
  void (*End)();
};
std::atomic<const Hooks*> hooks{nullptr};
std::atomic<bool> waitsEnded{false};
// The steady clock's count at which the waits end (EndLockWaitsAt); the largest count: not set.
constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();
std::atomic<int64_t> waitsEndAt{kNoEnd};

bool WaitsEnded() {
  if (waitsEnded.load(std::memory_order_acquire)) return true;
  const int64_t endAt = waitsEndAt.load(std::memory_order_acquire);
  return endAt != kNoEnd && std::chrono::steady_clock::now().time_since_epoch().count() >= endAt;
}

}  // namespace

void SetLockWaitHooks(void (*begin)(), void (*end)()) {
  // Each pair set is kept for the process (a pause under way may still read the one it began with);
  // a binding sets one pair, the tests a few.
  static std::mutex lock;
  static std::deque<Hooks> kept;
  std::lock_guard<std::mutex> guard(lock);
  const Hooks* set = nullptr;
  if (begin || end) {
    for (const Hooks& h : kept)
      if (h.Begin == begin && h.End == end) set = &h;
    if (!set) set = &kept.emplace_back(Hooks{begin, end});
  }
  hooks.store(set, std::memory_order_release);
}

bool PauseForLock(std::chrono::microseconds duration) {
  if (WaitsEnded()) return false;
  const Hooks* h = hooks.load(std::memory_order_acquire);
  if (h && h->Begin) h->Begin();
  std::this_thread::sleep_for(duration);
  if (h && h->End) h->End();
  return true;
}

void EndLockWaits() { waitsEnded.store(true, std::memory_order_release); }

void EndLockWaitsAt(std::chrono::steady_clock::time_point when) {
  waitsEndAt.store(when.time_since_epoch().count(), std::memory_order_release);
}

}  // namespace zbx::platform
