/*
 * The constructor's thread waits for done_ or the deadline and runs the callback on timeout; Stop
 * wakes it, joins it and reports the result.
 */
#include "secure/transport/deadline_watch.h"

#include <utility>

namespace zbx::secure {

TDeadlineWatch::TDeadlineWatch(std::chrono::steady_clock::time_point deadline, std::function<void()> onExpiry)
    : thread_([this, deadline, onExpiry = std::move(onExpiry)] {
        {
          std::unique_lock guard(lock_);
          // The predicate is checked first, so a Stop that sets done_ before the wait begins still
          // ends it without expiry.
          expired_ = !ended_.wait_until(guard, deadline, [this] { return done_; });
        }
        if (expired_) onExpiry();
      }) {}

bool TDeadlineWatch::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }
  return expired_;
}

}  // namespace zbx::secure
