// Certificate and chain checks: validity, issuer, constraints, policies, signature strength,
// critical extensions and revocation.
#include "secure/keys/certificate_chain.h"

#include "platform/exception.h"
#include "platform/time_zone.h"
#include "secure/base/sc_error.h"
#include "secure/keys/asn1_reader.h"
#include "secure/keys/certificate.h"
#include "secure/keys/certificate_extension_kinds.h"
#include "secure/keys/crl.h"
#include "secure/keys/crl_extensions.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/extension_list.h"
#include "secure/keys/general_name.h"
#include "secure/keys/crl_reason.h"
#include "secure/keys/distribution_point_extensions.h"
#include "secure/keys/policy_extensions.h"
#include "secure/keys/signature_algorithm_identifier.h"

namespace zbx::secure {
namespace {

constexpr const char* kAnyPolicy = "2.5.29.32.0";
constexpr const char* kEd25519Oid = "1.3.101.112";

// The current time as a UTC day count, computed as the certificate's times are.
double NowUTC() { return TScASN1Reader::UnixSecondsToDayCount(platform::CurrentUnixSeconds()); }

bool IsStale(TScCRL& crl) { return NowUTC() > crl.GetNextUpdateUTC(); }

// Asks the event for a list; an exception counts as no list.
TScCRL* Ask(const TScObtainCRLEvent& onObtainCRL, TScCertificate* sender, const TScGeneralNames& names, bool update,
            bool& failed) {
  TScCRL* crl = nullptr;
  failed = false;
  try {
    onObtainCRL(sender, names, update, crl);
  } catch (const std::exception&) {
    failed = true;
    return nullptr;
  }
  return crl;
}

bool SelfIssued(TScCertificate& certificate) {
  return certificate.GetIssuerName()->IsEqual(certificate.GetSubjectName());
}

// Adds csInvalidBasicConstraints when an authority's path length is exceeded by the non-self-issued
// intermediates below it (the leaf, index 0, is not counted).
void CheckPathLengths(const std::vector<TScCertificate*>& chain, TScCertificateStatusSet& status) {
  for (size_t j = 1; j < chain.size(); ++j) {
    auto* constraints = chain[j]->GetExtensions()->FindByClass<TScCertBasicConstraintsExtension>();
    if (constraints == nullptr || !constraints->CA || !constraints->HasPathLengthConstraint) continue;
    int64_t intermediates = 0;
    for (size_t k = j - 1; k >= 1; --k) {
      if (!SelfIssued(*chain[k])) ++intermediates;
      if (intermediates > constraints->PathLengthConstraint) {
        status.Include(csInvalidBasicConstraints);
        break;
      }
    }
  }
}

}  // namespace

void TScCertificateChain::VerifyChain(const TScObtainCRLEvent& onObtainCRL,
                                      const std::vector<TScCertificate*>& certificates,
                                      TScCertificateStatusSet& status) {
  status = {csUntrustedRoot};
  if (certificates.empty()) return;
  for (size_t i = 0; i + 1 < certificates.size(); ++i)
    certificates[i]->CheckStatus(onObtainCRL, certificates[i + 1], status);
  certificates.back()->CheckStatus(onObtainCRL, nullptr, status);
  CheckPathLengths(certificates, status);
}

void TScCertificate::CheckStatus(const TScObtainCRLEvent& onObtainCRL, TScCertificate* issuer,
                                 TScCertificateStatusSet& status) {
  const double now = NowUTC();
  if (GetNotBeforeUTC() > now || GetNotAfterUTC() < now) status.Include(csExpired);

  if (issuer == nullptr) {
    if (GetSelfSigned()) {
      status.Exclude(csUntrustedRoot);
      return;
    }
  } else {
    if (!GetIssuerName()->IsEqual(issuer->GetSubjectName())) status.Include(csIssuerNotEqualSubject);
    TScCertPoliciesExtension* policies = GetExtensions()->FindByClass<TScCertPoliciesExtension>();
    if (policies != nullptr && !policies->Critical) policies = nullptr;
    bool constraintsSeen = false;
    TScExtensions* issuerExtensions = issuer->GetExtensions();
    for (int32_t i = 0; i < issuerExtensions->GetCount(); ++i) {
      TScCertificateExtension* extension = issuerExtensions->GetExtension(i);
      if (auto* constraints = dynamic_cast<TScCertBasicConstraintsExtension*>(extension)) {
        constraintsSeen = true;
        if (!constraints->CA) status.Include(csInvalidBasicConstraints);
      } else if (auto* usage = dynamic_cast<TScCertKeyUsageExtension*>(extension)) {
        if ((usage->KeyUsage & KeyUsageBit(kuKeyCertSign)) == 0) status.Include(csInvalidKeyUsage);
      } else if (auto* issuerPolicies = dynamic_cast<TScCertPoliciesExtension*>(extension)) {
        if (policies != nullptr && !CheckPolicies(policies, issuerPolicies)) status.Include(csInvalidPolicies);
        policies = nullptr;
      }
    }
    if (!constraintsSeen) status.Include(csInvalidBasicConstraints);
    // A self-signed issuer is self-issued too.
    if (policies != nullptr && !SelfIssued(*issuer)) status.Include(csInvalidPolicies);
    if (!VerifySignature(issuer)) status.Include(csInvalidSignature);
  }

  // Signature strength, whatever the certificate's own key; pure Ed25519 has no separate hash.
  try {
    TScSignatureAlgorithmIdentifier* algorithm = GetSignatureAlgorithm();
    TScHashAlgorithm hash;
    TScPaddingMode padding;
    GetHashAndPadding(*algorithm, hash, padding);
    if (algorithm->Algorithm().GetValue() != kEd25519Oid) {
      if (hash == shNone || hash == shMD5 || hash == shMD4 || hash == shMD2)
        status.Include(csForbiddenSignature);
      else if (hash == shSHA1)
        status.Include(csInsecureSignature);
    }
  } catch (const EScError&) {
    // An unknown algorithm does not verify; the signature check has said so.
  }

  if (onObtainCRL) CheckRevocation(onObtainCRL, issuer, status);

  TScExtensions* extensions = GetExtensions();
  for (int32_t i = 0; i < extensions->GetCount(); ++i) {
    TScCertificateExtension* extension = extensions->GetExtension(i);
    if (!extension->Critical) continue;
    const TClassInfo& cls = extension->ClassType();
    if (&cls != &TScCertBasicConstraintsExtension::ClassInfo && &cls != &TScCertKeyUsageExtension::ClassInfo &&
        &cls != &TScCertExtendedKeyUsageExtension::ClassInfo &&
        &cls != &TScCertSubjectAlternativeNameExtension::ClassInfo && &cls != &TScCertPoliciesExtension::ClassInfo &&
        &cls != &TScCertCRLDistributionPointsExtension::ClassInfo)
      status.Include(csUnknownCriticalExtension);
  }
}

void TScCertificate::CheckRevocation(const TScObtainCRLEvent& onObtainCRL, TScCertificate* issuer,
                                     TScCertificateStatusSet& status) {
  if (!onObtainCRL) throw EScError(seInvalidInputArgs);
  TScCertCRLDistributionPointsExtension* points = GetCRLDistributionPoints();
  if (points == nullptr) return;
  auto* deltas = GetExtensions()->FindByClass<TScCertFreshestCRLExtension>();
  RevocationReason = -1;
  TScCRL* found = nullptr;
  bool named = false;
  for (int32_t i = 0; i < points->DistributionPoints.GetCount(); ++i) {
    RevocationReason = -1;
    TScCRLDistributionPoint* point = points->DistributionPoints.GetDistributionPoint(i);
    if (point->DistributionPointName.GetCount() == 0) continue;
    named = true;
    bool failed = false;
    TScCRL* crl = Ask(onObtainCRL, this, point->DistributionPointName, false, failed);
    if (crl == nullptr) continue;
    if (IsStale(*crl)) {
      crl = Ask(onObtainCRL, this, point->DistributionPointName, true, failed);
      if (crl == nullptr) continue;
    }
    found = crl;
    if (!crl->IsValidFor(this, point)) status.Include(csCRLIsNotValid);
    bool deltaChecked = true;
    if (deltas != nullptr && deltas->DistributionPoints.GetCount() > i) {
      TScCRLDistributionPoint* delta = deltas->DistributionPoints.GetDistributionPoint(i);
      if (delta->DistributionPointName.GetCount() == 0) {
        status.Include(csCRLIsNotValid);
        deltaChecked = false;
      } else {
        CheckDeltaCRL(onObtainCRL, delta->DistributionPointName, crl, issuer, status);
      }
    }
    if (!deltaChecked) continue;
    if (auto* fresh = crl->GetCrlExtensions()->FindByClass<TScCertFreshestCRLExtension>()) {
      for (int32_t k = 0; k < fresh->DistributionPoints.GetCount(); ++k) {
        TScCRLDistributionPoint* delta = fresh->DistributionPoints.GetDistributionPoint(k);
        if (delta->DistributionPointName.GetCount() == 0)
          status.Include(csCRLIsNotValid);
        else
          CheckDeltaCRL(onObtainCRL, delta->DistributionPointName, crl, issuer, status);
      }
    }
    if (issuer != nullptr) crl->CheckIssuer(issuer, status);
    int8_t reason = crUnspecified;
    if (crl->IsRevoked(this, reason) && RevocationReason != crRemoveFromCRL) RevocationReason = reason;
    if (RevocationReason != -1 && RevocationReason != crRemoveFromCRL) {
      status.Include(csCertificateIsRevoked);
      return;
    }
  }
  if (found == nullptr && named) status.Include(csCRLNotFound);
}

void TScCertificate::CheckDeltaCRL(const TScObtainCRLEvent& onObtainCRL, const TScGeneralNames& names,
                                   TScCRL* baseCRL, TScCertificate* issuer, TScCertificateStatusSet& status) {
  if (baseCRL == nullptr || !onObtainCRL) throw EScError(seInvalidInputArgs);
  bool failed = false;
  TScCRL* delta = Ask(onObtainCRL, this, names, false, failed);
  if (delta == nullptr) return;
  if (IsStale(*delta)) {
    delta = Ask(onObtainCRL, this, names, true, failed);
    if (delta == nullptr) {
      status.Include(csCRLNotFound);
      return;
    }
  }
  if (IsStale(*delta)) status.Include(csCRLIsNotValid);
  if (!baseCRL->IsDeltaFor(delta)) status.Include(csCRLIsNotValid);
  if (issuer != nullptr) delta->CheckIssuer(issuer, status);
  int8_t reason = crUnspecified;
  if (delta->IsRevoked(this, reason) && RevocationReason != crRemoveFromCRL) RevocationReason = reason;
}

bool TScCertificate::CheckPolicies(const TScCertPoliciesExtension* subjectPolicies,
                                   const TScCertPoliciesExtension* issuerPolicies) {
  if (subjectPolicies == nullptr || issuerPolicies == nullptr) return false;
  const auto& issuerList = issuerPolicies->Policies;
  for (int32_t i = 0; i < issuerList.GetCount(); ++i)
    if (issuerList.GetPolicy(i)->PolicyIdentifier == kAnyPolicy) return true;
  const auto& subjectList = subjectPolicies->Policies;
  for (int32_t s = 0; s < subjectList.GetCount(); ++s) {
    bool found = false;
    for (int32_t i = 0; i < issuerList.GetCount() && !found; ++i)
      found = issuerList.GetPolicy(i)->PolicyIdentifier == subjectList.GetPolicy(s)->PolicyIdentifier;
    if (!found) return false;
  }
  return true;
}

}  // namespace zbx::secure
