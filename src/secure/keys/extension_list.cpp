// The extension list and the table that picks an extension's class by its identifier.
#include "secure/keys/extension_list.h"

#include <utility>

#include "secure/keys/certificate_extension_kinds.h"

namespace zbx::secure {
namespace {

template <class T>
std::unique_ptr<TScCertificateExtension> CreateOf(std::string_view oid, bool critical, std::span<const uint8_t> value) {
  return TScCertificateExtension::Create<T>(oid, critical, value);
}

template <class T>
constexpr TScExtensionClass ClassOf() {
  return {&T::ClassInfo, &CreateOf<T>};
}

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
};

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
  if (node.GetIsNull()) return;
  for (int32_t i = 0; i < node.GetCount(); ++i) {
    TScLexemInfo* element = node.GetItem(i);
    const std::string oid = element->GetLexemByName("ExtnID")->GetAsOID();
    TScLexemInfo* critical = element->GetLexemByName("Critical");
    const bool isCritical = !critical->GetIsNull() && critical->GetAsBoolean();
    const std::vector<uint8_t> value = element->GetLexemByName("ExtnValue")->GetAsBytes();
    Add(ExtensionClassForOID(oid).Create(oid, isCritical, value));
  }
}

TScCertificateExtension* TScExtensions::FindByClass(const TClassInfo& cls) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TScCertificateExtension* extension = GetExtension(i);
    if (&extension->ClassType() == &cls) return extension;
  }
  return nullptr;
}

}  // namespace zbx::secure
