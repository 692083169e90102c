#pragma once
// The Curve25519 curve class of the x25519 catalogue row: X25519 key agreement (Mode 0) and
// Ed25519 signatures (Mode 1) over T32BytesField private keys and TScECPointX25519 points.
#include <cstdint>

#include "secure/base/ec_cryptography.h"

namespace zbx::secure {

class TScECCryptographyX25519 : public TScCustomECCryptography {
public:
  static constexpr const char* kClassName = "TScECCryptographyX25519";
  static constexpr uint8_t kModeX25519 = 0;
  static constexpr uint8_t kModeEd25519 = 1;

  TScECCryptographyX25519() { Size = 32; }

  const char* ClassName() const override { return kClassName; }
  // The row's values are not read: Size stays 32.
  void InitFromParameters(const TScECParameters& parameters) override;
  // The base behaviour and Mode.
  void Assign(const TScCustomECCryptography* source) override;

  int32_t GetBitLength() const override { return Size * 8; }
  TScECPointClass GetPointClass() const override { return ECPointClassOf<TScECPointX25519>; }
  TScPrivateKeyClass GetPrivateKeyClass() const override { return PrivateKeyClassOf<T32BytesField>; }
  // X25519(scalar, point) whatever the Mode; wrong classes raise seInvalidInputArgs.
  std::unique_ptr<TScCustomECPoint> MultiplyPoint(const TScCustomECPoint& point,
                                                  const TPersistent& scalar) const override;
  // Exactly 32 bytes (else seWrongECPointFormat), copied without validation.
  std::unique_ptr<TScCustomECPoint> DecodePoint(std::span<const uint8_t> buffer, int32_t offset,
                                                int32_t count) const override;
  TBytes EncodePoint(const TScCustomECPoint& point) const override;
  // 32 random bytes and their public key; Mode other than 0 or 1: sePreHashTypeNotSupported.
  void GenerateKeyPair(TScKeyECData& keyData, IScRandom* random) const override;
  // Ed25519 whatever the Mode; Data is the whole message.
  TBytes Sign(const TBytes& data, const TPersistent& privateKey, const TScCustomECPoint& publicKey) const override;
  bool Verify(const TBytes& data, const TBytes& signature, const TScCustomECPoint& publicKey) const override;

  // X25519 of the base point (Mode 0) or the Ed25519 public key (Mode 1).
  std::unique_ptr<TScECPointX25519> ComputePublicKey(const T32BytesField& privateKey) const;

  uint8_t Mode = kModeX25519;
};

// Start-up step: derives the curve tables and installs the class for the x25519 row.
void InitCurve25519();
void FiniCurve25519();

}  // namespace zbx::secure
