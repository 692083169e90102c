#pragma once
// TSecureSocket: a client or server connection over a transport (TCP, possibly through a proxy, or
// the HTTP tunnel) that starts as a plain byte stream and switches to TLS on demand. Once secure,
// reads and writes go through a TSecureSocketController (the connection driver bound to the
// transport), which in asynchronous mode keeps one read armed on the transport's receive thread
// and processes records as they arrive. The TLS client component sits on top.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "access/transport_options.h"
#include "secure/base/cancellation_token.h"
#include "secure/base/guarded_event.h"
#include "secure/transport/handshake_layer.h"
#include "secure/transport/secure_controller.h"
#include "secure/transport/security_options.h"
#include "secure/transport/vio.h"

namespace zbx::secure {

// Inside a catch block: hands the exception being handled to `use` as the package's Exception (one
// of its own as it is, another std::exception by its text, anything else as "The handler raised an
// exception that is not a std::exception").
template <class F>
void WithHandledFailure(F&& use) {
  try {
    throw;
  } catch (const Exception& failure) {
    use(failure);
  } catch (const std::exception& failure) {
    use(Exception(failure.what()));
  } catch (...) {
    use(Exception("The handler raised an exception that is not a std::exception"));
  }
}

// Seconds as stored: 0 means without limit (2147483647).
int32_t NormalizeTimeoutSeconds(int32_t seconds);
// The milliseconds of a time-out in seconds (0: without limit), capped at 2147483647.
int32_t TimeoutSecondsToMs(int32_t seconds);

// Replaces the handshake side a socket creates for either entity (tests play scripted sides);
// nullptr restores the real ones. Answers the previous override.
THandshakeLayerClass SetHandshakeLayerClassOverride(THandshakeLayerClass layerClass);

// Points where a test may hold a thread to force an interleaving of a handshake with a close from
// another thread.
enum class TSecureSocketPoint : uint8_t {
  CloseHookHasController,  // the transport's close hook holds the controller, about to shut it down
  HandshakeFailed,         // StartSecure's failure path, before it frees the controller
  HandshakeFailureFreed,   // StartSecure's failure path has freed the controller
  ConnectBegins,           // Connect begins: its owner made the socket, the transport is not connected
};
using TSecureSocketPointHook = void (*)(TSecureSocketPoint point);
// Called on the thread that reaches a point (nullptr: nothing). Answers the previous hook.
TSecureSocketPointHook SetSecureSocketPointHook(TSecureSocketPointHook hook);

// The connection driver bound to a transport, with the asynchronous reader.
class TSecureSocketController : public TSecureController {
public:
  // One read of the transport asks for kAsyncReadSize bytes, twice as many after a read that
  // filled its buffer (up to kAsyncReadMaxSize: a fast download costs few system calls and wakes
  // its reader once per read) and kAsyncReadSize again after one that did not, when the input
  // buffer shrinks back too.
  static constexpr int32_t kAsyncReadSize = 36864;
  static constexpr int32_t kAsyncReadMaxSize = 131072;

  TSecureSocketController(TScSecurityOptions* options, THandshakeLayerClass handshakeLayerClass)
      : TSecureController(options, handshakeLayerClass), options_(options) {}

  void SetTransport(TCRVio* transport) { transport_ = transport; }
  // The handshake, then (StartAsyncReceive) the first asynchronous read.
  void Connect() override;
  // A copy of the failure that ended the asynchronous reading, or null.
  std::exception_ptr AsyncFailure() const;
  // Held while the receive thread processes records: a reader of the handshake's state (the
  // session and its tickets) takes it.
  std::recursive_mutex& ProcessLock() { return processLock_; }
  // Reading in the background, a reader waiting for records is interrupted to notify.
  bool RequestNotification() override;
  // Keeps the failure, shuts down and reports it once; a connection already closed is left as it
  // is. An end of the stream without close_notify is not stored as the pending error: reads raise
  // it past the last byte.
  void Fail(const Exception& failure, bool endOfStream = false);

  // Called on the receive thread, once, with the failure that ended the asynchronous reading.
  std::function<void(const Exception& failure)> OnAsyncFailure;

private:
  void BeginAsyncRead();
  // Processes the records read so far; then the next read unless the connection ended. Answers
  // whether it armed that read.
  bool ProcessAndContinue();
  // On the receive thread once it reads no more: the notifications that reads of the decrypted
  // data still waiting ask for, until the owner closes the transport (which joins the thread).
  void NotifyUntilRead();
  // Runs on the transport's receive thread.
  void OnReadCompleted(IScAsyncResult* result);

  TScSecurityOptions* options_;
  TCRVio* transport_ = nullptr;
  int32_t readSize_ = kAsyncReadSize;  // the receive thread's
  mutable std::mutex failureLock_;
  std::exception_ptr asyncFailure_;
  std::recursive_mutex processLock_;
};

// What every secure connection shares: options, controller, secure flag, time-out, the
// asynchronous-receive handler and the remembered failure. The handler may be replaced from any
// thread while data arrives (a guarded event): the controller calls whichever is set then.
class TCustomSecureConnection {
public:
  using TNotifyEvent = std::function<void()>;
  using TCloseEvent = std::function<void(TCRVio* sender)>;

  TCustomSecureConnection();
  TCustomSecureConnection(const TCustomSecureConnection&) = delete;
  TCustomSecureConnection& operator=(const TCustomSecureConnection&) = delete;
  virtual ~TCustomSecureConnection();

  virtual void SetTimeout(int32_t seconds);
  int32_t GetTimeout() const { return timeout_; }
  // Creates the controller and runs the handshake; with a controller, a new full handshake.
  virtual void StartSecure();
  // A receive handler of this connection raised: none is called again until the next connect.
  bool HandlerFailed() const { return handlerFailed_.load(); }
  // Called on the thread that decrypts the data (the receive thread when reading in the
  // background); any thread may replace it at any time. A handler set (where none was, or in place
  // of another, which may have left data unread) is called for decrypted data already waiting, on
  // the background reader's thread.
  virtual void SetOnAsyncReceive(TNotifyEvent handler);
  virtual TCloseEvent GetOnClose() = 0;
  virtual void SetOnClose(TCloseEvent handler) = 0;
  virtual std::unique_ptr<TSecureController> CreateController(THandshakeLayerClass handshakeLayerClass) = 0;
  virtual void WriteRaw(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual void CloseRaw() = 0;
  virtual int32_t ReadRaw(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t GetAvailable();
  virtual bool GetConnected() = 0;
  virtual bool HasData();
  virtual void Connect(const CancellationToken* token) = 0;
  virtual bool WaitForData(int32_t timeoutMs);
  // close_notify when secure.
  virtual void Close();
  virtual void Disconnect() = 0;
  // A copy of the last failure, or null.
  virtual std::exception_ptr GetLastError();

  // Not secure: raw, answers count. Secure: through the controller ("Socket error" without one; a
  // closed connection raises the failure that ended it, once, then "Connection is closed").
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count);
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count);
  bool GetIsSecure() const { return isSecure_.load(); }
  // Only on a change; True on a connected socket starts TLS now (a failure leaves it plain). Set
  // before the handshake begins: the background reader's notifications, which may read from
  // another thread as soon as the handshake is done, see it set.
  void SetIsSecure(bool value);
  void AssignOptions(const TScSecurityOptions& source);

  TScSecurityOptions& Options() { return *options_; }
  TSecureController* Controller() const { return controller_.get(); }

protected:
  // Calls `handler` (the one set when the data came) unless a receive handler of this connection
  // raised before: an exception leaving it, of any kind, ends the connection with it
  // (ReceiveHandlerFailed), and no call follows.
  void CallReceiveHandler(const TNotifyEvent& handler);
  virtual void ReceiveHandlerFailed(const Exception& failure) = 0;

  // Held by SetOnAsyncReceive: storing the handler and what it arms are one step. Taken before
  // controllerLock_; recursive for a released closure's own change.
  std::recursive_mutex onAsyncReceiveLock_;
  // A close from another thread (an asynchronous server's handler on the receive thread) clears it
  // while the owner reads: under a lock of its own.
  void SetPendingError(std::exception_ptr error) {
    std::lock_guard guard(pendingErrorLock_);
    pendingError_ = std::move(error);
  }
  void ClearPendingError() { SetPendingError(nullptr); }
  std::exception_ptr PendingError() const {
    std::lock_guard guard(pendingErrorLock_);
    return pendingError_;
  }
  // Frees the controller (closing it unless the options keep the transport open), once no other
  // thread uses it.
  void FreeController();

  std::unique_ptr<TScSecurityOptions> options_;
  // Set and freed only by the owner's thread, under controllerLock_; another thread's close hook
  // uses it under the same lock, and a Disconnect from another thread takes it there and counts
  // itself in controllerUsers_, so the controller cannot be freed while either closes it.
  std::unique_ptr<TSecureController> controller_;
  std::mutex controllerLock_;
  int32_t controllerUsers_ = 0;
  std::condition_variable controllerReleased_;
  TGuardedEvent<TNotifyEvent> onAsyncReceive_;

  // A receive handler of this connection raised (EndWithFailure): none is called again.
  std::atomic<bool> handlerFailed_{false};

private:
  mutable std::mutex pendingErrorLock_;
  std::exception_ptr pendingError_;
  std::atomic<bool> isSecure_{false};
  int32_t timeout_ = 0;
};

class TSecureSocket : public TCustomSecureConnection {
public:
  // A TCP transport (through the proxy options; userAgent for an HTTP CONNECT proxy), or the HTTP
  // tunnel when httpOptions is enabled.
  TSecureSocket(const THttpOptions* httpOptions, const TProxyOptions* proxyOptions, const std::string& userAgent,
                const std::string& hostName, int32_t port, TIPVersion ipVersion, bool asyncMode);
  // Over a transport of the caller's (not owned).
  TSecureSocket(TCRVio* transport, bool asyncMode);
  ~TSecureSocket() override;

  void SetBindAddress(const std::string& address);

  void SetTimeout(int32_t seconds) override;
  void StartSecure() override;
  void SetOnAsyncReceive(TNotifyEvent handler) override;
  TCloseEvent GetOnClose() override { return onClose_.Get(); }
  // Called on the thread that closes the transport (the receive thread when the peer ends the
  // connection); any thread may replace it at any time.
  void SetOnClose(TCloseEvent handler) override;
  std::unique_ptr<TSecureController> CreateController(THandshakeLayerClass handshakeLayerClass) override;
  void WriteRaw(const uint8_t* buffer, int32_t offset, int32_t count) override;
  void CloseRaw() override;
  int32_t ReadRaw(uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t GetAvailable() override;
  bool GetConnected() override;
  bool HasData() override;
  // The transport's connection (with the proxy handshake); then TLS when IsSecure is set. A
  // cancelled token closes the transport and raises "Operation canceled".
  void Connect(const CancellationToken* token) override;
  // Plain: the transport's. Secure: decrypted data waiting, or (reading on demand) records arriving
  // on the transport; false once the connection is closed.
  bool WaitForData(int32_t timeoutMs) override;
  // Plain: shuts the TCP socket down both ways (the handle stays); secure: close_notify.
  void Close() override;
  // Ends the connection with a failure of this side's (the handler of its data raised): kept for
  // GetLastError; secure, the controller keeps it as a failed read does (a read past the last byte
  // and the next write raise it) and reports it through OnAsyncFailure; plain, the next read or
  // write raises it (once). Then the transport closes; no receive handler is called again.
  void EndWithFailure(const Exception& failure);
  // The connection ended by a failure that a read (writing: a write) has still to raise: one the
  // controller keeps, or plain, a handler's or one of the transport's own (EndingFailure).
  bool FailureToReport(bool writing = false);
  // On the transport's receive thread, while the last call of a plain stream runs (its end came:
  // the transport closes once the call has returned): a handler delivered elsewhere is waited for.
  static bool NotifiesTheStreamsEnd();
  // Closes the transport (through the controller when there is one) and, unless called on it (or
  // on the main thread inside a call it waits for), waits for its receive thread to end.
  void Disconnect() override;
  std::exception_ptr GetLastError() override;

  TCRVio* Transport() const { return transport_; }

  // Handed to each controller: the failure that ended asynchronous reading (receive thread).
  std::function<void(const Exception& failure)> OnAsyncFailure;

private:
  // Keeps the controller (taken under the lock) from being freed while this thread uses it, also
  // from another thread than the owner's.
  class TControllerUse {
  public:
    explicit TControllerUse(TSecureSocket& socket);
    ~TControllerUse();
    TControllerUse(const TControllerUse&) = delete;
    TControllerUse& operator=(const TControllerUse&) = delete;
    TSecureController* Get() const { return controller_; }

  private:
    TSecureSocket& socket_;
    TSecureController* controller_;
  };

  void ReceiveHandlerFailed(const Exception& failure) override { EndWithFailure(failure); }
  // Raises, once, the failure a plain connection's handler ended it with.
  void RaisePlainFailure();
  static void CancelConnect(void* socket);
  // The transport's close handler: shuts the controller down, then the caller's handler.
  void WatchTransportClose();
  // Plain data on the transport's receive thread: the handler; at the stream's end its last call.
  void NotifyPlainData(const TNotifyEvent& handler);

  TCRVio* transport_ = nullptr;
  std::unique_ptr<TCRVio> ownedTransport_;
  bool tunnel_ = false;  // the HTTP tunnel: reads answer what its script holds
  TGuardedEvent<TCloseEvent> onClose_;
  std::mutex plainFailureLock_;
  std::exception_ptr plainFailure_;
};

}  // namespace zbx::secure
