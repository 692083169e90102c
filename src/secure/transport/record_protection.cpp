// The code of record_protection.h: protecting and unprotecting one TLS record in place.
#include "secure/transport/record_protection.h"

#include <algorithm>
#include <cstring>

#include "access/crypto_bytes.h"
#include "foundation/errors.h"
#include "platform/exception.h"
#include "platform/secure_wipe.h"
#include "secure/base/cipher_chacha20_poly1305.h"
#include "secure/base/hmac.h"
#include "secure/base/secret_release.h"

namespace zbx::secure {
namespace {

// Masks of all ones (true) or zero, without a branch on the values.
inline uint32_t CtIsZero(uint32_t x) { return 0u - (((x - 1) & ~x) >> 31); }
// Equal is zero difference; the ones masks these helpers return are combined with & and ~ so that
// no branch depends on a secret. CtIsZero works for every 32-bit x, because (x - 1) & ~x has its
// top bit set only when x is 0.
inline uint32_t CtEqual(uint32_t a, uint32_t b) { return CtIsZero(a ^ b); }
// a < b for values below 2^31.
inline uint32_t CtLess(uint32_t a, uint32_t b) { return 0u - ((a - b) >> 31); }
// a <= b is "not b < a", so it holds under the same below-2^31 bound as CtLess.
inline uint32_t CtLessOrEqual(uint32_t a, uint32_t b) { return ~CtLess(b, a); }

// The largest digest the read side accepts: it sizes the scratch buffer of CopyMacConstantTime,
// and TRecordReadProtection::SetKeys refuses longer MACs.
constexpr int32_t kMaxMacSize = 64;

[[noreturn]] void Fault(TScAlertDescription alert, TScErrorCode code) { throw ERecordFault(alert, code); }

// Writes the 5-byte record header with the length big-endian; for example, 300 gives the bytes
// 0x01 0x2C.
void PutHeader(uint8_t* record, uint8_t typeCode, const uint8_t version[2], int32_t length) {
  record[0] = typeCode;
  record[1] = version[0];
  record[2] = version[1];
  record[3] = static_cast<uint8_t>(length >> 8);
  record[4] = static_cast<uint8_t>(length);
}

// What the MAC of a record covers before the plaintext: sequence number, type, version (not
// under SSL 3.0), length. Answers its size (11 or 13 bytes).
uint32_t MacHeader(uint64_t sequence, uint8_t typeCode, const uint8_t version[2], uint32_t plainLength,
                   TScSSLProtocol protocol, uint8_t head[13]) {
  WriteUInt64BE(sequence, head);
  uint32_t n = 8;
  head[n++] = typeCode;
  // SSL 3.0 leaves the two version bytes out, so its header is 11 bytes instead of 13.
  if (protocol != spSsl3) {
    head[n++] = version[0];
    head[n++] = version[1];
  }
  head[n++] = static_cast<uint8_t>(plainLength >> 8);
  head[n++] = static_cast<uint8_t>(plainLength);
  return n;
}

// The MAC of a record: its header, then the plaintext.
void MacRecord(THashAlgorithm& mac, uint64_t sequence, uint8_t typeCode, const uint8_t version[2],
               const uint8_t* plain, int32_t plainLength, TScSSLProtocol protocol, TBytes& digest) {
  uint8_t head[13];
  const uint32_t n = MacHeader(sequence, typeCode, version, static_cast<uint32_t>(plainLength), protocol, head);
  mac.Initialize();
  mac.HashCore(head, n);
  mac.HashCore(plain, plainLength);
  mac.HashFinal(digest);
}

// The per-record nonce of ChaCha20-Poly1305 and TLS 1.3: the IV XOR the sequence number.
void SetSequenceNonce(TSymmetricAlgorithm& cipher, const TBytes& iv, uint64_t sequence) {
  // Assumes iv holds at least kAeadNonceSize bytes, as AeadNonce makes it.
  uint8_t nonce[kAeadNonceSize];
  std::memcpy(nonce, iv.data(), kAeadNonceSize);
  uint8_t counter[8];
  WriteUInt64BE(sequence, counter);
  // Sequence 1 flips only the low bit of the last nonce byte, so every record number gives a
  // distinct nonce under one key.
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= counter[i];
  cipher.SetIVBuffer(nonce, 0, kAeadNonceSize);
}

// Adds one to nonce bytes 4..11 as a big-endian counter; the carry stops at byte 4.
void IncrementNonce(TBytes& nonce) {
  // For example, bytes ending 00 FF become 01 00; bytes 0..3, the fixed IV, never change.
  for (int i = kAeadNonceSize - 1; i >= 4; --i)
    if (++nonce[static_cast<size_t>(i)] != 0) break;
}

bool HasExplicitNonce(const TSymmetricAlgorithm& cipher, TScSSLProtocol protocol) {
  return protocol != spTls13 && !IsChaCha20Poly1305(cipher);
}

void Release(std::unique_ptr<TSymmetricAlgorithm>& cipher) {
  // The key material is burnt before the object is destroyed.
  if (cipher) cipher->Burn();
  cipher.reset();
}

// The AEAD nonce of a newly installed direction: the fixed IV completed to 12 bytes.
TBytes AeadNonce(const uint8_t* fixedIV, int32_t fixedIVLength) {
  // A missing or out-of-range fixed IV is a decode_error; bytes past it stay zero until filled.
  if (fixedIV == nullptr || fixedIVLength < 4 || fixedIVLength > kAeadNonceSize)
    Fault(adDecodeError, seInvalidInputArgs);
  TBytes nonce(kAeadNonceSize, 0);
  std::memcpy(nonce.data(), fixedIV, static_cast<size_t>(fixedIVLength));
  return nonce;
}

// Copies the MAC that starts at the secret position macStart of p[0, n) into out, reading the
// same bytes whatever the position: it lies within the last 256 + macLength bytes before p[n - 1].
void CopyMacConstantTime(const uint8_t* p, int32_t n, uint32_t macStart, int32_t macLength, uint8_t* out) {
  uint8_t rotated[kMaxMacSize] = {};
  // The padding is at most 255 bytes plus its length byte, so the MAC cannot start before
  // scanStart; the loop reads exactly these bytes whatever macStart is.
  int32_t scanStart = std::max(0, n - 1 - 255 - macLength);
  uint32_t macEnd = macStart + static_cast<uint32_t>(macLength);
  uint32_t rotateBy = 0;
  int32_t slot = 0;
  for (int32_t j = scanStart; j < n - 1; ++j) {
    auto at = static_cast<uint32_t>(j);
    // Records which rotation slot the MAC's first byte falls into.
    rotateBy |= static_cast<uint32_t>(slot) & CtEqual(at, macStart);
    // Each MAC byte lands in slot (j - scanStart) mod macLength, and every slot is filled exactly
    // once.
    rotated[slot] |= static_cast<uint8_t>(p[j] & CtLessOrEqual(macStart, at) & CtLess(at, macEnd));
    if (++slot == macLength) slot = 0;
  }
  // Undoes the rotation: out[k] = rotated[(rotateBy + k) mod macLength]. With macLength 20 and
  // rotateBy 7, out[0] is rotated[7] and out[13] is rotated[0].
  for (int32_t k = 0; k < macLength; ++k) {
    uint32_t want = rotateBy + static_cast<uint32_t>(k);
    // want is below 2 * macLength, so one conditional subtraction gives the modulus.
    want -= static_cast<uint32_t>(macLength) & CtLessOrEqual(static_cast<uint32_t>(macLength), want);
    uint8_t value = 0;
    // Every slot is read for each output byte, so the access pattern does not reveal rotateBy.
    for (int32_t m = 0; m < macLength; ++m)
      value |= static_cast<uint8_t>(rotated[m] & CtEqual(static_cast<uint32_t>(m), want));
    out[k] = value;
  }
  platform::SecureWipe(rotated, sizeof rotated);
}

}  // namespace

// Decided by the cipher object's dynamic type.
bool IsChaCha20Poly1305(const TSymmetricAlgorithm& cipher) {
  return dynamic_cast<const TCipher_Chacha20Poly1305*>(&cipher) != nullptr;
}

// --- TRecordWriteProtection ---

void TRecordWriteProtection::SetKeys(std::unique_ptr<TSymmetricAlgorithm> cipher, const uint8_t* fixedIV,
                                     int32_t fixedIVLength, std::unique_ptr<THashAlgorithm> mac, IScRandom& random) {
  // The IV is checked and built before the old cipher is released, so a throw leaves the previous
  // keys in place.
  if (!cipher) throw EScError(seInvalidInputArgs);
  TBytes iv;
  if (cipher->GetMode() == cmGCM) {
    iv = AeadNonce(fixedIV, fixedIVLength);
    // The bytes after the fixed IV start random and serve as the first explicit nonce, which
    // IncrementNonce then advances record by record.
    random.GetBytes(iv.data() + fixedIVLength, kAeadNonceSize - fixedIVLength);
  } else if (cipher->GetMode() == cmCBC) {
    // For CBC this is only a buffer; Protect fills it with a fresh random IV per record under TLS
    // 1.1 and 1.2.
    iv.resize(static_cast<size_t>(cipher->BlockSize));
  }
  Release(cipher_);
  cipher_ = std::move(cipher);
  mac_ = std::move(mac);
  iv_ = std::move(iv);
  // Each new key set counts records from zero.
  Sequence = 0;
}

void TRecordWriteProtection::Clear() {
  Release(cipher_);
  mac_.reset();
  platform::SecureWipe(iv_);
  iv_.clear();
  Sequence = 0;
}

// Builds the whole record at `record` (header, optional explicit IV or nonce, ciphertext, MAC or
// tag) and answers its total size. The caller must provide room for the header, the length and the
// expansion.
int32_t TRecordWriteProtection::Protect(uint8_t* record, const uint8_t* data, int32_t length, TScContentType type,
                                        const uint8_t version[2], TScSSLProtocol protocol, bool clear,
                                        IScRandom& random) {
  uint8_t typeCode = ContentTypeToWire(type);
  uint8_t* fragment = record + kRecordHeaderSize;
  // Before keys are installed, or when clear is asked for, the data goes out as plaintext and the
  // sequence number does not advance.
  if (!cipher_ || clear) {
    if (length > 0) std::memcpy(fragment, data, static_cast<size_t>(length));
    PutHeader(record, typeCode, version, length);
    return kRecordHeaderSize + length;
  }
  TScCipherMode mode = cipher_->GetMode();
  int32_t explicitLength = 0;
  if (mode == cmCBC && (protocol == spTls11 || protocol == spTls12)) {
    explicitLength = cipher_->BlockSize;
    random.GetBytes(iv_.data(), explicitLength);
    cipher_->SetIVBuffer(iv_.data(), 0, explicitLength);
    std::memcpy(fragment, iv_.data(), static_cast<size_t>(explicitLength));
  } else if (mode == cmGCM && HasExplicitNonce(*cipher_, protocol)) {
    explicitLength = 8;
    cipher_->SetIVBuffer(iv_.data(), 0, kAeadNonceSize);
    std::memcpy(fragment, iv_.data() + 4, 8);
    IncrementNonce(iv_);
  } else if (mode == cmGCM) {
    SetSequenceNonce(*cipher_, iv_, Sequence);
  }
  uint8_t* body = fragment + explicitLength;
  if (length > 0) std::memcpy(body, data, static_cast<size_t>(length));
  int32_t fragmentLength = length;
  int32_t macLength = 0;
  // MAC-then-encrypt: the digest is appended after the plaintext and is encrypted with it. AEAD
  // suites install no MAC.
  if (mac_) {
    MacRecord(*mac_, Sequence, typeCode, version, body, fragmentLength, protocol, digest_);
    macLength = static_cast<int32_t>(digest_.size());
    std::memcpy(body + fragmentLength, digest_.data(), digest_.size());
  }
  int32_t recordLength = 0;
  switch (mode) {
    case cmECB: recordLength = fragmentLength + macLength; break;
    case cmCBC: {
      int32_t blockSize = cipher_->BlockSize;
      // Pads so that fragment + MAC + length byte fill whole blocks. With block 16, 100 bytes and
      // a 20-byte MAC, 121 % 16 = 9 and pad = 7, giving 128 bytes.
      int32_t pad = (blockSize - (fragmentLength + macLength + 1) % blockSize) % blockSize;
      uint8_t* padding = body + fragmentLength + macLength;
      // SSL 3.0 leaves the padding bytes' content free; TLS requires each to equal the pad length.
      if (protocol == spSsl3)
        random.GetBytes(padding, pad);
      else
        std::memset(padding, pad, static_cast<size_t>(pad));
      padding[pad] = static_cast<uint8_t>(pad);
      recordLength = fragmentLength + macLength + pad + 1;
      break;
    }
    case cmGCM: {
      uint8_t aad[13];
      int32_t aadLength;
      if (protocol == spTls13) {
        // TLS 1.3 encrypts the real content type after the data and shows application_data
        // outside; its AAD is the outer header, whose length counts the tag.
        body[fragmentLength++] = typeCode;
        typeCode = ContentTypeToWire(ctApplicationData);
        PutHeader(aad, typeCode, version, fragmentLength + kAeadTagSize);
        aadLength = kRecordHeaderSize;
      } else {
        // Below TLS 1.3 the AAD is the sequence number plus a header carrying the plaintext
        // length.
        WriteUInt64BE(Sequence, aad);
        PutHeader(aad + 8, typeCode, version, fragmentLength);
        aadLength = 13;
      }
      cipher_->SetAADBuffer(aad, 0, aadLength);
      recordLength = fragmentLength;
      break;
    }
    default: ZBX_ASSERT(false, "ScSSLRecordLayer");
  }
  // Encryption is in place and covers data, MAC and padding, but never the explicit IV or nonce in
  // front.
  cipher_->EncryptData(body, recordLength);
  int32_t total = explicitLength + recordLength;
  if (mode == cmGCM) {
    TBytes tag = cipher_->GetTag();
    std::memcpy(body + recordLength, tag.data(), kAeadTagSize);
    total += kAeadTagSize;
  }
  // Advances only once the record has been fully built; the header then gets the final protected
  // length.
  ++Sequence;
  PutHeader(record, typeCode, version, total);
  return kRecordHeaderSize + total;
}

// --- TRecordReadProtection ---

void TRecordReadProtection::SetKeys(std::unique_ptr<TSymmetricAlgorithm> cipher, const uint8_t* fixedIV,
                                    int32_t fixedIVLength, std::unique_ptr<THashAlgorithm> mac) {
  // The constant-time MAC copy holds at most kMaxMacSize bytes (TLS MACs have 16 to 48).
  if (!cipher || (mac && mac->GetHashSize() > kMaxMacSize)) throw EScError(seInvalidInputArgs);
  TBytes iv;
  if (cipher->GetMode() == cmGCM) iv = AeadNonce(fixedIV, fixedIVLength);
  Release(cipher_);
  cipher_ = std::move(cipher);
  mac_ = std::move(mac);
  // The secret-length MAC may be absent; UnprotectCBC then falls back to the plain MAC with dummy
  // hashing.
  secretLengthMac_ = mac_ ? TSecretLengthHMAC::Create(*mac_) : nullptr;
  iv_ = std::move(iv);
  // Without a MAC this is empty, so its size gives macLength 0 in the unprotect paths.
  receivedMac_.assign(mac_ ? static_cast<size_t>(mac_->GetHashSize()) : 0, 0);
  // The most a CBC check feeds its throwaway hash: the padding's worth of blocks and one more.
  filler_.assign(256 + 2 * 128, 0);
  Sequence = 0;
}

void TRecordReadProtection::Clear() {
  Release(cipher_);
  mac_.reset();
  secretLengthMac_.reset();
  platform::SecureWipe(iv_);
  iv_.clear();
  Sequence = 0;
}

// The header bytes of the received record supply the type and version covered by the MAC.
void TRecordReadProtection::ComputeMac(const uint8_t* header, const uint8_t* plain, int32_t plainLength,
                                       TScSSLProtocol protocol) {
  MacRecord(*mac_, Sequence, header[0], header + 1, plain, plainLength, protocol, digest_);
}

// Needs read keys installed. A record that faults does not advance Sequence, since the increment
// comes after the mode's check.
TUnprotectedRecord TRecordReadProtection::Unprotect(uint8_t* record, int32_t fragmentLength,
                                                    TScSSLProtocol protocol) {
  // A stream record may carry an empty plaintext: its fragment is then just the MAC. A CBC
  // fragment needs one byte more (checked with the padding).
  if (mac_ && mac_->GetHashSize() > fragmentLength) Fault(adBadRecordMac, seInvalidMessageLength);
  TUnprotectedRecord result;
  switch (cipher_->GetMode()) {
    case cmECB: result = UnprotectStream(record, fragmentLength, protocol); break;
    case cmCBC: result = UnprotectCBC(record, fragmentLength, protocol); break;
    case cmGCM: result = UnprotectAEAD(record, fragmentLength, protocol); break;
    default: ZBX_ASSERT(false, "ScSSLRecordLayer");
  }
  ++Sequence;
  return result;
}

// ECB-mode ciphers are handled as stream ciphers here: there is no padding, so the fragment is the
// plaintext followed by the MAC.
TUnprotectedRecord TRecordReadProtection::UnprotectStream(uint8_t* record, int32_t n, TScSSLProtocol protocol) {
  uint8_t* p = record + kRecordHeaderSize;
  cipher_->DecryptData(p, n);
  int32_t macLength = static_cast<int32_t>(receivedMac_.size());
  int32_t plainLength = n - macLength;
  if (mac_) {
    ComputeMac(record, p, plainLength, protocol);
    if (ConstantTimeDiff(digest_.data(), p + plainLength, macLength) != 0) Fault(adBadRecordMac, seCorruptMessage);
  }
  return {kRecordHeaderSize, plainLength, ContentTypeFromWire(record[0])};
}

TUnprotectedRecord TRecordReadProtection::UnprotectCBC(uint8_t* record, int32_t n, TScSSLProtocol protocol) {
  int32_t blockSize = cipher_->BlockSize;
  // A fragment that is not whole blocks cannot be CBC; its length is public, so it is refused at
  // once.
  if (n % blockSize != 0) Fault(adBadRecordMac, seInvalidMessageLength);
  uint8_t* p = record + kRecordHeaderSize;
  // In TLS 1.1 and 1.2 the first block is the record's IV and is not plaintext.
  if (protocol == spTls11 || protocol == spTls12) {
    cipher_->SetIVBuffer(p, 0, blockSize);
    p += blockSize;
    n -= blockSize;
  }
  int32_t macLength = static_cast<int32_t>(receivedMac_.size());
  // Too short for a MAC and the padding length byte whatever the padding: public, refused early.
  if (n < macLength + 1) Fault(adBadRecordMac, seInvalidMessageLength);
  cipher_->DecryptData(p, n);

  // The last decrypted byte is the padding length. Until the verdict, it and everything derived
  // from it stay secret and are handled without branches.
  uint32_t pad = p[n - 1];
  // The most padding that still leaves room for the MAC. With n 128 and a 20-byte MAC this is 107;
  // a good pad of 7 then leaves 100 plaintext bytes.
  auto maxPad = static_cast<uint32_t>(n - macLength - 1);
  uint32_t good = CtLessOrEqual(pad, maxPad);
  if (protocol != spSsl3) {
    // Always checks the same min(256, n) bytes; only those within pad of the end must equal pad,
    // the length byte included.
    int32_t toCheck = std::min(256, n);
    for (int32_t i = 0; i < toCheck; ++i) {
      uint32_t inPadding = CtLessOrEqual(static_cast<uint32_t>(i), pad);
      good &= ~(inPadding & ~CtIsZero(p[n - 1 - i] ^ pad));
    }
  }
  // A bad padding counts as none: the MAC is checked over the longest plaintext instead.
  uint32_t plainLength = maxPad - (pad & good);
  if (secretLengthMac_) {
    CopyMacConstantTime(p, n, plainLength, macLength, receivedMac_.data());
    uint8_t header[13];
    const uint32_t headerLength = MacHeader(Sequence, record[0], record + 1, plainLength, protocol, header);
    digest_.resize(static_cast<size_t>(macLength));
    // The padding is at most 255 bytes, so the plaintext is between maxPad - 255 and maxPad bytes
    // long; the MAC is computed over that whole range.
    const uint32_t shortest = maxPad > 255 ? maxPad - 255 : 0;
    secretLengthMac_->Compute(header, headerLength, p, plainLength, shortest, maxPad, digest_.data());
    good &= CtIsZero(ConstantTimeDiff(digest_.data(), receivedMac_.data(), macLength));
  } else if (mac_) {
    CopyMacConstantTime(p, n, plainLength, macLength, receivedMac_.data());
    ComputeMac(record, p, static_cast<int32_t>(plainLength), protocol);
    good &= CtIsZero(ConstantTimeDiff(digest_.data(), receivedMac_.data(), macLength));
    // Hash compression calls of the inner hash for this plaintext and for the longest one; the
    // difference goes through the MAC again as throwaway input.
    const auto* hmac = dynamic_cast<const THMAC*>(mac_.get());
    // 128-byte-block hashes use 16 length bytes, others 64-byte blocks and 8.
    uint32_t shift = hmac != nullptr && hmac->BlockSize() == 128 ? 7 : 6;
    uint32_t blockBytes = 1u << shift;
    uint32_t fixed = blockBytes + 13 + 1 + (blockBytes == 128 ? 16 : 8) + blockBytes - 1;
    // For SHA-1 with 100 plaintext bytes and maxPad 107: fixed is 149, used is 249 >> 6 = 3, and
    // most is 256 >> 6 = 4, so 65 filler bytes are hashed.
    uint32_t used = (fixed + plainLength) >> shift;
    uint32_t most = (fixed + maxPad) >> shift;
    mac_->Initialize();
    mac_->HashCore(filler_.data(), static_cast<int64_t>(((most - used) << shift) + 1));
  }
  // The verdict is public, and so is the plaintext's length once the record is accepted.
  ReleaseSecret(&good, sizeof good);
  // Any failure, whether padding or MAC, gives the same bad_record_mac.
  if (good == 0) Fault(adBadRecordMac, seCorruptMessage);
  ReleaseSecret(&plainLength, sizeof plainLength);
  // The plaintext offset counts the header and, under TLS 1.1 and 1.2, the IV block.
  return {static_cast<int32_t>(p - record), static_cast<int32_t>(plainLength), ContentTypeFromWire(record[0])};
}

TUnprotectedRecord TRecordReadProtection::UnprotectAEAD(uint8_t* record, int32_t n, TScSSLProtocol protocol) {
  uint8_t* p = record + kRecordHeaderSize;
  bool tls13 = protocol == spTls13;
  if (HasExplicitNonce(*cipher_, protocol)) {
    if (n < 8 + kAeadTagSize) Fault(adBadRecordMac, seInvalidMessageLength);
    // The record's 8 explicit bytes complete the 4-byte fixed IV into the nonce.
    std::memcpy(iv_.data() + 4, p, 8);
    cipher_->SetIVBuffer(iv_.data(), 0, kAeadNonceSize);
    p += 8;
    n -= 8;
  } else {
    if (n < kAeadTagSize) Fault(adBadRecordMac, seInvalidMessageLength);
    SetSequenceNonce(*cipher_, iv_, Sequence);
  }
  int32_t plainLength = n - kAeadTagSize;
  uint8_t aad[13];
  int32_t aadLength;
  if (tls13) {
    // The TLS 1.3 AAD is the outer header as received, its length counting the tag.
    PutHeader(aad, record[0], record + 1, n);
    aadLength = kRecordHeaderSize;
  } else {
    WriteUInt64BE(Sequence, aad);
    PutHeader(aad + 8, record[0], record + 1, plainLength);
    aadLength = 13;
  }
  cipher_->SetAADBuffer(aad, 0, aadLength);
  // The tag is the last kAeadTagSize bytes after the ciphertext.
  cipher_->SetTag(p, plainLength, kAeadTagSize);
  try {
    cipher_->DecryptData(p, plainLength);
  } catch (const EScError&) {
    // Errors of the library's own kind pass through unchanged; any other exception from decryption
    // counts as a failed tag.
    throw;
  } catch (const Exception&) {
    // The tag did not match; the cipher has wiped the output.
    Fault(adBadRecordMac, seCorruptMessage);
  }
  TScContentType type = ContentTypeFromWire(record[0]);
  // The decrypted length before padding and the inner type are removed.
  const int32_t innerLength = plainLength;
  if (tls13) {
    // The record authenticated: what its plaintext holds is the peer's doing, not a forgery.
    while (plainLength > 0 && p[plainLength - 1] == 0) --plainLength;
    // All zeros leaves no content type.
    if (plainLength == 0) Fault(adUnexpectedMessage, seCorruptMessage);
    type = ContentTypeFromWire(p[--plainLength]);
    // TLS 1.3 never protects ChangeCipherSpec, so one found inside a record is refused.
    if (type == ctChangeCipherSpec) Fault(adUnexpectedMessage, seCorruptMessage);
  }
  return {static_cast<int32_t>(p - record), plainLength, type, innerLength};
}

}  // namespace zbx::secure
