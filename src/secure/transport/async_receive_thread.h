#pragma once
// The receive thread of a transport: sleeps on its wake event; when armed, waits without limit
// for data on its owner and calls the armed callback under its callback lock (DisarmAfterCallback
// takes it, to wait for a running callback). Arming and Disarm only change the armed state under
// a lock of its own: they never wait for a running callback, which may be waiting for their
// thread. Started with a 4 MiB stack. When the loop ends it closes its owner.
//
// Shared: whoever arms or disarms it holds it, so a close on another thread that stops it (and
// lets the owner forget it) never frees it under them; arming a stopped thread does nothing.
#include <atomic>
#include <cstdint>
#include <functional>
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
                     std::vector<uint8_t>* buffer, int32_t offset, int32_t count,
                     std::function<void()> onInterrupt = nullptr);
  // Stops the thread, unless Stop did.
  ~TAsyncReceiveThread();

  // Terminates, wakes and joins the thread; not on the thread itself. A main-thread call the
  // thread waits for and the main thread has not taken yet is given up (CurrentGivesWay).
  void Stop();

  // `onInterrupt`, when given, runs on the thread instead of the callback after an Interrupt.
  void Arm(TCRVio* owner, TAsyncCallback callback, std::vector<uint8_t>* buffer, int32_t offset, int32_t count,
           std::function<void()> onInterrupt = nullptr);
  // A callback already running ends on its own copy (it may arm the thread again); none starts
  // after.
  void Disarm();
  // Disarms once a running callback has returned, so a read that callback arms is disarmed too:
  // at once on the thread itself, and on the main thread inside a call the thread waits for
  // (waiting there would never end). On the main thread a call the thread waits to hand it and
  // it has not taken yet is given up (CurrentGivesWay).
  void DisarmAfterCallback();
  bool Armed();
  // Makes the thread run the armed interrupt handler once, after its wait for data, which the
  // owner ends early where it can (TCRVio::InterruptWait).
  void Interrupt() { interruptRequested_ = true; }
  // Ends the loop after a running callback.
  void Terminate();
  bool IsCurrent() const { return platform::IsCurrentThread(thread_); }
  // The main thread runs a call this thread waits for (a synchronous notification's handler):
  // joining this thread there would never end.
  bool WaitsForCallerOnMainThread() const;
  // On a receive thread: whether a main-thread call it waits for must give way, because its owner
  // is joining it (Stop) or the main thread waits for its callback (DisarmAfterCallback). False on any
  // other thread, and on a thread that only ended its own loop (a failed read still reports its
  // failure).
  static bool CurrentGivesWay();

  std::vector<uint8_t>* Buffer() const;
  int32_t Offset() const;
  int32_t Count() const;

private:
  TAsyncReceiveThread() : wake_(false) {}
  void Execute();

  // Held while the callback or the interrupt handler runs.
  std::recursive_mutex callLock_;
  // The armed state and the wake event's changes with it.
  mutable std::mutex stateLock_;
  platform::TEvent wake_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<int> mainThreadWaits_{0};
  std::atomic<bool> interruptRequested_{false};
  std::atomic<std::thread::id> id_{};
  TCRVio* owner_ = nullptr;
  TAsyncCallback callback_;
  std::function<void()> onInterrupt_;
  std::vector<uint8_t>* buffer_ = nullptr;
  int32_t offset_ = 0;
  int32_t count_ = 0;
  platform::TThreadHandle thread_{};
  bool joined_ = false;  // by the one Stop, which the owner calls after letting the thread go
};

}  // namespace zbx::secure
