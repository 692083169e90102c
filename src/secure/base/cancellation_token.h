#pragma once
// CancellationToken: lets the code that owns a long operation (an HTTP or pipe transfer)
// abandon it from another thread; the operation polls it or registers a callback.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "secure/base/method.h"

namespace zbx::secure {

class CancellationToken {
public:
  CancellationToken() = default;
  CancellationToken(const CancellationToken&) = delete;
  CancellationToken& operator=(const CancellationToken&) = delete;

  bool CanBeCanceled() const { return true; }
  bool IsCancellationRequested() const { return canceled_.load(std::memory_order_acquire); }
  // OperationCanceledException "Operation canceled" once cancellation was requested.
  void ThrowIfCancellationRequested() const;

  // Adds the method once (a method already listed is not added again). On a cancelled token the
  // method is not kept but called at once, on this thread, outside the lock. A method without
  // code is ignored.
  void Register(const TMethod& callback);
  // Removes the first equal entry; an absent method changes nothing. Once it returns the method
  // is not running and never will be through this token: while Cancel calls it on another
  // thread, Unregister waits for it to return (so its object may be freed afterwards). The
  // caller must not hold a lock the callback takes; from the cancelling thread itself (the
  // callback unregistering itself or another) it never waits.
  void Unregister(const TMethod& callback);

  // The owner's side: sets the flag (once) and calls the registered methods one by one, in
  // registration order, outside the lock; a method unregistered meanwhile is not called. The list
  // is empty afterwards. A method that throws does not keep the others from being called: the
  // first exception is raised once all were called.
  void Cancel();

  int32_t GetCallbackCount() const;

private:
  std::atomic<bool> canceled_{false};
  mutable std::mutex lock_;
  std::condition_variable returned_;  // the method Cancel called has returned
  std::vector<TMethod> callbacks_;
  TMethod running_;                   // the method Cancel calls now
  std::thread::id cancelingThread_;
};

}  // namespace zbx::secure
