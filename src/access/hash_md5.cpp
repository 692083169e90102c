// The code of hash_md5.h: the MD5 rounds. Used by the data encryptor (data_encryptor.cpp).
#include "access/hash_md5.h"

#include <cmath>
#include <cstring>

#include "access/crypto_bytes.h"

namespace zbx {
namespace {

// T[i] = floor(2^32 * |sin(i + 1)|).
struct Md5Constants {
  uint32_t t[64];
  // Built once, on the first call to Constants, as a function-local static, whose initialization
  // C++ makes thread-safe.
  Md5Constants() {
    for (int i = 0; i < 64; ++i)
      t[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
  }
};

const Md5Constants& Constants() {
  static const Md5Constants constants;
  return constants;
}

}  // namespace

void THash_MD5::ProcessBlock(const uint8_t* block) {
  const uint32_t* t = Constants().t;
  uint32_t x[16];
  std::memcpy(x, block, sizeof x);
  uint32_t a = words_[0], b = words_[1], c = words_[2], d = words_[3];
  // The sum uses a before the roles rotate, and the new b adds the rotated sum to the old b.
  auto step = [&](uint32_t f, int i, int k, int shift) __attribute__((always_inline)) {
    uint32_t sum = a + f + x[k] + t[i];
    a = d, d = c, c = b;
    b = b + RotateLeft32(sum, shift);
  };
  static constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  for (int i = 0; i < 16; ++i) step((b & c) | (~b & d), i, i, kShift[0][i % 4]);
  // Round two steps the word index by 5, e.g. i = 16 gives 1 and i = 17 gives 6.
  for (int i = 16; i < 32; ++i) step((b & d) | (c & ~d), i, (5 * i + 1) % 16, kShift[1][i % 4]);
  // Round three starts at (3·32+5) mod 16 = 5 and steps by 3.
  for (int i = 32; i < 48; ++i) step(b ^ c ^ d, i, (3 * i + 5) % 16, kShift[2][i % 4]);
  // Round four starts at 7·48 mod 16 = 0 and steps by 7.
  for (int i = 48; i < 64; ++i) step(c ^ (b | ~d), i, (7 * i) % 16, kShift[3][i % 4]);
  AddWords(words_, {a, b, c, d});
}

}  // namespace zbx
