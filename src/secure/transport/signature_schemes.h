#pragma once
// Which TLS signature schemes a signing key can use, and the checks of the schemes a peer
// announces. A scheme fits a key in every version by the key's kind: PKCS#1 and RSAE-PSS schemes
// for rsaEncryption keys, PSS-PSS schemes for RSASSA-PSS keys, ECDSA schemes for EC keys (under
// TLS 1.3 only the scheme of the key's curve), ssEd25519 for Ed25519 keys; TLS 1.3 never signs a
// CertificateVerify with PKCS#1 v1.5. The protocol services choose and check with these rules.
#include <cstdint>
#include <span>
#include <vector>

#include "secure/base/cipher_suites.h"
#include "secure/transport/alert_description.h"
#include "secure/transport/message_buffers.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

// What a certificate's key can sign as.
enum class TSigningKeyKind : uint8_t {
  RsaEncryption,  // an rsaEncryption key
  RsaPss,         // an RSASSA-PSS key
  EcP256,
  EcP384,
  EcP521,
  EcOtherCurve,  // ECDSA over a curve TLS 1.3 has no scheme for
  Ed25519,
  Unsupported,  // DSA, or a key the key layer cannot sign TLS with
};

bool SignatureSchemeFitsKey(TScSSLSignatureScheme scheme, TSigningKeyKind kind, TScSSLProtocol protocol);

// The first scheme of `offered` that fits the key (SHA-1 schemes skipped when refuseSha1), or
// kUnknownSignatureScheme.
TScSSLSignatureScheme ChooseSignatureScheme(TSigningKeyKind kind, TScSSLProtocol protocol,
                                            std::span<const TScSSLSignatureScheme> offered, bool refuseSha1);

// The scheme a key signs with when the peer named none: the curve's ECDSA scheme for the three
// named curves, ECDSA with SHA-256 for another curve below TLS 1.3, PKCS#1 with SHA-256 (TLS 1.2)
// or RSAE-PSS with SHA-256 (TLS 1.3) for rsaEncryption keys, PSS-PSS with SHA-256 for RSASSA-PSS
// keys, ssEd25519; kUnknownSignatureScheme when the key has none.
TScSSLSignatureScheme DefaultSignatureScheme(TSigningKeyKind kind, TScSSLProtocol protocol);

// An accepted scheme, or the alert and error code of a refused one.
struct TSchemeCheck {
  bool Accepted;
  TScAlertDescription Alert;
  TScErrorCode Code;
  TScSSLSignatureScheme Scheme;
};

// A TLS 1.2 CertificateVerify's scheme code against the peer's key: an unknown code or one that
// does not fit the key gives decrypt_error; a SHA-1 scheme insufficient_security.
TSchemeCheck CheckCertificateVerifyScheme(uint16_t code, TSigningKeyKind peerKey);
// A TLS 1.2 ServerKeyExchange's scheme code: unknown, not offered in our signature_algorithms, or
// not fitting the server key gives decrypt_error.
TSchemeCheck CheckServerKeyExchangeScheme(uint16_t code, TSigningKeyKind serverKey,
                                          std::span<const TScSSLSignatureScheme> offered);

// A signature_algorithms list: a 16-bit byte length and the codes. Unknown codes are dropped; an
// odd length raises EScError seInvalidMessage, as does a list past the message.
std::vector<TScSSLSignatureScheme> ReadSignatureSchemes(THandshakeMessage& message);
void WriteSignatureSchemes(THandshakeMessage& message, std::span<const TScSSLSignatureScheme> schemes);

}  // namespace zbx::secure
