#include "secure/transport/handshake_layer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/secure_wipe.h"
#include "secure/base/system_routines.h"
#include "secure/keys/certificate.h"
#include "secure/transport/handshake_protocol_service.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/security_options.h"

namespace zbx::secure {

namespace {

// Under TLS 1.3: whether the last message processed leaves the peer's handshake flight open, so
// that a compatibility ChangeCipherSpec may still come. A client has sent its ClientHello or read
// the server's messages up to its CertificateVerify; a server has read a ClientHello or the
// client's messages before its Finished. The peer's Finished, and anything after the handshake,
// close it.
bool PeerFlightOpen(TScHandshakeType last) {
  switch (last) {
    case htClientHello:
    case htServerHello:
    case htEncryptedExtensions:
    case htCertificateRequest:
    case htCertificate:
    case htCertificateVerify:
    case htEndOfEarlyData: return true;
    default: return false;
  }
}

std::mutex factoriesLock;
std::array<TProtocolServiceFactory, spTls13 + 1> factories{};

TProtocolServiceFactory FactoryOf(TScSSLProtocol version) {
  std::lock_guard<std::mutex> guard(factoriesLock);
  TProtocolServiceFactory factory = version <= spTls13 ? factories[version] : nullptr;
  if (factory == nullptr) throw EScError(seInternalError);
  return factory;
}

// The alert a failure without one reaches the peer as.
TScAlertDescription AlertForCode(TScErrorCode code) {
  switch (code) {
    case seInvalidMessage:
    case seInvalidMessageLength: return adDecodeError;
    case seUnsupportedExtension:
    case seUnknownExtensionClass: return adUnsupportedExtension;
    case seNotAgreeOnProtocol:
    case seUnknownProtocolVersion: return adProtocolVersion;
    case seWrongExtensionData:
    case seIllegalKeyShareParameters:
    case seIllegalRandomParameter:
    case seIllegalSessionIDParameter:
    case seDuplicateKExNamedGroup:
    case seReceivedExtensionDuplicated:
    case seCookiesInInitialClientHello: return adIllegalParameter;
    case seMissingExtension: return adMissingExtension;
    // A signature or Finished that does not verify, or whose padding cannot be read.
    case seHashVerificationNotCorrespond:
    case seIPCorruptData: return adDecryptError;
    // Nothing both sides accept: suite, group, compression, signature scheme, key or certificate.
    case seInvalidCipherAlgorithm:
    case seInvalidHashAlgorithm:
    case seInvalidCompressionAlgorithm:
    case seInvalidPublicKeyAlgorithm:
    case seInvalidKeyExchangeAlgorithm:
    case seInvalidSignatureAlgorithm:
    case seUnknownHashAlgorithm:
    case seUnknownSignatureAlgorithm:
    case seCompressionNotSupported:
    case seCipherNotSupported:
    case seVerifyKeyExAlgFailed:
    case seVerifyEncAlgFailed:
    case seVerifyCompressAlgFailed:
    case seVerifyMacAlgFailed:
    case seInvalidSignatureSchemeAlgorithm:
    case seCertificateNotCorrespondToCertificateRequest:
    case seCertificateNotCorrespondToRequiredSignatureAlgorithms:
    case seExtendedMasterSecretModeRequired:
    case seErrorDiffieHelmanKeyLength:
    case seErrorPublicKeyLength:
    case seECurveDomainTypeNotSupported:
    case seInvalidEllipticCurveName:
    case seErrorServerKeyExchangeNonExportable:
    case seServerCertificateNotReceived:
    case sePeerCertificateNotReceived:
    case seInvalidRenegotiationInfo:
    case seRenegotiationDenied:
    case seSessionTicketDenied: return adHandshakeFailure;
    default: return adInternalError;
  }
}

}  // namespace

TProtocolServiceFactory SetProtocolServiceFactory(TScSSLProtocol version, TProtocolServiceFactory factory) {
  if (version > spTls13) throw EScError(seInvalidInputArgs);
  std::lock_guard<std::mutex> guard(factoriesLock);
  return std::exchange(factories[version], factory);
}

THandshakeLayer::THandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options)
    : Options(options), recordLayer_(recordLayer) {
  if (recordLayer == nullptr || options == nullptr) throw EScError(seInvalidInputArgs);
  outMessage_ = std::make_unique<THandshakeMessage>();
  SessionInfo.CipherAlgorithm = caNone;
  options->TicketLifetime = std::min(options->TicketLifetime, 604800);
  if (options->SessionToResume != nullptr && options->SessionToResume->GetResumable()) {
    options->SessionToResume->AssignTo(SessionInfo);
    // The copied pointer belongs to the connection that made the session.
    RestorePeerCertificate();
  }
  const TScSSLProtocol lowest = TScSSLVersionHelper::LowestProtocol(options->Protocols);
  SetProtocolService(FactoryOf(lowest)(this, options->Entity, nullptr));
  ResetState();
}

void THandshakeLayer::ClearSecrets() {
  platform::SecureWipe(Randoms.data(), Randoms.size());
  pendingCipherSuite_.reset();
}

void THandshakeLayer::ResetState() {
  changeCipherSpecSent_ = false;
  Resumed = false;
}

TScCertificate* THandshakeLayer::GetOwnCertificate() const {
  return OwnCertificates.empty() ? nullptr : OwnCertificates.front();
}

bool THandshakeLayer::OwnKeyIsPrivate() const {
  TScCertificate* certificate = GetOwnCertificate();
  try {
    return certificate != nullptr && certificate->GetKey()->GetIsPrivate();
  } catch (const Exception&) {
    return false;
  }
}

void THandshakeLayer::PinOwnLeaf() {
  if (OwnCertificates.empty() || OwnCertificates.front() == nullptr) return;
  TScCertificate*& leaf = OwnCertificates.front();
  if (pinnedLeaf_ && leaf == pinnedLeaf_.get()) leaf = pinnedSource_;
  try {
    std::unique_ptr<TScCertificate> copy = leaf->CopyWithKey();
    pinnedSource_ = leaf;
    leaf = copy.get();
    pinnedLeaf_ = std::move(copy);
  } catch (const Exception&) {
    // A leaf that cannot be read fails where the handshake uses it, with its own error.
  }
}

std::array<uint8_t, 4> THandshakeLayer::UnixTimeBytes() {
  const auto now = static_cast<uint32_t>(GetUnixTime());
  return {static_cast<uint8_t>(now >> 24), static_cast<uint8_t>(now >> 16), static_cast<uint8_t>(now >> 8),
          static_cast<uint8_t>(now)};
}

THandshakeLayer::THandshakeLayer() = default;

THandshakeLayer::~THandshakeLayer() {
  if (protocolService_) protocolService_->ClearSecrets();
  platform::SecureWipe(Randoms.data(), Randoms.size());
  platform::SecureWipe(reassembly_);
}

TScSSLProtocol THandshakeLayer::GetProtocolVersion() const { return protocolService_->GetProtocolIndex(); }

void THandshakeLayer::SetProtocolService(std::unique_ptr<THandshakeProtocolService> service) {
  protocolService_ = std::move(service);
  SessionInfo.ProtocolVersion = protocolService_->GetProtocolIndex();
}

void THandshakeLayer::SetProtocolVersion(TScSSLProtocol version) {
  const bool enabled = version <= spTls13 && (Options->Protocols >> version) & 1u;
  if (VersionFixed || !enabled) {
    if (VersionFixed && version == GetProtocolVersion()) return;
    SendFatalAlert(adProtocolVersion, seNotAgreeOnProtocol);
  }
  if (version != GetProtocolVersion())
    SetProtocolService(FactoryOf(version)(this, Options->Entity, protocolService_.get()));
}

void THandshakeLayer::SendAlert(uint8_t level, TScAlertDescription description) {
  const uint8_t alert[2] = {level, AlertDescriptionToWire(description)};
  recordLayer_->SendData(alert, 2, ctAlert);
}

void THandshakeLayer::SendFatalAlert(TScAlertDescription description, TScErrorCode code) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    lastMessage_ = htClosed;
  }
  try {
    if (!failed_) SendAlert(kAlertLevelFatal, description);
  } catch (const Exception&) {
    // The peer may be gone already; the failure is raised all the same.
  }
  MarkFailed();
  throw EScAlertError(code);
}

void THandshakeLayer::MarkFailed() {
  failed_ = true;
  // A writer waiting for a handshake that failed (on another thread, or before it began to wait)
  // is woken: the handshake will not finish.
  if (recordLayer_ != nullptr) recordLayer_->HandshakeDoneEvent().SetEvent();
}

void THandshakeLayer::FailWithAlert(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EScAlertError&) {
    throw;
  } catch (const EScError& e) {
    if (e.ErrorCode() == seFailureAlert) throw;  // the peer's alert is answered with nothing
    SendFatalAlert(AlertForCode(e.ErrorCode()), e.ErrorCode());
  } catch (...) {
    SendFatalAlert(adInternalError, seInternalError);
  }
}

void THandshakeLayer::SendMessage(THandshakeMessage& message, bool toTranscript) {
  message.Complete();
  if (toTranscript) protocolService_->UpdateTranscript(message);
  recordLayer_->SendHandshakeMessage(message);
}

uint8_t THandshakeLayer::ProcessHandshakeRecord(TRecordMessage& input) {
  if (input.PlainLength == 0) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
  std::lock_guard<std::recursive_mutex> guard(recordLayer_->SendLock());
  const uint8_t* plain = input.Output->data() + input.Offset;
  const int32_t pending = reassemblyLength_;
  if (pending == 0) {
    ProcessMessages(plain, input.PlainLength, 0);
  } else {
    const size_t needed = static_cast<size_t>(pending) + static_cast<size_t>(input.PlainLength);
    if (reassembly_.size() < needed) reassembly_.resize(needed);
    std::copy_n(plain, input.PlainLength, reassembly_.begin() + pending);
    ProcessMessages(reassembly_.data(), static_cast<int32_t>(needed), pending);
  }
  // Past the handshake, with nothing carried over, the buffers it needed go (they come back on
  // demand): an idle connection holds neither.
  if (!handshaking_ && reassemblyLength_ == 0 && !reassembly_.empty()) {
    platform::SecureWipe(reassembly_);
    TBytes().swap(reassembly_);
  }
  if (!handshaking_ && outMessage_->Capacity() > THandshakeMessage::kInitialCapacity)
    outMessage_ = std::make_unique<THandshakeMessage>();
  return kRecordProcessed;
}

void THandshakeLayer::ProcessMessages(const uint8_t* buffer, int32_t length, int32_t pending) {
  int32_t position = 0;
  // Whether the message at position began a record: carried bytes remember it.
  bool startsRecord = pending > 0 ? carriedStartsRecord_ : true;
  while (length - position >= THandshakeMessage::kHeaderSize) {
    const uint8_t* header = buffer + position;
    const uint32_t bodyLength = (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | header[3];
    if (bodyLength > kMaxHandshakeMessageLength) SendFatalAlert(adDecodeError, seInvalidMessageLength);
    const int32_t total = THandshakeMessage::kHeaderSize + static_cast<int32_t>(bodyLength);
    if (length - position < total) break;
    const TScHandshakeType kind = HandshakeTypeFromWire(header[0]);
    // These start a record (a message may still span several); nothing follows a ClientHello in
    // its record, the peer waits for the answer.
    if ((kind == htClientHello || kind == htServerHello || kind == htEndOfEarlyData || kind == htKeyUpdate) &&
        !startsRecord)
      SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
    if (kind == htClientHello && position + total < length) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
    auto bytes = std::make_shared<const TBytes>(header, header + total);
    std::unique_ptr<THandshakeMessage> message = THandshakeMessage::CreateFromBuffer(bytes, 0);
    // A HelloRequest a client ignores inside a handshake counts for nothing, its place in the
    // record too: a ServerHello after it still starts the record.
    const bool ignoredRequest = kind == htHelloRequest && Options->Entity == ceClient && HoldsWrites();
    try {
      if (kind == htKeyUpdate) {
        // Only a finished TLS 1.3 handshake has traffic secrets to update.
        if (handshaking_ || GetProtocolVersion() != spTls13) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
        ProcessKeyUpdate(*message);
      } else
        ProcessHandshakeMessage(*message);
      // Under TLS 1.3 no record comes between the records of one message; a hello in pieces
      // knows the version only now, before anything is answered.
      if (position == 0 && pending > 0 && recordInsideMessage_ && GetProtocolVersion() == spTls13)
        SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
      lastMessage_ = kind;
      if (kind != htHelloRequest && kind != htKeyUpdate) protocolService_->UpdateTranscript(*message);
      AfterHandshakeMessage(kind);
    } catch (...) {
      FailWithAlert(std::current_exception());
    }
    position += total;
    // Under TLS 1.3 keys change after these: a message may not span the change.
    if (position < length && GetProtocolVersion() == spTls13 &&
        (kind == htServerHello || kind == htEndOfEarlyData || kind == htFinished || kind == htKeyUpdate))
      SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
    if (!ignoredRequest) startsRecord = false;
  }
  // The carried message is complete: what is left began in this record.
  if (position > 0) recordInsideMessage_ = false;
  const int32_t rest = length - position;
  if (rest > 0) {
    if (reassembly_.size() < static_cast<size_t>(rest)) reassembly_.resize(static_cast<size_t>(rest));
    std::memmove(reassembly_.data(), buffer + position, static_cast<size_t>(rest));
  }
  reassemblyLength_ = rest;
  carriedStartsRecord_ = startsRecord;
}

void THandshakeLayer::ActivateKeys(int32_t direction) {
  std::unique_ptr<TCipherSuite> suite = protocolService_->CreateCipherSuite(SessionInfo.CipherAlgorithm, direction);
  if (direction == kKeysWrite || direction == kKeysBoth)
    recordLayer_->SetWriteKeys(std::move(suite->FirstCipher), TBytes(suite->FirstIV.begin(), suite->FirstIV.end()),
                               std::move(suite->FirstHMAC));
  if (direction == kKeysRead || direction == kKeysBoth)
    recordLayer_->SetReadKeys(std::move(suite->SecondCipher), TBytes(suite->SecondIV.begin(), suite->SecondIV.end()),
                              std::move(suite->SecondHMAC));
}

uint8_t THandshakeLayer::ProcessChangeCipherSpec(TRecordMessage& input) {
  const bool wellFormed = input.PlainLength == 1 && input.Output->data()[input.Offset] == 1;
  if (GetProtocolVersion() == spTls13) {
    // One compatibility record from the first hello up to the peer's Finished is dropped (RFC 8446,
    // section 5), wherever the peer puts it in its flight; any other is out of place.
    if (!wellFormed || compatibilityCcsReceived_ || !PeerFlightOpen(lastMessage_))
      SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
    compatibilityCcsReceived_ = true;
    return kRecordChangeCipherSpec;
  }
  if (!wellFormed) SendFatalAlert(adDecodeError, seInvalidMessage);
  // Keys change here: a handshake message may not span the change.
  if (reassemblyLength_ > 0) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
  bool allowed;
  if (Options->Entity == ceClient) {
    // A server that answered session_ticket sends a NewSessionTicket first (RFC 5077, 3.3).
    const bool ticketDue = Options->ServerHelloExtensions != nullptr &&
                           Options->ServerHelloExtensions->FindByClass<TTLSSessionTicketExtension>() != nullptr;
    allowed = lastMessage_ == (ticketDue ? htNewSessionTicket : Resumed ? htServerHello : htServerHelloDone);
  } else if (Resumed) {
    allowed = lastMessage_ == htClientHello;
  } else {
    // A client certificate is followed by its CertificateVerify.
    allowed = lastMessage_ == htCertificateVerify || (lastMessage_ == htClientKeyExchange && !peerCertificateVerifyDue_);
  }
  if (!allowed) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
  if (!pendingCipherSuite_) pendingCipherSuite_ = protocolService_->CreateCipherSuite(SessionInfo.CipherAlgorithm, kKeysBoth);
  recordLayer_->SetReadKeys(std::move(pendingCipherSuite_->SecondCipher),
                            TBytes(pendingCipherSuite_->SecondIV.begin(), pendingCipherSuite_->SecondIV.end()),
                            std::move(pendingCipherSuite_->SecondHMAC));
  lastMessage_ = htChangeCipherSpec;
  return kRecordChangeCipherSpec;
}

void THandshakeLayer::SendChangeCipherSpec() {
  if (changeCipherSpecSent_) return;
  const uint8_t one = 1;
  recordLayer_->SendData(&one, 1, ctChangeCipherSpec);
  changeCipherSpecSent_ = true;
  if (GetProtocolVersion() == spTls13) return;
  if (!pendingCipherSuite_) pendingCipherSuite_ = protocolService_->CreateCipherSuite(SessionInfo.CipherAlgorithm, kKeysBoth);
  recordLayer_->SetWriteKeys(std::move(pendingCipherSuite_->FirstCipher),
                             TBytes(pendingCipherSuite_->FirstIV.begin(), pendingCipherSuite_->FirstIV.end()),
                             std::move(pendingCipherSuite_->FirstHMAC));
}

uint8_t THandshakeLayer::ProcessAlert(TRecordMessage& input) {
  if (input.PlainLength == 0) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
  if (input.PlainLength != 2) SendFatalAlert(adDecodeError, seInvalidMessage);
  const uint8_t* alert = input.Output->data() + input.Offset;
  // Under TLS 1.3 the description decides: only close_notify and user_canceled are not errors.
  const uint8_t userCanceled = AlertDescriptionToWire(adUserCanceled);
  const bool fatal = alert[0] == kAlertLevelFatal ||
                     (GetProtocolVersion() == spTls13 && alert[1] != 0 && alert[1] != userCanceled);
  if (fatal) {
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      lastMessage_ = htClosed;
    }
    MarkFailed();
    throw EScError::CreateFmt(seFailureAlert, {static_cast<int32_t>(alert[1])});
  }
  if (alert[1] != 0) {
    // The peer refused this side's renegotiation: the connection goes on as it was.
    if (alert[1] == AlertDescriptionToWire(adNoRenegotiation) && helloUnanswered_.exchange(false))
      recordLayer_->HandshakeDoneEvent().SetEvent();
    return kRecordProcessed;
  }
  bool answer = false;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (lastMessage_ == htCloseNotifySent || lastMessage_ == htClosed) {
      lastMessage_ = htClosed;
    } else {
      lastMessage_ = htCloseNotifyReceived;
      answer = true;
    }
  }
  // Answered after the lock is released: the owner's close holds the record layer's send lock
  // while it takes this one. Of the two close_notify, SendCloseNotify lets one go out.
  if (answer) SendCloseNotify();
  return kRecordCloseNotify;
}

void THandshakeLayer::SendCloseNotify() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (lastMessage_ == htCloseNotifySent || lastMessage_ == htClosed) return;
    lastMessage_ = lastMessage_ == htCloseNotifyReceived ? htClosed : htCloseNotifySent;
  }
  SendAlert(kAlertLevelWarning, adCloseNotify);
}

void THandshakeLayer::SetHandshaking(bool value) {
  const bool held = helloUnanswered_.exchange(false);
  if (handshaking_ == value && !held) return;
  handshaking_ = value;
  if (value)
    recordLayer_->HandshakeDoneEvent().ResetEvent();
  else
    recordLayer_->HandshakeDoneEvent().SetEvent();
}

void THandshakeLayer::HoldWritesForHello() {
  helloUnanswered_ = true;
  recordLayer_->HandshakeDoneEvent().ResetEvent();
}

void THandshakeLayer::RequestKeyUpdate() {
  if (handshaking_ || updatePending_) return;
  updatePending_ = true;
  if (GetProtocolVersion() == spTls13)
    SendKeyUpdate(true);
  else
    StartRenegotiation();
}

void THandshakeLayer::SendKeyUpdate(bool requestUpdate) {
  THandshakeMessage message;
  message.Init(htKeyUpdate);
  message.WriteByte(requestUpdate ? 1 : 0);
  SendMessage(message, false);
  if (Options->Entity == ceClient)
    protocolService_->UpdateClientTrafficSecret();
  else
    protocolService_->UpdateServerTrafficSecret();
  ActivateKeys(kKeysWrite);
}

void THandshakeLayer::AnswerKeyUpdate() {
  if (!KeyUpdateRequested) return;
  KeyUpdateRequested = false;
  SendKeyUpdate(false);
}

void THandshakeLayer::ProcessKeyUpdate(THandshakeMessage& message) {
  if (++keyUpdatesInRow_ > kMaxKeyUpdates) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
  if (message.Remaining() != 1) SendFatalAlert(adDecodeError, seInvalidMessage);
  updatePending_ = false;
  const uint8_t value = message.ReadByte();
  if (value > 1) SendFatalAlert(adIllegalParameter, seInvalidMessage);
  KeyUpdateRequested = value == 1;
  if (Options->Entity == ceClient)
    protocolService_->UpdateServerTrafficSecret();
  else
    protocolService_->UpdateClientTrafficSecret();
  ActivateKeys(kKeysRead);
}

}  // namespace zbx::secure
