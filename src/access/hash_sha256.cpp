// The code of hash_sha256.h: SHA-256 (FIPS 180-4). Used by the data-access framework and the secure package.
#include "access/hash_sha256.h"

#include "access/crypto_bytes.h"
#include "access/sha2_compress.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zbx {
namespace {

// Parameters for the shared SHA-2 compression template: the round count, the rotation and shift
// amounts of the small and big sigma functions, a big-endian word load and the 64 round constants.
struct Sha256 {
  using Word = uint32_t;
  static constexpr int Rounds = 64;
  static constexpr int kSigma0[3] = {7, 18, 3};
  static constexpr int kSigma1[3] = {17, 19, 10};
  static constexpr int kBigSigma0[3] = {2, 13, 22};
  static constexpr int kBigSigma1[3] = {6, 11, 25};
  static Word Load(const uint8_t* p) { return ReadUInt32BE(p); }
  static constexpr uint32_t kK[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
};

#if defined(__x86_64__)
// `count` blocks with the SHA extensions. The state is kept as the two registers the rounds
// instruction wants (ABEF and CDGH) across the blocks and converted back to a..h at the end.
__attribute__((target("sha,sse4.1"))) void CompressShaNi(uint32_t* state, const uint8_t* blocks, size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);  // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);        // CDGH
  for (; count > 0; --count, blocks += 64) {
    // The block's starting state, kept for the feed-forward addition after the 64 rounds.
    const __m128i save0 = state0, save1 = state1;
    __m128i m[4];
#pragma GCC unroll 16
    // Each of the 16 iterations covers four rounds, with two rounds per rnds2 call, for 64 rounds
    // in total.
    for (int i = 0; i < 16; ++i) {
      // m is a rolling window of four 4-word groups. At i = 4, w = m[0] holds W0..3, m[1] W4..7,
      // m[2] W8..11 and m[3] W12..15. The alignr gives W9..12 for the t−7 term, and m[3] supplies
      // W14, W15 to msg2.
      __m128i& w = m[i % 4];
      if (i < 4) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
      } else {
        // W[t..t+3] from W[t-16..t-13], W[t-15..t-12], W[t-7..t-4] and W[t-2..t-1].
        __m128i sigma0 = _mm_sha256msg1_epu32(w, m[(i + 1) % 4]);
        __m128i w7 = _mm_alignr_epi8(m[(i + 3) % 4], m[(i + 2) % 4], 4);
        w = _mm_sha256msg2_epu32(_mm_add_epi32(sigma0, w7), m[(i + 3) % 4]);
      }
      // The constants for rounds 4i..4i+3. Sixteen iterations read all 64 entries of kK.
      __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sha256::kK + 4 * i));
      __m128i wk = _mm_add_epi32(w, k);
      // The first call returns the new ABEF into state1, while state0's previous ABEF becomes the
      // next CDGH. The second call takes the upper two words (shuffle 0x0E moves lanes 2 and 3
      // down) and puts ABEF back in state0, so both registers regain their roles every iteration.
      state1 = _mm_sha256rnds2_epu32(state1, state0, wk);
      state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(wk, 0x0E));
    }
    // Feed-forward: the block's result is added to the state it started from.
    state0 = _mm_add_epi32(state0, save0);
    state1 = _mm_add_epi32(state1, save1);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);    // HGFE
  // The state words are written back as a..h, the layout used by the scalar path and by
  // PadLastBlock's swap.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}
#endif

}  // namespace

// shaNi_ is read again on each Initialize, including the one in the constructor, so one path
// serves a whole computation. All eight state words are replaced by the SHA-256 start words.
void THash_SHA2_256::Initialize() {
  THash_MD4::Initialize();
  shaNi_ = platform::CurrentCpuFeatures().sha;
  static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  for (int i = 0; i < 8; ++i) words_[i] = kInitial[i];
}

// Single blocks, such as the padding blocks from PadWithLength, take the same path as runs of
// blocks.
void THash_SHA2_256::ProcessBlock(const uint8_t* block) { ProcessBlocks(block, 1); }

// With the SHA extensions, the whole run goes to one CompressShaNi call so the state stays in
// registers between blocks. Without them, or on other processors, each block goes through the
// template compression.
void THash_SHA2_256::ProcessBlocks(const uint8_t* blocks, size_t count) {
#if defined(__x86_64__)
  if (shaNi_) return CompressShaNi(words_, blocks, count);
#endif
  for (; count > 0; --count, blocks += BlockSize) Sha2Compress<Sha256>(words_, blocks);
}

}  // namespace zbx
