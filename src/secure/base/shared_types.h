#pragma once
// The one-byte enumerations the package's modules share: cipher, hash and public-key identifiers,
// named curves, compression choices and how notifications reach application code.
#include <cstdint>
#include <vector>

namespace zbx::secure {

// The ciphers of the algorithm catalogue and the SSH and TLS layers.
enum TScSymmetricAlgorithm : uint8_t {
  saAES256_ctr,
  saAES192_ctr,
  saAES128_ctr,
  saAES256_gcm,
  saAES128_gcm,
  saAES256_cbc,
  saAES192_cbc,
  saAES128_cbc,
  saChacha20Poly1305,
  saBlowfish_ctr,
  saBlowfish_cbc,
  saCast128_cbc,
  saTripleDES_ctr,
  saTripleDES_cbc,
};

// The digests of the algorithm catalogue, the key files and the signatures.
enum TScHashAlgorithm : uint8_t {
  shNone,
  shSHA1,
  shSHA256,
  shSHA512,
  shSHA224,
  shSHA384,
  shMD5,
  shMD4,
  shMD2,
};

// The cipher families of the password-based key files (CipherFactory::CreateCipherByKind).
enum TScCipherKind : uint8_t {
  ckDES,
  ckTripleDES,
  ckBlowfish,
  ckAES128,
  ckAES192,
  ckAES256,
  ckCast128,
  ckRC2,
  ckRC4,
};

enum TScPublicKeyAlgorithm : uint8_t { pkDSA, pkRSA, pkEC };

// The named curves; their ordinals equal the first 26 TLS named-group types.
enum TScECName : uint8_t {
  x25519,
  secp160r1,
  secp160r2,
  secp160k1,
  secp192r1,
  secp192k1,
  secp224r1,
  secp224k1,
  secp256r1,
  secp256k1,
  secp384r1,
  secp521r1,
  sect163r1,
  sect163r2,
  sect163k1,
  sect193r1,
  sect193r2,
  sect233r1,
  sect233k1,
  sect239k1,
  sect283r1,
  sect283k1,
  sect409r1,
  sect409k1,
  sect571r1,
  sect571k1,
};
constexpr int32_t kScECNameCount = 26;

enum TScCompression : uint8_t { csNone, csAllowed, csRequired };
using TScCompressionArray = std::vector<TScCompression>;

enum TScEventCallMode : uint8_t { ecAsynchronous, ecSynchronous, ecDirectly };

}  // namespace zbx::secure
