#pragma once
// TRecordLayer: the record layer of one TLS connection. It frames outgoing data into records,
// protects them and builds them in place in an output pipe that the connection driver drains; on
// input it finds complete records in the raw input buffer, unprotects them and hands handshake,
// ChangeCipherSpec and alert records to its handshake layer and application data to the receive
// buffer. Compression is never used.
#include <cstdint>
#include <memory>
#include <mutex>

#include "access/hash_algorithm.h"
#include "access/random_generator.h"
#include "access/symmetric_algorithm.h"
#include "platform/event.h"
#include "secure/transport/handshake_layer.h"
#include "secure/transport/message_buffers.h"
#include "secure/transport/pipe.h"
#include "secure/transport/receive_buffer.h"
#include "secure/transport/record_protection.h"
#include "secure/transport/security_options.h"

namespace zbx::secure {

class TRecordLayer {
public:
  static constexpr int32_t kMaxFragmentLength = 16384;
  // Key updates (renegotiations below TLS 1.3) are asked for past this many records of one
  // direction; while one is pending the connection fails twenty records later.
  static constexpr uint64_t kSequenceGuard = 16777216;
  static constexpr uint64_t kSequenceGuardGrace = 20;
  // Empty application-data records in a row that are tolerated; one more is unexpected_message.
  static constexpr int32_t kMaxEmptyRecords = 32;
  // Ignored warning alerts in a row that are tolerated; one more is unexpected_message.
  static constexpr int32_t kMaxWarningAlerts = 5;
  // Decrypted bytes that may wait unread while this side's renegotiation hello is unanswered (four
  // times the asynchronous reader's back-pressure limit, which is lifted then): a record that would
  // take the receive buffer past it is unexpected_message.
  static constexpr int32_t kMaxDataWhileHelloUnanswered = 1048576;

  // A null options or class raises EScError seInvalidInputArgs.
  TRecordLayer(TScSecurityOptions* options, THandshakeLayerClass handshakeLayerClass);
  TRecordLayer(const TRecordLayer&) = delete;
  TRecordLayer& operator=(const TRecordLayer&) = delete;
  ~TRecordLayer();

  // A fresh handshake layer, no keys, sequence numbers 0, the fragment limits as created.
  void Reset();

  // The keys become the layer's; the previous ones are burnt. A null cipher raises EScError
  // seInvalidInputArgs; an AEAD fixed IV outside 4..12 bytes is the alert decode_error.
  void SetWriteKeys(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& fixedIV,
                    std::unique_ptr<THashAlgorithm> mac);
  void SetReadKeys(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& fixedIV,
                   std::unique_ptr<THashAlgorithm> mac);

  // Count bytes as records of at most the outgoing limit; Count 0 sends one empty record.
  void SendData(const uint8_t* buffer, int32_t count, TScContentType contentType);
  // The message's header and body as handshake records.
  void SendHandshakeMessage(const THandshakeMessage& message);

  // Processes every complete record of the input, an empty one too (empty handshake, alert and
  // ChangeCipherSpec records, a run of more than kMaxEmptyRecords empty application-data records
  // or of more than kMaxWarningAlerts ignored warnings, and application data past
  // kMaxDataWhileHelloUnanswered unread bytes while this side's hello waits, are
  // unexpected_message): answers kRecordCloseNotify after a close_notify, 2 when no record was
  // processed or the last was a ChangeCipherSpec, else 0. `needed` is how many bytes the next
  // record still lacks (0: read whatever comes).
  uint8_t ProcessRecords(TRecordMessage& input, TReceiveBuffer* receiver, int32_t& needed);

  // A TLS 1.3 server that does not take the client's early data passes over up to limit bytes of
  // it: application-data records while no read keys are installed, then records that do not
  // deprotect until the first that does. 0 ends it.
  void SkipEarlyData(int32_t limit);

  void StartHandshake();
  void SendCloseNotify();
  bool IsHandshaking() const;
  // The handshake layer's HoldsWrites: test it under SendLock and send under the same lock.
  bool HoldsWrites() const;
  void StopHandshaking();

  std::recursive_mutex& SendLock() { return sendLock_; }
  std::recursive_mutex& OutputLock() { return outputLock_; }
  TScPipeReader& PipeReader() { return outputPipe_.Reader(); }
  // Signalled while no handshake runs; the handshake layer sets and resets it.
  platform::TEvent& HandshakeDoneEvent() { return handshakeDoneEvent_; }
  THandshakeLayer& HandshakeLayer() { return *handshakeLayer_; }
  TScSecurityOptions& Options() { return *options_; }

  // Fragment limits. max_fragment_length limits both directions; a record_size_limit limits what
  // its announcer receives and counts the inner content type under TLS 1.3.
  void SetMaxFragmentLength(int32_t length);
  void SetPeerRecordSizeLimit(int32_t limit);
  void SetOwnRecordSizeLimit(int32_t limit);
  // Back to 16384 both ways.
  void ResetFragmentLimits();
  int32_t OutgoingFragmentLimit() const;
  int32_t IncomingFragmentLimit() const;
  int32_t MaxExpansion() const { return maxExpansion_; }

  // Test hooks: the random source of IVs and padding (the package's by default) and the
  // sequence numbers.
  void SetRandom(IScRandom* random);
  uint64_t WriteSequence() const { return write_.Sequence; }
  uint64_t ReadSequence() const { return read_.Sequence; }
  void SetWriteSequence(uint64_t value) { write_.Sequence = value; }
  void SetReadSequence(uint64_t value) { read_.Sequence = value; }

private:
  void Protect(const uint8_t* data, int32_t length);
  void Unprotect(TRecordMessage& input);
  // Passes over the record at the input's Offset as early data when the budget allows (PlainLength
  // -1); false otherwise.
  bool SkipEarlyRecord(TRecordMessage& input);
  // Bytes the record at the input's Offset still lacks; sets its RecordLength.
  int32_t NeededBytes(TRecordMessage& input);
  // Whether this side may ask for a key update where a sequence number nears its guard.
  bool KeyUpdateAllowed() const;
  void CreateHandshakeLayer();

  TScSecurityOptions* options_;
  THandshakeLayerClass handshakeLayerClass_;
  IScRandom* random_;
  TScPipe outputPipe_;
  TRecordWriteProtection write_;
  TRecordReadProtection read_;
  std::unique_ptr<THandshakeLayer> handshakeLayer_;
  TRecordMessageInfo writeInfo_;
  std::recursive_mutex sendLock_;
  std::recursive_mutex outputLock_;
  platform::TEvent handshakeDoneEvent_{false};
  int32_t maxExpansion_ = 2048;
  int32_t maxFragmentLength_ = kMaxFragmentLength;
  int32_t peerRecordSizeLimit_ = 0;
  int32_t ownRecordSizeLimit_ = 0;
  bool flushFailing_ = false;
  int32_t emptyRecords_ = 0;
  int32_t warningAlerts_ = 0;
  int32_t earlyDataSkip_ = 0;
  // A key update was asked for because of this direction's sequence number under its current keys.
  bool readUpdateRequested_ = false;
  bool writeUpdateRequested_ = false;
};

}  // namespace zbx::secure
