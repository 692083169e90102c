#pragma once
// The initial Blowfish tables (the hexadecimal digits of pi), kept as constants so that nothing
// computes them at start-up; cipher_blowfish.cpp keys from them.
#include <cstdint>

namespace zbx {

// P[0..17], then the four S-boxes of 256 words each.
constexpr int kBlowfishPiWordCount = 18 + 4 * 256;
extern const uint32_t kBlowfishPiWords[kBlowfishPiWordCount];

}  // namespace zbx
