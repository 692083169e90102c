// "openssh-key-v1" private-key containers.
#include <memory>

#include "platform/exception.h"
#include "platform/secure_wipe.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/package_random.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"
#include "secure/keys/key.h"
#include "secure/keys/key_derivation_processor.h"
#include "secure/keys/ssh_key_parts.h"

namespace zbx::secure {
namespace {

// The length is given explicitly so that the trailing NUL is part of the magic: 14 letters plus
// the NUL make 15 bytes.
constexpr std::string_view kMagic("openssh-key-v1\0", 15);
// This is the GCM authentication tag. It sits after the private section in the outer data: it is
// read from there on import and appended there on export.
constexpr int32_t kTagLength = 16;
// This round count goes into the KDF options of every container written with a password, and the
// key is derived with it.
constexpr uint32_t kWrittenRounds = 16;

// Only these two modes take a 12-byte IV instead of a block-sized one, and only they carry a tag.
bool IsGCM(TScSymmetricAlgorithm algorithm) { return algorithm == saAES256_gcm || algorithm == saAES128_gcm; }

// Every container cipher name passes through here, on import and on export alike.
TScSymmetricAlgorithm ContainerCipherAlgorithm(std::string_view name) {
  const TScSymmetricAlgorithm algorithm = CipherFactory::SSHNameToCipherAlgorithm(name);
  // Its construction is OpenSSH's own, not the package's cipher of that name.
  if (algorithm == saChacha20Poly1305) throw EScError(seUnsupportedKeyEncryption);
  return algorithm;
}

// The cipher's key and IV from bcrypt_pbkdf of their joint length, split there.
std::unique_ptr<TSymmetricAlgorithm> ContainerCipher(TScSymmetricAlgorithm algorithm, std::string_view password,
                                                     const TBytes& salt, uint32_t rounds) {
  // Key and IV come from one derivation. For example, with a key size of 32, a GCM cipher derives
  // 32 + 12 = 44 bytes: the first 32 form the key and the last 12 the IV.
  const int32_t keyLength = CipherFactory::GetKeySize(algorithm);
  const int32_t ivLength = IsGCM(algorithm) ? 12 : CipherFactory::GetBlockSize(algorithm);
  TBytes derived;
  // The derived bytes are wiped on every exit, including when the derivation or the cipher
  // construction throws.
  platform::SecureWipeOnExit wipeDerived(derived);
  TScKeyDerivationProcessor::DeriveKeyBcrypt(derived, password, salt, static_cast<int32_t>(rounds),
                                             keyLength + ivLength);
  TBytes key(derived.begin(), derived.begin() + keyLength), iv(derived.begin() + keyLength, derived.end());
  platform::SecureWipeOnExit wipeKey(key), wipeIV(iv);
  return CipherFactory::CreateCipher(algorithm, key, iv);
}

// Every structural mismatch in the container is reported through this single error code.
[[noreturn]] void WrongFormat() { throw EScError(seWrongDataFormat); }

}  // namespace

// The outer fields are read in this order: magic, cipher name, KDF name, KDF options, key count,
// public blob and private section. For bcrypt, the section is decrypted in place. The plain
// section then yields the key parts, and these must re-encode to the outer public blob before they
// are applied.
void TScKey::ImportOpenSSHPrivateKey(TBytes& data, std::string_view password) {
  TSSHDataReader reader(data);
  if (!SameTextAscii(AsText(reader.ReadBytes(static_cast<int64_t>(kMagic.size()))), kMagic)) WrongFormat();
  const auto cipherName = reader.ReadString();
  const auto kdfName = reader.ReadString();
  const auto kdfOptions = reader.ReadString();
  // Only containers holding exactly one key are accepted.
  if (reader.ReadInt32() != 1) WrongFormat();
  const auto publicBlob = reader.ReadString();
  // The section is a mutable copy because decryption overwrites it in place. It is wiped whether
  // the import succeeds or fails.
  TBytes section = reader.ReadString();
  platform::SecureWipeOnExit wipeSection(section);

  if (AsText(kdfName) == "bcrypt") {
    // A missing password fails before any KDF options are parsed.
    if (password.empty()) throw EScError(sePasswordNotSpecified);
    TSSHDataReader options(kdfOptions);
    const auto salt = options.ReadString();
    // A negative stored value becomes a large unsigned number, so it meets the same upper limit as
    // any other count.
    const auto rounds = static_cast<uint32_t>(options.ReadInt32());
    if (rounds == 0 || rounds > KeyFileLimits().MaxBcryptRounds) WrongFormat();
    const TScSymmetricAlgorithm algorithm = ContainerCipherAlgorithm(AsText(cipherName));
    TBytes tag;
    // The tag follows the section in the outer data, so it is read before decryption starts.
    if (IsGCM(algorithm)) tag = reader.ReadBytes(kTagLength);
    // The section must fill whole blocks. With a block size of 16, for example, 160 bytes pass and
    // 161 are refused.
    if (section.size() % static_cast<size_t>(CipherFactory::GetBlockSize(algorithm)) != 0) WrongFormat();
    auto cipher = ContainerCipher(algorithm, password, salt, rounds);
    if (IsGCM(algorithm)) {
      // The tag is set before decryption so that the decryption can check it.
      cipher->SetTag(tag.data(), 0, kTagLength);
      // Package errors pass through unchanged, while any other Exception from the GCM decryption
      // becomes seWrongDataFormat.
      try {
        cipher->DecryptData(section.data(), static_cast<int32_t>(section.size()));
      } catch (const EScError&) {
        throw;
      } catch (const Exception&) {
        WrongFormat();
      }
    } else {
      cipher->DecryptData(section.data(), static_cast<int32_t>(section.size()));
    }
    // The cipher's key state is cleared once the section is plain.
    cipher->Burn();
  } else if (AsText(kdfName) != "none") {
    throw EScError(seUnsupportedKeyEncryption);
  }

  // The section starts with two 32-bit check values written equal. Data decrypted with a wrong key
  // almost never repeats them. Both are only compared for equality, so the order in which the two
  // reads run does not matter. Bytes after the key fields are not read.
  TSSHDataReader inner(section);
  if (inner.ReadInt32() != inner.ReadInt32()) WrongFormat();
  const auto typeBytes = inner.ReadString();
  const std::string_view type = AsText(typeBytes);
  TSSHKeyParts parts;
  // RSA fields are read in the order n, e, d, U, p, q.
  if (SameTextAscii(type, "ssh-rsa")) {
    parts.Algorithm = pkRSA;
    parts.RSA.N = inner.ReadBigInteger();
    parts.RSA.E = inner.ReadBigInteger();
    parts.RSA.D = inner.ReadBigInteger();
    parts.RSA.U = inner.ReadBigInteger();
    parts.RSA.P = inner.ReadBigInteger();
    parts.RSA.Q = inner.ReadBigInteger();
    if (!RSAFactorsFit(parts.RSA)) WrongFormat();
  } else if (SameTextAscii(type, "ssh-dss")) {
    parts.Algorithm = pkDSA;
    parts.DSA.P = inner.ReadBigInteger();
    parts.DSA.Q = inner.ReadBigInteger();
    parts.DSA.G = inner.ReadBigInteger();
    parts.DSA.Y = inner.ReadBigInteger();
    parts.DSA.X = inner.ReadBigInteger();
    if (!DSAValuesFit(parts.DSA)) WrongFormat();
  } else if (SameTextAscii(type, "ssh-ed25519")) {
    parts.Algorithm = pkEC;
    // The public point must be exactly 32 bytes long.
    const auto point = inner.ReadString();
    if (point.size() != 32) WrongFormat();
    TBytes privateKey = inner.ReadString();
    platform::SecureWipeOnExit wipePrivate(privateKey);
    // The private string is the seed and the public point again.
    if (privateKey.size() != 64 || !std::equal(point.begin(), point.end(), privateKey.begin() + 32)) WrongFormat();
    parts.EC.ECName = x25519;
    parts.EC.ECCryptography = CreateEd25519Curve();
    parts.EC.PublicPoint = parts.EC.ECCryptography->DecodePoint(point, 0, 32);
    parts.EC.PrivateKey = std::make_unique<T32BytesField>(std::span<const uint8_t>(privateKey.data(), 32));
  } else if (type.size() >= 11 && SameTextAscii(type.substr(0, 11), "ecdsa-sha2-")) {
    parts.Algorithm = pkEC;
    const auto curveName = inner.ReadString();
    parts.EC.ECCryptography = CreateSSHNamedCurve(AsText(curveName), parts.EC.ECName);
    if (!SSHTypeNamesCurve(type, parts.EC.ECName)) WrongFormat();
    const auto point = inner.ReadString();
    parts.EC.PublicPoint = parts.EC.ECCryptography->DecodePoint(point, 0, static_cast<int32_t>(point.size()));
    parts.EC.PrivateKey = inner.ReadBigInteger();
  } else {
    WrongFormat();
  }
  // The container names its key outside the encrypted section too; both must agree.
  if (EncodeSSHPublicKeyBlob(parts.Algorithm, parts.RSA, parts.DSA, parts.EC) != publicBlob) WrongFormat();
  // Errors from applying the parts other than seBrokenKey pass through unchanged.
  try {
    ApplySSHKeyParts(*this, parts);
  } catch (const EScError& e) {
    // Private values that do not fit the public key: damaged like any other part of the section.
    if (e.ErrorCode() == seBrokenKey) WrongFormat();
    throw;
  }
}

// Only Ed25519 keys are written. The output is magic, cipher and KDF names, KDF options, a count
// of 1, the public blob, the section, and the tag if there is one.
void TScKey::EncodeOpenSSHPrivateKey(TBytes& data, std::string_view password, TScSymmetricAlgorithm cipher) {
  // The key's lock is held for the whole encoding, so the fields read below belong to one state of
  // the key.
  std::lock_guard guard(GetLock());
  const auto* curve = dynamic_cast<const TScECCryptographyX25519*>(ec_.ECCryptography.get());
  const auto* privateKey = dynamic_cast<const T32BytesField*>(ec_.PrivateKey.get());
  // A missing curve object, private field or public point, or a key that is not EC, is reported as
  // a generic Exception rather than a package error.
  if (algorithm_ != pkEC || curve == nullptr || privateKey == nullptr || !ec_.PublicPoint)
    throw Exception("Internal Error");
  // An X25519 curve in any other mode is refused with seNotCompatibleFormatWithECKey.
  if (curve->Mode != TScECCryptographyX25519::kModeEd25519) throw EScError(seNotCompatibleFormatWithECKey);
  IScRandom& random = PackageRandom();

  const TBytes point = curve->EncodePoint(*ec_.PublicPoint);
  TWipingSSHDataStream section;
  uint8_t check[4];
  // One random value is written twice; these are the check values that the import compares.
  random.GetBytes(check, 4);
  section.WriteBuf(check);
  section.WriteBuf(check);
  section.WriteAString("ssh-ed25519");
  section.WriteString(point);
  {
    // The private string is the 32-byte seed followed by the 32-byte public point, 64 bytes in
    // all, which is the layout the import verifies.
    TBytes pair = privateKey->GetBytes();
    platform::SecureWipeOnExit wipePair(pair);
    pair.insert(pair.end(), point.begin(), point.end());
    section.WriteString(pair);
  }
  // This string fills the comment position after the private string; the import does not read it.
  section.WriteAString("eddsa-key");
  // The padding count runs from 1 to 16. A length of 150, for example, gives 16 - 6 = 10 bytes
  // valued 1 to 10, while a length already a multiple of 16 gets a full 16 bytes.
  const int32_t padding = 16 - section.Length() % 16;
  for (int32_t i = 1; i <= padding; ++i) section.WriteByte(static_cast<uint8_t>(i));
  TBytes body = section.GetBytes();
  platform::SecureWipeOnExit wipeBody(body);

  TSSHDataStream out;
  out.WriteBuf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kMagic.data()), kMagic.size()));
  TBytes tag;
  if (!password.empty()) {
    // The chosen cipher goes to its SSH name and back through the same check as on import, so
    // chacha20-poly1305 is refused here as well.
    const std::string cipherName = CipherFactory::CipherAlgorithmToSSHName(cipher);
    const TScSymmetricAlgorithm algorithm = ContainerCipherAlgorithm(cipherName);
    TBytes salt(16);
    random.GetBytes(salt.data(), 16);
    TSSHDataStream options;
    options.WriteString(salt);
    options.WriteInt32(static_cast<int32_t>(kWrittenRounds));
    auto encryptor = ContainerCipher(algorithm, password, salt, kWrittenRounds);
    // The body is encrypted in place and then wiped on exit like the plain copy.
    encryptor->EncryptData(body.data(), static_cast<int32_t>(body.size()));
    if (IsGCM(algorithm)) tag = encryptor->GetTag();
    encryptor->Burn();
    out.WriteAString(cipherName);
    out.WriteAString("bcrypt");
    out.WriteString(options.GetBytes());
  } else {
    // Without a password, the cipher and KDF are both "none", the options are empty and no tag
    // follows.
    out.WriteAString("none");
    out.WriteAString("none");
    out.WriteString({});
  }
  out.WriteInt32(1);
  out.WriteString(EncodeSSHPublicKeyBlob(algorithm_, rsa_, dsa_, ec_));
  out.WriteString(body);
  out.WriteBuf(tag);
  data = out.GetBytes();
}

}  // namespace zbx::secure
