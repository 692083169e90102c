// Message digests against the published vectors, and the byte routines they share.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/crypto_bytes.h"
#include "access/hash_md4.h"
#include "access/hash_md5.h"
#include "access/hash_sha1.h"
#include "access/hash_sha256.h"
#include "access/hash_sha512.h"
#include "support/vector_file.h"

namespace zbx {
namespace {

using test::FromHex;
using test::ToHex;

// Maps a vector record's "alg" text to a new hash object, and throws for any other name, so a
// misspelled algorithm in the vector file fails the test instead of being skipped.
std::unique_ptr<THashAlgorithm> MakeHash(const std::string& name) {
  if (name == "MD4") return std::make_unique<THash_MD4>();
  if (name == "MD5") return std::make_unique<THash_MD5>();
  if (name == "SHA1") return std::make_unique<THash_SHA1>();
  if (name == "SHA256") return std::make_unique<THash_SHA2_256>();
  if (name == "SHA512") return std::make_unique<THash_SHA2_512>();
  throw std::invalid_argument("unknown hash " + name);
}

// Every algorithm that the generic tests below loop over; each entry must be a name that MakeHash
// accepts.
constexpr const char* kHashNames[] = {"MD4", "MD5", "SHA1", "SHA256", "SHA512"};

// Feeds a record's message; `repeat` streams are fed in chunks of up to 64 MiB.
TBytes DigestOf(THashAlgorithm& hash, const test::VectorRecord& r) {
  // A "text" field is hashed as its raw characters and a "hex" field as decoded bytes; any other
  // record is read as a "repeat" stream.
  if (r.Has("text")) {
    const std::string& t = r.Get("text");
    return hash.ComputeHash({reinterpret_cast<const uint8_t*>(t.data()), t.size()});
  }
  if (r.Has("hex")) return hash.ComputeHash(r.Hex("hex"));
  const std::string& spec = r.Get("repeat");
  // The spec is a decimal byte count, a space, then a hex pattern; std::stoull reads only the
  // count.
  uint64_t count = std::stoull(spec.substr(0, spec.find(' ')));
  TBytes pattern = FromHex(spec.substr(spec.find(' ') + 1));
  // 2^26 bytes, the 64 MiB upper bound on one chunk.
  constexpr uint64_t kChunk = uint64_t{1} << 26;
  TBytes chunk;
  while (chunk.size() < std::min(count, kChunk)) chunk.insert(chunk.end(), pattern.begin(), pattern.end());
  // Cutting the chunk to a whole number of patterns keeps the pattern in phase from one chunk to
  // the next. For a count of 10 and a 3-byte pattern, the chunk grows to 12 bytes and is cut to 9;
  // the loop then feeds 9 bytes and 1 byte.
  chunk.resize(std::min(count, kChunk) / pattern.size() * pattern.size());
  for (uint64_t left = count; left > 0;) {
    uint64_t n = std::min<uint64_t>(left, chunk.size());
    // HashCore is fed chunk by chunk so that a stream longer than memory can span many calls, and
    // HashFinal closes the stream once at the end.
    hash.HashCore(chunk.data(), static_cast<int64_t>(n));
    left -= n;
  }
  TBytes digest;
  hash.HashFinal(digest);
  return digest;
}

bool IsLongStream(const test::VectorRecord& r) {
  // Only streams longer than 2^32 bytes count as long; stoull stops at the space before the
  // pattern.
  return r.Has("repeat") && std::stoull(r.Get("repeat")) > (uint64_t{1} << 32);
}

// Long streams run on threads of their own, one per record.
void CheckHashVectors(bool longStreams) {
  std::vector<test::VectorRecord> records;
  for (const test::VectorRecord& r : test::ReadVectorFile("hashes.txt"))
    if (IsLongStream(r) == longStreams) records.push_back(r);
  // Fails when the file has no records of the requested kind, so an empty selection cannot pass.
  ASSERT_FALSE(records.empty());
  std::vector<std::string> digests(records.size());
  // Each call builds its own hash object, and each index is written by one thread only;
  // comparisons wait until every thread has joined.
  auto compute = [&](size_t i) { digests[i] = ToHex(DigestOf(*MakeHash(records[i].Get("alg")), records[i])); };
  if (longStreams) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < records.size(); ++i) threads.emplace_back(compute, i);
    for (auto& t : threads) t.join();
  } else {
    for (size_t i = 0; i < records.size(); ++i) compute(i);
  }
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(digests[i], records[i].Get("digest")) << records[i].Where();
}

TEST(HashVectors, PublishedDigests) { CheckHashVectors(false); }

// The byte count and the encoded bit length stay right past 2^32 bytes. Hashing 4 GiB is the
// optimized tree's long test; the sanitizer tree cannot sample it.
TEST(HashVectors, StreamPast4GiB) {
  // Skipped unless long suites run whole; the message names the ctest test that runs it.
  if (!test::RunLongSuitesWhole()) GTEST_SKIP() << "a long test: runs in the access_long ctest test";
  CheckHashVectors(true);
}

TEST(Hash, SplitFeedEqualsOneCall) {
  TBytes data(128);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  for (const char* name : kHashNames) {
    SCOPED_TRACE(name);
    auto hash = MakeHash(name);
    TBytes whole = hash->ComputeHash(data);
    // The message is fed as 1 + 63 + 64 bytes over three calls and must give the same digest as
    // the single call.
    hash->TransformBlock(data.data(), 0, 1, nullptr, 0);
    hash->TransformBlock(data.data(), 1, 63, nullptr, 0);
    hash->TransformFinalBlock(data.data(), 64, 64);
    EXPECT_EQ(ToHex(hash->HashValue), ToHex(whole));
    // ComputeHash starts afresh; after TransformFinalBlock the caller must Initialize.
    hash->Initialize();
    EXPECT_EQ(ToHex(hash->ComputeHash(data)), ToHex(whole));
    // A range of offset 0 and length 128 covers the whole buffer.
    EXPECT_EQ(ToHex(hash->ComputeHashRange(data, 0, 128)), ToHex(whole));
  }
}

TEST(Hash, TransformBlockCopiesToAnotherPlace) {
  THash_MD5 hash;
  TBytes in = {1, 2, 3, 4, 5}, out(7, 0xEE);
  // The 3 bytes {2,3,4} from offset 1 are copied into out at offset 2, the 0xEE bytes around them
  // stay, and the call returns the count.
  EXPECT_EQ(hash.TransformBlock(in.data(), 1, 3, out.data(), 2), 3);
  EXPECT_EQ(ToHex(out), "eeee020304eeee");
  hash.TransformFinalBlock(nullptr, 0, 0);
  // Only the three bytes passed to TransformBlock are in the digest.
  EXPECT_EQ(ToHex(hash.HashValue), ToHex(THash_MD5().ComputeHash(TBytes{2, 3, 4})));
}

TEST(Hash, AbsentInputHashesAsEmpty) {
  for (const char* name : kHashNames) {
    auto hash = MakeHash(name);
    TBytes empty = hash->ComputeHash({});
    // A null pointer and a negative length are both ignored, so the digest equals that of the
    // empty message.
    hash->HashCore(nullptr, 10);
    hash->HashCore(reinterpret_cast<const uint8_t*>("x"), -1);
    TBytes digest;
    hash->HashFinal(digest);
    EXPECT_EQ(ToHex(digest), ToHex(empty)) << name;
    EXPECT_EQ(static_cast<int32_t>(digest.size()), hash->GetHashSize());
  }
}

TEST(CryptoBytes, StirBytes) {
  uint8_t zeros[4] = {};
  uint32_t state = StirBytes(0, zeros, 4);
  // The zero bytes are overwritten by the generator's output.
  EXPECT_EQ(ToHex(zeros, 4), "0008dc33");
  // The generator state := state * 134775813 + 1 taken four times from 0.
  uint32_t s = 0;
  for (int i = 0; i < 4; ++i) s = s * 134775813u + 1u;
  EXPECT_EQ(state, s);
  // A non-zero byte enters the state before the multiplication.
  uint8_t one[1] = {0x10};
  // Worked: state 0 plus byte 0x10 gives 16, and 16 * 134775813 + 1 modulo 2^32 is returned.
  EXPECT_EQ(StirBytes(0, one, 1), 0x10u * 134775813u + 1u);
  // A null buffer leaves the state unchanged, whatever the length.
  EXPECT_EQ(StirBytes(77, nullptr, 5), 77u);
}

TEST(CryptoBytes, ConstantTimeDiffZeroOnlyForEqualRanges) {
  uint8_t a[16], b[16];
  for (int i = 0; i < 16; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 13);
  EXPECT_EQ(ConstantTimeDiff(a, b, 16), 0u);
  for (int i = 0; i < 16; ++i) {
    // Flipping one bit at each position in turn must give a non-zero difference; a zero length
    // compares nothing and gives 0.
    b[i] ^= 0x80;
    EXPECT_NE(ConstantTimeDiff(a, b, 16), 0u) << i;
    b[i] ^= 0x80;
  }
  EXPECT_EQ(ConstantTimeDiff(a, b, 0), 0u);
}

TEST(CryptoBytes, XorBufferWordsThenTail) {
  uint8_t dest[12] = {}, src[7] = {1, 2, 3, 4, 5, 6, 7};
  // The 7 source bytes are XORed into dest[1..7]; since dest was zero they appear as they are, and
  // dest[0] and dest[8..11] stay zero.
  XorBuffer(dest, 1, src, 7);
  EXPECT_EQ(ToHex(dest, 12), "000000000102030405060700");
  XorBuffer(nullptr, 0, src, 7);  // absent destination: nothing
}

TEST(CryptoBytes, WordRoutines) {
  // The top bit wraps round to bit 0, giving 3; a count of 32 leaves the word unchanged, and 36
  // acts as 4.
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 32), 0x12345678u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 36), 0x23456781u);
  // The low four bits are reversed: 0001 becomes 1000, and 1011 becomes 1101.
  EXPECT_EQ(ReverseNibbleBits(1), 8u);
  EXPECT_EQ(ReverseNibbleBits(0xB), 0xDu);
  EXPECT_EQ(SwapUInt64(0x0102030405060708ull), 0x0807060504030201ull);
  uint32_t words[2] = {0x01020304, 0xA0B0C0D0};
  // Source and destination may be the same array.
  SwapUInt32Array(words, words, 2);
  EXPECT_EQ(words[0], 0x04030201u);
  EXPECT_EQ(words[1], 0xD0C0B0A0u);
  uint8_t buf[6] = {};
  // The word is written most significant byte first at offset 1, so bytes 0 and 5 stay zero.
  WriteUInt32BE(0x11223344, buf, 1);
  EXPECT_EQ(ToHex(buf, 6), "001122334400");
}

}  // namespace
}  // namespace zbx
