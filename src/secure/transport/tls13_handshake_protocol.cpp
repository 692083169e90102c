// The code of tls13_handshake_protocol.h.
#include "secure/transport/tls13_handshake_protocol.h"

#include <algorithm>

#include "secure/base/cipher_factory.h"
#include "secure/base/package_random.h"
#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/keys/distinguished_name.h"
#include "secure/transport/handshake_layer.h"
#include "secure/transport/handshake_signatures.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/session_ticket_protection.h"
#include "secure/transport/tls13_messages.h"

namespace zbx::secure {

namespace {

// The handshake type of the synthetic message that stands in for the first ClientHello in the
// transcript after a HelloRetryRequest.
constexpr uint8_t kMessageHashType = 254;
// Length of the random certificate_request_context that WriteCertificateRequest generates when the
// layer is not handshaking; while it is handshaking the context stays empty.
constexpr int32_t kPostHandshakeContextSize = 16;

// The AEAD of a TLS 1.3 suite and its key size; false for any other suite.
bool Tls13Cipher(TScSSLCipherAlgorithm suite, TScSymmetricAlgorithm& algorithm, int32_t& keySize) {
  // Only these three suites get a record cipher, and the key size follows the suite name:
  // caAES_128_GCM_SHA256 gives 16-byte keys, the other two 32. CreateCipherSuite turns a false
  // here into seInvalidInputArgs.
  switch (suite) {
    case caAES_128_GCM_SHA256: algorithm = saAES128_gcm, keySize = 16; return true;
    case caAES_256_GCM_SHA384: algorithm = saAES256_gcm, keySize = 32; return true;
    case caCHACHA20_POLY1305_SHA256: algorithm = saChacha20Poly1305, keySize = 32; return true;
    default: return false;
  }
}

}  // namespace

TTls13HandshakeProtocol::TTls13HandshakeProtocol(THandshakeLayer* layer, TScSSLEntity entity)
    : THandshakeProtocolService(layer, entity) {}

TTls13HandshakeProtocol::TTls13HandshakeProtocol(THandshakeProtocolService* old) : THandshakeProtocolService(old) {}

// Only the pending inputs are wiped here; the schedule's own secrets are wiped by its destructor
// when schedule_ is released.
TTls13HandshakeProtocol::~TTls13HandshakeProtocol() {
  ZeroAndClear(sharedSecret_);
  ZeroAndClear(preSharedKey_);
}

TTls13KeySchedule& TTls13HandshakeProtocol::Schedule() {
  // The hash is fixed from GetCipherAlgorithm at the first call and kept afterwards, so the suite
  // must be negotiated before any derivation, transcript hash or Finished goes through the
  // schedule.
  if (!schedule_) {
    schedule_ = std::make_unique<TTls13KeySchedule>(TTls13KeySchedule::SuiteHash(GetCipherAlgorithm()));
    // Schedule failures such as a wrong Finished or an oversized label context go through this
    // service's Fail, so the peer is sent the alert before the schedule throws.
    schedule_->FatalAlert = [this](TScAlertDescription d, TScErrorCode c) { Fail(d, c); };
  }
  return *schedule_;
}

// The hash of what the base's transcript holds at this moment. Each derivation and Finished takes
// it when it runs, so the order of these calls against message appends decides which messages are
// covered.
TBytes TTls13HandshakeProtocol::TranscriptHash() {
  TBytes hash;
  GetTranscriptHash(hash);
  return hash;
}

void TTls13HandshakeProtocol::SetSharedSecret(const TBytes& secret) {
  // The old bytes are zeroed before the copy replaces them, so an earlier secret does not linger
  // in released memory.
  ZeroAndClear(sharedSecret_);
  sharedSecret_ = secret;
}

void TTls13HandshakeProtocol::SetPreSharedKey(const TBytes& psk) {
  ZeroAndClear(preSharedKey_);
  preSharedKey_ = psk;
}

// Must run while the transcript holds only the first ClientHello, because ResetTranscriptForRetry
// rebuilds the transcript from this hash.
void TTls13HandshakeProtocol::SaveClientHelloHash() { clientHelloHash_ = TranscriptHash(); }

void TTls13HandshakeProtocol::ResetTranscriptForRetry() {
  ClearSecrets();
  // The header is the type byte and a three-byte length, of which only the last byte is set, since
  // a hash here is at most 48 bytes. For SHA-256 it is {254, 0, 0, 32}, followed by the 32 hash
  // bytes.
  const uint8_t header[4] = {kMessageHashType, 0, 0, static_cast<uint8_t>(clientHelloHash_.size())};
  AppendTranscript(header, 0, 4);
  AppendTranscript(clientHelloHash_.data(), 0, static_cast<int32_t>(clientHelloHash_.size()));
}

std::unique_ptr<TCipherSuite> TTls13HandshakeProtocol::CreateCipherSuite(TScSSLCipherAlgorithm cipher,
                                                                         int32_t direction) {
  TScSymmetricAlgorithm algorithm;
  int32_t keySize;
  if (!Tls13Cipher(cipher, algorithm, keySize)) throw EScError(seInvalidInputArgs);
  TTls13KeySchedule& ks = Schedule();
  auto suite = std::make_unique<TCipherSuite>();
  // Derives a key and a 12-byte IV from a traffic secret, builds the cipher from them, keeps the
  // IV in the suite and wipes both temporaries.
  auto install = [&](const TBytes& secret, std::unique_ptr<TSymmetricAlgorithm>& slot, TSecretBytes& ivSlot) {
    TBytes key, iv;
    ks.TrafficKeys(secret, keySize, key, iv);
    slot = CipherFactory::CreateCipher(algorithm, key, iv);
    slot->SetMode(cmGCM);  // the record layer's AEAD path, ChaCha20-Poly1305 included
    ivSlot.assign(iv.begin(), iv.end());
    ZeroAndClear(key);
    ZeroAndClear(iv);
  };
  // The First slots encrypt with this side's secret and the Second slots decrypt with the peer's.
  // The Client/ServerTrafficSecret pair holds whichever stage was derived or updated last, so the
  // same call yields handshake keys or application keys depending on timing.
  const TBytes& own = IsClient() ? ks.ClientTrafficSecret : ks.ServerTrafficSecret;
  const TBytes& peer = IsClient() ? ks.ServerTrafficSecret : ks.ClientTrafficSecret;
  // Example: a client calling with kKeysWrite just after DeriveHandshakeSecrets fills only
  // FirstCipher and FirstIV, keyed from the client handshake traffic secret.
  if (direction == kKeysWrite || direction == kKeysBoth) install(own, suite->FirstCipher, suite->FirstIV);
  if (direction == kKeysRead || direction == kKeysBoth) install(peer, suite->SecondCipher, suite->SecondIV);
  return suite;
}

void TTls13HandshakeProtocol::DeriveEarlySecret() { Schedule().DeriveEarlySecret(preSharedKey_); }

void TTls13HandshakeProtocol::DeriveHandshakeSecrets() {
  TTls13KeySchedule& ks = Schedule();
  // If no early stage has run, it runs now with preSharedKey_ (HashLen zero bytes when empty), so
  // the handshake stage always has its salt.
  if (ks.Secret.empty()) ks.DeriveEarlySecret(preSharedKey_);
  // The transcript must end at ServerHello here.
  ks.DeriveHandshakeSecrets(sharedSecret_, TranscriptHash());
  // The key-exchange result is used once and then wiped, so SetSharedSecret must come before each
  // call.
  ZeroAndClear(sharedSecret_);
}

// The application secrets take the transcript through the server Finished, the resumption secret
// the transcript through the client Finished.
void TTls13HandshakeProtocol::DeriveApplicationSecrets() { Schedule().DeriveApplicationSecrets(TranscriptHash()); }
void TTls13HandshakeProtocol::DeriveResumptionSecret() { Schedule().DeriveResumptionSecret(TranscriptHash()); }
// An update replaces only the schedule's secret; the record layer keeps its old keys until
// CreateCipherSuite is called again.
void TTls13HandshakeProtocol::UpdateClientTrafficSecret() { Schedule().UpdateClientTrafficSecret(); }
void TTls13HandshakeProtocol::UpdateServerTrafficSecret() { Schedule().UpdateServerTrafficSecret(); }

void TTls13HandshakeProtocol::WriteCertificateRequest(THandshakeMessage& message, const TScDistinguishedNameList*) {
  certificateRequestContext_.clear();
  // During the handshake the context is empty. Afterwards it is 16 fresh random bytes, which
  // ReadCertificate then requires the client's Certificate to echo.
  if (!Layer()->Handshaking()) {
    certificateRequestContext_.resize(kPostHandshakeContextSize);
    PackageRandom().GetBytes(certificateRequestContext_.data(), kPostHandshakeContextSize);
  }
  WriteTls13CertificateRequest(message, certificateRequestContext_);
}

std::unique_ptr<TScDistinguishedNameList> TTls13HandshakeProtocol::ReadCertificateRequest(THandshakeMessage& message) {
  TTLSHelloExtensions extensions;
  try {
    // The request context is kept so that WriteCertificate on this client can echo it.
    peerCertificateRequestContext_ = ReadTls13CertificateRequest(message, extensions);
  } catch (const EScAlertError&) {
    throw;
  } catch (const EScError&) {
    Fail(adDecodeError, seInvalidMessage);
  }
  // peerRequestHasSchemes_ records whether signature_algorithms was present, so an absent list and
  // an empty one lead to different scheme choices.
  peerRequestSchemes_ = HelloSignatureSchemes(&extensions, peerRequestHasSchemes_);
  // The returned list is always empty: no authority names are taken from a TLS 1.3 request here.
  return std::make_unique<TScDistinguishedNameList>();
}

void TTls13HandshakeProtocol::WriteCertificate(THandshakeMessage& message,
                                               const std::vector<TScCertificate*>* certificates) {
  std::vector<TBytes> chain;
  // A null list or null entries are skipped, so a client without a certificate writes an empty
  // chain.
  if (certificates != nullptr)
    for (TScCertificate* certificate : *certificates)
      if (certificate != nullptr) chain.push_back(certificate->GetRawData());
  // A client echoes the request's context; a server's Certificate carries an empty one.
  WriteTls13Certificate(message, IsClient() ? peerCertificateRequestContext_ : TBytes{}, chain);
}

void TTls13HandshakeProtocol::ReadCertificate(THandshakeMessage& message, TScCertificates& certificates) {
  // A server expects the context of its own request, a client an empty one; any mismatch or
  // decoding fault goes through the Fail callback.
  const std::vector<TBytes> chain = ReadTls13Certificate(
      message, IsClient() ? TBytes{} : certificateRequestContext_,
      [this](TScAlertDescription d, TScErrorCode c) { Fail(d, c); });
  for (const TBytes& der : chain) AppendReceivedCertificate(certificates, der);
}

TBytes TTls13HandshakeProtocol::CertificateVerifyContent(bool serverSigns) {
  return TTls13KeySchedule::CertificateVerifyContent(serverSigns, TranscriptHash());
}

void TTls13HandshakeProtocol::WriteCertificateVerify(THandshakeMessage& message, TScCertificate* certificate) {
  if (certificate == nullptr) throw EScError(seInvalidInputArgs);
  const TTlsSigningKey key = Tls13SigningKeyOf(SigningKeyKindOf(*certificate));
  // Rejects a key with no TLS 1.3 scheme at all before the peer's list is consulted.
  if (ChooseTls13SignatureScheme(key, nullptr) == kUnknownSignatureScheme) Fail(adHandshakeFailure, seCannotSignData);
  bool listed = peerRequestHasSchemes_;
  std::vector<TScSSLSignatureScheme> peerSchemes = peerRequestSchemes_;
  // A server chooses from the ClientHello's signature_algorithms, while a client uses the list of
  // the CertificateRequest it received.
  if (!IsClient())
    peerSchemes = HelloSignatureSchemes(ClientHelloExtensions(), listed);
  const std::span<const TScSSLSignatureScheme> span(peerSchemes);
  // When no list was sent, nullptr lets the key's own scheme stand.
  const TScSSLSignatureScheme scheme = ChooseTls13SignatureScheme(key, listed ? &span : nullptr);
  if (scheme == kUnknownSignatureScheme) {
    if (IsClient()) Fail(adUnsupportedCertificate, seCertificateNotCorrespondToCertificateRequest);
    Fail(adHandshakeFailure, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  }
  // A server signs with the server context string and a client with the client one; the transcript
  // runs up to, but not including, this CertificateVerify.
  WriteSchemeSignature(message, *certificate, scheme, CertificateVerifyContent(!IsClient()));
}

bool TTls13HandshakeProtocol::FitsCertificateRequest(TScCertificate& certificate) {
  const std::span<const TScSSLSignatureScheme> span(peerRequestSchemes_);
  return ChooseTls13SignatureScheme(Tls13SigningKeyOf(SigningKeyKindOf(certificate)),
                                    peerRequestHasSchemes_ ? &span : nullptr) != kUnknownSignatureScheme;
}

void TTls13HandshakeProtocol::VerifyCertificateVerify(THandshakeMessage& message, TScCertificate* peerCertificate) {
  if (peerCertificate == nullptr) Fail(adHandshakeFailure, sePeerCertificateNotReceived);
  // The first two bytes of the body are the scheme. The verdict's alert is adCloseNotify when the
  // scheme fits the key.
  const TSchemeVerdict verdict =
      CheckTls13PeerScheme(message.ReadInt16(), Tls13SigningKeyOf(SigningKeyKindOf(*peerCertificate)));
  if (verdict.Alert != adCloseNotify) Fail(verdict.Alert, verdict.Code);
  if (IsClient()) {
    bool sent = false;
    // A client also requires the scheme to be one it offered, but only when its ClientHello
    // carried signature_algorithms.
    const std::vector<TScSSLSignatureScheme> offered = HelloSignatureSchemes(ClientHelloExtensions(), sent);
    if (sent && std::find(offered.begin(), offered.end(), verdict.Scheme) == offered.end())
      Fail(adIllegalParameter, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  }
  const TBytes signature = ReadSignatureField(message);
  // IsClient() true means the peer is the server, so the server context string is checked.
  if (!VerifyWithScheme(*peerCertificate, verdict.Scheme, CertificateVerifyContent(IsClient()), signature))
    Fail(adDecryptError, seHashVerificationNotCorrespond);
}

void TTls13HandshakeProtocol::WriteFinished(THandshakeMessage& message) {
  // After the value is computed, ComputeFinished drops this side's handshake traffic secret, so a
  // later Finished is keyed from the current traffic secret.
  message.WriteBytes(Schedule().ComputeFinished(IsClient(), TranscriptHash()));
}

void TTls13HandshakeProtocol::VerifyFinished(THandshakeMessage& message) {
  // The whole remaining body is taken, and VerifyFinished requires exactly HashLen bytes.
  const TBytes data = message.ReadBytes(message.Remaining());
  Schedule().VerifyFinished(!IsClient(), data, TranscriptHash());
}

void TTls13HandshakeProtocol::WriteNewSessionTicket(THandshakeMessage& message, TScSSLSessionInfo& session) {
  // DeriveResumptionSecret must have run first; otherwise an empty secret is stored in the session
  // that the ticket encrypts.
  session.SetMasterSecret(Schedule().ResumptionMasterSecret);
  const std::unique_ptr<TScNewSessionTicket> ticket = EncryptTicket(session);
  WriteTls13NewSessionTicket(message, *ticket);
}

void TTls13HandshakeProtocol::ReadNewSessionTicket(THandshakeMessage& message, TScSSLSessionInfo& session) {
  auto ticket = std::make_unique<TScNewSessionTicketExt>();
  ReadTls13NewSessionTicket(message, *ticket, SessionTicketNow());
  session.Tickets.Add(std::move(ticket));
  // The session keeps the resumption master secret; a ticket's PSK is later expanded from it with
  // the ticket nonce.
  session.SetMasterSecret(Schedule().ResumptionMasterSecret);
}

void TTls13HandshakeProtocol::FindResumptionTicket(THandshakeMessage& message,
                                                   TTLSHelloExtensions& clientHelloExtensions,
                                                   TScSSLSessionInfo& session, int32_t& index) {
  // -1 means no identity was chosen, including when the hello has no pre_shared_key extension or
  // it lists no identities.
  index = -1;
  auto* psk = clientHelloExtensions.FindByClass<TTLSPreSharedKeyExtension>();
  if (psk == nullptr || psk->IdentityCount() == 0) return;
  // The hello is not in the transcript yet: what is there comes before it (a HelloRetryRequest's).
  const int32_t start = message.Start - THandshakeMessage::kHeaderSize;
  TBytes clientHello = TranscriptBytes();
  clientHello.insert(clientHello.end(), message.Bytes() + start, message.Bytes() + message.Finish);
  // A ticket of an earlier version is no PSK: its binder is not looked at.
  index = SelectPskIdentity(clientHello, *psk, Schedule(), session,
                            [this](TScNewSessionTicket& identity, TScSSLSessionInfo& s) {
                              // Only a ticket that decrypts and was issued for TLS 1.3 counts as a
                              // candidate identity.
                              return DecryptTicket(identity, s) && s.ProtocolVersion == spTls13;
                            });
  // A wrong binder ends the handshake with decrypt_error instead of falling back to a full
  // handshake.
  if (index == kPskBinderWrong) Fail(adDecryptError, seHashVerificationNotCorrespond);
}

std::unique_ptr<THashAlgorithm> TTls13HandshakeProtocol::CreateHandshakeHash() {
  // The transcript hash uses the same suite hash as the key schedule, so the transcript hashes and
  // the secrets have the same HashLen.
  return CipherFactory::CreateHash(TTls13KeySchedule::SuiteHash(GetCipherAlgorithm()));
}

std::unique_ptr<TScNewSessionTicket> TTls13HandshakeProtocol::EncryptTicket(TScSSLSessionInfo& session) {
  // Encrypting a ticket without options throws, while decrypting without them returns false, which
  // leaves the identity unselected.
  if (Layer()->Options == nullptr) throw EScError(seInvalidInputArgs);
  return TSessionTicketProtection(*Layer()->Options, this, GetProtocolIndex()).EncryptTicket(session);
}

bool TTls13HandshakeProtocol::DecryptTicket(TScNewSessionTicket& ticket, TScSSLSessionInfo& session) {
  if (Layer()->Options == nullptr) return false;
  return TSessionTicketProtection(*Layer()->Options, this, GetProtocolIndex()).DecryptTicket(ticket, session);
}

}  // namespace zbx::secure
