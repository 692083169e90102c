#pragma once
// Which signature scheme a TLS 1.3 CertificateVerify uses and accepts for a certificate key:
// RSA keys sign with RSA-PSS under the rsaEncryption OID, RSASSA-PSS keys with the PSS-PSS
// schemes, EC keys with the scheme of their curve (P-256, P-384, P-521 only), Ed25519 keys with
// Ed25519; PKCS#1 v1.5 and SHA-1 schemes are never used. The TLS 1.3 protocol service asks it.
#include <cstdint>
#include <span>

#include "secure/base/cipher_suites.h"
#include "secure/base/error_codes.h"
#include "secure/base/shared_types.h"
#include "secure/transport/alert_description.h"

namespace zbx::secure {

enum class TTlsKeyKind : uint8_t { Rsa, RsaPss, Ec, Ed25519, Other };

// What a scheme needs to know of a certificate's key.
struct TTlsSigningKey {
  TTlsKeyKind Kind = TTlsKeyKind::Other;
  TScECName Curve = x25519;  // EC keys only
};

// True when a TLS 1.3 CertificateVerify under the scheme may be made with the key.
bool Tls13SchemeFitsKey(TScSSLSignatureScheme scheme, const TTlsSigningKey& key);

// The scheme this side signs with. peerSchemes: the peer's signature_algorithms in its order,
// or null when it sent none (the key's own scheme then). kUnknownSignatureScheme when nothing
// fits: the key cannot sign under TLS 1.3 or the peer offered no scheme for it.
TScSSLSignatureScheme ChooseTls13SignatureScheme(const TTlsSigningKey& key,
                                                const std::span<const TScSSLSignatureScheme>* peerSchemes);

// The alert and code for a received CertificateVerify's scheme code under the peer's key, or
// adCloseNotify with code 0 when it may be verified: an unknown code or a key of another
// algorithm is a decrypt_error, a SHA-1 scheme insufficient_security, a PKCS#1 v1.5 scheme or a
// curve other than the key's illegal_parameter.
struct TSchemeVerdict {
  TScAlertDescription Alert = adCloseNotify;
  TScErrorCode Code = 0;
  TScSSLSignatureScheme Scheme = kUnknownSignatureScheme;
};
TSchemeVerdict CheckTls13PeerScheme(uint16_t code, const TTlsSigningKey& peerKey);

// The hash of a scheme (shNone for Ed25519).
TScHashAlgorithm SignatureSchemeHash(TScSSLSignatureScheme scheme);

}  // namespace zbx::secure
