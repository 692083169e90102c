#pragma once
// TScRevokedCertificate: one entry of a revocation list (serial number, revocation date and the
// entry's extensions, decoded on first use).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "secure/keys/asn1_attribute.h"

namespace zbx::secure {

class TScExtensions;

class TScRevokedCertificate : public TScPersistent {
public:
  static const TClassInfo ClassInfo;

  TScRevokedCertificate();
  ~TScRevokedCertificate() override;

  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  // Serial, date and the decoded extensions; raw extensions are not copied.
  void Assign(const TScPersistent* source) override;

  // Decodes the raw extensions on first use: bytes that are no extension list raise
  // seWrongDataFormat, a value its kind cannot read seWrongExtensionData.
  TScExtensions& GetCrlEntryExtensions();
  void SetRawEntryExtensions(std::vector<uint8_t> bytes) { rawEntryExtensions_ = std::move(bytes); }

  std::string SerialNumber;  // upper-case hexadecimal
  double RevocationDate = 0;

private:
  std::unique_ptr<TScExtensions> crlEntryExtensions_;
  std::vector<uint8_t> rawEntryExtensions_;
};

}  // namespace zbx::secure
