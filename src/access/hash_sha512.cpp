// The code of hash_sha512.h: SHA-512 (FIPS 180-4): 128-byte blocks, eight 64-bit state words, 64-bit byte count.
// Used by the data-access framework and the secure package.
#include "access/hash_sha512.h"

#include <cstring>

#include "access/crypto_bytes.h"
#include "access/sha2_compress.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zbx {
namespace {

// Traits read by the Sha2Compress and Sha2Rounds templates: the word type, the round count, the
// rotate and shift amounts of the four sigma functions and the 80 round constants. CompressAvx2
// writes the small-sigma amounts (1, 8, 7 and 19, 61, 6) into its own code, so a change here must
// be made there too.
struct Sha512 {
  using Word = uint64_t;
  static constexpr int Rounds = 80;
  static constexpr int kSigma0[3] = {1, 8, 7};
  static constexpr int kSigma1[3] = {19, 61, 6};
  static constexpr int kBigSigma0[3] = {28, 34, 39};
  static constexpr int kBigSigma1[3] = {14, 18, 41};
  // Message words are read big-endian, as SHA-512 defines them.
  static Word Load(const uint8_t* p) { return ReadUInt64BE(p); }
  static constexpr uint64_t kK[80] = {
      0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
      0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
      0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
      0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
      0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
      0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
      0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
      0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
      0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
      0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
      0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
      0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
      0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
      0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
      0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
      0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};
};

#if defined(__x86_64__)
// Rotates each 64-bit element right by n, built from two shifts; the callers pass 1, 8, 19 and 61.
__attribute__((target("avx2"))) inline __m256i Ror64(__m256i x, int n) {
  return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

// Blocks two at a time: the message schedules of both, one block per 128-bit lane and two
// words per lane, with W + K stored for the scalar rounds; a lone last block fills both lanes.
__attribute__((target("avx2"))) void CompressAvx2(uint64_t* state, const uint8_t* blocks, size_t count) {
  // Shuffle mask applied within each 128-bit lane to the loaded bytes, so the vector words match
  // what Load reads on the scalar path.
  const __m256i byteSwap = _mm256_set_epi64x(0x08090a0b0c0d0e0fLL, 0x0001020304050607LL, 0x08090a0b0c0d0e0fLL,
                                             0x0001020304050607LL);
  // wk[b][t] holds W[t] + K[t] for block b of the pair; the 32-byte alignment keeps the aligned
  // 16-byte stores below legal.
  alignas(32) uint64_t wk[2][80];
  while (count > 0) {
    // With one block left, both lanes load the same block and the second lane's results are never
    // used. Example: count 3 runs blocks 0 and 1 together, then block 2 alone.
    const uint8_t* second = count > 1 ? blocks + 128 : blocks;
    __m256i x[8];  // words 2p, 2p + 1 of pair p in x[p % 8]
#pragma GCC unroll 40
    // Eight registers hold a sliding window of the last 16 schedule words: when pair p (t = 2p)
    // replaces x[p % 8], that register still holds W[t-16] and W[t-15].
    for (int p = 0; p < 40; ++p) {
      __m256i& w = x[p % 8];
      if (p < 8) {
        w = _mm256_shuffle_epi8(
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second + 16 * p),
                                reinterpret_cast<const __m128i*>(blocks + 16 * p)),
            byteSwap);
      } else {
        const __m256i w15 = _mm256_alignr_epi8(x[(p + 1) % 8], w, 8);            // W[t-15], W[t-14]
        const __m256i w7 = _mm256_alignr_epi8(x[(p + 5) % 8], x[(p + 4) % 8], 8);  // W[t-7], W[t-6]
        const __m256i w2 = x[(p + 7) % 8];                                         // W[t-2], W[t-1]
        const __m256i s0 = _mm256_xor_si256(_mm256_xor_si256(Ror64(w15, 1), Ror64(w15, 8)), _mm256_srli_epi64(w15, 7));
        const __m256i s1 = _mm256_xor_si256(_mm256_xor_si256(Ror64(w2, 19), Ror64(w2, 61)), _mm256_srli_epi64(w2, 6));
        // Each lane computes W[t] = W[t-16] + σ0(W[t-15]) + W[t-7] + σ1(W[t-2]), and the same for
        // t + 1. W[t+1] needs W[t-1], which pair p - 1 already produced, so two words per step
        // works.
        w = _mm256_add_epi64(_mm256_add_epi64(w, s0), _mm256_add_epi64(w7, s1));
      }
      // K[2p] and K[2p+1] go to both lanes, because both blocks use the same constants.
      const __m256i k = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Sha512::kK + 2 * p)));
      const __m256i sum = _mm256_add_epi64(w, k);
      _mm_store_si128(reinterpret_cast<__m128i*>(wk[0] + 2 * p), _mm256_castsi256_si128(sum));
      _mm_store_si128(reinterpret_cast<__m128i*>(wk[1] + 2 * p), _mm256_extracti128_si256(sum, 1));
    }
    // The schedules don't depend on the state, so both are built first. The rounds must still run
    // in block order, because the second block starts from the state the first one leaves.
    Sha2Rounds<Sha512>(state, wk[0]);
    if (count == 1) break;
    Sha2Rounds<Sha512>(state, wk[1]);
    count -= 2;
    blocks += 256;
  }
}
#endif

}  // namespace

void THash_SHA2_512::Initialize() {
  static constexpr uint64_t kInitial[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                           0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                           0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  std::memcpy(words_, kInitial, sizeof words_);
  // The compression path is chosen once, here. Initialize must run before hashing, as the
  // constructor does.
  avx2_ = platform::CurrentCpuFeatures().avx2;
  std::memset(buffer_, 0, sizeof buffer_);
  count_ = 0;
}

void THash_SHA2_512::HashCore(const uint8_t* buffer, int64_t count) {
  // Input passes through buffer_ and the byte count count_. The callback hands ProcessBlocks runs
  // of whole blocks, so the AVX2 path can pair them.
  FeedBlocks<BlockSize>(buffer_, count_, buffer, count,
                        [this](const uint8_t* blocks, size_t n) { ProcessBlocks(blocks, n); });
}

void THash_SHA2_512::PadLastBlock() {
  // 16 bytes are kept free for the 128-bit length field; the callback compresses an extra block
  // when the padding leaves less room than that.
  PadBlock<BlockSize>(buffer_, count_, 16, [this](const uint8_t* block) { ProcessBlock(block); });
  // The high half of the length field is always zero, so only count_ * 8 modulo 2^64 is recorded.
  // For example, a 3-byte message stores 24.
  WriteUInt64BE(0, buffer_ + BlockSize - 16);
  WriteUInt64BE(count_ * 8, buffer_ + BlockSize - 8);
  ProcessBlock(buffer_);
  // words_ is rewritten in place before HashFinal copies it out. After this it no longer holds a
  // compression state, so Initialize must run before hashing another message.
  SwapUInt64Array(words_, words_, 8);
}

void THash_SHA2_512::HashFinal(TBytes& digest) {
  PadLastBlock();
  // GetHashSize is 64, so all eight state words are copied.
  digest.resize(static_cast<size_t>(GetHashSize()));
  std::memcpy(digest.data(), words_, digest.size());
}

void THash_SHA2_512::ProcessBlock(const uint8_t* block) { ProcessBlocks(block, 1); }

void THash_SHA2_512::ProcessBlocks(const uint8_t* blocks, size_t count) {
#if defined(__x86_64__)
  // Whole runs of blocks go to the vector path when the processor supports AVX2.
  if (avx2_) return CompressAvx2(words_, blocks, count);
#endif
  for (; count > 0; --count, blocks += BlockSize) Sha2Compress<Sha512>(words_, blocks);
}

}  // namespace zbx
