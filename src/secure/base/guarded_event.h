#pragma once
// TGuardedEvent: an event property that one thread may set while another fires it (the transports'
// data and close notifications, the TLS client's handlers, the logger's). The handler is set and
// read under a lock of its own and every call runs a copy taken under that lock, outside it: a
// handler that replaces or clears itself, or that another thread replaces meanwhile, runs to its
// end on the closure it started with, and a setter never waits for a running call (which may be
// waiting for the setter's thread).
#include <mutex>
#include <utility>

namespace zbx::secure {

template <class F>
class TGuardedEvent {
public:
  TGuardedEvent() = default;
  TGuardedEvent(const TGuardedEvent&) = delete;
  TGuardedEvent& operator=(const TGuardedEvent&) = delete;

  // Replaces the handler; the one replaced is released after the lock (its captures may do
  // anything as they go).
  TGuardedEvent& operator=(F handler) {
    {
      std::lock_guard guard(lock_);
      handler_.swap(handler);
    }
    return *this;
  }

  // Replaces the handler and answers the one replaced, for the caller to release where it wants.
  F Exchange(F handler) {
    std::lock_guard guard(lock_);
    handler_.swap(handler);
    return handler;
  }

  // A copy of the handler (empty when none is assigned).
  F Get() const {
    std::lock_guard guard(lock_);
    return handler_;
  }

  explicit operator bool() const {
    std::lock_guard guard(lock_);
    return static_cast<bool>(handler_);
  }

  // Calls a copy of the handler, if one is assigned.
  template <class... Args>
  void operator()(Args&&... args) const {
    if (const F handler = Get()) handler(std::forward<Args>(args)...);
  }

private:
  mutable std::mutex lock_;
  F handler_;
};

}  // namespace zbx::secure
