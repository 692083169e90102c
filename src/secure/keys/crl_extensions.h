#pragma once
// The extensions of revocation lists (list number, delta indicator, issuing distribution point)
// and of their entries (reason code, invalidity date, certificate issuer). The revocation list
// and the revocation checks read their typed fields.
#include <string>

#include "secure/keys/certificate_extension.h"
#include "secure/keys/crl_reason.h"
#include "secure/keys/general_name.h"

namespace zbx::secure {

// 2.5.29.20.
class TScCRLNumberExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCRLNumberExtension>(); }
  std::string GetValueText() const override { return "CRL Number: " + CRLNumber; }

  std::string CRLNumber;  // upper-case hexadecimal of the INTEGER content

protected:
  void Decode(std::span<const uint8_t> value) override;
};

// 2.5.29.27: the number of the base list a delta list completes.
class TScCRLDeltaIndicatorExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCRLDeltaIndicatorExtension>(); }
  std::string GetValueText() const override { return "Base CRL Number: " + BaseCRLNumber; }

  std::string BaseCRLNumber;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

// 2.5.29.28.
class TScCRLIssuingDistributionPointExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCRLIssuingDistributionPointExtension>(); }
  std::string GetValueText() const override;

  TScGeneralNames DistributionPointName;
  TScCRLReasons OnlySomeReasons = 0;
  bool IndirectCRL = false;
  bool OnlyContainsUserCerts = false;
  bool OnlyContainsCACerts = false;
  bool OnlyContainsAttributeCerts = false;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

// 2.5.29.21: codes 1 to 6 and 8 to 10 map to their reasons, every other to crUnspecified.
class TScCRLReasonCodeExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCRLReasonCodeExtension>(); }
  std::string GetValueText() const override { return std::string("CRL Reason: ") + CRLReasonNames[Reason]; }

  TScCRLReason Reason = crUnspecified;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

// 2.5.29.24.
class TScCRLInvalidityDateExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCRLInvalidityDateExtension>(); }
  std::string GetValueText() const override;

  double InvalidityDate = 0;  // local time

protected:
  void Decode(std::span<const uint8_t> value) override;
};

// 2.5.29.29: the issuer of this and the following entries of an indirect list.
class TScCRLCertificateIssuerExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCRLCertificateIssuerExtension>(); }
  std::string GetValueText() const override;

  TScGeneralNames CertificateIssuer;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

}  // namespace zbx::secure
