// The data encryptor: key derivation, the stored layout, recognition of plain values,
// damaged values, blobs, and the password text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "access/data_encryptor.h"
#include "access/hash_md5.h"
#include "access/hash_sha1.h"
#include "access/hash_sha256.h"
#include "access/hash_sha512.h"
#include "cipher_factory.h"
#include "error_message.h"
#include "foundation/blob.h"
#include "foundation/encoding.h"
#include "foundation/hex_text.h"
#include "foundation/shared_object.h"
#include "foundation/utf_text.h"
#include "support/vector_file.h"

namespace zbx {
namespace {

using test::ToHex;

// kCipherNames below follows this order entry by entry, naming the cipher each algorithm uses; all
// three AES sizes share "AES".
constexpr TCREncryptionAlgorithm kAlgorithms[] = {eaTripleDES, eaBlowfish, eaAES128, eaAES192,
                                                  eaAES256,    eaCast128,  eaRC4};
constexpr TCRHashAlgorithm kHashes[] = {haSHA1, haMD5, haSHA2_256, haSHA2_512};
constexpr const char* kCipherNames[] = {"3DES", "Blowfish", "AES", "AES", "AES", "CAST128", "RC4"};

// Byte i is first + 7 * i, wrapping past 255; Bytes(3) gives 01 08 0F.
TBytes Bytes(size_t n, uint8_t first = 1) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + 7 * i);
  return b;
}

// All encryptors share one non-ASCII password, which KeyAndLayout and
// UntaggedValuesAreDeterministicCBC rebuild the key from.
std::unique_ptr<TCREncryptor> MakeEncryptor(TCREncryptionAlgorithm algorithm, TCRHashAlgorithm hash = haSHA1,
                                            TCREncDataHeader header = ehTagAndHash) {
  auto e = std::make_unique<TCREncryptor>();
  e->SetEncryptionAlgorithm(algorithm);
  e->HashAlgorithm = hash;
  e->DataHeader = header;
  e->SetPassword("secret \xC3\xA4");
  return e;
}

// EncryptBytes updates len in place, and it must match the size of the result.
TBytes Encrypt(TCREncryptor& e, const TBytes& plain) {
  TBytes result;
  uint32_t len = static_cast<uint32_t>(plain.size());
  e.EncryptBytes(result, plain.data(), len);
  EXPECT_EQ(len, result.size());
  return result;
}

// Decrypts a dtBytes value in place; answers the status and keeps the plain bytes.
uint8_t Decrypt(TCREncryptor& e, TBytes& value) {
  uint32_t len = static_cast<uint32_t>(value.size());
  uint8_t status = 0xFF, empty = 0;
  // An empty value points at a one-byte local, so DecryptValue never sees a null pointer.
  e.DecryptValue(value.empty() ? &empty : value.data(), dtBytes, len, status);
  // Status 1 means the value was not recognised as encrypted and is left whole; otherwise it is
  // cut to the plain length.
  value.resize(status == 1 ? value.size() : len);
  return status;
}

TEST(DataEncryptor, KeyAndLayout) {
  // The key is the leading bytes of SHA-1 | MD5 | SHA-256 | SHA-512 of the password's
  // UTF-16LE bytes; the region after the tag and IV is one CBC run from IV || zeros.
  const std::string password = "secret \xC3\xA4";
  TBytes unicode = Encoding::GetUnicode()->GetBytes(ConvertToUnicodeString(password));
  TBytes derived;
  for (TBytes d : {THash_SHA1().ComputeHash(unicode), THash_MD5().ComputeHash(unicode),
                   THash_SHA2_256().ComputeHash(unicode), THash_SHA2_512().ComputeHash(unicode)})
    derived.insert(derived.end(), d.begin(), d.end());
  // 20 + 16 + 32 + 64 = 132 bytes, enough for the longest key.
  ASSERT_EQ(derived.size(), 132u);
  // Key bytes per algorithm in kAlgorithms order: 3DES 24, Blowfish 32, AES 16, 24 and 32,
  // CAST-128 16, RC4 32, each the leading part of the derived bytes.
  const size_t keyBytes[] = {24, 32, 16, 24, 32, 16, 32};
  TBytes plain = Bytes(21);
  for (size_t a = 0; a < 7; ++a) {
    SCOPED_TRACE(kCipherNames[a]);
    auto e = MakeEncryptor(kAlgorithms[a]);
    TBytes stored = Encrypt(*e, plain);
    // The first 16 bytes are the fixed tag, the same for every algorithm.
    EXPECT_EQ(ToHex(TBytes(stored.begin(), stored.begin() + 16)), "c544e5292c9c42a5b94fe27912702901");

    auto cipher = test::MakeCipher(kCipherNames[a]);
    cipher->SetKey(TBytes(derived.begin(), derived.begin() + static_cast<long>(keyBytes[a])));
    // The IV comes from the 8 bytes after the tag; a longer block's IV is zero-filled past them.
    cipher->SetIVBuffer(stored.data(), 16, 8);
    // Beyond its first 8 bytes (16 hex characters) the IV must be all zeros.
    EXPECT_EQ(ToHex(cipher->IV()).substr(16), std::string(2 * cipher->IV().size() - 16, '0'));
    // The encrypted region lies between the 24-byte tag-and-IV header and the 20-byte SHA-1
    // digest.
    TBytes region(stored.begin() + 24, stored.end() - 20);
    cipher->DecryptBuffer(region.data(), region.data(), static_cast<int32_t>(region.size()));
    // Offset 4 holds the plain length, 21, with its upper three bytes zero; the plain bytes start
    // at offset 8.
    EXPECT_EQ(region[4], 21);
    EXPECT_EQ(region[5] | region[6] | region[7], 0);
    EXPECT_EQ(ToHex(TBytes(region.begin() + 8, region.begin() + 29)), ToHex(plain));
    // The digest at the end is SHA-1 of the plain bytes, not of the encrypted ones.
    EXPECT_EQ(ToHex(TBytes(stored.end() - 20, stored.end())), ToHex(THash_SHA1().ComputeHash(plain)));
  }
}

TEST(DataEncryptor, Sizes) {
  struct Case {
    TCREncryptionAlgorithm algorithm;
    TCRHashAlgorithm hash;
    TCREncDataHeader header;
    size_t plain, stored;
  } cases[] = {
      {eaBlowfish, haSHA1, ehTagAndHash, 0, 56},     // d = 32: 12 encrypted bytes and a 20-byte digest
      {eaAES128, haSHA2_256, ehTagAndHash, 100, 168},  // d = 144: encrypted region 112
      {eaAES128, haSHA1, ehTag, 8, 56},              // d = 32: a whole block of padding
      {eaAES256, haSHA2_512, ehTagAndHash, 1, 24 + 80},
      {eaRC4, haMD5, ehTagAndHash, 7, 24 + 32},
      {eaTripleDES, haMD5, ehTag, 16, 24 + 32},
      {eaCast128, haSHA1, ehNone, 13, 13},
      {eaAES192, haSHA1, ehNone, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.algorithm) + "/" + std::to_string(c.hash) + "/" + std::to_string(c.header) +
                 " " + std::to_string(c.plain));
    auto e = MakeEncryptor(c.algorithm, c.hash, c.header);
    TBytes plain = Bytes(c.plain), stored = Encrypt(*e, plain);
    EXPECT_EQ(stored.size(), c.stored);
    EXPECT_EQ(Decrypt(*e, stored), 0);
    EXPECT_EQ(ToHex(stored), ToHex(plain));
  }

  // As text: 112 upper-case hex characters.
  auto e = MakeEncryptor(eaBlowfish);
  Variant value;
  uint32_t len = 0;
  // Encrypting an empty string yields the same 56 stored bytes as the empty Blowfish row above,
  // written as two hex characters each, so 112.
  e->EncryptValue(value, "", dtString, len);
  EXPECT_EQ(len, 112u);
  const std::string& text = value.AnsiText();
  EXPECT_EQ(text.size(), 112u);
  EXPECT_EQ(text.substr(0, 32), "C544E5292C9C42A5B94FE27912702901");
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(DataEncryptor, UntaggedValuesAreDeterministicCBC) {
  for (size_t length : {1u, 8u, 15u, 33u}) {
    auto e = MakeEncryptor(eaBlowfish, haSHA1, ehNone);
    // Two encryptions of one value agree: without a header no random IV is drawn.
    TBytes plain = Bytes(length), a = Encrypt(*e, plain), b = Encrypt(*e, plain);
    EXPECT_EQ(ToHex(a), ToHex(b));
    // CBC from a zero IV under the derived key.
    TCipher_Blowfish reference;
    TBytes unicode = Encoding::GetUnicode()->GetBytes(ConvertToUnicodeString("secret \xC3\xA4"));
    TBytes key = THash_SHA1().ComputeHash(unicode), md5 = THash_MD5().ComputeHash(unicode);
    // Blowfish's 32-byte key is the 20 SHA-1 bytes followed by 12 MD5 bytes.
    key.insert(key.end(), md5.begin(), md5.begin() + 12);
    reference.SetKey(key);
    TBytes expected = plain;
    // The reference cipher gets no IV, and lengths 1, 15 and 33 leave a partial final block.
    reference.EncryptBuffer(expected.data(), expected.data(), static_cast<int32_t>(length));
    EXPECT_EQ(ToHex(a), ToHex(expected));
    EXPECT_EQ(Decrypt(*e, a), 0);
    EXPECT_EQ(ToHex(a), ToHex(plain));
  }
}

TEST(DataEncryptor, PlainValuesComeBackUnchanged) {
  auto e = MakeEncryptor(eaAES128);
  uint32_t len = 0;
  uint8_t status = 0xFF;
  // 31 characters: too short to hold the tag.
  std::string shortText = std::string("C544E5292C9C42A5B94FE27912702901").substr(0, 31);
  std::string copy = shortText;
  e->DecryptValue(copy.data(), dtString, len, status);
  // Status 1: the text is handed back untouched.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(copy, shortText);
  // Hex text that does not start with the tag.
  std::string other = std::string(32, '0') + std::string(80, 'A');
  copy = other;
  e->DecryptValue(copy.data(), dtString, len, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(copy, other);
  // Text that is not hex at all.
  std::u16string wide = u"plain text value that is long enough for a tag";
  std::u16string wideCopy = wide;
  e->DecryptValue(wideCopy.data(), dtWideString, len, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(wideCopy, wide);
  // 15 bytes that start like the tag.
  TBytes fifteen(EncryptedDataTag, EncryptedDataTag + 15);
  EXPECT_EQ(Decrypt(*e, fifteen), 1);
  // Decrypt keeps the full size on status 1, so nothing was cut.
  EXPECT_EQ(fifteen.size(), 15u);
}

TEST(DataEncryptor, DamagedValues) {
  auto e = MakeEncryptor(eaBlowfish);
  TBytes stored = Encrypt(*e, Bytes(30));

  // A length less 24 that is not a whole number of blocks, or a value too short.
  for (size_t cut : {size_t{3}, stored.size() - 40}) {
    uint32_t len = 0;
    // The hex buffer is sized for the shortened value and filled by BinToHexA.
    std::string hex(2 * (stored.size() - cut), '0');
    BinToHexA(stored.data(), hex.data(), static_cast<int32_t>(stored.size() - cut));
    uint8_t status;
    // The cut value is decrypted as hex text, where its size is checked before any decryption.
    EXPECT_EQ(MessageOf([&] { e->DecryptValue(hex.data(), dtString, len, status); }), "Invalid encrypted data size");
  }

  // A dtBytes value whose zero tail, once trimmed, leaves no room for the digest.
  auto sha = MakeEncryptor(eaTripleDES, haSHA2_256);
  // Trailing zeros are trimmed as field padding, leaving only the 16 tag bytes, too few for a
  // 32-byte SHA-256 digest.
  TBytes zeros(EncryptedDataTag, EncryptedDataTag + 16);
  zeros.resize(72, 0);
  EXPECT_EQ(MessageOf([&] { Decrypt(*sha, zeros); }), "Invalid encrypted data size");

  // The high byte of the stored length flipped (through the clear IV it chains into).
  TBytes tampered = stored;
  // Byte 23 is the IV's last byte; CBC XORs it into byte 7 of the first decrypted block, the top
  // byte of the stored length.
  tampered[23] ^= 0x40;
  std::string message = MessageOf<EInvalidEncData>([&] { Decrypt(*e, tampered); });
  EXPECT_EQ(message, "Encrypted data is corrupt");

  // A changed digest byte, by the action chosen.
  TBytes bad = stored;
  // The last byte belongs to the digest, so the decrypted data is intact but fails its check.
  bad.back() ^= 1;
  TBytes value = bad;
  e->InvalidHashAction = ihFail;
  EXPECT_EQ(MessageOf<EInvalidHash>([&] { Decrypt(*e, value); }), "Encrypted data is corrupt - Invalid hash");
  // After ihFail the buffer holds zeros where the plain bytes would have been.
  EXPECT_EQ(ToHex(TBytes(value.begin(), value.begin() + 30)), std::string(60, '0'));  // nothing handed out
  value = bad;
  e->InvalidHashAction = ihSkipData;
  uint32_t len = static_cast<uint32_t>(value.size());
  uint8_t status = 0xFF;
  // ihSkipData does not raise: it reports status 2 and a length of 0.
  e->DecryptValue(value.data(), dtBytes, len, status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(len, 0u);
  value = bad;
  e->InvalidHashAction = ihIgnoreError;
  // ihIgnoreError hands out the plain bytes despite the bad digest.
  EXPECT_EQ(Decrypt(*e, value), 0);
  EXPECT_EQ(ToHex(value), ToHex(Bytes(30)));
}

TEST(DataEncryptor, ZeroPaddedBytes) {
  // A dtBytes field holds the value and zero bytes up to its size.
  for (TCREncryptionAlgorithm algorithm : {eaBlowfish, eaAES256, eaRC4}) {
    auto e = MakeEncryptor(algorithm, haMD5);
    for (size_t padding : {1u, 7u, 40u}) {
      TBytes value = Encrypt(*e, Bytes(19));
      // Zeros up to the field's size are appended, as a fixed-size bytes field would store them.
      value.resize(value.size() + padding, 0);
      EXPECT_EQ(Decrypt(*e, value), 0) << algorithm << " " << padding;
      EXPECT_EQ(ToHex(value), ToHex(Bytes(19)));
    }
  }
}

// A blob holding `bytes` in pieces of the given sizes (the last takes the rest).
Ref<TBlob> BlobOf(const TBytes& bytes, std::vector<uint32_t> sizes) {
  Ref<TBlob> blob = MakeShared<TBlob>();
  TCRBlobData* data = blob->GetData();
  size_t at = 0;
  for (size_t i = 0; at < bytes.size(); ++i) {
    // Past the listed sizes one piece takes whatever is left.
    uint32_t n = i < sizes.size() ? sizes[i] : static_cast<uint32_t>(bytes.size() - at);
    // A listed size larger than the remainder is cut to it; empty input makes no pieces.
    n = std::min<uint32_t>(n, static_cast<uint32_t>(bytes.size() - at));
    TBlobPiece* piece;
    data->AllocPiece(piece, n);
    std::memcpy(GetBlobPieceData(piece), bytes.data() + at, n);
    piece->Used = n;
    data->AppendPiece(piece);
    at += n;
  }
  // Marks the blob as holding a value, including when it has no pieces.
  data->IsNull = false;
  return blob;
}

// A value whose digest does not match leaves no plain text behind, in memory or in a blob's pieces:
// neither where it was decrypted nor where it was moved to, whether the failure raises or the
// value is skipped.
TEST(DataEncryptor, RefusedDigestLeavesNoPlainText) {
  // Tests that a range holds only zero bytes.
  const auto allZero = [](const uint8_t* data, size_t size) {
    return std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
  };
  for (TCREncryptionAlgorithm algorithm : kAlgorithms) {
    for (TCRHashAlgorithm hash : kHashes) {
      for (size_t size : {size_t{1}, size_t{30}, size_t{100}}) {
        for (TCRInvalidHashAction action : {ihFail, ihSkipData}) {
          SCOPED_TRACE(std::to_string(algorithm) + "/" + std::to_string(hash) + " " + std::to_string(size) + " " +
                       std::to_string(action));
          auto e = MakeEncryptor(algorithm, hash);
          e->InvalidHashAction = action;
          TBytes bad = Encrypt(*e, Bytes(size, 0x41));
          bad.back() ^= 1;
          // Either ihFail raises EInvalidHash, or ihSkipData returns the skipped status with
          // length 0.
          const auto decrypt = [&](void* data, DataType type, uint32_t len) {
            uint8_t status = 0xFF;
            try {
              e->DecryptValue(data, type, len, status);
              EXPECT_EQ(action, ihSkipData);
              EXPECT_EQ(status, kSkippedStatus);
              EXPECT_EQ(len, 0u);
            } catch (const EInvalidHash&) {
              EXPECT_EQ(action, ihFail);
            }
          };
          TBytes value = bad;
          decrypt(value.data(), dtBytes, static_cast<uint32_t>(value.size()));
          EXPECT_TRUE(allZero(value.data(), value.size())) << ToHex(value);
          Ref<TBlob> blob = BlobOf(bad, {17, 9, 30});
          // Each piece and its Used count are recorded before decrypting, so the bytes it held are
          // checked even if the decryption changes Used.
          std::vector<std::pair<TBlobPiece*, uint32_t>> pieces;
          for (TBlobPiece* piece = blob->FirstPiece(); piece != nullptr; piece = piece->Next)
            pieces.emplace_back(piece, piece->Used);
          // For a blob the length argument is 0; the blob's pieces give the size.
          decrypt(blob.Get(), dtBlob, 0);
          for (const auto& [piece, held] : pieces) EXPECT_TRUE(allZero(GetBlobPieceData(piece), held));
        }
      }
    }
  }
}

TEST(DataEncryptor, BlobsSplitAtEveryPosition) {
  for (TCREncryptionAlgorithm algorithm : {eaTripleDES, eaAES128, eaRC4}) {
    auto e = MakeEncryptor(algorithm, haSHA1);
    TBytes plain = Bytes(45);
    TBytes stored = Encrypt(*e, plain);
    // Every split point from 1 to one short of the stored size, so the tag, IV, region and digest
    // each get cut somewhere.
    for (uint32_t split = 1; split < stored.size(); ++split) {
      SCOPED_TRACE(std::to_string(algorithm) + " split " + std::to_string(split));
      // Two layouts per split: two pieces cut at the split, and many pieces of split % 7 + 1
      // bytes, from 1 to 7 each.
      for (auto sizes : {std::vector<uint32_t>{split}, std::vector<uint32_t>(stored.size(), split % 7 + 1)}) {
        Ref<TBlob> blob = BlobOf(stored, sizes);
        uint32_t len = 0;
        uint8_t status = 0xFF;
        e->DecryptValue(blob.Get(), dtBlob, len, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(len, 45u);
        EXPECT_EQ(ToHex(blob->GetBytes()), ToHex(plain));
      }
    }
    // A damaged digest split across pieces.
    TBytes bad = stored;
    // The flipped byte lies inside the 20-byte SHA-1 digest, 11 bytes from the end.
    bad[bad.size() - 11] ^= 4;
    Ref<TBlob> blob = BlobOf(bad, {40, 8, 10});
    e->InvalidHashAction = ihSkipData;
    uint32_t len = 0;
    uint8_t status = 0xFF;
    e->DecryptValue(blob.Get(), dtBlob, len, status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(len, 0u);
  }
  // Untagged: the whole blob is one CBC run.
  auto e = MakeEncryptor(eaCast128, haSHA1, ehNone);
  TBytes stored = Encrypt(*e, Bytes(29));
  Ref<TBlob> blob = BlobOf(stored, {5, 9, 3});
  uint32_t len = 0;
  uint8_t status = 0xFF;
  e->DecryptValue(blob.Get(), dtBlob, len, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ToHex(blob->GetBytes()), ToHex(Bytes(29)));
  // A blob without the tag stays as it is.
  blob = BlobOf(Bytes(40), {10});
  // With ehTag the encryptor looks for a tag, finds none in this blob, and leaves it as it is.
  e->DataHeader = ehTag;
  e->DecryptValue(blob.Get(), dtBlob, len, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ToHex(blob->GetBytes()), ToHex(Bytes(40)));
}

TEST(DataEncryptor, TextKinds) {
  auto e = MakeEncryptor(eaAES192, haSHA2_256);
  std::string plain = "text value \xE2\x82\xAC";
  struct Case {
    DataType type;
    // dtString, dtWideString and dtMemo report two hex characters per byte, and dtWideMemo four.
    uint32_t factor;  // Len per encrypted byte
  } cases[] = {{dtString, 2}, {dtWideString, 2}, {dtMemo, 2}, {dtWideMemo, 4}, {dtBytes, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Variant value;
    uint32_t len = static_cast<uint32_t>(plain.size());
    e->EncryptValue(value, plain.data(), c.type, len);
    // 24 header bytes plus 64 encrypted bytes, so dtString reports 176 and dtWideMemo 352.
    uint32_t encrypted = 24 + 64;
    EXPECT_EQ(len, encrypted * c.factor);
    TBytes buffer;
    if (c.type == dtString) {
      buffer.assign(value.AnsiText().begin(), value.AnsiText().end());
      // A terminating zero follows the text, as a string field would hold it.
      buffer.push_back(0);
    } else if (c.type == dtWideString) {
      const std::u16string& w = value.WideText();
      // Two bytes per character plus a two-byte terminator.
      buffer.resize(2 * w.size() + 2, 0);
      std::memcpy(buffer.data(), w.data(), 2 * w.size());
    } else {
      buffer.assign(value.Array()->Data(), value.Array()->Data() + value.Array()->DataSize());
    }
    // A wide memo is decrypted with half the length EncryptValue reported, 176 here.
    uint32_t stored = c.type == dtWideMemo ? len / 2 : len;
    uint8_t status = 0xFF;
    e->DecryptValue(buffer.data(), c.type, stored, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + stored), plain);
  }
}

TEST(DataEncryptor, Refusals) {
  TCREncryptor none;
  TBytes result;
  uint32_t len = 3;
  // An encryptor with no key or password refuses to encrypt.
  EXPECT_EQ(MessageOf([&] { none.EncryptBytes(result, Bytes(3).data(), len); }),
            "Key is invalid. Set Key or Password first");
  auto e = MakeEncryptor(eaBlowfish);
  // An empty password is refused with the same message as no key.
  EXPECT_EQ(MessageOf([&] { e->SetPassword(""); }), "Key is invalid. Set Key or Password first");
  e = MakeEncryptor(eaBlowfish);
  Variant value;
  int32_t number = 5;
  len = 4;
  // Integer values cannot be encrypted; the message carries the data type's number.
  EXPECT_EQ(MessageOf([&] { e->EncryptValue(value, &number, dtInt32, len); }), "Data type can't be encrypted: 9");
  uint8_t status;
  EXPECT_EQ(MessageOf([&] { e->DecryptValue(&number, dtInt32, len, status); }), "Data type can't be encrypted: 9");
}

TEST(DataEncryptor, FreshIVAndPaddingEveryTime) {
  for (TCREncryptionAlgorithm algorithm : kAlgorithms) {
    auto e = MakeEncryptor(algorithm, haSHA2_512);
    TBytes plain = Bytes(50);
    // c is a short value, encrypted between the others, to check that values do not depend on one
    // another.
    TBytes a = Encrypt(*e, plain), b = Encrypt(*e, plain), c = Encrypt(*e, Bytes(3));
    // A fresh IV and padding each time make two encryptions of one value differ.
    EXPECT_NE(ToHex(a), ToHex(b)) << algorithm;
    // Any order: RC4 starts every value from the same key stream.
    for (TBytes* v : {&b, &c, &a}) EXPECT_EQ(Decrypt(*e, *v), 0) << algorithm;
    EXPECT_EQ(ToHex(a), ToHex(plain));
    EXPECT_EQ(ToHex(b), ToHex(plain));
    EXPECT_EQ(ToHex(c), ToHex(Bytes(3)));
  }
}

TEST(DataEncryptor, AlgorithmChangeTakesEffect) {
  auto e = MakeEncryptor(eaBlowfish);
  TBytes blowfish = Encrypt(*e, Bytes(20));
  e->SetEncryptionAlgorithm(eaAES256);
  TBytes aes = Encrypt(*e, Bytes(20));
  // The new algorithm applies at once: 24 header bytes and 64 after them.
  EXPECT_EQ(aes.size(), 24u + 64u);
  EXPECT_EQ(Decrypt(*e, aes), 0);
  // The Blowfish value cannot be decrypted under AES and raises.
  EXPECT_THROW(Decrypt(*e, blowfish), Exception);  // Blowfish's 64 bytes are no AES value
}

TEST(DataEncryptor, PasswordText) {
  TCREncryptor e;
  // With no password set, the stored text is empty.
  EXPECT_EQ(e.EncodePassword(), "");
  e.SetPassword("Abc12");
  std::string text = e.EncodePassword();
  // Four hex digits per character: 5 characters give 20.
  ASSERT_EQ(text.size(), 20u);
  EXPECT_EQ(text, "BEFF9DFF9CFFCEFFCDFF");
  TCREncryptor other;
  other.DecodePassword(text);
  EXPECT_EQ(other.GetPassword(), "Abc12");
  // Reading stops at the first pair that is not hex.
  other.DecodePassword("BEFF9DFFxxCEFF");
  // Only the first two groups are read; the "xx" pair stops decoding, which leaves two characters.
  EXPECT_EQ(other.GetPassword(), "Ab");
  // Both keyed alike.
  TBytes stored = Encrypt(e, Bytes(10));
  TCREncryptor third;
  third.DecodePassword(text);
  // An encryptor keyed from the decoded text decrypts the value made by the first one.
  EXPECT_EQ(Decrypt(third, stored), 0);
}

TEST(DataEncryptor, MethodReferences) {
  auto e = MakeEncryptor(eaCast128);
  // Each helper wraps a method of the given encryptor, so calls through it act on that encryptor.
  TEncryptMethod encrypt = TCREncryptorUtils::GetEncryptMethod(e.get());
  TEncryptValueMethod encryptValue = TCREncryptorUtils::GetEncryptValueMethod(e.get());
  TDecryptMethod decrypt = TCREncryptorUtils::GetDecryptMethod(e.get());
  TBytes stored;
  uint32_t len = 6;
  encrypt(stored, Bytes(6).data(), len);
  uint8_t status = 0xFF;
  decrypt(stored.data(), dtBytes, len, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ToHex(TBytes(stored.begin(), stored.begin() + len)), ToHex(Bytes(6)));
  Variant value;
  len = 6;
  encryptValue(value, Bytes(6).data(), dtBytes, len);
  // As dtBytes, the 6-byte value becomes 24 header bytes plus 40.
  EXPECT_EQ(len, 24u + 40u);
}

}  // namespace
}  // namespace zbx
