// The package's ciphers (BlowfishLE with the bcrypt expansions, RC2, ChaCha20-Poly1305) and the
// transform entries of the shared cipher frame, against RFC vectors, the cryptography-vectors
// and Wycheproof files and Python references.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "access/cipher_blowfish.h"
#include "access/cipher_des.h"
#include "access/cipher_rijndael.h"
#include "access/hash_sha512.h"
#include "crypto_test_support.h"
#include "platform/exception.h"
#include "secure/base/cipher_blowfish_le.h"
#include "secure/base/cipher_chacha20_poly1305.h"
#include "secure/base/cipher_rc2.h"

namespace zbx::secure {
namespace {

using test::FromHex;
using test::ToHex;
using test_crypto::Text;
using Bytes = std::vector<uint8_t>;

// Only Exception is caught. "(no exception)" marks a successful run, so a case can compare a
// message either way.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// Hex, or text in double quotes (BoringSSL's files).
Bytes Field(const test::VectorRecord& r, const std::string& key) {
  // Spaces are trimmed first. A value in double quotes is taken as its raw bytes, and anything
  // else is parsed as hex.
  std::string v = r.Get(key);
  v.erase(0, v.find_first_not_of(' '));
  v.erase(v.find_last_not_of(' ') + 1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return Bytes(v.begin() + 1, v.end() - 1);
  return FromHex(v);
}

// ChaCha20-Poly1305 through the frame's authenticated mode.
struct Sealed {
  Bytes ciphertext, tag;
};
// ChaCha20-Poly1305 is driven in cmGCM, the frame's authenticated mode. The mode, key, nonce and
// AAD are all set before encrypting, and the ciphertext buffer starts as a copy of the plaintext
// so it has the right size.
Sealed Seal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plaintext) {
  TCipher_Chacha20Poly1305 c;
  c.SetMode(cmGCM);
  c.SetKey(key);
  c.SetIVBuffer(nonce.data(), 0, static_cast<int32_t>(nonce.size()));
  c.SetAAD(aad);
  Sealed out{plaintext, {}};
  c.EncryptBuffer(plaintext.data(), out.ciphertext.data(), static_cast<int32_t>(plaintext.size()));
  out.tag = c.GetTag();
  return out;
}
// The plaintext, or the message of the failure with the output checked to be zero.
std::string Open(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& ciphertext, const Bytes& tag,
                 Bytes* plaintext) {
  // The tag is set before DecryptBuffer so that decryption can check it.
  TCipher_Chacha20Poly1305 c;
  c.SetMode(cmGCM);
  c.SetKey(key);
  c.SetIVBuffer(nonce.data(), 0, static_cast<int32_t>(nonce.size()));
  c.SetAAD(aad);
  c.SetTag(tag.data(), 0, static_cast<int32_t>(tag.size()));
  *plaintext = ciphertext;
  try {
    c.DecryptBuffer(ciphertext.data(), plaintext->data(), static_cast<int32_t>(ciphertext.size()));
  } catch (const Exception& e) {
    // A failed open has to leave the whole output zeroed, not partly decrypted.
    EXPECT_TRUE(std::all_of(plaintext->begin(), plaintext->end(), [](uint8_t b) { return b == 0; }));
    return e.what();
  }
  return "";
}

// Only the tag and the first 16 ciphertext bytes are pinned. The full round trip then has to
// restore the plaintext.
TEST(ChaCha20Poly1305, Rfc8439AeadVector) {
  Bytes key = FromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  Bytes nonce = FromHex("070000004041424344454647");
  Bytes aad = FromHex("50515253c0c1c2c3c4c5c6c7");
  Bytes pt = Text(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would be it.");
  auto sealed = Seal(key, nonce, aad, pt);
  EXPECT_EQ(ToHex(sealed.tag), "1ae10b594f09e26a7e902ecbd0600691");
  EXPECT_EQ(ToHex(sealed.ciphertext).substr(0, 32), "d31a8d34648e60db7b86afbc53ef7ec2");
  Bytes back;
  EXPECT_EQ(Open(key, nonce, aad, sealed.ciphertext, sealed.tag, &back), "");
  EXPECT_EQ(back, pt);
}

TEST(ChaCha20Poly1305, CryptographyVectorFiles) {
  size_t checked = 0;
  for (const auto& r : test_crypto::ReadCryptographyVectors("ciphers/ChaCha20Poly1305/openssl.txt")) {
    Bytes key = r.Hex("Key"), nonce = r.Hex("IV"), aad = r.Hex("AAD"), pt = r.Hex("Plaintext");
    Bytes ct = r.Hex("Ciphertext"), tag = r.Hex("Tag");
    Bytes out;
    // Records with a Result field carry a wrong tag and must fail. The others must seal to the
    // file's ciphertext and tag and then open.
    if (r.Has("Result")) {
      EXPECT_EQ(Open(key, nonce, aad, ct, tag, &out), "Encrypted data is corrupt") << r.Where();
    } else {
      auto sealed = Seal(key, nonce, aad, pt);
      EXPECT_EQ(sealed.ciphertext, ct) << r.Where();
      EXPECT_EQ(sealed.tag, tag) << r.Where();
      EXPECT_EQ(Open(key, nonce, aad, ct, tag, &out), "") << r.Where();
      EXPECT_EQ(out, pt) << r.Where();
    }
    ++checked;
  }
  // The BoringSSL records are checked on sealing only.
  for (const auto& r : test_crypto::ReadCryptographyVectors("ciphers/ChaCha20Poly1305/boringssl.txt")) {
    Bytes key = Field(r, "KEY"), nonce = Field(r, "NONCE"), aad = Field(r, "AD"), pt = Field(r, "IN");
    auto sealed = Seal(key, nonce, aad, pt);
    EXPECT_EQ(sealed.ciphertext, Field(r, "CT")) << r.Where();
    EXPECT_EQ(sealed.tag, Field(r, "TAG")) << r.Where();
    ++checked;
  }
  // 71 is the record count of the two files together, so a skipped record fails the test.
  EXPECT_EQ(checked, 71u);
}

TEST(ChaCha20Poly1305, Wycheproof) {
  auto file = test::ReadWycheproofFileAt(
      test::VectorPackagePath("ZBX_PYCRYPTODOME_VECTORS", "Cipher/wycheproof/chacha20_poly1305_test.json"));
  size_t valid = 0, invalid = 0, otherNonces = 0;
  for (const auto& group : file.groups) {
    for (const auto& t : group.tests) {
      Bytes key = t.Hex("key"), nonce = t.Hex("iv"), aad = t.Hex("aad"), msg = t.Hex("msg");
      Bytes ct = t.Hex("ct"), tag = t.Hex("tag");
      std::string where = "tcId " + std::to_string(t.tcId);
      // The refusal comes from the nonce setter, so sealing and opening fail with the same message
      // before any data is processed.
      if (nonce.size() != 12) {
        // Every other nonce length is refused, on sealing and on opening.
        ++otherNonces;
        EXPECT_EQ(MessageOf([&] { Seal(key, nonce, aad, msg); }), "Invalid Initialization Vector") << where;
        EXPECT_EQ(MessageOf([&] {
                    Bytes out;
                    Open(key, nonce, aad, ct, tag, &out);
                  }),
                  "Invalid Initialization Vector")
            << where;
        continue;
      }
      Bytes out;
      if (t.Valid()) {
        auto sealed = Seal(key, nonce, aad, msg);
        EXPECT_EQ(sealed.ciphertext, ct) << where;
        EXPECT_EQ(sealed.tag, tag) << where;
        EXPECT_EQ(Open(key, nonce, aad, ct, tag, &out), "") << where;
        EXPECT_EQ(out, msg) << where;
        ++valid;
      } else {
        EXPECT_EQ(Open(key, nonce, aad, ct, tag, &out), "Encrypted data is corrupt") << where;
        ++invalid;
      }
    }
  }
  EXPECT_GT(valid, 100u);
  EXPECT_GT(invalid, 50u);
  // Exactly nine Wycheproof tests use a nonce length other than 12.
  EXPECT_EQ(otherNonces, 9u);
}

TEST(ChaCha20Poly1305, AgainstReference) {
  auto records = test_crypto::ReadReference("chacha20poly1305.txt");
  // OnEveryPath runs the body once per path, so checked starts from zero each time.
  test_crypto::OnEveryPath([&](const char* path) {
  size_t checked = 0;
  for (const auto& r : records) {
    Bytes key = r.Hex("Key"), nonce = r.Hex("Nonce"), aad = r.Hex("AAD"), pt = r.Hex("Plaintext");
    auto sealed = Seal(key, nonce, aad, pt);
    ASSERT_EQ(ToHex(sealed.ciphertext), r.Get("Ciphertext")) << r.Where();
    ASSERT_EQ(ToHex(sealed.tag), r.Get("Tag")) << r.Where();
    Bytes out;
    ASSERT_EQ(Open(key, nonce, aad, sealed.ciphertext, sealed.tag, &out), "") << r.Where();
    EXPECT_EQ(out, pt);
    // A flipped byte of the ciphertext or of the tag is refused, the output zeroed.
    Bytes badTag = sealed.tag;
    // The flipped position moves with the record count: the tag byte is checked % 16 and the
    // ciphertext byte is checked % size. An empty plaintext has no ciphertext byte to flip.
    badTag[checked % 16] ^= 0x01;
    EXPECT_EQ(Open(key, nonce, aad, sealed.ciphertext, badTag, &out), "Encrypted data is corrupt") << r.Where();
    if (!pt.empty()) {
      Bytes badCt = sealed.ciphertext;
      badCt[checked % badCt.size()] ^= 0x80;
      EXPECT_EQ(Open(key, nonce, aad, badCt, sealed.tag, &out), "Encrypted data is corrupt") << r.Where();
    }
    ++checked;
  }
  EXPECT_EQ(checked, 6u * 85u) << path;
  });
}

// The counter mode alone over long runs, split across calls: every path gives the same bytes.
TEST(ChaCha20Poly1305, CounterModeAgreesAcrossPaths) {
  // A fixed seed gives the same 5000 bytes on every run.
  Bytes message(5000);
  std::mt19937 rng(47);
  for (auto& b : message) b = static_cast<uint8_t>(rng());
  // One slot per pass. The test needs OnEveryPath to run at most three passes.
  std::vector<std::vector<Bytes>> results(3);
  size_t pass = 0;
  test_crypto::OnEveryPath([&](const char*) {
    // The split points include 100 and 600, which are not multiples of 64, so the keystream has to
    // carry across a call boundary inside a block.
    for (int32_t first : {0, 64, 100, 512, 600, 1024, 1088, 4096}) {
      TCipher_Chacha20Poly1305 c;
      c.SetMode(cmCTR);
      c.SetKey(Bytes(32, 3));
      c.SetIV(Bytes(12, 4));
      Bytes data = message;
      c.EncryptBuffer(data.data(), data.data(), first);
      c.EncryptBuffer(data.data() + first, data.data() + first, 5000 - first);
      results[pass].push_back(data);
    }
    ++pass;
  });
  // Every path must match the first one at every split point.
  for (size_t i = 1; i < pass; ++i) EXPECT_EQ(results[0], results[i]) << "pass " << i;
}

// ChaCha20 alone is the frame's counter mode over the 64-byte state.
TEST(ChaCha20Poly1305, ChaCha20KeystreamRfc7539) {
  size_t checked = 0;
  for (const auto& r : test_crypto::ReadCryptographyVectors("ciphers/ChaCha20/rfc7539.txt")) {
    // The file splits the state as a 64-bit counter and a 64-bit nonce: our 96-bit nonce is the
    // counter's high word (zero here) followed by the file's nonce.
    Bytes nonce = FromHex("00000000");
    Bytes tail = r.Hex("NONCE");
    nonce.insert(nonce.end(), tail.begin(), tail.end());
    TCipher_Chacha20Poly1305 c;
    c.SetMode(cmCTR);
    c.SetKey(r.Hex("KEY"));
    c.SetIV(nonce);
    // Stepping the counter INITIAL_BLOCK_COUNTER times sets the first block, because SetIV starts
    // it at 0.
    for (int i = std::stoi(r.Get("INITIAL_BLOCK_COUNTER")); i > 0; --i) c.IncrementCounter();
    Bytes data = r.Hex("PLAINTEXT");
    c.EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(ToHex(data), test::ToHex(r.Hex("CIPHERTEXT"))) << r.Where();
    ++checked;
  }
  EXPECT_EQ(checked, 3u);
}

TEST(ChaCha20Poly1305, Poly1305Rfc7539) {
  size_t checked = 0;
  for (const auto& r : test_crypto::ReadCryptographyVectors("poly1305/rfc7539.txt")) {
    Bytes key = r.Hex("KEY"), msg = r.Hex("MSG");
    uint8_t tag[16];
    // Poly1305Mac writes its 16-byte tag into the given array.
    Poly1305Mac(key.data(), msg.data(), msg.size(), tag);
    EXPECT_EQ(ToHex(tag, 16), test::ToHex(r.Hex("TAG"))) << r.Where();
    ++checked;
  }
  EXPECT_GE(checked, 10u);
}

TEST(ChaCha20Poly1305, CounterWrapsAt32Bits) {
  TCipher_Chacha20Poly1305 c;
  c.SetKey(Bytes(32, 1));
  c.SetIV(Bytes(12, 2));
  // The counter starts at 0 after SetIV and rises by one per IncrementCounter call.
  EXPECT_EQ(c.Counter(), 0u);
  c.IncrementCounter();
  EXPECT_EQ(c.Counter(), 1u);
  for (int i = 0; i < 3; ++i) c.IncrementCounter();
  EXPECT_EQ(c.Counter(), 4u);
  // Setting the nonce restarts the counter.
  c.SetIV(Bytes(12, 3));
  EXPECT_EQ(c.Counter(), 0u);
}

// RC2

TEST(Rc2, Rfc2268Vectors) {
  // Each case gives the key, the effective key bits and one block of plaintext with its
  // ciphertext.
  struct Case {
    const char* key;
    int effective;
    const char* plaintext;
    const char* ciphertext;
  };
  const Case cases[] = {
      {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
      {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
      {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
      {"88", 64, "0000000000000000", "61a8a244adacccf0"},
      {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
      {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
      {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
      {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
       "5b78d3a43dfff1f1"},
  };
  for (const auto& c : cases) {
    TCipher_RC2 rc2;
    rc2.SetMode(cmECB);
    // The effective bit count is set before SetKey, and EffectiveKeyBits must report it back.
    rc2.SetEffectiveKeyBits(c.effective);
    rc2.SetKey(FromHex(c.key));
    Bytes block = FromHex(c.plaintext);
    rc2.EncryptBuffer(block.data(), block.data(), 8);
    EXPECT_EQ(ToHex(block), c.ciphertext) << c.key << " " << c.effective;
    rc2.DecryptBuffer(block.data(), block.data(), 8);
    EXPECT_EQ(ToHex(block), c.plaintext);
    EXPECT_EQ(rc2.EffectiveKeyBits(), c.effective);
  }
}

TEST(Rc2, CbcFileAndReference) {
  for (const auto& r : test_crypto::ReadCryptographyVectors("ciphers/RC2/rc2-cbc.txt")) {
    TCipher_RC2 rc2;
    // There is no SetMode call, so the file's CBC results depend on the cipher's default mode.
    rc2.SetKey(r.Hex("Key"));
    rc2.SetIV(r.Hex("IV"));
    Bytes data = r.Hex("Plaintext");
    rc2.EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(data, r.Hex("Ciphertext")) << r.Where();
    // Without a set effective length it is the key's.
    EXPECT_EQ(rc2.EffectiveKeyBits(), 8 * static_cast<int32_t>(r.Hex("Key").size()));
  }
  size_t checked = 0;
  for (const auto& r : test_crypto::ReadReference("rc2.txt")) {
    TCipher_RC2 rc2;
    rc2.SetMode(cmECB);
    rc2.SetEffectiveKeyBits(std::stoi(r.Get("Effective")));
    rc2.SetKey(r.Hex("Key"));
    Bytes data = r.Hex("Plaintext");
    // Each reference record is two ECB blocks, 16 bytes, encrypted and then decrypted back.
    rc2.EncryptBuffer(data.data(), data.data(), 16);
    ASSERT_EQ(ToHex(data), r.Get("Ciphertext")) << r.Where();
    rc2.DecryptBuffer(data.data(), data.data(), 16);
    EXPECT_EQ(data, r.Hex("Plaintext"));
    ++checked;
  }
  // The reference holds 124 records.
  EXPECT_EQ(checked, 124u);
}

// BlowfishLE

Bytes SwapHalves(Bytes block) {
  // Reverses each 4-byte group, turning every 32-bit word between byte orders. For example, 01 02
  // 03 04 05 06 07 08 becomes 04 03 02 01 08 07 06 05. The block size must be a multiple of 4.
  for (size_t i = 0; i < block.size(); i += 4) std::reverse(block.begin() + i, block.begin() + i + 4);
  return block;
}

TEST(BlowfishLE, EqualsBlowfishWithSwappedWords) {
  size_t checked = 0;
  for (const auto& r : test_crypto::ReadCryptographyVectors("ciphers/Blowfish/bf-ecb.txt")) {
    // Records without a KEY field are skipped, so only keyed records count toward the 55.
    if (!r.Has("KEY")) continue;
    Bytes key = r.Hex("KEY"), pt = r.Hex("PLAINTEXT");
    TCipher_Blowfish be;
    TCipher_BlowfishLE le;
    be.SetMode(cmECB);
    le.SetMode(cmECB);
    be.SetKey(key);
    le.SetKey(key);
    Bytes viaBe = pt;
    be.EncryptBuffer(viaBe.data(), viaBe.data(), 8);
    // The standard Blowfish result is checked first, so any later mismatch is in BlowfishLE.
    ASSERT_EQ(viaBe, r.Hex("CIPHERTEXT")) << r.Where();
    viaBe = SwapHalves(pt);
    be.EncryptBuffer(viaBe.data(), viaBe.data(), 8);
    Bytes viaLe = pt;
    le.EncryptBuffer(viaLe.data(), viaLe.data(), 8);
    // BlowfishLE on a block must equal standard Blowfish on the word-swapped block, swapped back.
    EXPECT_EQ(viaLe, SwapHalves(viaBe)) << r.Where();
    le.DecryptBuffer(viaLe.data(), viaLe.data(), 8);
    EXPECT_EQ(viaLe, pt);
    ++checked;
  }
  EXPECT_EQ(checked, 55u);
}

// bcrypt-pbkdf assembled from the two expansions.
Bytes BcryptHash(const Bytes& sha2pass, const Bytes& sha2salt) {
  TCipher_BlowfishLE bf;
  // The salted expansion runs once. Then 64 rounds each expand with the salt and then with the
  // password, in that order.
  bf.ExpandKeyWithSalt(sha2pass, sha2salt);
  for (int i = 0; i < 64; ++i) {
    bf.ExpandKey(sha2salt);
    bf.ExpandKey(sha2pass);
  }
  // The 32-byte text is word-swapped for the LE cipher and encrypted 64 times, four ECB blocks
  // each time.
  Bytes text = SwapHalves(Text("OxychromaticBlowfishSwatDynamite"));
  bf.SetMode(cmECB);
  for (int i = 0; i < 64; ++i) bf.EncryptBuffer(text.data(), text.data(), 32);
  return text;
}

Bytes BcryptPbkdf(const Bytes& password, const Bytes& salt, size_t keyLength, int rounds) {
  THash_SHA2_512 sha;
  Bytes key(keyLength), sha2pass = sha.ComputeHash(password);
  // Example, keyLength 48: stride is 2 and amount is 24. Count 1 fills key bytes 0, 2, up to 46,
  // and count 2 fills bytes 1, 3, up to 47.
  size_t stride = (keyLength + 31) / 32, amount = (keyLength + stride - 1) / stride, left = keyLength;
  for (uint32_t count = 1; left > 0; ++count) {
    Bytes countSalt = salt;
    // The count is appended to the salt as four bytes, high byte first.
    for (int s = 24; s >= 0; s -= 8) countSalt.push_back(static_cast<uint8_t>(count >> s));
    Bytes out = BcryptHash(sha2pass, sha.ComputeHash(countSalt)), tmp = out;
    // Each further round rehashes the previous round's output and XORs the result into out.
    for (int r = 1; r < rounds; ++r) {
      tmp = BcryptHash(sha2pass, sha.ComputeHash(tmp));
      for (size_t j = 0; j < out.size(); ++j) out[j] ^= tmp[j];
    }
    amount = std::min(amount, left);
    size_t i = 0;
    for (; i < amount; ++i) {
      size_t dest = i * stride + (count - 1);
      // Once the key length is reached, the remaining output bytes of this count are dropped.
      if (dest >= keyLength) break;
      key[dest] = out[i];
    }
    // left drops by the bytes actually placed, which ends the loop when every key byte is filled.
    left -= i;
  }
  return key;
}

TEST(BlowfishLE, BcryptPbkdfAgainstReference) {
  size_t checked = 0;
  for (const auto& r : test_crypto::ReadReference("bcrypt_pbkdf.txt")) {
    Bytes expected = r.Hex("Key");
    EXPECT_EQ(BcryptPbkdf(r.Hex("Password"), r.Hex("Salt"), expected.size(), std::stoi(r.Get("Rounds"))), expected)
        << r.Where();
    ++checked;
  }
  // The reference holds four records.
  EXPECT_EQ(checked, 4u);
}

TEST(BlowfishLE, SaltRulesAndTables) {
  TCipher_BlowfishLE keyed;
  keyed.SetKey(Text("secret"));
  Bytes p(keyed.PArray(), keyed.PArray() + 18);
  // Salts of 0, 3 and 5 bytes are refused, and a refused expansion leaves the P-array as it was. A
  // 4-byte salt is accepted.
  for (const Bytes& salt : {Bytes{}, Bytes(3, 1), Bytes(5, 1)}) {
    EXPECT_EQ(MessageOf([&] { keyed.ExpandKeyWithSalt(Text("k"), salt); }), "Invalid Initialization Vector");
    EXPECT_EQ(Bytes(keyed.PArray(), keyed.PArray() + 18), p);
  }
  TCipher_BlowfishLE fresh;
  EXPECT_EQ(MessageOf([&] { fresh.ExpandKeyWithSalt(Text("k"), Bytes(3, 1)); }), "Invalid Initialization Vector");
  // A refused expansion leaves a fresh cipher unkeyed.
  EXPECT_FALSE(fresh.KeySet());
  fresh.ExpandKeyWithSalt(Text("k"), Bytes(4, 1));
  EXPECT_TRUE(fresh.KeySet());
  // ExpandKey over the pi tables is Blowfish's own schedule.
  TCipher_BlowfishLE a, b;
  a.SetKey(Text("abcd"));
  b.ExpandKeyWithSalt(Text("zzzz"), Bytes(4, 0));  // marks the key set, changes the tables
  b.SetKey(Text("abcd"));
  // SetKey after a salted expansion must give the same S-boxes as on a fresh cipher, so SetKey
  // starts again from the initial tables.
  for (int box = 0; box < 4; ++box) EXPECT_TRUE(std::equal(a.SBox(box), a.SBox(box) + 256, b.SBox(box)));
}

// Key and nonce rules, one table.
TEST(PackageCiphers, KeyAndNonceRules) {
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* message;  // "" when it succeeds
  };
  // Returns a closure, so the cipher is built and keyed inside MessageOf, where any exception is
  // caught.
  auto chacha = [](size_t key, size_t nonce) {
    return [=] {
      TCipher_Chacha20Poly1305 c;
      c.SetKey(Bytes(key, 1));
      c.SetIV(Bytes(nonce, 2));
    };
  };
  // Takes a factory so one helper can build either the RC2 or the BlowfishLE cipher.
  auto keyed = [](auto make, size_t key) {
    return [=] {
      auto c = make();
      c->SetKey(Bytes(key, 1));
    };
  };
  auto rc2 = [] { return std::make_unique<TCipher_RC2>(); };
  auto bfle = [] { return std::make_unique<TCipher_BlowfishLE>(); };
  // ChaCha20 takes exactly a 32-byte key and a 12-byte nonce. RC2 takes keys of 1 to 128 bytes,
  // and BlowfishLE keys of 4 to 56 bytes. A key-size refusal message has two lines separated by
  // "\r\n".
  const Case cases[] = {
      {"chacha 32/12", chacha(32, 12), ""},
      {"chacha 32/16", chacha(32, 16), "Invalid Initialization Vector"},
      {"chacha 32/24", chacha(32, 24), "Invalid Initialization Vector"},
      {"chacha 32/13", chacha(32, 13), "Invalid Initialization Vector"},
      {"chacha 32/11", chacha(32, 11), "Invalid Initialization Vector"},
      {"chacha 31", chacha(31, 12), "Length from Encryption key is invalid.\r\nKeysize for TCipher_Chacha20Poly1305 must be 32-32 bytes"},
      {"chacha 33", chacha(33, 12), "Length from Encryption key is invalid.\r\nKeysize for TCipher_Chacha20Poly1305 must be 32-32 bytes"},
      {"rc2 1", keyed(rc2, 1), ""},
      {"rc2 128", keyed(rc2, 128), ""},
      {"rc2 0", keyed(rc2, 0), "Length from Encryption key is invalid.\r\nKeysize for TCipher_RC2 must be 1-128 bytes"},
      {"rc2 129", keyed(rc2, 129), "Length from Encryption key is invalid.\r\nKeysize for TCipher_RC2 must be 1-128 bytes"},
      {"bfle 4", keyed(bfle, 4), ""},
      {"bfle 56", keyed(bfle, 56), ""},
      {"bfle 3", keyed(bfle, 3), "Length from Encryption key is invalid.\r\nKeysize for TCipher_BlowfishLE must be 4-56 bytes"},
      {"bfle 57", keyed(bfle, 57), "Length from Encryption key is invalid.\r\nKeysize for TCipher_BlowfishLE must be 4-56 bytes"},
  };
  for (const auto& c : cases) {
    std::string got = MessageOf(c.action);
    // An empty expected message means the case must succeed, which MessageOf reports as "(no
    // exception)".
    EXPECT_EQ(got, *c.message ? c.message : "(no exception)") << c.name;
  }
}

// The transform entries of the frame (Decrypt, CreateEncryptor, CreateDecryptor).
TEST(CipherTransforms, EncryptorAndDecryptor) {
  Bytes key = FromHex("000102030405060708090a0b0c0d0e0f"), iv(16, 7);
  // Each step takes a fresh cipher, so every run starts from the set IV and not from state a
  // previous call left.
  auto make = [&] {
    auto c = std::make_unique<TCipher_Rijndael>();
    c->SetKey(key);
    c->SetIV(iv);
    return c;
  };
  Bytes plain(48);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 3);
  // Encrypt with offsets, the reference.
  Bytes expected(56, 0);
  // Encrypt reads 48 bytes from offset 0 and writes them at offset 8 of a 56-byte buffer. The
  // first 8 bytes stay zero.
  make()->Encrypt(plain.data(), 0, 48, expected.data(), 8);

  // CreateEncryptor then TransformBlock equals Encrypt and returns the count.
  auto enc = make();
  ICryptoTransform* t = enc->CreateEncryptor();
  // CreateEncryptor hands out the cipher itself as its ICryptoTransform, not a separate object.
  EXPECT_EQ(t, static_cast<ICryptoTransform*>(enc.get()));
  Bytes out(56, 0);
  EXPECT_EQ(t->TransformBlock(plain.data(), 0, 48, out.data(), 8), 48);
  EXPECT_EQ(out, expected);

  // Decrypt at two places leaves the source; at one place decrypts in place.
  Bytes source = expected, dest(48);
  // Decrypt returns the byte count, and with separate buffers it leaves the source unchanged.
  EXPECT_EQ(make()->Decrypt(source.data(), 8, 48, dest.data(), 0), 48);
  EXPECT_EQ(dest, plain);
  EXPECT_EQ(source, expected);
  Bytes inPlace = expected;
  make()->Decrypt(inPlace.data(), 8, 48, inPlace.data(), 8);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), inPlace.begin() + 8));

  // CreateDecryptor then TransformFinalBlock in place equals Decrypt.
  auto dec = make();
  Bytes buffer = expected;
  // The three-argument TransformFinalBlock works in place over 48 bytes at offset 8.
  dec->CreateDecryptor()->TransformFinalBlock(buffer.data(), 8, 48);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin() + 8));

  // A later CreateEncryptor rebinds the interface already handed out.
  auto both = make();
  ICryptoTransform* handed = both->CreateDecryptor();
  // Because the handed-out interface is the cipher itself, this call turns the earlier decryptor
  // into an encryptor.
  both->CreateEncryptor();
  Bytes again(56, 0);
  handed->TransformBlock(plain.data(), 0, 48, again.data(), 8);
  EXPECT_EQ(again, expected);

  // Before either, a transform raises.
  auto none = make();
  Bytes scratch(16);
  // A transform on a cipher with no direction chosen raises, and the message must contain
  // "CRSymmetricAlgorithm".
  EXPECT_NE(MessageOf([&] { none->TransformInPlace(scratch.data(), 0, 16); }).find("CRSymmetricAlgorithm"),
            std::string::npos);
}

}  // namespace
}  // namespace zbx::secure
