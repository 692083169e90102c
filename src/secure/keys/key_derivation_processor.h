#pragma once
// TScKeyDerivationProcessor: password-based key derivation for encrypted key files (PBKDF1 as
// EVP_BytesToKey, PBKDF2, the PKCS #12 derivation, bcrypt_pbkdf) and ciphers made from PKCS #5
// and PKCS #12 password-based encryption identifiers.
#include <cstdint>
#include <memory>
#include <string_view>

#include "access/symmetric_algorithm.h"
#include "secure/base/shared_types.h"

namespace zbx::secure {

// The purpose of a PKCS #12 derivation (diversifier 1, 2 and 3).
enum TScKeyPurpose : uint8_t { kpKey = 0, kpIV = 1, kpMAC = 2 };

// Class functions only; reentrant. Password texts are taken as UTF-8 bytes (UTF-16 big-endian for
// PKCS #12). Password bytes and intermediate values are overwritten with zeros once used.
class TScKeyDerivationProcessor {
public:
  TScKeyDerivationProcessor() = delete;

  // The largest iteration count CreatePBECipher accepts from a file (PBKDF1, PBKDF2, PKCS #12);
  // above it, or below 1 for PBKDF2, there is no cipher. The fuzz targets lower it.
  static constexpr int64_t kDefaultMaxIterations = 10'000'000;
  static int64_t GetMaxIterations();
  static void SetMaxIterations(int64_t value);

  static void DeriveKeyPBKDF1(TBytes& key, TScHashAlgorithm hash, std::string_view password, const TBytes& salt,
                              int32_t keyLength, int32_t iterations, bool passwordFirst);
  // prf shNone: HMAC-SHA-256 for keys of 32 bytes or more at 2048 iterations or more, else
  // HMAC-SHA-1; otherwise HMAC over the given hash.
  // The PRF DeriveKeyPBKDF2 takes without a named one: HMAC-SHA-256 for keys of 32 bytes or more at
  // 2048 iterations or more, else HMAC-SHA-1.
  static TScHashAlgorithm DefaultPBKDF2Prf(int32_t keyLength, int32_t iterations);
  static void DeriveKeyPBKDF2(TBytes& key, std::string_view password, const TBytes& salt, int32_t keyLength,
                              int32_t iterations, TScHashAlgorithm prf = shNone);
  static void DeriveKeyPKCS12(TBytes& key, TScHashAlgorithm hash, std::string_view password, const TBytes& salt,
                              TScKeyPurpose purpose, int32_t iterations, int32_t keyLength);
  static void DeriveKeyBcrypt(TBytes& key, std::string_view password, const TBytes& salt, int32_t rounds,
                              int32_t keyLength);
  static TBytes BcryptHash(const TBytes& sha2Pass, const TBytes& sha2Salt);
  static TBytes BcryptRound(const TBytes& sha2Pass, const TBytes& data, uint32_t counter);

  // A cipher with key, IV and mode set from a password-based encryption identifier and its DER
  // parameters, or null for an unknown or malformed scheme (a PBES2 encryption scheme outside the
  // catalogue included), an iteration count beyond the limit, or a PBKDF2 key length or PRF that
  // does not fit. sha1Retry: a PBES2 scheme that names
  // no PRF derives with HMAC-SHA-1 (the second attempt of an import whose first attempt did not
  // decrypt to a key).
  static std::unique_ptr<TSymmetricAlgorithm> CreatePBECipher(std::string_view algorithmOid, const TBytes& parameters,
                                                              std::string_view password, bool sha1Retry = false);
};

}  // namespace zbx::secure
