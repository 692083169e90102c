#pragma once
// The key fields the SSH key formats share: a key's values gathered before they are handed to
// the key in one step, the public-key blob read into them, the work limits of the password-based
// derivations taken from files, and byte wiping.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "secure/keys/key.h"
#include "secure/keys/ssh_data.h"

namespace zbx::secure {

struct TSSHKeyParts {
  TScPublicKeyAlgorithm Algorithm = pkRSA;
  TScRSAKeyData RSA;
  TScDSAKeyData DSA;
  TScKeyECData EC;
};

// Work that a key file may ask for, checked before anything is derived or allocated. The fuzz
// targets lower them.
struct TScKeyFileLimits {
  uint32_t MaxBcryptRounds = 4096;
  int64_t MaxArgon2Memory = 1 << 20;  // KiB
  int64_t MaxArgon2Parallelism = 64;
  int64_t MaxArgon2Work = 1 << 24;  // memory (KiB) times passes
};
TScKeyFileLimits& KeyFileLimits();

// Reads an SSH public-key blob (name and fields) from the reader into parts; unknown names raise
// seInvalidPublicKeyAlgorithm, unknown curves seUnknownEllipticCurveId, and a negative RSA or DSA
// value or an ECDSA type naming another curve than the blob's seBrokenKey.
void ReadSSHPublicKeyParts(TSSHDataReader& reader, TSSHKeyParts& parts);
// The curve object of an Ed25519 key.
std::unique_ptr<TScCustomECCryptography> CreateEd25519Curve();
// The curve object for an ECDSA curve's SSH name.
std::unique_ptr<TScCustomECCryptography> CreateSSHNamedCurve(std::string_view sshName, TScECName& name);
// Whether an ECDSA key type ("ecdsa-sha2-" and a curve's SSH name) names the curve `name`.
bool SSHTypeNamesCurve(std::string_view typeName, TScECName name);
// The public-key blob of a key's values; an X25519-mode key raises seNotCompatibleFormatWithECKey.
TBytes EncodeSSHPublicKeyBlob(TScPublicKeyAlgorithm algorithm, const TScRSAKeyData& rsa, const TScDSAKeyData& dsa,
                              const TScKeyECData& ec);
// RSA values a file may hand to the key: both primes above 1, N = P * Q and N of at most 16384
// bits (the completion's inverses cost time with the size).
bool RSAFactorsFit(const TScRSAKeyData& rsa);
// DSA values a file may hand to the key: a group of at most 16384 bits with Q of at most 512,
// 0 < X < Q and Y = G^X mod P (a wrong password or a damaged file fails it). Sizes are checked
// before the exponentiation.
bool DSAValuesFit(const TScDSAKeyData& dsa);
// Hands the parts to the key (SetRSAData, SetDSAData or SetECData).
void ApplySSHKeyParts(TScKey& key, TSSHKeyParts& parts);

std::string_view AsText(std::span<const uint8_t> bytes);
void WipeBytes(std::span<uint8_t> bytes);
inline void WipeBytes(std::string& text) { WipeBytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size())); }

// A stream whose buffer is wiped when it goes.
class TWipingSSHDataStream : public TSSH2DataStream {
public:
  TWipingSSHDataStream() = default;
  ~TWipingSSHDataStream() { WipeBytes(buffer_); }
};

}  // namespace zbx::secure
