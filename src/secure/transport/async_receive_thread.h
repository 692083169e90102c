#pragma once
// The receive thread of a transport: sleeps on its wake event; when armed, waits without limit
// for data on its owner and calls the armed callback (under its own lock, so Disarm never clears
// a running callback). Started with a 4 MiB stack. When the loop ends it closes its owner.
//
// Shared: whoever arms or disarms it holds it, so a close on another thread that stops it (and
// lets the owner forget it) never frees it under them; arming a stopped thread does nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/thread_start.h"
#include "secure/transport/vio.h"

namespace zbx::secure {

class TAsyncReceiveThread {
public:
  static constexpr size_t kStackSize = 4 * 1024 * 1024;

  // The holder is assigned before the thread starts, so the running thread and its owner see
  // the same object.
  static void Create(std::shared_ptr<TAsyncReceiveThread>& holder, TCRVio* owner, TAsyncCallback callback,
                     std::vector<uint8_t>* buffer, int32_t offset, int32_t count);
  // Stops the thread, unless Stop did.
  ~TAsyncReceiveThread();

  // Terminates, wakes and joins the thread; not on the thread itself. A main-thread call the
  // thread waits for and the main thread has not taken yet is given up (CurrentStopping).
  void Stop();

  void Arm(TCRVio* owner, TAsyncCallback callback, std::vector<uint8_t>* buffer, int32_t offset, int32_t count);
  void Disarm();
  bool Armed();
  // Ends the loop after a running callback.
  void Terminate();
  bool IsCurrent() const { return platform::IsCurrentThread(thread_); }
  // The main thread runs a call this thread waits for (a synchronous notification's handler):
  // joining this thread there would never end.
  bool WaitsForCallerOnMainThread() const;
  // On a receive thread: whether its owner is joining it (Stop). False on any other thread, and
  // on a thread that only ended its own loop (a failed read still reports its failure).
  static bool CurrentStopping();

  std::vector<uint8_t>* Buffer() const { return buffer_; }
  int32_t Offset() const { return offset_; }
  int32_t Count() const { return count_; }

private:
  TAsyncReceiveThread() : wake_(false) {}
  void Execute();

  std::recursive_mutex lock_;
  platform::TEvent wake_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<std::thread::id> id_{};
  TCRVio* owner_ = nullptr;
  TAsyncCallback callback_;
  std::vector<uint8_t>* buffer_ = nullptr;
  int32_t offset_ = 0;
  int32_t count_ = 0;
  platform::TThreadHandle thread_{};
  bool joined_ = false;  // by the one Stop, which the owner calls after letting the thread go
};

}  // namespace zbx::secure
