// P-256 points in Jacobian coordinates (a = -3): the doubling of Bernstein and Lange's dbl-2001-b,
// the addition with masks for the point at infinity and, where asked, the doubling case; the
// base-point table and the three products built on them; the ECDSA equations. The point code is
// written once over a kernel of products (portable, or BMI2 where the processor has it).
#include "secure/base/ec_p256_curve.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/cpu_features.h"
#include "platform/secure_wipe.h"
#include "secure/base/ec_p256_field_bmi2.h"
#include "secure/base/secret_release.h"

namespace zbx::secure::p256 {

const Limbs kB = {0x3BCE3C3E27D2604Bull, 0x651D06B0CC53B0F6ull, 0xB3EBBD55769886BCull, 0x5AC635D8AA3A93E7ull};
const Limbs kGx = {0xF4A13945D898C296ull, 0x77037D812DEB33A0ull, 0xF8BCE6E563A440F2ull, 0x6B17D1F2E12C4247ull};
const Limbs kGy = {0xCBB6406837BF51F5ull, 0x2BCE33576B315ECEull, 0x8EE7EB4A7C0F9E16ull, 0x4FE342E2FE1A7F9Bull};

namespace {

std::atomic<bool> leakyTableRead{false};

constexpr Limbs Mont(const Limbs& a) {
  Limbs r{};
  FeToMont(r, a);
  return r;
}

constexpr Limbs kOne = Mont(Limbs{1, 0, 0, 0});
constexpr Limbs kZero = {};

// The base-point table: entry[i][j] = (j + 1) * 2^(6i) * G, affine; a scalar's signed 6-bit
// windows (digits in -32..32, the last window takes the carry) pick one entry per window.
constexpr int kCombWidth = 6;
constexpr int kCombWindows = 43;
constexpr int kCombEntries = 32;
// Signed 5-bit windows over a variable point: 1P .. 16P.
constexpr int kWindowWidth = 5;
constexpr int kWindows = 52;
constexpr int kWindowEntries = 16;

struct CombTable {
  Affine entry[kCombWindows][kCombEntries];
};

void SelectPoint(Jacobian& r, const Jacobian& a, uint64_t mask) {
  Select(r.X, a.X, mask);
  Select(r.Y, a.Y, mask);
  Select(r.Z, a.Z, mask);
}

Jacobian Infinity() { return Jacobian{kOne, kOne, kZero}; }

void NegateIf(Limbs& y, uint64_t mask) {
  Limbs negated;
  FeSub(negated, kZero, y);
  Select(y, negated, mask);
}

// Width-w NAF digits of k, least significant first (at most 257); answers their count. Variable
// time: public scalars only.
int NafDigits(int8_t* digits, const Limbs& k, int width) {
  uint64_t v[5] = {k[0], k[1], k[2], k[3], 0};
  const int64_t full = int64_t{1} << width;
  int count = 0;
  while ((v[0] | v[1] | v[2] | v[3] | v[4]) != 0) {
    int64_t d = 0;
    if (v[0] & 1) {
      d = static_cast<int64_t>(v[0] & static_cast<uint64_t>(full - 1));
      if (d >= full / 2) d -= full;
      // v -= d, which clears the low bits.
      if (d > 0) {
        uint64_t borrow = static_cast<uint64_t>(d);
        for (uint64_t& limb : v) {
          const uint64_t before = limb;
          limb -= borrow;
          borrow = limb > before ? 1 : 0;
        }
      } else {
        uint64_t carry = static_cast<uint64_t>(-d);
        for (uint64_t& limb : v) {
          limb += carry;
          carry = limb < carry ? 1 : 0;
        }
      }
    }
    digits[count++] = static_cast<int8_t>(d);
    for (int i = 0; i < 4; ++i) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
    v[4] >>= 1;
  }
  return count;
}

// Bits [bit, bit + width) of k; the position is public.
uint64_t WindowBits(const Limbs& k, int bit, int width) {
  const int limb = bit / 64, shift = bit % 64;
  if (limb >= 4) return 0;
  uint64_t v = k[limb] >> shift;
  if (shift + width > 64 && limb + 1 < 4) v |= k[limb + 1] << (64 - shift);
  return v & ((uint64_t{1} << width) - 1);
}

// k = sum of d_i * 2^(width * i) with |d_i| <= 2^(width - 1), as magnitudes and sign masks, in
// constant time.
void Recode(uint64_t* magnitude, uint64_t* negative, int count, const Limbs& k, int width) {
  const uint64_t half = uint64_t{1} << (width - 1);
  uint64_t carry = 0;
  for (int i = 0; i < count; ++i) {
    const uint64_t raw = WindowBits(k, width * i, width) + carry;
    // A window above half borrows from the next one.
    carry = (raw + half - 1) >> width;
    const uint64_t d = raw - (carry << width);
    const uint64_t neg = Mask(d >> 63);
    magnitude[i] = (d ^ neg) - neg;
    negative[i] = neg;
  }
}

// All-ones when a == b (both below 2^63).
uint64_t SmallEqualMask(uint64_t a, uint64_t b) { return Mask(((a ^ b) - 1) >> 63); }

// row[index - 1], or zeros for index 0, reading every entry.
void SelectAffine(Affine& out, const Affine* row, uint64_t index) {
  out = Affine{};
  if (leakyTableRead.load(std::memory_order_relaxed)) {
    if (index != 0) out = row[index - 1];
    return;
  }
  for (int j = 0; j < kCombEntries; ++j) {
    const uint64_t mask = SmallEqualMask(index, static_cast<uint64_t>(j + 1));
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
      out.x[l] |= row[j].x[l] & mask;
      out.y[l] |= row[j].y[l] & mask;
    }
  }
}

void SelectJacobian(Jacobian& out, const Jacobian* table, uint64_t index) {
  out = Jacobian{};
  for (int j = 0; j < kWindowEntries; ++j) {
    const uint64_t mask = SmallEqualMask(index, static_cast<uint64_t>(j + 1));
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
      out.X[l] |= table[j].X[l] & mask;
      out.Y[l] |= table[j].Y[l] & mask;
      out.Z[l] |= table[j].Z[l] & mask;
    }
  }
}

const CombTable& BaseTable();

// The point and scalar operations over kernel K.
template <class K>
struct Curve {
  static void Double(Jacobian& r, const Jacobian& p) {
    Limbs delta, gamma, beta, alpha, t, u;
    K::Sqr(delta, p.Z);
    K::Sqr(gamma, p.Y);
    K::Mul(beta, p.X, gamma);
    K::Sub(t, p.X, delta);
    K::Add(u, p.X, delta);
    K::Mul(alpha, t, u);
    K::Add(t, alpha, alpha);
    K::Add(alpha, t, alpha);  // 3 (X - Z^2)(X + Z^2)
    K::Mul(t, p.Y, p.Z);
    K::Add(r.Z, t, t);
    K::Sqr(t, alpha);
    K::Add(beta, beta, beta);
    K::Add(beta, beta, beta);  // 4 beta
    K::Add(u, beta, beta);
    K::Sub(r.X, t, u);  // alpha^2 - 8 beta
    K::Sub(beta, beta, r.X);
    K::Mul(beta, alpha, beta);
    K::Sqr(gamma, gamma);
    K::Add(gamma, gamma, gamma);
    K::Add(gamma, gamma, gamma);
    K::Add(gamma, gamma, gamma);  // 8 gamma^2
    K::Sub(r.Y, beta, gamma);
  }

  // r := p + q by add-1998-cmo-2 (12M + 4S) with H = U2 - U1 and R = S2 - S1 for the exception
  // checks. r must not overlap p or q.
  static void AddCore(Jacobian& r, Limbs& h, Limbs& rr, const Jacobian& p, const Jacobian& q) {
    Limbs z1z1, z2z2, u1, u2, s1, s2, hh, hhh, v, t;
    K::Sqr(z1z1, p.Z);
    K::Sqr(z2z2, q.Z);
    K::Mul(u1, p.X, z2z2);
    K::Mul(u2, q.X, z1z1);
    K::Mul(s1, p.Y, q.Z);
    K::Mul(s1, s1, z2z2);
    K::Mul(s2, q.Y, p.Z);
    K::Mul(s2, s2, z1z1);
    K::Sub(h, u2, u1);
    K::Sub(rr, s2, s1);
    K::Sqr(hh, h);
    K::Mul(hhh, h, hh);
    K::Mul(v, u1, hh);
    K::Sqr(t, rr);
    K::Sub(t, t, hhh);
    K::Sub(t, t, v);
    K::Sub(r.X, t, v);
    K::Sub(t, v, r.X);
    K::Mul(t, rr, t);
    K::Mul(s1, s1, hhh);
    K::Sub(r.Y, t, s1);
    K::Mul(t, p.Z, q.Z);
    K::Mul(r.Z, t, h);
  }

  // The same with Z2 = 1 (8M + 3S).
  static void AddAffineCore(Jacobian& r, Limbs& h, Limbs& rr, const Jacobian& p, const Affine& q) {
    Limbs z1z1, u2, s2, hh, hhh, v, t;
    K::Sqr(z1z1, p.Z);
    K::Mul(u2, q.x, z1z1);
    K::Mul(s2, q.y, p.Z);
    K::Mul(s2, s2, z1z1);
    K::Sub(h, u2, p.X);
    K::Sub(rr, s2, p.Y);
    K::Sqr(hh, h);
    K::Mul(hhh, h, hh);
    K::Mul(v, p.X, hh);
    K::Sqr(t, rr);
    K::Sub(t, t, hhh);
    K::Sub(t, t, v);
    K::Sub(r.X, t, v);
    K::Sub(t, v, r.X);
    K::Mul(t, rr, t);
    K::Mul(u2, p.Y, hhh);
    K::Sub(r.Y, t, u2);
    K::Mul(r.Z, p.Z, h);
  }

  static void Add(Jacobian& r, const Jacobian& p, const Jacobian& q, bool mayBeEqual) {
    Jacobian sum;
    Limbs h, rr;
    AddCore(sum, h, rr, p, q);
    const uint64_t pInfinity = IsZeroMask(p.Z), qInfinity = IsZeroMask(q.Z);
    if (mayBeEqual) {
      Jacobian twice;
      Double(twice, p);
      SelectPoint(sum, twice, IsZeroMask(h) & IsZeroMask(rr) & ~pInfinity & ~qInfinity);
    }
    SelectPoint(sum, q, pInfinity);
    SelectPoint(sum, p, qInfinity);
    r = sum;
  }

  static void AddAffine(Jacobian& r, const Jacobian& p, const Affine& q, uint64_t qInfinity, bool mayBeEqual) {
    Jacobian sum;
    Limbs h, rr;
    AddAffineCore(sum, h, rr, p, q);
    const uint64_t pInfinity = IsZeroMask(p.Z);
    if (mayBeEqual) {
      Jacobian twice;
      Double(twice, p);
      SelectPoint(sum, twice, IsZeroMask(h) & IsZeroMask(rr) & ~pInfinity & ~qInfinity);
    }
    SelectPoint(sum, Jacobian{q.x, q.y, kOne}, pInfinity);
    SelectPoint(sum, p, qInfinity);
    r = sum;
  }

  // Variable time, for public points: the sum, or where H = 0 the doubling (R = 0) or the point at
  // infinity.
  static void SumOrException(Jacobian& r, const Jacobian& sum, const Limbs& h, const Limbs& rr, const Jacobian& p) {
    if (!IsZeroMask(h))
      r = sum;
    else if (IsZeroMask(rr))
      Double(r, p);
    else
      r = Infinity();
  }

  static void AddVartime(Jacobian& r, const Jacobian& p, const Jacobian& q) {
    if (IsZeroMask(p.Z)) {
      r = q;
    } else if (IsZeroMask(q.Z)) {
      r = p;
    } else {
      Jacobian sum;
      Limbs h, rr;
      AddCore(sum, h, rr, p, q);
      SumOrException(r, sum, h, rr, p);
    }
  }

  static void AddAffineVartime(Jacobian& r, const Jacobian& p, const Affine& q) {
    if (IsZeroMask(p.Z)) {
      r = Jacobian{q.x, q.y, kOne};
    } else {
      Jacobian sum;
      Limbs h, rr;
      AddAffineCore(sum, h, rr, p, q);
      SumOrException(r, sum, h, rr, p);
    }
  }

  static bool ToAffine(Limbs& x, Limbs& y, const Jacobian& p) {
    Limbs zi, zi2, t;
    FeInvert<K>(zi, p.Z);
    K::Sqr(zi2, zi);
    K::Mul(x, p.X, zi2);
    K::Mul(t, zi2, zi);
    K::Mul(y, p.Y, t);
    FeFromMont(x, x);
    FeFromMont(y, y);
    uint64_t infinity = IsZeroMask(p.Z);
    ReleaseSecret(x.data(), sizeof x);
    ReleaseSecret(y.data(), sizeof y);
    ReleaseSecret(&infinity, sizeof infinity);
    platform::SecureWipe(zi.data(), sizeof zi);
    return infinity == 0;
  }

  static bool MultiplyBase(Limbs& x, Limbs& y, const Limbs& k) {
    const CombTable& table = BaseTable();
    uint64_t magnitude[kCombWindows], negative[kCombWindows];
    Recode(magnitude, negative, kCombWindows, k, kCombWidth);
    Jacobian acc = Infinity();
    Affine t;
    for (int i = 0; i < kCombWindows; ++i) {
      SelectAffine(t, table.entry[i], magnitude[i]);
      NegateIf(t.y, negative[i]);
      // Below the top window the sum so far is a smaller multiple than the entry, never equal.
      AddAffine(acc, acc, t, SmallEqualMask(magnitude[i], 0), i == kCombWindows - 1);
    }
    const bool finite = ToAffine(x, y, acc);
    platform::SecureWipe(magnitude, sizeof magnitude);
    platform::SecureWipe(negative, sizeof negative);
    platform::SecureWipe(&acc, sizeof acc);
    platform::SecureWipe(&t, sizeof t);
    return finite;
  }

  static bool MultiplyPoint(Limbs& x, Limbs& y, const Limbs& px, const Limbs& py, const Limbs& k) {
    Jacobian table[kWindowEntries];  // (j + 1) P
    table[0] = FromAffine(px, py);
    for (int j = 1; j < kWindowEntries; ++j) {
      if (j & 1)
        Double(table[j], table[j / 2]);
      else
        Add(table[j], table[j - 1], table[0], false);
    }
    uint64_t magnitude[kWindows], negative[kWindows];
    Recode(magnitude, negative, kWindows, k, kWindowWidth);
    Jacobian acc = Infinity(), t;
    for (int i = kWindows - 1; i >= 0; --i) {
      if (i != kWindows - 1)
        for (int s = 0; s < kWindowWidth; ++s) Double(acc, acc);
      SelectJacobian(t, table, magnitude[i]);
      NegateIf(t.Y, negative[i]);
      // Before the last window the sum so far is a multiple of 32 below n / 16: never +-t.
      Add(acc, acc, t, i == 0);
    }
    const bool finite = ToAffine(x, y, acc);
    platform::SecureWipe(magnitude, sizeof magnitude);
    platform::SecureWipe(negative, sizeof negative);
    platform::SecureWipe(&acc, sizeof acc);
    platform::SecureWipe(&t, sizeof t);
    return finite;
  }

  static bool Sign(Limbs& r, Limbs& s, const Limbs& e, const Limbs& d, const Limbs& k) {
    Limbs x, y;
    if (!MultiplyBase(x, y, k)) return false;
    ScReduceOnce(r, x);
    if (IsZeroMask(r)) return false;
    // s = k^-1 (e + r d) mod n, in Montgomery form.
    Limbs eM, dM, rM, kM, t;
    ScReduceOnce(t, e);
    K::ScMul(eM, t, kScRR);
    K::ScMul(dM, d, kScRR);
    K::ScMul(rM, r, kScRR);
    K::ScMul(kM, k, kScRR);
    ScInvert<K>(kM, kM);
    K::ScMul(t, dM, rM);
    ScAdd(t, t, eM);
    K::ScMul(t, kM, t);
    K::ScMul(s, t, Limbs{1, 0, 0, 0});
    ReleaseSecret(s.data(), sizeof s);
    for (Limbs* secret : {&dM, &kM, &t}) platform::SecureWipe(secret->data(), sizeof *secret);
    return IsZeroMask(s) == 0;
  }

  static bool Verify(const Limbs& e, const Limbs& r, const Limbs& s, const Limbs& qx, const Limbs& qy) {
    // u1 = e / s, u2 = r / s (mod n).
    Limbs w, u1, u2, t;
    K::ScMul(t, s, kScRR);
    ScInvert<K>(w, t);
    ScReduceOnce(t, e);
    K::ScMul(u1, t, w);
    K::ScMul(u2, r, w);
    // u1 G + u2 Q: one chain of doublings, width-6 digits of u1 on the table's first row (its odd
    // entries), width-5 digits of u2 on Q, 3Q, ..., 15Q.
    int8_t d1[258], d2[258];
    const int n1 = NafDigits(d1, u1, 6), n2 = NafDigits(d2, u2, 5);
    Jacobian multiples[8], twice;
    multiples[0] = FromAffine(qx, qy);
    Double(twice, multiples[0]);
    for (int j = 1; j < 8; ++j) AddVartime(multiples[j], multiples[j - 1], twice);
    const Affine* row = BaseTable().entry[0];
    Jacobian acc = Infinity();
    for (int i = std::max(n1, n2) - 1; i >= 0; --i) {
      if (!IsZeroMask(acc.Z)) Double(acc, acc);
      if (i < n2 && d2[i] != 0) {
        Jacobian q = multiples[(d2[i] < 0 ? -d2[i] : d2[i]) / 2];
        if (d2[i] < 0) K::Sub(q.Y, kZero, q.Y);
        AddVartime(acc, acc, q);
      }
      if (i < n1 && d1[i] != 0) {
        Affine g = row[(d1[i] < 0 ? -d1[i] : d1[i]) - 1];
        if (d1[i] < 0) K::Sub(g.y, kZero, g.y);
        AddAffineVartime(acc, acc, g);
      }
    }
    if (IsZeroMask(acc.Z)) return false;
    // x(R) = X / Z^2 equals r, or r + n where that is below p: compared without an inversion.
    Limbs z2, candidate;
    K::Sqr(z2, acc.Z);
    K::Mul(candidate, r, kFeRR);
    K::Mul(candidate, candidate, z2);
    if (EqualMask(candidate, acc.X)) return true;
    Limbs sum;
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
      const u128 x = static_cast<u128>(r[i]) + kN[i] + carry;
      sum[i] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    if (carry != 0 || !BelowMask(sum, kP)) return false;
    K::Mul(candidate, sum, kFeRR);
    K::Mul(candidate, candidate, z2);
    return EqualMask(candidate, acc.X) != 0;
  }
};

using Portable = Curve<PortableKernel>;
using Bmi2 = Curve<Bmi2Kernel>;

bool UseBmi2() { return platform::CurrentCpuFeatures().bmi2; }

// The table is built once, by the portable kernel.
CombTable* BuildBaseTable() {
  auto* table = new CombTable;
  const int total = kCombWindows * kCombEntries;
  std::vector<Jacobian> points(total);
  Jacobian row = FromAffine(kGx, kGy);
  for (int i = 0; i < kCombWindows; ++i) {
    Jacobian* out = &points[static_cast<size_t>(i) * kCombEntries];
    out[0] = row;
    Portable::Double(out[1], row);
    for (int j = 2; j < kCombEntries; ++j) Portable::AddVartime(out[j], out[j - 1], row);
    for (int s = 0; s < kCombWidth; ++s) Portable::Double(row, row);
  }
  // All to affine with one inversion: prefix products of the Z's, then back.
  std::vector<Limbs> prefix(total);
  Limbs acc = kOne;
  for (int i = 0; i < total; ++i) {
    prefix[i] = acc;
    FeMul(acc, acc, points[i].Z);
  }
  Limbs inverse;
  FeInvert<PortableKernel>(inverse, acc);
  for (int i = total - 1; i >= 0; --i) {
    Limbs zi, zi2, zi3;
    FeMul(zi, inverse, prefix[i]);
    FeMul(inverse, inverse, points[i].Z);
    FeSqr(zi2, zi);
    FeMul(zi3, zi2, zi);
    Affine& entry = table->entry[i / kCombEntries][i % kCombEntries];
    FeMul(entry.x, points[i].X, zi2);
    FeMul(entry.y, points[i].Y, zi3);
  }
  return table;
}

const CombTable& BaseTable() {
  static const CombTable* table = BuildBaseTable();
  return *table;
}

}  // namespace

void Double(Jacobian& r, const Jacobian& p) { Portable::Double(r, p); }

void Add(Jacobian& r, const Jacobian& p, const Jacobian& q, bool mayBeEqual) { Portable::Add(r, p, q, mayBeEqual); }

void AddAffine(Jacobian& r, const Jacobian& p, const Affine& q, uint64_t qInfinity, bool mayBeEqual) {
  Portable::AddAffine(r, p, q, qInfinity, mayBeEqual);
}

bool ToAffine(Limbs& x, Limbs& y, const Jacobian& p) { return Portable::ToAffine(x, y, p); }

Jacobian FromAffine(const Limbs& x, const Limbs& y) {
  Jacobian r;
  FeToMont(r.X, x);
  FeToMont(r.Y, y);
  r.Z = kOne;
  return r;
}

bool OnCurve(const Limbs& x, const Limbs& y) {
  Limbs xm, ym, lhs, rhs, t, b;
  FeToMont(xm, x);
  FeToMont(ym, y);
  FeToMont(b, kB);
  FeSqr(lhs, ym);
  FeSqr(rhs, xm);
  FeMul(rhs, rhs, xm);
  FeAdd(t, xm, xm);
  FeAdd(t, t, xm);
  FeSub(rhs, rhs, t);
  FeAdd(rhs, rhs, b);
  return EqualMask(lhs, rhs) != 0;
}

bool MultiplyBase(Limbs& x, Limbs& y, const Limbs& k) {
  return UseBmi2() ? Bmi2::MultiplyBase(x, y, k) : Portable::MultiplyBase(x, y, k);
}

bool MultiplyPoint(Limbs& x, Limbs& y, const Limbs& px, const Limbs& py, const Limbs& k) {
  return UseBmi2() ? Bmi2::MultiplyPoint(x, y, px, py, k) : Portable::MultiplyPoint(x, y, px, py, k);
}

bool Sign(Limbs& r, Limbs& s, const Limbs& e, const Limbs& d, const Limbs& k) {
  return UseBmi2() ? Bmi2::Sign(r, s, e, d, k) : Portable::Sign(r, s, e, d, k);
}

bool Verify(const Limbs& e, const Limbs& r, const Limbs& s, const Limbs& qx, const Limbs& qy) {
  return UseBmi2() ? Bmi2::Verify(e, r, s, qx, qy) : Portable::Verify(e, r, s, qx, qy);
}

void SetLeakyTableReadForTest(bool leaky) { leakyTableRead.store(leaky, std::memory_order_relaxed); }

}  // namespace zbx::secure::p256
