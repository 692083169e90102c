// The extension list and the table that picks an extension's class by its identifier.
#include "secure/keys/extension_list.h"

#include <utility>

#include "secure/keys/certificate_extension_kinds.h"
#include "secure/keys/crl_extensions.h"
#include "secure/keys/distribution_point_extensions.h"
#include "secure/keys/info_access_extensions.h"
#include "secure/keys/name_constraints.h"
#include "secure/keys/policy_extensions.h"
#include "secure/keys/signed_certificate_timestamp.h"

namespace zbx::secure {
namespace {

// This adapter turns the templated Create into a plain function whose pointer fits
// TScExtensionFactory.
template <class T>
std::unique_ptr<TScCertificateExtension> CreateOf(std::string_view oid, bool critical, std::span<const uint8_t> value) {
  return TScCertificateExtension::Create<T>(oid, critical, value);
}

// Each entry pairs a class's identity with its factory, so the table needs no per-class code.
template <class T>
constexpr TScExtensionClass ClassOf() {
  return {&T::ClassInfo, &CreateOf<T>};
}

// The base class is the fallback for unlisted identifiers and keeps the value undecoded.
const TScExtensionClass kBaseClass = ClassOf<TScCertificateExtension>();

// Tried in this order; the identifiers compare as exact text.
const std::pair<std::string_view, TScExtensionClass> kClassByOID[] = {
    {"2.5.29.10", ClassOf<TScCertBasicConstraintsExtension>()},
    {"2.5.29.19", ClassOf<TScCertBasicConstraintsExtension>()},
    {"2.5.29.15", ClassOf<TScCertKeyUsageExtension>()},
    {"2.5.29.37", ClassOf<TScCertExtendedKeyUsageExtension>()},
    {"2.5.29.14", ClassOf<TScCertSubjectKeyIdExtension>()},
    {"2.5.29.35", ClassOf<TScCertAuthorityKeyIdExtension>()},
    {"2.5.29.1", ClassOf<TScCertAuthorityKeyIdExtension>()},
    {"2.5.29.17", ClassOf<TScCertSubjectAlternativeNameExtension>()},
    {"2.5.29.18", ClassOf<TScCertIssuerAlternativeNameExtension>()},
    {"2.5.29.9", ClassOf<TScCertSubjectDirectoryAttributesExtension>()},
    {"2.5.29.32", ClassOf<TScCertPoliciesExtension>()},
    {"2.5.29.33", ClassOf<TScCertPolicyMappingsExtension>()},
    {"2.5.29.30", ClassOf<TScCertNameConstraintsExtension>()},
    {"2.5.29.31", ClassOf<TScCertCRLDistributionPointsExtension>()},
    {"2.5.29.46", ClassOf<TScCertFreshestCRLExtension>()},
    {"1.3.6.1.5.5.7.1.1", ClassOf<TScCertAuthorityInfoAccessExtension>()},
    {"1.3.6.1.5.5.7.1.11", ClassOf<TScCertSubjectInfoAccessExtension>()},
    {"2.5.29.20", ClassOf<TScCRLNumberExtension>()},
    {"2.5.29.27", ClassOf<TScCRLDeltaIndicatorExtension>()},
    {"2.5.29.28", ClassOf<TScCRLIssuingDistributionPointExtension>()},
    {"2.5.29.21", ClassOf<TScCRLReasonCodeExtension>()},
    {"2.5.29.24", ClassOf<TScCRLInvalidityDateExtension>()},
    {"2.5.29.29", ClassOf<TScCRLCertificateIssuerExtension>()},
    {"1.3.6.1.4.1.11129.2.4.2", ClassOf<TScCertSignedCertificateTimestampListExtension>()},
};

// The base comes first and the alternative-name base is included, even though no identifier in
// kClassByOID maps to it.
const TScExtensionClass kAllClasses[] = {
    kBaseClass,
    ClassOf<TScCertBasicConstraintsExtension>(),
    ClassOf<TScCertKeyUsageExtension>(),
    ClassOf<TScCertExtendedKeyUsageExtension>(),
    ClassOf<TScCertSubjectKeyIdExtension>(),
    ClassOf<TScCertAuthorityKeyIdExtension>(),
    ClassOf<TScCertAlternativeNameExtension>(),
    ClassOf<TScCertSubjectAlternativeNameExtension>(),
    ClassOf<TScCertIssuerAlternativeNameExtension>(),
    ClassOf<TScCertSubjectDirectoryAttributesExtension>(),
    ClassOf<TScCertPoliciesExtension>(),
    ClassOf<TScCertPolicyMappingsExtension>(),
    ClassOf<TScCertNameConstraintsExtension>(),
    ClassOf<TScCertCRLDistributionPointsExtension>(),
    ClassOf<TScCertFreshestCRLExtension>(),
    ClassOf<TScCertAuthorityInfoAccessExtension>(),
    ClassOf<TScCertSubjectInfoAccessExtension>(),
    ClassOf<TScCRLNumberExtension>(),
    ClassOf<TScCRLDeltaIndicatorExtension>(),
    ClassOf<TScCRLIssuingDistributionPointExtension>(),
    ClassOf<TScCRLReasonCodeExtension>(),
    ClassOf<TScCRLInvalidityDateExtension>(),
    ClassOf<TScCRLCertificateIssuerExtension>(),
    ClassOf<TScCertSignedCertificateTimestampListExtension>(),
};

}  // namespace

const TScExtensionClass& ExtensionClassForOID(std::string_view oid) {
  for (const auto& [text, cls] : kClassByOID)
    if (text == oid) return cls;
  return kBaseClass;
}

std::span<const TScExtensionClass> ExtensionClasses() { return kAllClasses; }

void TScExtensions::DecodeFromLexem(TScLexemInfo& node) {
  Clear();
  // An absent extension list leaves the list empty after the Clear.
  if (node.GetIsNull()) return;
  for (int32_t i = 0; i < node.GetCount(); ++i) {
    TScLexemInfo* element = node.GetItem(i);
    const std::string oid = element->GetLexemByName("ExtnID")->GetAsOID();
    TScLexemInfo* critical = element->GetLexemByName("Critical");
    // A missing Critical field reads as false.
    const bool isCritical = !critical->GetIsNull() && critical->GetAsBoolean();
    const std::vector<uint8_t> value = element->GetLexemByName("ExtnValue")->GetAsBytes();
    // The kind's factory decodes the value. A failure raises out of the loop, leaving only the
    // elements added before it.
    Add(ExtensionClassForOID(oid).Create(oid, isCritical, value));
  }
}

TScCertificateExtension* TScExtensions::FindByClass(const TClassInfo& cls) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TScCertificateExtension* extension = GetExtension(i);
    // Classes are matched by the address of their ClassInfo. A search for
    // TScCertCRLDistributionPointsExtension therefore skips a TScCertFreshestCRLExtension.
    if (&extension->ClassType() == &cls) return extension;
  }
  return nullptr;
}

}  // namespace zbx::secure
