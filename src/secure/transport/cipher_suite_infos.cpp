// The TLS parameter tables (see cipher_suite_infos.h).
#include "secure/transport/cipher_suite_infos.h"

#include <algorithm>

#include "access/cipher_des.h"
#include "access/cipher_rc4.h"
#include "access/cipher_rijndael.h"
#include "secure/base/cipher_chacha20_poly1305.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

// Each instantiation is a plain function matching TCipherClass that returns a new T; its address
// fills a row's CipherClass, so every call of a row's class gives a cipher of its own.
template <class T>
std::unique_ptr<TSymmetricAlgorithm> NewCipher() {
  return std::make_unique<T>();
}

// Sets the bit of low, of high and of every enumerator value between them, going by the integers,
// so the range is inclusive; with low above high the set stays 0.
constexpr TScSSLProtocols Versions(TScSSLProtocol low, TScSSLProtocol high) {
  TScSSLProtocols set = 0;
  for (int p = low; p <= high; ++p) set = static_cast<TScSSLProtocols>(set | ProtocolBit(static_cast<TScSSLProtocol>(p)));
  return set;
}

// Each name gives its inclusive range: kSsl3Tls11 holds SSL 3.0 up to TLS 1.1, and kTls1Tls12
// starts at TLS 1.0. The cipher suite table picks each row's versions from these six sets.
constexpr TScSSLProtocols kSsl3Tls1 = Versions(spSsl3, spTls1);
constexpr TScSSLProtocols kSsl3Tls11 = Versions(spSsl3, spTls11);
constexpr TScSSLProtocols kSsl3Tls12 = Versions(spSsl3, spTls12);
constexpr TScSSLProtocols kTls1Tls12 = Versions(spTls1, spTls12);
constexpr TScSSLProtocols kTls12 = ProtocolBit(spTls12);
// kTls12 and kTls13 hold one version each: the GCM and ChaCha20-Poly1305 rows go with kTls12,
// except the three suites with no key exchange in their names, which go with kTls13 alone.
constexpr TScSSLProtocols kTls13 = ProtocolBit(spTls13);

// RC4 rows pair kRC4 with cmECB and 0 bytes of fixed IV; the DES and 3DES rows use CBC with 8-byte
// IVs and keys of 8 and 24 bytes.
constexpr TCipherClass kRC4 = &NewCipher<TCipher_RC4>;
constexpr TCipherClass k1DES = &NewCipher<TCipher_1DES>;
constexpr TCipherClass k3DES = &NewCipher<TCipher_3DES>;
constexpr TCipherClass kAES = &NewCipher<TCipher_Rijndael>;
// ChaCha20-Poly1305 rows carry cmGCM as their mode, like AES-GCM, with a 12-byte fixed IV; AES-GCM
// rows take 4 bytes of fixed IV under TLS 1.2 and 12 under TLS 1.3.
constexpr TCipherClass kChaCha = &NewCipher<TCipher_Chacha20Poly1305>;

// In TScSSLCipherAlgorithm order.
const TCipherSuiteInfo kCipherSuiteInfos[kScSSLCipherAlgorithmCount] = {
    {nullptr, cmCBC, 0, 0, shSHA1, 0},                 // caNone
    {kRC4, cmECB, 16, 0, shMD5, kSsl3Tls1},            // caAnon_RC4_128_MD5
    {k3DES, cmCBC, 24, 8, shSHA1, kSsl3Tls12},         // caAnon_3DES_168_CBC_SHA
    {kAES, cmCBC, 16, 16, shSHA1, kSsl3Tls12},         // caAnon_AES_128_CBC_SHA
    {kAES, cmCBC, 32, 16, shSHA1, kSsl3Tls12},         // caAnon_AES_256_CBC_SHA
    {kAES, cmCBC, 16, 16, shSHA256, kSsl3Tls12},       // caAnon_AES_128_CBC_SHA256
    {kAES, cmCBC, 32, 16, shSHA256, kSsl3Tls12},       // caAnon_AES_256_CBC_SHA256
    {kRC4, cmECB, 16, 0, shMD5, kSsl3Tls1},            // caRSA_RC4_128_MD5
    {kRC4, cmECB, 16, 0, shSHA1, kSsl3Tls1},           // caRSA_RC4_128_SHA
    {k1DES, cmCBC, 8, 8, shSHA1, kSsl3Tls11},          // caRSA_DES_56_CBC_SHA
    {k3DES, cmCBC, 24, 8, shSHA1, kSsl3Tls12},         // caRSA_3DES_168_CBC_SHA
    {kAES, cmCBC, 16, 16, shSHA1, kSsl3Tls12},         // caRSA_AES_128_CBC_SHA
    {kAES, cmCBC, 32, 16, shSHA1, kSsl3Tls12},         // caRSA_AES_256_CBC_SHA
    {kAES, cmCBC, 16, 16, shSHA256, kSsl3Tls12},       // caRSA_AES_128_CBC_SHA256
    {kAES, cmCBC, 32, 16, shSHA256, kSsl3Tls12},       // caRSA_AES_256_CBC_SHA256
    {kAES, cmGCM, 16, 4, shSHA256, kTls12},            // caRSA_AES_128_GCM_SHA256
    {kAES, cmGCM, 32, 4, shSHA384, kTls12},            // caRSA_AES_256_GCM_SHA384
    {k1DES, cmCBC, 8, 8, shSHA1, kSsl3Tls11},          // caDHE_RSA_DES_56_CBC_SHA
    {k3DES, cmCBC, 24, 8, shSHA1, kSsl3Tls12},         // caDHE_RSA_3DES_168_CBC_SHA
    {kAES, cmCBC, 16, 16, shSHA1, kSsl3Tls12},         // caDHE_RSA_AES_128_CBC_SHA
    {kAES, cmCBC, 32, 16, shSHA1, kSsl3Tls12},         // caDHE_RSA_AES_256_CBC_SHA
    {kAES, cmCBC, 16, 16, shSHA256, kSsl3Tls12},       // caDHE_RSA_AES_128_CBC_SHA256
    {kAES, cmCBC, 32, 16, shSHA256, kSsl3Tls12},       // caDHE_RSA_AES_256_CBC_SHA256
    {kAES, cmGCM, 16, 4, shSHA256, kTls12},            // caDHE_RSA_AES_128_GCM_SHA256
    {kAES, cmGCM, 32, 4, shSHA384, kTls12},            // caDHE_RSA_AES_256_GCM_SHA384
    {kChaCha, cmGCM, 32, 12, shSHA256, kTls12},        // caDHE_RSA_CHACHA20_POLY1305_SHA256
    {kRC4, cmECB, 16, 0, shSHA1, kSsl3Tls1},           // caECDHE_RSA_RC4_128_SHA
    {k3DES, cmCBC, 24, 8, shSHA1, kSsl3Tls12},         // caECDHE_RSA_3DES_168_CBC_SHA
    {kAES, cmCBC, 16, 16, shSHA1, kSsl3Tls12},         // caECDHE_RSA_AES_128_CBC_SHA
    {kAES, cmCBC, 32, 16, shSHA1, kSsl3Tls12},         // caECDHE_RSA_AES_256_CBC_SHA
    {kAES, cmCBC, 16, 16, shSHA256, kTls1Tls12},       // caECDHE_RSA_AES_128_CBC_SHA256
    {kAES, cmCBC, 32, 16, shSHA384, kTls1Tls12},       // caECDHE_RSA_AES_256_CBC_SHA384
    {kAES, cmGCM, 16, 4, shSHA256, kTls12},            // caECDHE_RSA_AES_128_GCM_SHA256
    {kAES, cmGCM, 32, 4, shSHA384, kTls12},            // caECDHE_RSA_AES_256_GCM_SHA384
    {kChaCha, cmGCM, 32, 12, shSHA256, kTls12},        // caECDHE_RSA_CHACHA20_POLY1305_SHA256
    {kRC4, cmECB, 16, 0, shSHA1, kSsl3Tls1},           // caECDHE_ECDSA_RC4_128_SHA
    {k3DES, cmCBC, 24, 8, shSHA1, kSsl3Tls12},         // caECDHE_ECDSA_3DES_168_CBC_SHA
    {kAES, cmCBC, 16, 16, shSHA1, kSsl3Tls12},         // caECDHE_ECDSA_AES_128_CBC_SHA
    {kAES, cmCBC, 32, 16, shSHA1, kSsl3Tls12},         // caECDHE_ECDSA_AES_256_CBC_SHA
    {kAES, cmCBC, 16, 16, shSHA256, kTls1Tls12},       // caECDHE_ECDSA_AES_128_CBC_SHA256
    {kAES, cmCBC, 32, 16, shSHA384, kTls1Tls12},       // caECDHE_ECDSA_AES_256_CBC_SHA384
    {kAES, cmGCM, 16, 4, shSHA256, kTls12},            // caECDHE_ECDSA_AES_128_GCM_SHA256
    {kAES, cmGCM, 32, 4, shSHA384, kTls12},            // caECDHE_ECDSA_AES_256_GCM_SHA384
    {kChaCha, cmGCM, 32, 12, shSHA256, kTls12},        // caECDHE_ECDSA_CHACHA20_POLY1305_SHA256
    {kAES, cmGCM, 16, 12, shSHA256, kTls13},           // caAES_128_GCM_SHA256
    {kAES, cmGCM, 32, 12, shSHA384, kTls13},           // caAES_256_GCM_SHA384
    {kChaCha, cmGCM, 32, 12, shSHA256, kTls13},        // caCHACHA20_POLY1305_SHA256
};

using P = TCertificatePadding;
// In TScSSLSignatureScheme order.
const TSignatureSchemeInfo kSignatureSchemeInfos[kScSSLSignatureSchemeCount] = {
    {shSHA256, pkRSA, pmPKCS1Signature, P::Any},  // ssRSA_PKCS1_SHA256
    {shSHA384, pkRSA, pmPKCS1Signature, P::Any},  // ssRSA_PKCS1_SHA384
    {shSHA512, pkRSA, pmPKCS1Signature, P::Any},  // ssRSA_PKCS1_SHA512
    {shSHA256, pkEC, pmRaw, P::Any},              // ssECDSA_SECP256r1_SHA256
    {shSHA384, pkEC, pmRaw, P::Any},              // ssECDSA_SECP384r1_SHA384
    {shSHA512, pkEC, pmRaw, P::Any},              // ssECDSA_SECP521r1_SHA512
    {shSHA256, pkRSA, pmPSS, P::PKCS1},           // ssRSA_PSS_RSAE_SHA256
    {shSHA384, pkRSA, pmPSS, P::PKCS1},           // ssRSA_PSS_RSAE_SHA384
    {shSHA512, pkRSA, pmPSS, P::PKCS1},           // ssRSA_PSS_RSAE_SHA512
    {shSHA256, pkRSA, pmPSS, P::PSS},             // ssRSA_PSS_PSS_SHA256
    {shSHA384, pkRSA, pmPSS, P::PSS},             // ssRSA_PSS_PSS_SHA384
    {shSHA512, pkRSA, pmPSS, P::PSS},             // ssRSA_PSS_PSS_SHA512
    {shNone, pkEC, pmRaw, P::Any},                // ssEd25519
    {shSHA1, pkRSA, pmPKCS1Signature, P::Any},    // ssRSA_PKCS1_SHA1
    {shSHA1, pkEC, pmRaw, P::Any},                // ssECDSA_SHA1
};

}  // namespace

// The enum value indexes the row directly, so the table must keep TScSSLCipherAlgorithm order and
// hold exactly kScSSLCipherAlgorithmCount rows; a value at or past the count raises EScError
// seInvalidCipherAlgorithm. The caNone row's CipherClass is null.
const TCipherSuiteInfo& CipherSuiteInfo(TScSSLCipherAlgorithm algorithm) {
  if (algorithm >= kScSSLCipherAlgorithmCount) throw EScError(seInvalidCipherAlgorithm);
  return kCipherSuiteInfos[algorithm];
}

// The same lookup for signature schemes, checked against kScSSLSignatureSchemeCount and raising
// seInvalidSignatureSchemeAlgorithm past it; the ssEd25519 row names no hash (shNone), and the two
// SHA-1 rows close the table.
const TSignatureSchemeInfo& SignatureSchemeInfo(TScSSLSignatureScheme scheme) {
  if (scheme >= kScSSLSignatureSchemeCount) throw EScError(seInvalidSignatureSchemeAlgorithm);
  return kSignatureSchemeInfos[scheme];
}

// A linear search of the 13 entries of Tls12SignatureSchemes: ssRSA_PKCS1_SHA1 and ssECDSA_SHA1
// answer false, as does any value outside the table; every other scheme of the table answers true.
bool IsTls12SignatureScheme(TScSSLSignatureScheme scheme) {
  return std::find(std::begin(Tls12SignatureSchemes), std::end(Tls12SignatureSchemes), scheme) !=
         std::end(Tls12SignatureSchemes);
}

}  // namespace zbx::secure
