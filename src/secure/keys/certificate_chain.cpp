// Certificate and chain checks: validity, issuer, constraints, policies, signature strength,
// extensions (critical, malformed, repeated), name constraints, chain length and revocation.
#include "secure/keys/certificate_chain.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/exception.h"
#include "platform/time_zone.h"
#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/asn1_reader.h"
#include "secure/keys/certificate.h"
#include "secure/keys/certificate_extension_kinds.h"
#include "secure/keys/crl.h"
#include "secure/keys/crl_extensions.h"
#include "secure/keys/crl_sources.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/extension_list.h"
#include "secure/keys/general_name.h"
#include "secure/keys/name_constraints.h"
#include "secure/keys/crl_reason.h"
#include "secure/keys/distribution_point_extensions.h"
#include "secure/keys/policy_extensions.h"
#include "secure/keys/signature_algorithm_identifier.h"

namespace zbx::secure {
namespace {

constexpr const char* kAnyPolicy = "2.5.29.32.0";
constexpr const char* kEd25519Oid = "1.3.101.112";
// As many certificates as a leaf, 100 intermediates and a root: a longer chain is refused before
// any signature is checked.
constexpr size_t kMaxChainCertificates = 102;
// Distribution points read per certificate (and per list for its delta lists); those after them
// are not visited.
constexpr int32_t kMaxCRLPointsPerCertificate = 4;
// Names times subtrees of every authority and certificate below it, over the whole chain: a chain
// whose name constraints would ask for more comparisons is refused.
constexpr size_t kMaxNameComparisons = size_t{1} << 20;

// The current time as a UTC day count, computed as the certificate's times are.
double NowUTC() { return TScASN1Reader::UnixSecondsToDayCount(platform::CurrentUnixSeconds()); }

bool IsStale(TScCRL& crl) { return NowUTC() > crl.GetNextUpdateUTC(); }

// Whether a list may decide revocation: already issued and without a critical extension (of the
// list or an entry) the checks do not process. A list whose extensions do not decode may not.
bool MayDecide(TScCRL& crl) {
  try {
    return crl.GetThisUpdateUTC() <= NowUTC() && !crl.HasUnknownCriticalExtension();
  } catch (const EScError&) {
    return false;
  }
}

// Whether issuer (null: unknown, not checked) issued and signed the list. The signature is checked
// on the list's bytes before anything of its entries or extensions is decoded.
bool IssuedBy(TScCRL& crl, TScCertificate* issuer) {
  if (issuer == nullptr) return true;
  TScCertificateStatusSet listStatus;
  crl.CheckIssuer(issuer, listStatus);
  return listStatus.Empty();
}

// The flag of an extension that is malformed or repeated: that of the check which reads its kind,
// else csUnknownCriticalExtension for a critical one and csOtherError for another.
TScCertificateStatus BadExtensionFlag(const TClassInfo& cls, bool critical) {
  if (&cls == &TScCertBasicConstraintsExtension::ClassInfo) return csInvalidBasicConstraints;
  if (&cls == &TScCertKeyUsageExtension::ClassInfo || &cls == &TScCertExtendedKeyUsageExtension::ClassInfo)
    return csInvalidKeyUsage;
  if (&cls == &TScCertPoliciesExtension::ClassInfo || &cls == &TScCertPolicyMappingsExtension::ClassInfo)
    return csInvalidPolicies;
  if (&cls == &TScCertSubjectAlternativeNameExtension::ClassInfo || &cls == &TScCertNameConstraintsExtension::ClassInfo)
    return csInvalidSubjectName;
  return critical ? csUnknownCriticalExtension : csOtherError;
}

// Adds the flag of every extension of the certificate that does not decode, each tried alone.
void FlagUndecodableExtensions(TScCertificate& certificate, TScCertificateStatusSet& status) {
  TScASN1Compiler tree;
  TScLexemInfo* list = nullptr;
  const std::vector<uint8_t> der = certificate.GetRawData();
  if (tree.Parse(asn1_CERTIFICATE_DESC, der)) list = tree.GetLexem("Extensions");
  bool flagged = false;
  for (int32_t i = 0; list != nullptr && !list->GetIsNull() && i < list->GetCount(); ++i) {
    TScLexemInfo* element = list->GetItem(i);
    const std::string oid = element->GetLexemByName("ExtnID")->GetAsOID();
    TScLexemInfo* critical = element->GetLexemByName("Critical");
    const bool isCritical = !critical->GetIsNull() && critical->GetAsBoolean();
    const TScExtensionClass& cls = ExtensionClassForOID(oid);
    try {
      cls.Create(oid, isCritical, element->GetLexemByName("ExtnValue")->GetAsBytes());
    } catch (const EScError&) {
      status.Include(BadExtensionFlag(*cls.Info, isCritical));
      flagged = true;
    }
  }
  if (!flagged) status.Include(csOtherError);
}

// The certificate's extensions after flagging those that do not decode (then null) or that
// appear twice.
std::shared_ptr<const TScExtensions> CheckedExtensions(TScCertificate& certificate, TScCertificateStatusSet& status) {
  const std::shared_ptr<const TScExtensions> extensions = TScCertificateChain::DecodedExtensions(certificate);
  if (extensions == nullptr) {
    FlagUndecodableExtensions(certificate, status);
    return nullptr;
  }
  // Sorted by identifier, so that a certificate of many extensions costs n log n.
  std::vector<std::pair<std::string, TScCertificateExtension*>> byOID;
  for (int32_t i = 0; i < extensions->GetCount(); ++i)
    byOID.emplace_back(extensions->GetExtension(i)->OID().GetValue(), extensions->GetExtension(i));
  std::sort(byOID.begin(), byOID.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < byOID.size(); ++i)
    if (byOID[i].first == byOID[i - 1].first)
      status.Include(BadExtensionFlag(byOID[i].second->ClassType(), byOID[i].second->Critical));
  return extensions;
}

// Adds csUnknownCriticalExtension for a critical extension of a kind the checks do not process.
void FlagUnknownCriticalExtensions(const TScExtensions& extensions, TScCertificateStatusSet& status) {
  for (int32_t i = 0; i < extensions.GetCount(); ++i) {
    TScCertificateExtension* extension = extensions.GetExtension(i);
    if (!extension->Critical) continue;
    const TClassInfo& cls = extension->ClassType();
    if (&cls != &TScCertBasicConstraintsExtension::ClassInfo && &cls != &TScCertKeyUsageExtension::ClassInfo &&
        &cls != &TScCertExtendedKeyUsageExtension::ClassInfo &&
        &cls != &TScCertSubjectAlternativeNameExtension::ClassInfo && &cls != &TScCertPoliciesExtension::ClassInfo &&
        &cls != &TScCertCRLDistributionPointsExtension::ClassInfo && &cls != &TScCertNameConstraintsExtension::ClassInfo)
      status.Include(csUnknownCriticalExtension);
  }
}

// Asks the event for a list; an exception counts as no list. The list is held for as long as
// the caller keeps the answer.
TScCRLRef Ask(const TScObtainCRLEvent& onObtainCRL, TScCertificate* sender, const TScGeneralNames& names,
              bool update) {
  TScCRLRef crl;
  try {
    onObtainCRL(sender, names, update, crl);
  } catch (const std::exception&) {
    return nullptr;
  }
  return crl;
}

// The eight reasons of ReasonFlags: a certificate's status is known once the lists read cover them.
constexpr TScCRLReasons kAllReasons =
    CRLReasonBit(crKeyCompromise) | CRLReasonBit(crCACompromise) | CRLReasonBit(crAffiliationChanged) |
    CRLReasonBit(crSuperseded) | CRLReasonBit(crCessationOfOperation) | CRLReasonBit(crCertificateHold) |
    CRLReasonBit(crPrivilegeWithdrawn) | CRLReasonBit(crAACompromise);

// The reasons a list read for a distribution point covers: those the point names (all when it
// names none) that the list's issuing distribution point keeps (all when it names none).
TScCRLReasons CoveredReasons(TScCRL& crl, const TScCRLDistributionPoint& point) {
  TScCRLReasons reasons = point.Reasons != 0 ? point.Reasons : kAllReasons;
  if (auto* idp = crl.GetCrlExtensions()->FindByClass<TScCRLIssuingDistributionPointExtension>())
    if (idp->OnlySomeReasons != 0) reasons &= idp->OnlySomeReasons;
  return reasons;
}

bool SelfIssued(TScCertificate& certificate) {
  return certificate.GetIssuerName()->IsEqual(certificate.GetSubjectName().get());
}

// Adds csInvalidBasicConstraints when an authority's path length is exceeded by the non-self-issued
// intermediates below it (the leaf, index 0, is not counted). Only the links from index from up
// are judged: those whose signatures held.
void CheckPathLengths(const std::vector<TScCertificate*>& chain, size_t from, TScCertificateStatusSet& status) {
  for (size_t j = std::max<size_t>(from, 1) + 1; j < chain.size(); ++j) {
    const std::shared_ptr<const TScExtensions> extensions = TScCertificateChain::DecodedExtensions(*chain[j]);
    auto* constraints = extensions ? extensions->FindByClass<TScCertBasicConstraintsExtension>() : nullptr;
    if (constraints == nullptr || !constraints->CA || !constraints->HasPathLengthConstraint) continue;
    int64_t intermediates = 0;
    for (size_t k = j - 1; k >= std::max<size_t>(from, 1); --k) {
      if (!SelfIssued(*chain[k])) ++intermediates;
      if (intermediates > constraints->PathLengthConstraint) {
        status.Include(csInvalidBasicConstraints);
        break;
      }
    }
  }
}

// Adds csInvalidSubjectName when a certificate's names leave the subtrees that an authority above
// it permits, or enter those it excludes, whatever the extension's criticality. Self-issued
// intermediates are not bound; subtrees with a minimum or maximum are refused. Only the links from
// index from up are judged (those whose signatures held), and names times subtrees over the whole
// chain are bounded: a chain that would take more comparisons fails without them.
void CheckNameConstraints(const std::vector<TScCertificate*>& chain, size_t from, TScCertificateStatusSet& status) {
  // Each authority's subtrees and each certificate's names, read once; the work they ask for is
  // added up before any name is compared.
  std::vector<std::unique_ptr<TScNameSubtrees>> subtrees(chain.size());
  std::vector<std::unique_ptr<TScBoundNames>> names(chain.size());
  auto bound = [&](size_t k) {
    return (k == 0 || !SelfIssued(*chain[k])) && TScCertificateChain::DecodedExtensions(*chain[k]) != nullptr;
  };
  size_t work = 0;
  for (size_t j = from + 1; j < chain.size(); ++j) {
    const std::shared_ptr<const TScExtensions> extensions = TScCertificateChain::DecodedExtensions(*chain[j]);
    auto* constraints = extensions ? extensions->FindByClass<TScCertNameConstraintsExtension>() : nullptr;
    if (constraints == nullptr) continue;
    if (!constraints->PlainSubtrees) {
      status.Include(csInvalidSubjectName);
      continue;
    }
    subtrees[j] = std::make_unique<TScNameSubtrees>(*constraints);
    for (size_t k = from; k < j; ++k) {
      if (!bound(k)) continue;  // self-issued, or its extensions already flagged
      if (!names[k]) names[k] = std::make_unique<TScBoundNames>(*chain[k], k == 0);
      work += names[k]->Count() * subtrees[j]->Count();
    }
  }
  if (work > kMaxNameComparisons) {
    status.Include(csInvalidSubjectName);
    return;
  }
  for (size_t j = from + 1; j < chain.size(); ++j)
    for (size_t k = from; subtrees[j] && k < j; ++k)
      if (names[k] && !subtrees[j]->Hold(*names[k])) status.Include(csInvalidSubjectName);
}

}  // namespace

void TScCertificateChain::VerifyChain(const TScObtainCRLEvent& onObtainCRL,
                                      const std::vector<TScCertificate*>& certificates,
                                      TScCertificateStatusSet& status) {
  status = {csUntrustedRoot};
  if (certificates.empty()) return;
  if (certificates.size() > kMaxChainCertificates) {
    status.Include(csInvalidBasicConstraints);
    return;
  }
  // From the root down, as a path is validated: once a signature fails, those below it are not
  // checked (the set would not change), so a forged link costs one check however long the chain.
  const TScObtainCRLEvent noLookup;
  // The lowest certificate whose link and every link above it held: the constraints of a forged
  // authority bind nothing, and a certificate below a forged link is not judged by them (its
  // chain fails already), so a forged chain costs no constraint work.
  size_t held = certificates.size() - 1;
  for (size_t i = certificates.size(); i-- > 0;) {
    certificates[i]->CheckStatus(noLookup, i + 1 < certificates.size() ? certificates[i + 1] : nullptr, status);
    if (!status.Contains(csInvalidSignature)) held = i;
  }
  CheckPathLengths(certificates, held, status);
  CheckNameConstraints(certificates, held, status);
  // Revocation lists are looked up only for a chain whose certificates were each issued by the
  // authority above it, up to a self-signed root: the addresses a certificate nobody signed, or a
  // leaf signed, names are never visited.
  if (onObtainCRL && (status.Bits() & IssuanceFlags.Bits()) == 0) CheckRevocations(onObtainCRL, certificates, status);
}

void TScCertificateChain::CheckRevocations(const TScObtainCRLEvent& onObtainCRL,
                                           const std::vector<TScCertificate*>& certificates,
                                           TScCertificateStatusSet& status) {
  if (!onObtainCRL || certificates.size() > kMaxChainCertificates) return;
  TScCRLLookupScope lookups(0);
  for (size_t i = certificates.size() - 1; i-- > 0;)
    if (TScCertificateChain::DecodedExtensions(*certificates[i]) != nullptr)
      certificates[i]->CheckRevocation(onObtainCRL, certificates[i + 1], status);
}

void TScCertificate::CheckStatus(const TScObtainCRLEvent& onObtainCRL, TScCertificate* issuer,
                                 TScCertificateStatusSet& status) {
  const double now = NowUTC();
  if (GetNotBeforeUTC() > now || GetNotAfterUTC() < now) status.Include(csExpired);
  const std::shared_ptr<const TScExtensions> extensions = CheckedExtensions(*this, status);

  if (issuer == nullptr) {
    // A self-signed root: its critical extensions are checked, not its signature or revocation.
    if (GetSelfSigned()) {
      status.Exclude(csUntrustedRoot);
      if (extensions != nullptr) FlagUnknownCriticalExtensions(*extensions, status);
      return;
    }
  } else if (const std::shared_ptr<const TScExtensions> issuerExtensions = TScCertificateChain::DecodedExtensions(*issuer);
             issuerExtensions == nullptr) {
    // The issuer's own check flags what does not decode; its name and signature still count.
    FlagUndecodableExtensions(*issuer, status);
    if (!GetIssuerName()->IsEqual(issuer->GetSubjectName().get())) status.Include(csIssuerNotEqualSubject);
    if (!status.Contains(csInvalidSignature) && !VerifySignature(issuer)) status.Include(csInvalidSignature);
  } else {
    if (!GetIssuerName()->IsEqual(issuer->GetSubjectName().get())) status.Include(csIssuerNotEqualSubject);
    TScCertPoliciesExtension* policies =
        extensions != nullptr ? extensions->FindByClass<TScCertPoliciesExtension>() : nullptr;
    if (policies != nullptr && !policies->Critical) policies = nullptr;
    bool constraintsSeen = false;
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
    if (!status.Contains(csInvalidSignature) && !VerifySignature(issuer)) status.Include(csInvalidSignature);
  }

  // Signature strength, whatever the certificate's own key; pure Ed25519 has no separate hash.
  try {
    const std::shared_ptr<const TScSignatureAlgorithmIdentifier> algorithm = GetSignatureAlgorithm();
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

  if (extensions == nullptr) return;
  // Only a certificate its issuer issued as an authority (its key verified the signature, it is a
  // CA that may sign certificates, of the name the certificate gives) has its lists looked up. The
  // root is the caller's business here.
  TScCertificateStatusSet notIssued = TScCertificateChain::IssuanceFlags;
  notIssued.Exclude(csUntrustedRoot);
  if (onObtainCRL && issuer != nullptr && (status.Bits() & notIssued.Bits()) == 0)
    CheckRevocation(onObtainCRL, issuer, status);
  FlagUnknownCriticalExtensions(*extensions, status);
}

namespace {

// The delta list of names for baseCRL (held by the caller): what it revokes goes into reason, a
// TScCRLReason or -1, unless reason already holds removeFromCRL. A list that is no delta of that
// base (one kept from an earlier base, one of a newer base than the list at hand, an older one
// replayed, a complete list) decides nothing and counts as absent, as one that cannot be
// fetched: the base decides alone.
void CheckDelta(TScCertificate& certificate, const TScObtainCRLEvent& onObtainCRL, const TScGeneralNames& names,
                TScCRL& baseCRL, TScCertificate* issuer, TScCertificateStatusSet& status, int8_t& reason) {
  TScCRLRef delta = Ask(onObtainCRL, &certificate, names, false);
  if (!delta) return;
  if (IsStale(*delta)) {
    delta = Ask(onObtainCRL, &certificate, names, true);
    if (!delta) {
      status.Include(csCRLNotFound);
      return;
    }
  }
  // A list its issuer did not issue and sign is the list's fault, and decides nothing; nothing
  // more of it is read.
  if (!IssuedBy(*delta, issuer)) {
    status.Include(csCRLIsNotValid);
    return;
  }
  if (!MayDecide(*delta)) {
    status.Include(csCRLIsNotValid);
    return;
  }
  if (!baseCRL.IsDeltaFor(delta.get())) return;
  if (IsStale(*delta)) status.Include(csCRLIsNotValid);
  int8_t listed = crUnspecified;
  if (delta->IsRevoked(&certificate, listed) && reason != crRemoveFromCRL) reason = listed;
}

}  // namespace

void TScCertificate::CheckRevocation(const TScObtainCRLEvent& onObtainCRL, TScCertificate* issuer,
                                     TScCertificateStatusSet& status) {
  if (!onObtainCRL) throw EScError(seInvalidInputArgs);
  // Both from one content: a renewal in place may replace it meanwhile.
  const std::shared_ptr<const TScExtensions> extensions = GetExtensions();
  auto* points = extensions->FindByClass<TScCertCRLDistributionPointsExtension>();
  if (points == nullptr) return;
  auto* deltas = extensions->FindByClass<TScCertFreshestCRLExtension>();
  // The working state stays local; the outcome is published once at the end.
  int8_t reason = -1;
  struct TPublish {
    TScCertificate& certificate;
    int8_t& reason;
    ~TPublish() { certificate.RevocationReason = reason; }
  } publish{*this, reason};
  TScCRLLookupScope lookups(0);
  // The lists looked up for this certificate must be signed by its issuer to be kept.
  struct TIssuerOfLookups {
    TScCRLLookupScope& scope;
    TScCertificate* previous;
    ~TIssuerOfLookups() { scope.SetIssuer(previous); }
  } issuerOfLookups{*TScCRLLookupScope::Current(), TScCRLLookupScope::Current()->SetIssuer(issuer)};
  bool found = false;
  bool indirect = false;
  int32_t named = 0;
  TScCRLReasons covered = 0;
  for (int32_t i = 0; i < points->DistributionPoints.GetCount() && named < kMaxCRLPointsPerCertificate; ++i) {
    reason = -1;
    TScCRLDistributionPoint* point = points->DistributionPoints.GetDistributionPoint(i);
    // A point whose lists another authority issues (an indirect list) is not read: the certificate's
    // issuer cannot vouch for such a list, nor its own list answer for that point.
    if (point->CRLIssuer.GetCount() > 0) {
      indirect = true;
      continue;
    }
    if (point->DistributionPointName.GetCount() == 0) continue;
    ++named;
    // The list is held here until the point is done, whatever the lookups for its deltas do.
    TScCRLRef crl = Ask(onObtainCRL, this, point->DistributionPointName, false);
    if (!crl) continue;
    if (IsStale(*crl)) {
      crl = Ask(onObtainCRL, this, point->DistributionPointName, true);
      if (!crl) continue;
    }
    found = true;
    // The issuer's signature first, checked on the list's bytes as they came: a list the issuer
    // did not issue and sign is the list's fault, not the certificate's, and decides nothing.
    // Its entries and extensions, the forger's choice, are never decoded, nor its deltas looked up.
    if (!IssuedBy(*crl, issuer)) {
      status.Include(csCRLIsNotValid);
      continue;
    }
    // A list not yet issued, or with a critical extension not processed, decides nothing.
    if (!MayDecide(*crl)) {
      status.Include(csCRLIsNotValid);
      continue;
    }
    // A delta lists only the changes since its base: served in a complete list's place it decides
    // nothing (the revocations made before its base would go unseen).
    if (crl->GetCrlExtensions()->FindByClass<TScCRLDeltaIndicatorExtension>() != nullptr) {
      status.Include(csCRLIsNotValid);
      continue;
    }
    // Nothing fresher was offered: the outdated list is reported, and what it revokes stays revoked.
    if (IsStale(*crl)) status.Include(csCRLIsNotValid);
    if (!crl->IsValidFor(this, point))
      status.Include(csCRLIsNotValid);
    else
      covered |= CoveredReasons(*crl, *point);
    bool deltaChecked = true;
    if (deltas != nullptr && deltas->DistributionPoints.GetCount() > i) {
      TScCRLDistributionPoint* delta = deltas->DistributionPoints.GetDistributionPoint(i);
      if (delta->DistributionPointName.GetCount() == 0) {
        status.Include(csCRLIsNotValid);
        deltaChecked = false;
      } else {
        CheckDelta(*this, onObtainCRL, delta->DistributionPointName, *crl, issuer, status, reason);
      }
    }
    if (!deltaChecked) continue;
    auto* fresh = crl->GetCrlExtensions()->FindByClass<TScCertFreshestCRLExtension>();
    if (fresh != nullptr) {
      for (int32_t k = 0; k < fresh->DistributionPoints.GetCount() && k < kMaxCRLPointsPerCertificate; ++k) {
        TScCRLDistributionPoint* delta = fresh->DistributionPoints.GetDistributionPoint(k);
        if (delta->DistributionPointName.GetCount() == 0)
          status.Include(csCRLIsNotValid);
        else
          CheckDelta(*this, onObtainCRL, delta->DistributionPointName, *crl, issuer, status, reason);
      }
    }
    int8_t listed = crUnspecified;
    if (crl->IsRevoked(this, listed) && reason != crRemoveFromCRL) reason = listed;
    if (reason != -1 && reason != crRemoveFromCRL) {
      status.Include(csCertificateIsRevoked);
      return;
    }
  }
  if (!found && named > 0) status.Include(csCRLNotFound);
  // Lists limited to some reasons leave the others undecided: not revoked is not known then.
  if (found && (covered & kAllReasons) != kAllReasons) status.Include(csCRLIsNotValid);
  // So do the points of indirect lists, unless the lists read cover every reason without them.
  if (indirect && (covered & kAllReasons) != kAllReasons) status.Include(csCRLIsNotValid);
}

void TScCertificate::CheckDeltaCRL(const TScObtainCRLEvent& onObtainCRL, const TScGeneralNames& names,
                                   TScCRL* baseCRL, TScCertificate* issuer, TScCertificateStatusSet& status) {
  if (baseCRL == nullptr || !onObtainCRL) throw EScError(seInvalidInputArgs);
  int8_t reason = RevocationReason;
  CheckDelta(*this, onObtainCRL, names, *baseCRL, issuer, status, reason);
  RevocationReason = reason;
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

std::shared_ptr<const TScExtensions> TScCertificateChain::DecodedExtensions(TScCertificate& certificate) {
  try {
    return certificate.GetExtensions();
  } catch (const EScError& e) {
    if (e.ErrorCode() != seWrongExtensionData) throw;
    return nullptr;
  }
}

}  // namespace zbx::secure
