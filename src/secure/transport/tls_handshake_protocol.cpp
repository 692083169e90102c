// The TLS 1.0-1.2 protocol services (see tls_handshake_protocol.h).
#include "secure/transport/tls_handshake_protocol.h"

#include "access/crypto_bytes.h"
#include "platform/secure_wipe.h"
#include "secure/base/hashes.h"
#include "secure/base/sc_error.h"
#include "secure/transport/cipher_suite_infos.h"
#include "secure/keys/certificate.h"
#include "secure/transport/handshake_layer.h"
#include "secure/transport/handshake_signatures.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/key_block.h"
#include "secure/transport/md5_sha1_hash.h"
#include "secure/transport/signature_schemes.h"

namespace zbx::secure {

// The suite for both directions is built from the master secret and the layer's randoms. The final
// argument tells the suite whether this side is the server.
std::unique_ptr<TCipherSuite> TTlsCustomHandshakeProtocol::CreateCipherSuite(TScSSLCipherAlgorithm cipher,
                                                                             int32_t /*direction*/) {
  const auto& randoms = Layer()->Randoms;
  // The randoms are copied into a seed, and that copy is wiped once the suite holds what it needs.
  TBytes seed(randoms.begin(), randoms.end());
  auto suite = CreateTlsCipherSuite(GetPseudoRandomClass(), CipherSuiteInfo(cipher), masterSecret_, seed,
                                    Entity() == ceServer);
  platform::SecureWipe(seed);
  return suite;
}

void TTlsCustomHandshakeProtocol::DeriveMasterSecret(const TBytes& preMasterSecret, const TBytes& seed,
                                                     const char* label) {
  // The PRF hash comes from the negotiated cipher suite, so the cipher algorithm must be known
  // before the master secret is derived.
  TScHashAlgorithm hash = CipherSuiteInfo(GetCipherAlgorithm()).HashAlgorithm;
  // The master secret of TLS 1.0-1.2 is always 48 bytes: the PRF of the pre-master secret under
  // the caller's label and seed.
  TBytes secret = GetPseudoRandomClass()(preMasterSecret, label, seed, hash)->GetBytes(48);
  SetMasterSecret(secret);
  // SetMasterSecret keeps the value, so the local copy is wiped.
  platform::SecureWipe(secret);
}

// The transcript hash so far and the finished label are fed to the PRF over masterSecret_, so the
// result depends on every handshake message hashed before this call.
TBytes TTlsCustomHandshakeProtocol::VerifyData(bool serverLabel) {
  TBytes hash;
  GetTranscriptHash(hash);
  return ComputeVerifyData(GetPseudoRandomClass(), masterSecret_, serverLabel ? "server finished" : "client finished",
                           hash, CipherSuiteInfo(GetCipherAlgorithm()).HashAlgorithm);
}

void TTlsCustomHandshakeProtocol::WriteFinished(THandshakeMessage& message) {
  // Each side labels its own Finished: a server writes "server finished", a client "client
  // finished".
  message.WriteBytes(VerifyData(Entity() == ceServer));
}

void TTlsCustomHandshakeProtocol::VerifyFinished(THandshakeMessage& message) {
  if (message.Remaining() != kVerifyDataLength) Fail(adDecodeError, seInvalidMessage);
  // The expected value uses the peer's label, so a server checks "client finished" and a client
  // checks "server finished".
  CheckFinishedValue(*this, message, VerifyData(Entity() != ceServer));
}

void CheckFinishedValue(THandshakeProtocolService& service, THandshakeMessage& message, const TBytes& expected) {
  // The length is checked again here because this function also serves callers other than
  // VerifyFinished.
  if (message.Remaining() != static_cast<int32_t>(expected.size()))
    service.Layer()->SendFatalAlert(adDecodeError, seInvalidMessage);
  TBytes received = message.ReadBytes(message.Remaining());
  // ConstantTimeDiff looks at every byte, so the time taken does not depend on where the first
  // difference lies.
  if (ConstantTimeDiff(received.data(), expected.data(), static_cast<int32_t>(expected.size())) != 0)
    service.Layer()->SendFatalAlert(adDecryptError, seHashVerificationNotCorrespond);
}

std::unique_ptr<THashAlgorithm> TTls10HandshakeProtocol::CreateHandshakeHash() {
  // TLS 1.0 and 1.1 hash the transcript with MD5 and SHA-1 together; TTls11HandshakeProtocol
  // inherits this.
  return std::make_unique<TMD5SHA1CryptoServiceProvider>();
}

void TTls12HandshakeProtocol::WriteSignatureAlgorithms(THandshakeMessage& message) {
  WriteSignatureSchemes(message, Tls12SignatureSchemes);
}

void TTls12HandshakeProtocol::ReadSignatureAlgorithms(THandshakeMessage& message) {
  std::vector<TScSSLSignatureScheme> schemes;
  // The start position is kept so the number of consumed bytes can tell an empty list from a
  // filled one.
  int32_t start = message.Position;
  try {
    schemes = ReadSignatureSchemes(message);
  } catch (const EScError&) {
    Fail(adDecodeError, seInvalidMessage);
  }
  // The list's two-byte length field alone advances Position by 2. An empty list (length 0)
  // therefore consumes 2 bytes and keeps the earlier schemes, while a single scheme consumes 4
  // bytes and replaces them.
  if (message.Position - start > 2) peerSignatureSchemes_ = std::move(schemes);
}

namespace {

// The signer kind of an own certificate; a key that cannot sign is handshake_failure.
TSigningKeyKind OwnSigner(THandshakeProtocolService& service, TScCertificate& certificate) {
  const TSigningKeyKind kind = SigningKeyKindOf(certificate);
  if (kind == TSigningKeyKind::Unsupported) service.Layer()->SendFatalAlert(adHandshakeFailure, seCannotSignData);
  return kind;
}

}  // namespace

void TTls12HandshakeProtocol::WriteCertificateVerify(THandshakeMessage& message, TScCertificate* certificate) {
  if (certificate == nullptr) throw EScError(seInvalidInputArgs);
  const TSigningKeyKind kind = OwnSigner(*this, *certificate);
  TScSSLSignatureScheme scheme = ChooseSignatureScheme(kind, spTls12, peerSignatureSchemes_, true);
  // The second pass drops the restriction and runs only when the first pass finds no scheme.
  if (scheme == kUnknownSignatureScheme) scheme = ChooseSignatureScheme(kind, spTls12, peerSignatureSchemes_, false);
  if (scheme == kUnknownSignatureScheme) Fail(adUnsupportedCertificate, seCertificateNotCorrespondToCertificateRequest);
  // The signature covers the transcript bytes up to this message.
  WriteSchemeSignature(message, *certificate, scheme, TranscriptBytes());
}

bool TTls12HandshakeProtocol::FitsCertificateRequest(TScCertificate& certificate) {
  const TSigningKeyKind kind = SigningKeyKindOf(certificate);
  if (kind == TSigningKeyKind::Unsupported || !CertificateTypeRequested(certificate)) return false;
  // The same two passes as WriteCertificateVerify, but with no alert, so a certificate accepted
  // here also finds a scheme there.
  return ChooseSignatureScheme(kind, spTls12, peerSignatureSchemes_, true) != kUnknownSignatureScheme ||
         ChooseSignatureScheme(kind, spTls12, peerSignatureSchemes_, false) != kUnknownSignatureScheme;
}

void TTls12HandshakeProtocol::VerifyCertificateVerify(THandshakeMessage& message, TScCertificate* peerCertificate) {
  if (peerCertificate == nullptr) Fail(adHandshakeFailure, sePeerCertificateNotReceived);
  // The two-byte scheme is read first and checked against the kind of the peer's key before the
  // signature field is read.
  const TSchemeCheck check = CheckCertificateVerifyScheme(message.ReadInt16(), SigningKeyKindOf(*peerCertificate));
  if (!check.Accepted) Fail(check.Alert, check.Code);
  const TBytes signature = ReadSignatureField(message);
  if (!VerifyWithScheme(*peerCertificate, check.Scheme, TranscriptBytes(), signature))
    Fail(adDecryptError, seHashVerificationNotCorrespond);
}

void TTls12HandshakeProtocol::SignServerKeyExchange(THandshakeMessage& message, TScCertificate* certificate) {
  if (certificate == nullptr) Fail(adHandshakeFailure, seServerCertificateNotSpecified);
  const TSigningKeyKind kind = OwnSigner(*this, *certificate);
  bool offered = false;
  // offered reports whether the client sent signature_algorithms at all, which selects between
  // choosing from its list and the key's default.
  const std::vector<TScSSLSignatureScheme> schemes = HelloSignatureSchemes(ClientHelloExtensions(), offered);
  const TScSSLSignatureScheme scheme =
      offered ? ChooseSignatureScheme(kind, spTls12, schemes, true) : DefaultSignatureScheme(kind, spTls12);
  if (scheme == kUnknownSignatureScheme) Fail(adHandshakeFailure, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  // The signed content ends at message.Finish, so it covers the key-exchange parameters already
  // written, ahead of the signature.
  WriteSchemeSignature(message, *certificate, scheme, ServerKeyExchangeContent(message, message.Finish));
}

void TTls12HandshakeProtocol::VerifyServerKeyExchange(THandshakeMessage& message, TScCertificate* peerCertificate) {
  if (peerCertificate == nullptr) Fail(adHandshakeFailure, seServerCertificateNotReceived);
  // The content is taken at Position, before the scheme and signature are read, so it covers
  // exactly the parameters that precede them.
  const TBytes content = ServerKeyExchangeContent(message, message.Position);
  bool sent = false;
  std::vector<TScSSLSignatureScheme> offered = HelloSignatureSchemes(ClientHelloExtensions(), sent);
  // When the client sent no signature_algorithms, the default list stands in as the offered set.
  if (!sent) offered = DefaultHelloSignatureSchemes();
  const TSchemeCheck check =
      CheckServerKeyExchangeScheme(message.ReadInt16(), SigningKeyKindOf(*peerCertificate), offered);
  if (!check.Accepted) Fail(check.Alert, check.Code);
  const TBytes signature = ReadSignatureField(message);
  if (!VerifyWithScheme(*peerCertificate, check.Scheme, content, signature))
    Fail(adDecryptError, seHashVerificationNotCorrespond);
}

std::unique_ptr<THashAlgorithm> TTls12HandshakeProtocol::CreateHandshakeHash() {
  // The transcript hash depends on the negotiated suite, so it can be created only after the
  // cipher algorithm is set.
  if (CipherSuiteInfo(GetCipherAlgorithm()).HashAlgorithm == shSHA384) return std::make_unique<THash_SHA2_384>();
  return std::make_unique<THash_SHA2_256>();
}

}  // namespace zbx::secure
