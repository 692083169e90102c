// The code of secure_socket.h: plain and secure reads and writes, the switch to TLS and the
// asynchronous reader.
#include "secure/transport/secure_socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "secure/base/clone_exception.h"
#include "secure/base/exceptions.h"
#include "secure/base/sc_error.h"
#include "secure/transport/async_receive_thread.h"
#include "secure/transport/client_handshake_layer.h"
#include "secure/transport/server_handshake_layer.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/transport_messages.h"
#include "secure/transport/vio_http.h"
#include "secure/transport/vio_tcp.h"

namespace zbx::secure {
namespace {

constexpr int32_t kUnlimited = std::numeric_limits<int32_t>::max();

std::atomic<THandshakeLayerClass> handshakeLayerOverride{nullptr};
std::atomic<TSecureSocketPointHook> pointHook{nullptr};

// Set on a receive thread while the last call of a plain stream runs.
thread_local bool notifyingTheStreamsEnd = false;

void Reached(TSecureSocketPoint point) {
  if (TSecureSocketPointHook hook = pointHook.load()) hook(point);
}

}  // namespace

int32_t NormalizeTimeoutSeconds(int32_t seconds) { return seconds == 0 ? kUnlimited : seconds; }

int32_t TimeoutSecondsToMs(int32_t seconds) {
  int64_t ms = static_cast<int64_t>(NormalizeTimeoutSeconds(seconds)) * 1000;
  return ms > kUnlimited ? kUnlimited : static_cast<int32_t>(ms);
}

THandshakeLayerClass SetHandshakeLayerClassOverride(THandshakeLayerClass layerClass) {
  return handshakeLayerOverride.exchange(layerClass);
}

TSecureSocketPointHook SetSecureSocketPointHook(TSecureSocketPointHook hook) { return pointHook.exchange(hook); }

// --- TSecureSocketController ---

void TSecureSocketController::Connect() {
  TSecureController::Connect();
  if (!options_->StartAsyncReceive || transport_ == nullptr) return;
  // Records that came with the handshake's last read are not left waiting for the next one.
  TRecordMessage& input = InputMessage();
  if (input.Filled > input.Offset && !RecordLayer().IsHandshaking())
    ProcessAndContinue();
  else
    BeginAsyncRead();
}

void TSecureSocketController::BeginAsyncRead() {
  TRecordMessage& input = InputMessage();
  input.Compact();
  // Back to small reads: the large buffer of a download goes once nothing in it is unread.
  if (readSize_ == kAsyncReadSize && input.Data->size() > static_cast<size_t>(2 * kAsyncReadSize))
    input.ReleaseIfDrained();
  input.EnsureCapacity(readSize_);
  IScAsyncResult* result = nullptr;
  transport_->BeginRead(
      result, *input.Data, input.Filled, readSize_, [this](IScAsyncResult* done) { OnReadCompleted(done); },
      [this] { NotifyRequested(); });
  // A request whose interrupt the thread took while it was disarmed (a new handshake began) is
  // delivered by the read armed now.
  if (NotificationRequested()) transport_->InterruptRead();
}

bool TSecureSocketController::RequestNotification() {
  if (!TSecureController::RequestNotification()) return false;
  if (options_->AsyncReceive && transport_ != nullptr) transport_->InterruptRead();
  return true;
}

void TSecureSocketController::NotifyUntilRead() {
  NotifyWhileDataWaits([] { return TAsyncReceiveThread::CurrentGivesWay(); });
}

void TSecureSocketController::OnReadCompleted(IScAsyncResult* result) {
  bool received = false;
  try {
    int32_t n = transport_->EndRead(result);
    if (n > 0) {
      InputMessage().Filled += n;
      readSize_ = n < readSize_ ? kAsyncReadSize : std::min(2 * readSize_, kAsyncReadMaxSize);
      received = true;
    } else {
      // A transport failure (a reset) ends the connection with its error; a plain end of stream (a
      // close_notify would have stopped the reading before it) is a truncation, reported after the
      // last byte as a blocking read reports it.
      std::string message = transport_->ReadErrorMessage();
      if (message.empty()) {
        Fail(EScError(seConnectionClosed), true);
      } else {
        Fail(SocketException(message, transport_->ReadErrorCode()));
      }
    }
  } catch (const Exception& failure) {
    Fail(failure);
  }
  if (!received || !ProcessAndContinue()) NotifyUntilRead();
}

bool TSecureSocketController::ProcessAndContinue() {
  try {
    TRecordMessage& input = InputMessage();
    uint8_t outcome;
    {
      std::lock_guard guard(processLock_);
      outcome = ProcessIncoming();
    }
    bool peerClosed = outcome == kRecordCloseNotify;
    if (peerClosed && !options_->DisableCloseSocketOnShutdownAlert) {
      Shutdown(nullptr);
      return false;
    }
    if (Closed()) return false;
    if (peerClosed) {
      // The socket stays open for whatever follows the TLS session; records behind the
      // close_notify are the peer's fault.
      if (input.Filled > input.Offset) throw EScError(seDataSentAfterShutdown);
      return false;
    }
    // Back-pressure: the transport is not read while the application lags behind.
    if (!WaitForReceiveRoom([this] { return transport_->Closed(); })) return false;
    BeginAsyncRead();
    return true;
  } catch (const Exception& failure) {
    Fail(failure);
  } catch (const std::exception& failure) {
    Fail(Exception(failure.what()));
  }
  return false;
}

void TSecureSocketController::Fail(const Exception& failure, bool endOfStream) {
  // A connection this side closed ends its reading quietly.
  if (Closed()) return;
  {
    std::lock_guard guard(failureLock_);
    if (asyncFailure_) return;
    asyncFailure_ = CloneException(&failure);
  }
  if (endOfStream) {
    // Noted before the transport closes, so that a reader never takes the end for a clean one.
    NoteEndFailure(failure);
    Shutdown(nullptr);
  } else {
    Shutdown(&failure);
  }
  if (OnAsyncFailure) OnAsyncFailure(failure);
}

std::exception_ptr TSecureSocketController::AsyncFailure() const {
  std::lock_guard guard(failureLock_);
  return asyncFailure_;
}

// --- TCustomSecureConnection ---

TCustomSecureConnection::TCustomSecureConnection() : options_(std::make_unique<TScSecurityOptions>()) {}

TCustomSecureConnection::~TCustomSecureConnection() { FreeController(); }

void TCustomSecureConnection::FreeController() {
  std::unique_ptr<TSecureController> controller;
  {
    std::unique_lock guard(controllerLock_);
    controllerReleased_.wait(guard, [this] { return controllerUsers_ == 0; });
    controller = std::move(controller_);
  }
  controller.reset();  // its close reaches the close hook, which takes the lock
}

void TCustomSecureConnection::SetTimeout(int32_t seconds) {
  int32_t stored = NormalizeTimeoutSeconds(seconds);
  if (stored == timeout_) return;
  timeout_ = stored;
  options_->Timeout = TimeoutSecondsToMs(seconds);
}

void TCustomSecureConnection::StartSecure() {
  try {
    if (controller_) {
      controller_->Restart();
      return;
    }
    ClearPendingError();
    THandshakeLayerClass layerClass = handshakeLayerOverride.load();
    if (layerClass == nullptr)
      layerClass = options_->Entity == ceServer ? &CreateServerHandshakeLayer : &CreateClientHandshakeLayer;
    std::unique_ptr<TSecureController> controller = CreateController(layerClass);
    controller->OnSend = [this](const uint8_t* buffer, int32_t offset, int32_t count) {
      WriteRaw(buffer, offset, count);
    };
    controller->OnReceive = [this](uint8_t* buffer, int32_t offset, int32_t count) {
      return ReadRaw(buffer, offset, count);
    };
    controller->OnClose = [this](TSecureController*) { CloseRaw(); };
    // The handler set when the data comes, which SetOnAsyncReceive may change at any time.
    controller->SetOnDataReceived([this](TReceiveBuffer*) { CallReceiveHandler(onAsyncReceive_.Get()); });
    {
      std::lock_guard guard(controllerLock_);
      controller_ = std::move(controller);
    }
    controller_->Connect();
  } catch (const Exception& failure) {
    SetPendingError(CloneException(&failure));
    Reached(TSecureSocketPoint::HandshakeFailed);
    FreeController();
    Reached(TSecureSocketPoint::HandshakeFailureFreed);
    throw;
  } catch (...) {
    Reached(TSecureSocketPoint::HandshakeFailed);
    FreeController();
    Reached(TSecureSocketPoint::HandshakeFailureFreed);
    throw;
  }
}

void TCustomSecureConnection::CallReceiveHandler(const TNotifyEvent& handler) {
  if (!handler || handlerFailed_) return;
  try {
    handler();
  } catch (...) {
    // Wherever it runs (the record processing, a notification of data left unread, plain data):
    // the connection's failure, never a clean end.
    WithHandledFailure([this](const Exception& failure) { ReceiveHandlerFailed(failure); });
  }
}

void TCustomSecureConnection::SetOnAsyncReceive(TNotifyEvent handler) {
  std::lock_guard guard(onAsyncReceiveLock_);
  // Whatever was set before: the handler replaced may have left the data waiting unread.
  const bool assigned = static_cast<bool>(handler);
  onAsyncReceive_ = std::move(handler);
  if (!assigned) return;
  std::lock_guard controllerGuard(controllerLock_);
  if (controller_) controller_->RequestNotification();
}

int32_t TCustomSecureConnection::GetAvailable() { return controller_ ? controller_->GetAvailable() : 0; }

bool TCustomSecureConnection::HasData() { return GetAvailable() > 0; }

bool TCustomSecureConnection::WaitForData(int32_t timeoutMs) {
  return controller_ ? controller_->WaitForData(timeoutMs) : false;
}

void TCustomSecureConnection::Close() {
  if (GetConnected() && controller_) controller_->Disconnect();
}

std::exception_ptr TCustomSecureConnection::GetLastError() { return PendingError(); }

int32_t TCustomSecureConnection::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (!isSecure_) {
    WriteRaw(buffer, offset, count);
    return count;
  }
  ClearPendingError();
  if (!controller_) throw SocketException(SSocketError);
  try {
    return controller_->Send(buffer, offset, count);
  } catch (const Exception& failure) {
    SetPendingError(CloneException(&failure));
    throw;
  }
}

int32_t TCustomSecureConnection::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  if (!isSecure_) return ReadRaw(buffer, offset, count);
  ClearPendingError();
  if (!controller_) return 0;
  try {
    return controller_->Receive(buffer, offset, count);
  } catch (const Exception& failure) {
    SetPendingError(CloneException(&failure));
    throw;
  }
}

void TCustomSecureConnection::SetIsSecure(bool value) {
  if (value == isSecure_) return;
  isSecure_ = value;
  if (!value || !GetConnected()) return;
  try {
    StartSecure();
  } catch (...) {
    isSecure_ = false;
    throw;
  }
}

void TCustomSecureConnection::AssignOptions(const TScSecurityOptions& source) { options_->Assign(source); }

// --- TSecureSocket ---

TSecureSocket::TSecureSocket(const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                             const std::string& userAgent, const std::string& hostName, int32_t port,
                             TIPVersion ipVersion, bool asyncMode) {
  const bool tunnel = httpOptions != nullptr && httpOptions->Enabled;
  // The tunnel serves one caller at a time: TLS over it reads on demand.
  options_->AsyncReceive = asyncMode && !tunnel;
  options_->StartAsyncReceive = asyncMode && !tunnel;
  if (!tunnel)
    ownedTransport_ = std::make_unique<TCRVioTcp>(proxyOptions, userAgent, hostName, port, ipVersion);
  else
    ownedTransport_ = std::make_unique<TCRVioHttp>(httpOptions, proxyOptions, hostName, port, ipVersion);
  transport_ = ownedTransport_.get();
  tunnel_ = tunnel;
  WatchTransportClose();
}

TSecureSocket::TSecureSocket(TCRVio* transport, bool asyncMode) : transport_(transport) {
  if (transport == nullptr) throw EScError(seInvalidInputArgs);
  tunnel_ = dynamic_cast<TCRVioHttp*>(transport) != nullptr;
  options_->AsyncReceive = asyncMode;
  options_->StartAsyncReceive = asyncMode;
  WatchTransportClose();
}

void TSecureSocket::WatchTransportClose() {
  transport_->SetOnClose([this](TCRVio* sender) {
    // A transport closed underneath (an abort from another thread) ends the TLS connection too,
    // so a reader waiting for records wakes; the driver's own close arrives here a second time
    // and changes nothing. The lock keeps a failing handshake from freeing the controller
    // meanwhile.
    {
      std::lock_guard guard(controllerLock_);
      if (TSecureController* controller = controller_.get()) {
        Reached(TSecureSocketPoint::CloseHookHasController);
        // A transport closed by a failure of its own (the tunnel script's refusal of a keep-alive
        // while the owner was idle, or of a write) ends the connection with it: no clean end, the
        // next read raises it, and the next write unless a write reported it. Any other close
        // underneath ends it in order.
        if (const std::exception_ptr failure = controller->Closed() ? nullptr : sender->EndingFailure()) {
          try {
            std::rethrow_exception(failure);
          } catch (const Exception& ending) {
            SetPendingError(failure);
            if (sender->EndingFailure(true) != nullptr) {
              controller->Shutdown(&ending);
            } else {
              controller->NoteEndFailure(ending);
              controller->Shutdown(nullptr);
            }
          } catch (...) {
          }
        }
        controller->Shutdown(nullptr);
      }
    }
    onClose_(sender);
  });
}

TSecureSocket::~TSecureSocket() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor reports nothing.
  }
  // The controller's handlers call into this object and its transport: both go first. A caller's
  // transport keeps no notification of this socket's.
  FreeController();
  if (!ownedTransport_) transport_->OnDataAvailable = nullptr;
  ownedTransport_.reset();
}

void TSecureSocket::SetBindAddress(const std::string& address) {
  if (address.empty()) return;
  if (auto* tcp = dynamic_cast<TCRVioTcp*>(transport_)) {
    tcp->SetBindAddress(address);
    tcp->Bind();
  }
}

void TSecureSocket::SetTimeout(int32_t seconds) {
  if (NormalizeTimeoutSeconds(seconds) == GetTimeout()) return;
  TCustomSecureConnection::SetTimeout(seconds);
  transport_->SetTimeout(NormalizeTimeoutSeconds(seconds));
  transport_->SetSendTimeout(NormalizeTimeoutSeconds(seconds));
}

void TSecureSocket::StartSecure() {
  // Plain-data notifications end once TLS runs; a running asynchronous read is disarmed (after its
  // callback, which a reader held by back-pressure leaves at once) before a new handshake reads the
  // transport.
  if (controller_) controller_->EndReceiveWait();
  transport_->SetNotifyOnData(false);
  TCustomSecureConnection::StartSecure();
}

void TSecureSocket::SetOnAsyncReceive(TNotifyEvent handler) {
  std::lock_guard guard(onAsyncReceiveLock_);
  TCustomSecureConnection::SetOnAsyncReceive(handler);
  {
    // Maybe from another thread (a handler's): the owner's thread sets the controller.
    std::lock_guard controllerGuard(controllerLock_);
    if (controller_) return;  // TLS runs: the controller calls the handler
  }
  // Plain data: the transport's receive thread notifies while a handler is assigned. A running
  // notification is not waited for: it may be waiting for this thread (the main thread's, in a
  // synchronous client).
  const bool assigned = static_cast<bool>(handler);
  if (assigned)
    transport_->OnDataAvailable = [this, handler = std::move(handler)](TCRVio*) { NotifyPlainData(handler); };
  else
    transport_->OnDataAvailable = nullptr;
  transport_->SetNotifyOnData(assigned, false);
}

void TSecureSocket::NotifyPlainData(const TNotifyEvent& handler) {
  // A socket at the stream's end is readable for good: past the end the handler is called once
  // more (its read answers 0, or raises the reset), then the transport closes (OnClose) and no call
  // follows. A reset no read took is reported as a failed background read is.
  const bool ended = transport_->InputEnded();
  notifyingTheStreamsEnd = ended;
  CallReceiveHandler(handler);
  notifyingTheStreamsEnd = false;
  if (!ended || !transport_->GetConnected()) return;
  std::string failure;
  int32_t code = 0;
  // A failure the transport keeps for the next read (the tunnel script's refusal) stays for it.
  if (transport_->EndingFailure() == nullptr) {
    try {
      uint8_t byte;
      if (transport_->ReadNoWait(&byte, 0, 1) < 1) {
        failure = transport_->ReadErrorMessage();
        code = transport_->ReadErrorCode();
      }
    } catch (const Exception&) {
      // Closed meanwhile by another thread.
    }
  }
  transport_->Close();
  if (!failure.empty() && OnAsyncFailure) OnAsyncFailure(SocketException(failure, code));
}

bool TSecureSocket::NotifiesTheStreamsEnd() { return notifyingTheStreamsEnd; }

void TSecureSocket::SetOnClose(TCloseEvent handler) { onClose_ = std::move(handler); }

std::unique_ptr<TSecureController> TSecureSocket::CreateController(THandshakeLayerClass handshakeLayerClass) {
  auto controller = std::make_unique<TSecureSocketController>(options_.get(), handshakeLayerClass);
  controller->SetTransport(transport_);
  controller->OnAsyncFailure = OnAsyncFailure;
  return controller;
}

void TSecureSocket::RaisePlainFailure() {
  std::exception_ptr failure;
  {
    std::lock_guard guard(plainFailureLock_);
    failure.swap(plainFailure_);
  }
  if (failure) std::rethrow_exception(failure);
}

void TSecureSocket::WriteRaw(const uint8_t* buffer, int32_t offset, int32_t count) {
  RaisePlainFailure();
  while (count > 0) {
    int32_t written = transport_->Write(buffer, offset, count);
    // A write that failed part-way (a time-out) is not begun again.
    if (written <= 0 || (written < count && transport_->WriteErrorCode() != 0)) {
      std::string message = transport_->WriteErrorMessage();
      if (!message.empty()) throw SocketException(message, transport_->WriteErrorCode());
      throw EScError(seCannotWriteSocketData);
    }
    offset += written;
    count -= written;
  }
}

void TSecureSocket::CloseRaw() { transport_->Close(); }

int32_t TSecureSocket::ReadRaw(uint8_t* buffer, int32_t offset, int32_t count) {
  RaisePlainFailure();
  for (;;) {
    int32_t got = transport_->ReadNoWait(buffer, offset, count);
    if (got < 1) {
      std::string message = transport_->ReadErrorMessage();
      if (!message.empty()) throw SocketException(message, transport_->ReadErrorCode());
    }
    // The tunnel answers what its script holds, possibly nothing yet: wait for more (a socket's
    // 0 is the end of the stream). A wait that runs out is a read that timed out, as on a socket:
    // the stream stays open.
    if (got > 0 || !tunnel_ || !transport_->GetConnected() || transport_->InputEnded()) return got;
    if (!transport_->WaitForData(options_->Timeout) && transport_->GetConnected()) {
      const std::string message = FormatMessage(SReadTimedOut, options_->Timeout);
      transport_->SetReadError(message, kReadTimedOutCode);
      throw SocketException(message, kReadTimedOutCode);
    }
  }
}

int32_t TSecureSocket::GetAvailable() {
  if (!GetIsSecure()) return transport_->GetAvailable();
  return TCustomSecureConnection::GetAvailable();
}

bool TSecureSocket::GetConnected() { return transport_->GetConnected(); }

bool TSecureSocket::HasData() {
  if (!controller_) return transport_->GetConnected();
  return controller_->GetAvailable() > 0;
}

void TSecureSocket::CancelConnect(void* socket) { static_cast<TSecureSocket*>(socket)->transport_->Close(); }

void TSecureSocket::Connect(const CancellationToken* token) {
  Reached(TSecureSocketPoint::ConnectBegins);
  if (transport_->Closed()) transport_->Close();  // waits for a receive thread still in the controller
  FreeController();
  ClearPendingError();
  handlerFailed_ = false;
  {
    std::lock_guard guard(plainFailureLock_);
    plainFailure_ = nullptr;
  }
  WatchTransportClose();  // a transport fires its close handler once per connection
  const TMethod cancel{&TSecureSocket::CancelConnect, this};
  auto* registry = const_cast<CancellationToken*>(token);
  if (registry != nullptr) {
    registry->Register(cancel);
    // A token cancelled already has closed the transport before its connect could begin.
    if (registry->IsCancellationRequested()) {
      registry->Unregister(cancel);
      registry->ThrowIfCancellationRequested();
    }
  }
  try {
    transport_->Connect();
  } catch (...) {
    if (registry != nullptr) {
      registry->Unregister(cancel);
      // A connect ended by the token reports the cancellation, not the aborted socket.
      registry->ThrowIfCancellationRequested();
    }
    throw;
  }
  if (registry != nullptr) {
    registry->Unregister(cancel);
    // Cancelled as the connect came through: the transport is left closed too.
    if (registry->IsCancellationRequested()) {
      transport_->Close();
      registry->ThrowIfCancellationRequested();
    }
  }
  if (GetIsSecure()) StartSecure();
}

bool TSecureSocket::WaitForData(int32_t timeoutMs) {
  if (!GetIsSecure()) return transport_->WaitForData(timeoutMs);
  if (!controller_ || options_->AsyncReceive) return TCustomSecureConnection::WaitForData(timeoutMs);
  // Reading on demand, nothing fills the decrypted queue while this waits: records arriving on the
  // transport are waited for instead (the next read processes them).
  if (controller_->GetAvailable() > 0) return true;
  if (controller_->Closed() || !transport_->GetConnected()) return false;
  try {
    return transport_->WaitForData(timeoutMs);
  } catch (const Exception&) {
    if (transport_->GetConnected()) throw;
    return false;  // closed meanwhile: the next read reports why
  }
}

void TSecureSocket::Close() {
  if (GetIsSecure()) {
    TCustomSecureConnection::Close();
    return;
  }
  if (!transport_->GetConnected()) return;
  if (auto* tcp = dynamic_cast<TCRVioTcp*>(transport_)) tcp->ShutdownConnection(SHUT_RDWR);
}

TSecureSocket::TControllerUse::TControllerUse(TSecureSocket& socket) : socket_(socket) {
  std::lock_guard guard(socket_.controllerLock_);
  controller_ = socket_.controller_.get();
  if (controller_) ++socket_.controllerUsers_;
}

TSecureSocket::TControllerUse::~TControllerUse() {
  if (!controller_) return;
  std::lock_guard guard(socket_.controllerLock_);
  if (--socket_.controllerUsers_ == 0) socket_.controllerReleased_.notify_all();
}

void TSecureSocket::Disconnect() {
  ClearPendingError();
  {
    // Also from another thread while the owner's StartSecure makes the controller or its failure
    // frees it. The lock is not held during the close, which may wait for the receive thread,
    // whose close hook takes it.
    TControllerUse use(*this);
    if (TSecureController* controller = use.Get()) controller->Close();
  }
  // Also after the controller's close: one made on the receive thread (a handler there closed the
  // socket, or the server ended the stream) let that thread run on, and this waits for it.
  transport_->Close();
}

void TSecureSocket::EndWithFailure(const Exception& failure) {
  handlerFailed_ = true;
  SetPendingError(CloneException(&failure));
  {
    TControllerUse use(*this);
    if (auto* controller = dynamic_cast<TSecureSocketController*>(use.Get())) {
      controller->Fail(failure);
    } else {
      std::lock_guard guard(plainFailureLock_);
      plainFailure_ = CloneException(&failure);
    }
  }
  transport_->Close();
}

bool TSecureSocket::FailureToReport(bool writing) {
  {
    std::lock_guard guard(plainFailureLock_);
    if (plainFailure_) return true;
  }
  // The transport's own first: a read then reports it, also before its close reaches the controller.
  if (transport_->EndingFailure(writing) != nullptr) return true;
  const TSecureController* controller = controller_.get();
  return controller != nullptr && (controller->EndedByFailure() || controller->HasPendingError());
}

std::exception_ptr TSecureSocket::GetLastError() {
  std::exception_ptr error = TCustomSecureConnection::GetLastError();
  if (!error && controller_) {
    if (auto* own = dynamic_cast<TSecureSocketController*>(controller_.get())) error = own->AsyncFailure();
    if (error) SetPendingError(error);
  }
  if (!error && !GetIsSecure()) {
    std::string message = transport_->LastErrorMessage();
    if (!message.empty()) {
      error = std::make_exception_ptr(SocketException(message, transport_->LastErrorCode()));
      SetPendingError(error);
    }
  }
  return error;
}

}  // namespace zbx::secure
