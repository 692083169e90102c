#pragma once
// TCipherSuites: the TLS cipher-suite, named-group and signature-scheme code tables with their
// conversions, and the lookups of the named-curve catalogue by object identifier and SSH name.
// The transport, the key files and the SSH keys use them.
#include <cstdint>
#include <string>
#include <string_view>

#include "access/hash_algorithm.h"
#include "secure/base/shared_types.h"

namespace zbx::secure {

enum TScSSLCipherAlgorithm : uint8_t {
  caNone,
  caAnon_RC4_128_MD5,
  caAnon_3DES_168_CBC_SHA,
  caAnon_AES_128_CBC_SHA,
  caAnon_AES_256_CBC_SHA,
  caAnon_AES_128_CBC_SHA256,
  caAnon_AES_256_CBC_SHA256,
  caRSA_RC4_128_MD5,
  caRSA_RC4_128_SHA,
  caRSA_DES_56_CBC_SHA,
  caRSA_3DES_168_CBC_SHA,
  caRSA_AES_128_CBC_SHA,
  caRSA_AES_256_CBC_SHA,
  caRSA_AES_128_CBC_SHA256,
  caRSA_AES_256_CBC_SHA256,
  caRSA_AES_128_GCM_SHA256,
  caRSA_AES_256_GCM_SHA384,
  caDHE_RSA_DES_56_CBC_SHA,
  caDHE_RSA_3DES_168_CBC_SHA,
  caDHE_RSA_AES_128_CBC_SHA,
  caDHE_RSA_AES_256_CBC_SHA,
  caDHE_RSA_AES_128_CBC_SHA256,
  caDHE_RSA_AES_256_CBC_SHA256,
  caDHE_RSA_AES_128_GCM_SHA256,
  caDHE_RSA_AES_256_GCM_SHA384,
  caDHE_RSA_CHACHA20_POLY1305_SHA256,
  caECDHE_RSA_RC4_128_SHA,
  caECDHE_RSA_3DES_168_CBC_SHA,
  caECDHE_RSA_AES_128_CBC_SHA,
  caECDHE_RSA_AES_256_CBC_SHA,
  caECDHE_RSA_AES_128_CBC_SHA256,
  caECDHE_RSA_AES_256_CBC_SHA384,
  caECDHE_RSA_AES_128_GCM_SHA256,
  caECDHE_RSA_AES_256_GCM_SHA384,
  caECDHE_RSA_CHACHA20_POLY1305_SHA256,
  caECDHE_ECDSA_RC4_128_SHA,
  caECDHE_ECDSA_3DES_168_CBC_SHA,
  caECDHE_ECDSA_AES_128_CBC_SHA,
  caECDHE_ECDSA_AES_256_CBC_SHA,
  caECDHE_ECDSA_AES_128_CBC_SHA256,
  caECDHE_ECDSA_AES_256_CBC_SHA384,
  caECDHE_ECDSA_AES_128_GCM_SHA256,
  caECDHE_ECDSA_AES_256_GCM_SHA384,
  caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
  caAES_128_GCM_SHA256,
  caAES_256_GCM_SHA384,
  caCHACHA20_POLY1305_SHA256,
};
constexpr int32_t kScSSLCipherAlgorithmCount = 47;

// Values 0 to 25 follow TScECName; the rest are the finite-field groups of RFC 7919.
enum TScKExNamedGroupType : uint8_t {
  kex_x25519,
  kex_secp160r1,
  kex_secp160r2,
  kex_secp160k1,
  kex_secp192r1,
  kex_secp192k1,
  kex_secp224r1,
  kex_secp224k1,
  kex_secp256r1,
  kex_secp256k1,
  kex_secp384r1,
  kex_secp521r1,
  kex_sect163r1,
  kex_sect163r2,
  kex_sect163k1,
  kex_sect193r1,
  kex_sect193r2,
  kex_sect233r1,
  kex_sect233k1,
  kex_sect239k1,
  kex_sect283r1,
  kex_sect283k1,
  kex_sect409r1,
  kex_sect409k1,
  kex_sect571r1,
  kex_sect571k1,
  kex_ffDHE2048,
  kex_ffDHE3072,
  kex_ffDHE4096,
  kex_ffDHE6144,
  kex_ffDHE8192,
};
constexpr int32_t kScKExNamedGroupCount = 31;

enum TScSSLSignatureScheme : uint8_t {
  ssRSA_PKCS1_SHA256,
  ssRSA_PKCS1_SHA384,
  ssRSA_PKCS1_SHA512,
  ssECDSA_SECP256r1_SHA256,
  ssECDSA_SECP384r1_SHA384,
  ssECDSA_SECP521r1_SHA512,
  ssRSA_PSS_RSAE_SHA256,
  ssRSA_PSS_RSAE_SHA384,
  ssRSA_PSS_RSAE_SHA512,
  ssRSA_PSS_PSS_SHA256,
  ssRSA_PSS_PSS_SHA384,
  ssRSA_PSS_PSS_SHA512,
  ssEd25519,
  ssRSA_PKCS1_SHA1,
  ssECDSA_SHA1,
};
constexpr int32_t kScSSLSignatureSchemeCount = 15;
// What CodeToSignatureScheme answers for a code outside the table.
constexpr TScSSLSignatureScheme kUnknownSignatureScheme = static_cast<TScSSLSignatureScheme>(255);

// Class functions only.
class TCipherSuites {
public:
  TCipherSuites() = delete;

  // The TLS codes, high byte first.
  static uint16_t CipherAlgorithmCode(TScSSLCipherAlgorithm algorithm);
  static uint16_t NamedGroupCode(TScKExNamedGroupType group);
  static uint16_t SignatureSchemeCode(TScSSLSignatureScheme scheme);

  // caNone for a code in no row (and for 0x0000).
  static TScSSLCipherAlgorithm CodeToCipherAlgorithm(uint16_t code);
  // The two code bytes at position; a buffer shorter than position + 2 raises seInvalidInputArgs.
  static void PutCipherAlgorithmCode(TBytes& buffer, int32_t position, TScSSLCipherAlgorithm algorithm);
  // The suite's name ("ECDHE_RSA_AES_128_GCM_SHA256"); outside the table: seInvalidCipherAlgorithm.
  static std::string CipherAlgorithmToName(TScSSLCipherAlgorithm algorithm);
  // A name, or a registry name whose words are the table's ("TLS_..._WITH_...", any case, "-" for
  // "_"); no match raises seInvalidCipherAlgorithm.
  static TScSSLCipherAlgorithm NameToCipherAlgorithm(std::string_view text);
  // kUnknownSignatureScheme (255) for a code in no row.
  static TScSSLSignatureScheme CodeToSignatureScheme(uint16_t code);
  // The curve of an elliptic-curve group code; any other code raises seInvalidEllipticCurveName.
  static TScECName NamedGroupCodeToECName(uint16_t code);

  // The named-curve catalogue. The text lookups raise seUnknownEllipticCurveId for a text in no
  // row (ASCII case ignored); the name lookups raise seInvalidEllipticCurveName outside the
  // enumeration.
  static TScECName OidToECName(std::string_view oid);
  static std::string ECNameToOid(TScECName name);
  static TScECName SSHNameToECName(std::string_view name);
  static std::string ECNameToSSHName(TScECName name);
};

}  // namespace zbx::secure
