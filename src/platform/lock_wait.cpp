// The code of lock_wait.h: the pauses of a wait for a lock that another open, connection or program
// holds. Used by the file layer and the SQL engine.
#include "platform/lock_wait.h"

#include <atomic>
#include <deque>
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
  if (waitsEnded.load(std::memory_order_acquire)) return false;
  const Hooks* h = hooks.load(std::memory_order_acquire);
  if (h && h->Begin) h->Begin();
  std::this_thread::sleep_for(duration);
  if (h && h->End) h->End();
  return true;
}

void EndLockWaits() { waitsEnded.store(true, std::memory_order_release); }

}  // namespace zbx::platform
