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

// Eight rounds from round t, with the variables in the roles they hold then (d and h take
// the new values, so the roles rotate by one each round). `wk(t)` gives W[t] + K[t]; `bc` is
// b ^ c of round t on entry: Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and a round's a ^ b is the
// next round's b ^ c.
template <class Traits, class WK>
[[gnu::always_inline]] inline void Sha2EightRounds(int t, typename Traits::Word (&v)[8], typename Traits::Word& bc,
                                                   WK&& wk) {
  using Word = typename Traits::Word;
  auto round = [&](int r, Word va, Word vb, Word vc, Word& vd, Word ve, Word vf, Word vg, Word& vh)
                   __attribute__((always_inline)) {
    Word t1 = vh + wk(r) + BigSigma(ve, Traits::kBigSigma1) + (vg ^ (ve & (vf ^ vg)));
    Word ab = va ^ vb;
    Word t2 = BigSigma(va, Traits::kBigSigma0) + (vb ^ (ab & bc));
    bc = ab;
    vd += t1;
    vh = t1 + t2;
  };
  Word &a = v[0], &b = v[1], &c = v[2], &d = v[3], &e = v[4], &f = v[5], &g = v[6], &h = v[7];
  round(t, a, b, c, d, e, f, g, h);
  round(t + 1, h, a, b, c, d, e, f, g);
  round(t + 2, g, h, a, b, c, d, e, f);
  round(t + 3, f, g, h, a, b, c, d, e);
  round(t + 4, e, f, g, h, a, b, c, d);
  round(t + 5, d, e, f, g, h, a, b, c);
  round(t + 6, c, d, e, f, g, h, a, b);
  round(t + 7, b, c, d, e, f, g, h, a);
}

// The rounds of one block over W[t] + K[t] computed beforehand (`wk`).
template <class Traits>
[[gnu::always_inline]] inline void Sha2Rounds(typename Traits::Word* state, const typename Traits::Word* wk) {
  using Word = typename Traits::Word;
  Word v[8] = {state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
  Word bc = v[1] ^ v[2];
#pragma GCC unroll 10
  for (int t = 0; t < Traits::Rounds; t += 8) Sha2EightRounds<Traits>(t, v, bc, [wk](int r) { return wk[r]; });
  for (int i = 0; i < 8; ++i) state[i] += v[i];
}

// The SHA-2 compression function of FIPS 180-4, shared by SHA-256 and SHA-512. Traits
// give the word type, the number of rounds, the round constants K, a big-endian load and
// the rotation and shift amounts of sigma0, sigma1 (message schedule) and Sigma0, Sigma1.
// The schedule is a rolling window of 16 words computed as the rounds go.
template <class Traits>
void Sha2Compress(typename Traits::Word* state, const uint8_t* block) {
  using Word = typename Traits::Word;
  Word w[16];
  for (int t = 0; t < 16; ++t) w[t] = Traits::Load(block + sizeof(Word) * t);
  auto wk = [&w](int t) __attribute__((always_inline)) {
    Word wt = w[t & 15];
    if (t >= 16) {
      wt += SmallSigma(w[(t - 15) & 15], Traits::kSigma0) + w[(t - 7) & 15] +
            SmallSigma(w[(t - 2) & 15], Traits::kSigma1);
      w[t & 15] = wt;
    }
    return wt + Traits::kK[t];
  };
  Word v[8] = {state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
  Word bc = v[1] ^ v[2];
#pragma GCC unroll 10
  for (int t = 0; t < Traits::Rounds; t += 8) Sha2EightRounds<Traits>(t, v, bc, wk);
  for (int i = 0; i < 8; ++i) state[i] += v[i];
}

}  // namespace zbx
