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

inline uint32_t Load32LE(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void Store32LE(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Store64LE(uint64_t v, uint8_t* p) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// "expand 32-byte k" as little-endian words.
constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
constexpr int kCounterOffset = 48;

#if defined(__x86_64__)
#define ZBX_ROTL256(x, n) _mm256_or_si256(_mm256_slli_epi32((x), (n)), _mm256_srli_epi32((x), 32 - (n)))

__attribute__((target("avx2"))) inline void QuarterRound8(__m256i* x, int a, int b, int c, int d) {
  x[a] = _mm256_add_epi32(x[a], x[b]);
  x[d] = _mm256_xor_si256(x[d], x[a]);
  x[d] = ZBX_ROTL256(x[d], 16);
  x[c] = _mm256_add_epi32(x[c], x[d]);
  x[b] = _mm256_xor_si256(x[b], x[c]);
  x[b] = ZBX_ROTL256(x[b], 12);
  x[a] = _mm256_add_epi32(x[a], x[b]);
  x[d] = _mm256_xor_si256(x[d], x[a]);
  x[d] = ZBX_ROTL256(x[d], 8);
  x[c] = _mm256_add_epi32(x[c], x[d]);
  x[b] = _mm256_xor_si256(x[b], x[c]);
  x[b] = ZBX_ROTL256(x[b], 7);
}

// Eight keystream blocks of `state` with block counters counter, counter + 1, ... counter + 7
// (wrapping at 32 bits), XORed into 512 bytes at `data`.
__attribute__((target("avx2"))) void ChaCha20EightBlocks(const uint32_t state[16], uint32_t counter, uint8_t* data) {
  __m256i x[16], start[16];
  for (int i = 0; i < 16; ++i) start[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
  start[12] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int i = 0; i < 16; ++i) x[i] = start[i];
  for (int round = 0; round < 10; ++round) {
    QuarterRound8(x, 0, 4, 8, 12);
    QuarterRound8(x, 1, 5, 9, 13);
    QuarterRound8(x, 2, 6, 10, 14);
    QuarterRound8(x, 3, 7, 11, 15);
    QuarterRound8(x, 0, 5, 10, 15);
    QuarterRound8(x, 1, 6, 11, 12);
    QuarterRound8(x, 2, 7, 8, 13);
    QuarterRound8(x, 3, 4, 9, 14);
  }
  alignas(32) uint32_t words[16][8];
  for (int i = 0; i < 16; ++i)
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[i]), _mm256_add_epi32(x[i], start[i]));
  for (int block = 0; block < 8; ++block)
    for (int i = 0; i < 16; ++i) {
      uint8_t* p = data + 64 * block + 4 * i;
      Store32LE(Load32LE(p) ^ words[i][block], p);
    }
  platform::SecureWipe(words, sizeof words);
}
#endif

}  // namespace

// Poly1305

namespace {
constexpr uint64_t kMask44 = 0xfffffffffff, kMask42 = 0x3ffffffffff;
inline uint64_t Load64LE(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
using U128 = unsigned __int128;
}  // namespace

void TPoly1305::Start(const uint8_t key[32]) {
  uint64_t t0 = Load64LE(key), t1 = Load64LE(key + 8);
  // r clamped as RFC 8439 says, split into 44 + 44 + 42 bits.
  r_[0] = t0 & 0xffc0fffffff;
  r_[1] = ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffff;
  r_[2] = (t1 >> 24) & 0x00ffffffc0f;
  s_[0] = Load64LE(key + 16);
  s_[1] = Load64LE(key + 24);
  h_[0] = h_[1] = h_[2] = 0;
}

void TPoly1305::Block(const uint8_t m[16], bool highBit) {
  const uint64_t r0 = r_[0], r1 = r_[1], r2 = r_[2];
  const uint64_t s1 = r1 * (5 << 2), s2 = r2 * (5 << 2);
  uint64_t t0 = Load64LE(m), t1 = Load64LE(m + 8);
  uint64_t h0 = h_[0] + (t0 & kMask44);
  uint64_t h1 = h_[1] + (((t0 >> 44) | (t1 << 20)) & kMask44);
  uint64_t h2 = h_[2] + (((t1 >> 24) & kMask42) | (highBit ? (uint64_t{1} << 40) : 0));
  U128 d0 = U128{h0} * r0 + U128{h1} * s2 + U128{h2} * s1;
  U128 d1 = U128{h0} * r1 + U128{h1} * r0 + U128{h2} * s2;
  U128 d2 = U128{h0} * r2 + U128{h1} * r1 + U128{h2} * r0;
  uint64_t c = static_cast<uint64_t>(d0 >> 44);
  h0 = static_cast<uint64_t>(d0) & kMask44;
  d1 += c;
  c = static_cast<uint64_t>(d1 >> 44);
  h1 = static_cast<uint64_t>(d1) & kMask44;
  d2 += c;
  c = static_cast<uint64_t>(d2 >> 42);
  h2 = static_cast<uint64_t>(d2) & kMask42;
  h0 += c * 5;
  c = h0 >> 44;
  h0 &= kMask44;
  h1 += c;
  h_[0] = h0;
  h_[1] = h1;
  h_[2] = h2;
}

void TPoly1305::Finish(uint8_t tag[16]) {
  uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
  uint64_t c = h1 >> 44;
  h1 &= kMask44;
  h2 += c;
  c = h2 >> 42;
  h2 &= kMask42;
  h0 += c * 5;
  c = h0 >> 44;
  h0 &= kMask44;
  h1 += c;
  c = h1 >> 44;
  h1 &= kMask44;
  h2 += c;
  c = h2 >> 42;
  h2 &= kMask42;
  h0 += c * 5;
  c = h0 >> 44;
  h0 &= kMask44;
  h1 += c;
  // g = h + 5 - 2^130; take g when it does not borrow, selected by mask.
  uint64_t g0 = h0 + 5;
  c = g0 >> 44;
  g0 &= kMask44;
  uint64_t g1 = h1 + c;
  c = g1 >> 44;
  g1 &= kMask44;
  uint64_t g2 = h2 + c - (uint64_t{1} << 42);
  uint64_t mask = (g2 >> 63) - 1;  // all ones when g >= 0
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  h2 = (h2 & ~mask) | (g2 & mask);
  // h + s mod 2^128.
  uint64_t t0 = s_[0], t1 = s_[1];
  h0 += t0 & kMask44;
  c = h0 >> 44;
  h0 &= kMask44;
  h1 += (((t0 >> 44) | (t1 << 20)) & kMask44) + c;
  c = h1 >> 44;
  h1 &= kMask44;
  h2 += ((t1 >> 24) & kMask42) + c;
  h2 &= kMask42;
  uint64_t lo = h0 | (h1 << 44), hi = (h1 >> 20) | (h2 << 24);
  for (int i = 0; i < 8; ++i) {
    tag[i] = static_cast<uint8_t>(lo >> (8 * i));
    tag[8 + i] = static_cast<uint8_t>(hi >> (8 * i));
  }
}

void TPoly1305::Wipe() {
  platform::SecureWipe(r_, sizeof r_);
  platform::SecureWipe(h_, sizeof h_);
  platform::SecureWipe(s_, sizeof s_);
}

void Poly1305Mac(const uint8_t key[32], const uint8_t* message, size_t length, uint8_t tag[16]) {
  TPoly1305 poly;
  poly.Start(key);
  for (; length >= 16; length -= 16, message += 16) poly.Block(message, true);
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
  if (iv != nullptr && iv != iv_.data()) std::memcpy(iv_.data() + 52, iv, 12);
  FinishInit(nullptr);
}

void TCipher_Chacha20Poly1305::MakeKeySchedule(const uint8_t* key, int32_t length) {
  avx2_ = platform::CurrentCpuFeatures().avx2;
  for (int i = 0; i < 4; ++i) Store32LE(kSigma[i], iv_.data() + 4 * i);
  std::memcpy(iv_.data() + 16, key, static_cast<size_t>(length));
}

void TCipher_Chacha20Poly1305::SetIVBuffer(const uint8_t* buffer, int32_t offset, int32_t count) {
  // Only the 96-bit nonce: a longer one cut to 12 bytes would repeat nonces that differ after it.
  if (buffer == nullptr || count != 12) throw Exception(SInvalidIV);
  SetCounter(0);
  std::memcpy(iv_.data() + 52, buffer + offset, 12);
  feedback_ = iv_;
}

uint32_t TCipher_Chacha20Poly1305::Counter() const { return Load32LE(iv_.data() + kCounterOffset); }

void TCipher_Chacha20Poly1305::SetCounter(uint32_t value) { Store32LE(value, iv_.data() + kCounterOffset); }

void TCipher_Chacha20Poly1305::IncrementCounter() { SetCounter(Counter() + 1); }

void TCipher_Chacha20Poly1305::EncodeBlock(uint8_t* block, int32_t) {
  uint32_t state[16];
  for (int i = 0; i < 16; ++i) state[i] = Load32LE(block + 4 * i);
  ChaCha20Block(state, block);
  platform::SecureWipe(state, sizeof state);
}

int32_t TCipher_Chacha20Poly1305::CounterBlocks(uint8_t* data, int32_t blocks, TCounterUse use) {
#if defined(__x86_64__)
  if (!avx2_ || blocks < 8) return 0;
  int32_t done = blocks - blocks % 8;
  uint32_t state[16];
  for (int i = 0; i < 16; ++i) state[i] = Load32LE(iv_.data() + 4 * i);
  for (int32_t b = 0; b < done; b += 8) {
    uint8_t* group = data + 64 * b;
    if (use == TCounterUse::GcmDecrypt) UpdateGCM(group, 512);
    // The counter mode takes the counter, then steps; the authenticated mode steps first.
    uint32_t first = use == TCounterUse::Ctr ? state[12] : state[12] + 1;
    ChaCha20EightBlocks(state, first, group);
    state[12] += 8;
    if (use == TCounterUse::GcmEncrypt) UpdateGCM(group, 512);
  }
  SetCounter(state[12]);
  platform::SecureWipe(state, sizeof state);
  return done;
#else
  return 0;
#endif
}

void TCipher_Chacha20Poly1305::StartGCM() {
  SetCounter(0);
  uint8_t block[64];
  std::memcpy(block, iv_.data(), sizeof block);
  EncodeBlock(block, 0);
  poly_.Start(block);
  platform::SecureWipe(block, sizeof block);
  for (size_t done = 0; done < aad_.size(); done += 16) {
    uint8_t padded[16] = {};
    std::memcpy(padded, aad_.data() + done, std::min<size_t>(16, aad_.size() - done));
    poly_.Block(padded, true);
  }
}

void TCipher_Chacha20Poly1305::UpdateGCM(const uint8_t* buffer, int32_t count) {
  int32_t whole = count - count % 16;
  for (int32_t done = 0; done < whole; done += 16) poly_.Block(buffer + done, true);
  for (int32_t done = whole; done < count; done += 16) {
    uint8_t padded[16] = {};
    std::memcpy(padded, buffer + done, static_cast<size_t>(std::min(16, count - done)));
    poly_.Block(padded, true);
  }
}

void TCipher_Chacha20Poly1305::FinishGCM(int64_t count) {
  // The length block always follows, also without additional data (RFC 8439).
  uint8_t lengths[16];
  Store64LE(aad_.size(), lengths);
  Store64LE(static_cast<uint64_t>(count), lengths + 8);
  poly_.Block(lengths, true);
  poly_.Finish(tag_);
}

}  // namespace zbx::secure
