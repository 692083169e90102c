#pragma once
// What every elliptic curve shares: the point and private-key value classes, the abstract curve
// class TScCustomECCryptography that keys and the transport call, its metaclass, and the key's
// elliptic-curve record. The prime-, binary-field and Curve25519 classes derive from it.
#include <cstdint>
#include <memory>
#include <span>

#include "access/hash_algorithm.h"
#include "foundation/persistent.h"
#include "secure/base/big_integer.h"
#include "secure/base/shared_types.h"

namespace zbx {
class IScRandom;
}

namespace zbx::secure {

struct TScECParameters;

// A point of some curve; owns its coordinates. Assign and IsEqual need the same class (Assign
// raises EConvertError "Cannot assign a %s to a %s." otherwise).
class TScCustomECPoint : public TPersistent {
public:
  const char* ClassName() const override { return "TScCustomECPoint"; }
  virtual bool IsEqual(const TScCustomECPoint* other) const = 0;
};

// A point of a prime- or binary-field curve: X, Y, Z, each a value or nil. Z = 1 is affine,
// Z = 0 the point at infinity, any other Z a projective form the curve class defines.
class TScECPointBI : public TScCustomECPoint {
public:
  TScECPointBI() = default;
  // Takes the coordinates (any may be null).
  TScECPointBI(TBigIntegerPtr x, TBigIntegerPtr y, TBigIntegerPtr z)
      : X(std::move(x)), Y(std::move(y)), Z(std::move(z)) {}

  const char* ClassName() const override { return "TScECPointBI"; }
  // Frees the own coordinates and copies the source's non-nil ones.
  void Assign(const TPersistent& source) override;
  // Each coordinate the receiver has must equal the other's (nil there is unequal). Compares
  // representations, not curve points.
  bool IsEqual(const TScCustomECPoint* other) const override;

  TBigIntegerPtr X, Y, Z;
};

// A Curve25519 value: an X25519 u-coordinate or an encoded Ed25519 point.
class TScECPointX25519 : public TScCustomECPoint {
public:
  TScECPointX25519() = default;
  // The first 32 bytes; fewer leave the 32 zero bytes.
  explicit TScECPointX25519(std::span<const uint8_t> bytes);

  const char* ClassName() const override { return "TScECPointX25519"; }
  void Assign(const TPersistent& source) override;
  bool IsEqual(const TScCustomECPoint* other) const override;

  uint8_t Value[32] = {};
};

// A 32-byte private key (Curve25519 and Ed25519); wiped when freed.
class T32BytesField : public TPersistent {
public:
  // CreateEmpty: 32 zero bytes.
  T32BytesField() = default;
  // The first 32 bytes when there are at least 32, else the 32 zero bytes (no error).
  explicit T32BytesField(std::span<const uint8_t> bytes);
  ~T32BytesField() override;

  const char* ClassName() const override { return "T32BytesField"; }
  void Assign(const TPersistent& source) override;
  bool IsEqual(const T32BytesField* other) const;
  TBytes GetBytes() const { return TBytes(value_, value_ + 32); }

private:
  uint8_t value_[32] = {};
};

// Class references of points and private keys: each makes an empty object of its class.
using TScECPointClass = std::unique_ptr<TScCustomECPoint> (*)();
using TScPrivateKeyClass = std::unique_ptr<TPersistent> (*)();
template <class T>
std::unique_ptr<TScCustomECPoint> ECPointClassOf() {
  return std::make_unique<T>();
}
template <class T>
std::unique_ptr<TPersistent> PrivateKeyClassOf() {
  return std::make_unique<T>();
}

class TScCustomECCryptography;

// A key's elliptic-curve record: the curve name, the curve object, the public point and the
// private key (a TBigInteger or a T32BytesField). GenerateKeyPair writes the last two.
struct TScKeyECData {
  TScECName ECName = x25519;
  std::unique_ptr<TScCustomECCryptography> ECCryptography;
  std::unique_ptr<TScCustomECPoint> PublicPoint;
  std::unique_ptr<TPersistent> PrivateKey;
};

// The curve object of a key: one per key, made empty (explicit parameters, filled by the key
// layer) or from a catalogue row. Operations answer new objects owned by the caller.
class TScCustomECCryptography {
public:
  TScCustomECCryptography() = default;
  TScCustomECCryptography(const TScCustomECCryptography&) = delete;
  TScCustomECCryptography& operator=(const TScCustomECCryptography&) = delete;
  virtual ~TScCustomECCryptography() = default;

  virtual const char* ClassName() const = 0;

  // Made from a catalogue row: NamedCurve and Size from the row; a class reads its values.
  // Called once, by the metaclass's CreateFromParameters.
  virtual void InitFromParameters(const TScECParameters& parameters);
  // Nil does nothing; a curve of another class raises EConvertError "Cannot assign a %s to a
  // %s."; else NamedCurve and Size are copied (a class copies its values too).
  virtual void Assign(const TScCustomECCryptography* source);
  // The same class and Size (a class compares its values too).
  virtual bool IsEqual(const TScCustomECCryptography* other) const;

  virtual int32_t GetBitLength() const = 0;
  virtual TScECPointClass GetPointClass() const = 0;
  virtual TScPrivateKeyClass GetPrivateKeyClass() const = 0;
  // The point multiplied by the private scalar (ECDH and public keys).
  virtual std::unique_ptr<TScCustomECPoint> MultiplyPoint(const TScCustomECPoint& point,
                                                          const TPersistent& scalar) const = 0;
  virtual std::unique_ptr<TScCustomECPoint> DecodePoint(std::span<const uint8_t> buffer, int32_t offset,
                                                        int32_t count) const = 0;
  virtual TBytes EncodePoint(const TScCustomECPoint& point) const = 0;
  // Writes the record's public point and private key; a null random means the package's.
  virtual void GenerateKeyPair(TScKeyECData& keyData, IScRandom* random) const = 0;
  virtual TBytes Sign(const TBytes& data, const TPersistent& privateKey, const TScCustomECPoint& publicKey) const = 0;
  virtual bool Verify(const TBytes& data, const TBytes& signature, const TScCustomECPoint& publicKey) const = 0;

  // Minimal big-endian bytes (one zero byte for 0) left-padded with zeros to Size; a longer
  // value comes back whole.
  TBytes IntegerToFieldBytes(const TBigInteger& value) const;

  bool NamedCurve = false;
  int32_t Size = 0;
};

// The metaclass of a curve class: its name and constructors.
class TScECCryptographyClass {
public:
  virtual ~TScECCryptographyClass() = default;
  virtual const char* ClassName() const = 0;
  // An empty object: NamedCurve false.
  virtual std::unique_ptr<TScCustomECCryptography> Create() const = 0;
  // The object for a catalogue row: NamedCurve true.
  std::unique_ptr<TScCustomECCryptography> CreateFromParameters(const TScECParameters& parameters) const;
};

// The metaclass of curve class T (a default constructor and the name in T::kClassName).
template <class T>
class TScECCryptographyClassOf final : public TScECCryptographyClass {
public:
  const char* ClassName() const override { return T::kClassName; }
  std::unique_ptr<TScCustomECCryptography> Create() const override { return std::make_unique<T>(); }
  static const TScECCryptographyClass& Instance() {
    static const TScECCryptographyClassOf<T> instance;
    return instance;
  }
};

}  // namespace zbx::secure
