// TSecretLengthHMAC against the plain HMAC: every length of a range that crosses block and
// padding boundaries, for SHA-1, SHA-256 and SHA-384, with short and over-long keys and a range
// that starts at zero; and the MACs it does not serve.
#include "secure/base/secret_length_hmac.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/hash_md5.h"
#include "access/hash_sha1.h"
#include "access/hash_sha256.h"
#include "secure/base/hashes.h"

namespace zbx::secure {
namespace {

// Deterministic bytes, seed + 31 * i + i / 8 truncated to a byte, so different seeds give the key,
// header and data different contents.
TBytes Pattern(size_t n, uint8_t seed) {
  TBytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + 31 * i + (i >> 3));
  return out;
}

// minLength..maxLength is the range of data lengths the secret-length MAC is told to cover. Key
// lengths of 100 for SHA-1 and 200 for SHA-384 exceed the hash's block, so HMAC hashes the key
// first.
struct HmacCase {
  const char* name;
  THashClass hash;
  size_t keyLength;
  uint32_t minLength, maxLength;
};

TEST(SecretLengthHMAC, EqualsThePlainMacAtEveryLength) {
  const HmacCase cases[] = {
      {"sha1", HashClassOf<THash_SHA1>(), 20, 700, 955},
      {"sha1 from zero, long key", HashClassOf<THash_SHA1>(), 100, 0, 255},
      {"sha256", HashClassOf<THash_SHA2_256>(), 32, 1000, 1255},
      {"sha256 short range", HashClassOf<THash_SHA2_256>(), 32, 3, 9},
      {"sha384", HashClassOf<THash_SHA2_384>(), 48, 500, 755},
      {"sha384 from zero, long key", HashClassOf<THash_SHA2_384>(), 200, 0, 300},
  };
  const TBytes header = Pattern(13, 7);
  for (const HmacCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TBytes key = Pattern(c.keyLength, 3);
    THMAC plain(c.hash, key);
    auto secret = TSecretLengthHMAC::Create(plain);
    ASSERT_NE(secret, nullptr);
    ASSERT_EQ(secret->DigestSize(), plain.GetHashSize());
    const TBytes data = Pattern(c.maxLength, 11);
    TBytes digest(static_cast<size_t>(secret->DigestSize()));
    int failures = 0;
    // The plain MAC sees the header followed by the first `length` data bytes. Compute gets the
    // header and data apart, with the length and the range bounds, and must give the same digest.
    for (uint32_t length = c.minLength; length <= c.maxLength; ++length) {
      TBytes message(header);
      message.insert(message.end(), data.begin(), data.begin() + length);
      plain.Initialize();
      const TBytes expected = plain.ComputeHash(message);
      secret->Compute(header.data(), static_cast<uint32_t>(header.size()), data.data(), length, c.minLength,
                      c.maxLength, digest.data());
      // Only the first four failing lengths are reported, but failures counts every one and is
      // checked after the loop.
      if (digest != expected && ++failures < 5) ADD_FAILURE() << "length " << length;
    }
    EXPECT_EQ(failures, 0);
  }
}

// HMAC over MD5, SHA-224 or SHA-512, and a bare hash that is no HMAC, all give null.
TEST(SecretLengthHMAC, ServesOnlyHmacOverSha1Sha256Sha384) {
  const TBytes key = Pattern(16, 1);
  EXPECT_EQ(TSecretLengthHMAC::Create(THMAC(HashClassOf<THash_MD5>(), key)), nullptr);
  EXPECT_EQ(TSecretLengthHMAC::Create(THMAC(HashClassOf<THash_SHA2_224>(), key)), nullptr);
  EXPECT_EQ(TSecretLengthHMAC::Create(THMAC(HashClassOf<THash_SHA2_512>(), key)), nullptr);
  EXPECT_EQ(TSecretLengthHMAC::Create(THash_SHA2_256()), nullptr);
}

}  // namespace
}  // namespace zbx::secure
