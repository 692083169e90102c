#pragma once
// TReceiveBuffer: the thread-safe queue of decrypted application data between the record layer
// (one writer) and the application, in blocks of a fixed size that are reused when the only block
// drains and freed when several are held. Readers on several threads (a receive handler and the
// owner's thread) take their turns: each read takes a run of bytes no other read gets.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/event.h"
#include "secure/base/guarded_event.h"

namespace zbx::secure {

class TReceiveBuffer {
public:
  using TDataReceivedEvent = std::function<void(TReceiveBuffer* sender)>;

  explicit TReceiveBuffer(int32_t blockSize);
  TReceiveBuffer(const TReceiveBuffer&) = delete;
  TReceiveBuffer& operator=(const TReceiveBuffer&) = delete;
  ~TReceiveBuffer();

  // Appends count bytes from buffer[offset]; signals waiting readers, then calls OnDataReceived
  // (a copy, without a lock: the handler may be replaced meanwhile, from any thread).
  void Write(const uint8_t* buffer, int32_t offset, int32_t count);
  // Takes up to count bytes into buffer[offset]; a nil buffer discards them. Answers the bytes taken.
  // One read at a time owns the read position: a second one waits for it to end.
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count);
  // Bytes available.
  int32_t Count() const;
  // Waits until minCount bytes are there (errorCode 0, True), the buffer is closed (93, False) or
  // timeoutMs passed (29, False); timeoutMs 0 polls, a negative one waits without limit. On the
  // main thread the wait also runs the calls queued for it.
  bool WaitForData(int32_t minCount, int32_t timeoutMs, int32_t& errorCode);
  // While held (by the one writer), writes signal nobody; letting go wakes the waiting readers once
  // for all of them, so a reader waits once per batch of records instead of once per record, and
  // answers whether a write was held: the writer then calls NotifyDataReceived itself, where the
  // handler's exception can be caught (never from a destructor).
  void HoldSignals() { ++holds_; }
  bool ReleaseSignals();
  // Calls OnDataReceived.
  void NotifyDataReceived() { onDataReceived_(this); }
  // Calls OnDataReceived when data waits (for a handler set after the data came).
  void NotifyWaiting();
  // Wakes the waiting readers for good.
  void Close();
  bool Closed() const;
  void SetOnDataReceived(TDataReceivedEvent handler);

  int32_t BlockSize() const { return blockSize_; }
  // Blocks held (for tests).
  int32_t BlockCount() const;

private:
  int32_t CountLocked() const;
  void WakeReaders();

  const int32_t blockSize_;
  // Oldest (being read) at the front, newest (being written) at the back.
  std::deque<std::unique_ptr<uint8_t[]>> blocks_;
  std::unique_ptr<uint8_t[]> spare_;  // one drained block kept for the next write
  int32_t readPos_ = 0;  // moved only by the read holding readLock_
  int32_t writePos_ = 0;
  bool closed_ = false;
  platform::TEvent dataEvent_{false};
  mutable std::recursive_mutex dataLock_;
  // Held by a read from its first byte to its last: two readers never copy from one position.
  std::mutex readLock_;
  TGuardedEvent<TDataReceivedEvent> onDataReceived_;
  // The writer's own: holds of HoldSignals, and whether a write waits for its signal.
  int32_t holds_ = 0;
  bool signalHeld_ = false;
};

}  // namespace zbx::secure
