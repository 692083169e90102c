#pragma once
// A thread that runs a callback once a deadline passes, unless stopped before.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zbx::secure {

// Runs `onExpiry` on a thread of its own once the deadline passes, unless stopped (or destroyed)
// before: a wait on the network on the owner's thread (a read, a request) that the callback
// cancels then ends at once.
class TDeadlineWatch {
public:
  TDeadlineWatch(std::chrono::steady_clock::time_point deadline, std::function<void()> onExpiry);
  ~TDeadlineWatch() { Stop(); }
  TDeadlineWatch(const TDeadlineWatch&) = delete;
  TDeadlineWatch& operator=(const TDeadlineWatch&) = delete;

  // Ends the thread; whether it ran the callback.
  bool Stop();

private:
  std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
  bool expired_ = false;  // written by the thread, read after its join
  std::thread thread_;    // last: started once the fields it reads stand
};

}  // namespace zbx::secure
