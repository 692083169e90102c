#pragma once
// TScECCryptographyFp: y^2 = x^3 + ax + b over a prime field. Public-scalar arithmetic on
// Jacobian TBigInteger points (Barrett reduction modulo p); secret scalars through a fixed
// 4-bit window over complete projective addition on fixed-width Montgomery limbs. P-256 (named or
// given by the same values) takes the dedicated four-limb arithmetic for products, signatures,
// verification and point validation.
#include "secure/base/ec_cryptography_bi.h"
#include "secure/base/ec_p256_field.h"

namespace zbx::secure {

class TScECCryptographyFp : public TScECCryptographyBI {
public:
  static constexpr const char* kClassName = "TScECCryptographyFp";
  const char* ClassName() const override { return kClassName; }

  void NegatePoint(TScECPointBI& p) const override;
  void AddPoints(const TScECPointBI& p1, const TScECPointBI& p2, TScECPointBI& r) const override;
  void DoublePoint(const TScECPointBI& p, TScECPointBI& r) const override;
  void ToAffine(TScECPointBI& p) const override;
  bool ValidatePoint(const TScECPointBI& p) const override;
  void PrepareField() override;
  // The curve is P-256 and takes its dedicated arithmetic.
  bool IsP256() const { return p256_; }

protected:
  std::unique_ptr<TScECPointBI> MultiplySecret(const TScECPointBI& p, const TFieldLimbs& k) const override;
  bool CoordinatesInField(const TScECPointBI& p) const override;
  std::unique_ptr<TScECPointBI> MultiplyDigits(const TScECPointBI& p, const std::vector<int>& digits) const override;
  void SignHash(const TBigInteger& e, const TBigInteger& d, IScRandom* random, TBigIntegerPtr& r,
                TBigIntegerPtr& s) const override;
  bool VerifyHash(const TBigInteger& e, const TBigInteger& r, const TBigInteger& s, const TScECPointBI& q) const override;

private:
  struct Projective;
  // r := p + q for any two points (homogeneous coordinates, Montgomery form).
  void AddComplete(Projective& r, const Projective& p, const Projective& q) const;
  TBigIntegerPtr Reduce(const TBigInteger& v) const;
  // The affine point of a projective one (Z = 0 for infinity); released as public.
  std::unique_ptr<TScECPointBI> AffineOf(const Projective& r) const;
  // A TBigInteger point's coordinates reduced into Montgomery form, Z = 1.
  Projective ProjectiveOf(const TScECPointBI& p) const;
  TBigIntegerPtr ToBigInteger(const p256::Limbs& value) const;

  TScFixedModulus field_;
  TFieldLimbs aMont_{};
  TFieldLimbs b3Mont_{};
  bool p256_ = false;
};

// Installs the class for the catalogue's prime-field rows (a start-up step) and removes it.
void InitPrimeFieldCurves();
void FiniPrimeFieldCurves();

}  // namespace zbx::secure
