// The shared AES and GCM code on the hardware path (AES-NI, PCLMULQDQ) and on the portable
// path: the AESAVS, SP 800-38A CTR and CAVP GCM files, Wycheproof AES-GCM, and runs split
// across calls under the frame's rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "access/cipher_rijndael.h"
#include "crypto_test_support.h"
#include "platform/cpu_features.h"
#include "platform/exception.h"

namespace zbx::secure {
namespace {

using test::FromHex;
using test::ToHex;
using Bytes = std::vector<uint8_t>;

using test_crypto::OnBothPaths;

// Sets the mode before the key; callers set the IV, AAD and tag afterwards as each mode needs.
std::unique_ptr<TCipher_Rijndael> Aes(const Bytes& key, TScCipherMode mode) {
  auto c = std::make_unique<TCipher_Rijndael>();
  c->SetMode(mode);
  c->SetKey(key);
  return c;
}

TEST(AesPaths, AesavsEcbAndCbc) {
  // OnBothPaths runs the body once per path and passes its name for failure messages.
  OnBothPaths([](const char* path) {
    size_t checked = 0;
    for (const char* mode : {"ECB", "CBC"})
      for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"})
        for (const char* bits : {"128", "192", "256"}) {
          // For example "CBC", "GFSbox" and "128" give "ciphers/AES/CBC/CBCGFSbox128.rsp".
          std::string file = std::string("ciphers/AES/") + mode + "/" + mode + kind + bits + ".rsp";
          for (const auto& r : test_crypto::ReadCryptographyVectors(file)) {
            // Records without a key carry no test and are skipped.
            if (!r.Has("KEY")) continue;
            bool encrypt = r.section == "ENCRYPT";
            // The first letter tells ECB from CBC.
            auto c = Aes(r.Hex("KEY"), mode[0] == 'E' ? cmECB : cmCBC);
            if (r.Has("IV")) c->SetIV(r.Hex("IV"));
            Bytes data = r.Hex(encrypt ? "PLAINTEXT" : "CIPHERTEXT");
            auto n = static_cast<int32_t>(data.size());
            // Works in place, with the same buffer as source and target.
            if (encrypt)
              c->EncryptBuffer(data.data(), data.data(), n);
            else
              c->DecryptBuffer(data.data(), data.data(), n);
            // ASSERT returns from the lambda at the first mismatch rather than flooding the log.
            ASSERT_EQ(data, r.Hex(encrypt ? "CIPHERTEXT" : "PLAINTEXT")) << r.Where() << " " << path;
            ++checked;
          }
        }
    // Guards against files that were not found or not parsed, which would otherwise leave nothing
    // checked and pass.
    EXPECT_GT(checked, 2000u) << path;
  });
}

TEST(AesPaths, Sp80038aCtr) {
  OnBothPaths([](const char* path) {
    for (const char* bits : {"128", "192", "256"})
      for (const auto& r : test_crypto::ReadCryptographyVectors(std::string("ciphers/AES/CTR/aes-") + bits + "-ctr.txt")) {
        auto c = Aes(r.Hex("KEY"), cmCTR);
        c->SetIV(r.Hex("IV"));
        Bytes data = r.Hex("PLAINTEXT");
        // One call over the whole message, so the counter runs across blocks within the call.
        c->EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
        EXPECT_EQ(data, r.Hex("CIPHERTEXT")) << r.Where() << " " << path;
      }
  });
}

// The CAVP GCM files mark failing records with a bare "FAIL" line; the reader wants key = value.
std::vector<test::VectorRecord> ReadGcmFile(const std::string& relative) {
  // A missing file throws, so the test fails instead of passing on no records.
  std::ifstream in(test::VectorPackagePath("ZBX_CRYPTOGRAPHY_VECTORS", relative));
  if (!in) throw std::runtime_error("cannot read " + relative);
  // Named per process: several test runs may share the temporary folder.
  std::string copy = ::testing::TempDir() + "/gcm_" + std::to_string(getpid()) + "_" +
                     std::to_string(std::hash<std::string>()(relative)) + ".rsp";
  std::ofstream out(copy);
  for (std::string line; std::getline(in, line);) {
    // Drops a trailing carriage return so that "FAIL\r" still matches.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A bare "FAIL" becomes "FAIL = 1", which the reader takes, so r.Has("FAIL") marks a failing
    // record.
    out << (line == "FAIL" ? "FAIL = 1" : line) << "\n";
  }
  // Closed so the copy is flushed before the reader opens it.
  out.close();
  auto records = test::ReadVectorFileAt(copy);
  // The records are already in memory, so the copy can go.
  std::remove(copy.c_str());
  return records;
}

TEST(AesPaths, CavpGcm) {
  // Read once, outside OnBothPaths, so both paths see the same records.
  std::vector<std::vector<test::VectorRecord>> encrypt, decrypt;
  for (const char* bits : {"128", "192", "256"}) {
    encrypt.push_back(ReadGcmFile(std::string("ciphers/AES/GCM/gcmEncryptExtIV") + bits + ".rsp"));
    decrypt.push_back(ReadGcmFile(std::string("ciphers/AES/GCM/gcmDecrypt") + bits + ".rsp"));
  }
  OnBothPaths([&](const char* path) {
    size_t sealed = 0, opened = 0, refused = 0;
    for (const auto& file : encrypt)
      for (const auto& r : file) {
        if (!r.Has("Key")) continue;
        auto c = Aes(r.Hex("Key"), cmGCM);
        Bytes iv = r.Hex("IV");
        // Offset 0 and the full length, so IVs of any size in the files are passed whole.
        c->SetIVBuffer(iv.data(), 0, static_cast<int32_t>(iv.size()));
        c->SetAAD(r.Hex("AAD"));
        Bytes data = r.Hex("PT");
        c->EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
        ASSERT_EQ(data, r.Hex("CT")) << r.Where() << " " << path;
        std::string tag = ToHex(c->GetTag());
        // File tags may be shorter than 16 bytes; the computed tag's hex is cut to the file's
        // length, so an 8-byte tag compares 16 hex digits out of 32.
        ASSERT_EQ(tag.substr(0, r.Get("Tag").size()), r.Get("Tag")) << r.Where() << " " << path;
        ++sealed;
      }
    for (const auto& file : decrypt)
      for (const auto& r : file) {
        // The frame checks whole 16-byte tags only.
        if (!r.Has("Key") || r.Get("Tag").size() != 32) continue;
        auto c = Aes(r.Hex("Key"), cmGCM);
        Bytes iv = r.Hex("IV"), tag = r.Hex("Tag");
        c->SetIVBuffer(iv.data(), 0, static_cast<int32_t>(iv.size()));
        c->SetAAD(r.Hex("AAD"));
        // The expected tag must be set before decrypting; DecryptBuffer checks it.
        c->SetTag(tag.data(), 0, 16);
        Bytes data = r.Hex("CT");
        try {
          c->DecryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
          // No exception means the tag was accepted, so the record must not be marked FAIL.
          ASSERT_FALSE(r.Has("FAIL")) << r.Where() << " " << path;
          ASSERT_EQ(data, r.Hex("PT")) << r.Where() << " " << path;
          ++opened;
        } catch (const Exception& e) {
          ASSERT_TRUE(r.Has("FAIL")) << r.Where() << " " << path << " " << e.what();
          // On refusal the output must be all zeros, leaving no unauthenticated plaintext behind.
          ASSERT_EQ(data, Bytes(data.size(), 0)) << r.Where();
          ++refused;
        }
      }
    // The lower bounds make sure the sealing, accepting and refusing branches all ran.
    EXPECT_GT(sealed, 20000u) << path;
    EXPECT_GT(opened, 1000u) << path;
    EXPECT_GT(refused, 500u) << path;
  });
}

TEST(AesPaths, WycheproofGcm) {
  auto file = test::ReadWycheproofFileAt(
      test::VectorPackagePath("ZBX_PYCRYPTODOME_VECTORS", "Cipher/wycheproof/aes_gcm_test.json"));
  OnBothPaths([&](const char* path) {
    size_t checked = 0;
    for (const auto& group : file.groups) {
      // Only groups with 128-bit tags are used; .at throws if a group lacks the field.
      if (group.fields.at("tagSize").get<int>() != 128) continue;
      for (const auto& t : group.tests) {
        Bytes key = t.Hex("key"), iv = t.Hex("iv"), msg = t.Hex("msg"), ct = t.Hex("ct"), tag = t.Hex("tag");
        std::string where = "tcId " + std::to_string(t.tcId) + " " + path;
        std::unique_ptr<TCipher_Rijndael> c;
        // Key and IV sizes the class refuses raise Exception here; such tests must not be marked
        // valid.
        try {
          c = Aes(key, cmGCM);
          c->SetIVBuffer(iv.data(), 0, static_cast<int32_t>(iv.size()));
        } catch (const Exception&) {
          EXPECT_FALSE(t.Valid()) << where;  // a key or IV size the class refuses
          continue;
        }
        c->SetAAD(t.Hex("aad"));
        Bytes data = msg;
        c->EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
        // Checked only for valid tests, as other tests may or may not match.
        bool matches = data == ct && c->GetTag() == tag;
        if (t.Valid()) {
          EXPECT_TRUE(matches) << where;
        }
        // A new cipher, so decryption starts from fresh state rather than the encryptor's.
        auto d = Aes(key, cmGCM);
        d->SetIVBuffer(iv.data(), 0, static_cast<int32_t>(iv.size()));
        d->SetAAD(t.Hex("aad"));
        d->SetTag(tag.data(), 0, static_cast<int32_t>(tag.size()));
        data = ct;
        bool opened = true;
        try {
          d->DecryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
        } catch (const Exception&) {
          opened = false;
          // A refused tag must leave the buffer zeroed.
          EXPECT_EQ(data, Bytes(data.size(), 0)) << where;
        }
        if (t.Valid()) {
          EXPECT_TRUE(opened && data == msg) << where;
        }
        // Invalid tests must be refused; tests that are neither valid nor invalid are not checked
        // here.
        if (t.Invalid()) {
          EXPECT_FALSE(opened) << where;
        }
        ++checked;
      }
    }
    EXPECT_GT(checked, 150u) << path;
  });
}

// Every length from 1 to 300 and runs split across calls give the same bytes on both paths.
TEST(AesPaths, LengthsAndSplitsAgreeAcrossPaths) {
  Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c"), iv = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  Bytes message(300);
  // A fixed seed gives the same message on every run and on both passes.
  std::mt19937 rng(47);
  for (auto& b : message) b = static_cast<uint8_t>(rng());
  // The first pass fills results[0] and the second results[1].
  std::vector<std::string> results[2];
  int pass = 0;
  OnBothPaths([&](const char*) {
    auto& out = results[pass++];
    for (TScCipherMode mode : {cmCBC, cmCTR, cmGCM})
      for (int32_t n = 1; n <= 300; ++n) {
        auto c = Aes(key, mode);
        c->SetIV(iv);
        Bytes data(message.begin(), message.begin() + n);
        c->EncryptBuffer(data.data(), data.data(), n);
        // For GCM the tag is appended, so the paths must also agree on it.
        out.push_back(ToHex(data) + (mode == cmGCM ? ToHex(c->GetTag()) : ""));
        auto d = Aes(key, mode);
        d->SetIV(iv);
        if (mode == cmGCM) {
          // The encryptor's tag is given to the decryptor, so decryption must accept.
          const Bytes tag = c->GetTag();
          d->SetTag(tag.data(), 0, 16);
        }
        d->DecryptBuffer(data.data(), data.data(), n);
        // The round trip must give back the first n bytes of the message.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), message.begin())) << n;
      }
    // CTR split at block boundaries equals one call; a partial block still ends its counter block.
    auto whole = Aes(key, cmCTR);
    whole->SetIV(iv);
    Bytes one(message.begin(), message.begin() + 50);
    whole->EncryptBuffer(one.data(), one.data(), 50);
    auto split = Aes(key, cmCTR);
    split->SetIV(iv);
    Bytes parts(message.begin(), message.begin() + 50);
    // 16 + 32 + 2 = 50 bytes, split only at block boundaries.
    split->EncryptBuffer(parts.data(), parts.data(), 16);
    split->EncryptBuffer(parts.data() + 16, parts.data() + 16, 32);
    split->EncryptBuffer(parts.data() + 48, parts.data() + 48, 2);
    EXPECT_EQ(parts, one);
    out.push_back(ToHex(parts));
    auto partial = Aes(key, cmCTR);
    partial->SetIV(iv);
    Bytes p(message.begin(), message.begin() + 50);
    // 7 + 40 + 3 = 50 bytes, split inside blocks; this result is not compared to `one`, only
    // recorded, so both paths must agree on it.
    partial->EncryptBuffer(p.data(), p.data(), 7);
    partial->EncryptBuffer(p.data() + 7, p.data() + 7, 40);
    partial->EncryptBuffer(p.data() + 47, p.data() + 47, 3);
    out.push_back(ToHex(p));
  });
  // The hardware and portable paths must give identical output for every case.
  EXPECT_EQ(results[0], results[1]);
}

// The counter mode steps bytes 1-15 as one big-endian number: carries cross the middle of the
// block and a wrap leaves byte 0 as it is, on both paths.
TEST(AesPaths, CounterCarries) {
  const char* ivs[] = {"12000000000000fffffffffffffffffe", "12ffffffffffffffffffffffffffffff",
                       "00000000000000000000000000000000"};
  Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
  for (const char* ivHex : ivs) {
    std::vector<Bytes> results;
    OnBothPaths([&](const char*) {
      auto c = Aes(key, cmCTR);
      c->SetIV(FromHex(ivHex));
      // Zero plaintext makes the output the keystream itself, that is the encrypted counter
      // blocks.
      Bytes data(16 * 20, 0);
      c->EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
      // The IV after the run is appended, so the counter left behind is compared too.
      data.insert(data.end(), c->IV().begin(), c->IV().end());
      results.push_back(data);
    });
    EXPECT_EQ(results[0], results[1]) << ivHex;
    // Counter block by counter block with ECB, the frame's rule spelt out.
    Bytes counter = FromHex(ivHex), expected;
    // ECB over each counter block rebuilds the keystream independently of CTR.
    auto ecb = Aes(key, cmECB);
    for (int b = 0; b < 20; ++b) {
      Bytes block = counter;
      ecb->EncryptBuffer(block.data(), block.data(), 16);
      expected.insert(expected.end(), block.begin(), block.end());
      // Steps from byte 15 down to byte 1 and stops at the first byte that does not wrap to zero,
      // so 0xff in byte 15 carries into byte 14 and byte 0 is never changed.
      for (int i = 15; i >= 1; --i)
        if (++counter[static_cast<size_t>(i)] != 0) break;
    }
    // The next counter, matching the IV appended on each path.
    expected.insert(expected.end(), counter.begin(), counter.end());
    // Only the second pass is compared with the reference; the first already equals it.
    EXPECT_EQ(results[1], expected) << ivHex;
  }
}

}  // namespace
}  // namespace zbx::secure
