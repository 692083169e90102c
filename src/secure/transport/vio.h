#pragma once
// TCRVio: the byte-stream contract every connection of the package reads and writes through
// (socket, TCP client with proxies, the HTTP tunnel; TLS sits on top). Raw reads and writes never
// raise: they answer a count (0 at end of stream or on failure) and leave the failure in
// ReadErrorMessage or WriteErrorMessage (and LastErrorMessage) with its code. Time-outs are seconds
// in properties and milliseconds in WaitForData (negative: without limit, 0: poll).
//
// A concrete transport's destructor must call Close() itself: the receive thread calls back
// into the transport, so it has to end while the derived object still stands.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "secure/base/guarded_event.h"

namespace zbx::secure {

class TAsyncReceiveThread;

enum class TIPVersion : uint8_t { ivIPv4, ivIPv6, ivIPBoth };
constexpr TIPVersion ivIPv4 = TIPVersion::ivIPv4;
constexpr TIPVersion ivIPv6 = TIPVersion::ivIPv6;
constexpr TIPVersion ivIPBoth = TIPVersion::ivIPBoth;

// The asynchronous-read result: carries nothing; BeginRead hands out none.
class IScAsyncResult {
public:
  virtual ~IScAsyncResult() = default;
};
using TAsyncCallback = std::function<void(IScAsyncResult* result)>;

class TCRVio;
using TVioEvent = std::function<void(TCRVio* sender)>;

// Points where a test may hold a thread to force an interleaving with a close from another thread.
enum class TVioPoint : uint8_t {
  ArmingReceiveThread,  // BeginRead or the notification holds the existing receive thread, about to arm it
  ResolvingHost,        // a TCP connect is about to look its host name up
};
using TVioPointHook = void (*)(TVioPoint point);
// Called on the thread that reaches a point (nullptr: nothing). Answers the previous hook.
TVioPointHook SetVioPointHook(TVioPointHook hook);
// Calls the hook, if any: the transports mark their points with it.
void ReachVioPoint(TVioPoint point);

class TCRVio {
public:
  static constexpr int32_t kReadBufferSize = 32768;

  TCRVio();
  virtual ~TCRVio();
  TCRVio(const TCRVio&) = delete;
  TCRVio& operator=(const TCRVio&) = delete;

  virtual const char* ClassName() const { return "TCRVio"; }

  virtual int32_t GetTimeout() { return GetReceiveTimeout(); }
  virtual void SetTimeout(int32_t seconds);
  virtual int32_t GetConnectionTimeout() { return 0; }
  virtual void SetConnectionTimeout(int32_t) {}
  virtual int32_t GetSendTimeout() { return 0; }
  virtual void SetSendTimeout(int32_t) {}
  virtual int32_t GetReceiveTimeout() { return 0; }
  virtual void SetReceiveTimeout(int32_t) {}
  virtual bool GetConnected() { return !closed_.load(); }
  virtual void Shutdown() {}
  virtual void CloseConnection() {}
  virtual int32_t GetAvailable() { return WaitForData(0) ? 1 : 0; }
  // Clears Closed and the read buffer; answers False (a concrete kind connects).
  virtual bool TryConnect();
  virtual void Connect() = 0;
  // Once per connection: Shutdown, CloseConnection, stops the receive thread, fires OnClose.
  virtual void Close();
  virtual int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t Read(uint8_t* buffer, int32_t offset, int32_t count);
  virtual int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count);
  // The base raises "The TCRVio.WaitForData function must be overriden".
  virtual bool WaitForData(int32_t timeoutMs);
  // Without waiting: the stream ended (the peer's close, or a failure the next read reports) and no
  // byte is left to read. A transport that cannot tell answers false.
  virtual bool InputEnded() { return false; }
  // A failure of its own that closed the transport (the tunnel script's refusal) and that no read
  // (forWriter: no write) has reported yet, or null.
  virtual std::exception_ptr EndingFailure(bool forWriter = false) {
    (void)forWriter;
    return nullptr;
  }
  // Arms the receive thread: `callback` runs on it when data waits; the callback calls EndRead.
  // `buffer` must live until EndRead. "Input/Output error" while a read or notification is armed.
  // `onInterrupt`, when given, runs on the thread instead after an InterruptRead.
  virtual void BeginRead(IScAsyncResult*& result, std::vector<uint8_t>& buffer, int32_t offset, int32_t count,
                         TAsyncCallback callback, std::function<void()> onInterrupt = nullptr);
  virtual int32_t EndRead(IScAsyncResult* result);
  // Makes the receive thread run the armed read's interrupt handler once, without reading: at
  // once where the transport can end the thread's wait for data (InterruptWait), else when data
  // comes.
  void InterruptRead();

  void SetOnClose(TVioEvent event);
  bool GetNotifyOnData() const { return notifyOnData_; }
  // One step with the arming or disarming of the receive thread, so two threads switching it leave
  // both in step. Switching it off disarms after a running callback (and what it armed: a new owner
  // reads the transport next), unless `waitForCallback` is false (a handler's change, which never
  // waits for a notification: that may be waiting for the changing thread).
  void SetNotifyOnData(bool value, bool waitForCallback = true);
  // Called on the receive thread while NotifyOnData is set; may be replaced from any thread.
  TGuardedEvent<TVioEvent> OnDataAvailable;
  // Ends the receive thread without waiting for it.
  void AbortAsyncRead();

  bool Closed() const { return closed_.load(); }
  // The last failure of any kind (a connect's, a read's, a write's).
  std::string LastErrorMessage() const;
  int32_t LastErrorCode() const;
  // The last read's (or wait's) and the last write's failure, each "" and 0 after a call of its
  // kind that did not fail: a reader and a writer on two threads each report their own.
  std::string ReadErrorMessage() const;
  int32_t ReadErrorCode() const;
  std::string WriteErrorMessage() const;
  int32_t WriteErrorCode() const;

  // Records a failure (or clears it with "" and 0); taken under the error lock so a connect
  // thread's delivery and a reader never tear the text.
  void SetLastError(std::string message, int32_t code);
  void ClearLastError() { SetLastError(std::string(), 0); }
  // A read's or a write's failure (or "" and 0 at its start): the last error too.
  void SetReadError(std::string message, int32_t code);
  void SetWriteError(std::string message, int32_t code);

protected:
  void DoDataAvailable();
  // Ends the receive thread's WaitForData early (it answers false); the base cannot.
  virtual void InterruptWait() {}
  // Stops and frees the receive thread unless called on it, or on the main thread within a call the
  // thread waits for (then only tells it to stop, and a later call joins it).
  void StopReceiveThread();
  // This thread is the transport's receive thread, or the main thread running a call that thread
  // waits for: a close here must not wait for a thread that may be stopping the receive thread.
  bool ReceiveThreadWaitsOnThisThread() const;

  std::recursive_mutex lock_;
  std::atomic<bool> closed_{false};

private:
  friend class TAsyncReceiveThread;
  std::shared_ptr<TAsyncReceiveThread> ReceiveThread();
  void ArmReceiveThread(TAsyncCallback callback, std::vector<uint8_t>* buffer, int32_t offset, int32_t count,
                        std::function<void()> onInterrupt);

  TVioEvent onClose_;
  // Taken out by the one thread that stops it; others hold their own reference while they use it.
  std::shared_ptr<TAsyncReceiveThread> receiveThread_;
  // The last receive thread's identifier, set by that thread: still known while another thread
  // stops it.
  std::atomic<std::thread::id> receiveThreadId_{};
  std::atomic<bool> notifyOnData_{false};
  std::mutex notifyLock_;  // a change of NotifyOnData and the thread's arming are one step
  mutable std::mutex errorLock_;
  std::string lastErrorMessage_;
  int32_t lastErrorCode_ = 0;
  std::string readErrorMessage_;
  int32_t readErrorCode_ = 0;
  std::string writeErrorMessage_;
  int32_t writeErrorCode_ = 0;
  std::vector<uint8_t> readBuffer_;
  int32_t bufferedCount_ = 0;
  int32_t bufferedPos_ = 0;
  std::vector<uint8_t> noBuffer_;
};

}  // namespace zbx::secure
