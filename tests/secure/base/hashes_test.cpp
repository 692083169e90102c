// The package's hashes (MD2, SHA-224, SHA-384, BLAKE2b), HMAC and the streaming entries of the
// shared hash base, against RFC vectors, the CAVP files and Python references.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "access/hash_md4.h"
#include "access/hash_md5.h"
#include "access/hash_sha1.h"
#include "crypto_test_support.h"
#include "platform/exception.h"
#include "secure/base/hashes.h"
#include "secure/base/hmac.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

using test::FromHex;
using test::ToHex;
using test_crypto::Text;
using Bytes = std::vector<uint8_t>;

// One-shot digest in hex, the form that the literals and vector files use.
std::string HexDigest(THashAlgorithm& hash, const Bytes& message) { return ToHex(hash.ComputeHash(message)); }

TEST(HashVectors, Md2Rfc1319) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "8350e5a3e24c153df2275c9f80692773"},
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"},
      // 16 bytes: a whole block of 16s follows.
      {"0123456789abcdef", "12c8dfa285f14e1af8c5254e7092d0d3"},
  };
  // One instance serves every case, so ComputeHash must start afresh on each call.
  THash_MD2 md2;
  for (const auto& [text, digest] : cases) {
    EXPECT_EQ(HexDigest(md2, Text(text)), digest) << text;
  }
}

TEST(HashVectors, Md2AgainstReference) {
  THash_MD2 md2;
  auto records = test_crypto::ReadReference("md2.txt");
  // An exact count makes a truncated reference file fail.
  ASSERT_EQ(records.size(), 301u);
  for (const auto& r : records) EXPECT_EQ(HexDigest(md2, r.Hex("Msg")), r.Get("MD")) << r.Where();
}

struct Sha2Case {
  const char* name;
  const char* folder;  // of the cryptography-vectors files
  // A factory, so each test gets a fresh instance.
  std::function<std::unique_ptr<THashAlgorithm>()> make;
};
const Sha2Case kSha2[] = {
    {"SHA1", "SHA1", [] { return std::make_unique<THash_SHA1>(); }},
    {"SHA224", "SHA2", [] { return std::make_unique<THash_SHA2_224>(); }},
    {"SHA256", "SHA2", [] { return std::make_unique<THash_SHA2_256>(); }},
    {"SHA384", "SHA2", [] { return std::make_unique<THash_SHA2_384>(); }},
    {"SHA512", "SHA2", [] { return std::make_unique<THash_SHA2_512>(); }},
};

TEST(HashVectors, Sha2ShortAndLongMessages) {
  // The body runs under OnBothPaths, and the label it passes is appended to each failure.
  test_crypto::OnBothPaths([](const char* path) {
  for (const auto& c : kSha2) {
    auto hash = c.make();
    size_t checked = 0;
    for (const char* kind : {"ShortMsg", "LongMsg"}) {
      for (const auto& r : test_crypto::ReadCryptographyVectors(std::string("hashes/") + c.folder + "/" + c.name + kind + ".rsp")) {
        // Records without a Msg field are skipped.
        if (!r.Has("Msg")) continue;
        Bytes msg = r.Hex("Msg");
        // Len counts bits, so Msg is cut to Len/8 bytes: a record with Len 0 hashes an empty
        // message whatever its Msg hex holds, and Len 8 keeps one byte.
        msg.resize(std::stoul(r.Get("Len")) / 8);
        ASSERT_EQ(HexDigest(*hash, msg), r.Get("MD")) << r.Where() << " " << path;
        ++checked;
      }
    }
    // More than 100 checked per algorithm, so a wrong file name that yields no records cannot
    // pass.
    EXPECT_GT(checked, 100u) << c.name;
  }
  });
}

// Monte Carlo chain: starting from three copies of the seed, each step hashes the concatenation of
// the last three digests. After 1000 steps (i from 3 to 1002) the last digest must match MD and
// becomes the seed of the next checkpoint.
TEST(HashVectors, Sha2Monte) {
  test_crypto::OnBothPaths([](const char* path) {
  for (const auto& c : kSha2) {
    auto hash = c.make();
    auto records = test_crypto::ReadCryptographyVectors(std::string("hashes/") + c.folder + "/" + c.name + "Monte.rsp");
    Bytes seed;
    size_t checked = 0;
    for (const auto& r : records) {
      if (r.Has("Seed")) {
        seed = r.Hex("Seed");
        continue;
      }
      if (!r.Has("MD")) continue;
      // The window holds md[i-3], md[i-2], md[i-1], in that order, for the next step.
      Bytes md[3] = {seed, seed, seed};
      for (int i = 3; i < 1003; ++i) {
        Bytes m = md[0];
        m.insert(m.end(), md[1].begin(), md[1].end());
        m.insert(m.end(), md[2].begin(), md[2].end());
        md[0] = std::move(md[1]);
        md[1] = std::move(md[2]);
        md[2] = hash->ComputeHash(m);
      }
      // Carrying the digest forward chains each checkpoint onto the one before it, so one wrong
      // step fails every later one.
      seed = md[2];
      ASSERT_EQ(ToHex(seed), r.Get("MD")) << r.Where() << " " << path;
      ++checked;
    }
    // The file holds exactly 100 checkpoints per algorithm.
    EXPECT_EQ(checked, 100u) << c.name;
  }
  });
}

// Runs of whole blocks go to the compression in one call, after topping up a partly filled
// block: any split of the message gives the digest of one call, on both paths.
TEST(HashVectors, ShaSplitFeedsEqualOneCall) {
  // 1500 bytes is not a whole number of blocks (23 × 64 + 28, or 11 × 128 + 92), so the last block
  // is always partial.
  Bytes message(1500);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 37 + 11);
  // Each list is fed piece by piece and the rest goes last. For {1, 63, 64, 700} that is 1 byte,
  // 63 bytes that complete the first 64-byte block, one whole block, 700 bytes, then the remaining
  // 672; the 0 in the third list feeds an empty piece.
  const std::vector<size_t> splits[] = {{1, 63, 64, 700}, {65, 128, 129}, {0, 127, 1, 640}, {300, 300, 300}};
  test_crypto::OnBothPaths([&](const char* path) {
    for (const auto& c : kSha2) {
      auto hash = c.make();
      const std::string whole = HexDigest(*hash, message);
      for (const auto& split : splits) {
        // HashCore only accumulates, so state left over from the one-shot digest must be reset
        // first.
        hash->Initialize();
        size_t at = 0;
        for (size_t n : split) {
          hash->HashCore(message.data() + at, static_cast<int64_t>(n));
          at += n;
        }
        hash->HashCore(message.data() + at, static_cast<int64_t>(message.size() - at));
        Bytes digest;
        // HashFinal pads, finishes and writes the digest into its argument.
        hash->HashFinal(digest);
        EXPECT_EQ(ToHex(digest), whole) << c.name << " " << path << " first part " << split[0];
      }
    }
  });
}

TEST(HashVectors, Sha224And384Fips) {
  THash_SHA2_224 sha224;
  THash_SHA2_384 sha384;
  EXPECT_EQ(HexDigest(sha224, Text("")), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f");
  EXPECT_EQ(HexDigest(sha224, Text("abc")), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  EXPECT_EQ(HexDigest(sha384, Text("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  // Sizes are in bytes: 224/8 = 28 and 384/8 = 48.
  EXPECT_EQ(sha224.GetHashSize(), 28);
  EXPECT_EQ(sha384.GetHashSize(), 48);
}

TEST(HashVectors, Blake2b) {
  THash_Blake2b blake;
  EXPECT_EQ(HexDigest(blake, Text("abc")),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc95"
            "18d38aa8dbf1925ab92386edd4009923");
  size_t checked = 0;
  for (const auto& r : test_crypto::ReadCryptographyVectors("hashes/blake2/blake2b.txt")) {
    Bytes msg = r.Hex("Msg");
    // As with CAVP, Len is in bits and the message is cut to Len/8 bytes.
    msg.resize(std::stoul(r.Get("Len")) / 8);
    EXPECT_EQ(HexDigest(blake, msg), r.Get("MD")) << r.Where();
    ++checked;
  }
  EXPECT_GT(checked, 4u);
  for (const auto& r : test_crypto::ReadReference("blake2b.txt")) {
    // The instance is reused, so each record sets its own output size; the class constant HashSize
    // stays 64 while GetHashSize follows the size set.
    blake.SetDigestSize(std::stoi(r.Get("Size")));
    ASSERT_EQ(HexDigest(blake, r.Hex("Msg")), r.Get("MD")) << r.Where();
    EXPECT_EQ(THash_Blake2b::HashSize, 64);
    EXPECT_EQ(blake.GetHashSize(), std::stoi(r.Get("Size")));
  }
}

// Sizes outside 1 to 64 raise seInvalidInputArgs, and a rejected call leaves the earlier size of
// 64 in place.
TEST(HashVectors, Blake2bDigestSizeOutsideRangeRaises) {
  THash_Blake2b blake;
  for (int size : {0, -1, 65, 1000}) {
    try {
      blake.SetDigestSize(size);
      ADD_FAILURE() << size;
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seInvalidInputArgs);
    }
  }
  EXPECT_EQ(blake.DigestSize(), 64);
}

// HMAC

THashClass HashClassNamed(const std::string& name) {
  // Takes the lower-case names of the RFC file table and the upper-case ones of the reference
  // file; any other name throws, which fails the test.
  if (name == "md5") return HashClassOf<THash_MD5>();
  if (name == "sha1") return HashClassOf<THash_SHA1>();
  if (name == "sha224") return HashClassOf<THash_SHA2_224>();
  if (name == "sha256") return HashClassOf<THash_SHA2_256>();
  if (name == "sha384") return HashClassOf<THash_SHA2_384>();
  if (name == "sha512") return HashClassOf<THash_SHA2_512>();
  if (name == "MD4") return HashClassOf<THash_MD4>();
  if (name == "MD2") return HashClassOf<THash_MD2>();
  if (name == "BLAKE2B") return HashClassOf<THash_Blake2b>();
  throw std::runtime_error("no hash " + name);
}

TEST(HmacVectors, RfcFiles) {
  const std::pair<const char*, const char*> files[] = {
      {"rfc-2202-md5.txt", "md5"},       {"rfc-2202-sha1.txt", "sha1"},     {"rfc-4231-sha224.txt", "sha224"},
      {"rfc-4231-sha256.txt", "sha256"}, {"rfc-4231-sha384.txt", "sha384"}, {"rfc-4231-sha512.txt", "sha512"}};
  for (const auto& [file, hash] : files) {
    size_t checked = 0;
    for (const auto& r : test_crypto::ReadCryptographyVectors(std::string("HMAC/") + file)) {
      // Each record has its own key, so a fresh THMAC is built per record.
      THMAC hmac(HashClassNamed(hash), r.Hex("Key"));
      std::string mac = ToHex(hmac.ComputeHash(r.Hex("Msg")));
      // RFC 4231's fifth case keeps only the first 128 bits.
      EXPECT_EQ(mac.substr(0, r.Get("MD").size()), r.Get("MD")) << r.Where();
      ++checked;
    }
    // At least six cases per file, so an empty or misnamed file fails.
    EXPECT_GE(checked, 6u) << file;
  }
}

TEST(HmacVectors, PadSizesAndKeys) {
  // BlockSize is the pad length: 64 for SHA-256 and MD2, 128 for SHA-384 and BLAKE2b.
  EXPECT_EQ(THMAC(HashClassOf<THash_SHA2_256>(), {}).BlockSize(), 64);
  EXPECT_EQ(THMAC(HashClassOf<THash_MD2>(), {}).BlockSize(), 64);
  EXPECT_EQ(THMAC(HashClassOf<THash_SHA2_384>(), {}).BlockSize(), 128);
  EXPECT_EQ(THMAC(HashClassOf<THash_Blake2b>(), {}).BlockSize(), 128);
  // A key of exactly the block size is used as it is, one byte more is hashed first.
  Bytes key64(64, 0x0b), key65(65, 0x0b);
  EXPECT_EQ(ToHex(THMAC(HashClassOf<THash_SHA2_256>(), key64).ComputeHash(Text("x"))), "5d377530059731d6804d2aa2a245f5b2620bb55d4fa118d5d8ea1919b23b4ba2");
  // A 65-byte key is longer than the 64-byte pad, so it is first hashed to 32 bytes. Keying
  // directly with that hash must give the same MAC, while KeyValue still holds the key as given.
  THMAC hashed(HashClassOf<THash_SHA2_256>(), key65);
  THash_SHA2_256 sha;
  THMAC prehashed(HashClassOf<THash_SHA2_256>(), sha.ComputeHash(key65));
  EXPECT_EQ(hashed.ComputeHash(Text("x")), prehashed.ComputeHash(Text("x")));
  EXPECT_EQ(hashed.KeyValue, key65);
  // A null hash class is rejected with the seInvalidInputArgs text.
  try {
    THMAC none(nullptr, key64);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid input arguments");
  }
}

TEST(HmacVectors, AgainstReference) {
  size_t checked = 0;
  for (const auto& r : test_crypto::ReadReference("hmac.txt")) {
    THMAC hmac(HashClassNamed(r.Get("Hash")), r.Hex("Key"));
    EXPECT_EQ(ToHex(hmac.ComputeHash(r.Hex("Msg"))), r.Get("MAC")) << r.Where() << " " << r.Get("Hash");
    ++checked;
  }
  // The reference file holds exactly 120 records.
  EXPECT_EQ(checked, 120u);
}

// Streaming: Update over a random split, then TransformFinalBuffer of the rest.

TEST(HashStreaming, UpdateThenTransformFinalBufferEqualsComputeHash) {
  // The HMAC entries use a key shorter than the pad (20 bytes) and one longer than BLAKE2b's
  // 128-byte pad (200 bytes), which is hashed first.
  const std::pair<const char*, std::function<std::unique_ptr<THashAlgorithm>()>> classes[] = {
      {"MD2", [] { return std::make_unique<THash_MD2>(); }},
      {"MD4", [] { return std::make_unique<THash_MD4>(); }},
      {"MD5", [] { return std::make_unique<THash_MD5>(); }},
      {"SHA1", [] { return std::make_unique<THash_SHA1>(); }},
      {"SHA224", [] { return std::make_unique<THash_SHA2_224>(); }},
      {"SHA256", [] { return std::make_unique<THash_SHA2_256>(); }},
      {"SHA384", [] { return std::make_unique<THash_SHA2_384>(); }},
      {"SHA512", [] { return std::make_unique<THash_SHA2_512>(); }},
      {"BLAKE2b", [] { return std::make_unique<THash_Blake2b>(); }},
      {"HMAC-SHA256", [] { return std::make_unique<THMAC>(HashClassOf<THash_SHA2_256>(), Bytes(20, 7)); }},
      {"HMAC-BLAKE2b", [] { return std::make_unique<THMAC>(HashClassOf<THash_Blake2b>(), Bytes(200, 9)); }},
  };
  // A fixed seed makes the random splits and contents the same on every run.
  std::mt19937 rng(47);
  for (const auto& [name, make] : classes) {
    // Lengths sit on and next to the 16-, 64- and 128-byte block edges, plus the empty message.
    for (int length : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 256, 1000}) {
      Bytes msg(static_cast<size_t>(length));
      for (auto& b : msg) b = static_cast<uint8_t>(rng());
      auto whole = make()->ComputeHash(msg);
      auto hash = make();
      int32_t done = 0;
      while (done < length) {
        // Each piece is 0 to all remaining bytes, and one draw in four stops early.
        // TransformFinalBuffer may therefore get the whole message with no Update at all, or
        // nothing at all.
        auto n = static_cast<int32_t>(rng() % static_cast<uint32_t>(length - done + 1));
        if (rng() % 4 == 0) break;
        hash->Update(msg.data(), done, n);
        // State is 1 while a hash is in progress and 0 once it is finished.
        EXPECT_EQ(hash->State(), 1);
        done += n;
      }
      hash->TransformFinalBuffer(msg.data() + done, length - done);
      EXPECT_EQ(hash->State(), 0);
      EXPECT_EQ(hash->HashValue, whole) << name << " " << length;
      // TransformFinalBuffer leaves re-initialisation to the caller: finishing again without
      // Initialize does not give the digest of nothing.
      hash->TransformFinalBuffer(nullptr, 0);
      EXPECT_NE(hash->HashValue, make()->ComputeHash({})) << name << " " << length;
      // After Initialize, the whole message in one final call must again give the one-shot digest.
      hash->Initialize();
      hash->TransformFinalBuffer(msg.data(), length);
      EXPECT_EQ(hash->HashValue, whole) << name << " after Initialize";
    }
  }
}

// Even the empty message runs the inner hash over the key padded with the inner pad.
TEST(HashStreaming, HmacEmptyMessageFeedsInnerPad) {
  // RFC 4231 style: HMAC-SHA-256 of "" with key "key".
  THMAC hmac(HashClassOf<THash_SHA2_256>(), Text("key"));
  EXPECT_EQ(ToHex(hmac.ComputeHash({})), "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0");
  // Finishing nothing right after ComputeHash gives the same MAC, so unlike a bare
  // TransformFinalBuffer, ComputeHash leaves the object ready for a new message.
  hmac.TransformFinalBuffer(nullptr, 0);
  EXPECT_EQ(ToHex(hmac.HashValue), "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0");
}

}  // namespace
}  // namespace zbx::secure
