// The code of cipher_rijndael.h: AES (FIPS-197), table-driven, with GCM (SP 800-38D, 4-bit GHASH tables). Used by
// the data-access framework, the secure package and the SQL engine.
#include "access/cipher_rijndael.h"

#include <cstring>

#include "access/cipher_messages.h"
#include "access/crypto_bytes.h"
#include "foundation/errors.h"
#include "platform/cpu_features.h"
#include "platform/secure_wipe.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zbx {
namespace {

// The S-box and the round tables, computed as FIPS-197 defines them: the S-box is the
// multiplicative inverse in GF(2^8) followed by the affine map; the T-tables fold
// SubBytes, ShiftRows and MixColumns (and their inverses) into one lookup per byte.
// Words are columns in little-endian memory order.
struct AesTables {
  uint8_t sbox[256];
  uint8_t invSbox[256];
  uint32_t te[4][256];
  uint32_t td[4][256];

  static uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    while (b) {
      if (b & 1) p ^= a;
      a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
      b >>= 1;
    }
    return p;
  }

  AesTables() {
    for (int x = 0; x < 256; ++x) {
      uint8_t inv = 0;
      if (x != 0)
        for (int y = 1; y < 256; ++y)
          if (Mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
            inv = static_cast<uint8_t>(y);
            break;
          }
      uint8_t s = inv;
      for (int r = 1; r <= 4; ++r) s ^= static_cast<uint8_t>((inv << r) | (inv >> (8 - r)));
      s ^= 0x63;
      sbox[x] = s;
      invSbox[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
      uint8_t s = sbox[x];
      uint32_t e = Mul(s, 2) | (uint32_t{s} << 8) | (uint32_t{s} << 16) | (uint32_t{Mul(s, 3)} << 24);
      uint8_t i = invSbox[x];
      uint32_t d = Mul(i, 14) | (uint32_t{Mul(i, 9)} << 8) | (uint32_t{Mul(i, 13)} << 16) |
                   (uint32_t{Mul(i, 11)} << 24);
      for (int t = 0; t < 4; ++t) {
        te[t][x] = RotateLeft32(e, 8 * t);
        td[t][x] = RotateLeft32(d, 8 * t);
      }
    }
  }
};

const AesTables& Tables() {
  static const AesTables tables;
  return tables;
}

inline uint32_t SubWord(const AesTables& t, uint32_t w) {
  return t.sbox[w & 0xFF] | (uint32_t{t.sbox[(w >> 8) & 0xFF]} << 8) | (uint32_t{t.sbox[(w >> 16) & 0xFF]} << 16) |
         (uint32_t{t.sbox[w >> 24]} << 24);
}

// InvMixColumns of one column.
inline uint32_t InvMixColumn(const AesTables& t, uint32_t w) {
  return t.td[0][t.sbox[w & 0xFF]] ^ t.td[1][t.sbox[(w >> 8) & 0xFF]] ^ t.td[2][t.sbox[(w >> 16) & 0xFF]] ^
         t.td[3][t.sbox[w >> 24]];
}

// The state is four column words s0..s3. Column C of a round takes row r from column
// (C + r * Step) mod 4: ShiftRows for Step 1, InvShiftRows for Step 3.
struct State {
  uint32_t s0, s1, s2, s3;
  template <int I>
  uint32_t Get() const {
    if constexpr ((I & 3) == 0) return s0;
    else if constexpr ((I & 3) == 1) return s1;
    else if constexpr ((I & 3) == 2) return s2;
    else return s3;
  }
};

template <int Step, int C>
inline uint32_t Column(const uint32_t (&t)[4][256], const State& s, uint32_t key) {
  return t[0][s.Get<C>() & 0xFF] ^ t[1][(s.Get<C + Step>() >> 8) & 0xFF] ^
         t[2][(s.Get<C + 2 * Step>() >> 16) & 0xFF] ^ t[3][s.Get<C + 3 * Step>() >> 24] ^ key;
}

template <int Step, int C>
inline uint32_t LastColumn(const uint8_t* sbox, const State& s, uint32_t key) {
  return (sbox[s.Get<C>() & 0xFF] | (uint32_t{sbox[(s.Get<C + Step>() >> 8) & 0xFF]} << 8) |
          (uint32_t{sbox[(s.Get<C + 2 * Step>() >> 16) & 0xFF]} << 16) |
          (uint32_t{sbox[s.Get<C + 3 * Step>() >> 24]} << 24)) ^
         key;
}

// The cipher (Step 1, the T-tables and the S-box) or the equivalent inverse cipher (Step 3,
// the inverse tables and the inverse S-box) on one block in place.
template <int Step>
void Crypt(uint8_t* block, const uint32_t* rk, int rounds, const uint32_t (&t)[4][256], const uint8_t* sbox) {
  State s{ReadUInt32LE(block) ^ rk[0], ReadUInt32LE(block + 4) ^ rk[1], ReadUInt32LE(block + 8) ^ rk[2],
          ReadUInt32LE(block + 12) ^ rk[3]};
  for (int round = 1; round < rounds; ++round) {
    rk += 4;
    s = State{Column<Step, 0>(t, s, rk[0]), Column<Step, 1>(t, s, rk[1]), Column<Step, 2>(t, s, rk[2]),
              Column<Step, 3>(t, s, rk[3])};
  }
  rk += 4;
  WriteUInt32LE(LastColumn<Step, 0>(sbox, s, rk[0]), block);
  WriteUInt32LE(LastColumn<Step, 1>(sbox, s, rk[1]), block + 4);
  WriteUInt32LE(LastColumn<Step, 2>(sbox, s, rk[2]), block + 8);
  WriteUInt32LE(LastColumn<Step, 3>(sbox, s, rk[3]), block + 12);
}

// Reduction of the four bits shifted out of a GHASH product.
constexpr uint64_t ReductionOf(unsigned bits) {
  uint64_t r = 0;
  for (int b = 0; b < 4; ++b)
    if (bits & (1u << b)) r ^= uint64_t{0xE100} >> (3 - b);
  return r;
}

constexpr uint64_t kLast4[16] = {ReductionOf(0),  ReductionOf(1),  ReductionOf(2),  ReductionOf(3),
                                 ReductionOf(4),  ReductionOf(5),  ReductionOf(6),  ReductionOf(7),
                                 ReductionOf(8),  ReductionOf(9),  ReductionOf(10), ReductionOf(11),
                                 ReductionOf(12), ReductionOf(13), ReductionOf(14), ReductionOf(15)};

#if defined(__x86_64__)
// AES-NI: the cipher with the encryption round keys, the equivalent inverse cipher with the
// decryption round keys (the inner ones already through InvMixColumns). The round keys are
// stored as little-endian words of the standard's byte order, so they load as they are.
__attribute__((target("aes,sse4.1"))) void CryptAesNi(uint8_t* block, const uint32_t* rk, int rounds) {
  __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk)));
  for (int r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r)));
  s = _mm_aesenclast_si128(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * rounds)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), s);
}

__attribute__((target("aes,sse4.1"))) void DecryptAesNi(uint8_t* block, const uint32_t* rk, int rounds) {
  __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk)));
  for (int r = 1; r < rounds; ++r) s = _mm_aesdec_si128(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r)));
  s = _mm_aesdeclast_si128(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * rounds)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), s);
}

// SubWord through the AES instructions: with four equal columns ShiftRows changes nothing, so
// the last round with a zero key is SubBytes alone. No table is indexed by key bytes.
__attribute__((target("aes,sse4.1"))) uint32_t SubWordAesNi(uint32_t w) {
  const __m128i x = _mm_set1_epi32(static_cast<int>(w));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aesenclast_si128(x, _mm_setzero_si128())));
}

// InvMixColumns of one round key column through AESIMC.
__attribute__((target("aes,sse4.1"))) uint32_t InvMixColumnAesNi(uint32_t w) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aesimc_si128(_mm_set1_epi32(static_cast<int>(w)))));
}

// GHASH on byte-reversed operands: the 256-bit carry-less product (low, high), then the shift
// left by one for the reflected bit order and the reduction by x^128 + x^7 + x^2 + x + 1. Both
// steps are linear, so products of several blocks may be summed before one reduction.
struct Wide {
  __m128i lo, hi;
};

__attribute__((target("pclmul,sse4.1"))) inline Wide ClmulProduct(__m128i a, __m128i b) {
  __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
  __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01));
  __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
  return Wide{_mm_xor_si128(lo, _mm_slli_si128(mid, 8)), _mm_xor_si128(hi, _mm_srli_si128(mid, 8))};
}

__attribute__((target("pclmul,sse4.1"))) inline Wide operator^(Wide x, Wide y) {
  return Wide{_mm_xor_si128(x.lo, y.lo), _mm_xor_si128(x.hi, y.hi)};
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i ClmulReduce(Wide w) {
  __m128i lo = w.lo, hi = w.hi;
  // Shift the 256-bit product left by one.
  __m128i loCarry = _mm_srli_epi32(lo, 31), hiCarry = _mm_srli_epi32(hi, 31);
  lo = _mm_slli_epi32(lo, 1);
  hi = _mm_slli_epi32(hi, 1);
  __m128i cross = _mm_srli_si128(loCarry, 12);
  hiCarry = _mm_slli_si128(hiCarry, 4);
  loCarry = _mm_slli_si128(loCarry, 4);
  lo = _mm_or_si128(lo, loCarry);
  hi = _mm_or_si128(_mm_or_si128(hi, hiCarry), cross);
  // Reduce.
  __m128i t = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)), _mm_slli_epi32(lo, 25));
  __m128i t2 = _mm_srli_si128(t, 4);
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 12));
  __m128i u = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)), _mm_srli_epi32(lo, 7));
  u = _mm_xor_si128(u, t2);
  lo = _mm_xor_si128(lo, u);
  return _mm_xor_si128(hi, lo);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i ByteSwap(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// x := x * h (x in the standard's byte order, h byte-reversed).
__attribute__((target("pclmul,sse4.1"))) void GHashMultiplyClmul(uint8_t* x, const uint8_t* hReversed) {
  __m128i a = ByteSwap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hReversed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(x), ByteSwap(ClmulReduce(ClmulProduct(a, b))));
}

__attribute__((target("sse4.1"))) inline __m128i CounterBlock(uint64_t high, uint64_t low) {
  return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(low)), static_cast<long long>(__builtin_bswap64(high)));
}

// The counter mode over `blocks` blocks, eight at a time: the counter taken, then bytes 1-15
// stepped as one big-endian number (byte 0 stays).
__attribute__((target("aes,sse4.1"))) void CtrBlocksAesNi(uint8_t* data, int32_t blocks, uint8_t* counter,
                                                          const uint32_t* keys, int rounds) {
  __m128i rk[15];
  for (int r = 0; r <= rounds; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 4 * r));
  uint64_t high = ReadUInt64BE(counter), low = ReadUInt64BE(counter + 8);
  while (blocks > 0) {
    int n = blocks < 8 ? blocks : 8;
    __m128i x[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      // A last partial group encrypts its last counter block again in the unused places.
      x[j] = _mm_xor_si128(CounterBlock(high, low), rk[0]);
      if (j < n && ++low == 0) high = (high & 0xFF00000000000000ULL) | ((high + 1) & 0x00FFFFFFFFFFFFFFULL);
    }
    for (int r = 1; r < rounds; ++r)
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) x[j] = _mm_aesenc_si128(x[j], rk[r]);
    for (int j = 0; j < n; ++j) {
      auto* block = reinterpret_cast<__m128i*>(data + 16 * j);
      _mm_storeu_si128(block, _mm_xor_si128(_mm_loadu_si128(block), _mm_aesenclast_si128(x[j], rk[rounds])));
    }
    data += 16 * n;
    blocks -= n;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), CounterBlock(high, low));
}

// GHASH products summed before one reduction: the low, middle and high 128-bit parts.
struct GhashSum {
  __m128i lo, mid, hi;
};

__attribute__((target("pclmul,sse4.1"), always_inline)) inline void GhashAdd(GhashSum& sum, __m128i a, __m128i h) {
  sum.lo = _mm_xor_si128(sum.lo, _mm_clmulepi64_si128(a, h, 0x00));
  sum.hi = _mm_xor_si128(sum.hi, _mm_clmulepi64_si128(a, h, 0x11));
  sum.mid = _mm_xor_si128(sum.mid, _mm_xor_si128(_mm_clmulepi64_si128(a, h, 0x10), _mm_clmulepi64_si128(a, h, 0x01)));
}

__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i GhashReduce(const GhashSum& sum) {
  return ClmulReduce(Wide{_mm_xor_si128(sum.lo, _mm_slli_si128(sum.mid, 8)),
                          _mm_xor_si128(sum.hi, _mm_srli_si128(sum.mid, 8))});
}

// The authenticated mode over `blocks` blocks. The counter block is kept byte-reversed so that
// its last word (the 32-bit big-endian counter) steps as lane 0. Eight blocks at a time, with the
// GHASH products of eight ciphertext blocks (the previous group's after encryption, this group's
// before decryption) between the AES rounds and one reduction per group; hPowers[k] is H^(k+1),
// byte-reversed.
__attribute__((target("aes,pclmul,sse4.1"))) void GcmBlocksAesNi(uint8_t* data, int32_t blocks, uint8_t* counter,
                                                                 const uint32_t* keys, int rounds, bool encrypt,
                                                                 uint8_t* accumulator, const uint8_t (*hPowers)[16]) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  __m128i h[8];
  for (int k = 0; k < 8; ++k) h[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hPowers[k]));
  __m128i rk[15];
  for (int r = 0; r <= rounds; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 4 * r));
  __m128i acc = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(accumulator)), reverse);
  __m128i ctr = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), reverse);
  __m128i pending[8];  // byte-reversed ciphertext blocks waiting for GHASH
  bool havePending = false;
  for (; blocks >= 8; blocks -= 8, data += 128) {
    __m128i x[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      ctr = _mm_add_epi32(ctr, one);
      x[j] = _mm_xor_si128(_mm_shuffle_epi8(ctr, reverse), rk[0]);
    }
    if (!encrypt) {
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j)
        pending[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)), reverse);
      havePending = true;
    }
    GhashSum sum{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) x[j] = _mm_aesenc_si128(x[j], rk[r]);
      if (havePending && r <= 8) GhashAdd(sum, r == 1 ? _mm_xor_si128(acc, pending[0]) : pending[r - 1], h[8 - r]);
    }
    if (havePending) acc = GhashReduce(sum);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      auto* block = reinterpret_cast<__m128i*>(data + 16 * j);
      const __m128i out = _mm_xor_si128(_mm_loadu_si128(block), _mm_aesenclast_si128(x[j], rk[rounds]));
      _mm_storeu_si128(block, out);
      if (encrypt) pending[j] = _mm_shuffle_epi8(out, reverse);
    }
    havePending = encrypt;
  }
  if (havePending) {
    GhashSum sum{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    GhashAdd(sum, _mm_xor_si128(acc, pending[0]), h[7]);
    for (int j = 1; j < 8; ++j) GhashAdd(sum, pending[j], h[7 - j]);
    acc = GhashReduce(sum);
  }
  // Fewer than eight blocks left: one at a time.
  for (; blocks > 0; --blocks, data += 16) {
    ctr = _mm_add_epi32(ctr, one);
    __m128i x = _mm_xor_si128(_mm_shuffle_epi8(ctr, reverse), rk[0]);
    for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, rk[r]);
    auto* block = reinterpret_cast<__m128i*>(data);
    const __m128i in = _mm_loadu_si128(block);
    const __m128i out = _mm_xor_si128(in, _mm_aesenclast_si128(x, rk[rounds]));
    _mm_storeu_si128(block, out);
    acc = ClmulReduce(ClmulProduct(_mm_xor_si128(acc, _mm_shuffle_epi8(encrypt ? out : in, reverse)), h[0]));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(accumulator), _mm_shuffle_epi8(acc, reverse));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm_shuffle_epi8(ctr, reverse));
}
#endif

}  // namespace

TCipher_Rijndael::TCipher_Rijndael() : TSymmetricAlgorithm(CipherInfo) {
  static_assert(sizeof(Context) == 480);
  SetContext(&context_, sizeof context_);
}

TCipher_Rijndael::~TCipher_Rijndael() {
  platform::SecureWipe(tableHigh_, sizeof tableHigh_);
  platform::SecureWipe(tableLow_, sizeof tableLow_);
  platform::SecureWipe(accumulator_, sizeof accumulator_);
  platform::SecureWipe(j0_, sizeof j0_);
  platform::SecureWipe(hReversed_, sizeof hReversed_);
  platform::SecureWipe(hPowers_, sizeof hPowers_);
}

void TCipher_Rijndael::MakeKeySchedule(const uint8_t* key, int32_t length) {
  ZBX_ASSERT(length >= 1 && length <= 32, "CRCipher");
  const AesTables& t = Tables();
  uint8_t padded[32] = {};
  std::memcpy(padded, key, static_cast<size_t>(length));
  const platform::CpuFeatures cpu = platform::CurrentCpuFeatures();
  aesni_ = cpu.aesni;
  pclmul_ = cpu.pclmul;
  // With AES-NI the key bytes reach no table.
  auto subKeyWord = [&](uint32_t w) {
#if defined(__x86_64__)
    if (aesni_) return SubWordAesNi(w);
#endif
    return SubWord(t, w);
  };
  auto invMixColumn = [&](uint32_t w) {
#if defined(__x86_64__)
    if (aesni_) return InvMixColumnAesNi(w);
#endif
    return InvMixColumn(t, w);
  };
  int nk = length <= 16 ? 4 : length <= 24 ? 6 : 8;
  rounds_ = nk + 6;
  uint32_t* w = context_.encryptKeys;
  int total = 4 * (rounds_ + 1);
  for (int i = 0; i < nk; ++i) w[i] = ReadUInt32LE(padded + 4 * i);
  uint8_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      temp = subKeyWord(RotateRight32(temp, 8)) ^ rcon;
      rcon = AesTables::Mul(rcon, 2);
    } else if (nk > 6 && i % nk == 4) {
      temp = subKeyWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  platform::SecureWipe(padded, sizeof padded);
  derivedJ0_ = false;
  // Equivalent inverse cipher: round keys in reverse, the inner ones through InvMixColumns.
  uint32_t* d = context_.decryptKeys;
  for (int r = 0; r <= rounds_; ++r)
    for (int c = 0; c < 4; ++c) {
      uint32_t k = w[4 * (rounds_ - r) + c];
      d[4 * r + c] = (r == 0 || r == rounds_) ? k : invMixColumn(k);
    }
}

void TCipher_Rijndael::EncodeBlock(uint8_t* block, int32_t) {
#if defined(__x86_64__)
  if (aesni_) return CryptAesNi(block, context_.encryptKeys, rounds_);
#endif
  const AesTables& t = Tables();
  Crypt<1>(block, context_.encryptKeys, rounds_, t.te, t.sbox);
}

void TCipher_Rijndael::DecodeBlock(uint8_t* block, int32_t) {
#if defined(__x86_64__)
  if (aesni_) return DecryptAesNi(block, context_.decryptKeys, rounds_);
#endif
  const AesTables& t = Tables();
  Crypt<3>(block, context_.decryptKeys, rounds_, t.td, t.invSbox);
}

void TCipher_Rijndael::PrepareGCM() {
  CheckKeySet();
  uint8_t h[16] = {};
  EncodeBlock(h, 0);
  for (int i = 0; i < 16; ++i) hReversed_[i] = h[15 - i];
#if defined(__x86_64__)
  if (pclmul_) {
    // H^1 .. H^8 for the bulk path.
    uint8_t power[16];
    std::memcpy(power, h, 16);
    for (int k = 0; k < 8; ++k) {
      for (int i = 0; i < 16; ++i) hPowers_[k][i] = power[15 - i];
      GHashMultiplyClmul(power, hReversed_);
    }
    platform::SecureWipe(power, sizeof power);
    platform::SecureWipe(h, sizeof h);
    return;
  }
#endif
  uint64_t vh = ReadUInt64BE(h), vl = ReadUInt64BE(h + 8);
  tableHigh_[0] = tableLow_[0] = 0;
  tableHigh_[8] = vh;
  tableLow_[8] = vl;
  // Index bits are reversed: 8 holds H itself, 4 holds H * x, 2 H * x^2, 1 H * x^3.
  for (int i = 4; i > 0; i >>= 1) {
    uint64_t carry = (0 - (vl & 1)) & (uint64_t{0xE1} << 56);
    vl = (vh << 63) | (vl >> 1);
    vh = (vh >> 1) ^ carry;
    tableHigh_[i] = vh;
    tableLow_[i] = vl;
  }
  for (int i = 2; i <= 8; i *= 2)
    for (int j = 1; j < i; ++j) {
      tableHigh_[i + j] = tableHigh_[i] ^ tableHigh_[j];
      tableLow_[i + j] = tableLow_[i] ^ tableLow_[j];
    }
  platform::SecureWipe(h, sizeof h);
}

void TCipher_Rijndael::GHashMultiply() {
#if defined(__x86_64__)
  if (pclmul_) return GHashMultiplyClmul(accumulator_, hReversed_);
#endif
  // Four bits at a time from the last byte to the first: shift the product by x^4,
  // reduce the bits shifted out, add the table's multiple of H for the next nibble.
  const uint8_t* x = accumulator_;
  uint64_t zh = tableHigh_[x[15] & 0x0F], zl = tableLow_[x[15] & 0x0F];
  auto step = [&](unsigned nibble) {
    uint64_t rem = zl & 0x0F;
    zl = (zh << 60) | (zl >> 4);
    zh = (zh >> 4) ^ (kLast4[rem] << 48) ^ tableHigh_[nibble];
    zl ^= tableLow_[nibble];
  };
  step(x[15] >> 4);
  for (int i = 14; i >= 0; --i) {
    step(x[i] & 0x0F);
    step(x[i] >> 4);
  }
  WriteUInt64BE(zh, accumulator_);
  WriteUInt64BE(zl, accumulator_ + 8);
}

int32_t TCipher_Rijndael::CounterBlocks(uint8_t* data, int32_t blocks, TCounterUse use) {
#if defined(__x86_64__)
  if (!aesni_ || (use != TCounterUse::Ctr && !pclmul_)) return 0;
  if (use == TCounterUse::Ctr)
    CtrBlocksAesNi(data, blocks, iv_.data(), context_.encryptKeys, rounds_);
  else
    GcmBlocksAesNi(data, blocks, iv_.data(), context_.encryptKeys, rounds_, use == TCounterUse::GcmEncrypt,
                   accumulator_, hPowers_);
  return blocks;
#else
  return 0;
#endif
}

void TCipher_Rijndael::UpdateGCM(const uint8_t* buffer, int32_t count) {
  XorBuffer(accumulator_, 0, buffer, count);
  GHashMultiply();
}

void TCipher_Rijndael::SetIVBuffer(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (count <= 0) throw Exception(SInvalidIV);
  derivedJ0_ = false;
  if (mode_ != cmGCM) {
    TSymmetricAlgorithm::SetIVBuffer(buffer, offset, count);
    return;
  }
  const uint8_t* iv = buffer + offset;
  if (count == 12) {
    std::memcpy(iv_.data(), iv, 12);
    WriteUInt32BE(1, iv_.data(), 12);
    return;
  }
  CheckKeySet();
  std::memset(accumulator_, 0, sizeof accumulator_);
  for (int32_t done = 0; done < count; done += 16) UpdateGCM(iv + done, std::min(16, count - done));
  uint8_t lengths[16] = {};
  WriteUInt64BE(static_cast<uint64_t>(count) * 8, lengths + 8);
  UpdateGCM(lengths, 16);
  std::memcpy(j0_, accumulator_, 16);
  std::memcpy(iv_.data(), j0_, 16);
  derivedJ0_ = true;
}

void TCipher_Rijndael::StartGCM() {
  // Every call is one whole message: the counter starts again at J0.
  if (derivedJ0_)
    std::memcpy(iv_.data(), j0_, 16);
  else
    WriteUInt32BE(1, iv_.data(), 12);
  std::memcpy(tag_, iv_.data(), 16);
  EncodeBlock(tag_, 0);
  std::memset(accumulator_, 0, sizeof accumulator_);
  auto aadLength = static_cast<int32_t>(aad_.size());
  for (int32_t done = 0; done < aadLength; done += 16) UpdateGCM(aad_.data() + done, std::min(16, aadLength - done));
}

void TCipher_Rijndael::FinishGCM(int64_t count) {
  uint8_t lengths[16];
  WriteUInt64BE(static_cast<uint64_t>(aad_.size()) * 8, lengths);
  WriteUInt64BE(static_cast<uint64_t>(count) * 8, lengths + 8);
  UpdateGCM(lengths, 16);
  XorBuffer(tag_, 0, accumulator_, 16);
}

}  // namespace zbx
