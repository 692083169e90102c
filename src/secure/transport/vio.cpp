// The code of vio.h: TCRVio: the byte-stream contract every connection of the package reads and writes through.
// Used within the secure package.
#include "secure/transport/vio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/main_thread.h"
#include "secure/transport/async_receive_thread.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/transport_messages.h"

namespace zbx::secure {
namespace {

// The hook is atomic so a test can swap it while transport threads are reaching their points.
std::atomic<TVioPointHook> pointHook{nullptr};

}  // namespace

// exchange answers the previous hook, so a test can put it back afterwards.
TVioPointHook SetVioPointHook(TVioPointHook hook) { return pointHook.exchange(hook); }

void ReachVioPoint(TVioPoint point) {
  if (TVioPointHook hook = pointHook.load()) hook(point);
}

TCRVio::TCRVio() = default;

TCRVio::~TCRVio() {
  // The concrete kind has closed already; this only frees the stopped receive thread.
  try {
    // By now the derived part is gone, so Shutdown and CloseConnection resolve to the base's empty
    // bodies. Any exception is swallowed because a destructor must not throw.
    Close();
  } catch (...) {
  }
}

void TCRVio::SetTimeout(int32_t seconds) {
  SetReceiveTimeout(seconds);
  SetConnectionTimeout(seconds);
}

bool TCRVio::TryConnect() {
  closed_ = false;
  bufferedCount_ = 0;
  bufferedPos_ = 0;
  // The read buffer is allocated at its full 32768 bytes and emptied for the new connection.
  readBuffer_.assign(kReadBufferSize, 0);
  return false;
}

void TCRVio::Close() {
  // If the transport is already closed, a second call still stops the receive thread. A call made
  // from the main thread inside a notification may have only told that thread to stop.
  if (closed_) {
    StopReceiveThread();
    return;
  }
  {
    std::unique_lock guard(lock_);
    // The flag is checked again under lock_, so of two concurrent closers only one goes on to shut
    // down and fire OnClose.
    if (closed_) {
      guard.unlock();
      StopReceiveThread();
      return;
    }
    closed_ = true;
  }
  auto fireOnClose = [this] {
    TVioEvent event;
    {
      std::lock_guard guard(lock_);
      // The handler is swapped out under the lock, so it fires at most once and runs with lock_
      // released.
      event.swap(onClose_);
    }
    if (event) event(this);
  };
  try {
    Shutdown();
    CloseConnection();
    StopReceiveThread();
  } catch (...) {
    // OnClose fires even when a shutdown step throws, and the exception then goes on to the
    // caller.
    fireOnClose();
    throw;
  }
  fireOnClose();
}

void TCRVio::StopReceiveThread() {
  std::shared_ptr<TAsyncReceiveThread> thread;
  {
    std::lock_guard guard(lock_);
    // A thread cannot join itself, so nothing is done when this is called on the receive thread.
    if (!receiveThread_ || receiveThread_->IsCurrent()) return;
    // The main thread inside a synchronous notification's handler (closing from there): the thread
    // waits for that handler, ends after it, and a later Close joins it.
    if (receiveThread_->WaitsForCallerOnMainThread()) {
      receiveThread_->Terminate();
      return;
    }
    // The thread is moved out under the lock, so only one caller goes on to stop it.
    thread = std::move(receiveThread_);
  }
  // Joined here, whoever else still holds it (an arming thread): it frees itself with the last one.
  thread->Stop();
}

bool TCRVio::ReceiveThreadWaitsOnThisThread() const {
  const std::thread::id id = receiveThreadId_.load();
  // A default id means no receive thread has recorded itself.
  return id != std::thread::id() && (id == std::this_thread::get_id() || platform::RunsCallOf(id));
}

void TCRVio::AbortAsyncRead() {
  std::lock_guard guard(lock_);
  if (receiveThread_) receiveThread_->Terminate();
}

int32_t TCRVio::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  int32_t done = 0;
  auto takeBuffered = [&] {
    int32_t take = std::min(bufferedCount_ - bufferedPos_, count - done);
    if (take <= 0) return;
    std::memcpy(buffer + offset + done, readBuffer_.data() + bufferedPos_, static_cast<size_t>(take));
    bufferedPos_ += take;
    done += take;
    if (bufferedPos_ >= bufferedCount_) bufferedPos_ = bufferedCount_ = 0;
  };
  takeBuffered();
  // Small remainders (under 2048 bytes) go through one ReadNoWait of up to 32768 bytes into
  // readBuffer_. For example, asking for 100 bytes when 500 arrive hands out 100 and keeps 400 for
  // the next Read. Larger remainders are read straight into the caller's buffer.
  if (done < count && count - done < 2048) {
    if (readBuffer_.size() < static_cast<size_t>(kReadBufferSize)) readBuffer_.assign(kReadBufferSize, 0);
    int32_t got = ReadNoWait(readBuffer_.data(), 0, kReadBufferSize);
    // A failed refill with an error code answers what the buffer already gave. A result of 0
    // without an error code falls through to the direct loop.
    if (got <= 0 && LastErrorCode() != 0) return done;
    if (got > 0) {
      bufferedPos_ = 0;
      bufferedCount_ = got;
      takeBuffered();
    }
  }
  while (done < count) {
    int32_t got = ReadNoWait(buffer, offset + done, count - done);
    // Read therefore answers fewer bytes than asked when a read gives 0 or fails.
    if (got <= 0) break;
    done += got;
  }
  return done;
}

int32_t TCRVio::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  int32_t done = 0;
  // Zero-byte writes without an error are retried up to three times, 10 ms apart. Any progress
  // resets the count, and on failure the partial count is answered.
  int attempts = 3;
  while (done < count) {
    int32_t written = WriteNoWait(buffer, offset + done, count - done);
    if (written > 0) {
      done += written;
      attempts = 3;
      continue;
    }
    if (LastErrorCode() != 0) break;
    if (--attempts <= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done;
}

bool TCRVio::WaitForData(int32_t) {
  throw Exception(FormatMessage(SFunctionNotOverriden, "TCRVio.WaitForData"));
}

// The transport's lock is never held while the thread is armed or waited for: a callback holds
// the thread's callback lock and may close the transport.
std::shared_ptr<TAsyncReceiveThread> TCRVio::ReceiveThread() {
  std::lock_guard guard(lock_);
  // The copy keeps the thread alive for the caller after lock_ is released.
  return receiveThread_;
}

void TCRVio::ArmReceiveThread(TAsyncCallback callback, std::vector<uint8_t>* buffer, int32_t offset, int32_t count,
                              std::function<void()> onInterrupt) {
  std::shared_ptr<TAsyncReceiveThread> thread;
  {
    std::lock_guard guard(lock_);
    if (!receiveThread_) {
      // The first arming creates the thread under lock_. Later armings use the existing thread
      // outside the lock.
      TAsyncReceiveThread::Create(receiveThread_, this, std::move(callback), buffer, offset, count,
                                  std::move(onInterrupt));
      return;
    }
    thread = receiveThread_;
  }
  ReachVioPoint(TVioPoint::ArmingReceiveThread);
  thread->Arm(this, std::move(callback), buffer, offset, count, std::move(onInterrupt));
}

void TCRVio::BeginRead(IScAsyncResult*& result, std::vector<uint8_t>& buffer, int32_t offset, int32_t count,
                       TAsyncCallback callback, std::function<void()> onInterrupt) {
  std::shared_ptr<TAsyncReceiveThread> thread = ReceiveThread();
  if (thread && thread->Armed()) throw Exception(SInvalidInputArgs);
  result = nullptr;
  ArmReceiveThread(std::move(callback), &buffer, offset, count, std::move(onInterrupt));
}

void TCRVio::InterruptRead() {
  std::shared_ptr<TAsyncReceiveThread> thread = ReceiveThread();
  if (!thread) return;
  thread->Interrupt();
  // The thread is told first. Its wait for data is then ended, so it sees the interrupt at once
  // where the transport supports that.
  InterruptWait();
}

int32_t TCRVio::EndRead(IScAsyncResult*) {
  std::shared_ptr<TAsyncReceiveThread> thread = ReceiveThread();
  if (!thread || !thread->Armed()) throw Exception(SInvalidInputArgs);
  thread->Disarm();
  int32_t result = 0;
  std::vector<uint8_t>* buffer = thread->Buffer();
  if (GetConnected() && buffer) {
    int32_t offset = thread->Offset(), count = thread->Count();
    // The bounds are summed in size_t, so a large offset plus count cannot wrap past the check.
    if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > buffer->size())
      throw Exception(SInvalidInputArgs);
    result = ReadNoWait(buffer->data(), offset, count);
  }
  // A read of 0 or less terminates the thread. It raises a SocketException only when an error text
  // was left and the transport is still open, so a closed transport answers without raising.
  if (result <= 0) {
    thread->Terminate();
    std::string message = LastErrorMessage();
    if (!message.empty() && !closed_) throw SocketException(message, LastErrorCode());
  }
  return result;
}

void TCRVio::SetOnClose(TVioEvent event) {
  std::lock_guard guard(lock_);
  onClose_ = std::move(event);
}

void TCRVio::SetNotifyOnData(bool value, bool waitForCallback) {
  std::shared_ptr<TAsyncReceiveThread> thread;
  {
    std::lock_guard guard(notifyLock_);
    // exchange answers the old value. Switching on when already on does nothing, while switching
    // off goes on to disarm even when it was already off.
    if (notifyOnData_.exchange(value) && value) return;
    if (value) {
      // A notification arms the thread with the empty noBuffer_ and a count of 0, and its callback
      // raises OnDataAvailable.
      ArmReceiveThread([this](IScAsyncResult*) { DoDataAvailable(); }, &noBuffer_, 0, 0, nullptr);
      return;
    }
    thread = ReceiveThread();
    if (!thread) return;
    if (!waitForCallback) {
      // When not waiting for the callback, the thread is disarmed at once under notifyLock_.
      thread->Disarm();
      return;
    }
  }
  // Outside the lock: the running callback may change the notification itself.
  thread->DisarmAfterCallback();
}

void TCRVio::DoDataAvailable() { OnDataAvailable(this); }

std::string TCRVio::LastErrorMessage() const {
  std::lock_guard guard(errorLock_);
  return lastErrorMessage_;
}

int32_t TCRVio::LastErrorCode() const {
  std::lock_guard guard(errorLock_);
  return lastErrorCode_;
}

void TCRVio::SetLastError(std::string message, int32_t code) {
  std::lock_guard guard(errorLock_);
  // The message and the code change together under errorLock_, so a reader never sees one without
  // the other.
  lastErrorMessage_ = std::move(message);
  lastErrorCode_ = code;
}

}  // namespace zbx::secure
