// The timer threads of timer_thread.h.
#include "platform/timer_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/thread_start.h"

namespace zbx::platform {

// Shared by the owner and the thread, so that a tick that destroys its own timer leaves the thread
// something to finish with.
struct TTimerThread::State {
  std::function<void()> tick;
  std::chrono::milliseconds interval;
  std::mutex lock;
  std::condition_variable changed;
  bool stopped = false;
  TThreadHandle thread{};
};

namespace {

std::mutex registryLock;
std::set<std::shared_ptr<TTimerThread::State>>& Registry() {
  static auto* registry = new std::set<std::shared_ptr<TTimerThread::State>>();  // outlives every timer
  return *registry;
}

void Run(const std::shared_ptr<TTimerThread::State>& state) {
  std::unique_lock<std::mutex> guard(state->lock);
  auto due = std::chrono::steady_clock::now() + state->interval;
  for (;;) {
    if (state->changed.wait_until(guard, due, [&] { return state->stopped; })) break;
    guard.unlock();
    state->tick();
    guard.lock();
    // The next call is due one interval after this one ended; calls never pile up.
    due = std::chrono::steady_clock::now() + state->interval;
  }
}

// Stops the thread of `state`: waits for a running call and joins, or, on the thread itself, only
// lets it end after the call.
void StopState(const std::shared_ptr<TTimerThread::State>& state) {
  {
    std::lock_guard<std::mutex> guard(registryLock);
    if (!Registry().erase(state)) return;  // already stopped
  }
  {
    std::lock_guard<std::mutex> guard(state->lock);
    state->stopped = true;
  }
  state->changed.notify_all();
  if (IsCurrentThread(state->thread))
    DetachThread(state->thread);
  else
    JoinThread(state->thread);
}

}  // namespace

TTimerThread::TTimerThread(std::function<void()> tick, uint32_t intervalMs) : state_(std::make_shared<State>()) {
  state_->tick = std::move(tick);
  state_->interval = std::chrono::milliseconds(intervalMs);
  std::lock_guard<std::mutex> guard(registryLock);
  state_->thread = StartThread([state = state_] { Run(state); }, 0);
  Registry().insert(state_);
}

TTimerThread::~TTimerThread() { Stop(); }

void TTimerThread::Stop() { StopState(state_); }

void StopAllTimerThreads() {
  for (;;) {
    std::shared_ptr<TTimerThread::State> state;
    {
      std::lock_guard<std::mutex> guard(registryLock);
      if (Registry().empty()) return;
      state = *Registry().begin();
    }
    StopState(state);
  }
}

int TimerThreadCount() {
  std::lock_guard<std::mutex> guard(registryLock);
  return static_cast<int>(Registry().size());
}

}  // namespace zbx::platform
