#pragma once
// CipherFactory, the algorithm catalogue: turns the package's cipher, hash and public-key
// identifiers into objects, sizes, SSH names, display names and object identifiers. The key
// files, SSH keys, certificates and TLS look algorithms up here.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "access/symmetric_algorithm.h"
#include "secure/base/hmac.h"
#include "secure/base/shared_types.h"

namespace zbx::secure {

// Class functions only. Lookups by value or name raise EScError with the codes given; only
// CipherAlgorithmToSSHName answers a default.
class CipherFactory {
public:
  CipherFactory() = delete;

  // A new cipher of the algorithm's class in its mode, with the key and the IV set (for
  // ChaCha20-Poly1305 the IV is the 12-byte nonce). The key must have the algorithm's key size
  // and the IV at least the block size (12 bytes in the authenticated modes), else the plain
  // Exception of the cipher frame; the object is freed on any failure. Unknown algorithm:
  // seInvalidCipherAlgorithm.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipher(TScSymmetricAlgorithm algorithm, const TBytes& key,
                                                           const TBytes& iv);
  // A new cipher of the kind's class in the given mode, without key or IV. Unknown kind:
  // seInvalidCipherAlgorithm.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipherByKind(TScCipherKind kind, TScCipherMode mode);

  // shNone or an unknown value: seInvalidHashAlgorithm.
  static std::unique_ptr<THashAlgorithm> CreateHash(TScHashAlgorithm algorithm);
  static THashClass GetHashClass(TScHashAlgorithm algorithm);
  // Digest bytes; 0 for shNone; unknown: seInvalidHashAlgorithm.
  static int32_t GetHashSize(TScHashAlgorithm algorithm);
  static std::string HashAlgorithmToName(TScHashAlgorithm algorithm);
  // "" gives shNone; otherwise the exact identifier; no match: seUnknownHashAlgorithm.
  static TScHashAlgorithm OidToHashAlgorithm(std::string_view oid);

  // Key and block sizes in bytes; unknown: seInvalidCipherAlgorithm.
  static int32_t GetKeySize(TScSymmetricAlgorithm algorithm);
  static int32_t GetBlockSize(TScSymmetricAlgorithm algorithm);
  // The SSH name; "aes128-ctr" for a value outside the table.
  static std::string CipherAlgorithmToSSHName(TScSymmetricAlgorithm algorithm);
  // ASCII case ignored; no match: seInvalidCipherAlgorithm.
  static TScSymmetricAlgorithm SSHNameToCipherAlgorithm(std::string_view name);
  // The four CBC ciphers of the key files; others: seCipherNotSupported.
  static TScSymmetricAlgorithm OidToCipherAlgorithm(std::string_view oid);
  static std::string CipherAlgorithmToOid(TScSymmetricAlgorithm algorithm);

  // "ssh-dss", "ssh-rsa", or for pkEC "ssh-ed25519" (x25519) and "ecdsa-sha2-" + the curve's SSH
  // name; unknown algorithm: seInvalidPublicKeyAlgorithm.
  static std::string PublicKeyAlgorithmToSSHName(TScPublicKeyAlgorithm algorithm, TScECName curve);
  static TScPublicKeyAlgorithm SSHNameToPublicKeyAlgorithm(std::string_view name);
  static std::string PublicKeyAlgorithmToName(TScPublicKeyAlgorithm algorithm);
};

}  // namespace zbx::secure
