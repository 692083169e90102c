#pragma once
// Signed certificate timestamps of Certificate Transparency logs, as a certificate carries them
// in an extension: the timestamp, its list and the extension.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "secure/base/shared_types.h"
#include "secure/keys/certificate_extension.h"

namespace zbx::secure {

class TScSignedCertificateTimestamp : public TScPersistent {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;

  // Reads the serialized timestamp at start of list (the whole serialized list: bounds are
  // checked against its end). Only the version is read for versions other than 1 (byte 0); a
  // cut timestamp raises seWrongExtensionData.
  void Parse(std::span<const uint8_t> list, size_t start);
  // Version, log, time, hash, signature algorithm and signature, one a line.
  std::string GetText() const;

  int32_t Version = 0;
  std::vector<uint8_t> LogId;
  double Timestamp = 0;  // local time
  TScHashAlgorithm HashAlgorithm = shNone;
  TScPublicKeyAlgorithm SignatureAlgorithm = pkRSA;
  std::vector<uint8_t> Signature;
};

class TScSignedCertificateTimestampList : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TScSignedCertificateTimestamp::ClassInfo; }
  TScSignedCertificateTimestamp* GetTimestamp(int32_t index) const {
    return static_cast<TScSignedCertificateTimestamp*>(GetItem(index));
  }
  // Each timestamp's text followed by CR LF.
  std::string GetText() const;
};

// 1.3.6.1.4.1.11129.2.4.2.
class TScCertSignedCertificateTimestampListExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override {
    return CloneAs<TScCertSignedCertificateTimestampListExtension>();
  }
  std::string GetValueText() const override { return Decoded() ? Timestamps.GetText() : std::string(); }

  TScSignedCertificateTimestampList Timestamps;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

}  // namespace zbx::secure
