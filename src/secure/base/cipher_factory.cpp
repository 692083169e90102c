// The code of cipher_factory.h: CipherFactory, the algorithm catalogue. Used by rsa_padding_params.cpp.
#include "secure/base/cipher_factory.h"

#include <array>

#include "access/cipher_blowfish.h"
#include "access/cipher_cast128.h"
#include "access/cipher_des.h"
#include "access/cipher_messages.h"
#include "access/cipher_rc4.h"
#include "access/cipher_rijndael.h"
#include "access/hash_md4.h"
#include "access/hash_md5.h"
#include "access/hash_sha1.h"
#include "access/hash_sha256.h"
#include "access/hash_sha512.h"
#include "foundation/format_text.h"
#include "platform/exception.h"
#include "secure/base/cipher_chacha20_poly1305.h"
#include "secure/base/cipher_rc2.h"
#include "secure/base/cipher_suites.h"
#include "secure/base/hashes.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"

namespace zbx::secure {
namespace {

using TCipherMaker = std::unique_ptr<TSymmetricAlgorithm> (*)();
// Each instantiation is a separate function that creates one class, so the tables below can hold
// plain function pointers in constexpr arrays instead of objects.
template <class T>
std::unique_ptr<TSymmetricAlgorithm> MakeCipher() {
  return std::make_unique<T>();
}

struct SymmetricRow {
  // Builds the bare cipher only; CreateCipher then applies the mode, the key and the IV from the
  // same row.
  TCipherMaker make;
  TScCipherMode mode;
  // Sizes are in bytes, so 32 here means a 256-bit key, and the key must have exactly this length.
  int32_t keySize;
  int32_t blockSize;
  int32_t ivSize;  // the least IV length: the block, or the 12-byte nonce of the AEAD modes
  // Also the lookup text of SSHNameToCipherAlgorithm, where the first row whose name matches wins.
  const char* sshName;
};

// Indexed by TScSymmetricAlgorithm.
constexpr std::array<SymmetricRow, 14> kSymmetric = {{
    {&MakeCipher<TCipher_Rijndael>, cmCTR, 32, 16, 16, "aes256-ctr"},
    {&MakeCipher<TCipher_Rijndael>, cmCTR, 24, 16, 16, "aes192-ctr"},
    {&MakeCipher<TCipher_Rijndael>, cmCTR, 16, 16, 16, "aes128-ctr"},
    {&MakeCipher<TCipher_Rijndael>, cmGCM, 32, 16, 12, "aes256-gcm@openssh.com"},
    {&MakeCipher<TCipher_Rijndael>, cmGCM, 16, 16, 12, "aes128-gcm@openssh.com"},
    {&MakeCipher<TCipher_Rijndael>, cmCBC, 32, 16, 16, "aes256-cbc"},
    {&MakeCipher<TCipher_Rijndael>, cmCBC, 24, 16, 16, "aes192-cbc"},
    {&MakeCipher<TCipher_Rijndael>, cmCBC, 16, 16, 16, "aes128-cbc"},
    {&MakeCipher<TCipher_Chacha20Poly1305>, cmCTR, 32, 64, 12, "chacha20-poly1305@openssh.com"},
    {&MakeCipher<TCipher_Blowfish>, cmCTR, 32, 8, 8, "blowfish-ctr"},
    {&MakeCipher<TCipher_Blowfish>, cmCBC, 16, 8, 8, "blowfish-cbc"},
    {&MakeCipher<TCipher_Cast128>, cmCBC, 16, 8, 8, "cast128-cbc"},
    {&MakeCipher<TCipher_3DES>, cmCTR, 24, 8, 8, "3des-ctr"},
    {&MakeCipher<TCipher_3DES>, cmCBC, 24, 8, 8, "3des-cbc"},
}};

// Indexed by TScCipherKind.
constexpr std::array<TCipherMaker, 9> kKinds = {
    &MakeCipher<TCipher_1DES>,     &MakeCipher<TCipher_3DES>,     &MakeCipher<TCipher_Blowfish>,
    &MakeCipher<TCipher_Rijndael>, &MakeCipher<TCipher_Rijndael>, &MakeCipher<TCipher_Rijndael>,
    &MakeCipher<TCipher_Cast128>,  &MakeCipher<TCipher_RC2>,      &MakeCipher<TCipher_RC4>,
};

// Row 0 (shNone) has a null class and size 0: the size and name lookups answer it, while
// HashClassOrRaise refuses it.
struct HashRow {
  THashClass hashClass;
  int32_t size;
  const char* name;
  // Compared exactly by OidToHashAlgorithm. The empty text of row 0 is never compared, because an
  // empty identifier returns shNone first and shNone is not in kOidOrder.
  const char* oid;
};

// Indexed by TScHashAlgorithm.
constexpr std::array<HashRow, 9> kHashes = {{
    {nullptr, 0, "NONE", ""},
    {HashClassOf<THash_SHA1>(), THash_SHA1::HashSize, "SHA1", "1.3.14.3.2.26"},
    {HashClassOf<THash_SHA2_256>(), THash_SHA2_256::HashSize, "SHA256", "2.16.840.1.101.3.4.2.1"},
    {HashClassOf<THash_SHA2_512>(), THash_SHA2_512::HashSize, "SHA512", "2.16.840.1.101.3.4.2.3"},
    {HashClassOf<THash_SHA2_224>(), THash_SHA2_224::HashSize, "SHA224", "2.16.840.1.101.3.4.2.4"},
    {HashClassOf<THash_SHA2_384>(), THash_SHA2_384::HashSize, "SHA384", "2.16.840.1.101.3.4.2.2"},
    {HashClassOf<THash_MD5>(), THash_MD5::HashSize, "MD5", "1.2.840.113549.2.5"},
    {HashClassOf<THash_MD4>(), THash_MD4::HashSize, "MD4", "1.2.840.113549.2.4"},
    {HashClassOf<THash_MD2>(), THash_MD2::HashSize, "MD2", "1.2.840.113549.2.2"},
}};

// The order in which OidToHashAlgorithm compares.
constexpr TScHashAlgorithm kOidOrder[] = {shSHA1, shSHA256, shSHA384, shSHA512, shSHA224, shMD5, shMD4, shMD2};

// Only these four algorithms have identifiers; both directions scan this list, so any other
// algorithm raises seCipherNotSupported either way.
struct CipherOid {
  TScSymmetricAlgorithm algorithm;
  const char* oid;
};
constexpr CipherOid kCipherOids[] = {
    {saAES256_cbc, "2.16.840.1.101.3.4.1.42"},
    {saAES192_cbc, "2.16.840.1.101.3.4.1.22"},
    {saAES128_cbc, "2.16.840.1.101.3.4.1.2"},
    {saTripleDES_cbc, "1.2.840.113549.3.7"},
};

// A value at or past the table size raises instead of indexing beyond the array.
const SymmetricRow& SymmetricRowOf(TScSymmetricAlgorithm algorithm) {
  if (algorithm >= kSymmetric.size()) throw EScError(seInvalidCipherAlgorithm);
  return kSymmetric[algorithm];
}

// Same bounds rule as SymmetricRowOf; shNone passes, because it has a row.
const HashRow& HashRowOf(TScHashAlgorithm algorithm) {
  if (algorithm >= kHashes.size()) throw EScError(seInvalidHashAlgorithm);
  return kHashes[algorithm];
}

// Used wherever an object must be made: shNone passes HashRowOf, but its null class raises the
// same seInvalidHashAlgorithm as an out-of-range value.
THashClass HashClassOrRaise(TScHashAlgorithm algorithm) {
  THashClass hashClass = HashRowOf(algorithm).hashClass;
  if (hashClass == nullptr) throw EScError(seInvalidHashAlgorithm);
  return hashClass;
}

}  // namespace

// Steps run in order: row lookup, construction, mode, key check, key, IV check, IV. If anything
// throws after construction, the unique_ptr frees the half-built cipher.
std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateCipher(TScSymmetricAlgorithm algorithm, const TBytes& key,
                                                                 const TBytes& iv) {
  const SymmetricRow& row = SymmetricRowOf(algorithm);
  std::unique_ptr<TSymmetricAlgorithm> cipher = row.make();
  cipher->SetMode(row.mode);
  // A key of another length would select another cipher strength (AES) without notice.
  if (static_cast<int32_t>(key.size()) != row.keySize)
    throw Exception(FormatText(SInvalidKeyLength, {cipher->ClassName(), row.keySize, row.keySize}));
  cipher->SetKey(key);
  // Never leave a zero or partly zero IV in place: an empty array would keep the zero IV and a
  // short one would be copied only in part, so the length is checked here.
  if (static_cast<int32_t>(iv.size()) < row.ivSize) throw Exception(SInvalidIV);
  // Example: the aes256-gcm row asks for 12 bytes, so a 12-byte nonce passes and an 8-byte one
  // raises above. A longer buffer is passed whole; for ChaCha20 its first 12 bytes are the nonce.
  cipher->SetIVBuffer(iv.data(), 0, static_cast<int32_t>(iv.size()));
  return cipher;
}

// Several kinds share a class (three map to Rijndael), so the kind does not fix the key size; the
// caller keys the cipher later.
std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateCipherByKind(TScCipherKind kind, TScCipherMode mode) {
  if (kind >= kKinds.size()) throw EScError(seInvalidCipherAlgorithm);
  std::unique_ptr<TSymmetricAlgorithm> cipher = kKinds[kind]();
  cipher->SetMode(mode);
  return cipher;
}

std::unique_ptr<THashAlgorithm> CipherFactory::CreateHash(TScHashAlgorithm algorithm) {
  // The class is called as a factory and yields a new hash object, owned by the caller.
  return HashClassOrRaise(algorithm)();
}

THashClass CipherFactory::GetHashClass(TScHashAlgorithm algorithm) { return HashClassOrRaise(algorithm); }

// Answers 0 for shNone without raising, unlike CreateHash and GetHashClass.
int32_t CipherFactory::GetHashSize(TScHashAlgorithm algorithm) { return HashRowOf(algorithm).size; }

// shNone gives "NONE" rather than raising.
std::string CipherFactory::HashAlgorithmToName(TScHashAlgorithm algorithm) { return HashRowOf(algorithm).name; }

TScHashAlgorithm CipherFactory::OidToHashAlgorithm(std::string_view oid) {
  if (oid.empty()) return shNone;
  // Scans in kOidOrder and returns the first exact, case-sensitive match.
  for (TScHashAlgorithm algorithm : kOidOrder)
    if (oid == kHashes[algorithm].oid) return algorithm;
  throw EScError(seUnknownHashAlgorithm);
}

int32_t CipherFactory::GetKeySize(TScSymmetricAlgorithm algorithm) { return SymmetricRowOf(algorithm).keySize; }

int32_t CipherFactory::GetBlockSize(TScSymmetricAlgorithm algorithm) { return SymmetricRowOf(algorithm).blockSize; }

std::string CipherFactory::CipherAlgorithmToSSHName(TScSymmetricAlgorithm algorithm) {
  // The only lookup here that never raises: any value outside the table answers the aes128-ctr
  // name.
  return algorithm < kSymmetric.size() ? kSymmetric[algorithm].sshName : "aes128-ctr";
}

TScSymmetricAlgorithm CipherFactory::SSHNameToCipherAlgorithm(std::string_view name) {
  // Returns the row index as the algorithm, so this relies on the table order matching the
  // enumeration. ASCII case is ignored, so "AES128-CTR" gives the aes128-ctr row.
  for (size_t i = 0; i < kSymmetric.size(); ++i)
    if (SameTextAscii(name, kSymmetric[i].sshName)) return static_cast<TScSymmetricAlgorithm>(i);
  throw EScError(seInvalidCipherAlgorithm);
}

TScSymmetricAlgorithm CipherFactory::OidToCipherAlgorithm(std::string_view oid) {
  // Exact comparison, unlike the case-insensitive SSH name lookups.
  for (const CipherOid& row : kCipherOids)
    if (oid == row.oid) return row.algorithm;
  throw EScError(seCipherNotSupported);
}

std::string CipherFactory::CipherAlgorithmToOid(TScSymmetricAlgorithm algorithm) {
  for (const CipherOid& row : kCipherOids)
    if (algorithm == row.algorithm) return row.oid;
  throw EScError(seCipherNotSupported);
}

std::string CipherFactory::PublicKeyAlgorithmToSSHName(TScPublicKeyAlgorithm algorithm, TScECName curve) {
  switch (algorithm) {
    case pkDSA:
      return "ssh-dss";
    case pkRSA:
      return "ssh-rsa";
    case pkEC: {
      // The curve's name comes from the curve catalogue; an empty name means the curve has no SSH
      // form.
      std::string name = TCipherSuites::ECNameToSSHName(curve);
      if (name.empty()) throw EScError(seUnknownEllipticCurveId);
      // The x25519 curve's SSH name is used as it stands; any other curve's name N becomes
      // "ecdsa-sha2-N".
      return curve == x25519 ? name : "ecdsa-sha2-" + name;
    }
  }
  // Reached by any value outside the three cases, since the switch has no default.
  throw EScError(seInvalidPublicKeyAlgorithm);
}

TScPublicKeyAlgorithm CipherFactory::SSHNameToPublicKeyAlgorithm(std::string_view name) {
  if (SameTextAscii(name, "ssh-dss")) return pkDSA;
  // The rsa-sha2 signature names map to the same RSA key algorithm as ssh-rsa.
  if (SameTextAscii(name, "ssh-rsa") || SameTextAscii(name, "rsa-sha2-256") || SameTextAscii(name, "rsa-sha2-512"))
    return pkRSA;
  // Any name beginning with "ecdsa", in any ASCII case, counts as elliptic-curve. On a shorter
  // name substr yields the whole name, so "ecd" does not match and falls through to the throw.
  if (SameTextAscii(name, "ssh-ed25519") || SameTextAscii(name.substr(0, 5), "ecdsa")) return pkEC;
  throw EScError(seInvalidPublicKeyAlgorithm);
}

std::string CipherFactory::PublicKeyAlgorithmToName(TScPublicKeyAlgorithm algorithm) {
  switch (algorithm) {
    case pkDSA:
      return "DSA";
    case pkRSA:
      return "RSA";
    case pkEC:
      return "EC";
  }
  throw EScError(seInvalidPublicKeyAlgorithm);
}

}  // namespace zbx::secure
