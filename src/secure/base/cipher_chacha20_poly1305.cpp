// ChaCha20, Poly1305 and their AEAD (see cipher_chacha20_poly1305.h).
#include "secure/base/cipher_chacha20_poly1305.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "access/cipher_messages.h"
#include "platform/cpu_features.h"
#include "platform/exception.h"
#include "platform/secure_wipe.h"

namespace zbx::secure {
namespace {

// These loads and stores work byte by byte, so the result does not depend on the host byte order.
inline uint32_t Load32LE(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void Store32LE(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Store64LE(uint64_t v, uint8_t* p) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// n must lie between 1 and 31. The callers pass 16, 12, 8 and 7.
inline uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// "expand 32-byte k" as little-endian words.
constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
constexpr int kCounterOffset = 48;

}  // namespace

// Poly1305

namespace {
using U128 = unsigned __int128;

// memcpy allows an unaligned p. The swap on big-endian hosts makes the result the little-endian
// reading on every host.
inline uint64_t Load64LE(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// h := (h + m + highBit 2^128) r, partly reduced: h2 stays below 8.
[[gnu::always_inline]] inline void PolyBlock(TPoly1305::State& p, const uint8_t* m, uint64_t highBit) {
  // The 16 message bytes are added to h, and carries run from h0 through h1 into h2. highBit is 1
  // for a full block (the 2^128 bit) and 0 for a block that carries its own padding byte.
  U128 t = U128{p.h0} + Load64LE(m);
  const uint64_t h0 = static_cast<uint64_t>(t);
  t = U128{p.h1} + Load64LE(m + 8) + static_cast<uint64_t>(t >> 64);
  const uint64_t h1 = static_cast<uint64_t>(t);
  const uint64_t h2 = p.h2 + highBit + static_cast<uint64_t>(t >> 64);
  // 2^128 r1 = 2^130 r1 / 4 = 5 r1 / 4 = s1 (mod p).
  const U128 d0 = U128{h0} * p.r0 + U128{h1} * p.s1;
  // h2 is at most 9 here and s1 is below 1.25 × 2^60, so h2 × s1 fits in 64 bits. h2 × r0 in d2
  // fits for the same reason.
  U128 d1 = U128{h0} * p.r1 + U128{h1} * p.r0 + U128{h2 * p.s1};
  uint64_t d2 = h2 * p.r0;
  d1 += static_cast<uint64_t>(d0 >> 64);
  d2 += static_cast<uint64_t>(d1 >> 64);
  // The bits from 2^130 up come back times 5.
  const uint64_t c = (d2 >> 2) * 5;
  t = U128{static_cast<uint64_t>(d0)} + c;
  p.h0 = static_cast<uint64_t>(t);
  t = U128{static_cast<uint64_t>(d1)} + static_cast<uint64_t>(t >> 64);
  p.h1 = static_cast<uint64_t>(t);
  // Bits 128 and 129 stay in h2 together with the final carry. h2 is therefore at most 4 when the
  // next block starts.
  p.h2 = (d2 & 3) + static_cast<uint64_t>(t >> 64);
}

[[gnu::always_inline]] inline void PolyBlocks(TPoly1305::State& state, const uint8_t* m, size_t count,
                                              uint64_t highBit) {
  // The state is copied into a local and written back once, so the loop does not store through the
  // reference after every block.
  TPoly1305::State p = state;
  for (; count > 0; --count, m += 16) PolyBlock(p, m, highBit);
  state = p;
}
}  // namespace

namespace {

#if defined(__x86_64__)
// AVX2 has no 32-bit lane rotate. The rotate is built from a left shift by n, a right shift by 32
// - n and an OR, so n must lie between 1 and 31.
#define ZBX_ROTL256(x, n) _mm256_or_si256(_mm256_slli_epi32((x), (n)), _mm256_srli_epi32((x), 32 - (n)))

// Register i holds word i of eight ChaCha states, one per 32-bit lane. Each call does the same
// quarter-round on all eight blocks.
__attribute__((target("avx2"))) inline void QuarterRound8(__m256i* x, int a, int b, int c, int d) {
  x[a] = _mm256_add_epi32(x[a], x[b]);
  x[d] = _mm256_xor_si256(x[d], x[a]);
  x[d] = _mm256_shuffle_epi8(x[d], _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15,
                                                   14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));  // rotate by 16
  x[c] = _mm256_add_epi32(x[c], x[d]);
  x[b] = _mm256_xor_si256(x[b], x[c]);
  x[b] = ZBX_ROTL256(x[b], 12);
  x[a] = _mm256_add_epi32(x[a], x[b]);
  x[d] = _mm256_xor_si256(x[d], x[a]);
  x[d] = _mm256_shuffle_epi8(x[d], _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12,
                                                   15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));  // rotate by 8
  x[c] = _mm256_add_epi32(x[c], x[d]);
  x[b] = _mm256_xor_si256(x[b], x[c]);
  x[b] = ZBX_ROTL256(x[b], 7);
}

// The eight blocks' sixteen words (one block per lane) as 512 bytes of keystream: each group of
// four words is transposed into 16-byte pieces of the blocks, then the lanes are paired up.
// XORed into `out`, or stored there when `store`.
__attribute__((target("avx2"), always_inline)) inline void EightBlocksOut(const __m256i (&x)[16], uint8_t* out,
                                                                         bool store) {
  // With store set, the 32 bytes at out + at are written directly. Otherwise they are XORed into
  // the unaligned bytes already there.
  auto put = [out, store](int at, __m256i k) __attribute__((always_inline, target("avx2"))) {
    auto* q = reinterpret_cast<__m256i*>(out + at);
    _mm256_storeu_si256(q, store ? k : _mm256_xor_si256(_mm256_loadu_si256(q), k));
  };
  __m256i piece[4][4];  // [word group][block b]: words 4g..4g+3 of block b (low lane), b + 4 (high)
  for (int g = 0; g < 4; ++g) {
    // The unpacks transpose a 4 × 4 of words inside each 128-bit lane. Word registers 4g..4g+3
    // become four registers, each holding four consecutive words of one block.
    const __m256i t0 = _mm256_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
    const __m256i t1 = _mm256_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
    const __m256i t2 = _mm256_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m256i t3 = _mm256_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
    piece[g][0] = _mm256_unpacklo_epi64(t0, t2);
    piece[g][1] = _mm256_unpackhi_epi64(t0, t2);
    piece[g][2] = _mm256_unpacklo_epi64(t1, t3);
    piece[g][3] = _mm256_unpackhi_epi64(t1, t3);
  }
  for (int b = 0; b < 4; ++b)
    for (int half = 0; half < 2; ++half) {
      // Control 0x20 joins the low lanes (block b) and 0x31 the high lanes (block b + 4). Half 0
      // gives words 0..7, bytes 0..31; half 1 gives words 8..15, bytes 32..63.
      put(64 * b + 32 * half, _mm256_permute2x128_si256(piece[2 * half][b], piece[2 * half + 1][b], 0x20));
      put(64 * (b + 4) + 32 * half, _mm256_permute2x128_si256(piece[2 * half][b], piece[2 * half + 1][b], 0x31));
    }
}

// ChaCha20 over `blocks` 64-byte blocks at `data`, eight at a time, block counters from `counter`
// (wrapping at 32 bits); a last partial group goes through a keystream buffer. `hash` is 0 for
// the plain stream, 1 to feed the ciphertext to Poly1305 after encryption, 2 before decryption:
// the Poly1305 blocks of a group (the previous group's output, or this group's input) run between
// its double rounds, where the scalar multiplier is idle.
__attribute__((target("avx2"))) void ChaCha20Avx2(const uint32_t state[16], uint32_t counter, uint8_t* data,
                                                  size_t blocks, int hash, TPoly1305::State& poly) {
  __m256i start[16];
  // Every lane starts from the same words. Only word 12, the counter, is made to differ per lane
  // below.
  for (int i = 0; i < 16; ++i) start[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
  // Lane k gets counter + k, so the eight lanes compute eight consecutive blocks. The 32-bit add
  // wraps.
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  TPoly1305::State p = poly;
  const uint8_t* pending = nullptr;  // Poly1305 blocks to run during this group
  size_t pendingBlocks = 0;
  for (size_t done = 0; done < blocks; done += 8, counter += 8) {
    // n is 8, except possibly in the last group.
    const size_t n = blocks - done < 8 ? blocks - done : 8;
    uint8_t* group = data + 64 * done;
    // Decryption hashes this group's ciphertext during its rounds. This happens before the XOR
    // below overwrites it with plaintext.
    if (hash == 2) pending = group, pendingBlocks = 4 * n;
    __m256i x[16];
    for (int i = 0; i < 16; ++i) x[i] = start[i];
    // start[12] is updated as well, so the feed-forward adds each lane's own counter back.
    x[12] = start[12] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)), steps);
    for (size_t round = 0; round < 10; ++round) {
      QuarterRound8(x, 0, 4, 8, 12);
      QuarterRound8(x, 1, 5, 9, 13);
      QuarterRound8(x, 2, 6, 10, 14);
      QuarterRound8(x, 3, 7, 11, 15);
      QuarterRound8(x, 0, 5, 10, 15);
      QuarterRound8(x, 1, 6, 11, 12);
      QuarterRound8(x, 2, 7, 8, 13);
      QuarterRound8(x, 3, 4, 9, 14);
      // The pending blocks are spread over the ten double rounds by the bounds round × P / 10. For
      // P = 32 the rounds take 3, 3, 3, 3, 4, 3, 3, 3, 3, 4 blocks, and each block is hashed
      // exactly once.
      for (size_t j = round * pendingBlocks / 10; j < (round + 1) * pendingBlocks / 10; ++j)
        PolyBlock(p, pending + 16 * j, 1);
    }
    for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], start[i]);
    // A full group XORs keystream straight into data. A short last group builds all 512 bytes in a
    // stack buffer and XORs only 64 × n of them, so nothing past data + 64 × blocks is touched.
    if (n == 8) {
      EightBlocksOut(x, group, false);
    } else {
      alignas(32) uint8_t keystream[512];
      EightBlocksOut(x, keystream, true);
      for (size_t i = 0; i < 64 * n; ++i) group[i] ^= keystream[i];
      // The buffer holds keystream, so it is wiped before it leaves scope.
      platform::SecureWipe(keystream, sizeof keystream);
    }
    // Encryption hashes this group's ciphertext during the next group's rounds. For the first
    // group, pendingBlocks is still 0, so nothing is hashed.
    if (hash == 1) pending = group, pendingBlocks = 4 * n;
  }
  // No group follows the last one, so its ciphertext is hashed here after the loop.
  if (hash == 1)
    for (size_t j = 0; j < pendingBlocks; ++j) PolyBlock(p, pending + 16 * j, 1);
  poly = p;
}

// AVX-512F has a 32-bit lane rotate, so all four rotations are single instructions, including
// those by 16 and 8.
__attribute__((target("avx512f"), always_inline)) inline void QuarterRound16(__m512i* x, int a, int b, int c, int d) {
  x[a] = _mm512_add_epi32(x[a], x[b]);
  x[d] = _mm512_rol_epi32(_mm512_xor_si512(x[d], x[a]), 16);
  x[c] = _mm512_add_epi32(x[c], x[d]);
  x[b] = _mm512_rol_epi32(_mm512_xor_si512(x[b], x[c]), 12);
  x[a] = _mm512_add_epi32(x[a], x[b]);
  x[d] = _mm512_rol_epi32(_mm512_xor_si512(x[d], x[a]), 8);
  x[c] = _mm512_add_epi32(x[c], x[d]);
  x[b] = _mm512_rol_epi32(_mm512_xor_si512(x[b], x[c]), 7);
}

// The sixteen blocks' words (one block per lane) as 1024 bytes of keystream, XORed into `out` or
// stored there when `store`. Each group of four words is transposed into 16-byte pieces (block
// 4k + j in 128-bit lane k of piece j), then the lanes of the four groups are gathered per block.
__attribute__((target("avx512f"), always_inline)) inline void SixteenBlocksOut(const __m512i (&x)[16], uint8_t* out,
                                                                              bool store) {
  __m512i piece[4][4];  // [word group][j]
  for (int g = 0; g < 4; ++g) {
    const __m512i t0 = _mm512_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
    const __m512i t1 = _mm512_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
    const __m512i t2 = _mm512_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m512i t3 = _mm512_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
    piece[g][0] = _mm512_unpacklo_epi64(t0, t2);
    piece[g][1] = _mm512_unpackhi_epi64(t0, t2);
    piece[g][2] = _mm512_unpacklo_epi64(t1, t3);
    piece[g][3] = _mm512_unpackhi_epi64(t1, t3);
  }
  for (int j = 0; j < 4; ++j) {
    // 0x44 takes lanes 0 and 1 of each source, and 0xEE lanes 2 and 3. The following 0x88 and 0xDD
    // pick alternate lanes, so block[k] gathers all four word groups of block 4k + j.
    const __m512i v0 = _mm512_shuffle_i32x4(piece[0][j], piece[1][j], 0x44);
    const __m512i v1 = _mm512_shuffle_i32x4(piece[0][j], piece[1][j], 0xEE);
    const __m512i v2 = _mm512_shuffle_i32x4(piece[2][j], piece[3][j], 0x44);
    const __m512i v3 = _mm512_shuffle_i32x4(piece[2][j], piece[3][j], 0xEE);
    const __m512i block[4] = {_mm512_shuffle_i32x4(v0, v2, 0x88), _mm512_shuffle_i32x4(v0, v2, 0xDD),
                              _mm512_shuffle_i32x4(v1, v3, 0x88), _mm512_shuffle_i32x4(v1, v3, 0xDD)};
    for (int k = 0; k < 4; ++k) {
      uint8_t* q = out + 64 * (4 * k + j);
      _mm512_storeu_si512(q, store ? block[k] : _mm512_xor_si512(_mm512_loadu_si512(q), block[k]));
    }
  }
}

// ChaCha20Avx2 with sixteen blocks at a time in the 512-bit registers.
__attribute__((target("avx512f"))) void ChaCha20Avx512(const uint32_t state[16], uint32_t counter, uint8_t* data,
                                                       size_t blocks, int hash, TPoly1305::State& poly) {
  __m512i start[16];
  for (int i = 0; i < 16; ++i) start[i] = _mm512_set1_epi32(static_cast<int>(state[i]));
  const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  TPoly1305::State p = poly;
  const uint8_t* pending = nullptr;
  size_t pendingBlocks = 0;
  for (size_t done = 0; done < blocks; done += 16, counter += 16) {
    const size_t n = blocks - done < 16 ? blocks - done : 16;
    uint8_t* group = data + 64 * done;
    if (hash == 2) pending = group, pendingBlocks = 4 * n;
    __m512i x[16];
    // Unlike the AVX2 path, start[12] is set before the copy. x[12] and the feed-forward both use
    // the lane counters counter + 0..15.
    start[12] = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(counter)), steps);
    for (int i = 0; i < 16; ++i) x[i] = start[i];
    for (size_t round = 0; round < 10; ++round) {
      QuarterRound16(x, 0, 4, 8, 12);
      QuarterRound16(x, 1, 5, 9, 13);
      QuarterRound16(x, 2, 6, 10, 14);
      QuarterRound16(x, 3, 7, 11, 15);
      QuarterRound16(x, 0, 5, 10, 15);
      QuarterRound16(x, 1, 6, 11, 12);
      QuarterRound16(x, 2, 7, 8, 13);
      QuarterRound16(x, 3, 4, 9, 14);
      for (size_t j = round * pendingBlocks / 10; j < (round + 1) * pendingBlocks / 10; ++j)
        PolyBlock(p, pending + 16 * j, 1);
    }
    for (int i = 0; i < 16; ++i) x[i] = _mm512_add_epi32(x[i], start[i]);
    if (n == 16) {
      SixteenBlocksOut(x, group, false);
    } else {
      // A short last group of n < 16 blocks builds all 1024 bytes here and XORs only 64 × n of
      // them into data.
      alignas(64) uint8_t keystream[1024];
      SixteenBlocksOut(x, keystream, true);
      for (size_t i = 0; i < 64 * n; ++i) group[i] ^= keystream[i];
      platform::SecureWipe(keystream, sizeof keystream);
    }
    if (hash == 1) pending = group, pendingBlocks = 4 * n;
  }
  if (hash == 1)
    for (size_t j = 0; j < pendingBlocks; ++j) PolyBlock(p, pending + 16 * j, 1);
  poly = p;
}
#endif

}  // namespace

// Only 32 key bytes are read: r from bytes 0..15 and the pad s from bytes 16..31.
void TPoly1305::Start(const uint8_t key[32]) {
  // r clamped as RFC 8439 says.
  state_.r0 = Load64LE(key) & 0x0ffffffc0fffffff;
  state_.r1 = Load64LE(key + 8) & 0x0ffffffc0ffffffc;
  // Clamping cleared the low two bits of r1, so r1 >> 2 is exact and s1 is exactly 5 × r1 / 4.
  // PolyBlock uses it for 2^128 × r1.
  state_.s1 = state_.r1 + (state_.r1 >> 2);
  // Each Start resets the accumulator, so one object can compute several tags in turn.
  state_.h0 = state_.h1 = state_.h2 = 0;
  pad_[0] = Load64LE(key + 16);
  pad_[1] = Load64LE(key + 24);
}

// count is a number of whole 16-byte blocks. Pass highBit false only for a block that already
// contains its 0x01 padding byte.
void TPoly1305::Blocks(const uint8_t* blocks, size_t count, bool highBit) {
  PolyBlocks(state_, blocks, count, highBit ? 1 : 0);
}

void TPoly1305::Finish(uint8_t tag[16]) {
  // h < 2p: h mod p is h, or g = h + 5 - 2^130 when that does not borrow (h >= p).
  uint64_t h0 = state_.h0, h1 = state_.h1, h2 = state_.h2;
  U128 t = U128{h0} + 5;
  const uint64_t g0 = static_cast<uint64_t>(t);
  t = U128{h1} + static_cast<uint64_t>(t >> 64);
  const uint64_t g1 = static_cast<uint64_t>(t);
  // g2 >> 2 is 1 exactly when h + 5 reaches 2^130, that is, when h >= p = 2^130 - 5.
  const uint64_t g2 = h2 + static_cast<uint64_t>(t >> 64);
  const uint64_t mask = 0 - (g2 >> 2);  // all ones when h >= p
  // The choice is made with the mask rather than a branch, so it does not depend on the value of h
  // in control flow.
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  // h + s mod 2^128.
  t = U128{h0} + pad_[0];
  h0 = static_cast<uint64_t>(t);
  // The carry out of h1 and the whole of h2 are dropped, because the tag is (h + s) mod 2^128.
  h1 = h1 + pad_[1] + static_cast<uint64_t>(t >> 64);
  for (int i = 0; i < 8; ++i) {
    tag[i] = static_cast<uint8_t>(h0 >> (8 * i));
    tag[8 + i] = static_cast<uint8_t>(h1 >> (8 * i));
  }
}

void TPoly1305::Wipe() {
  // h, r, s1 and the pad are cleared, so no key material stays in the object.
  platform::SecureWipe(&state_, sizeof state_);
  platform::SecureWipe(pad_, sizeof pad_);
}

void Poly1305Mac(const uint8_t key[32], const uint8_t* message, size_t length, uint8_t tag[16]) {
  TPoly1305 poly;
  poly.Start(key);
  // Example: a 37-byte message hashes 2 full blocks with the high bit. It then copies the
  // remaining 5 bytes into a zeroed block, sets byte 5 to 1, and hashes that block without the
  // high bit.
  poly.Blocks(message, length / 16, true);
  message += length - length % 16;
  length %= 16;
  if (length > 0) {
    uint8_t last[16] = {};
    std::memcpy(last, message, length);
    last[length] = 1;
    poly.Block(last, false);
  }
  poly.Finish(tag);
  poly.Wipe();
}

// ChaCha20

void ChaCha20Block(const uint32_t state[16], uint8_t out[64]) {
  uint32_t x[16];
  // The rounds work on a copy, because the unchanged input words are needed for the feed-forward
  // at the end.
  std::memcpy(x, state, sizeof x);
  auto quarter = [&x](int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = Rotl32(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = Rotl32(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = Rotl32(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = Rotl32(x[b] ^ x[c], 7);
  };
  // Ten passes of column and diagonal rounds make the twenty ChaCha rounds.
  for (int i = 0; i < 10; ++i) {
    quarter(0, 4, 8, 12);
    quarter(1, 5, 9, 13);
    quarter(2, 6, 10, 14);
    quarter(3, 7, 11, 15);
    quarter(0, 5, 10, 15);
    quarter(1, 6, 11, 12);
    quarter(2, 7, 8, 13);
    quarter(3, 4, 9, 14);
  }
  // Each output word is the mixed word plus its input word, stored little-endian.
  for (int i = 0; i < 16; ++i) Store32LE(x[i] + state[i], out + 4 * i);
  platform::SecureWipe(x, sizeof x);
}

TCipher_Chacha20Poly1305::TCipher_Chacha20Poly1305() : TSymmetricAlgorithm(CipherInfo) {
  SetContext(&poly_, sizeof poly_);
}

TCipher_Chacha20Poly1305::~TCipher_Chacha20Poly1305() { poly_.Wipe(); }

void TCipher_Chacha20Poly1305::Init(const uint8_t* key, int32_t keyLength, const uint8_t* iv) {
  CheckKeySize(keyLength);
  MakeKeySchedule(key, keyLength);
  // A pointer to iv_ itself is skipped, because copying from it would put bytes 0..11 of the state
  // into the nonce. A null iv keeps the current nonce.
  if (iv != nullptr && iv != iv_.data()) std::memcpy(iv_.data() + 52, iv, 12);
  FinishInit(nullptr);
}

void TCipher_Chacha20Poly1305::MakeKeySchedule(const uint8_t* key, int32_t length) {
  // CPU features are read again at each key schedule. AVX-512 is used only if AVX2 is also
  // present.
  const platform::CpuFeatures cpu = platform::CurrentCpuFeatures();
  avx2_ = cpu.avx2;
  avx512_ = cpu.avx512 && cpu.avx2;
  // Bytes 0..15 get the constant, and the key follows from byte 16. A 32-byte key fills bytes
  // 16..47, up to the counter at 48.
  for (int i = 0; i < 4; ++i) Store32LE(kSigma[i], iv_.data() + 4 * i);
  std::memcpy(iv_.data() + 16, key, static_cast<size_t>(length));
}

void TCipher_Chacha20Poly1305::SetIVBuffer(const uint8_t* buffer, int32_t offset, int32_t count) {
  // Only the 96-bit nonce: a longer one cut to 12 bytes would repeat nonces that differ after it.
  if (buffer == nullptr || count != 12) throw Exception(SInvalidIV);
  // Each new nonce restarts the counter at 0. feedback_ then gets a copy of the whole state.
  SetCounter(0);
  std::memcpy(iv_.data() + 52, buffer + offset, 12);
  feedback_ = iv_;
}

uint32_t TCipher_Chacha20Poly1305::Counter() const { return Load32LE(iv_.data() + kCounterOffset); }

void TCipher_Chacha20Poly1305::SetCounter(uint32_t value) { Store32LE(value, iv_.data() + kCounterOffset); }

// The increment wraps from 0xFFFFFFFF to 0 in 32 bits.
void TCipher_Chacha20Poly1305::IncrementCounter() { SetCounter(Counter() + 1); }

// block holds a 64-byte state laid out as in iv_. It is overwritten with the keystream block for
// that state.
void TCipher_Chacha20Poly1305::EncodeBlock(uint8_t* block, int32_t) {
  uint32_t state[16];
  for (int i = 0; i < 16; ++i) state[i] = Load32LE(block + 4 * i);
  ChaCha20Block(state, block);
  platform::SecureWipe(state, sizeof state);
}

int32_t TCipher_Chacha20Poly1305::CounterBlocks(uint8_t* data, int32_t blocks, TCounterUse use) {
#if defined(__x86_64__)
  // The return value is the number of blocks processed here. It is 0 without AVX2 or off x86-64.
  if (!avx2_) return 0;
  uint32_t state[16];
  for (int i = 0; i < 16; ++i) state[i] = Load32LE(iv_.data() + 4 * i);
  // The counter mode takes the counter, then steps; the authenticated mode steps first.
  const uint32_t first = use == TCounterUse::Ctr ? state[12] : state[12] + 1;
  const int hash = use == TCounterUse::Ctr ? 0 : use == TCounterUse::GcmEncrypt ? 1 : 2;
  if (avx512_)
    ChaCha20Avx512(state, first, data, static_cast<size_t>(blocks), hash, poly_.Registers());
  else
    ChaCha20Avx2(state, first, data, static_cast<size_t>(blocks), hash, poly_.Registers());
  // The stored counter advances by blocks from its old value, wrapping at 32 bits. For example,
  // word 5 and 20 blocks leave 25.
  SetCounter(state[12] + static_cast<uint32_t>(blocks));
  platform::SecureWipe(state, sizeof state);
  return blocks;
#else
  return 0;
#endif
}

// Keystream block 0 under the current nonce gives the one-time Poly1305 key from its first 32
// bytes. aad_ is then hashed and zero-padded to 16.
void TCipher_Chacha20Poly1305::StartGCM() {
  SetCounter(0);
  uint8_t block[64];
  std::memcpy(block, iv_.data(), sizeof block);
  EncodeBlock(block, 0);
  poly_.Start(block);
  platform::SecureWipe(block, sizeof block);
  UpdateGCM(aad_.data(), static_cast<int32_t>(aad_.size()));
}

void TCipher_Chacha20Poly1305::UpdateGCM(const uint8_t* buffer, int32_t count) {
  // A count of zero or less hashes nothing.
  if (count <= 0) return;
  const int32_t whole = count / 16;
  poly_.Blocks(buffer, static_cast<size_t>(whole), true);
  // A partial tail is zero-padded to 16 bytes and hashed as a full block. Each call pads its own
  // input, so every piece except the last must be a multiple of 16 bytes to match one call over
  // all the data.
  if (count % 16 != 0) {
    uint8_t padded[16] = {};
    std::memcpy(padded, buffer + 16 * whole, static_cast<size_t>(count % 16));
    poly_.Block(padded, true);
  }
}

void TCipher_Chacha20Poly1305::FinishGCM(int64_t count) {
  // The length block always follows, also without additional data (RFC 8439).
  uint8_t lengths[16];
  // The lengths are two little-endian 64-bit byte counts: aad_ first, then the text passed as
  // count.
  Store64LE(aad_.size(), lengths);
  Store64LE(static_cast<uint64_t>(count), lengths + 8);
  poly_.Block(lengths, true);
  // The tag is (h + s) mod 2^128, stored in tag_.
  poly_.Finish(tag_);
}

}  // namespace zbx::secure
