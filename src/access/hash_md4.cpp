// The code of hash_md4.h: MD4 (RFC 1320) and the base of the 64-byte-block family (MD5, SHA-1, SHA-256). Used by
// the data-access framework and the secure package.
#include "access/hash_md4.h"

#include <cstring>

#include "access/crypto_bytes.h"

namespace zbx {

// Clears the byte count, the block buffer and all eight words, then sets the four MD4 start words.
// The fifth word is not read by the four-word MD4 and MD5 rounds. SHA-1 calls this and uses five
// words, and SHA-256 overwrites all eight.
void THash_MD4::Initialize() {
  count_ = 0;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(words_, 0, sizeof words_);
  words_[0] = 0x67452301;
  words_[1] = 0xEFCDAB89;
  words_[2] = 0x98BADCFE;
  words_[3] = 0x10325476;
  words_[4] = 0xC3D2E1F0;
}

// Passing a two-argument lambda makes FeedBlocks hand runs of whole blocks to ProcessBlocks in one
// call. Example: with 10 bytes buffered, feeding 150 bytes fills the buffer with 54 (one block),
// processes 1 whole block straight from the input and keeps the last 32; count_ becomes 160.
void THash_MD4::HashCore(const uint8_t* buffer, int64_t count) {
  FeedBlocks<BlockSize>(buffer_, count_, buffer, count,
                        [this](const uint8_t* blocks, size_t n) { ProcessBlocks(blocks, n); });
}

void THash_MD4::ProcessBlocks(const uint8_t* blocks, size_t count) {
  for (size_t i = 0; i < count; ++i) ProcessBlock(blocks + BlockSize * i);
}

// The bit count is taken from count_ before any padding block is processed. With 55 bytes fed,
// 0x80 lands at offset 55 and the length fits in the same block. With 56 bytes, only 7 bytes
// remain after 0x80, so PadBlock processes an extra block and the length goes into a zeroed one.
void THash_MD4::PadWithLength(bool bigEndian) {
  PadBlock<BlockSize>(buffer_, count_, 8, [this](const uint8_t* block) { ProcessBlock(block); });
  uint64_t bits = count_ * 8;
  if (bigEndian)
    WriteUInt64BE(bits, buffer_ + BlockSize - 8);
  else
    std::memcpy(buffer_ + BlockSize - 8, &bits, 8);
  ProcessBlock(buffer_);
}

void THash_MD4::PadLastBlock() { PadWithLength(false); }

// PadLastBlock is virtual, so the SHA classes get their big-endian padding here. The digest is the
// first GetHashSize bytes of words_: words 0..3 for 16 bytes, five words for SHA-1's 20. The state
// is not reset.
void THash_MD4::HashFinal(TBytes& digest) {
  PadLastBlock();
  digest.resize(static_cast<size_t>(GetHashSize()));
  std::memcpy(digest.data(), words_, digest.size());
}

namespace {

// MD4's three round functions: F picks y or z by the bits of x, G is the bitwise majority, H the
// parity.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

}  // namespace

// Message words are copied in host byte order. Each step rotates the roles a←d, d←c, c←b, b←t, and
// since 16 is a multiple of 4, each variable is back in its role after a round.
void THash_MD4::ProcessBlock(const uint8_t* block) {
  uint32_t x[16];
  std::memcpy(x, block, sizeof x);
  uint32_t a = words_[0], b = words_[1], c = words_[2], d = words_[3];

  static constexpr int kS1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = RotateLeft32(a + F(b, c, d) + x[i], kS1[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  static constexpr int kS2[4] = {3, 5, 9, 13};
  for (int i = 0; i < 16; ++i) {
    // Walks the words by columns: i = 0..3 gives 0, 4, 8, 12 and i = 4 gives 1.
    int k = (i % 4) * 4 + i / 4;
    uint32_t t = RotateLeft32(a + G(b, c, d) + x[k] + 0x5A827999, kS2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  static constexpr int kS3[4] = {3, 9, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = RotateLeft32(a + H(b, c, d) + x[kOrder3[i]] + 0x6ED9EBA1, kS3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  // The rounds' a..d are folded into the state words through AddWords, which gives the per-block
  // feed-forward.
  AddWords(words_, {a, b, c, d});
}

}  // namespace zbx
