#pragma once
// Arithmetic modulo the P-256 prime p = 2^256 - 2^224 + 2^192 + 2^96 - 1 and modulo the group
// order n on four 64-bit limbs (least significant first), in Montgomery form with R = 2^256.
// Every operation runs without a branch or a memory address that depends on the values; outputs
// are fully reduced. The products reduce by p's special form (-p^-1 = 1 mod 2^64 and p's limbs 0,
// 2^32 - 1 and 2^64 - 2^32 + 1 become shifts and one product per round). This is the portable
// kernel; ec_p256_field_bmi2.h has the one for processors with BMI2.
#include <array>
#include <cstdint>

namespace zbx::secure::p256 {

using Limbs = std::array<uint64_t, 4>;
using u128 = unsigned __int128;

inline constexpr Limbs kP = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0, 0xFFFFFFFF00000001ull};
inline constexpr Limbs kN = {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull,
                             0xFFFFFFFF00000000ull};

// All-ones when bit is 1, zero when it is 0.
constexpr uint64_t Mask(uint64_t bit) { return 0 - bit; }

// All-ones when a is 0.
constexpr uint64_t IsZeroMask(const Limbs& a) {
  const uint64_t any = a[0] | a[1] | a[2] | a[3];
  return Mask(((any | (0 - any)) >> 63) ^ 1);
}

constexpr uint64_t EqualMask(const Limbs& a, const Limbs& b) {
  return IsZeroMask(Limbs{a[0] ^ b[0], a[1] ^ b[1], a[2] ^ b[2], a[3] ^ b[3]});
}

// r := mask ? a : r.
constexpr void Select(Limbs& r, const Limbs& a, uint64_t mask) {
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) r[i] ^= (r[i] ^ a[i]) & mask;
}

// All-ones when a < m.
constexpr uint64_t BelowMask(const Limbs& a, const Limbs& m) {
  uint64_t borrow = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    const u128 d = static_cast<u128>(a[i]) - m[i] - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  return Mask(borrow);
}

// r := (carry:a) mod m for a value below 2m.
constexpr void SubtractIfAbove(Limbs& r, const Limbs& a, uint64_t carry, const Limbs& m) {
  Limbs s{};
  uint64_t borrow = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    const u128 d = static_cast<u128>(a[i]) - m[i] - borrow;
    s[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  // Keep a only when the subtraction borrowed and there was no carry.
  const uint64_t keep = Mask(borrow & (carry ^ 1));
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) r[i] = (a[i] & keep) | (s[i] & ~keep);
}

constexpr void AddMod(Limbs& r, const Limbs& a, const Limbs& b, const Limbs& m) {
  Limbs t{};
  uint64_t carry = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    const u128 s = static_cast<u128>(a[i]) + b[i] + carry;
    t[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
  SubtractIfAbove(r, t, carry, m);
}

constexpr void SubMod(Limbs& r, const Limbs& a, const Limbs& b, const Limbs& m) {
  Limbs t{};
  uint64_t borrow = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
    t[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  const uint64_t mask = Mask(borrow);
  uint64_t carry = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    const u128 s = static_cast<u128>(t[i]) + (m[i] & mask) + carry;
    r[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
}

// The 512-bit product of a and b into t.
constexpr void MulWide(uint64_t (&t)[8], const Limbs& a, const Limbs& b) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) t[i] = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
      const u128 x = static_cast<u128>(a[j]) * b[i] + t[i + j] + carry;
      t[i + j] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    t[i + 4] = carry;
  }
}

// The 512-bit square of a into t: each cross product once, doubled, then the squares.
constexpr void SqrWide(uint64_t (&t)[8], const Limbs& a) {
  u128 x = static_cast<u128>(a[0]) * a[1];
  t[1] = static_cast<uint64_t>(x);
  x = static_cast<u128>(a[0]) * a[2] + static_cast<uint64_t>(x >> 64);
  t[2] = static_cast<uint64_t>(x);
  x = static_cast<u128>(a[0]) * a[3] + static_cast<uint64_t>(x >> 64);
  t[3] = static_cast<uint64_t>(x);
  t[4] = static_cast<uint64_t>(x >> 64);
  x = static_cast<u128>(a[1]) * a[2] + t[3];
  t[3] = static_cast<uint64_t>(x);
  x = static_cast<u128>(a[1]) * a[3] + t[4] + static_cast<uint64_t>(x >> 64);
  t[4] = static_cast<uint64_t>(x);
  t[5] = static_cast<uint64_t>(x >> 64);
  x = static_cast<u128>(a[2]) * a[3] + t[5];
  t[5] = static_cast<uint64_t>(x);
  t[6] = static_cast<uint64_t>(x >> 64);
  t[7] = t[6] >> 63;
#pragma GCC unroll 8
  for (int i = 6; i > 1; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
  t[1] <<= 1;
  uint64_t carry = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    const u128 sq = static_cast<u128>(a[i]) * a[i];
    x = static_cast<u128>(i == 0 ? 0 : t[2 * i]) + static_cast<uint64_t>(sq) + carry;
    t[2 * i] = static_cast<uint64_t>(x);
    x = static_cast<u128>(t[2 * i + 1]) + static_cast<uint64_t>(sq >> 64) + static_cast<uint64_t>(x >> 64);
    t[2 * i + 1] = static_cast<uint64_t>(x);
    carry = static_cast<uint64_t>(x >> 64);
  }
}

// ---- modulo p ----

// r := t / R mod p for t < p * R. Each round adds q * p with q = t[i] (-p^-1 = 1 mod 2^64), which
// clears limb i: q * p = q * 2^256 - q * 2^224 + q * 2^192 + q * 2^96 - q.
constexpr void FeReduce(Limbs& r, uint64_t (&t)[8]) {
  uint64_t top = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    const uint64_t q = t[i];
    u128 x = static_cast<u128>(t[i + 1]) + (q << 32);
    t[i + 1] = static_cast<uint64_t>(x);
    x = static_cast<u128>(t[i + 2]) + (q >> 32) + static_cast<uint64_t>(x >> 64);
    t[i + 2] = static_cast<uint64_t>(x);
    const u128 m = static_cast<u128>(q) * kP[3];
    x = static_cast<u128>(t[i + 3]) + static_cast<uint64_t>(m) + static_cast<uint64_t>(x >> 64);
    t[i + 3] = static_cast<uint64_t>(x);
    x = static_cast<u128>(t[i + 4]) + static_cast<uint64_t>(m >> 64) + static_cast<uint64_t>(x >> 64);
    t[i + 4] = static_cast<uint64_t>(x);
    uint64_t carry = static_cast<uint64_t>(x >> 64);
#pragma GCC unroll 8
    for (int j = i + 5; j < 8; ++j) {
      x = static_cast<u128>(t[j]) + carry;
      t[j] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    top += carry;
  }
  SubtractIfAbove(r, Limbs{t[4], t[5], t[6], t[7]}, top, kP);
}

// a * b / R mod p.
constexpr void FeMul(Limbs& r, const Limbs& a, const Limbs& b) {
  uint64_t t[8] = {};
  MulWide(t, a, b);
  FeReduce(r, t);
}

constexpr void FeSqr(Limbs& r, const Limbs& a) {
  uint64_t t[8] = {};
  SqrWide(t, a);
  FeReduce(r, t);
}

constexpr void FeAdd(Limbs& r, const Limbs& a, const Limbs& b) { AddMod(r, a, b, kP); }
constexpr void FeSub(Limbs& r, const Limbs& a, const Limbs& b) { SubMod(r, a, b, kP); }

// R^2 mod p, by doubling R mod p = 2^256 - p.
constexpr Limbs RR(const Limbs& m) {
  Limbs r{};
  uint64_t borrow = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    const u128 d = static_cast<u128>(0) - m[i] - borrow;
    r[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  for (int i = 0; i < 256; ++i) AddMod(r, r, r, m);
  return r;
}

inline constexpr Limbs kFeRR = RR(kP);

constexpr void FeToMont(Limbs& r, const Limbs& a) { FeMul(r, a, kFeRR); }
constexpr void FeFromMont(Limbs& r, const Limbs& a) { FeMul(r, a, Limbs{1, 0, 0, 0}); }


// ---- modulo n ----

// -n^-1 mod 2^64 by Newton's iteration.
constexpr uint64_t NegInverse64(uint64_t m0) {
  uint64_t inv = 1;
  for (int i = 0; i < 7; ++i) inv *= 2 - m0 * inv;
  return 0 - inv;
}

inline constexpr uint64_t kN0 = NegInverse64(kN[0]);
inline constexpr Limbs kScRR = RR(kN);

// a * b / R mod n (word-by-word Montgomery).
constexpr void ScMul(Limbs& r, const Limbs& a, const Limbs& b) {
  uint64_t t[6] = {};
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
      const u128 x = static_cast<u128>(a[j]) * b[i] + t[j] + carry;
      t[j] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    u128 x = static_cast<u128>(t[4]) + carry;
    t[4] = static_cast<uint64_t>(x);
    t[5] = static_cast<uint64_t>(x >> 64);
    const uint64_t q = t[0] * kN0;
    x = static_cast<u128>(q) * kN[0] + t[0];
    carry = static_cast<uint64_t>(x >> 64);
#pragma GCC unroll 8
    for (int j = 1; j < 4; ++j) {
      x = static_cast<u128>(q) * kN[j] + t[j] + carry;
      t[j - 1] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    x = static_cast<u128>(t[4]) + carry;
    t[3] = static_cast<uint64_t>(x);
    t[4] = t[5] + static_cast<uint64_t>(x >> 64);
  }
  SubtractIfAbove(r, Limbs{t[0], t[1], t[2], t[3]}, t[4], kN);
}

constexpr void ScAdd(Limbs& r, const Limbs& a, const Limbs& b) { AddMod(r, a, b, kN); }
constexpr void ScToMont(Limbs& r, const Limbs& a) { ScMul(r, a, kScRR); }
constexpr void ScFromMont(Limbs& r, const Limbs& a) { ScMul(r, a, Limbs{1, 0, 0, 0}); }

// a mod n for any a < 2^256 (one conditional subtraction: 2^256 < 2n).
constexpr void ScReduceOnce(Limbs& r, const Limbs& a) { SubtractIfAbove(r, a, 0, kN); }

// The products and squares by the portable code above. A kernel class gives the three operations
// that dominate the curve's time; the point code is written once over it.
struct PortableKernel {
  static void Mul(Limbs& r, const Limbs& a, const Limbs& b) { FeMul(r, a, b); }
  static void Sqr(Limbs& r, const Limbs& a) { FeSqr(r, a); }
  static void ScMul(Limbs& r, const Limbs& a, const Limbs& b) { p256::ScMul(r, a, b); }
  static void Add(Limbs& r, const Limbs& a, const Limbs& b) { FeAdd(r, a, b); }
  static void Sub(Limbs& r, const Limbs& a, const Limbs& b) { FeSub(r, a, b); }
};

// a^(p - 2) by kernel K: the inverse (0 stays 0), on a fixed addition chain.
template <class K>
void FeInvert(Limbs& r, const Limbs& a) {
  auto sqrTimes = [](Limbs& out, const Limbs& in, int times) {
    K::Sqr(out, in);
    for (int i = 1; i < times; ++i) K::Sqr(out, out);
  };
  // p - 2 = ffffffff 00000001 00000000 00000000 00000000 ffffffff ffffffff fffffffd (32-bit words).
  Limbs x2, x3, x6, x12, x15, x30, x32, t;
  K::Sqr(t, a);
  K::Mul(x2, t, a);  // a^(2^2 - 1)
  K::Sqr(t, x2);
  K::Mul(x3, t, a);
  sqrTimes(t, x3, 3);
  K::Mul(x6, t, x3);
  sqrTimes(t, x6, 6);
  K::Mul(x12, t, x6);
  sqrTimes(t, x12, 3);
  K::Mul(x15, t, x3);
  sqrTimes(t, x15, 15);
  K::Mul(x30, t, x15);
  sqrTimes(t, x30, 2);
  K::Mul(x32, t, x2);  // ffffffff
  sqrTimes(t, x32, 32);
  K::Mul(t, t, a);  // ffffffff 00000001
  sqrTimes(t, t, 128);
  K::Mul(t, t, x32);  // ... 00000000 00000000 00000000 ffffffff
  sqrTimes(t, t, 32);
  K::Mul(t, t, x32);  // ... ffffffff
  sqrTimes(t, t, 30);
  K::Mul(t, t, x30);  // ... 30 ones
  sqrTimes(t, t, 2);
  K::Mul(r, t, a);  // ... 01
}

// a^(n - 2) in Montgomery form by kernel K: the inverse modulo n (0 stays 0). Fixed 4-bit windows
// over the public exponent, most significant first.
template <class K>
void ScInvert(Limbs& r, const Limbs& a) {
  constexpr Limbs kExponent = {kN[0] - 2, kN[1], kN[2], kN[3]};
  Limbs powers[16];
  ScToMont(powers[0], Limbs{1, 0, 0, 0});
  powers[1] = a;
  for (int i = 2; i < 16; ++i) K::ScMul(powers[i], powers[i - 1], a);
  Limbs acc = powers[kExponent[3] >> 60];
  for (int bit = 252; bit > 0;) {
    bit -= 4;
    for (int i = 0; i < 4; ++i) K::ScMul(acc, acc, acc);
    K::ScMul(acc, acc, powers[(kExponent[bit / 64] >> (bit % 64)) & 15]);
  }
  r = acc;
}

}  // namespace zbx::secure::p256
