// A manual-reset event: once set it stays set, releasing every waiter, until it is reset. Used by the data-access
// framework and the secure package.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zbx::platform {

// A manual-reset event: once set it stays set, releasing every waiter, until it is reset.
class TEvent {
public:
  explicit TEvent(bool initialState) : signaled_(initialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits until the event is set or `timeoutMs` milliseconds have passed (a negative time waits
  // without limit); answers whether the event was set.
  bool WaitFor(int64_t timeoutMs);
  // The same, also ending early (answering whether the event is set) once `interrupted` answers
  // true; it is checked at the start and after each Interrupt.
  bool WaitFor(int64_t timeoutMs, const std::function<bool()>& interrupted);
  // Wakes the waits of the second form for their check, without setting the event.
  void Interrupt();

private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool signaled_;
};

}  // namespace zbx::platform
