#pragma once
// The P-256 products for processors with BMI2: the arithmetic of ec_p256_field.h through the
// mulx and add-with-carry intrinsics, straight-line and branch-free like the portable kernel.
// Only called where platform::CurrentCpuFeatures().bmi2 is set.
#include "secure/base/ec_p256_field.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zbx::secure::p256 {

struct Bmi2Kernel {
  static void Mul(Limbs& r, const Limbs& a, const Limbs& b);
  static void Sqr(Limbs& r, const Limbs& a);
  static void ScMul(Limbs& r, const Limbs& a, const Limbs& b);
#if defined(__x86_64__)
  // The add-with-carry intrinsics belong to every x86-64 processor.
  static void Add(Limbs& r, const Limbs& a, const Limbs& b) {
    unsigned long long t0, t1, t2, t3, s0, s1, s2, s3, top;
    unsigned char c = _addcarry_u64(0, a[0], b[0], &t0);
    c = _addcarry_u64(c, a[1], b[1], &t1);
    c = _addcarry_u64(c, a[2], b[2], &t2);
    c = _addcarry_u64(c, a[3], b[3], &t3);
    top = c;
    c = _subborrow_u64(0, t0, kP[0], &s0);
    c = _subborrow_u64(c, t1, kP[1], &s1);
    c = _subborrow_u64(c, t2, kP[2], &s2);
    c = _subborrow_u64(c, t3, kP[3], &s3);
    c = _subborrow_u64(c, top, 0, &top);
    // Keep the sum when subtracting p borrowed.
    const uint64_t keep = 0 - static_cast<uint64_t>(c);
    r[0] = (t0 & keep) | (s0 & ~keep);
    r[1] = (t1 & keep) | (s1 & ~keep);
    r[2] = (t2 & keep) | (s2 & ~keep);
    r[3] = (t3 & keep) | (s3 & ~keep);
  }
  static void Sub(Limbs& r, const Limbs& a, const Limbs& b) {
    unsigned long long t0, t1, t2, t3;
    unsigned char c = _subborrow_u64(0, a[0], b[0], &t0);
    c = _subborrow_u64(c, a[1], b[1], &t1);
    c = _subborrow_u64(c, a[2], b[2], &t2);
    c = _subborrow_u64(c, a[3], b[3], &t3);
    const uint64_t mask = 0 - static_cast<uint64_t>(c);
    c = _addcarry_u64(0, t0, kP[0] & mask, &t0);
    c = _addcarry_u64(c, t1, kP[1] & mask, &t1);
    c = _addcarry_u64(c, t2, kP[2] & mask, &t2);
    _addcarry_u64(c, t3, kP[3] & mask, &t3);
    r = Limbs{t0, t1, t2, t3};
  }
#else
  static void Add(Limbs& r, const Limbs& a, const Limbs& b) { FeAdd(r, a, b); }
  static void Sub(Limbs& r, const Limbs& a, const Limbs& b) { FeSub(r, a, b); }
#endif
};

}  // namespace zbx::secure::p256
