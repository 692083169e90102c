// The main-thread identity and the queue of calls waiting for it.
#include "platform/main_thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace zbx::platform {
namespace {

struct PendingCall {
  const std::function<void()>* method;
  std::exception_ptr error;
  bool done = false;
};

std::atomic<std::thread::id> mainThread{};
std::mutex queueLock;
std::condition_variable callDone;
std::deque<PendingCall*> queue;

}  // namespace

void SetMainThread() { mainThread.store(std::this_thread::get_id()); }
void ClearMainThread() { mainThread.store(std::thread::id()); }
bool IsMainThread() { return mainThread.load() == std::this_thread::get_id(); }

void Synchronize(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  PendingCall call{&method, nullptr};
  std::unique_lock<std::mutex> guard(queueLock);
  queue.push_back(&call);
  callDone.wait(guard, [&] { return call.done; });
  if (call.error) std::rethrow_exception(call.error);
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
    try {
      (*call->method)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> guard(queueLock);
      call->error = error;
      call->done = true;
    }
    callDone.notify_all();
  }
}

}  // namespace zbx::platform
