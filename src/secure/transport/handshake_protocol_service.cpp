/*
 * Implements the version-independent part of a handshake protocol service. It keeps the handshake
 * transcript and master secret, derives the master secret, and reads and writes the pre-TLS 1.3
 * forms of Certificate, CertificateRequest, CertificateVerify, ServerKeyExchange signatures and
 * NewSessionTicket. Randoms, session info and options are read from the owning THandshakeLayer.
 * Every refusal goes through Fail to the layer's SendFatalAlert, which never returns, so code
 * after a Fail call runs only when the check passed. A service built from an older one takes over
 * its transcript and master secret, so a version switch mid-handshake keeps the hash input.
 */
#include "secure/transport/handshake_protocol_service.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "platform/secure_wipe.h"
#include "secure/base/sc_error.h"
#include "secure/base/system_routines.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/asn1_descriptions.h"
#include "secure/keys/certificate.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/key.h"
#include "secure/transport/handshake_layer.h"
#include "secure/transport/handshake_signatures.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/md5_sha1_hash.h"
#include "secure/transport/session_ticket_protection.h"

namespace zbx::secure {

namespace {

// ClientCertificateType codes as they appear on the wire in a CertificateRequest.
constexpr uint8_t kRsaSign = 1;
constexpr uint8_t kDssSign = 2;
constexpr uint8_t kEcdsaSign = 64;
// The certificate types a CertificateRequest lists, as bits of requestedTypes_.
constexpr uint8_t kTypeBitRsa = 1;
constexpr uint8_t kTypeBitDss = 2;
constexpr uint8_t kTypeBitEcdsa = 4;

}  // namespace

THandshakeProtocolService::THandshakeProtocolService(THandshakeLayer* layer, TScSSLEntity entity)
    : layer_(layer), entity_(entity) {}

// Takes over the old service's transcript and master secret and empties them there. The throw in
// the initializer keeps a null old from being dereferenced. Setting the old hashedLength_ to -1
// makes its cached hash stale, so it cannot answer a hash of bytes it no longer holds.
THandshakeProtocolService::THandshakeProtocolService(THandshakeProtocolService* old)
    : layer_(old != nullptr ? old->layer_ : throw EScError(seInvalidInputArgs)), entity_(old->entity_) {
  transcript_ = std::move(old->transcript_);
  old->transcript_.clear();
  transcriptLength_ = old->transcriptLength_;
  old->transcriptLength_ = 0;
  old->hashedLength_ = -1;
  masterSecret_ = std::move(old->masterSecret_);
  old->masterSecret_.clear();
}

THandshakeProtocolService::~THandshakeProtocolService() { ClearSecrets(); }

// Wipes only the used part of the transcript (transcriptLength_ bytes). A hashedLength_ of -1
// never equals a length, so the next GetTranscriptHash recomputes.
void THandshakeProtocolService::ClearSecrets() {
  platform::SecureWipe(transcript_.data(), static_cast<size_t>(transcriptLength_));
  transcriptLength_ = 0;
  hashedLength_ = -1;
  platform::SecureWipe(masterSecret_);
  masterSecret_.clear();
}

TScSSLCipherAlgorithm THandshakeProtocolService::GetCipherAlgorithm() const { return layer_->SessionInfo.CipherAlgorithm; }

// The previous secret is wiped before the assignment replaces it, so no copy of it is left behind.
void THandshakeProtocolService::SetMasterSecret(const TBytes& bytes) {
  platform::SecureWipe(masterSecret_);
  masterSecret_ = bytes;
}

// The appended span starts kHeaderSize bytes before Start, so the handshake header enters the
// transcript with the body, up to Finish.
void THandshakeProtocolService::UpdateTranscript(const THandshakeMessage& message) {
  const int32_t begin = message.Start - THandshakeMessage::kHeaderSize;
  AppendTranscript(message.Bytes(), begin, message.Finish - begin);
}

// Grows to kInitialTranscriptSize first, then by half again, but never below what is needed.
// Example: size 1000, length 900, count 800 gives needed 1700; 1.5x is 1500, so the new size is
// 1700. The 64-bit sum keeps the comparison from overflowing, and the old buffer is wiped once
// copied.
void THandshakeProtocolService::AppendTranscript(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (count <= 0) return;
  const int64_t needed = static_cast<int64_t>(transcriptLength_) + count;
  if (needed > static_cast<int64_t>(transcript_.size())) {
    int64_t size = transcript_.empty() ? kInitialTranscriptSize : static_cast<int64_t>(transcript_.size()) * 3 / 2;
    size = std::max(size, needed);
    TBytes grown(static_cast<size_t>(size));
    std::copy_n(transcript_.begin(), transcriptLength_, grown.begin());
    platform::SecureWipe(transcript_);
    transcript_ = std::move(grown);
  }
  std::copy_n(buffer + offset, count, transcript_.begin() + transcriptLength_);
  transcriptLength_ += count;
}

// Rehashes the whole transcript only when it grew since the last call, otherwise answers the
// cached value. Initialize after HashFinal leaves the hash object ready for the next
// recomputation.
void THandshakeProtocolService::GetTranscriptHash(TBytes& hash) {
  if (hashedLength_ != transcriptLength_) {
    if (!transcriptHash_) transcriptHash_ = CreateHandshakeHash();
    transcriptHash_->Initialize();
    transcriptHash_->HashCore(transcript_.data(), transcriptLength_);
    transcriptHash_->HashFinal(transcriptHashValue_);
    transcriptHash_->Initialize();
    hashedLength_ = transcriptLength_;
  }
  hash = transcriptHashValue_;
}

// With extended master secret the seed is the transcript hash at the time of the call; otherwise
// it is the 64 bytes of client random then server random. The secret is copied into the session
// only when a ticket was agreed or a session ID exists, so only resumable sessions carry it.
void THandshakeProtocolService::ComputeMasterSecret(const TBytes& preMasterSecret) {
  if (layer_->ExtendedMasterSecret) {
    TBytes seed;
    GetTranscriptHash(seed);
    DeriveMasterSecret(preMasterSecret, seed, "extended master secret");
  } else {
    const TBytes seed(layer_->Randoms.begin(), layer_->Randoms.end());
    DeriveMasterSecret(preMasterSecret, seed, "master secret");
  }
  TScSSLSessionInfo& session = layer_->SessionInfo;
  TScSecurityOptions* options = layer_->Options;
  const bool ticketAgreed = options != nullptr && options->ServerHelloExtensions != nullptr &&
                            options->ServerHelloExtensions->FindByClass<TTLSSessionTicketExtension>() != nullptr;
  if (ticketAgreed || !session.SessionID.empty()) {
    // Tickets of an earlier session hold its master secret, not this one.
    if (Entity() == ceClient) session.Tickets.Clear();
    session.SetMasterSecret(masterSecret_);
  }
}

// Never returns: SendFatalAlert raises EScAlertError after sending.
void THandshakeProtocolService::Fail(TScAlertDescription description, TScErrorCode code) {
  layer_->SendFatalAlert(description, code);
}

// A null list writes an empty certificate_list. Otherwise three length bytes are reserved, each
// non-null certificate is written as a 24-bit vector, and the length is back-filled. Example:
// certificates of 500 and 700 bytes give 3+500+3+700 = 1206.
void THandshakeProtocolService::WriteCertificate(THandshakeMessage& message,
                                                 const std::vector<TScCertificate*>* certificates) {
  if (certificates == nullptr) {
    message.WriteInt24(0);
    return;
  }
  const int32_t lengthAt = message.Finish;
  message.Skip(3);
  for (TScCertificate* certificate : *certificates)
    if (certificate != nullptr) message.WriteVector24(certificate->GetRawData());
  message.PutInt24(static_cast<uint32_t>(message.Finish - lengthAt - 3), lengthAt);
}

// The outer length is only checked not to exceed what remains; the loop itself runs to the end of
// the message. Each entry's length is checked before its bytes are read.
void THandshakeProtocolService::ReadCertificate(THandshakeMessage& message, TScCertificates& certificates) {
  const uint32_t total = message.ReadInt24();
  if (total > static_cast<uint32_t>(message.Remaining())) Fail(adDecodeError, seInvalidMessage);
  while (message.Remaining() > 0) {
    const uint32_t length = message.ReadInt24();
    if (length > static_cast<uint32_t>(message.Remaining())) Fail(adDecodeError, seInvalidMessage);
    AppendReceivedCertificate(certificates, message.ReadBytes(static_cast<int32_t>(length)));
  }
}

// Each certificate is named by its position in the list, 0 for the leaf.
void THandshakeProtocolService::AppendReceivedCertificate(TScCertificates& certificates, const TBytes& der) {
  // One DER certificate, nothing before or after it (no PEM text).
  std::unique_ptr<TScCertificate> certificate = DecodeCertificate(der);
  if (!certificate) Fail(adDecodeError, seInvalidMessage);
  certificate->SetItemName(std::to_string(certificates.size()));
  certificates.push_back(std::move(certificate));
}

// Always offers rsa_sign and ecdsa_sign (count 2), then the signature algorithms, then the
// authority names with their 16-bit total back-filled. A null list writes a zero total.
void THandshakeProtocolService::WriteCertificateRequest(THandshakeMessage& message,
                                                        const TScDistinguishedNameList* authorityNames) {
  message.WriteByte(2);
  message.WriteByte(kRsaSign);
  message.WriteByte(kEcdsaSign);
  WriteSignatureAlgorithms(message);
  if (authorityNames == nullptr) {
    message.WriteInt16(0);
    return;
  }
  const int32_t lengthAt = message.Finish;
  message.Skip(2);
  for (int32_t i = 0; i < authorityNames->GetCount(); ++i) message.WriteVector16(authorityNames->GetItem(i)->Encode());
  message.PutInt16(static_cast<uint16_t>(message.Finish - lengthAt - 2), lengthAt);
}

// Reads the whole message even when it will be refused. The answer is null unless RSA or ECDSA was
// among the requested types; a DSS-only request is recorded in requestedTypes_ but not accepted. A
// zero-length name ends the list, and total drops by each name plus its two length bytes.
std::unique_ptr<TScDistinguishedNameList> THandshakeProtocolService::ReadCertificateRequest(THandshakeMessage& message) {
  const uint8_t count = message.ReadByte();
  requestedTypes_ = 0;
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t type = message.ReadByte();
    if (type == kRsaSign) requestedTypes_ |= kTypeBitRsa;
    if (type == kDssSign) requestedTypes_ |= kTypeBitDss;
    if (type == kEcdsaSign) requestedTypes_ |= kTypeBitEcdsa;
  }
  const bool acceptable = (requestedTypes_ & (kTypeBitRsa | kTypeBitEcdsa)) != 0;
  ReadSignatureAlgorithms(message);
  auto names = std::make_unique<TScDistinguishedNameList>();
  if (message.Remaining() > 0) {
    int32_t total = message.ReadInt16();
    while (total > 0) {
      const uint16_t length = message.ReadInt16();
      if (length == 0) break;
      if (length > message.Remaining()) Fail(adDecodeError, seInvalidMessage);
      // Decode leaves a name empty when the bytes are no Name; the parse tells the two apart.
      const std::span<const uint8_t> bytes(message.Bytes(), static_cast<size_t>(message.Finish));
      auto name = std::make_unique<TScDistinguishedName>();
      try {
        TScASN1Compiler compiler;
        if (!compiler.ParseBuffer(asn1_DISTINGUISHED_NAMES, bytes, message.Position, length))
          Fail(adDecodeError, seInvalidMessage);
        name->Decode(bytes, message.Position, length);
      } catch (const EScAlertError&) {
        throw;
      } catch (const Exception&) {
        Fail(adDecodeError, seInvalidMessage);
      }
      names->Add(std::move(name));
      message.SkipBytes(length);
      total -= length + 2;
    }
  }
  if (!acceptable) return nullptr;
  return names;
}

// MD5 and SHA-1 over the transcript as it stands, with the protocol index and master secret handed
// to the combined hash.
TBytes THandshakeProtocolService::TranscriptMD5SHA1() {
  TMD5SHA1CryptoServiceProvider hash;
  hash.ProtocolIndex = GetProtocolIndex();
  hash.MasterSecret = masterSecret_;
  hash.HashCore(transcript_.data(), transcriptLength_);
  TBytes digest;
  hash.HashFinal(digest);
  return digest;
}

TBytes THandshakeProtocolService::ServerKeyExchangeMD5SHA1(const THandshakeMessage& message, int32_t end) {
  TMD5SHA1CryptoServiceProvider hash;
  return hash.ComputeHash(ServerKeyExchangeContent(message, end));
}

TBytes THandshakeProtocolService::TranscriptBytes() const {
  return TBytes(transcript_.begin(), transcript_.begin() + transcriptLength_);
}

const TTLSHelloExtensions* THandshakeProtocolService::ClientHelloExtensions() const {
  return layer_->Options != nullptr ? layer_->Options->ClientHelloExtensions : nullptr;
}

// The signed ServerKeyExchange content is both randoms followed by the parameter bytes from Start
// to end.
TBytes THandshakeProtocolService::ServerKeyExchangeContent(const THandshakeMessage& message, int32_t end) const {
  TBytes content(layer_->Randoms.begin(), layer_->Randoms.end());
  content.insert(content.end(), message.Bytes() + message.Start, message.Bytes() + end);
  return content;
}

void THandshakeProtocolService::WriteSchemeSignature(THandshakeMessage& message, TScCertificate& certificate,
                                                     TScSSLSignatureScheme scheme, const TBytes& data) {
  const TBytes signature = SignWithScheme(certificate, scheme, data);
  message.WriteInt16(TCipherSuites::SignatureSchemeCode(scheme));
  message.WriteVector16(signature);
}

// The 16-bit length must cover exactly the rest of the message. A well-formed but empty signature
// is refused as decrypt_error, not decode_error.
TBytes THandshakeProtocolService::ReadSignatureField(THandshakeMessage& message) {
  if (message.Remaining() < 2) Fail(adDecodeError, seInvalidMessage);
  const uint16_t length = message.ReadInt16();
  if (length != message.Remaining()) Fail(adDecodeError, seInvalidMessage);
  // An empty signature is well formed (opaque signature<0..2^16-1>) and verifies nothing.
  if (length == 0) Fail(adDecryptError, seHashVerificationNotCorrespond);
  return message.ReadBytes(length);
}

TBytes THandshakeProtocolService::SignLegacyForm(TScCertificate& certificate, const TBytes& md5sha1) {
  if (!CanSignLegacy(certificate)) Fail(adHandshakeFailure, seCannotSignData);
  return SignLegacy(certificate, md5sha1);
}

// A null certificate is a local misuse and raises EScError without an alert.
void THandshakeProtocolService::WriteCertificateVerify(THandshakeMessage& message, TScCertificate* certificate) {
  if (certificate == nullptr) throw EScError(seInvalidInputArgs);
  message.WriteVector16(SignLegacyForm(*certificate, TranscriptMD5SHA1()));
}

// Maps the certificate's key kind to a request bit. For an unsupported kind, only a readable DSA
// key counts, and any exception leaves type 0, so the answer is false. Every other supported kind
// counts as ECDSA.
bool THandshakeProtocolService::CertificateTypeRequested(TScCertificate& certificate) const {
  uint8_t type = 0;
  switch (SigningKeyKindOf(certificate)) {
    case TSigningKeyKind::RsaEncryption:
    case TSigningKeyKind::RsaPss: type = kTypeBitRsa; break;
    case TSigningKeyKind::Unsupported:
      try {
        if (certificate.GetKey()->GetAlgorithm() == pkDSA) type = kTypeBitDss;
      } catch (const Exception&) {
      }
      break;
    default: type = kTypeBitEcdsa; break;
  }
  return (requestedTypes_ & type) != 0;
}

bool THandshakeProtocolService::FitsCertificateRequest(TScCertificate& certificate) {
  return CertificateTypeRequested(certificate) && CanSignLegacy(certificate);
}

// The signature is checked against the transcript as it stands when this is called.
void THandshakeProtocolService::VerifyCertificateVerify(THandshakeMessage& message, TScCertificate* peerCertificate) {
  if (peerCertificate == nullptr) Fail(adHandshakeFailure, seServerCertificateNotReceived);
  const uint16_t length = message.ReadInt16();
  const TBytes signature = message.ReadBytes(length);
  if (!VerifyLegacy(*peerCertificate, TranscriptMD5SHA1(), signature))
    Fail(adDecryptError, seHashVerificationNotCorrespond);
}

// Signs the parameters written so far (up to Finish), so the signature follows them in the
// message.
void THandshakeProtocolService::SignServerKeyExchange(THandshakeMessage& message, TScCertificate* certificate) {
  if (certificate == nullptr) Fail(adHandshakeFailure, seServerCertificateNotSpecified);
  message.WriteVector16(SignLegacyForm(*certificate, ServerKeyExchangeMD5SHA1(message, message.Finish)));
}

// The digest covers the parameters read so far (up to Position), taken before the signature field
// that follows them is read.
void THandshakeProtocolService::VerifyServerKeyExchange(THandshakeMessage& message, TScCertificate* peerCertificate) {
  if (peerCertificate == nullptr) Fail(adHandshakeFailure, seServerCertificateNotReceived);
  const TBytes digest = ServerKeyExchangeMD5SHA1(message, message.Position);
  const uint16_t length = message.ReadInt16();
  const TBytes signature = message.ReadBytes(length);
  if (!VerifyLegacy(*peerCertificate, digest, signature)) Fail(adDecryptError, seHashVerificationNotCorrespond);
}

// Without options there is nothing to protect a ticket with: encrypting raises EScError, while
// decrypting answers false.
std::unique_ptr<TScNewSessionTicket> THandshakeProtocolService::EncryptTicket(TScSSLSessionInfo& session) {
  if (layer_->Options == nullptr) throw EScError(seInvalidInputArgs);
  return TSessionTicketProtection(*layer_->Options, this, GetProtocolIndex()).EncryptTicket(session);
}

bool THandshakeProtocolService::DecryptTicket(TScNewSessionTicket& ticket, TScSSLSessionInfo& session) {
  if (layer_->Options == nullptr) return false;
  return TSessionTicketProtection(*layer_->Options, this, GetProtocolIndex()).DecryptTicket(ticket, session);
}

// The master secret goes into the session before encryption, so the ticket carries it.
void THandshakeProtocolService::WriteNewSessionTicket(THandshakeMessage& message, TScSSLSessionInfo& session) {
  session.SetMasterSecret(masterSecret_);
  std::unique_ptr<TScNewSessionTicket> ticket = EncryptTicket(session);
  message.WriteInt32(ticket->Lifetime);
  message.WriteVector16(ticket->Ticket);
}

// The creation time is stamped on receipt. The master secret is stored so the ticket can resume
// this session.
void THandshakeProtocolService::ReadNewSessionTicket(THandshakeMessage& message, TScSSLSessionInfo& session) {
  auto ticket = std::make_unique<TScNewSessionTicket>();
  ticket->Lifetime = message.ReadInt32();
  const uint16_t length = message.ReadInt16();
  ticket->Ticket = message.ReadBytes(length);
  ticket->CreationTime = GetUnixTime();
  session.Tickets.Add(std::move(ticket));
  session.SetMasterSecret(masterSecret_);
}

// Leaves index at -1 when no ticket was offered or it does not decrypt. On success the index is 0
// and this service adopts the session's master secret.
void THandshakeProtocolService::FindResumptionTicket(THandshakeMessage& /*message*/,
                                                     TTLSHelloExtensions& clientHelloExtensions,
                                                     TScSSLSessionInfo& session, int32_t& index) {
  index = -1;
  auto* extension = clientHelloExtensions.FindByClass<TTLSSessionTicketExtension>();
  if (extension == nullptr || extension->Ticket.empty()) return;
  TScNewSessionTicket ticket;
  ticket.Ticket = extension->Ticket;
  if (DecryptTicket(ticket, session)) {
    SetMasterSecret(session.GetMasterSecret());
    index = 0;
  }
}

}  // namespace zbx::secure
