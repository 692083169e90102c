#pragma once
// P-256 point arithmetic on four-limb Montgomery coordinates: products with secret scalars in
// constant time (the base point through a precomputed table read whole for every window, any
// other point through a signed 5-bit window), the joint product u1·G + u2·Q of verification in
// variable time, and the ECDSA signing and verification equations. Scalars and coordinates at this
// interface are plain (not Montgomery) values below n or p.
#include <cstdint>

#include "secure/base/ec_p256_field.h"

namespace zbx::secure::p256 {

// (X / Z^2, Y / Z^3) in Montgomery form; Z = 0 is the point at infinity.
struct Jacobian {
  Limbs X{}, Y{}, Z{};
};

// x and y in Montgomery form.
struct Affine {
  Limbs x{}, y{};
};

// The parameters as plain values.
extern const Limbs kB, kGx, kGy;

// y^2 = x^3 - 3x + b for plain coordinates below p.
bool OnCurve(const Limbs& x, const Limbs& y);

// k·G for a secret k < n: false for the point at infinity (k = 0). The affine result is released
// as public.
bool MultiplyBase(Limbs& x, Limbs& y, const Limbs& k);
// k·P for a point on the curve and a secret k < n: false for the point at infinity.
bool MultiplyPoint(Limbs& x, Limbs& y, const Limbs& px, const Limbs& py, const Limbs& k);

// ECDSA with e the hash as a number below 2^256, d the private key below n and k the nonce in
// [1, n - 1]: false when r or s comes out 0 (the caller draws another nonce). r and s are
// released as public.
bool Sign(Limbs& r, Limbs& s, const Limbs& e, const Limbs& d, const Limbs& k);
// r and s in [1, n - 1], Q a point with coordinates below p; variable time (public values).
bool Verify(const Limbs& e, const Limbs& r, const Limbs& s, const Limbs& qx, const Limbs& qy);

// Internals, exposed for the tests.
void Double(Jacobian& r, const Jacobian& p);
// p + q for any two points in constant time; the case p = q (a doubling) is handled only when
// `mayBeEqual` is set, which costs a doubling.
void Add(Jacobian& r, const Jacobian& p, const Jacobian& q, bool mayBeEqual);
// p + q for an affine q, or p itself when qInfinity is all-ones; otherwise as Add.
void AddAffine(Jacobian& r, const Jacobian& p, const Affine& q, uint64_t qInfinity, bool mayBeEqual);
// Plain affine coordinates; false for the point at infinity.
bool ToAffine(Limbs& x, Limbs& y, const Jacobian& p);
Jacobian FromAffine(const Limbs& x, const Limbs& y);

// Test hook for the constant-time check: a base-point table read that fetches only the wanted
// entry (the fault the check must catch) when set.
void SetLeakyTableReadForTest(bool leaky);

}  // namespace zbx::secure::p256
