#pragma once
// Arithmetic in GF(2^m), m <= 571, modulo a fixed trinomial or pentanomial, on fixed-width arrays
// of 64-bit limbs without a branch or a memory address that depends on the values: the field of
// the binary curves' secret-scalar ladder.
#include <vector>

#include "secure/base/ec_fixed_field.h"

namespace zbx::secure {

class TScFixedBinaryField {
public:
  // The reduction polynomial (degree m <= 571, three or five terms; seInvalidInputArgs otherwise).
  void Init(const TBigInteger& polynomial);

  int Degree() const { return m_; }
  // r := a + b.
  void Add(TFieldLimbs& r, const TFieldLimbs& a, const TFieldLimbs& b) const;
  // r := a * b mod f (masked carry-less products).
  void Mul(TFieldLimbs& r, const TFieldLimbs& a, const TFieldLimbs& b) const;
  void Square(TFieldLimbs& r, const TFieldLimbs& a) const { Mul(r, a, a); }
  // a^(2^m - 2): the inverse, 0 for 0.
  void Invert(TFieldLimbs& r, const TFieldLimbs& a) const;
  uint64_t IsZeroMask(const TFieldLimbs& a) const;
  // A polynomial of degree below m as limbs (seInvalidInputArgs otherwise).
  TFieldLimbs LimbsOf(const TBigInteger& value) const;
  TBigIntegerPtr ToBigInteger(const TFieldLimbs& a) const;

private:
  int m_ = 0;
  int limbs_ = 0;
  std::vector<int> lowTerms_;  // the exponents of f below m, highest first
  bool wordReduction_ = false;
};

}  // namespace zbx::secure
