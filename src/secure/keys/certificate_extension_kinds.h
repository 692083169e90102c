#pragma once
// The extensions that state the basic facts of a certificate: basic constraints, key usage,
// key purposes, subject and authority key identifiers, alternative names and subject directory
// attributes. Certificate checks and the TLS host-name check read their typed fields.
#include <cstdint>
#include <string>

#include "secure/keys/asn1_attribute.h"
#include "secure/keys/certificate_extension.h"
#include "secure/keys/general_name.h"

namespace zbx::secure {

// Bit n of TScKeyUsageFlags is KeyUsage bit n of the certificate profile.
enum TScKeyUsageFlag : uint8_t {
  kuDigitalSignature,
  kuNonRepudiation,
  kuKeyEncipherment,
  kuDataEncipherment,
  kuKeyAgreement,
  kuKeyCertSign,
  kuCRLSign,
  kuEncipherOnly,
  kuDecipherOnly,
};
using TScKeyUsageFlags = uint16_t;
constexpr TScKeyUsageFlags KeyUsageBit(TScKeyUsageFlag flag) { return static_cast<TScKeyUsageFlags>(1u << flag); }

extern const char* const KeyUsageNames[9];

// 2.5.29.19, and the early form 2.5.29.10 whose subject type is a bit string.
class TScCertBasicConstraintsExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertBasicConstraintsExtension>(); }
  // "Subject Type=CA; Path Length Constraint=0" (or "End Entity", "None").
  std::string GetValueText() const override;

  bool CA = false;
  bool HasPathLengthConstraint = false;
  int32_t PathLengthConstraint = 0;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

class TScCertKeyUsageExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertKeyUsageExtension>(); }
  // The names of the flags set, in flag order, joined by ", ".
  std::string GetValueText() const override;
  bool Has(TScKeyUsageFlag flag) const { return (KeyUsage & KeyUsageBit(flag)) != 0; }

  TScKeyUsageFlags KeyUsage = 0;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

class TScCertExtendedKeyUsageExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertExtendedKeyUsageExtension>(); }
  // "Server Authentication (1.3.6.1.5.5.7.3.1), 1.2.3.4 (1.2.3.4)".
  std::string GetValueText() const override;

  TScOIds Usages;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

class TScCertSubjectKeyIdExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertSubjectKeyIdExtension>(); }
  std::string GetValueText() const override { return KeyIdentifier; }

  std::string KeyIdentifier;  // lower-case hexadecimal

protected:
  void Decode(std::span<const uint8_t> value) override;
};

// 2.5.29.35, and the early form 2.5.29.1 whose issuer names are directory names only.
class TScCertAuthorityKeyIdExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertAuthorityKeyIdExtension>(); }
  std::string GetValueText() const override;

  std::string KeyIdentifier;     // lower-case hexadecimal, empty when absent
  std::string CertSerialNumber;  // upper-case hexadecimal, empty when absent
  TScGeneralNames CertIssuer;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

// The base of the subject and issuer alternative names; no identifier gives it itself.
class TScCertAlternativeNameExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertAlternativeNameExtension>(); }
  std::string GetValueText() const override { return GeneralNames.GetText(); }

  TScGeneralNames GeneralNames;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

class TScCertSubjectAlternativeNameExtension : public TScCertAlternativeNameExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertSubjectAlternativeNameExtension>(); }
};

class TScCertIssuerAlternativeNameExtension : public TScCertAlternativeNameExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertIssuerAlternativeNameExtension>(); }
};

class TScCertSubjectDirectoryAttributesExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override {
    return CloneAs<TScCertSubjectDirectoryAttributesExtension>();
  }
  // "<type>: <value>, <value>" per attribute, joined by "; \r\n".
  std::string GetValueText() const override;

  TScPKCS7Attributes Attributes;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

}  // namespace zbx::secure
