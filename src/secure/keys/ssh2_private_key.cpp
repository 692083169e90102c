// SSH2 private keys: the ssh.com format inside the "SSH2 ENCRYPTED PRIVATE KEY" armour.
#include "secure/base/cipher_factory.h"
#include "platform/secure_wipe.h"
#include "secure/base/sc_error.h"
#include "secure/keys/key.h"
#include "secure/keys/key_derivation_processor.h"
#include "secure/keys/ssh_key_parts.h"

namespace zbx::secure {
namespace {

// The import refuses any file whose first word is not this value, and the encoder writes it first.
constexpr uint32_t kMagic = 0x3F6FF9EB;
constexpr std::string_view kRSAType = "if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}";
constexpr std::string_view kDSAType = "dl-modp{sign{dsa-nist-sha1},dh{plain}}";
constexpr std::string_view kCipherName = "3des-cbc";
// Encrypted key data must be a whole number of these blocks. The encoder pads to this size only
// when it has a password.
constexpr int32_t kBlockSize = 8;

[[noreturn]] void Broken() { throw EScError(seBrokenKey); }

// 3DES-CBC under MD5(password) and MD5(password, MD5(password)), IV zero: the format's own.
std::unique_ptr<TSymmetricAlgorithm> FormatCipher(std::string_view password) {
  TBytes key;
  // The derived key is wiped when FormatCipher returns, after CreateCipher has been given it.
  platform::SecureWipeOnExit wipeKey(key);
  TScKeyDerivationProcessor::DeriveKeyPBKDF1(key, shMD5, password, {}, CipherFactory::GetKeySize(saTripleDES_cbc), 1,
                                             true);
  // The IV is eight zero bytes.
  return CipherFactory::CreateCipher(saTripleDES_cbc, key, TBytes(kBlockSize, 0));
}

void PutUInt32(TBytes& data, size_t at, uint32_t value) {
  // The value is written big-endian over bytes that already exist. Both callers write at offsets
  // that earlier writes have already filled.
  for (int i = 0; i < 4; ++i) data[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void ReadKeyData(const TBytes& blob, TSSHKeyParts& parts);

}  // namespace

void TScKey::ImportSSH2PrivateKey(TBytes& data, std::string_view password) {
  TSSH2DataReader reader(data);
  if (static_cast<uint32_t>(reader.ReadInt32()) != kMagic) Broken();
  // The stored total length is skipped unchecked.
  reader.ReadInt32();  // total length
  const auto type = reader.ReadString();
  TSSHKeyParts parts;
  if (AsText(type) == kRSAType)
    parts.Algorithm = pkRSA;
  else if (AsText(type) == kDSAType)
    parts.Algorithm = pkDSA;
  else
    Broken();
  const auto cipherName = reader.ReadString();
  TBytes blob = reader.ReadString();
  // The blob, which after decryption holds the key in the clear, is wiped when the import leaves
  // by any path.
  platform::SecureWipeOnExit wipeBlob(blob);
  if (AsText(cipherName) == kCipherName) {
    // 3DES-CBC works on whole blocks, so ciphertext of another length cannot be decrypted.
    if (blob.size() % kBlockSize != 0) Broken();
    auto cipher = FormatCipher(password);
    cipher->DecryptData(blob.data(), static_cast<int32_t>(blob.size()));
    cipher->Burn();
  } else if (AsText(cipherName) != "none") {
    Broken();
  }

  const bool encrypted = AsText(cipherName) == kCipherName;
  try {
    ReadKeyData(blob, parts);
  } catch (const EScError& e) {
    // Key data that runs out after decryption is what a wrong password gives.
    if (encrypted && e.ErrorCode() == seUnexpectedEOP) Broken();
    throw;
  }
  ApplySSHKeyParts(*this, parts);
}

namespace {

void ReadKeyData(const TBytes& blob, TSSHKeyParts& parts) {
  TSSH2DataReader inner(blob);
  // The inner length word is skipped. The encoder sets it to the data length without padding.
  inner.ReadInt32();  // L
  if (parts.Algorithm == pkRSA) {
    // The values are read in the order E, D, N, U, Q, P, which is the same order
    // EncodeSSH2PrivateKey writes them.
    parts.RSA.E = inner.ReadSSH2BigInteger();
    parts.RSA.D = inner.ReadSSH2BigInteger();
    parts.RSA.N = inner.ReadSSH2BigInteger();
    parts.RSA.U = inner.ReadSSH2BigInteger();
    parts.RSA.Q = inner.ReadSSH2BigInteger();
    parts.RSA.P = inner.ReadSSH2BigInteger();
    // A wrong password or a damaged file gives numbers that are no key.
    if (!RSAFactorsFit(parts.RSA)) Broken();
  } else {
    // This zero word, written by the encoder before the DSA values, is read and ignored.
    inner.ReadInt32();
    parts.DSA.P = inner.ReadSSH2BigInteger();
    parts.DSA.G = inner.ReadSSH2BigInteger();
    parts.DSA.Q = inner.ReadSSH2BigInteger();
    parts.DSA.Y = inner.ReadSSH2BigInteger();
    parts.DSA.X = inner.ReadSSH2BigInteger();
    if (!DSAValuesFit(parts.DSA)) Broken();
  }
}

}  // namespace

void TScKey::EncodeSSH2PrivateKey(TBytes& data, std::string_view password) {
  // The key's lock is held for the whole encoding, so its values cannot change between writes.
  std::lock_guard guard(GetLock());
  if (algorithm_ == pkEC) throw EScError(seNotCompatibleFormatWithECKey);
  if (!GetIsPrivate()) throw EScError(seBrokenKey);
  TWipingSSHDataStream stream;
  stream.WriteInt32(0);  // L
  if (algorithm_ == pkRSA) {
    // The write order must match ReadKeyData exactly, or an import would read the values into the
    // wrong fields.
    for (const auto* value : {&rsa_.E, &rsa_.D, &rsa_.N, &rsa_.U, &rsa_.Q, &rsa_.P}) stream.WriteSSH2BigInteger(**value);
  } else {
    stream.WriteInt32(0);
    for (const auto* value : {&dsa_.P, &dsa_.G, &dsa_.Q, &dsa_.Y, &dsa_.X}) stream.WriteSSH2BigInteger(**value);
  }
  int32_t padding = 0;
  if (!password.empty() && stream.Length() % kBlockSize != 0) {
    // For example, 141 bytes leaves a remainder of 5, so 3 bytes each holding the value 3 bring
    // the data to 144.
    padding = kBlockSize - stream.Length() % kBlockSize;
    for (int32_t i = 0; i < padding; ++i) stream.WriteByte(static_cast<uint8_t>(padding));
  }
  TBytes blob = stream.GetBytes();
  platform::SecureWipeOnExit wipeBlob(blob);
  // The inner length is the key data after its own four bytes, without the padding. For example,
  // 144 - 3 - 4 = 137.
  PutUInt32(blob, 0, static_cast<uint32_t>(blob.size()) - static_cast<uint32_t>(padding) - 4);
  if (!password.empty()) {
    auto cipher = FormatCipher(password);
    cipher->EncryptData(blob.data(), static_cast<int32_t>(blob.size()));
    cipher->Burn();
  }
  TSSHDataStream out;
  out.WriteInt32(static_cast<int32_t>(kMagic));
  // This is a placeholder, patched once the output's full size is known.
  out.WriteInt32(0);  // total length
  out.WriteAString(algorithm_ == pkRSA ? kRSAType : kDSAType);
  out.WriteAString(password.empty() ? "none" : kCipherName);
  out.WriteString(blob);
  data = out.GetBytes();
  // The total length counts the whole output, including the magic and this field itself.
  PutUInt32(data, 4, static_cast<uint32_t>(data.size()));
}

}  // namespace zbx::secure
