// The timer component of timer.h.
#include "secure/transport/timer.h"

#include "foundation/errors.h"
#include "platform/exception.h"
#include "secure/transport/application_exception.h"

namespace zbx::secure {

TScTimer::TScTimer(void*) {}

TScTimer::~TScTimer() {
  std::unique_ptr<platform::TTimerThread> thread;
  {
    // From here no thread starts: a running call that turns its timer on again changes nothing.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    destroying_ = true;
    enabled_ = false;
    thread = std::move(thread_);
  }
  thread.reset();  // waits for a running call outside the lock, which the call may need
  WaitForReplacedCall();
}

void TScTimer::WaitForReplacedCall() {
  if (calls_->thread.load() == std::this_thread::get_id()) return;
  std::lock_guard<std::mutex> wait(calls_->lock);
}

bool TScTimer::GetEnabled() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return enabled_;
}

uint32_t TScTimer::GetInterval() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return interval_;
}

TScTimerEvent TScTimer::GetOnTimer() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return onTimer_;
}

bool TScTimer::Active() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return thread_ != nullptr;
}

void TScTimer::SetEnabled(bool value) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (enabled_ == value) return;
    enabled_ = value;
  }
  UpdateTimer();
}

void TScTimer::SetInterval(uint32_t value) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (interval_ == value) return;
    interval_ = value;
  }
  UpdateTimer();
}

void TScTimer::SetOnTimer(TScTimerEvent value) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    onTimer_ = std::move(value);
  }
  UpdateTimer();
}

void TScTimer::UpdateTimer() {
  std::unique_ptr<platform::TTimerThread> old;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    old = std::move(thread_);
  }
  old.reset();  // a running call ends first (unless this is that call)
  WaitForReplacedCall();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (destroying_ || thread_ || interval_ == 0 || !enabled_ || !onTimer_) return;
  try {
    thread_ = std::make_unique<platform::TTimerThread>(
        [this, calls = calls_] {
          // A call of a replaced thread still runs: this tick is skipped.
          std::unique_lock<std::mutex> running(calls->lock, std::try_to_lock);
          if (!running.owns_lock()) return;
          calls->thread = std::this_thread::get_id();
          Tick();  // may destroy the timer: nothing of it is used afterwards
          calls->thread = std::thread::id();
        },
        interval_);
  } catch (const EOSError& e) {
    throw EOutOfResources("Not enough timers available\r\n" + SystemErrorText(e.ErrorCode()));
  }
}

void TScTimer::Tick() {
  try {
    Timer();
  } catch (...) {
    HandleApplicationException(this, false);
  }
}

void TScTimer::Timer() {
  TScTimerEvent handler;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (destroying_ || !enabled_ || !onTimer_) return;
    handler = onTimer_;
  }
  handler(this);
}

}  // namespace zbx::secure
