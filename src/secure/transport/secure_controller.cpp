// The code of secure_controller.h: the connection driver's handshake, send, receive and shutdown.
#include "secure/transport/secure_controller.h"

#include <algorithm>
#include <chrono>

#include "platform/main_thread.h"
#include "secure/base/clone_exception.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/transport_messages.h"

namespace zbx::secure {
namespace {

// A writer waiting for a handshake while another thread reads on demand looks again this often
// whether it must read the handshake's records itself (the reader may have returned).
constexpr int32_t kReaderRetryMs = 50;

}  // namespace

TSecureController::TSecureController(TScSecurityOptions* options, THandshakeLayerClass handshakeLayerClass)
    : options_(options), recordLayer_(std::make_unique<TRecordLayer>(options, handshakeLayerClass)) {}

TSecureController::~TSecureController() {
  if (options_->KeepOpenOnDestroy) return;
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing; the transport's close handler failed.
  }
}

void TSecureController::Connect() {
  if (!OnSend || !OnReceive) throw EScError(seInvalidInputArgs);
  if (options_->Protocols == 0) throw EScError(seNormalConnectionIsNotSupported);
  if (options_->CipherSuites.empty()) throw EScError(seInvalidCipherAlgorithm);
  if (options_->Entity == ceServer && !options_->OnSelectCertificates)
    throw EScError(seServerCertificateNotSpecified);
  // Compression is never negotiated (it would also invite CRIME).
  if (options_->Compression != csNone) throw EScError(seInvalidCompressionAlgorithm);
  if (options_->Entity == ceClient || !options_->StartAsyncReceive) RunHandshake();
}

void TSecureController::RunHandshake() {
  if (options_->Entity == ceClient) {
    recordLayer_->StartHandshake();
    FlushOutput();
  }
  // Each round consumes every complete record it reads (the record layer never leaves one), so
  // the next one reads the transport again: under its time-out.
  while (recordLayer_->IsHandshaking()) {
    ReadTransport(0);
    if (ProcessIncoming() == kRecordCloseNotify && recordLayer_->IsHandshaking()) throw EScError(seConnectionClosed);
  }
  // An idle connection keeps no input buffer; the next read allocates one.
  inputMessage_.ReleaseIfDrained();
}

void TSecureController::Restart() {
  recordLayer_->Reset();
  roomWaitEnded_ = false;
  Connect();
}

void TSecureController::ReadTransport(int32_t count) {
  TRecordMessage& input = inputMessage_;
  if (count < 1) {
    if (input.Filled > input.Offset) return;
    if (Closed()) throw EScError(seConnectionClosed);
    input.EnsureCapacity(kDefaultReadSize);
    int32_t n = OnReceive(input.Data->data(), input.Filled, kDefaultReadSize);
    if (n < 1) throw EScError(seConnectionClosed);
    input.Filled += n;
    return;
  }
  input.EnsureCapacity(count);
  while (count > 0) {
    if (Closed()) throw EScError(seConnectionClosed);
    int32_t n = OnReceive(input.Data->data(), input.Filled, count);
    if (n < 1) throw EScError(seConnectionClosed);
    input.Filled += n;
    count -= n;
  }
}

uint8_t TSecureController::ProcessIncoming() {
  // The records of one read wake a waiting reader once and call OnDataReceived once, after the
  // replies went out and never from a destructor: an exception of the handler reaches the caller.
  receiveBuffer_.HoldSignals();
  uint8_t result;
  try {
    result = ProcessHeldRecords();
  } catch (...) {
    // Data decrypted before the failure is announced all the same; a handler that fails there adds
    // nothing to the failure on its way.
    if (receiveBuffer_.ReleaseSignals()) {
      try {
        receiveBuffer_.NotifyDataReceived();
      } catch (...) {
      }
    }
    throw;
  }
  if (receiveBuffer_.ReleaseSignals()) receiveBuffer_.NotifyDataReceived();
  return result;
}

uint8_t TSecureController::ProcessHeldRecords() {
  uint8_t result;
  try {
    for (;;) {
      int32_t needed = 0;
      result = recordLayer_->ProcessRecords(inputMessage_, &receiveBuffer_, needed);
      if (needed < 1) break;
      ReadTransport(needed);
    }
  } catch (...) {
    // The alert the failure produced goes out before the failure is reported (after a write under
    // way on another thread, which sends it).
    if (!Closed()) {
      try {
        FlushWithoutWaiting();
      } catch (...) {
      }
    }
    throw;
  }
  // The replies go out; a reader never waits for a write under way, whose sender sends them.
  if (!Closed()) FlushWithoutWaiting();
  return result;
}

void TSecureController::FlushOutput() {
  SendAll();
  FlushWithoutWaiting();
}

void TSecureController::SendAll() {
  std::lock_guard<std::recursive_mutex> guard(recordLayer_->OutputLock());
  SendWritten();
}

void TSecureController::EndWrite(bool flush) {
  --writers_;
  if (!flush) return;
  try {
    FlushWithoutWaiting();
  } catch (...) {
    // What others left (a reader's reply to the peer's close_notify) meets the transport their
    // close already ended: this writer's own bytes went out, and the close is no failure of its.
    if (!Closed()) throw;
  }
}

void TSecureController::FlushWithoutWaiting() {
  // Counted before the lock is tried: a sender that holds it looks at the count once it let the
  // lock go, and sends again for a request made after it read the pipe.
  ++flushRequests_;
  for (;;) {
    std::unique_lock<std::recursive_mutex> output(recordLayer_->OutputLock(), std::defer_lock);
    TScReadResult read;
    uint64_t seen;
    {
      // Under the send lock no writer adds to the pipe: with none under way it holds replies only.
      // A writer under way sends them after its own bytes (EndWrite).
      std::lock_guard<std::recursive_mutex> sending(recordLayer_->SendLock());
      if (writers_.load() > 0 || !output.try_lock()) return;
      seen = flushRequests_.load();
      if (!recordLayer_->PipeReader().TryRead(read)) read.Buffer = nullptr;
    }
    if (read.Buffer) SendRead(std::move(read.Buffer));
    output.unlock();
    if (flushRequests_.load() == seen) return;
  }
}

void TSecureController::SendWritten() {
  TScReadResult read;
  if (recordLayer_->PipeReader().TryRead(read) && read.Buffer) SendRead(std::move(read.Buffer));
}

void TSecureController::SendRead(std::unique_ptr<TScReadOnlySequence> buffer) {
  TScPipeReader& reader = recordLayer_->PipeReader();
  try {
    TScSequencePosition position = buffer->Start();
    TScMemoryRef memory;
    while (buffer->TryGet(position, memory))
      if (memory.Length > 0) OnSend(memory.Pointer, memory.Offset, memory.Length);
  } catch (...) {
    reader.AdvanceTo(buffer->End());
    throw;
  }
  reader.AdvanceTo(buffer->End());
}

int32_t TSecureController::Send(const uint8_t* buffer, int32_t offset, int32_t count) {
  RaisePendingError();
  // A handshake that failed (its alert read by another call or thread) will not finish, nor one of
  // a closed connection.
  auto ended = [&] { return recordLayer_->HandshakeLayer().ConnectionFailed() || Closed(); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_->Timeout);
  auto remainingMs = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int32_t>(std::max<int64_t>(left.count(), 0));
  };
  for (;;) {
    if (Closed()) throw EScError(seConnectionClosed);
    {
      // A handshake starts under this lock (a renegotiation on the reading thread among them): the
      // records go out before its first message, or wait until it ends.
      std::lock_guard<std::recursive_mutex> guard(recordLayer_->SendLock());
      if (!recordLayer_->HoldsWrites()) {
        ++writers_;
        try {
          recordLayer_->SendData(buffer + offset, count, ctApplicationData);
        } catch (...) {
          EndWrite(false);
          throw;
        }
        break;
      }
    }
    if (ended()) throw EScError(seConnectionClosed);
    int32_t wait = remainingMs();
    if (!options_->AsyncReceive) {
      // Reading on demand only a reader moves the handshake on: this writer reads its records
      // itself unless another thread is reading (then it looks again after a while).
      std::unique_lock<std::recursive_mutex> reading(readLock_, std::try_to_lock);
      if (reading.owns_lock()) {
        ReadForHandshake([&] { return remainingMs() == 0; });
        continue;
      }
      wait = std::min(wait, kReaderRetryMs);
    }
    if (!platform::WaitForEventServingCalls(recordLayer_->HandshakeDoneEvent(), wait)) {
      if (ended()) throw EScError(seConnectionClosed);
      if (remainingMs() == 0) throw EScError(seTimeoutSession);
    }
  }
  try {
    SendAll();
  } catch (...) {
    EndWrite(false);
    throw;
  }
  EndWrite(true);
  RaisePendingError();
  return count;
}

void TSecureController::ReadForHandshake(const std::function<bool()>& timeUp) {
  try {
    ReadTransport(kRecordHeaderSize);
    // Application data among the records waits in the receive buffer for the next read.
    if (ProcessIncoming() == kRecordCloseNotify) {
      Shutdown(nullptr);
      throw EScError(seConnectionClosed);
    }
  } catch (const Exception& failure) {
    if (Closed()) throw;
    // The handshake is cut off: the connection ends with the failure, which the reader gets after
    // the data before it; the writer raises its own copy now.
    const bool timedOut = timeUp() && dynamic_cast<const SocketException*>(&failure) != nullptr;
    Shutdown(&failure);
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      pendingError_ = nullptr;
    }
    if (timedOut) throw EScError(seTimeoutSession);
    throw;
  }
}

int32_t TSecureController::Receive(uint8_t* buffer, int32_t offset, int32_t count) {
  if (!options_->AsyncReceive) {
    // One thread reads the transport at a time: a writer may read a handshake's records (Send).
    std::lock_guard<std::recursive_mutex> reading(readLock_);
    int32_t n = receiveBuffer_.Read(buffer, offset, count);
    bool peerClosed = false;
    while (n == 0 && count > 0 && !peerClosed) {
      // After the peer's close (or a failure) what was buffered is all there is; a failure that
      // ended the stream (a close underneath by one of the transport's) is raised once, as
      // reading in the background raises it, and the writers keep their own copy.
      if (Closed()) {
        RaiseEndFailure();
        return 0;
      }
      ReadTransport(kRecordHeaderSize);
      peerClosed = ProcessIncoming() == kRecordCloseNotify;
      n = receiveBuffer_.Read(buffer, offset, count);
    }
    if (peerClosed) Shutdown(nullptr);
    if (receiveBuffer_.Count() == 0) inputMessage_.ReleaseIfDrained();
    return n;
  }
  int32_t code = 0;
  if (!receiveBuffer_.WaitForData(1, options_->Timeout, code) && code == seConnectionTimeout)
    throw SocketException(FormatMessage(SReadTimedOut, options_->Timeout), kReadTimedOutCode);
  int32_t n = receiveBuffer_.Read(buffer, offset, count);
  if (n > 0) {
    MakeReceiveRoom(false);
    if (receiveBuffer_.Count() > 0) RequestNotification();
  }
  // The failure that ended the stream, as in blocking mode, once every byte before it was handed
  // over; reported once (the asynchronous reader kept it as its failure too).
  if (n == 0 && count > 0) RaiseEndFailure();
  return n;
}

void TSecureController::RaiseEndFailure() {
  if (!endedByFailure_.exchange(false)) return;
  std::exception_ptr failure;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    failure.swap(endFailure_);
  }
  if (failure) std::rethrow_exception(failure);
}

void TSecureController::NoteEndFailure(const Exception& failure) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (Closed()) return;
  endFailure_ = CloneException(&failure);
  endedByFailure_ = true;
}

bool TSecureController::WaitForReceiveRoom(const std::function<bool()>& stop) {
  // A handshake, or a renegotiation whose hello went out, must be read on: writers wait for it.
  if (receiveBuffer_.Count() < kReceiveQueueLimit || recordLayer_->HoldsWrites()) return true;
  auto ended = [&] { return roomWaitEnded_.load() || Closed() || stop(); };
  DeliverRequestsWhile([&] { return receiveBuffer_.Count() >= kReceiveQueueResume && !ended(); });
  return !ended();
}

void TSecureController::DeliverRequestsWhile(const std::function<bool()>& waiting) {
  std::unique_lock guard(roomLock_);
  while (waiting()) {
    if (notificationRequested_.load()) {
      // The handler may read on this thread, which makes room: outside the lock.
      guard.unlock();
      NotifyRequested();
      guard.lock();
      continue;
    }
    roomMade_.wait_for(guard, std::chrono::milliseconds(50));
  }
}

void TSecureController::EndReceiveWait() {
  roomWaitEnded_ = true;
  MakeReceiveRoom(true);
}

bool TSecureController::RequestNotification() {
  if (notificationRequested_.exchange(true)) return false;
  MakeReceiveRoom(true);
  return true;
}

void TSecureController::NotifyRequested() {
  if (notificationRequested_.exchange(false)) receiveBuffer_.NotifyWaiting();
}

void TSecureController::NotifyWhileDataWaits(const std::function<bool()>& stop) {
  DeliverRequestsWhile([&] { return receiveBuffer_.Count() > 0 && !roomWaitEnded_.load() && !stop(); });
}

void TSecureController::MakeReceiveRoom(bool always) {
  if (!always && receiveBuffer_.Count() >= kReceiveQueueResume) return;
  // Under the lock: a reader between its test of the queue and its wait cannot miss it.
  std::lock_guard guard(roomLock_);
  roomMade_.notify_all();
}

bool TSecureController::WaitForData(int32_t timeoutMs) {
  int32_t code = 0;
  return receiveBuffer_.WaitForData(1, timeoutMs, code);
}

void TSecureController::SetOnDataReceived(TReceiveBuffer::TDataReceivedEvent handler) {
  receiveBuffer_.SetOnDataReceived(std::move(handler));
}

void TSecureController::Disconnect() {
  RaisePendingError();
  if (Closed()) return;
  if (recordLayer_->IsHandshaking()) throw EScError(seInvalidOperation);
  recordLayer_->SendCloseNotify();
  // Sent at once, or by a writer under way after its own bytes: a disconnect from another thread
  // never waits for a send the peer holds up (the transport's close that follows cuts that send).
  // A reader that met the peer's close_notify meanwhile closed the connection: nothing is left to end.
  try {
    FlushWithoutWaiting();
  } catch (...) {
    if (!Closed()) throw;
  }
}

void TSecureController::Shutdown(const Exception* error) {
  if (Closed()) return;
  // A copy: Close on another thread (the reader's shutdown meets the owner's) takes the handler.
  TCloseEvent handler;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (Closed()) return;
    // Readers get the error past the last byte (once), writers at their next call (once).
    if (error) NoteEndFailure(*error);
    closed_ = true;
    pendingError_ = CloneException(error);
    handler = OnClose;
  }
  try {
    if (handler) handler(this);
  } catch (...) {
    // Closing a failed transport may fail too; the connection is closed either way.
  }
  recordLayer_->StopHandshaking();
  receiveBuffer_.Close();
  MakeReceiveRoom(true);
}

void TSecureController::Close() {
  Shutdown(nullptr);
  // A reader still notifying about data left after the stream's end goes before the transport's
  // close joins it.
  EndReceiveWait();
  TCloseEvent handler;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    endedByFailure_ = false;
    endFailure_ = nullptr;
    handler.swap(OnClose);
  }
  if (handler) handler(this);
}

bool TSecureController::HasPendingError() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return pendingError_ != nullptr;
}

void TSecureController::RaisePendingError() {
  std::exception_ptr error;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    error.swap(pendingError_);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace zbx::secure
