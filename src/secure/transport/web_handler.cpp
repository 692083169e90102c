// The code of web_handler.h: TCRWebHandler: the reference-counted base of the HTTP client's connection. Used by its
// tests.
#include "secure/transport/web_handler.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "secure/transport/transport_messages.h"

namespace zbx::secure {

// Both buffers start at kBufferStep (32768) bytes. The read buffer grows by that step in
// EnsureData and ReadLine.
TCRWebHandler::TCRWebHandler() : encodeBuffer_(kBufferStep), readBuffer_(kBufferStep) {}

// The time-out is ignored. With nothing buffered, EnsureData with a time-out of 0 or more does no
// read at all.
bool TCRWebHandler::WaitForData(int32_t) { return readEnd_ > readPos_; }

void TCRWebHandler::Release() {
  const int32_t count = refCount_.load();
  if (count < 1) AssertionFailedText("TCRWebHandler", std::string(ClassName()) + ".Free RefCount = " + std::to_string(count));
  // fetch_sub answers the count before the decrement, so only the caller that takes it from 1 to 0
  // deletes the object.
  if (refCount_.fetch_sub(1) == 1) delete this;
}

void TCRWebHandler::WriteLine(const std::string& text, const Encoding* encoding) {
  if (!encoding) encoding = Encoding::GetUTF8();
  // Allows up to 4 bytes per byte of the text plus CR LF. For example, a 10-byte text asks for 48
  // bytes. The buffer only ever grows.
  size_t needed = 4 * (text.size() + 2);
  if (encodeBuffer_.size() < needed) encodeBuffer_.resize(needed);
  std::string withEnd = text + "\r\n";
  size_t length = encoding->EncodeFromUtf8(withEnd, encodeBuffer_);
  Write(encodeBuffer_.data(), 0, static_cast<int32_t>(length));
}

void TCRWebHandler::Compact() {
  // A fully consumed buffer resets both indices with no copy. Otherwise the tail moves only once
  // readPos_ passes kBufferStep: readPos_ 40000 and readEnd_ 50000 move 10000 bytes to the front.
  if (readPos_ >= readEnd_) {
    readPos_ = readEnd_ = 0;
  } else if (readPos_ >= kBufferStep) {
    std::memmove(readBuffer_.data(), readBuffer_.data() + readPos_, static_cast<size_t>(readEnd_ - readPos_));
    readEnd_ -= readPos_;
    readPos_ = 0;
  }
}

int32_t TCRWebHandler::Take(uint8_t* buffer, int32_t offset, int32_t count) {
  int32_t take = std::min(readEnd_ - readPos_, count);
  if (take <= 0) return 0;
  // A null buffer skips the bytes, which is how Read discards.
  if (buffer) std::memcpy(buffer + offset, readBuffer_.data() + readPos_, static_cast<size_t>(take));
  readPos_ += take;
  Compact();
  return take;
}

int32_t TCRWebHandler::EnsureData(int32_t count, int32_t timeoutMs) {
  // A negative time-out reads without asking WaitForData. At most one DoRead is made, so the
  // answer may still be below count.
  if (readEnd_ - readPos_ < count && (timeoutMs < 0 || WaitForData(timeoutMs))) {
    // The sum is taken in 64 bits so that readEnd_ + count cannot overflow.
    if (static_cast<int64_t>(readEnd_) + count > static_cast<int64_t>(readBuffer_.size()))
      readBuffer_.resize(readBuffer_.size() + kBufferStep);
    int32_t room = static_cast<int32_t>(readBuffer_.size()) - readEnd_;
    int32_t got = room > 0 ? DoRead(readBuffer_.data(), readEnd_, room) : 0;
    if (got > 0) readEnd_ += got;
  }
  return readEnd_ - readPos_;
}

int32_t TCRWebHandler::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  int32_t done = Take(buffer, offset, count);
  if (done >= count) return done;
  // Take drains everything buffered when it cannot fill count, so bytes left here break that rule.
  if (readEnd_ > readPos_) throw Exception(SReadNoWaitInternalError);
  int32_t rest = count - done;
  // Discards and remainders under 2048 bytes refill the read buffer from its start, keeping the
  // surplus for later calls. Larger ones read straight into the caller's buffer.
  if (!buffer || rest < 2048) {
    int32_t got = DoRead(readBuffer_.data(), 0, static_cast<int32_t>(readBuffer_.size()));
    if (got > 0) {
      readPos_ = 0;
      readEnd_ = got;
      done += Take(buffer, buffer ? offset + done : 0, rest);
    }
  } else {
    int32_t got = DoRead(buffer, offset + done, rest);
    if (got > 0) done += got;
  }
  return done;
}

bool TCRWebHandler::ReadLine(std::string& line, const Encoding* encoding, const CancellationToken* cancellation) {
  line.clear();
  const bool open = GetConnected();
  if (!open)
    if (std::exception_ptr failure = ReadFailure()) std::rethrow_exception(failure);
  // scan keeps its place across refills, so each byte is checked for LF once.
  int32_t scan = readPos_;
  for (;;) {
    // A line ends at LF; a CR before it belongs to the end (RFC 9112 section 2.2), a CR elsewhere to
    // the line.
    int32_t found = -1;
    for (; scan < readEnd_; ++scan) {
      if (readBuffer_[static_cast<size_t>(scan)] == 10) {
        // The CR is dropped only inside the current line. For "ab\r\n" at readPos_ 0, the LF is at
        // 3, found is 2, the line is "ab", and scan moves to 4.
        found = scan > readPos_ && readBuffer_[static_cast<size_t>(scan - 1)] == 13 ? scan - 1 : scan;
        ++scan;
        break;
      }
    }
    if (found >= 0) {
      std::span<const uint8_t> bytes(readBuffer_.data() + readPos_, static_cast<size_t>(found - readPos_));
      if (!encoding || encoding == Encoding::GetUTF8()) {
        line.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      } else {
        // Sizes the line for the worst case, then trims it to what the decoder wrote.
        line.resize(Encoding::GetMaxUtf8Count(bytes.size()));
        line.resize(encoding->DecodeToUtf8(bytes, line.data()));
      }
      readPos_ = scan;
      Compact();
      return true;
    }
    if (!open) return false;
    // Stops at 3276800 buffered bytes without an LF.
    if (readEnd_ >= kMaxLineBuffer) throw Exception(SReadStringTooLarge);
    if (readEnd_ >= static_cast<int32_t>(readBuffer_.size())) readBuffer_.resize(readBuffer_.size() + kBufferStep);
    int32_t got = DoRead(readBuffer_.data(), readEnd_, static_cast<int32_t>(readBuffer_.size()) - readEnd_);
    if (got <= 0) RaiseReadError();
    readEnd_ += got;
    // Checked only after a refill, so an already buffered line is returned even when cancellation
    // was requested.
    if (cancellation) cancellation->ThrowIfCancellationRequested();
  }
}

}  // namespace zbx::secure
