#pragma once
// TScTimer: calls OnTimer every Interval milliseconds while Enabled. It runs on a timer thread of
// its own (platform/timer_thread.h), not on the creating thread: OnTimer is called from that
// thread, one call at a time, and never after setting Enabled to False or destruction returns
// (both wait for a running call; from inside OnTimer they only stop further calls, and the call may
// destroy its timer). A change of Interval or OnTimer from inside the call starts a new thread
// while the call goes on: that thread skips its ticks until the call has ended. Once destruction
// has begun, no setter starts a thread (a call that re-enables its timer then changes nothing). The thread exists
// exactly while Interval is not 0, Enabled is set and OnTimer is assigned.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/timer_thread.h"

namespace zbx::secure {

class TScTimer;
using TScTimerEvent = std::function<void(TScTimer* sender)>;

class TScTimer {
public:
  // Enabled, Interval 1000, no OnTimer: no thread yet.
  explicit TScTimer(void* owner = nullptr);
  TScTimer(const TScTimer&) = delete;
  TScTimer& operator=(const TScTimer&) = delete;
  virtual ~TScTimer();

  bool GetEnabled() const;
  void SetEnabled(bool value);
  uint32_t GetInterval() const;
  void SetInterval(uint32_t value);
  TScTimerEvent GetOnTimer() const;
  // Always restarts the timer.
  void SetOnTimer(TScTimerEvent value);

  // Whether the timer thread runs.
  bool Active() const;

protected:
  // Calls OnTimer when Enabled and assigned.
  virtual void Timer();

private:
  // Stops the thread and starts a new one when the timer should run. EOutOfResources
  // "Not enough timers available" with the system's text when no thread can be started.
  void UpdateTimer();
  void Tick();
  // Waits for a call that runs on a thread already replaced (unless this thread runs it).
  void WaitForReplacedCall();

  // Shared with the timer threads' ticks: a call may destroy the timer.
  struct TCalls {
    std::mutex lock;                      // held while a call runs
    std::atomic<std::thread::id> thread;  // the thread that runs it
  };
  std::shared_ptr<TCalls> calls_ = std::make_shared<TCalls>();

  mutable std::recursive_mutex lock_;
  bool destroying_ = false;  // set once by the destructor: no setter starts a thread again
  bool enabled_ = true;
  uint32_t interval_ = 1000;
  TScTimerEvent onTimer_;
  std::unique_ptr<platform::TTimerThread> thread_;
};

}  // namespace zbx::secure
