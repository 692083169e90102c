#pragma once
// CancellationToken: lets the code that owns a long operation (an HTTP or pipe transfer)
// abandon it from another thread; the operation polls it or registers a callback.
#include <atomic>
#include <cstdint>
#include <mutex>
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
  // Removes the first equal entry; an absent method changes nothing.
  void Unregister(const TMethod& callback);

  // The owner's side: sets the flag (once) and calls the registered methods, outside the lock,
  // in registration order; the list is empty afterwards.
  void Cancel();

  int32_t GetCallbackCount() const;

private:
  std::atomic<bool> canceled_{false};
  mutable std::recursive_mutex lock_;
  std::vector<TMethod> callbacks_;
};

}  // namespace zbx::secure
