// CancellationToken's callback list under its lock.
#include "secure/base/cancellation_token.h"

#include <algorithm>
#include <exception>

#include "secure/base/exceptions.h"

namespace zbx::secure {

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException(kOperationCanceled);
}

void CancellationToken::Register(const TMethod& callback) {
  if (!callback.Assigned()) return;
  bool callNow = false;
  {
    std::lock_guard guard(lock_);
    // This check runs under the lock that Cancel holds while it sets the flag. A callback is
    // therefore either listed before Cancel drains the list, or called below; it is never dropped
    // in between.
    if (IsCancellationRequested()) {
      callNow = true;
    } else if (std::none_of(callbacks_.begin(), callbacks_.end(),
                            [&](const TMethod& m) { return SameMethod(m, callback); })) {
      callbacks_.push_back(callback);
    }
  }
  // The call runs after the guard is released. The callback may then call Register, Unregister or
  // GetCallbackCount without blocking on the non-recursive lock_.
  if (callNow) callback();
}

void CancellationToken::Unregister(const TMethod& callback) {
  if (!callback.Assigned()) return;
  std::unique_lock guard(lock_);
  auto it = std::find_if(callbacks_.begin(), callbacks_.end(), [&](const TMethod& m) { return SameMethod(m, callback); });
  if (it != callbacks_.end()) callbacks_.erase(it);
  // The cancelling thread is inside a callback here, so waiting for running_ to clear would block
  // on itself.
  if (cancelingThread_ == std::this_thread::get_id()) return;
  returned_.wait(guard, [&] { return !SameMethod(running_, callback); });
}

void CancellationToken::Cancel() {
  std::unique_lock guard(lock_);
  if (IsCancellationRequested()) return;
  canceled_.store(true, std::memory_order_release);
  cancelingThread_ = std::this_thread::get_id();
  std::exception_ptr failure;
  while (!callbacks_.empty()) {
    // running_ is set before the lock is dropped, so Unregister on another thread sees the call in
    // progress and waits for it.
    const TMethod callback = running_ = callbacks_.front();
    callbacks_.erase(callbacks_.begin());
    guard.unlock();
    try {
      callback();
    } catch (...) {
      // Only the first exception is kept; later ones are dropped, and the loop goes on to the
      // remaining callbacks.
      if (!failure) failure = std::current_exception();
    }
    guard.lock();
    running_ = TMethod{};
    returned_.notify_all();
  }
  cancelingThread_ = std::thread::id();
  guard.unlock();
  if (failure) std::rethrow_exception(failure);
}

int32_t CancellationToken::GetCallbackCount() const {
  std::lock_guard guard(lock_);
  return static_cast<int32_t>(callbacks_.size());
}

}  // namespace zbx::secure
