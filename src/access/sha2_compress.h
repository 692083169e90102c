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
// The schedule is a rolling window of 16 words and the rounds are unrolled by eight, so that
// the eight variables only change roles.
template <class Traits>
void Sha2Compress(typename Traits::Word* state, const uint8_t* block) {
  using Word = typename Traits::Word;

  Word w[16];
  for (int t = 0; t < 16; ++t) w[t] = Traits::Load(block + sizeof(Word) * t);
  Word a = state[0], b = state[1], c = state[2], d = state[3];
  Word e = state[4], f = state[5], g = state[6], h = state[7];
  // Round t with the variables in the roles they hold then: d and h take the new values.
  auto round = [&w](int t, Word va, Word vb, Word vc, Word& vd, Word ve, Word vf, Word vg, Word& vh)
                   __attribute__((always_inline)) {
    Word wt = w[t & 15];
    if (t >= 16) {
      wt += SmallSigma(w[(t - 15) & 15], Traits::kSigma0) + w[(t - 7) & 15] +
            SmallSigma(w[(t - 2) & 15], Traits::kSigma1);
      w[t & 15] = wt;
    }
    Word t1 = vh + BigSigma(ve, Traits::kBigSigma1) + (vg ^ (ve & (vf ^ vg))) + Traits::kK[t] + wt;
    Word t2 = BigSigma(va, Traits::kBigSigma0) + ((va & vb) | (vc & (va | vb)));
    vd += t1;
    vh = t1 + t2;
  };
#pragma GCC unroll 10
  for (int t = 0; t < Traits::Rounds; t += 8) {
    round(t, a, b, c, d, e, f, g, h);
    round(t + 1, h, a, b, c, d, e, f, g);
    round(t + 2, g, h, a, b, c, d, e, f);
    round(t + 3, f, g, h, a, b, c, d, e);
    round(t + 4, e, f, g, h, a, b, c, d);
    round(t + 5, d, e, f, g, h, a, b, c);
    round(t + 6, c, d, e, f, g, h, a, b);
    round(t + 7, b, c, d, e, f, g, h, a);
  }
  AddWords(state, {a, b, c, d, e, f, g, h});
}

}  // namespace zbx
