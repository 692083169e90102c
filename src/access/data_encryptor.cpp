// The code of data_encryptor.h: encrypts and decrypts single values with a key derived from a password. Used by the
// data-access framework and the SQL engine.
#include "access/data_encryptor.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "access/cipher_blowfish.h"
#include "access/cipher_messages.h"
#include "access/cipher_cast128.h"
#include "access/cipher_des.h"
#include "access/cipher_rc4.h"
#include "access/cipher_rijndael.h"
#include "access/crypto_bytes.h"
#include "access/hash_md5.h"
#include "access/hash_sha1.h"
#include "access/hash_sha256.h"
#include "access/hash_sha512.h"
#include "access/random_generator.h"
#include "foundation/blob.h"
#include "foundation/encoding.h"
#include "foundation/hex_text.h"
#include "foundation/memory_utils.h"
#include "foundation/utf_text.h"
#include "platform/secure_wipe.h"

namespace zbx {

const uint8_t EncryptedDataTag[16] = {0xC5, 0x44, 0xE5, 0x29, 0x2C, 0x9C, 0x42, 0xA5,
                                      0xB9, 0x4F, 0xE2, 0x79, 0x12, 0x70, 0x29, 0x01};

namespace {

// 16 tag bytes followed by the 8 random IV bytes.
constexpr int32_t kHeaderSize = 24;   // tag and IV bytes
// 24 header bytes plus the 4-byte check value and the 4-byte length, so the plain value starts at
// byte 32.
constexpr int32_t kPlainOffset = 32;  // after the check value and the length
constexpr uint32_t kCheckValue = 0x3C5A96E1;
// Indexed by TCRHashAlgorithm: SHA-1 20, MD5 16, SHA-256 32, SHA-512 64.
constexpr int32_t kDigestSizes[4] = {20, 16, 32, 64};

[[noreturn]] void InvalidSize() { throw Exception("Invalid encrypted data size"); }

[[noreturn]] void CannotEncrypt(DataType dataType) {
  throw Exception("Data type can't be encrypted: " + std::to_string(dataType));
}

// The three AES values share one cipher class, and KeyBytes picks their key length. A value
// outside the enum leaves the switch and raises.
std::unique_ptr<TSymmetricAlgorithm> CreateCipher(TCREncryptionAlgorithm algorithm) {
  switch (algorithm) {
    case eaTripleDES: return std::make_unique<TCipher_3DES>();
    case eaBlowfish: return std::make_unique<TCipher_Blowfish>();
    case eaAES128:
    case eaAES192:
    case eaAES256: return std::make_unique<TCipher_Rijndael>();
    case eaCast128: return std::make_unique<TCipher_Cast128>();
    case eaRC4: return std::make_unique<TCipher_RC4>();
  }
  throw Exception("Invalid encryption algorithm: " + std::to_string(algorithm));
}

// Derived-key bytes used as the key: AES by name, the others their largest key up to 32.
int32_t KeyBytes(TCREncryptionAlgorithm algorithm) {
  // Indexed by the enum value 0..6 with no range check. The derived key is 20 + 16 + 32 + 64 = 132
  // bytes, so every entry fits in it.
  static constexpr int32_t kKeyBytes[7] = {24, 32, 16, 24, 32, 16, 32};
  return kKeyBytes[algorithm];
}

}  // namespace

// A stored value as a run of spans: one for a value in memory, one per piece for a blob.
// Positions are offsets in the value.
class TEncryptedSpans {
public:
  // used shrinks under Keep, while size keeps the original extent so that Wipe can clear it.
  struct Span {
    uint8_t* data;
    uint32_t used;
    TBlobPiece* piece;  // nil for a value in memory
    uint32_t size;      // the bytes it held before Keep
  };

  TEncryptedSpans(uint8_t* data, uint32_t size) { spans_.push_back({data, size, nullptr, size}); }
  // Empty pieces are skipped, so positions in the value run through the used bytes of the pieces
  // in order.
  explicit TEncryptedSpans(TBlob& blob) {
    for (TBlobPiece* p = blob.FirstPiece(); p != nullptr; p = p->Next)
      if (p->Used > 0) spans_.push_back({GetBlobPieceData(p), p->Used, p, p->Used});
  }

  // Copies `count` bytes from (toStream false) or to (toStream true) the value at `position`.
  void Copy(uint64_t position, uint8_t* buffer, uint32_t count, bool toStream) {
    // Accumulates each span's start. A span is touched only when position lies before its end, and
    // because position advances, a copy continues into later spans. Bytes past the last span are
    // silently not copied.
    uint64_t start = 0;
    for (const Span& s : spans_) {
      if (count == 0) return;
      uint64_t end = start + s.used;
      if (position < end) {
        auto offset = static_cast<uint32_t>(position - start);
        uint32_t n = std::min<uint32_t>(count, s.used - offset);
        if (toStream)
          std::memcpy(s.data + offset, buffer, n);
        else
          std::memcpy(buffer, s.data + offset, n);
        buffer += n;
        position += n;
        count -= n;
      }
      start = end;
    }
  }

  // Decrypts `count` bytes at `position` in place, continuing the cipher's CBC chain;
  // blocks inside one span are decrypted where they lie, a block across spans in `block`.
  void Decrypt(TSymmetricAlgorithm& cipher, uint64_t position, uint64_t count, uint8_t* block) {
    // Finds the span holding position. Whole blocks inside that span are decrypted where they lie.
    // When less than a block is left in the span, the straddling block is gathered into block,
    // decrypted and scattered back. Example with bs 8 and a first span of 13 bytes: 8 bytes are
    // decrypted in place, then 5 bytes from this span and 3 from the next form one block.
    const auto bs = static_cast<uint32_t>(cipher.BlockSize);
    uint64_t start = 0;
    size_t index = 0;
    while (count > 0) {
      while (index < spans_.size() && position >= start + spans_[index].used) start += spans_[index++].used;
      ZBX_ASSERT(index < spans_.size(), "CREncryption");
      const Span& s = spans_[index];
      auto offset = static_cast<uint32_t>(position - start);
      uint64_t inside = std::min<uint64_t>(count, s.used - offset);
      auto whole = static_cast<uint32_t>(inside - inside % bs);
      if (whole > 0) {
        cipher.DecryptBuffer(s.data + offset, s.data + offset, static_cast<int32_t>(whole));
        position += whole;
        count -= whole;
        continue;
      }
      auto n = static_cast<uint32_t>(std::min<uint64_t>(bs, count));
      Copy(position, block, n, false);
      cipher.DecryptBuffer(block, block, static_cast<int32_t>(n));
      Copy(position, block, n, true);
      position += n;
      count -= n;
    }
  }

  // Keeps the `length` bytes at `position`: each span moves its share of them to its start
  // and holds only that share.
  void Keep(uint64_t position, uint64_t length) {
    uint64_t start = 0;
    for (Span& s : spans_) {
      uint64_t end = start + s.used;
      uint64_t lo = std::max(start, position), hi = std::min(end, position + length);
      uint32_t kept = hi > lo ? static_cast<uint32_t>(hi - lo) : 0;
      if (kept > 0) std::memmove(s.data, s.data + (lo - start), kept);
      s.used = kept;
      if (s.piece != nullptr) s.piece->Used = kept;
      start = end;
    }
  }

  // Zeroes every byte the spans held before Keep: the plain text where it was decrypted as well
  // as where Keep moved it.
  void Wipe() {
    // Clears size bytes, not used bytes, so the decrypted bytes past the kept share are zeroed as
    // well.
    for (const Span& s : spans_) std::memset(s.data, 0, s.size);
  }

  const std::vector<Span>& Spans() const { return spans_; }

private:
  std::vector<Span> spans_;
};

// ---- the shared generator ----

namespace {
// Guards creation and destruction of the shared generator.
std::mutex randomLock;
std::unique_ptr<TScRandomLFSR> encryptorRandom;
}  // namespace

// Creates the generator on first call under randomLock and returns the same object afterwards.
TScRandomLFSR& EncryptorRandom() {
  std::lock_guard<std::mutex> guard(randomLock);
  if (!encryptorRandom) encryptorRandom = std::make_unique<TScRandomLFSR>();
  return *encryptorRandom;
}

// Destroys the generator; the next EncryptorRandom call creates a new one.
void FiniDataEncryptor() {
  std::lock_guard<std::mutex> guard(randomLock);
  encryptorRandom.reset();
}

// ---- TCREncryptor ----

TCREncryptor::TCREncryptor() {
  // The slots follow TCRHashAlgorithm, so HashAlgorithm indexes hashes_ directly.
  hashes_[haSHA1] = std::make_unique<THash_SHA1>();
  hashes_[haMD5] = std::make_unique<THash_MD5>();
  hashes_[haSHA2_256] = std::make_unique<THash_SHA2_256>();
  hashes_[haSHA2_512] = std::make_unique<THash_SHA2_512>();
  // Makes sure the shared generator exists before any encryption.
  EncryptorRandom();
}

TCREncryptor::~TCREncryptor() {
  // Clears the key material and the scratch block before the memory is released.
  platform::SecureWipe(derivedKey_);
  platform::SecureWipe(scratch_, sizeof scratch_);
}

void TCREncryptor::SetEncryptionAlgorithm(TCREncryptionAlgorithm value) {
  // The same value keeps the keyed cipher. A new value drops it, so the next CheckCipher creates
  // and keys a cipher of the new algorithm.
  if (value == encryptionAlgorithm_) return;
  encryptionAlgorithm_ = value;
  cipher_.reset();
}

void TCREncryptor::SetPassword(std::string_view value) {
  // After a non-empty password, an empty one leaves the old derived key in place, and CheckCipher
  // then raises because password_ is empty.
  if (value == password_) return;
  password_ = value;
  DeriveKey();
  cipher_.reset();
  CheckCipher();
}

// The key is the concatenation, in hashes_ order, of the SHA-1, MD5, SHA-256 and SHA-512 digests
// of the same bytes: 132 bytes. The cipher uses the first KeyBytes of them.
void TCREncryptor::DeriveKey() {
  if (password_.empty()) return;
  for (auto& hash : hashes_) hash->Initialize();
  // The UTF-16LE of the password's bytes, one to one: binary passwords stay distinct.
  TBytes bytes = Encoding::GetUnicode()->GetBytes(KeyTextToUtf16(password_));
  // Wipes the old key before clearing it, so its bytes do not linger in freed storage.
  platform::SecureWipe(derivedKey_);
  derivedKey_.clear();
  for (auto& hash : hashes_) {
    TBytes digest = hash->ComputeHash(bytes);
    derivedKey_.insert(derivedKey_.end(), digest.begin(), digest.end());
  }
  platform::SecureWipe(bytes);
}

void TCREncryptor::CheckCipher() {
  // Refreshed on every call, so a changed HashAlgorithm takes effect at the next operation.
  currentHash_ = hashes_[HashAlgorithm].get();
  if (!cipher_) {
    cipher_ = CreateCipher(encryptionAlgorithm_);
    cipher_->SetMode(cmCBC);
  }
  // RC4 is rekeyed on every call, so every value starts from the same key stream. Other ciphers
  // are keyed once after creation.
  if (!cipher_->KeySet() || encryptionAlgorithm_ == eaRC4) {
    if (password_.empty()) throw Exception("Key is invalid. Set Key or Password first");
    cipher_->SetKey(derivedKey_.data(), KeyBytes(encryptionAlgorithm_));
  }
}

int32_t TCREncryptor::DigestSize() const {
  return DataHeader == ehTagAndHash ? kDigestSizes[HashAlgorithm] : 0;
}

// With ehNone the result is the same size as the input and len is left unchanged. There is no tag,
// length or digest, and the IV is all zero.
void TCREncryptor::EncryptBytes(TBytes& result, const uint8_t* data, uint32_t& len) {
  CheckCipher();
  if (DataHeader == ehNone) {
    result.assign(data, data + len);
    cipher_->ClearIV();
    cipher_->EncryptData(result.data(), static_cast<int32_t>(result.size()));
    return;
  }
  const int32_t h = DigestSize();
  const auto bs = static_cast<uint64_t>(cipher_->BlockSize);
  // Worked example with len 10, h 20 and bs 8: (10 + 20 + 8) / 8 = 4, plus 1 gives 5 blocks, so d
  // = 40 and the result is 64 bytes. The extra block leaves at least one byte of random padding
  // even when len + h + 8 is a multiple of bs.
  uint64_t d = bs * ((uint64_t{len} + static_cast<uint64_t>(h) + 8) / bs + 1);
  // Keeps the total within int32, the type the cipher calls and the random range take.
  if (kHeaderSize + d > 0x7FFFFFFF) throw Exception("Value is too large to encrypt");
  result.assign(static_cast<size_t>(kHeaderSize + d), 0);
  uint8_t* out = result.data();
  std::memcpy(out, EncryptedDataTag, 16);
  // The same 8 random bytes are stored at 16..23 and used as the IV.
  EncryptorRandom().GetBytesRange(result, 16, 8);
  cipher_->SetIVBuffer(out, 16, 8);
  WriteUInt32LE(kCheckValue, out + kHeaderSize);
  WriteUInt32LE(len, out + kHeaderSize + 4);
  if (len > 0) std::memcpy(out + kPlainOffset, data, len);
  // Random padding fills the space from the end of the value up to the digest.
  EncryptorRandom().GetBytesRange(result, kPlainOffset + static_cast<int32_t>(len),
                                  static_cast<int32_t>(d - len - static_cast<uint64_t>(h) - 8));
  if (h > 0) {
    currentHash_->Initialize();
    // The digest covers the plain value only, not the check value, the length or the padding.
    currentHash_->HashCore(data, len);
    TBytes digest;
    currentHash_->HashFinal(digest);
    // Reinitialises the hash so that it is ready for its next use.
    currentHash_->Initialize();
    std::memcpy(out + kHeaderSize + d - static_cast<uint64_t>(h), digest.data(), static_cast<size_t>(h));
  }
  // Encrypts the d - h bytes from offset 24 in place, starting with the check value; the digest
  // after them stays in the clear.
  cipher_->Encrypt(out, kHeaderSize, static_cast<int32_t>(d) - h, out, kHeaderSize);
  // len becomes the full stored size, header included.
  len = static_cast<uint32_t>(kHeaderSize + d);
}

// Only the five string and byte types can be encrypted; any other type raises.
void TCREncryptor::EncryptValue(Variant& value, const void* data, DataType dataType, uint32_t& len) {
  if (dataType != dtString && dataType != dtWideString && dataType != dtBytes && dataType != dtMemo &&
      dataType != dtWideMemo)
    CannotEncrypt(dataType);
  TBytes encrypted;
  EncryptBytes(encrypted, static_cast<const uint8_t*>(data), len);
  auto n = static_cast<int32_t>(encrypted.size());
  // dtBytes stays binary. The 8-bit text types use 2 hex characters per byte. dtWideString reports
  // len in characters, 2n, and dtWideMemo reports it in bytes, 4n. For example, a 64-byte result
  // gives 128 characters, or 256 bytes for dtWideMemo.
  switch (dataType) {
    case dtBytes:
      value = Variant::FromBytes(encrypted.data(), encrypted.size());
      len = static_cast<uint32_t>(n);
      break;
    case dtString:
    case dtMemo: {
      std::string text(2 * static_cast<size_t>(n), '\0');
      BinToHexA(encrypted.data(), text.data(), n);
      value = dataType == dtString ? Variant::FromAnsiString(text)
                                   : Variant::FromBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      len = static_cast<uint32_t>(2 * n);
      break;
    }
    default: {
      std::u16string text(2 * static_cast<size_t>(n), u'\0');
      BinToHexW(encrypted.data(), text.data(), n);
      if (dataType == dtWideString) {
        value = Variant::FromUnicodeString(text);
        len = static_cast<uint32_t>(2 * n);
      } else {
        value = Variant::FromBytes(reinterpret_cast<const uint8_t*>(text.data()), 2 * text.size());
        len = static_cast<uint32_t>(4 * n);
      }
      break;
    }
  }
}

// Compares over the hash's own digest size and reinitialises the hash for its next use.
bool TCREncryptor::DigestMatches(const uint8_t* stored) {
  TBytes digest;
  currentHash_->HashFinal(digest);
  currentHash_->Initialize();
  return ConstantTimeDiff(digest.data(), stored, static_cast<int32_t>(digest.size())) == 0;
}

void TCREncryptor::DecryptValue(void* data, DataType dataType, uint32_t& len, uint8_t& status) {
  ZBX_ASSERT(data != nullptr, "CREncryption");
  CheckCipher();
  if (dataType == dtBlob) {
    DecryptBlob(*static_cast<TBlob*>(data), len, status);
    return;
  }
  auto* bytes = static_cast<uint8_t*>(data);
  // Defaults to not-encrypted, so every early return leaves the value as it was.
  status = kNotEncryptedStatus;
  const bool tagged = DataHeader != ehNone;
  switch (dataType) {
    case dtString:
    case dtMemo: {
      auto* text = static_cast<char*>(data);
      // dtString takes its length from the terminator, while dtMemo uses the len it was given.
      if (dataType == dtString) len = static_cast<uint32_t>(std::strlen(text));
      // 32 hex characters make the 16-byte tag. Only those are decoded, into scratch_, and
      // compared before the value itself is touched.
      if (tagged && (len < 32 || HexToBinA(text, scratch_, 16) < 16 || std::memcmp(scratch_, EncryptedDataTag, 16) != 0))
        return;
      // Decodes into the buffer the text occupies, and len becomes the decoded byte count of at
      // most len / 2.
      len = static_cast<uint32_t>(HexToBinA(text, bytes, static_cast<int32_t>(len / 2)));
      break;
    }
    case dtWideString:
    case dtWideMemo: {
      auto* text = static_cast<char16_t*>(data);
      if (dataType == dtWideString) len = static_cast<uint32_t>(StrLenW(text));
      if (tagged && (len < 32 || HexToBinW(text, scratch_, 16) < 16 || std::memcmp(scratch_, EncryptedDataTag, 16) != 0))
        return;
      len = static_cast<uint32_t>(HexToBinW(text, bytes, static_cast<int32_t>(len / 2)));
      break;
    }
    case dtBytes:
      if (tagged && (len < 16 || std::memcmp(bytes, EncryptedDataTag, 16) != 0)) return;
      break;
    default:
      // Tagged mode accepts no other type. With ehNone, any other type falls through to the raw
      // decryption below.
      if (tagged) CannotEncrypt(dataType);
      break;
  }
  // With ehNone there is no tag to recognise, so all len bytes are decrypted from a zero IV and
  // reported as decrypted.
  if (!tagged) {
    status = kDecryptedStatus;
    cipher_->ClearIV();
    if (len > 0x7FFFFFFF) InvalidSize();
    cipher_->DecryptData(bytes, static_cast<int32_t>(len));
    return;
  }
  if (len > 0x7FFFFFFF) InvalidSize();
  TEncryptedSpans spans(bytes, len);
  // Only dtBytes trims, because a fixed-size byte field pads the stored value with zeros.
  DecryptTagged(spans, len, dataType == dtBytes, len, status);
}

// The blob's pieces become spans, so decryption happens in the pieces without joining them. A blob
// is never trimmed.
void TCREncryptor::DecryptBlob(TBlob& blob, uint32_t& len, uint8_t& status) {
  TEncryptedSpans spans(blob);
  uint64_t size = blob.GetSize();
  if (size > 0x7FFFFFFF) InvalidSize();
  if (DataHeader == ehNone) {
    cipher_->ClearIV();
    spans.Decrypt(*cipher_, 0, size, scratch_);
    len = static_cast<uint32_t>(size);
    status = kDecryptedStatus;
    return;
  }
  status = kNotEncryptedStatus;
  uint8_t tag[16];
  if (size < 16) return;
  // The tag may straddle pieces, so it is copied out before the comparison.
  spans.Copy(0, tag, 16, false);
  if (std::memcmp(tag, EncryptedDataTag, 16) != 0) return;
  DecryptTagged(spans, static_cast<uint32_t>(size), false, len, status);
}

void TCREncryptor::DecryptTagged(TEncryptedSpans& spans, uint32_t size, bool trimZeros, uint32_t& len,
                                 uint8_t& status) {
  const auto h = static_cast<uint32_t>(DigestSize());
  const auto bs = static_cast<uint32_t>(cipher_->BlockSize);
  // The smallest value holds the header, the check value, the length and the digest.
  if (size < h + kPlainOffset) InvalidSize();
  uint32_t rest = size - kHeaderSize;
  uint8_t iv[8];
  spans.Copy(16, iv, 8, false);
  cipher_->SetIVBuffer(iv, 0, 8);
  if (trimZeros) {
    // Zero bytes that pad the value to its field size; whole blocks come back.
    uint8_t last = 0;
    while (rest > bs && (spans.Copy(kHeaderSize + rest - 1, &last, 1, false), last == 0)) --rest;
    uint32_t rounded = (rest + bs - 1) / bs * bs;
    if (rounded <= size - kHeaderSize) rest = rounded;
  }
  // Trimming may leave less than the check value, the length and the digest.
  if (rest % bs != 0 || rest < h + 8) InvalidSize();
  if (h > 0) currentHash_->Initialize();
  const uint32_t encrypted = rest - h;
  // Only the first block is decrypted at first, to read the length before the rest is decrypted.
  const uint32_t n = std::min(bs, encrypted);
  spans.Copy(kHeaderSize, scratch_, n, false);
  cipher_->DecryptBuffer(scratch_, scratch_, static_cast<int32_t>(n));
  const uint32_t plainLength = ReadUInt32LE(scratch_ + 4);
  // A length larger than the room after the check value and length field means a wrong key or
  // damaged data. scratch_ is cleared before raising.
  if (plainLength > encrypted - 8) {
    std::memset(scratch_, 0, sizeof scratch_);
    throw EInvalidEncData(SEncryptedDataCorrupt);
  }
  // Writes the decrypted first block back into place, so the value continues in the buffer.
  spans.Copy(kHeaderSize, scratch_, n, true);
  std::memset(scratch_, 0, sizeof scratch_);
  // More is decrypted only when the value runs past the first block, continuing the CBC chain.
  // With bs 16 and length 5, the 8 plain bytes already decrypted suffice, and the padding stays
  // encrypted until Keep drops it.
  if (n - 8 < plainLength) spans.Decrypt(*cipher_, kHeaderSize + n, encrypted - n, scratch_);
  uint8_t stored[64];
  // The digest is copied out before Keep can move plain text over it.
  if (h > 0) spans.Copy(kHeaderSize + encrypted, stored, h, false);
  // Moves the plain value to the start of the buffer or blob.
  spans.Keep(kPlainOffset, plainLength);
  status = kDecryptedStatus;
  len = plainLength;
  if (h == 0) return;
  // Hashes the kept spans in order, which is exactly the plain value.
  for (const auto& s : spans.Spans()) currentHash_->HashCore(s.data, s.used);
  if (DigestMatches(stored)) return;
  // ihIgnoreError hands out the plain value even though its digest did not match.
  if (InvalidHashAction == ihIgnoreError) return;
  // Plain text that failed its check is not handed out, nor left in the caller's buffer.
  spans.Wipe();
  std::memset(scratch_, 0, sizeof scratch_);
  // ihFail raises after the wipe; ihSkipData falls through to report length 0 with the skipped
  // status.
  if (InvalidHashAction == ihFail) throw EInvalidHash("Encrypted data is corrupt - Invalid hash");
  len = 0;
  status = kSkippedStatus;
}

// ---- password text ----

TBytes TCREncryptor::EncryptPassword(const TBytes& value) const {
  // A bitwise complement. Applying it twice restores the input, which is why DecryptPassword
  // reuses it.
  TBytes result(value.size());
  for (size_t i = 0; i < value.size(); ++i) result[i] = static_cast<uint8_t>(~value[i]);
  return result;
}

TBytes TCREncryptor::DecryptPassword(const TBytes& value) const { return EncryptPassword(value); }

std::string TCREncryptor::EncodePassword() const {
  if (password_.empty()) return {};
  // Uses the same UTF-16LE bytes as key derivation, complemented and written as hex.
  TBytes bytes = EncryptPassword(Encoding::GetUnicode()->GetBytes(KeyTextToUtf16(password_)));
  std::string text(2 * bytes.size(), '\0');
  BinToHexA(bytes.data(), text.data(), static_cast<int32_t>(bytes.size()));
  return text;
}

void TCREncryptor::DecodePassword(std::string_view text) {
  TBytes bytes(text.size() / 2);
  // Shrinks the buffer to the byte count that HexToBinA actually decoded.
  bytes.resize(static_cast<size_t>(HexToBinA(text.data(), bytes.data(), static_cast<int32_t>(bytes.size()))));
  std::u16string wide = Encoding::GetUnicode()->GetWideString(DecryptPassword(bytes));
  // Goes through SetPassword, so the key is derived again and a new cipher is keyed.
  SetPassword(Utf16ToKeyText(wide));
}

// ---- TCREncryptorUtils ----

TEncryptMethod TCREncryptorUtils::GetEncryptMethod(TCREncryptor* encryptor) {
  // Each callable keeps the raw pointer, so the encryptor must outlive every callable made from
  // it.
  return [encryptor](TBytes& result, const uint8_t* data, uint32_t& len) { encryptor->EncryptBytes(result, data, len); };
}

TEncryptValueMethod TCREncryptorUtils::GetEncryptValueMethod(TCREncryptor* encryptor) {
  return [encryptor](Variant& value, const void* data, DataType dataType, uint32_t& len) {
    encryptor->EncryptValue(value, data, dataType, len);
  };
}

TDecryptMethod TCREncryptorUtils::GetDecryptMethod(TCREncryptor* encryptor) {
  return [encryptor](void* data, DataType dataType, uint32_t& len, uint8_t& status) {
    encryptor->DecryptValue(data, dataType, len, status);
  };
}

}  // namespace zbx
