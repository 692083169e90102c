#pragma once
// TScECCryptographyF2m: y^2 + xy = x^3 + ax^2 + b over GF(2^m). Public-scalar arithmetic on
// TBigInteger points (López–Dahab coordinates when a is 0 or 1, affine otherwise); secret scalars
// through the López–Dahab x-coordinate Montgomery ladder on fixed-width limbs, y recovered at the end.
#include "secure/base/ec_cryptography_bi.h"
#include "secure/base/ec_fixed_binary_field.h"

namespace zbx::secure {

class TScECCryptographyF2m : public TScECCryptographyBI {
public:
  static constexpr const char* kClassName = "TScECCryptographyF2m";
  const char* ClassName() const override { return kClassName; }

  void NegatePoint(TScECPointBI& p) const override;
  void AddPoints(const TScECPointBI& p1, const TScECPointBI& p2, TScECPointBI& r) const override;
  void DoublePoint(const TScECPointBI& p, TScECPointBI& r) const override;
  void ToAffine(TScECPointBI& p) const override;
  bool IsBinaryField() const override { return true; }
  bool ValidatePoint(const TScECPointBI& p) const override;
  void PrepareField() override;

  // BitCount of a: 0 for a = 0, 1 for a = 1, more for any other a.
  int32_t ABits = 0;

protected:
  std::unique_ptr<TScECPointBI> MultiplySecret(const TScECPointBI& p, const TFieldLimbs& k) const override;
  bool CoordinatesInField(const TScECPointBI& p) const override;

private:
  TBigIntegerPtr Mul(const TBigInteger& a, const TBigInteger& b) const;
  TBigIntegerPtr Sq(const TBigInteger& a) const;
  void AddAffine(const TScECPointBI& p1, const TScECPointBI& p2, TScECPointBI& r) const;

  TScFixedBinaryField field_;
  TFieldLimbs b_{};
};

// Installs the class for the catalogue's binary-field rows (a start-up step) and removes it.
void InitBinaryFieldCurves();
void FiniBinaryFieldCurves();

}  // namespace zbx::secure
