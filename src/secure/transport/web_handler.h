#pragma once
// TCRWebHandler: the reference-counted base of the HTTP client's connection. Adds a growing read
// buffer, line reading (LF or CR LF) and line writing over abstract raw reads and writes. Used by one
// thread at a time; the count is atomic, since a pool hands a connection to a waiting thread
// while its last user still drops its reference.
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "foundation/encoding.h"
#include "secure/base/cancellation_token.h"

namespace zbx::secure {

class TCRWebHandler {
public:
  static constexpr int32_t kBufferStep = 32768;
  static constexpr int32_t kMaxLineBuffer = 3276800;

  TCRWebHandler();
  virtual ~TCRWebHandler() = default;
  TCRWebHandler(const TCRWebHandler&) = delete;
  TCRWebHandler& operator=(const TCRWebHandler&) = delete;

  virtual const char* ClassName() const { return "TCRWebHandler"; }

  virtual int32_t DoWrite(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual bool GetConnected() = 0;
  [[noreturn]] virtual void RaiseReadError() = 0;
  virtual int32_t DoRead(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  // True when unread bytes are buffered (the time-out is not used).
  virtual bool WaitForData(int32_t timeoutMs);
  // After a read that gave nothing: the failure that ended reading (a reset, a time-out, a
  // cancellation), or null when the peer simply closed.
  virtual std::exception_ptr ReadFailure() { return nullptr; }
  // From another thread: closes the connection so that a read or wait in progress ends at once
  // (with "Operation canceled"). Nothing for a connection whose reads never wait.
  virtual void Cancel() {}

  void AddRef() { ++refCount_; }
  // Frees the object at a count of 1; below 1 raises the assertion "<class>.Free RefCount = <n>".
  void Release();
  int32_t RefCount() const { return refCount_; }

  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) { return DoWrite(buffer, offset, count); }
  // Text (UTF-8) and CR LF, encoded with `encoding` (UTF-8 when none).
  void WriteLine(const std::string& text, const Encoding* encoding = nullptr);
  void ResetReadBuffer() { readPos_ = readEnd_ = 0; }
  int32_t EnsureData(int32_t count, int32_t timeoutMs);
  // A nil buffer discards.
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count);
  // The next line without its end (LF, or CR LF), decoded with `encoding` (UTF-8 when none) into UTF-8; true.
  // A connection no longer open still gives the lines it had buffered, then '' and false; one
  // with a failure (an abort) raises it at once.
  bool ReadLine(std::string& line, const Encoding* encoding, const CancellationToken* cancellation);
  bool ReadLine(std::string& line, const CancellationToken* cancellation) { return ReadLine(line, nullptr, cancellation); }

  int32_t Buffered() const { return readEnd_ - readPos_; }

protected:
  std::atomic<int32_t> refCount_{1};

private:
  int32_t Take(uint8_t* buffer, int32_t offset, int32_t count);
  void Compact();

  std::vector<uint8_t> encodeBuffer_;
  std::vector<uint8_t> readBuffer_;
  int32_t readPos_ = 0;
  int32_t readEnd_ = 0;
};

}  // namespace zbx::secure
