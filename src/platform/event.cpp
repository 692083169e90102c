// The code of event.h: a manual-reset event: once set it stays set, releasing every waiter, until it is reset. Used
// by the data-access framework and the secure package.
#include "platform/event.h"

#include <chrono>

namespace zbx::platform {

void TEvent::SetEvent() {
  // Notified under the lock: a waiter that returns may destroy the event at once.
  std::lock_guard<std::mutex> guard(lock_);
  signaled_ = true;
  changed_.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(lock_);
  signaled_ = false;
}

bool TEvent::WaitFor(int64_t timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  if (timeoutMs < 0) {
    changed_.wait(guard, [this] { return signaled_; });
    return true;
  }
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return signaled_; });
}

bool TEvent::WaitFor(int64_t timeoutMs, const std::function<bool()>& interrupted) {
  std::unique_lock<std::mutex> guard(lock_);
  auto done = [&] { return signaled_ || interrupted(); };
  if (timeoutMs < 0)
    changed_.wait(guard, done);
  else
    changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), done);
  return signaled_;
}

void TEvent::Interrupt() {
  std::lock_guard<std::mutex> guard(lock_);  // a waiter between its check and its wait is not missed
  changed_.notify_all();
}

}  // namespace zbx::platform
