#pragma once
// CRL distribution points and freshest-CRL points (where a certificate's revocation lists and
// their deltas are found). Revocation checking reads them; the issuing distribution point of a
// list shares the point-name decoding.
#include <memory>
#include <string>

#include "secure/keys/certificate_extension.h"
#include "secure/keys/crl_reason.h"
#include "secure/keys/general_name.h"

namespace zbx::secure {

class TScCRLDistributionPoint : public TScPersistent {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;

  TScGeneralNames DistributionPointName;
  TScCRLReasons Reasons = 0;
  TScGeneralNames CRLIssuer;
};

class TScCRLDistributionPointList : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TScCRLDistributionPoint::ClassInfo; }
  TScCRLDistributionPoint* GetDistributionPoint(int32_t index) const {
    return static_cast<TScCRLDistributionPoint*>(GetItem(index));
  }
};

// 2.5.29.31.
class TScCertCRLDistributionPointsExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertCRLDistributionPointsExtension>(); }
  std::string GetValueText() const override;

  TScCRLDistributionPointList DistributionPoints;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

// 2.5.29.46: the points of the delta lists, read as distribution points.
class TScCertFreshestCRLExtension : public TScCertCRLDistributionPointsExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertFreshestCRLExtension>(); }
};

// Appends the names of a DistributionPointName CHOICE node (its full name, or one "Relative
// Name" holding the text of the name relative to the list's issuer); nothing when it is absent.
void DecodeDistributionPointName(TScLexemInfo& choice, TScGeneralNames& names);

}  // namespace zbx::secure
