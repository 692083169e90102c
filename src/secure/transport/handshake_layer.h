#pragma once
// THandshakeLayer: what the record layer and the connection driver ask of the handshake layer
// that a record layer owns. The client and server sides implement it; the record layer is made
// with a THandshakeLayerClass and creates its handshake layer (again after Reset) through it.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "secure/base/error_codes.h"
#include "secure/base/cipher_suite.h"
#include "secure/transport/alert_description.h"
#include "secure/transport/handshake_protocol_service.h"
#include "secure/transport/message_buffers.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

class TRecordLayer;
class TRecordMessage;
class TScSecurityOptions;
class TScCertificate;
enum TScSSLEntity : uint8_t;

// Results of the record handlers (the record layer's ProcessRecords answers the last one).
constexpr uint8_t kRecordProcessed = 0;
constexpr uint8_t kRecordChangeCipherSpec = 2;
constexpr uint8_t kRecordCloseNotify = 3;

class THandshakeLayer;
class THandshakeProtocolService;
class THandshakeMessage;

// The largest handshake body accepted; a header announcing more is refused at once.
constexpr uint32_t kMaxHandshakeMessageLength = 262144;

// Makes the service of a version for a layer, or from the previous version's service (old).
using TProtocolServiceFactory = std::unique_ptr<THandshakeProtocolService> (*)(THandshakeLayer* layer,
                                                                               TScSSLEntity entity,
                                                                               THandshakeProtocolService* old);
// Registers the factory of a version's service; answers the previous one.
TProtocolServiceFactory SetProtocolServiceFactory(TScSSLProtocol version, TProtocolServiceFactory factory);

class THandshakeLayer {
public:
  // Neither may be null (EScError seInvalidInputArgs). The service of the lowest enabled version
  // is made through its registered factory (none: the internal-error exception).
  THandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options);
  THandshakeLayer(const THandshakeLayer&) = delete;
  THandshakeLayer& operator=(const THandshakeLayer&) = delete;
  virtual ~THandshakeLayer();

  // Overwrites the randoms and drops the pending cipher suite; sides extend it with their own
  // ephemeral keys.
  virtual void ClearSecrets();
  // Clears ChangeCipherSpecSent and Resumed.
  virtual void ResetState();
  // Begins a handshake (a client sends its ClientHello). Called under the record layer's send lock.
  virtual void StartHandshake() = 0;
  // A new handshake on a running connection below TLS 1.3.
  virtual void StartRenegotiation() {}
  // The received record at the input's Offset, unprotected (Output from Offset, PlainLength bytes).
  // Handshake messages may span records up to kMaxHandshakeMessageLength; ClientHello, ServerHello,
  // EndOfEarlyData and KeyUpdate start a record, nothing follows a ClientHello in its record, and
  // no message spans a key change (a ChangeCipherSpec; under TLS 1.3 the end of a ServerHello,
  // EndOfEarlyData, Finished or KeyUpdate): else unexpected_message.
  virtual uint8_t ProcessHandshakeRecord(TRecordMessage& input);
  // Under TLS 1.3 one compatibility record {1} between the first hello and the peer's Finished is
  // dropped; any other is unexpected_message.
  virtual uint8_t ProcessChangeCipherSpec(TRecordMessage& input);
  // kRecordCloseNotify after the peer's close_notify. A fatal alert, and under TLS 1.3 any alert
  // but close_notify and user_canceled, raises seFailureAlert; an empty record is unexpected_message.
  virtual uint8_t ProcessAlert(TRecordMessage& input);
  // Sends the alert (always fatal level) through the record layer, then raises EScAlertError.
  [[noreturn]] virtual void SendFatalAlert(TScAlertDescription description, TScErrorCode code);
  virtual void SendCloseNotify();
  // A key update (TLS 1.3) or renegotiation asked for by this side; nothing while a handshake runs
  // or one is pending.
  virtual void RequestKeyUpdate();
  // True while a key update or renegotiation requested by this side has not completed.
  virtual bool UpdatePending() const { return updatePending_; }
  // Read without a lock by writers, which wait on the record layer's handshake-done event.
  virtual bool Handshaking() const { return handshaking_; }
  // Application data waits: a handshake runs, or this side's hello of a renegotiation is not
  // answered yet (the peer takes no application data inside its handshake). Tested under the
  // record layer's send lock, which a handshake starts under.
  bool HoldsWrites() const { return Handshaking() || helloUnanswered_; }
  // Only a change counts: False signals the record layer's handshake-done event, True resets it;
  // either ends the hold of an unanswered hello. A fatal alert sent or received signals it too.
  virtual void SetHandshaking(bool value);
  virtual TScSSLProtocol GetProtocolVersion() const;

  // A version outside the options' set, or a change once fixed, is the alert protocol_version.
  void SetProtocolVersion(TScSSLProtocol version);
  void SetProtocolService(std::unique_ptr<THandshakeProtocolService> service);
  THandshakeProtocolService& ProtocolService() { return *protocolService_; }
  void SendChangeCipherSpec();
  void SendKeyUpdate(bool requestUpdate);
  // More than kMaxKeyUpdates in a row without application data between them is unexpected_message
  // (each costs the peer nothing and this side a key derivation and, when asked, an answer).
  void ProcessKeyUpdate(THandshakeMessage& message);
  static constexpr int32_t kMaxKeyUpdates = 32;
  // Application data came: a run of key updates ends.
  void NoteApplicationData() { keyUpdatesInRow_ = 0; }
  // Sends the answer a received KeyUpdate asked for, once.
  void AnswerKeyUpdate();
  // Directions kKeysWrite, kKeysRead, kKeysBoth.
  void ActivateKeys(int32_t direction);
  TRecordLayer* RecordLayer() const { return recordLayer_; }

  // Certificate, CertificateVerify and Finished of this side, each built in OutMessage, added to
  // the transcript and sent.
  void SendCertificate(const std::vector<TScCertificate*>& certificates);
  void SendCertificateVerify(TScCertificate* certificate);
  void SendFinished();
  // Reads the peer's Certificate into PeerCertificate and SessionInfo.PeerChain and checks the
  // chain (alerts on failure).
  void ProcessCertificate(THandshakeMessage& message);
  // This side's check of a peer's chain (leaf first; empty: none sent), as a Certificate message
  // gets it: seSuccess, or the alert and code that refuse it.
  std::pair<TScAlertDescription, TScErrorCode> JudgePeerChain(std::vector<TScCertificate*>& chain);
  // A resumed session's peer: SessionInfo.PeerCertificate := the leaf of SessionInfo.PeerChain
  // (null without one), owned by this layer; PeerCertificate stays what this handshake received.
  void RestorePeerCertificate();
  // The status set of the chain check of a received list (reordered in place).
  uint16_t VerifyPeerCertificateChain(std::vector<TScCertificate*>& certificates);
  // The host name the chain check matches: the server_name this client sent, else empty.
  std::string GetServerNameIndication() const;
  void ProcessCertificateVerify(THandshakeMessage& message);
  bool IsPostHandshakeAuthOffered() const;
  // The first of OwnCertificates, or null.
  TScCertificate* GetOwnCertificate() const;
  // Whether that leaf's key holds its private part (false without a leaf or a key that reads).
  bool OwnKeyIsPrivate() const;
  // The current Unix time in seconds, big-endian.
  static std::array<uint8_t, 4> UnixTimeBytes();
  THandshakeMessage& OutMessage() { return *outMessage_; }
  // True once a fatal alert was sent or received: the connection is over.
  bool ConnectionFailed() const { return failed_.load(); }
  // Bytes of a handshake message wait for the rest of it.
  bool MessageIncomplete() const { return reassemblyLength_ > 0; }
  // A record of another type came between the records of the incomplete message: allowed below
  // TLS 1.3, so a hello in pieces is refused only once it turns out to negotiate TLS 1.3.
  void NoteRecordInsideMessage() { recordInsideMessage_ = true; }
  TScHandshakeType LastMessage() const { return lastMessage_; }

  // The state a protocol service reads through its layer.
  TScSecurityOptions* Options = nullptr;
  std::array<uint8_t, 64> Randoms{};  // client random, then server random
  TScSSLSessionInfo SessionInfo;
  bool ExtendedMasterSecret = false;
  bool VersionFixed = false;
  bool Resumed = false;
  bool FinishedSent = false;
  bool KeyUpdateRequested = false;
  // The leaf the peer sent in this handshake (owned); the session info refers to it.
  std::unique_ptr<TScCertificate> PeerCertificate;
  // The chain this side sends, end-entity first (certificates not owned).
  std::vector<TScCertificate*> OwnCertificates;

protected:
  // For layers that play scripted parts in tests without a record layer's services.
  THandshakeLayer();
  // Side-specific dispatch of one received message, and what the side sends after it entered
  // the transcript.
  virtual void ProcessHandshakeMessage(THandshakeMessage& /*message*/) {}
  virtual void AfterHandshakeMessage(TScHandshakeType /*kind*/) {}
  // Turns a failure without an alert into its alert, then raises EScAlertError.
  [[noreturn]] void FailWithAlert(const std::exception_ptr& failure);
  // Completes the message, adds it to the transcript when asked and sends it. Every handshake
  // message of this side goes out here (a test side may alter what goes out).
  virtual void SendMessage(THandshakeMessage& message, bool toTranscript);
  // The kind a side records for a message it sent (a client's ClientHello).
  void SetLastMessage(TScHandshakeType kind) { lastMessage_ = kind; }

  bool updatePending_ = false;
  // Set for a renegotiation of a connection without the extended master secret: the leaf (DER)
  // the peer's Certificate must hold again, empty when the connection saw none (RFC 7627's
  // triple handshake: a changed certificate is refused).
  std::optional<TBytes> requiredPeerLeaf_;
  // The peer's Certificate of this handshake held a certificate whose CertificateVerify has not
  // come yet.
  bool peerCertificateVerifyDue_ = false;
  // Read by writers waiting for the handshake while a close from another thread clears it.
  std::atomic<bool> handshaking_{true};
  // Holds writes from a renegotiation's hello until the peer answers it (SetHandshaking) or
  // refuses it with a no_renegotiation warning; resets the handshake-done event.
  void HoldWritesForHello();
  // Puts in place of the leaf of OwnCertificates a copy of it read whole, its DER with its key
  // (TScCertificate::CopyWithKey), which this handshake then sends and signs with: a renewal of the
  // leaf on another thread gives the handshake the old certificate and key or the new ones, never
  // one certificate with the other's key. The leaf the last handshake copied is copied again.
  void PinOwnLeaf();

private:
  void ProcessMessages(const uint8_t* buffer, int32_t length, int32_t pending);
  // The connection is over (a fatal alert sent or received).
  void MarkFailed();
  void SendAlert(uint8_t level, TScAlertDescription description);

  TRecordLayer* recordLayer_ = nullptr;
  std::unique_ptr<THandshakeProtocolService> protocolService_;
  std::unique_ptr<TCipherSuite> pendingCipherSuite_;
  std::unique_ptr<THandshakeMessage> outMessage_;
  std::recursive_mutex lock_;
  TBytes reassembly_;
  int32_t reassemblyLength_ = 0;
  // The carried bytes began a record.
  bool carriedStartsRecord_ = true;
  // Another record came between the records of the carried message.
  bool recordInsideMessage_ = false;
  // Under TLS 1.3: the peer's one compatibility ChangeCipherSpec came.
  bool compatibilityCcsReceived_ = false;
  bool changeCipherSpecSent_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<bool> helloUnanswered_{false};
  int32_t keyUpdatesInRow_ = 0;
  TScHandshakeType lastMessage_ = htUnknown;
  // The leaf of a resumed session's peer, which SessionInfo.PeerCertificate shows.
  std::unique_ptr<TScCertificate> resumedPeerCertificate_;
  // PinOwnLeaf's copy, first in OwnCertificates, and the leaf it copied.
  std::unique_ptr<TScCertificate> pinnedLeaf_;
  TScCertificate* pinnedSource_ = nullptr;
};

// The class reference of a handshake side: creates the layer for a record layer and options
// (neither may be null: EScError seInvalidInputArgs).
using THandshakeLayerClass = std::unique_ptr<THandshakeLayer> (*)(TRecordLayer* recordLayer,
                                                                  TScSecurityOptions* options);

}  // namespace zbx::secure
