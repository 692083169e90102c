// The BMI2 kernel of the P-256 arithmetic (see ec_p256_field_bmi2.h).
#include "secure/base/ec_p256_field_bmi2.h"

namespace zbx::secure::p256 {

#if defined(__x86_64__)
namespace {

using u64 = unsigned long long;
// Lets the helpers use mulx and be folded into the Bmi2Kernel functions, which carry the same
// target attribute.
#define ZBX_BMI2 __attribute__((target("bmi2"), always_inline)) inline

// r := (top:t7..t4) - p when that does not borrow, else (t7..t4).
ZBX_BMI2 void SubtractP(Limbs& r, u64 t4, u64 t5, u64 t6, u64 t7, u64 top, const Limbs& m) {
  // Subtracts m from the five-limb value (top:t7..t4), which must be below 2m. Because the top
  // word joins the chain, a carried-out value (top = 1) never borrows and takes the difference. b
  // ends at 1 only when the whole value is below m, and then the inputs are kept. m is a parameter
  // so ScMul can reuse this with n.
  u64 s0, s1, s2, s3, ignored;
  unsigned char b = _subborrow_u64(0, t4, m[0], &s0);
  b = _subborrow_u64(b, t5, m[1], &s1);
  b = _subborrow_u64(b, t6, m[2], &s2);
  b = _subborrow_u64(b, t7, m[3], &s3);
  b = _subborrow_u64(b, top, 0, &ignored);
  const u64 keep = 0 - static_cast<u64>(b);
  r[0] = (t4 & keep) | (s0 & ~keep);
  r[1] = (t5 & keep) | (s1 & ~keep);
  r[2] = (t6 & keep) | (s2 & ~keep);
  r[3] = (t7 & keep) | (s3 & ~keep);
}

// One round of the reduction modulo p: adds q * p at limb 0 of (t0..) with q = t0 (see FeReduce),
// which clears t0; the carry out of t[last] is returned.
#define ZBX_P256_ROUND(q, a1, a2, a3, a4)                 \
  {                                                       \
    u64 hi, lo = _mulx_u64(q, kP[3], &hi);                \
    c = _addcarry_u64(0, a1, (q) << 32, &a1);             \
    c = _addcarry_u64(c, a2, (q) >> 32, &a2);             \
    c = _addcarry_u64(c, a3, lo, &a3);                    \
    c = _addcarry_u64(c, a4, hi, &a4);                    \
  }

// Four rounds of ZBX_P256_ROUND, one per low limb. Adding q·p with q = t_i makes its -q term
// cancel t_i exactly, so limb i is dropped without being written. q<<32 and q>>32 split the q·2^96
// term across two limbs, and q·kP[3] covers the 2^256, 2^224 and 2^192 terms. For t < p·R the
// result is (t + Q·p)/R < 2p, so the one conditional subtraction at the end fully reduces it.
ZBX_BMI2 void ReduceP(Limbs& r, u64 t0, u64 t1, u64 t2, u64 t3, u64 t4, u64 t5, u64 t6, u64 t7) {
  unsigned char c;
  u64 top;
  ZBX_P256_ROUND(t0, t1, t2, t3, t4)
  c = _addcarry_u64(c, t5, 0, &t5);
  c = _addcarry_u64(c, t6, 0, &t6);
  c = _addcarry_u64(c, t7, 0, &t7);
  top = c;
  ZBX_P256_ROUND(t1, t2, t3, t4, t5)
  c = _addcarry_u64(c, t6, 0, &t6);
  c = _addcarry_u64(c, t7, 0, &t7);
  top += c;
  ZBX_P256_ROUND(t2, t3, t4, t5, t6)
  c = _addcarry_u64(c, t7, 0, &t7);
  top += c;
  ZBX_P256_ROUND(t3, t4, t5, t6, t7)
  top += c;
  SubtractP(r, t4, t5, t6, t7, top, kP);
}

#undef ZBX_P256_ROUND

// (t_{i+4} .. t_i) += a * b (with the carry into t_{i+4} written, not added).
#define ZBX_P256_ROW(b, t0, t1, t2, t3, t4)                    \
  {                                                             \
    u64 g0, g1, g2, g3;                                         \
    u64 l0 = _mulx_u64(a[0], b, &g0);                           \
    u64 l1 = _mulx_u64(a[1], b, &g1);                           \
    u64 l2 = _mulx_u64(a[2], b, &g2);                           \
    u64 l3 = _mulx_u64(a[3], b, &g3);                           \
    unsigned char c = _addcarry_u64(0, l1, g0, &l1);            \
    c = _addcarry_u64(c, l2, g1, &l2);                          \
    c = _addcarry_u64(c, l3, g2, &l3);                          \
    g3 += c;                                                    \
    c = _addcarry_u64(0, t0, l0, &t0);                          \
    c = _addcarry_u64(c, t1, l1, &t1);                          \
    c = _addcarry_u64(c, t2, l2, &t2);                          \
    c = _addcarry_u64(c, t3, l3, &t3);                          \
    t4 = g3 + c;                                                \
  }

}  // namespace

__attribute__((target("bmi2"))) void Bmi2Kernel::Mul(Limbs& r, const Limbs& a, const Limbs& b) {
  u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4, t5, t6, t7;
  // Row i is the first to touch t_{i+4}, so the row's carry is written there rather than added.
  // Each row's total, t + a·b[i], is below 2^320 and fits its five limbs.
  ZBX_P256_ROW(b[0], t0, t1, t2, t3, t4)
  ZBX_P256_ROW(b[1], t1, t2, t3, t4, t5)
  ZBX_P256_ROW(b[2], t2, t3, t4, t5, t6)
  ZBX_P256_ROW(b[3], t3, t4, t5, t6, t7)
  ReduceP(r, t0, t1, t2, t3, t4, t5, t6, t7);
}

#undef ZBX_P256_ROW

__attribute__((target("bmi2"))) void Bmi2Kernel::Sqr(Limbs& r, const Limbs& a) {
  unsigned char c;
  // The cross products a_i a_j (i < j).
  u64 h01, h02, h03, h12, h13, h23;
  u64 t1 = _mulx_u64(a[0], a[1], &h01);
  u64 t2 = _mulx_u64(a[0], a[2], &h02);
  u64 t3 = _mulx_u64(a[0], a[3], &h03);
  c = _addcarry_u64(0, t2, h01, &t2);
  c = _addcarry_u64(c, t3, h02, &t3);
  // The high word of a 64×64 product is at most 2^64 - 2, so adding one carry cannot overflow. The
  // same holds at the h13 and t6 steps.
  u64 t4 = h03 + c;
  u64 l12 = _mulx_u64(a[1], a[2], &h12);
  u64 l13 = _mulx_u64(a[1], a[3], &h13);
  c = _addcarry_u64(0, l13, h12, &l13);
  h13 += c;
  c = _addcarry_u64(0, t3, l12, &t3);
  c = _addcarry_u64(c, t4, l13, &t4);
  u64 t5 = h13 + c;
  u64 l23 = _mulx_u64(a[2], a[3], &h23);
  c = _addcarry_u64(0, t5, l23, &t5);
  u64 t6 = h23 + c;
  // Doubled, then the squares added.
  u64 t7 = t6 >> 63;
  t6 = (t6 << 1) | (t5 >> 63);
  t5 = (t5 << 1) | (t4 >> 63);
  t4 = (t4 << 1) | (t3 >> 63);
  t3 = (t3 << 1) | (t2 >> 63);
  t2 = (t2 << 1) | (t1 >> 63);
  t1 <<= 1;
  u64 s0, s1, s2, s3;
  u64 t0 = _mulx_u64(a[0], a[0], &s0);
  u64 q1 = _mulx_u64(a[1], a[1], &s1);
  u64 q2 = _mulx_u64(a[2], a[2], &s2);
  u64 q3 = _mulx_u64(a[3], a[3], &s3);
  // a_i^2 lands at limbs 2i and 2i+1. t0 is a0^2's low word as it stands, because the cross
  // products start at limb 1.
  c = _addcarry_u64(0, t1, s0, &t1);
  c = _addcarry_u64(c, t2, q1, &t2);
  c = _addcarry_u64(c, t3, s1, &t3);
  c = _addcarry_u64(c, t4, q2, &t4);
  c = _addcarry_u64(c, t5, s2, &t5);
  c = _addcarry_u64(c, t6, q3, &t6);
  // The final carry is dropped because a square of a 256-bit value fits in 512 bits.
  _addcarry_u64(c, t7, s3, &t7);
  ReduceP(r, t0, t1, t2, t3, t4, t5, t6, t7);
}

// Word-by-word Montgomery product modulo n, with one reduction step after each row. t0..t4 hold
// the running value and t5 takes the carries out of t4.
__attribute__((target("bmi2"))) void Bmi2Kernel::ScMul(Limbs& r, const Limbs& a, const Limbs& b) {
  u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    // t += a * b[i]
    u64 h0, h1, h2, h3;
    const u64 l0 = _mulx_u64(a[0], b[i], &h0);
    const u64 l1 = _mulx_u64(a[1], b[i], &h1);
    const u64 l2 = _mulx_u64(a[2], b[i], &h2);
    const u64 l3 = _mulx_u64(a[3], b[i], &h3);
    unsigned char c = _addcarry_u64(0, t0, l0, &t0);
    c = _addcarry_u64(c, t1, l1, &t1);
    c = _addcarry_u64(c, t2, l2, &t2);
    c = _addcarry_u64(c, t3, l3, &t3);
    c = _addcarry_u64(c, t4, 0, &t4);
    u64 t5 = c;
    c = _addcarry_u64(0, t1, h0, &t1);
    c = _addcarry_u64(c, t2, h1, &t2);
    c = _addcarry_u64(c, t3, h2, &t3);
    c = _addcarry_u64(c, t4, h3, &t4);
    t5 += c;
    // t += q * n with q = t0 * -n^-1, then t /= 2^64.
    const u64 q = t0 * kN0;
    u64 g0, g1, g2, g3;
    const u64 m0 = _mulx_u64(q, kN[0], &g0);
    const u64 m1 = _mulx_u64(q, kN[1], &g1);
    const u64 m2 = _mulx_u64(q, kN[2], &g2);
    const u64 m3 = _mulx_u64(q, kN[3], &g3);
    c = _addcarry_u64(0, t0, m0, &t0);
    c = _addcarry_u64(c, t1, m1, &t1);
    c = _addcarry_u64(c, t2, m2, &t2);
    c = _addcarry_u64(c, t3, m3, &t3);
    c = _addcarry_u64(c, t4, 0, &t4);
    t5 += c;
    c = _addcarry_u64(0, t1, g0, &t0);
    c = _addcarry_u64(c, t2, g1, &t1);
    c = _addcarry_u64(c, t3, g2, &t2);
    c = _addcarry_u64(c, t4, g3, &t3);
    t4 = t5 + c;
  }
  // For inputs below n the running value stays below 2n, so one conditional subtraction of n fully
  // reduces it.
  SubtractP(r, t0, t1, t2, t3, t4, kN);
}

#undef ZBX_BMI2

#else

// On targets other than x86-64 the kernel forwards to the portable code, so the point code
// compiles unchanged.
void Bmi2Kernel::Mul(Limbs& r, const Limbs& a, const Limbs& b) { FeMul(r, a, b); }
void Bmi2Kernel::Sqr(Limbs& r, const Limbs& a) { FeSqr(r, a); }
// Qualified so that it names the free function; the bare name would resolve to this member and
// recurse.
void Bmi2Kernel::ScMul(Limbs& r, const Limbs& a, const Limbs& b) { p256::ScMul(r, a, b); }

#endif

}  // namespace zbx::secure::p256
