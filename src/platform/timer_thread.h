#pragma once
// A periodic timer on a thread of its own: `tick` runs every `intervalMs` milliseconds, one call at
// a time, until Stop. Stop (and destruction) waits for a running call, so no call starts or runs
// after it returns; from inside the tick itself it only stops further calls. The secure package's
// TScTimer stands on it (Linux has no window timers). StopAllTimerThreads ends every timer thread
// of the process (the Python module's exit hook).
#include <cstdint>
#include <functional>
#include <memory>

namespace zbx::platform {

class TTimerThread {
public:
  // Starts the thread; a failure raises EOSError with the system's code and text.
  TTimerThread(std::function<void()> tick, uint32_t intervalMs);
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;
  ~TTimerThread();

  void Stop();

  struct State;

private:
  std::shared_ptr<State> state_;
};

// Stops every running timer thread of the process, waiting for their running calls.
void StopAllTimerThreads();
// Timer threads started and not yet stopped.
int TimerThreadCount();

}  // namespace zbx::platform
