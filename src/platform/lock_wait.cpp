// The code of lock_wait.h: the pauses of a wait for a lock that another open, connection or program
// holds. Used by the file layer and the SQL engine.
#include "platform/lock_wait.h"

#include <atomic>
#include <thread>

namespace zbx::platform {
namespace {

struct Hooks {
  void (*Begin)();
  void (*End)();
};
std::atomic<const Hooks*> hooks{nullptr};

}  // namespace

void SetLockWaitHooks(void (*begin)(), void (*end)()) {
  // Set once per binding and never freed: a pause under way may still read the ones it began with.
  hooks.store(begin || end ? new Hooks{begin, end} : nullptr, std::memory_order_release);
}

void PauseForLock(std::chrono::microseconds duration) {
  const Hooks* h = hooks.load(std::memory_order_acquire);
  if (h && h->Begin) h->Begin();
  std::this_thread::sleep_for(duration);
  if (h && h->End) h->End();
}

}  // namespace zbx::platform
