// The storage's item container and its cipher.
#include "secure/keys/item_container.h"

#include <algorithm>
#include <cstring>

#include "access/hash_sha1.h"
#include "foundation/base64.h"
#include "platform/secure_wipe.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/sc_error.h"
#include "secure/keys/ssh_key_parts.h"

namespace zbx::secure {
namespace {

// A SHA-1 digest is 20 bytes; it ends every container body.
constexpr size_t kDigestSize = 20;
constexpr size_t kMarkerSize = 4;

TBytes Sha1Of(std::span<const uint8_t> bytes) {
  THash_SHA1 sha1;
  return sha1.ComputeHash(bytes);
}

std::span<const uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool IsItemContainer(std::span<const uint8_t> data) {
  // The length test comes first, so input shorter than four bytes is never indexed.
  if (data.size() < kMarkerSize || data[0] != 'Q' || data[1] != 'Z') return false;
  return (data[2] == 'P' || data[2] == 'E') && (data[3] == '1' || data[3] == '2');
}

void TransformWithStorageCipher(std::span<uint8_t> data, TScSymmetricAlgorithm algorithm, std::string_view password,
                                bool encrypt) {
  // The 20-byte SHA-1 of the password is cut or zero-padded to the key size: a 32-byte key gets 12
  // zero bytes, and a 16-byte key keeps the first 16 digest bytes.
  TBytes key = Sha1Of(BytesOf(password));
  platform::SecureWipeOnExit wipeKey(key);
  key.resize(static_cast<size_t>(CipherFactory::GetKeySize(algorithm)), 0);
  const TBytes iv(static_cast<size_t>(CipherFactory::GetBlockSize(algorithm)), 0);
  auto cipher = CipherFactory::CreateCipher(algorithm, key, iv);
  if (encrypt)
    cipher->EncryptData(data.data(), static_cast<int32_t>(data.size()));
  else
    cipher->DecryptData(data.data(), static_cast<int32_t>(data.size()));
  cipher->Burn();
}

TBytes OpenItemContainer(std::span<const uint8_t> data, TScSymmetricAlgorithm algorithm, std::string_view password) {
  if (!IsItemContainer(data)) throw EScError(seWrongDataFormat);
  TBytes body = TBase64::DecodeRange(data, static_cast<int32_t>(kMarkerSize),
                                     static_cast<int32_t>(data.size() - kMarkerSize));
  // The test applies to the decoded body: 25 bytes leave a 5-byte record and a 20-byte digest,
  // while 24 bytes are rejected.
  if (body.size() <= kDigestSize + 4) {
    WipeBytes(body);
    throw EScError(seWrongDataFormat);
  }
  const size_t m = body.size() - kDigestSize;
  const std::span<uint8_t> record(body.data(), m);
  const std::span<const uint8_t> digest(body.data() + m, kDigestSize);
  const bool version1 = data[3] == '1';
  // Hashes record as it stands when called, so its result depends on whether decryption has run
  // yet.
  const auto digestMatches = [&] {
    const TBytes computed = Sha1Of(record);
    return std::equal(computed.begin(), computed.end(), digest.begin());
  };
  try {
    // Version 1 checks the digest over the stored, still encrypted bytes before decrypting;
    // version 2 checks afterwards over the plain record, so a wrong password shows up as
    // seWrongDataFormat.
    if (version1 && !digestMatches()) throw EScError(seWrongDataFormat);
    if (!password.empty() && data[2] == 'E') TransformWithStorageCipher(record, algorithm, password, false);
    if (!version1 && !digestMatches()) throw EScError(seWrongDataFormat);
  } catch (...) {
    WipeBytes(body);
    throw;
  }
  // Dropping the trailing digest leaves the record, decrypted in place.
  body.resize(m);
  return body;
}

TBytes SealItemContainer(std::span<const uint8_t> record, TScSymmetricAlgorithm algorithm,
                         std::string_view password) {
  TBytes payload(record.begin(), record.end());
  platform::SecureWipeOnExit wipePayload(payload);
  // The digest covers the plain record and is taken before encryption, as version 2, the version
  // written in the marker, requires.
  const TBytes digest = Sha1Of(record);
  const bool encrypted = !password.empty();
  if (encrypted) TransformWithStorageCipher(payload, algorithm, password, true);
  payload.insert(payload.end(), digest.begin(), digest.end());
  const TBytes text = TBase64::Encode(payload);
  TBytes result{'Q', 'Z', static_cast<uint8_t>(encrypted ? 'E' : 'P'), '2'};
  result.insert(result.end(), text.begin(), text.end());
  return result;
}

}  // namespace zbx::secure
