// The SHA-2 round functions shared by the SHA-256 and SHA-512 compressions. Used by hash_sha256.cpp and
// hash_sha512.cpp.
#pragma once
#include <cstdint>

#include "access/crypto_bytes.h"

namespace zbx {

template <typename Word>
[[gnu::always_inline]] inline Word RotateRight(Word v, int n) {
  return (v >> n) | (v << (8 * static_cast<int>(sizeof(Word)) - n));
}

// sigma (message schedule, the last amount a shift) and Sigma (rounds, three rotations).
template <typename Word>
[[gnu::always_inline]] inline Word SmallSigma(Word v, const int (&n)[3]) {
  return RotateRight(v, n[0]) ^ RotateRight(v, n[1]) ^ (v >> n[2]);
}

template <typename Word>
[[gnu::always_inline]] inline Word BigSigma(Word v, const int (&n)[3]) {
  return RotateRight(v, n[0]) ^ RotateRight(v, n[1]) ^ RotateRight(v, n[2]);
}

// The SHA-2 compression function of FIPS 180-4, shared by SHA-256 and SHA-512. Traits
// give the word type, the number of rounds, the round constants K, a big-endian load and
// the rotation and shift amounts of sigma0, sigma1 (message schedule) and Sigma0, Sigma1.
template <class Traits>
void Sha2Compress(typename Traits::Word* state, const uint8_t* block) {
  using Word = typename Traits::Word;

  Word w[Traits::Rounds];
  for (int t = 0; t < 16; ++t) w[t] = Traits::Load(block + sizeof(Word) * t);
  for (int t = 16; t < Traits::Rounds; ++t)
    w[t] = w[t - 16] + SmallSigma(w[t - 15], Traits::kSigma0) + w[t - 7] + SmallSigma(w[t - 2], Traits::kSigma1);

  Word a = state[0], b = state[1], c = state[2], d = state[3];
  Word e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < Traits::Rounds; ++t) {
    Word t1 = h + BigSigma(e, Traits::kBigSigma1) + ((e & f) ^ (~e & g)) + Traits::kK[t] + w[t];
    Word t2 = BigSigma(a, Traits::kBigSigma0) + ((a & b) ^ (a & c) ^ (b & c));
    h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  AddWords(state, {a, b, c, d, e, f, g, h});
}

}  // namespace zbx
