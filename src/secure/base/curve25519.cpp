// Curve25519 field, point and scalar arithmetic: the X25519 ladder, Ed25519 key derivation,
// signing and verification, and the precomputed base-point tables.
#include "secure/base/curve25519.h"

#include <atomic>
#include <cstring>

#include "access/crypto_bytes.h"
#include "platform/secure_wipe.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/sc_error.h"

namespace zbx::secure::curve25519 {
namespace {

// When set, GeSelect copies only the entry it needs instead of reading all eight;
// SetLeakySelectForTest sets it.
std::atomic<bool> leakySelect{false};
// Ed25519Sign calls this, when it is non-null, on the derived public key before comparing it with
// the given one.
std::atomic<DeclassifyHook> declassifyHook{nullptr};

// Declared here because point conversion and decoding need d, 2d and sqrt(-1) before the
// definition further down.
const Constants& FieldConstants();

uint64_t Load3(const uint8_t* in) {
  return uint64_t(in[0]) | (uint64_t(in[1]) << 8) | (uint64_t(in[2]) << 16);
}
uint64_t Load4(const uint8_t* in) { return Load3(in) | (uint64_t(in[3]) << 24); }

// ---- field ----

using u128 = unsigned __int128;
// A field element is five 51-bit limbs, value = sum of v[i] * 2^(51i), taken modulo p = 2^255 -
// 19.
constexpr uint64_t kLimbMask = (uint64_t{1} << 51) - 1;

void FeZero(FieldElement& h) { std::memset(h.v, 0, sizeof h.v); }
void FeOne(FieldElement& h) {
  FeZero(h);
  h.v[0] = 1;
}

// Carries each limb's bits above 51 into the next; those of the top limb enter limb 0 times 19.
// Limbs below 2^63 come out below 2^51, limb 0 below 2^51 + 2^17.
[[gnu::always_inline]] inline void FeCarry(FieldElement& h) {
  uint64_t c = h.v[0] >> 51;
  h.v[0] &= kLimbMask;
#pragma GCC unroll 4
  for (int i = 1; i < 5; ++i) {
    h.v[i] += c;
    c = h.v[i] >> 51;
    h.v[i] &= kLimbMask;
  }
  // Limb 4's carry weighs 2^255, which is 19 modulo p, so a carry of 1 out of the top adds 19 to
  // limb 0.
  h.v[0] += 19 * c;
}

void FeAdd(FieldElement& h, const FieldElement& f, const FieldElement& g) {
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
  FeCarry(h);
}
// f + 4p - g: no limb goes below zero for carried g.
void FeSub(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  // The limbs of 4p split as 4(2^51 - 19) for limb 0 and 4(2^51 - 1) above; adding them changes
  // nothing modulo p.
  constexpr uint64_t kFourP0 = 4 * ((uint64_t{1} << 51) - 19), kFourP = 4 * kLimbMask;
  h.v[0] = f.v[0] + kFourP0 - g.v[0];
#pragma GCC unroll 4
  for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + kFourP - g.v[i];
  FeCarry(h);
}
// Uncarried forms for the ladder, whose sums and differences only enter products: limbs stay
// below 2^53, which the products take.
void FeAddLoose(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
}
// f + 2p - g for carried g.
void FeSubLoose(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  constexpr uint64_t kTwoP0 = 2 * ((uint64_t{1} << 51) - 19), kTwoP = 2 * kLimbMask;
  h.v[0] = f.v[0] + kTwoP0 - g.v[0];
  for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + kTwoP - g.v[i];
}
void FeNeg(FieldElement& h, const FieldElement& f) {
  // Negation is 0 - f through FeSub, so f must be carried and the result comes out carried.
  FieldElement zero;
  FeZero(zero);
  FeSub(h, zero, f);
}

// The five 128-bit column sums carried into limbs.
[[gnu::always_inline]] inline void CarryWide(FieldElement& h, u128 (&c)[5]) {
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    // Carries move between columns while still 128 bits wide, so no bit is lost before truncation
    // to 64 bits.
    c[i + 1] += static_cast<uint64_t>(c[i] >> 51);
    h.v[i] = static_cast<uint64_t>(c[i]) & kLimbMask;
  }
  const uint64_t top = static_cast<uint64_t>(c[4] >> 51);
  h.v[4] = static_cast<uint64_t>(c[4]) & kLimbMask;
  // Bits above limb 4 fold into limb 0 times 19, and one more carry from limb 0 into limb 1 brings
  // limb 0 back under 2^51.
  h.v[0] += 19 * top;
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= kLimbMask;
}

// The column sums of f*g: products past limb 4 wrap around times 19.
[[gnu::always_inline]] inline void MulColumns(u128 (&c)[5], const FieldElement& f, const FieldElement& g) {
  // Precomputed 19*g[i] lets a product a[i]*b[j] with i + j >= 5 land in column i + j - 5; for
  // example, a[1]*b[4] enters c[0] as a[1]*19*b[4].
  const uint64_t g1 = 19 * g.v[1], g2 = 19 * g.v[2], g3 = 19 * g.v[3], g4 = 19 * g.v[4];
  const uint64_t* a = f.v;
  const uint64_t* b = g.v;
  c[0] = u128(a[0]) * b[0] + u128(a[1]) * g4 + u128(a[2]) * g3 + u128(a[3]) * g2 + u128(a[4]) * g1;
  c[1] = u128(a[0]) * b[1] + u128(a[1]) * b[0] + u128(a[2]) * g4 + u128(a[3]) * g3 + u128(a[4]) * g2;
  c[2] = u128(a[0]) * b[2] + u128(a[1]) * b[1] + u128(a[2]) * b[0] + u128(a[3]) * g4 + u128(a[4]) * g3;
  c[3] = u128(a[0]) * b[3] + u128(a[1]) * b[2] + u128(a[2]) * b[1] + u128(a[3]) * b[0] + u128(a[4]) * g4;
  c[4] = u128(a[0]) * b[4] + u128(a[1]) * b[3] + u128(a[2]) * b[2] + u128(a[3]) * b[1] + u128(a[4]) * b[0];
}

// f*f with each cross product formed once and doubled.
[[gnu::always_inline]] inline void SqColumns(u128 (&c)[5], const FieldElement& f) {
  const uint64_t* a = f.v;
  // a[3]*a[4] sits at limb index 7, which wraps to column 2 with factor 19 and occurs twice, hence
  // a3x38.
  const uint64_t a0x2 = 2 * a[0], a1x2 = 2 * a[1], a2x2 = 2 * a[2], a3x38 = 38 * a[3], a3x19 = 19 * a[3],
                 a4x19 = 19 * a[4];
  c[0] = u128(a[0]) * a[0] + u128(a1x2) * a4x19 + u128(a2x2) * a3x19;
  c[1] = u128(a0x2) * a[1] + u128(a2x2) * a4x19 + u128(a[3]) * a3x19;
  c[2] = u128(a0x2) * a[2] + u128(a[1]) * a[1] + u128(a3x38) * a[4];
  c[3] = u128(a0x2) * a[3] + u128(a1x2) * a[2] + u128(a[4]) * a4x19;
  c[4] = u128(a0x2) * a[4] + u128(a1x2) * a[3] + u128(a[2]) * a[2];
}

void FeSq2(FieldElement& h, const FieldElement& f) {
  u128 c[5];
  SqColumns(c, f);
  // Doubling the columns before carrying gives 2f^2, the 2Z^2 term that point doubling needs.
  for (u128& x : c) x *= 2;
  CarryWide(h, c);
}

void FeMul121666(FieldElement& h, const FieldElement& f) {
  u128 c[5];
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) c[i] = u128(f.v[i]) * 121666;
  CarryWide(h, c);
}

void FeSqTimes(FieldElement& h, const FieldElement& f, int times) {
  // times must be at least 1: the first squaring reads f, the rest square h in place, so times = 5
  // gives f^32.
  FeSq(h, f);
  for (int i = 1; i < times; ++i) FeSq(h, h);
}

// z^(2^250 - 1), and z^11 on the way.
void FePow2250Minus1(FieldElement& out, FieldElement& z11, const FieldElement& z) {
  // Each FeSqTimes by n multiplies the exponent by 2^n, so (2^5 - 1) * 2^5 + (2^5 - 1) = 2^10 - 1,
  // and so on up the chain.
  FieldElement t0, t1, t2;
  FeSq(t0, z);              // 2
  FeSqTimes(t1, t0, 2);     // 8
  FeMul(t1, z, t1);         // 9
  FeMul(z11, t0, t1);       // 11
  FeSq(t0, z11);            // 22
  FeMul(t0, t1, t0);        // 2^5 - 1
  FeSqTimes(t1, t0, 5);
  FeMul(t0, t1, t0);        // 2^10 - 1
  FeSqTimes(t1, t0, 10);
  FeMul(t1, t1, t0);        // 2^20 - 1
  FeSqTimes(t2, t1, 20);
  FeMul(t1, t2, t1);        // 2^40 - 1
  FeSqTimes(t1, t1, 10);
  FeMul(t0, t1, t0);        // 2^50 - 1
  FeSqTimes(t1, t0, 50);
  FeMul(t1, t1, t0);        // 2^100 - 1
  FeSqTimes(t2, t1, 100);
  FeMul(t1, t2, t1);        // 2^200 - 1
  FeSqTimes(t1, t1, 50);
  FeMul(out, t1, t0);       // 2^250 - 1
}

void FeCSwap(FieldElement& f, FieldElement& g, uint32_t b) {
  // b must be 0 or 1: 0 - 1 is all ones, so the differing bits are exchanged; b = 0 gives a zero
  // mask, and nothing changes without a branch.
  const uint64_t mask = 0 - static_cast<uint64_t>(b);
  for (int i = 0; i < 5; ++i) {
    const uint64_t x = (f.v[i] ^ g.v[i]) & mask;
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

void FeCMov(FieldElement& f, const FieldElement& g, uint32_t b) {
  const uint64_t mask = 0 - static_cast<uint64_t>(b);
  for (int i = 0; i < 5; ++i) f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}

int FeIsNegative(const FieldElement& f) {
  uint8_t s[32];
  // The sign comes from the fully reduced encoding, so any limb form of the same value gives the
  // same bit.
  FeToBytes(s, f);
  return s[0] & 1;
}

// 0 when equal, -1 otherwise.
int Verify32(const uint8_t* x, const uint8_t* y) {
  uint32_t d = ConstantTimeDiff(x, y, 32);
  // d is zero only on equality; a nonzero 32-bit d always has bit 31 set in d | -d, so the shift
  // gives 1 and the negation gives -1.
  return -static_cast<int>((d | (0u - d)) >> 31);
}

const uint8_t kZero[32] = {};

bool FeIsNonZero(const FieldElement& f) {
  uint8_t s[32];
  FeToBytes(s, f);
  // The test runs on the reduced bytes, so a limb form equal to p counts as zero.
  return Verify32(s, kZero) != 0;
}

// ---- group ----

void GeP2Zero(GeP2& h) {
  // The neutral point (0, 1) in projective form: X/Z = 0 and Y/Z = 1.
  FeZero(h.X);
  FeOne(h.Y);
  FeOne(h.Z);
}
void GeP3Zero(GeP3& h) {
  FeZero(h.X);
  FeOne(h.Y);
  FeOne(h.Z);
  FeZero(h.T);
}
void GePrecompZero(GePrecomp& h) {
  // The neutral point precomputed: y+x = 1, y-x = 1, 2dxy = 0.
  FeOne(h.yplusx);
  FeOne(h.yminusx);
  FeZero(h.xy2d);
}

void GeP1P1ToP2(GeP2& r, const GeP1P1& p) {
  // Three products suffice when the next step is a doubling, which does not read T.
  FeMul(r.X, p.X, p.T);
  FeMul(r.Y, p.Y, p.Z);
  FeMul(r.Z, p.Z, p.T);
}
void GeP1P1ToP3(GeP3& r, const GeP1P1& p) {
  FeMul(r.X, p.X, p.T);
  FeMul(r.Y, p.Y, p.Z);
  FeMul(r.Z, p.Z, p.T);
  // The fourth product restores T = XY/Z, which additions need.
  FeMul(r.T, p.X, p.Y);
}
void GeP3ToP2(GeP2& r, const GeP3& p) {
  r.X = p.X;
  r.Y = p.Y;
  r.Z = p.Z;
}
void GeP3ToCached(GeCached& r, const GeP3& p) {
  // Caching Y+X, Y-X and 2dT once spares each later addition with this point those steps.
  FeAdd(r.YplusX, p.Y, p.X);
  FeSub(r.YminusX, p.Y, p.X);
  r.Z = p.Z;
  FeMul(r.T2d, p.T, FieldConstants().d2);
}

void GeP2Dbl(GeP1P1& r, const GeP2& p) {
  FieldElement t0;
  FeSq(r.X, p.X);
  FeSq(r.Z, p.Y);
  FeSq2(r.T, p.Z);
  FeAdd(r.Y, p.X, p.Y);
  FeSq(t0, r.Y);
  FeAdd(r.Y, r.Z, r.X);
  FeSub(r.Z, r.Z, r.X);
  FeSub(r.X, t0, r.Y);
  FeSub(r.T, r.T, r.Z);
}
void GeP3Dbl(GeP1P1& r, const GeP3& p) {
  GeP2 q;
  GeP3ToP2(q, p);
  GeP2Dbl(r, q);
}

// p + q (sign +1) or p - q (sign -1) for the cached and precomputed forms: the two differ in
// which of (y+x, y-x) pairs with Y+X and in the sign of the T term.
void GeAddCore(GeP1P1& r, const GeP3& p, const FieldElement& qplus, const FieldElement& qminus,
               const FieldElement& qt2d, const FieldElement* qz, bool subtract) {
  FieldElement t0;
  // Negating q swaps its y+x with its y-x and negates its T term, so subtraction only swaps the
  // pair and flips the sign below.
  FeAdd(r.X, p.Y, p.X);
  FeSub(r.Y, p.Y, p.X);
  FeMul(r.Z, r.X, subtract ? qminus : qplus);
  FeMul(r.Y, r.Y, subtract ? qplus : qminus);
  FeMul(r.T, qt2d, p.T);
  // Precomputed points are affine with Z = 1, so p.Z is used without a product.
  if (qz != nullptr)
    FeMul(r.X, p.Z, *qz);
  else
    r.X = p.Z;
  // t0 = 2 Z_p Z_q; the T term is added to or taken from it by the sign of the operation.
  FeAdd(t0, r.X, r.X);
  FeSub(r.X, r.Z, r.Y);
  FeAdd(r.Y, r.Z, r.Y);
  if (subtract) {
    FeSub(r.Z, t0, r.T);
    FeAdd(r.T, t0, r.T);
  } else {
    FeAdd(r.Z, t0, r.T);
    FeSub(r.T, t0, r.T);
  }
}
void GeAdd(GeP1P1& r, const GeP3& p, const GeCached& q) { GeAddCore(r, p, q.YplusX, q.YminusX, q.T2d, &q.Z, false); }
void GeSub(GeP1P1& r, const GeP3& p, const GeCached& q) { GeAddCore(r, p, q.YplusX, q.YminusX, q.T2d, &q.Z, true); }
void GeMAdd(GeP1P1& r, const GeP3& p, const GePrecomp& q) {
  GeAddCore(r, p, q.yplusx, q.yminusx, q.xy2d, nullptr, false);
}
void GeMSub(GeP1P1& r, const GeP3& p, const GePrecomp& q) {
  GeAddCore(r, p, q.yplusx, q.yminusx, q.xy2d, nullptr, true);
}

void GeToBytes(uint8_t s[32], const FieldElement& X, const FieldElement& Y, const FieldElement& Z) {
  FieldElement recip, x, y;
  // A single inversion of Z yields affine x and y; the encoding is y, with x's parity stored in
  // bit 255.
  FeInvert(recip, Z);
  FeMul(x, X, recip);
  FeMul(y, Y, recip);
  FeToBytes(s, y);
  s[31] ^= static_cast<uint8_t>(FeIsNegative(x) << 7);
}
void GeP3ToBytes(uint8_t s[32], const GeP3& h) { GeToBytes(s, h.X, h.Y, h.Z); }
void GeP2ToBytes(uint8_t s[32], const GeP2& h) { GeToBytes(s, h.X, h.Y, h.Z); }

// Decodes an encoded point; `negate` gives -A. False when y is not on the curve. Variable time.
bool GeFromBytesVartime(GeP3& h, const uint8_t s[32], bool negate) {
  const Constants& k = FieldConstants();
  FieldElement u, v, v3, vxx, check;
  // FeFromBytes ignores bit 255, so the sign bit read further down does not disturb y.
  FeFromBytes(h.Y, s);
  FeOne(h.Z);
  FeSq(u, h.Y);
  FeMul(v, u, k.d);
  FeSub(u, u, h.Z);  // y^2 - 1
  FeAdd(v, v, h.Z);  // d y^2 + 1
  FeSq(v3, v);
  FeMul(v3, v3, v);  // v^3
  FeSq(h.X, v3);
  FeMul(h.X, h.X, v);
  FeMul(h.X, h.X, u);  // u v^7
  FePow22523(h.X, h.X);
  FeMul(h.X, h.X, v3);
  FeMul(h.X, h.X, u);  // u v^3 (u v^7)^((p-5)/8)
  FeSq(vxx, h.X);
  FeMul(vxx, vxx, v);
  FeSub(check, vxx, u);
  // If v x^2 matches neither u nor -u, u/v has no square root and the bytes are no curve point;
  // matching -u is corrected by sqrt(-1).
  if (FeIsNonZero(check)) {
    FeAdd(check, vxx, u);
    if (FeIsNonZero(check)) return false;
    FeMul(h.X, h.X, k.sqrtm1);
  }
  const int sign = s[31] >> 7;
  // x is flipped when its parity disagrees with the sign bit, or, with negate, when it agrees: for
  // sign 1, even x and no negate, (0 == 1) == false holds, so x becomes odd p - x.
  if ((FeIsNegative(h.X) == sign) == negate) FeNeg(h.X, h.X);
  FeMul(h.T, h.X, h.Y);
  return true;
}

// Ed25519Verify decodes the key negated, so one double multiplication yields s*B - k*A directly.
bool GeFromBytesNegateVartime(GeP3& h, const uint8_t s[32]) { return GeFromBytesVartime(h, s, true); }

uint32_t Equal(int8_t b, int8_t c) {
  uint32_t x = static_cast<uint8_t>(b ^ c);
  // x is 0 only on equality, where 0 - 1 wraps to all ones and bit 31 gives 1; any x in 1..255
  // leaves bit 31 clear.
  return (x - 1) >> 31;
}
uint32_t Negative(int8_t b) { return static_cast<uint32_t>(static_cast<int32_t>(b)) >> 31; }

void GePrecompCMov(GePrecomp& t, const GePrecomp& u, uint32_t b) {
  FeCMov(t.yplusx, u.yplusx, b);
  FeCMov(t.yminusx, u.yminusx, b);
  FeCMov(t.xy2d, u.xy2d, b);
}

// BaseTable[pos][|b| - 1], negated for b < 0, the neutral element for b = 0; every entry is read.
void GeSelect(GePrecomp& t, int pos, int8_t b) {
  // Row pos holds 1..8 times 256^pos * B in precomputed form, as BuildTables fills it.
  const GePrecomp* row = CurveConstants().BaseTable[pos];
  const uint32_t bnegative = Negative(b);
  // Branch-free |b|: for negative b the mask is all ones and b - 2b = -b, so b = -3 gives 3.
  const int8_t babs = static_cast<int8_t>(b - ((-static_cast<int8_t>(bnegative) & b) * 2));
  GePrecompZero(t);
  if (leakySelect.load(std::memory_order_relaxed)) {
    if (babs > 0) t = row[babs - 1];
  } else {
    // Each of the eight entries is read and moved under a mask, so the memory access does not
    // depend on b.
    for (int j = 0; j < 8; ++j) GePrecompCMov(t, row[j], Equal(babs, static_cast<int8_t>(j + 1)));
  }
  GePrecomp minust;
  // The negated point swaps y+x with y-x and negates 2dxy; the masked move keeps it only for
  // negative b.
  minust.yplusx = t.yminusx;
  minust.yminusx = t.yplusx;
  FeNeg(minust.xy2d, t.xy2d);
  GePrecompCMov(t, minust, bnegative);
}

// h = a*B, a[31] <= 127.
void GeScalarMultBase(GeP3& h, const uint8_t a[32]) {
  int8_t e[64];
  for (int i = 0; i < 32; ++i) {
    // 64 radix-16 digits, low nibble first, so digit i weighs 16^i.
    e[2 * i] = static_cast<int8_t>(a[i] & 15);
    e[2 * i + 1] = static_cast<int8_t>((a[i] >> 4) & 15);
  }
  int8_t carry = 0;
  // Recentres digits into -8..7: 13 + 8 gives carry 1 and digit -3; e[63] starts at most 7 since
  // a[31] <= 127, so with the carry it stays at most 8.
  for (int i = 0; i < 63; ++i) {
    e[i] = static_cast<int8_t>(e[i] + carry);
    carry = static_cast<int8_t>((e[i] + 8) >> 4);
    e[i] = static_cast<int8_t>(e[i] - carry * 16);
  }
  e[63] = static_cast<int8_t>(e[63] + carry);

  GeP1P1 r;
  GeP2 s;
  GePrecomp t;
  GeP3Zero(h);
  // Odd digits first: table row i/2 gives e[i] * 256^(i/2) * B, which is 16 times too small for
  // weight 16^i.
  for (int i = 1; i < 64; i += 2) {
    GeSelect(t, i / 2, e[i]);
    GeMAdd(r, h, t);
    GeP1P1ToP3(h, r);
  }
  // Four doublings supply that factor 16; the first and last are split out to convert between
  // point forms.
  GeP3Dbl(r, h);
  for (int i = 0; i < 3; ++i) {
    GeP1P1ToP2(s, r);
    GeP2Dbl(r, s);
  }
  GeP1P1ToP3(h, r);
  // Even digits already weigh 256^(i/2) = 16^i, so they add straight from the tables.
  for (int i = 0; i < 64; i += 2) {
    GeSelect(t, i / 2, e[i]);
    GeMAdd(r, h, t);
    GeP1P1ToP3(h, r);
  }
  // The digits encode the secret scalar.
  platform::SecureWipe(e, sizeof e);
}

// Odd digits in -15..15 with at least six zeros after each non-zero one.
void Slide(int8_t r[256], const uint8_t a[32]) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<int8_t>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      // Bit i+b merges into digit i while the digit stays within -15..15; a digit 1 with a set bit
      // four places up would reach 17, so it becomes -15 instead and 16 moves up as a carry.
      if (r[i] + (r[i + b] << b) <= 15) {
        r[i] = static_cast<int8_t>(r[i] + (r[i + b] << b));
        r[i + b] = 0;
      } else if (r[i] - (r[i + b] << b) >= -15) {
        r[i] = static_cast<int8_t>(r[i] - (r[i + b] << b));
        // The carry clears the run of ones from i+b upward and sets the first zero bit above it.
        for (int k = i + b; k < 256; ++k) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        // No merge fits, so the later bits start digits of their own.
        break;
      }
    }
  }
}

// r = a*A + b*B; variable time.
void GeDoubleScalarMultVartime(GeP2& r, const uint8_t a[32], const GeP3& A, const uint8_t b[32]) {
  // BiTable holds B, 3B, ..., 15B, so an odd digit d uses entry d/2.
  const GePrecomp* Bi = CurveConstants().BiTable;
  int8_t aslide[256], bslide[256];
  GeCached Ai[8];
  GeP1P1 t;
  GeP3 u, A2;
  Slide(aslide, a);
  Slide(bslide, b);
  // Ai receives A, 3A, ..., 15A in cached form, each made by adding 2A to the one before.
  GeP3ToCached(Ai[0], A);
  GeP3Dbl(t, A);
  GeP1P1ToP3(A2, t);
  for (int i = 0; i < 7; ++i) {
    GeAdd(t, A2, Ai[i]);
    GeP1P1ToP3(u, t);
    GeP3ToCached(Ai[i + 1], u);
  }
  GeP2Zero(r);
  int i = 255;
  while (i >= 0 && !aslide[i] && !bslide[i]) --i;
  for (; i >= 0; --i) {
    GeP2Dbl(t, r);
    if (aslide[i] > 0) {
      GeP1P1ToP3(u, t);
      GeAdd(t, u, Ai[aslide[i] / 2]);
    } else if (aslide[i] < 0) {
      GeP1P1ToP3(u, t);
      GeSub(t, u, Ai[(-aslide[i]) / 2]);
    }
    if (bslide[i] > 0) {
      GeP1P1ToP3(u, t);
      GeMAdd(t, u, Bi[bslide[i] / 2]);
    } else if (bslide[i] < 0) {
      GeP1P1ToP3(u, t);
      GeMSub(t, u, Bi[(-bslide[i]) / 2]);
    }
    GeP1P1ToP2(r, t);
  }
}

// ---- scalars modulo L, 21-bit limbs ----

constexpr int64_t kLimb = int64_t(1) << 21;

// 2^252 = -(L - 2^252) modulo L: limb k (k >= 12) moves down into limbs k-12 .. k-7.
void ScFold(int64_t* s, int k) {
  s[k - 12] += s[k] * 666643;
  s[k - 11] += s[k] * 470296;
  s[k - 10] += s[k] * 654183;
  s[k - 9] -= s[k] * 997805;
  s[k - 8] += s[k] * 136657;
  s[k - 7] -= s[k] * 683901;
  // Limb k's value now lives in the lower limbs.
  s[k] = 0;
}
void ScCarryRound(int64_t* s, int i) {
  // Rounding leaves limb i within -2^20..2^20 and lets limbs stay signed; ScCarryFloor leaves
  // 0..2^21 - 1 instead.
  const int64_t carry = (s[i] + (kLimb >> 1)) >> 21;
  s[i + 1] += carry;
  s[i] -= carry * kLimb;
}
void ScCarryFloor(int64_t* s, int i) {
  const int64_t carry = s[i] >> 21;
  s[i + 1] += carry;
  s[i] -= carry * kLimb;
}

// n 21-bit limbs of a little-endian number; the last takes every remaining bit.
void ScLoadLimbs(int64_t* s, const uint8_t* in, int n) {
  for (int i = 0; i < n; ++i) {
    const int bit = 21 * i;
    // The four bytes from byte bit/8 are read and bit % 8 is shifted off: limb 1 starts at bit 21,
    // byte 2, shift 5.
    const int64_t v = static_cast<int64_t>(Load4(in + bit / 8) >> (bit % 8));
    s[i] = (i + 1 < n) ? (v & (kLimb - 1)) : v;
  }
}

// Reduces 24 limbs modulo L into 32 bytes.
void ScReduceLimbs(uint8_t out[32], int64_t* s) {
  // The top six limbs fold first, with carries between rounds that shrink limbs before the next
  // folds multiply them.
  for (int k = 23; k >= 18; --k) ScFold(s, k);
  for (int i = 6; i <= 16; i += 2) ScCarryRound(s, i);
  for (int i = 7; i <= 15; i += 2) ScCarryRound(s, i);
  for (int k = 17; k >= 12; --k) ScFold(s, k);
  for (int i = 0; i <= 10; i += 2) ScCarryRound(s, i);
  for (int i = 1; i <= 11; i += 2) ScCarryRound(s, i);
  // Two more folds of limb 12, each followed by floor carries, leave the lower limbs non-negative
  // for packing.
  ScFold(s, 12);
  for (int i = 0; i <= 11; ++i) ScCarryFloor(s, i);
  ScFold(s, 12);
  for (int i = 0; i <= 10; ++i) ScCarryFloor(s, i);
  uint64_t acc = 0;
  int bits = 0, at = 0;
  // Twelve 21-bit limbs make 252 bits: the loop writes 31 full bytes, and the tail writes the last
  // four bits into byte 31.
  for (int i = 0; i < 12; ++i) {
    acc |= static_cast<uint64_t>(s[i]) << bits;
    bits += 21;
    while (bits >= 8 && at < 32) {
      out[at++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  while (at < 32) {
    out[at++] = static_cast<uint8_t>(acc);
    acc >>= 8;
  }
}

// ---- hashing ----

TBytes Sha512(std::span<const uint8_t> data) {
  // A new SHA-512 object per call; the digest is 64 bytes.
  auto hash = CipherFactory::CreateHash(shSHA512);
  return hash->ComputeHash(data);
}

void Clamp(uint8_t s[32]) {
  // The low three bits and bit 255 are cleared and bit 254 is set, so s[31] <= 127 holds for
  // GeScalarMultBase.
  s[0] &= 248;
  s[31] &= 63;
  s[31] |= 64;
}

// The public key of a seed; the expanded hash is left in h for the signer.
void PublicKeyOfSeed(uint8_t out[32], TBytes& h, const uint8_t seed[32]) {
  // Only the first 32 bytes become the scalar; bytes 32..63 stay in h as the signing prefix.
  h = Sha512(std::span<const uint8_t>(seed, 32));
  uint8_t s[32];
  std::memcpy(s, h.data(), 32);
  Clamp(s);
  GeP3 A;
  GeScalarMultBase(A, s);
  GeP3ToBytes(out, A);
  // Only the scalar copy is wiped here; h is for the caller to wipe.
  platform::SecureWipe(s, sizeof s);
}

// ---- derived constants ----

void FeFromInt(FieldElement& h, int32_t value) {
  FeZero(h);
  // The magnitude is set first, then FeNeg applies the sign, so -121665 becomes p - 121665.
  h.v[0] = static_cast<uint64_t>(value < 0 ? -static_cast<int64_t>(value) : value);
  if (value < 0) FeNeg(h, h);
}

// f^e for a public exponent (little-endian bytes); constants only.
void FePowPublic(FieldElement& out, const FieldElement& f, const uint8_t e[32]) {
  FieldElement r;
  FeOne(r);
  for (int bit = 255; bit >= 0; --bit) {
    FeSq(r, r);
    // The branch on exponent bits is why only public constants may pass through here.
    if ((e[bit >> 3] >> (bit & 7)) & 1) FeMul(r, r, f);
  }
  out = r;
}

void ToPrecomp(GePrecomp& r, const GeP3& p, const FieldElement& d2) {
  FieldElement recip, x, y;
  FeInvert(recip, p.Z);
  FeMul(x, p.X, recip);
  FeMul(y, p.Y, recip);
  FeAdd(r.yplusx, y, x);
  FeSub(r.yminusx, y, x);
  FeMul(r.xy2d, x, y);
  FeMul(r.xy2d, r.xy2d, d2);
}

void AddP3(GeP3& r, const GeP3& p, const GeP3& q) {
  GeCached c;
  GeP1P1 t;
  GeP3ToCached(c, q);
  GeAdd(t, p, c);
  GeP1P1ToP3(r, t);
}

void DeriveFieldConstants(Constants& k) {
  FieldElement num, den, inv;
  FeFromInt(num, -121665);
  FeFromInt(den, 121666);
  FeInvert(inv, den);
  FeMul(k.d, num, inv);  // d = -121665/121666
  FeAdd(k.d2, k.d, k.d);
  // sqrt(-1) = 2^((p-1)/4); (p-1)/4 = 2^253 - 5.
  uint8_t e[32];
  // 2^253 - 1 is all ones with top byte 0x1f; subtracting 4 makes the low byte 0xfb.
  std::memset(e, 0xff, 32);
  e[0] = 0xfb;
  e[31] = 0x1f;
  FieldElement two;
  FeFromInt(two, 2);
  // 2 is not a square modulo p, so 2^((p-1)/4) squares to 2^((p-1)/2) = -1.
  FePowPublic(k.sqrtm1, two, e);
}

// B: y = 4/5, x even.
void BasePoint(GeP3& B) {
  FieldElement four, five, inv, y;
  FeFromInt(four, 4);
  FeFromInt(five, 5);
  FeInvert(inv, five);
  FeMul(y, four, inv);
  uint8_t s[32];
  FeToBytes(s, y);
  // 4/5 encoded with a clear top bit makes the decoder choose the even x.
  GeFromBytesVartime(B, s, false);
}

void BuildTables(Constants& k) {
  GeP3 B, row, p, twoB;
  BasePoint(B);
  row = B;
  // Row i holds 1..8 times 256^i * B: p steps by row, and row is then doubled eight times.
  for (int i = 0; i < 32; ++i) {
    p = row;
    for (int j = 0; j < 8; ++j) {
      ToPrecomp(k.BaseTable[i][j], p, k.d2);
      AddP3(p, p, row);
    }
    // row *= 256
    for (int n = 0; n < 8; ++n) {
      GeP1P1 t;
      GeP3Dbl(t, row);
      GeP1P1ToP3(row, t);
    }
  }
  GeP1P1 t;
  GeP3Dbl(t, B);
  GeP1P1ToP3(twoB, t);
  // The odd multiples B..15B, stepping by 2B, serve the sliding-window digits.
  p = B;
  for (int j = 0; j < 8; ++j) {
    ToPrecomp(k.BiTable[j], p, k.d2);
    AddP3(p, p, twoB);
  }
}

// d, 2d and sqrt(-1): what the table building itself needs.
const Constants& FieldConstants() {
  // C++ runs this initializer once, even when the first calls are concurrent.
  static const Constants k = [] {
    Constants c{};
    DeriveFieldConstants(c);
    return c;
  }();
  return k;
}

}  // namespace

const Constants& CurveConstants() {
  // The tables live for the rest of the program; the copy brings d, 2d and sqrt(-1) in before
  // BuildTables fills both tables.
  static const Constants* built = [] {
    auto* k = new Constants(FieldConstants());
    BuildTables(*k);
    return k;
  }();
  return *built;
}

void FeFromBytes(FieldElement& h, const uint8_t s[32]) {
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = 0;
    // Byte 8i+7 is shifted in first, so byte 8i ends lowest: little-endian.
    for (int b = 7; b >= 0; --b) w[i] = (w[i] << 8) | s[8 * i + b];
  }
  // Bit 255 is ignored.
  h.v[0] = w[0] & kLimbMask;
  // Limbs start at bits 0, 51, 102, 153 and 204: limb 1 takes 13 bits from w[0] and 38 from w[1].
  h.v[1] = ((w[0] >> 51) | (w[1] << 13)) & kLimbMask;
  h.v[2] = ((w[1] >> 38) | (w[2] << 26)) & kLimbMask;
  h.v[3] = ((w[2] >> 25) | (w[3] << 39)) & kLimbMask;
  h.v[4] = (w[3] >> 12) & kLimbMask;
}

void FeToBytes(uint8_t s[32], const FieldElement& f) {
  FieldElement h = f;
  FeCarry(h);
  FeCarry(h);
  // Now h < 2^255 + 19; q = 1 exactly when h >= p.
  uint64_t q = (h.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (h.v[i] + q) >> 51;
  h.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    h.v[i + 1] += h.v[i] >> 51;
    h.v[i] &= kLimbMask;
  }
  h.v[4] &= kLimbMask;
  // The 51-bit limbs are repacked into four 64-bit words, the inverse of FeFromBytes.
  const uint64_t w[4] = {h.v[0] | (h.v[1] << 51), (h.v[1] >> 13) | (h.v[2] << 38), (h.v[2] >> 26) | (h.v[3] << 25),
                         (h.v[3] >> 39) | (h.v[4] << 12)};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 8; ++b) s[8 * i + b] = static_cast<uint8_t>(w[i] >> (8 * b));
}

void FeMul(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  u128 c[5];
  MulColumns(c, f, g);
  CarryWide(h, c);
}

void FeSq(FieldElement& h, const FieldElement& f) {
  u128 c[5];
  SqColumns(c, f);
  CarryWide(h, c);
}

void FeInvert(FieldElement& out, const FieldElement& z) {
  FieldElement t, z11;
  // Fermat inversion: z^(2^250 - 1) after five squarings is z^(2^255 - 32), and times z^11 it is
  // z^(p-2); z = 0 gives 0.
  FePow2250Minus1(t, z11, z);
  FeSqTimes(t, t, 5);
  FeMul(out, t, z11);  // 2^255 - 21 = p - 2
}

void FePow22523(FieldElement& out, const FieldElement& z) {
  FieldElement t, z11;
  FePow2250Minus1(t, z11, z);
  // Two squarings give z^(2^252 - 4); times z gives 2^252 - 3 = (p - 5)/8.
  FeSqTimes(t, t, 2);
  FeMul(out, t, z);  // 2^252 - 3
}

void PrecompToAffine(uint8_t x[32], uint8_t y[32], const GePrecomp& p) {
  // y = ((y+x) + (y-x)) / 2, x = ((y+x) - (y-x)) / 2
  FieldElement two, half, sum, diff;
  // Halving is multiplication by the inverse of 2, recomputed on each call.
  FeFromInt(two, 2);
  FeInvert(half, two);
  FeAdd(sum, p.yplusx, p.yminusx);
  FeSub(diff, p.yplusx, p.yminusx);
  FeMul(sum, sum, half);
  FeMul(diff, diff, half);
  FeToBytes(y, sum);
  FeToBytes(x, diff);
}

void ScReduce(uint8_t s[32], const uint8_t in[64]) {
  int64_t limbs[24];
  // 64 bytes load as 24 limbs; the last limb also takes the eight bits past 504.
  ScLoadLimbs(limbs, in, 24);
  ScReduceLimbs(s, limbs);
  platform::SecureWipe(limbs, sizeof limbs);
}

void ScMulAdd(uint8_t s[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
  int64_t al[12], bl[12], cl[12], sl[24] = {};
  ScLoadLimbs(al, a, 12);
  ScLoadLimbs(bl, b, 12);
  ScLoadLimbs(cl, c, 12);
  // c is added first, then a*b in 23 columns; loaded limbs are small enough that every column
  // stays inside int64.
  for (int i = 0; i < 12; ++i) sl[i] = cl[i];
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) sl[i + j] += al[i] * bl[j];
  // Rounding carries bring the columns back near 21 bits, and the top carry lands in limb 23.
  for (int i = 0; i <= 22; i += 2) ScCarryRound(sl, i);
  for (int i = 1; i <= 21; i += 2) ScCarryRound(sl, i);
  ScReduceLimbs(s, sl);
  platform::SecureWipe(al, sizeof al);
  platform::SecureWipe(bl, sizeof bl);
  platform::SecureWipe(cl, sizeof cl);
  platform::SecureWipe(sl, sizeof sl);
}

void X25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t u[32]) {
  uint8_t e[32];
  // The scalar is clamped on a copy; bit 255 is cleared and bit 254 set, which is where the ladder
  // begins.
  std::memcpy(e, scalar, 32);
  e[0] &= 248;
  e[31] &= 127;
  e[31] |= 64;
  FieldElement x1, x2, z2, x3, z3, a, aa, b, bb, ee, c, d, da, cb, t;
  FeFromBytes(x1, u);
  // (x2:z2) starts as the point at infinity and (x3:z3) as u, and the two stay apart by the input
  // point.
  FeOne(x2);
  FeZero(z2);
  x3 = x1;
  FeOne(z3);
  uint32_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const uint32_t bit = (e[pos / 8] >> (pos & 7)) & 1;
    // A swap happens only when this bit differs from the previous one, which swap tracks.
    swap ^= bit;
    FeCSwap(x2, x3, swap);
    FeCSwap(z2, z3, swap);
    swap = bit;
    // One Montgomery step: x2, z2 become the double and x3, z3 the sum.
    FeAddLoose(a, x2, z2);
    FeSq(aa, a);
    FeSubLoose(b, x2, z2);
    FeSq(bb, b);
    FeSubLoose(ee, aa, bb);
    FeAddLoose(c, x3, z3);
    FeSubLoose(d, x3, z3);
    FeMul(da, d, a);
    FeMul(cb, c, b);
    FeAddLoose(t, da, cb);
    FeSq(x3, t);
    FeSubLoose(t, da, cb);
    FeSq(t, t);
    FeMul(z3, x1, t);
    FeMul(x2, aa, bb);
    FeMul121666(t, ee);
    FeAddLoose(t, bb, t);
    FeMul(z2, ee, t);
  }
  FeCSwap(x2, x3, swap);
  FeCSwap(z2, z3, swap);
  // z2 = 0 inverts to 0, giving an all-zero result.
  FeInvert(z2, z2);
  FeMul(x2, x2, z2);
  FeToBytes(out, x2);
  platform::SecureWipe(e, sizeof e);
}

void Ed25519PublicKey(const uint8_t seed[32], uint8_t out[32]) {
  TBytes h;
  PublicKeyOfSeed(out, h, seed);
  // h holds the scalar and the prefix, though only the key is returned.
  platform::SecureWipe(h);
}

TBytes Ed25519Sign(std::span<const uint8_t> message, const uint8_t seed[32], const uint8_t publicKey[32]) {
  uint8_t derived[32];
  TBytes h;
  PublicKeyOfSeed(derived, h, seed);
  if (DeclassifyHook hook = declassifyHook.load(std::memory_order_relaxed)) hook(derived, sizeof derived);
  // A public key that does not belong to the seed raises seInvalidInputArgs after h is wiped.
  if (ConstantTimeDiff(derived, publicKey, 32) != 0) {
    platform::SecureWipe(h);
    throw EScError(seInvalidInputArgs);
  }
  uint8_t s[32], r[32], k[32];
  std::memcpy(s, h.data(), 32);
  Clamp(s);
  // sm is laid out as R | prefix | message, and hashing from offset 32 gives the nonce r =
  // H(prefix || message).
  TBytes sm(64 + message.size());
  if (!message.empty()) std::memcpy(sm.data() + 64, message.data(), message.size());
  std::memcpy(sm.data() + 32, h.data() + 32, 32);  // prefix
  platform::SecureWipe(h);

  TBytes hr = Sha512(std::span<const uint8_t>(sm).subspan(32));
  ScReduce(r, hr.data());
  platform::SecureWipe(hr);
  GeP3 R;
  GeScalarMultBase(R, r);
  // R takes the first 32 bytes and the public key replaces the prefix, so the same buffer hashes R
  // || A || message for k.
  GeP3ToBytes(sm.data(), R);
  std::memcpy(sm.data() + 32, publicKey, 32);

  TBytes hk = Sha512(sm);
  ScReduce(k, hk.data());
  // S = k*s + r mod L fills bytes 32..63; trimming to 64 leaves R || S.
  ScMulAdd(sm.data() + 32, k, s, r);
  sm.resize(64);
  platform::SecureWipe(s, sizeof s);
  platform::SecureWipe(r, sizeof r);
  return sm;
}

namespace {

// L, little-endian.
constexpr uint8_t kOrderL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
// p, little-endian, with the top bit free.
constexpr uint8_t kPrimeP[32] = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// a < b for 32-byte little-endian numbers (public data); `topMask` applies to a's last byte.
bool LessThan(const uint8_t* a, const uint8_t* b, uint8_t topMask) {
  for (int i = 31; i >= 0; --i) {
    // topMask 0x7f drops the sign bit of an encoded key before it is compared with p.
    const uint8_t ai = (i == 31) ? static_cast<uint8_t>(a[i] & topMask) : a[i];
    if (ai != b[i]) return ai < b[i];
  }
  return false;
}

}  // namespace

bool Ed25519Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                   std::span<const uint8_t> publicKey) {
  if (signature.size() != 64 || publicKey.size() != 32) return false;
  // S must be below 2^253 here, and below L after the next check.
  if (signature[63] & 224) return false;
  if (!LessThan(signature.data() + 32, kOrderL, 0xff)) return false;
  if (!LessThan(publicKey.data(), kPrimeP, 0x7f)) return false;
  GeP3 A;
  if (!GeFromBytesNegateVartime(A, publicKey.data())) return false;
  // x = 0 with the sign bit set is a second encoding of the same point.
  if (!FeIsNonZero(A.X) && (publicKey[31] & 0x80)) return false;

  TBytes buffer(64 + message.size());
  // k = H(R || A || message) mod L, as the signer computes it.
  std::memcpy(buffer.data(), signature.data(), 32);
  std::memcpy(buffer.data() + 32, publicKey.data(), 32);
  if (!message.empty()) std::memcpy(buffer.data() + 64, message.data(), message.size());
  TBytes hk = Sha512(buffer);
  uint8_t k[32];
  ScReduce(k, hk.data());
  GeP2 R;
  // k*(-A) + S*B must encode to the R held in the signature.
  GeDoubleScalarMultVartime(R, k, A, signature.data() + 32);
  uint8_t check[32];
  GeP2ToBytes(check, R);
  return Verify32(check, signature.data()) == 0;
}

void SetDeclassifyHookForTest(DeclassifyHook hook) { declassifyHook.store(hook, std::memory_order_relaxed); }

// The setting applies to every later GeSelect call in the process.
void SetLeakySelectForTest(bool leaky) { leakySelect.store(leaky, std::memory_order_relaxed); }

}  // namespace zbx::secure::curve25519
