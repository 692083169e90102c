#pragma once
// TSecureController: drives one TLS connection over a byte transport reached through three
// callbacks (send, receive, close). It owns the record layer, the raw input buffer and the receive
// buffer; runs the handshake, sends and receives application data (blocking, or fed by an
// asynchronous reader), applies the time-outs, keeps the first failure for later callers and shuts
// the connection down. The secure socket binds it to a transport.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/exception.h"
#include "secure/transport/handshake_layer.h"
#include "secure/transport/message_buffers.h"
#include "secure/transport/receive_buffer.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/security_options.h"

namespace zbx::secure {

class TSecureController {
public:
  // Writes count protected bytes from buffer[offset] to the transport.
  using TSendEvent = std::function<void(const uint8_t* buffer, int32_t offset, int32_t count)>;
  // Reads up to count bytes into buffer[offset]; below 1 means closed or failed.
  using TReceiveEvent = std::function<int32_t(uint8_t* buffer, int32_t offset, int32_t count)>;
  // Closes the transport; must tolerate a second call.
  using TCloseEvent = std::function<void(TSecureController* sender)>;

  static constexpr int32_t kReceiveBlockSize = 16384;
  // Back-pressure of an asynchronous reader: it stops reading the transport while this many
  // decrypted bytes wait to be read, until the application has read them down below a quarter.
  static constexpr int32_t kReceiveQueueLimit = 262144;
  static constexpr int32_t kReceiveQueueResume = kReceiveQueueLimit / 4;
  // A transport read asked for without a size.
  static constexpr int32_t kDefaultReadSize = 36864;

  TSecureController(TScSecurityOptions* options, THandshakeLayerClass handshakeLayerClass);
  TSecureController(const TSecureController&) = delete;
  TSecureController& operator=(const TSecureController&) = delete;
  // Closes the connection unless the options keep it open.
  virtual ~TSecureController();

  // Checks the configuration, then (a client, or a server without StartAsyncReceive) runs the
  // handshake on this thread.
  virtual void Connect();
  // A fresh full handshake on the same transport.
  void Restart();
  // Waits for a running handshake (Timeout; a handshake that failed ends the wait with
  // seConnectionClosed), then sends count bytes; answers count. Reading on demand, a writer that
  // finds a handshake running (a renegotiation whose hello went out) reads and processes its
  // records itself while no reader does, keeping the application data among them for the next
  // Receive (up to TRecordLayer::kMaxDataWhileHelloUnanswered bytes waiting); a failure there ends
  // the connection with it.
  int32_t Send(const uint8_t* buffer, int32_t offset, int32_t count);
  // Decrypted bytes, at most count; 0 once the peer has closed and everything was read. Reading in
  // the background, a read that takes some and leaves more waiting asks for the next notification
  // (RequestNotification), so a handler that reads a part per call is called until all is read.
  int32_t Receive(uint8_t* buffer, int32_t offset, int32_t count);
  bool WaitForData(int32_t timeoutMs);
  int32_t GetAvailable() const { return receiveBuffer_.Count(); }
  void SetOnDataReceived(TReceiveBuffer::TDataReceivedEvent handler);
  // Sends close_notify: at once, or after a write under way on another thread, by its writer; it
  // never waits for that write.
  void Disconnect();
  // Shuts down without an error, lets a held reader go (EndReceiveWait) and closes the transport.
  void Close();
  // Marks the connection closed once, keeps a copy of the error (none for nil) for the next writer
  // and for a reader past the last byte (each once), closes the transport and wakes waiting
  // writers and readers.
  void Shutdown(const Exception* error);
  bool Closed() const { return closed_.load(); }
  // A failure ended the stream while the connection was open (noted by the asynchronous reader
  // before it shuts down: the peer's end without close_notify as seConnectionClosed, a reset, a
  // handshake refused by either side): the read past the last byte then raises it, as a blocking
  // read does; once, whether or not a writer reported it. Close forgets it.
  void NoteEndFailure(const Exception& failure);
  bool EndedByFailure() const { return endedByFailure_.load(); }
  bool HasPendingError() const;
  // Raises the stored failure once (it is taken out).
  void RaisePendingError();
  // Raises the failure that ended the stream (NoteEndFailure, Shutdown with an error) once: the
  // readers' copy.
  void RaiseEndFailure();

  // Reads count bytes exactly; count < 1 reads what the transport has (up to 36864 bytes) when
  // nothing unread is buffered.
  void ReadTransport(int32_t count);
  // Processes buffered records, reading the rest of a partial one; flushes the replies, then calls
  // OnDataReceived once for the data they held (an exception of the handler leaves here). Answers
  // the record layer's result (kRecordCloseNotify after the peer's close_notify).
  uint8_t ProcessIncoming();
  // Sends what the record layer has written, after a send under way on another thread (whose
  // bytes go first).
  void FlushOutput();
  // Called by an asynchronous reader before it reads the transport again: while kReceiveQueueLimit
  // bytes wait (and no handshake runs, nor a renegotiation this side's hello began), holds it until
  // the application has read the queue below kReceiveQueueResume (true: read on), or until the
  // connection closes, `stop` answers true (checked every 50 ms: the transport can close without
  // this driver hearing of it at once) or EndReceiveWait is called (false: read no more). While a
  // hello waits the record layer bounds the queue instead (TRecordLayer::kMaxDataWhileHelloUnanswered).
  bool WaitForReceiveRoom(const std::function<bool()>& stop);
  // Lets a held reader go without reading on (a new handshake is about to read the transport);
  // Restart lets readers wait again.
  void EndReceiveWait();
  // Asks the asynchronous reader to call OnDataReceived for decrypted data already waiting (a
  // handler set after it came, or a read that left some), on the reader's thread: a reader held by
  // WaitForReceiveRoom or NotifyWhileDataWaits does at once, a reader waiting for records in
  // NotifyRequested (which the socket's reader runs when interrupted). Answers false when one was
  // asked for already and has not been delivered yet.
  virtual bool RequestNotification();
  // On the reader's thread: the notification asked for, if any.
  void NotifyRequested();
  // On the reader's thread once it reads no more (the stream ended, or failed): delivers the
  // notifications asked for while decrypted data waits, until all of it is read, EndReceiveWait is
  // called or `stop` answers true (checked every 50 ms). Without a read nothing is delivered: a
  // handler that leaves the data alone is not called again.
  void NotifyWhileDataWaits(const std::function<bool()>& stop);

  TRecordLayer& RecordLayer() { return *recordLayer_; }
  TReceiveBuffer& ReceiveBuffer() { return receiveBuffer_; }
  TRecordMessage& InputMessage() { return inputMessage_; }

  TSendEvent OnSend;
  TReceiveEvent OnReceive;
  // Set before Connect; Shutdown and Close take it under the lock (they may meet on two threads).
  TCloseEvent OnClose;

protected:
  bool NotificationRequested() const { return notificationRequested_.load(); }

private:
  void RunHandshake();
  // Send's reading on demand, under readLock_: one record and what it brings. A failure (the peer's
  // close_notify as seConnectionClosed, a read that timed out once `timeUp` answers true as
  // seTimeoutSession) shuts the connection down with it for the readers.
  void ReadForHandshake(const std::function<bool()>& timeUp);
  // ProcessIncoming's work while the receive buffer holds its signals.
  uint8_t ProcessHeldRecords();
  // The pipe's bytes to the transport, waiting for a send under way on another thread.
  void SendAll();
  // What a reader (its replies, alerts) or Disconnect (close_notify) wrote, to the transport,
  // never waiting for a send under way, which a peer may hold up until this side reads: a writer
  // under way sends it after its own bytes (EndWrite), another sender in a round of its own; only
  // with neither does this call send, and then the pipe holds no writer's bytes.
  void FlushWithoutWaiting();
  // A writer's end: it no longer counts in writers_; with flush it sends what others left to it.
  void EndWrite(bool flush);
  // Under the output lock: the pipe's bytes to the transport.
  void SendWritten();
  void SendRead(std::unique_ptr<TScReadOnlySequence> buffer);
  // On the reader's thread: delivers the notifications asked for while `waiting` answers true
  // (asked under the room lock, at each request, room made and every 50 ms).
  void DeliverRequestsWhile(const std::function<bool()>& waiting);
  // Wakes an asynchronous reader held by WaitForReceiveRoom or NotifyWhileDataWaits.
  void MakeReceiveRoom(bool always);

  std::atomic<bool> closed_{false};
  std::atomic<bool> endedByFailure_{false};
  std::exception_ptr endFailure_;  // under lock_
  mutable std::recursive_mutex lock_;
  // Reading on demand: held by the thread that reads the transport and processes records (a
  // Receive, or a Send moving a handshake on); recursive for a handler's read.
  std::recursive_mutex readLock_;
  std::exception_ptr pendingError_;
  TScSecurityOptions* options_;
  TRecordMessage inputMessage_;
  std::unique_ptr<TRecordLayer> recordLayer_;
  TReceiveBuffer receiveBuffer_{kReceiveBlockSize};
  std::mutex roomLock_;
  std::condition_variable roomMade_;
  std::atomic<bool> roomWaitEnded_{false};
  std::atomic<bool> notificationRequested_{false};
  // Writers (Send) from their first byte written into the pipe until theirs went out.
  std::atomic<int32_t> writers_{0};
  // FlushWithoutWaiting calls, for the sender that held the output lock to see.
  std::atomic<uint64_t> flushRequests_{0};
};

}  // namespace zbx::secure
