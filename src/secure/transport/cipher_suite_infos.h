#pragma once
// The TLS parameter tables: per cipher suite its record cipher, key and fixed-IV sizes, MAC/PRF
// hash and the versions it may be used in; per signature scheme its hash, key algorithm,
// signature padding and the padding the certificate's own signature must have. Every version's
// key schedule, the record layer and the hello processing read them.
#include <cstdint>
#include <memory>

#include "access/symmetric_algorithm.h"
#include "secure/base/cipher_suites.h"
#include "secure/base/shared_types.h"
#include "secure/keys/padding_mode.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

// A cipher class: makes a new cipher object without key or mode.
using TCipherClass = std::unique_ptr<TSymmetricAlgorithm> (*)();

struct TCipherSuiteInfo {
  TCipherClass CipherClass;  // null for caNone
  TScCipherMode CipherMode;  // cmECB for RC4, cmGCM for every AEAD suite
  int32_t KeySize;           // bytes
  int32_t FixedIVSize;       // bytes of IV taken from the key block
  TScHashAlgorithm HashAlgorithm;
  TScSSLProtocols Protocols;  // ProtocolBit set
};

// One row per TScSSLCipherAlgorithm value.
const TCipherSuiteInfo& CipherSuiteInfo(TScSSLCipherAlgorithm algorithm);

// What a certificate's own signature algorithm must use for a scheme.
enum class TCertificatePadding : uint8_t { Any, PKCS1, PSS };

struct TSignatureSchemeInfo {
  TScHashAlgorithm HashAlgorithm;  // shNone for Ed25519
  TScPublicKeyAlgorithm KeyAlgorithm;
  TScPaddingMode Padding;  // pmPKCS1Signature, pmPSS, or pmRaw for elliptic-curve keys
  TCertificatePadding CertificatePadding;
};

// One row per TScSSLSignatureScheme value; a value outside the table raises EScError
// seInvalidSignatureSchemeAlgorithm.
const TSignatureSchemeInfo& SignatureSchemeInfo(TScSSLSignatureScheme scheme);

// The schemes a TLS 1.2 peer may use and is offered: every scheme but the two SHA-1 ones.
constexpr TScSSLSignatureScheme Tls12SignatureSchemes[] = {
    ssRSA_PKCS1_SHA256,    ssRSA_PKCS1_SHA384,    ssRSA_PKCS1_SHA512,    ssECDSA_SECP256r1_SHA256,
    ssECDSA_SECP384r1_SHA384, ssECDSA_SECP521r1_SHA512, ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_RSAE_SHA384,
    ssRSA_PSS_RSAE_SHA512, ssRSA_PSS_PSS_SHA256,  ssRSA_PSS_PSS_SHA384,  ssRSA_PSS_PSS_SHA512,
    ssEd25519,
};
bool IsTls12SignatureScheme(TScSSLSignatureScheme scheme);

}  // namespace zbx::secure
