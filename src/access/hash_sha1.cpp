// The code of hash_sha1.h: common base of SHA-1 and SHA-256. Used by the data-access framework and the secure
// package.
#include "access/hash_sha1.h"

#include "access/crypto_bytes.h"

namespace zbx {

void THash_SHA::PadLastBlock() {
  PadWithLength(true);
  SwapUInt32Array(words_, words_, 8);
}

void THash_SHA1::Initialize() {
  THash_MD4::Initialize();
  sha1Flag_ = true;
}

void THash_SHA1::ProcessBlock(const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = ReadUInt32BE(block + 4 * t);
  int rotation = sha1Flag_ ? 1 : 0;
  for (int t = 16; t < 80; ++t) w[t] = RotateLeft32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], rotation);

  uint32_t a = words_[0], b = words_[1], c = words_[2], d = words_[3], e = words_[4];
  auto round = [&](uint32_t f, uint32_t k, uint32_t wt) __attribute__((always_inline)) {
    uint32_t temp = RotateLeft32(a, 5) + f + e + k + wt;
    e = d, d = c, c = RotateLeft32(b, 30), b = a, a = temp;
  };
  for (int t = 0; t < 20; ++t) round((b & c) | (~b & d), 0x5A827999, w[t]);
  for (int t = 20; t < 40; ++t) round(b ^ c ^ d, 0x6ED9EBA1, w[t]);
  for (int t = 40; t < 60; ++t) round((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[t]);
  for (int t = 60; t < 80; ++t) round(b ^ c ^ d, 0xCA62C1D6, w[t]);
  AddWords(words_, {a, b, c, d, e});
}

}  // namespace zbx
