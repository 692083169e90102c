// The code of receive_buffer.h: the block queue of received application data.
#include "secure/transport/receive_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/main_thread.h"
#include "platform/ticks.h"
#include "secure/base/error_codes.h"

namespace zbx::secure {
// The first block comes with the first write: a connection that never received holds none.
TReceiveBuffer::TReceiveBuffer(int32_t blockSize) : blockSize_(blockSize) {}

TReceiveBuffer::~TReceiveBuffer() = default;

int32_t TReceiveBuffer::CountLocked() const {
  if (blocks_.empty()) return 0;
  return static_cast<int32_t>(blocks_.size() - 1) * blockSize_ + writePos_ - readPos_;
}

int32_t TReceiveBuffer::Count() const {
  std::lock_guard<std::recursive_mutex> guard(dataLock_);
  return CountLocked();
}

int32_t TReceiveBuffer::BlockCount() const {
  std::lock_guard<std::recursive_mutex> guard(dataLock_);
  return static_cast<int32_t>(blocks_.size());
}

bool TReceiveBuffer::Closed() const {
  std::lock_guard<std::recursive_mutex> guard(dataLock_);
  return closed_;
}

void TReceiveBuffer::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    uint8_t* block;
    int32_t position;
    {
      std::lock_guard<std::recursive_mutex> guard(dataLock_);
      if (blocks_.empty() || writePos_ == blockSize_) {
        // The block read last is taken again; a new one is not cleared, every byte is written
        // before it is read.
        blocks_.push_back(spare_ ? std::move(spare_) : std::unique_ptr<uint8_t[]>(new uint8_t[blockSize_]));
        writePos_ = 0;
      }
      block = blocks_.back().get();
      position = writePos_;
    }
    int32_t n = std::min(count - done, blockSize_ - position);
    // Only this writer moves writePos_ forward; the reader never reads past it.
    std::memcpy(block + position, buffer + offset + done, static_cast<size_t>(n));
    done += n;
    std::lock_guard<std::recursive_mutex> guard(dataLock_);
    writePos_ += n;
  }
  if (count <= 0) return;
  if (holds_ > 0) {
    signalHeld_ = true;
    return;
  }
  WakeReaders();
  NotifyDataReceived();
}

bool TReceiveBuffer::ReleaseSignals() {
  if (--holds_ > 0 || !signalHeld_) return false;
  signalHeld_ = false;
  WakeReaders();
  return true;
}

void TReceiveBuffer::NotifyWaiting() {
  if (Count() > 0) NotifyDataReceived();
}

void TReceiveBuffer::WakeReaders() {
  std::lock_guard<std::recursive_mutex> guard(dataLock_);
  dataEvent_.SetEvent();
}

int32_t TReceiveBuffer::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  // The position is taken under dataLock_ and the bytes copied outside it (the writer appends
  // meanwhile); a second reader copying from the same position would get the same bytes.
  std::lock_guard<std::mutex> reading(readLock_);
  int32_t done = 0;
  while (done < count) {
    uint8_t* block;
    int32_t n;
    int32_t position;
    {
      std::lock_guard<std::recursive_mutex> guard(dataLock_);
      if (blocks_.empty()) break;
      block = blocks_.front().get();
      position = readPos_;
      n = blocks_.size() == 1 ? std::min(count - done, writePos_ - readPos_)
                              : std::min(count - done, blockSize_ - readPos_);
    }
    if (n < 1) break;
    if (buffer != nullptr) std::memcpy(buffer + offset + done, block + position, static_cast<size_t>(n));
    done += n;
    std::lock_guard<std::recursive_mutex> guard(dataLock_);
    readPos_ += n;
    if (readPos_ == blockSize_) {
      if (blocks_.size() == 1) {
        // The only block is drained and full: reuse it.
        readPos_ = 0;
        writePos_ = 0;
        break;
      }
      if (!spare_) spare_ = std::move(blocks_.front());
      blocks_.pop_front();
      readPos_ = 0;
    }
  }
  return done;
}

bool TReceiveBuffer::WaitForData(int32_t minCount, int32_t timeoutMs, int32_t& errorCode) {
  errorCode = seConnectionTimeout;
  if (timeoutMs == 0) {
    std::lock_guard<std::recursive_mutex> guard(dataLock_);
    if (CountLocked() >= minCount) {
      errorCode = 0;
      return true;
    }
    // A closed buffer is reported as closed, not as a poll that found nothing.
    if (closed_) errorCode = seSocketClosed;
    return false;
  }
  uint64_t start = platform::GetTickCount64();
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> guard(dataLock_);
      if (CountLocked() >= minCount) {
        errorCode = 0;
        return true;
      }
      if (closed_) {
        errorCode = seSocketClosed;
        return false;
      }
      uint64_t elapsed = platform::GetTickCount64() - start;
      if (timeoutMs > 0 && elapsed > static_cast<uint64_t>(timeoutMs)) return false;
      dataEvent_.ResetEvent();
    }
    if (!platform::WaitForEventServingCalls(dataEvent_, timeoutMs)) return false;
  }
}

void TReceiveBuffer::Close() {
  std::lock_guard<std::recursive_mutex> guard(dataLock_);
  dataEvent_.SetEvent();
  closed_ = true;
}

void TReceiveBuffer::SetOnDataReceived(TDataReceivedEvent handler) { onDataReceived_ = std::move(handler); }

}  // namespace zbx::secure
