#pragma once
// TScECCryptographyBI: short-Weierstrass curves with TBigInteger coordinates, the part that the
// prime- and binary-field classes share: key generation, scalar multiplication (constant time
// for secret scalars, the width-5 NAF for public ones), the SEC 1 uncompressed point encoding
// and ECDSA signatures through the installed signature encoding.
#include <memory>
#include <vector>

#include "secure/base/ec_cryptography.h"
#include "secure/base/ec_fixed_field.h"

namespace zbx::secure {

class TScECCryptographyBI : public TScCustomECCryptography {
public:
  void InitFromParameters(const TScECParameters& parameters) override;
  void Assign(const TScCustomECCryptography* source) override;
  bool IsEqual(const TScCustomECCryptography* other) const override;

  // Bits of FieldP: the degree plus one for a binary field.
  int32_t GetBitLength() const override;
  TScECPointClass GetPointClass() const override { return ECPointClassOf<TScECPointBI>; }
  TScPrivateKeyClass GetPrivateKeyClass() const override { return PrivateKeyClassOf<TBigInteger>; }
  // k·P in constant time (k reduced modulo n first). P must be an affine TScECPointBI on the
  // curve and k a non-negative TBigInteger (seInvalidInputArgs); a product at infinity raises
  // sePointInfinitive.
  std::unique_ptr<TScCustomECPoint> MultiplyPoint(const TScCustomECPoint& point,
                                                  const TPersistent& scalar) const override;
  // SEC 1: 0x00 is the point at infinity; otherwise 0x04 || X || Y with coordinates in the field,
  // on the curve and, where the cofactor is not 1, in the subgroup of order n
  // (seWrongECPointFormat otherwise).
  std::unique_ptr<TScCustomECPoint> DecodePoint(std::span<const uint8_t> buffer, int32_t offset,
                                                int32_t count) const override;
  TBytes EncodePoint(const TScCustomECPoint& point) const override;
  void GenerateKeyPair(TScKeyECData& keyData, IScRandom* random) const override;
  // ECDSA over the hash (its leftmost bits of n's length), nonce from the package's generator.
  TBytes Sign(const TBytes& data, const TPersistent& privateKey, const TScCustomECPoint& publicKey) const override;
  // False for any signature that decodes but does not verify; undecodable data raises
  // seWrongDataFormat.
  bool Verify(const TBytes& data, const TBytes& signature, const TScCustomECPoint& publicKey) const override;

  // The field operations (R may be an operand).
  virtual void NegatePoint(TScECPointBI& p) const = 0;
  virtual void AddPoints(const TScECPointBI& p1, const TScECPointBI& p2, TScECPointBI& r) const = 0;
  virtual void DoublePoint(const TScECPointBI& p, TScECPointBI& r) const = 0;
  // Z nil or 0 raises sePointInfinitive.
  virtual void ToAffine(TScECPointBI& p) const = 0;
  virtual bool IsBinaryField() const { return false; }
  // The affine (X, Y) satisfies the curve equation.
  virtual bool ValidatePoint(const TScECPointBI& p) const = 0;
  // Caches the reduction data of the field and of n; missing values raise
  // seECCryptographyNotInitialized.
  virtual void PrepareField() = 0;

  // A value in [1, n - 1] by rejection sampling; a null generator means the package's.
  TBigIntegerPtr RandomScalar(IScRandom* random) const;
  // Sign with the nonce drawn from the given generator (null: the package's).
  TBytes SignWithRandom(const TBytes& data, const TPersistent& privateKey, IScRandom* random) const;
  // The width-5 NAF product of an affine point and a non-negative scalar, in variable time
  // (public scalars only); at infinity raises sePointInfinitive.
  std::unique_ptr<TScECPointBI> MultiplyPointPublic(const TScECPointBI& p, const TBigInteger& k) const;
  // The hash as a number cut to its leftmost bits of n's length.
  TBigIntegerPtr HashToInteger(const TBytes& hash) const;

  TBigIntegerPtr FieldP, CoefA, CoefB, Order;
  std::unique_ptr<TScECPointBI> BasePoint;
  TBytes Seed;
  int32_t Cofactor = 0;

protected:
  // k·P in constant time for an affine point on the curve and k < n: an affine result or Z = 0.
  // The result's coordinates are released as public.
  virtual std::unique_ptr<TScECPointBI> MultiplySecret(const TScECPointBI& p, const TFieldLimbs& k) const = 0;
  // Both coordinates are field elements (below p, or of degree below m).
  virtual bool CoordinatesInField(const TScECPointBI& p) const = 0;
  // The NAF's main loop over the digits (least significant first) on the class's fixed-width
  // arithmetic, in variable time: an affine result or Z = 0; null where the class has none and the
  // field operations above serve.
  virtual std::unique_ptr<TScECPointBI> MultiplyDigits(const TScECPointBI& /*p*/, const std::vector<int>& /*digits*/) const {
    return nullptr;
  }
  // The shared part of PrepareField: n's fixed-width arithmetic.
  void PrepareOrder();
  // ECDSA on the hash as a number: (r, s) with nonces from the generator (null: the package's).
  virtual void SignHash(const TBigInteger& e, const TBigInteger& d, IScRandom* random, TBigIntegerPtr& r,
                        TBigIntegerPtr& s) const;
  // r and s in [1, n - 1]; q an affine point.
  virtual bool VerifyHash(const TBigInteger& e, const TBigInteger& r, const TBigInteger& s, const TScECPointBI& q) const;
  // A value in [1, n - 1] by rejection sampling.
  TFieldLimbs DrawScalar(IScRandom* random) const;

  TScFixedModulus orderField_;

private:
  // The NAF product, the point at infinity as Z = 0.
  std::unique_ptr<TScECPointBI> MultiplyNAF(const TScECPointBI& p, const TBigInteger& k) const;
  // n·P is the point at infinity.
  bool InSubgroup(const TScECPointBI& p) const;
  const TScECPointBI& CheckedInputPoint(const TScCustomECPoint& point) const;
};

}  // namespace zbx::secure
