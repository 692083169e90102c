// The code of hash_sha1.h: common base of SHA-1 and SHA-256. Used by the data-access framework and the secure
// package.
#include "access/hash_sha1.h"

#include <utility>

#include "access/crypto_bytes.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zbx {
namespace {

[[gnu::always_inline]] inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// One block of SHA-1 (Rotation 1) or SHA-0 (Rotation 0). The schedule is a rolling window of
// 16 words; the rounds are unrolled so that the five variables only change roles.
template <int Rotation>
void Compress(uint32_t* state, const uint8_t* block) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = ReadUInt32BE(block + 4 * t);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  auto word = [&w](int t) __attribute__((always_inline)) {
    if (t < 16) return w[t];
    uint32_t x = w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15];
    if constexpr (Rotation != 0) x = Rotl(x, Rotation);
    w[t & 15] = x;
    return x;
  };
  // One round with the variables in the roles they hold at round t; b gets rotated, e the sum.
  auto round = [&](int t, uint32_t& va, uint32_t& vb, uint32_t& vc, uint32_t& vd, uint32_t& ve)
                   __attribute__((always_inline)) {
    uint32_t f, k;
    if (t < 20) f = vd ^ (vb & (vc ^ vd)), k = 0x5A827999;
    else if (t < 40) f = vb ^ vc ^ vd, k = 0x6ED9EBA1;
    else if (t < 60) f = (vb & vc) | (vd & (vb | vc)), k = 0x8F1BBCDC;
    else f = vb ^ vc ^ vd, k = 0xCA62C1D6;
    ve += Rotl(va, 5) + f + k + word(t);
    vb = Rotl(vb, 30);
  };
#pragma GCC unroll 16
  for (int t = 0; t < 80; t += 5) {
    round(t, a, b, c, d, e);
    round(t + 1, e, a, b, c, d);
    round(t + 2, d, e, a, b, c);
    round(t + 3, c, d, e, a, b);
    round(t + 4, b, c, d, e, a);
  }
  AddWords(state, {a, b, c, d, e});
}

#if defined(__x86_64__)
// Four rounds of SHA-1 with the SHA extensions: group I (rounds 4I..4I+3) of the block. The
// words rotate through m; W[t..t+3] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) through msg1
// and msg2. E plus the words: the first group adds E itself, later ones take rol30 of the A
// that the previous group started from (`previous`).
template <int I>
__attribute__((target("sha,sse4.1"), always_inline)) inline void Sha1Group(__m128i (&m)[4], __m128i& abcd,
                                                                          __m128i& previous, __m128i e,
                                                                          const uint8_t* block) {
  __m128i& w = m[I % 4];
  if constexpr (I < 4) {
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * I)), byteSwap);
  } else {
    w = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w, m[(I + 1) % 4]), m[(I + 2) % 4]), m[(I + 3) % 4]);
  }
  const __m128i ew = I == 0 ? _mm_add_epi32(e, w) : _mm_sha1nexte_epu32(previous, w);
  previous = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, ew, I / 5);
}

template <int... I>
__attribute__((target("sha,sse4.1"), always_inline)) inline void Sha1Groups(std::integer_sequence<int, I...>,
                                                                           __m128i (&m)[4], __m128i& abcd,
                                                                           __m128i& previous, __m128i e,
                                                                           const uint8_t* block) {
  (Sha1Group<I>(m, abcd, previous, e, block), ...);
}

// SHA-1 over `count` blocks with the state kept in registers between them: A..D in one
// register (A in the top lane), E in the top lane of another.
__attribute__((target("sha,sse4.1"))) void CompressShaNi(uint32_t* state, const uint8_t* blocks, size_t count) {
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count > 0; --count, blocks += 64) {
    const __m128i abcdSave = abcd;
    __m128i m[4], previous = abcd;
    Sha1Groups(std::make_integer_sequence<int, 20>(), m, abcd, previous, e, blocks);
    e = _mm_sha1nexte_epu32(previous, e);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}
#endif

}  // namespace

void THash_SHA::PadLastBlock() {
  PadWithLength(true);
  SwapUInt32Array(words_, words_, 8);
}

void THash_SHA1::Initialize() {
  THash_MD4::Initialize();
  sha1Flag_ = true;
  shaNi_ = platform::CurrentCpuFeatures().sha;
}

void THash_SHA1::ProcessBlock(const uint8_t* block) { ProcessBlocks(block, 1); }

void THash_SHA1::ProcessBlocks(const uint8_t* blocks, size_t count) {
#if defined(__x86_64__)
  if (shaNi_ && sha1Flag_) return CompressShaNi(words_, blocks, count);
#endif
  for (; count > 0; --count, blocks += BlockSize) {
    if (sha1Flag_)
      Compress<1>(words_, blocks);
    else
      Compress<0>(words_, blocks);
  }
}

}  // namespace zbx
