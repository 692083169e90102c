// Cross-checks against the Python reference model: the CBC run with a partial tail, and
// stored values of every algorithm, digest and header in both directions.
#include <gtest/gtest.h>

#include "access/data_encryptor.h"
#include "cipher_factory.h"
#include "python_model.h"
#include "support/vector_file.h"

namespace zbx {
namespace {

using test::ToHex;

// Byte i is first + 11 * i, wrapping past 255; Bytes(3, 3) gives 03 0E 19.
TBytes Bytes(size_t n, uint8_t first) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + 11 * i);
  return b;
}

// Each case names a cipher, a key length and a data length; most lengths are not a whole number of
// blocks, so the run ends in a partial tail.
TEST(CryptoModel, CBCRunsWithTail) {
  struct Case {
    const char* cipher;
    size_t key, length;
  } cases[] = {{"Blowfish", 16, 20}, {"Blowfish", 56, 3}, {"AES", 16, 37}, {"AES", 32, 16}, {"3DES", 24, 27},
               {"CAST128", 10, 12}, {"DES", 8, 9}};
  std::vector<std::string> requests;
  std::vector<std::string> ours;
  for (const Case& c : cases) {
    auto cipher = test::MakeCipher(c.cipher);
    // The IV is as long as the cipher's block, taken from the cipher object.
    TBytes key = Bytes(c.key, 3), iv = Bytes(static_cast<size_t>(cipher->BlockSize), 9), data = Bytes(c.length, 1);
    // One text line per case, with key, IV and data as hex, for the model to encrypt in the same
    // way.
    requests.push_back(std::string("cbc ") + c.cipher + " " + ToHex(key) + " " + ToHex(iv) + " " + ToHex(data));
    cipher->SetKey(key);
    cipher->SetIV(iv);
    // The buffer is encrypted in place, so data holds our result afterwards.
    cipher->EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
    ours.push_back(ToHex(data));
  }
  // The model answers one line per request, in request order, which is why answers[i] pairs with
  // ours[i].
  std::vector<std::string> answers = test::RunCryptoModel(requests);
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], answers[i]) << requests[i];
}

TEST(CryptoModel, StoredValuesBothWays) {
  const std::string password = "Pa\xC3\x9F w\xC3\xB6rd";
  // The password goes to the model as hex so its exact bytes reach it unchanged.
  const std::string passwordHex =
      ToHex(reinterpret_cast<const uint8_t*>(password.data()), password.size());
  struct Combination {
    TCREncryptionAlgorithm algorithm;
    TCRHashAlgorithm hash;
    TCREncDataHeader header;
    TBytes plain;
  };
  std::vector<Combination> combinations;
  // The loops rely on each enum range being consecutive; lengths 0, 13 and 64 are tried, and the
  // first byte a + h + d makes most combinations' data differ.
  for (int a = eaTripleDES; a <= eaRC4; ++a)
    for (int h = haSHA1; h <= haSHA2_512; ++h)
      for (int d = ehTagAndHash; d <= ehNone; ++d)
        for (size_t length : {0u, 13u, 64u})
          combinations.push_back({static_cast<TCREncryptionAlgorithm>(a), static_cast<TCRHashAlgorithm>(h),
                                  static_cast<TCREncDataHeader>(d), Bytes(length, static_cast<uint8_t>(a + h + d))});

  std::vector<std::string> requests;
  for (const Combination& c : combinations) {
    // A new encryptor for each combination, so no state carries from one to the next.
    TCREncryptor e;
    e.SetEncryptionAlgorithm(c.algorithm);
    e.HashAlgorithm = c.hash;
    e.DataHeader = c.header;
    e.SetPassword(password);
    TBytes stored;
    uint32_t len = static_cast<uint32_t>(c.plain.size());
    e.EncryptBytes(stored, c.plain.data(), len);
    std::string args = std::to_string(c.algorithm) + " " + std::to_string(c.hash) + " " + std::to_string(c.header) +
                       " " + passwordHex + " ";
    // Two requests per combination, decrypt then encrypt, so combination i owns answers 2i and
    // 2i+1.
    requests.push_back("decrypt " + args + ToHex(stored));
    requests.push_back("encrypt " + args + ToHex(c.plain));
  }
  std::vector<std::string> answers = test::RunCryptoModel(requests);

  for (size_t i = 0; i < combinations.size(); ++i) {
    const Combination& c = combinations[i];
    SCOPED_TRACE(requests[2 * i]);
    // Ours decrypts there.
    EXPECT_EQ(answers[2 * i], "OK " + ToHex(c.plain));
    // Its value decrypts here.
    TCREncryptor e;
    e.SetEncryptionAlgorithm(c.algorithm);
    e.HashAlgorithm = c.hash;
    e.DataHeader = c.header;
    e.SetPassword(password);
    // The model's encrypt answer is its stored value as bare hex, decrypted here.
    TBytes stored = test::FromHex(answers[2 * i + 1]);
    uint32_t len = static_cast<uint32_t>(stored.size());
    uint8_t status = 0xFF, empty = 0;
    // An empty stored value points at a one-byte local, so DecryptValue never gets a null data
    // pointer.
    e.DecryptValue(stored.empty() ? &empty : stored.data(), dtBytes, len, status);
    EXPECT_EQ(status, 0);
    // DecryptValue shrinks len to the plain length, so only that many bytes are compared.
    EXPECT_EQ(ToHex(TBytes(stored.begin(), stored.begin() + len)), ToHex(c.plain));
  }
}

// Binary passwords: each byte counts. Passwords that differ in one byte at or above 0x80 give
// different keys, here as in the model (which reads the bytes with "surrogateescape").
TEST(CryptoModel, BinaryPasswordsStayDistinct) {
  // Most passwords come in pairs that differ in one byte at or above 0x80, such as 32 bytes of FF
  // against 32 bytes of FE.
  const std::string passwords[] = {
      std::string(32, '\xFF'), std::string(32, '\x80'), std::string(32, '\xFE'),
      "\xC0\xFF\xEE\xC0\xFF\xEE", "ab\xE2\x82", "ab\xE2\x83", "\xED\xA0\x80", "\xED\xA0\x81",
      "\xC3\xA9\xFF", "\xC3\xA9\xFE", "Pa\xC3\x9F",
  };
  const TBytes plain = Bytes(48, 7);
  std::vector<std::string> requests, ours;
  for (const std::string& password : passwords) {
    TCREncryptor e;
    e.SetEncryptionAlgorithm(eaAES256);
    e.DataHeader = ehNone;
    e.SetPassword(password);
    TBytes stored;
    uint32_t len = static_cast<uint32_t>(plain.size());
    e.EncryptBytes(stored, plain.data(), len);
    ours.push_back(ToHex(stored));
    requests.push_back("encrypt " + std::to_string(eaAES256) + " 0 " + std::to_string(ehNone) + " " +
                       ToHex(reinterpret_cast<const uint8_t*>(password.data()), password.size()) + " " + ToHex(plain));
    // The stored form of the password reads back to the same bytes.
    TCREncryptor again;
    // The stored password text is read back into a second encryptor, which must hold the same
    // bytes.
    again.DecodePassword(e.EncodePassword());
    EXPECT_EQ(again.GetPassword(), password);
  }
  const std::vector<std::string> answers = test::RunCryptoModel(requests);
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i], answers[i]) << requests[i];
    // Besides matching the model, every pair of results must differ, so no two passwords gave the
    // same key.
    for (size_t j = i + 1; j < ours.size(); ++j) EXPECT_NE(ours[i], ours[j]) << requests[i] << " / " << requests[j];
  }
}

}  // namespace
}  // namespace zbx
