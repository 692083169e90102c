// The main-thread identity and the queue of calls waiting for it.
#include "platform/main_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zbx::platform {
namespace {

struct PendingCall {
  const std::function<void()>* method;
  std::thread::id worker;  // the thread that queued it and waits
  std::exception_ptr error;
  bool done = false;
};

std::atomic<std::thread::id> mainThread{};
std::mutex queueLock;
std::condition_variable callDone;
std::deque<PendingCall*> queue;
// The event the main thread waits on in WaitForEventServingCalls, woken when a call is queued.
std::mutex waitLock;
TEvent* mainWait = nullptr;

// The workers whose calls the main thread runs now, innermost last (the main thread's own).
thread_local std::vector<std::thread::id> runningCallsOf;

bool CallsQueued() {
  std::lock_guard<std::mutex> guard(queueLock);
  return !queue.empty();
}

// Queues the call and wakes the main thread's WaitForEventServingCalls.
void Enqueue(PendingCall& call) {
  {
    std::lock_guard<std::mutex> guard(queueLock);
    queue.push_back(&call);
  }
  std::lock_guard<std::mutex> guard(waitLock);
  if (mainWait) mainWait->Interrupt();
}

}  // namespace

void SetMainThread() { mainThread.store(std::this_thread::get_id()); }
void ClearMainThread() { mainThread.store(std::thread::id()); }
bool IsMainThread() { return mainThread.load() == std::this_thread::get_id(); }

void Synchronize(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  PendingCall call{&method, std::this_thread::get_id(), nullptr, false};
  Enqueue(call);
  std::unique_lock<std::mutex> guard(queueLock);
  callDone.wait(guard, [&] { return call.done; });
  if (call.error) std::rethrow_exception(call.error);
}

bool SynchronizeUnless(const std::function<void()>& method, const std::function<bool()>& abandoned) {
  if (IsMainThread()) {
    method();
    return true;
  }
  {
    std::lock_guard<std::mutex> guard(queueLock);
    if (abandoned()) return false;
  }
  PendingCall call{&method, std::this_thread::get_id(), nullptr, false};
  Enqueue(call);
  std::unique_lock<std::mutex> guard(queueLock);
  bool withdrawn = false;
  callDone.wait(guard, [&] {
    if (call.done) return true;
    // Only a call still queued can be withdrawn: one the main thread took runs to its end.
    if (!abandoned()) return false;
    auto queued = std::find(queue.begin(), queue.end(), &call);
    if (queued == queue.end()) return false;
    queue.erase(queued);
    withdrawn = true;
    return true;
  });
  if (withdrawn) return false;
  if (call.error) std::rethrow_exception(call.error);
  return true;
}

void WakeSynchronizeWaiters() {
  // Under the lock: a waiter between its question and its wait cannot miss the change.
  { std::lock_guard<std::mutex> guard(queueLock); }
  callDone.notify_all();
}

bool RunsCallOf(std::thread::id worker) {
  return IsMainThread() && std::find(runningCallsOf.begin(), runningCallsOf.end(), worker) != runningCallsOf.end();
}

bool WaitForEventServingCalls(TEvent& event, int64_t timeoutMs) {
  if (!IsMainThread()) return event.WaitFor(timeoutMs);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
  TEvent* previous;
  {
    std::lock_guard<std::mutex> guard(waitLock);
    previous = std::exchange(mainWait, &event);
  }
  bool signaled = false;
  try {
    for (;;) {
      CheckSynchronize();
      int64_t remaining = -1;
      if (timeoutMs >= 0)
        remaining = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             deadline - std::chrono::steady_clock::now()).count());
      signaled = event.WaitFor(remaining, CallsQueued);
      if (signaled || (remaining == 0 && !CallsQueued())) break;
    }
  } catch (...) {
    std::lock_guard<std::mutex> guard(waitLock);
    mainWait = previous;
    throw;
  }
  std::lock_guard<std::mutex> guard(waitLock);
  mainWait = previous;
  return signaled;
}

bool CheckSynchronize() {
  if (!IsMainThread()) return false;
  bool ran = false;
  for (;;) {
    PendingCall* call;
    {
      std::lock_guard<std::mutex> guard(queueLock);
      if (queue.empty()) return ran;
      call = queue.front();
      queue.pop_front();
    }
    ran = true;
    std::exception_ptr error;
    runningCallsOf.push_back(call->worker);
    try {
      (*call->method)();
    } catch (...) {
      error = std::current_exception();
    }
    runningCallsOf.pop_back();
    {
      std::lock_guard<std::mutex> guard(queueLock);
      call->error = error;
      call->done = true;
    }
    callDone.notify_all();
  }
}

}  // namespace zbx::platform
