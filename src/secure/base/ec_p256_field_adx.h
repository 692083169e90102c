#pragma once
// The P-256 products for processors with BMI2 and ADX: the arithmetic of ec_p256_field.h through
// the mulx and add-with-carry intrinsics, straight-line and branch-free like the portable kernel.
// Only called where platform::CurrentCpuFeatures().adx is set.
#include "secure/base/ec_p256_field.h"

namespace zbx::secure::p256 {

struct AdxKernel {
  static void Mul(Limbs& r, const Limbs& a, const Limbs& b);
  static void Sqr(Limbs& r, const Limbs& a);
  static void ScMul(Limbs& r, const Limbs& a, const Limbs& b);
};

}  // namespace zbx::secure::p256
