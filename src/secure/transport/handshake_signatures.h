#pragma once
// Signing and checking handshake data with a certificate's key: what kind of signer the key is,
// signatures under a TLS signature scheme (TLS 1.2 and 1.3), and the older versions' forms
// (PKCS#1 over the 36-byte MD5 and SHA-1 value for RSA, SHA-1 alone for ECDSA and DSA, each
// ECDSA and DSA signature as DER SEQUENCE {r, s}).
#include <cstdint>
#include <span>
#include <vector>

#include "secure/base/cipher_suites.h"
#include "secure/base/shared_types.h"
#include "secure/transport/signature_schemes.h"
#include "secure/transport/tls13_signature_schemes.h"

namespace zbx::secure {

class TScCertificate;
class TTLSHelloExtensions;

// The signer kind of the certificate's key: rsaEncryption or RSASSA-PSS by the subject public
// key's algorithm, the three named curves, Ed25519; DSA, X25519 and a key the package cannot read
// are Unsupported (DSA signs only in the older versions' form).
TSigningKeyKind SigningKeyKindOf(TScCertificate& certificate);
// The same as the TLS 1.3 scheme rules take it.
TTlsSigningKey Tls13SigningKeyOf(TSigningKeyKind kind);

// Signs data (hashed with the scheme's hash; Ed25519 signs it whole). PSS schemes use MGF1 with
// the scheme's hash and a salt of the hash length.
TBytes SignWithScheme(TScCertificate& certificate, TScSSLSignatureScheme scheme, const TBytes& data);
// False also for a signature the key cannot even decode.
bool VerifyWithScheme(TScCertificate& certificate, TScSSLSignatureScheme scheme, const TBytes& data,
                      const TBytes& signature);

// The older versions' signatures over the 36-byte MD5 || SHA-1 value: PKCS#1 without a
// DigestInfo for RSA keys, ECDSA or DSA over the SHA-1 half. False from CanSignLegacy for a
// key without such a form (RSASSA-PSS, Ed25519, X25519).
bool CanSignLegacy(TScCertificate& certificate);
TBytes SignLegacy(TScCertificate& certificate, const TBytes& md5sha1);
bool VerifyLegacy(TScCertificate& certificate, const TBytes& md5sha1, const TBytes& signature);

// The schemes of a signature_algorithms extension in the list, in its order; present tells
// whether the list holds one.
std::vector<TScSSLSignatureScheme> HelloSignatureSchemes(const TTLSHelloExtensions* extensions, bool& present);
// The list a default signature_algorithms extension offers.
std::vector<TScSSLSignatureScheme> DefaultHelloSignatureSchemes();

}  // namespace zbx::secure
