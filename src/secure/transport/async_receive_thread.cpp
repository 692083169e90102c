// The code of async_receive_thread.h: the receive thread of a transport. Used by vio.cpp.
#include "secure/transport/async_receive_thread.h"

#include "platform/main_thread.h"

namespace zbx::secure {
namespace {

// The receive thread this thread is, or null.
thread_local const TAsyncReceiveThread* currentThread = nullptr;

}  // namespace

bool TAsyncReceiveThread::CurrentStopping() {
  return currentThread != nullptr && currentThread->stopRequested_.load();
}

bool TAsyncReceiveThread::WaitsForCallerOnMainThread() const {
  const std::thread::id id = id_.load();
  return id != std::thread::id() && platform::RunsCallOf(id);
}

void TAsyncReceiveThread::Create(std::shared_ptr<TAsyncReceiveThread>& holder, TCRVio* owner,
                                 TAsyncCallback callback, std::vector<uint8_t>* buffer, int32_t offset,
                                 int32_t count) {
  holder.reset(new TAsyncReceiveThread());
  TAsyncReceiveThread* thread = holder.get();
  // Not running yet: no lock (the owner's lock may be held here, and a running callback takes
  // the thread's lock before the owner's).
  thread->owner_ = owner;
  thread->callback_ = std::move(callback);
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

// The wake event changes with the callback, under the lock: armed, the thread waits for data;
// disarmed, it sleeps.
void TAsyncReceiveThread::Arm(TCRVio* owner, TAsyncCallback callback, std::vector<uint8_t>* buffer, int32_t offset,
                              int32_t count) {
  std::lock_guard guard(lock_);
  owner_ = owner;
  callback_ = std::move(callback);
  buffer_ = buffer;
  offset_ = offset;
  count_ = count;
  wake_.SetEvent();
}

void TAsyncReceiveThread::Disarm() {
  // After a running callback, which may have armed the next read: that one is disarmed too.
  std::lock_guard guard(lock_);
  callback_ = nullptr;
  wake_.ResetEvent();
}

bool TAsyncReceiveThread::Armed() {
  std::lock_guard guard(lock_);
  return static_cast<bool>(callback_);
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
    std::lock_guard guard(lock_);  // an Arm (a new handshake's first read) may store it meanwhile
    owner = owner_;
  }
  auto ended = [&] { return terminated_.load() || owner->Closed(); };
  try {
    while (!ended()) {
      // A reset after Terminate's wake (a Disarm meeting it) cannot keep the thread asleep.
      wake_.WaitFor(-1, [this] { return terminated_.load(); });
      if (ended()) break;
      if (owner->WaitForData(-1) && !ended()) {
        std::lock_guard guard(lock_);
        if (callback_) {
          TAsyncCallback callback = callback_;  // the callback may disarm (clear the field) while it runs
          callback(nullptr);
        } else {
          wake_.ResetEvent();  // disarmed while it waited: no polling until armed again
        }
      }
    }
  } catch (...) {
  }
  try {
    owner->Close();
  } catch (...) {
  }
  std::lock_guard guard(lock_);
  callback_ = nullptr;
}

}  // namespace zbx::secure
