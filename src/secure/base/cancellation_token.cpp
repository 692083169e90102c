// CancellationToken's callback list under its lock.
#include "secure/base/cancellation_token.h"

#include <algorithm>

#include "secure/base/exceptions.h"

namespace zbx::secure {

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException(kOperationCanceled);
}

void CancellationToken::Register(const TMethod& callback) {
  if (!callback.Assigned()) return;
  bool callNow = false;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (IsCancellationRequested()) {
      callNow = true;
    } else if (std::none_of(callbacks_.begin(), callbacks_.end(),
                            [&](const TMethod& m) { return SameMethod(m, callback); })) {
      callbacks_.push_back(callback);
    }
  }
  if (callNow) callback();
}

void CancellationToken::Unregister(const TMethod& callback) {
  if (!callback.Assigned()) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = std::find_if(callbacks_.begin(), callbacks_.end(), [&](const TMethod& m) { return SameMethod(m, callback); });
  if (it != callbacks_.end()) callbacks_.erase(it);
}

void CancellationToken::Cancel() {
  std::vector<TMethod> toCall;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (IsCancellationRequested()) return;
    canceled_.store(true, std::memory_order_release);
    toCall.swap(callbacks_);
  }
  for (const TMethod& callback : toCall) callback();
}

int32_t CancellationToken::GetCallbackCount() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return static_cast<int32_t>(callbacks_.size());
}

}  // namespace zbx::secure
