// The code of async_receive_thread.h: the receive thread of a transport. Used by vio.cpp.
#include "secure/transport/async_receive_thread.h"

#include "platform/main_thread.h"

namespace zbx::secure {
namespace {

// The receive thread this thread is, or null.
thread_local const TAsyncReceiveThread* currentThread = nullptr;

}  // namespace

bool TAsyncReceiveThread::CurrentGivesWay() {
  return currentThread != nullptr &&
         (currentThread->stopRequested_.load() || currentThread->mainThreadWaits_.load() > 0);
}

bool TAsyncReceiveThread::WaitsForCallerOnMainThread() const {
  const std::thread::id id = id_.load();
  return id != std::thread::id() && platform::RunsCallOf(id);
}

void TAsyncReceiveThread::Create(std::shared_ptr<TAsyncReceiveThread>& holder, TCRVio* owner,
                                 TAsyncCallback callback, std::vector<uint8_t>* buffer, int32_t offset,
                                 int32_t count, std::function<void()> onInterrupt) {
  holder.reset(new TAsyncReceiveThread());
  TAsyncReceiveThread* thread = holder.get();
  // Not running yet: no lock.
  thread->owner_ = owner;
  thread->callback_ = std::move(callback);
  thread->onInterrupt_ = std::move(onInterrupt);
  thread->buffer_ = buffer;
  thread->offset_ = offset;
  thread->count_ = count;
  thread->wake_.SetEvent();
  try {
    thread->thread_ = platform::StartThread([thread] { thread->Execute(); }, kStackSize);
  } catch (...) {
    holder.reset();  // never started: nothing to join
    throw;
  }
}

TAsyncReceiveThread::~TAsyncReceiveThread() { Stop(); }

void TAsyncReceiveThread::Stop() {
  if (!thread_ || joined_) return;
  // The joining thread may be the main thread: a synchronous delivery the thread waits on gives up.
  stopRequested_ = true;
  Terminate();
  platform::WakeSynchronizeWaiters();
  platform::JoinThread(thread_);
  joined_ = true;
}

// The wake event changes with the callback, under the state lock: armed, the thread waits for
// data; disarmed, it sleeps. The closures replaced go after the lock (their captures may do
// anything as they go).
void TAsyncReceiveThread::Arm(TCRVio* owner, TAsyncCallback callback, std::vector<uint8_t>* buffer, int32_t offset,
                              int32_t count, std::function<void()> onInterrupt) {
  std::lock_guard guard(stateLock_);
  owner_ = owner;
  callback_.swap(callback);
  onInterrupt_.swap(onInterrupt);
  buffer_ = buffer;
  offset_ = offset;
  count_ = count;
  wake_.SetEvent();
}

void TAsyncReceiveThread::Disarm() {
  TAsyncCallback callback;
  std::function<void()> onInterrupt;
  std::lock_guard guard(stateLock_);
  callback_.swap(callback);
  onInterrupt_.swap(onInterrupt);
  wake_.ResetEvent();
}

void TAsyncReceiveThread::DisarmAfterCallback() {
  if (IsCurrent() || WaitsForCallerOnMainThread()) {
    Disarm();
    return;
  }
  // The running callback may be waiting for the main thread to take a notification: it gives way.
  const bool mainThread = platform::IsMainThread();
  if (mainThread) {
    ++mainThreadWaits_;
    platform::WakeSynchronizeWaiters();
  }
  {
    std::lock_guard guard(callLock_);
    Disarm();
  }
  if (mainThread) --mainThreadWaits_;
}

bool TAsyncReceiveThread::Armed() {
  std::lock_guard guard(stateLock_);
  return static_cast<bool>(callback_);
}

std::vector<uint8_t>* TAsyncReceiveThread::Buffer() const {
  std::lock_guard guard(stateLock_);
  return buffer_;
}

int32_t TAsyncReceiveThread::Offset() const {
  std::lock_guard guard(stateLock_);
  return offset_;
}

int32_t TAsyncReceiveThread::Count() const {
  std::lock_guard guard(stateLock_);
  return count_;
}

void TAsyncReceiveThread::Terminate() {
  terminated_ = true;
  wake_.SetEvent();
}

void TAsyncReceiveThread::Execute() {
  currentThread = this;
  id_ = std::this_thread::get_id();
  TCRVio* owner;
  {
    std::lock_guard guard(stateLock_);  // an Arm (a new handshake's first read) may store it meanwhile
    owner = owner_;
  }
  owner->receiveThreadId_ = id_.load();
  auto ended = [&] { return terminated_.load() || owner->Closed(); };
  // A copy of an armed closure, taken under the state lock: the closure may disarm (clear the
  // field) while it runs.
  auto armed = [this](auto& field) {
    std::lock_guard guard(stateLock_);
    return field;
  };
  try {
    while (!ended()) {
      // A reset after Terminate's wake (a Disarm meeting it) cannot keep the thread asleep.
      wake_.WaitFor(-1, [this] { return terminated_.load(); });
      if (ended()) break;
      const bool ready = owner->WaitForData(-1);  // an interrupt ends it early
      if (ended()) break;
      std::lock_guard call(callLock_);
      if (interruptRequested_.exchange(false))
        if (const std::function<void()> onInterrupt = armed(onInterrupt_)) onInterrupt();
      if (!ready || ended()) continue;
      if (const TAsyncCallback callback = armed(callback_)) {
        callback(nullptr);
      } else {
        std::lock_guard guard(stateLock_);
        if (!callback_) wake_.ResetEvent();  // disarmed while it waited: no polling until armed again
      }
    }
  } catch (...) {
  }
  try {
    owner->Close();
  } catch (...) {
  }
  Disarm();
}

}  // namespace zbx::secure
