// Authority and subject information access.
#include "secure/keys/info_access_extensions.h"

namespace zbx::secure {
namespace {

// The (method, location) pairs of the parsed value's root item.
void DecodeAccess(TScInfoAccessList& list, TScASN1Compiler& compiler, std::string_view root) {
  // The root lexem holds the parsed sequence of AccessDescription elements.
  TScLexemInfo* items = compiler.GetLexem(root);
  for (int32_t i = 0; i < items->GetCount(); ++i) {
    TScLexemInfo* pair = items->GetItem(i)->GetLexemByName("AccessDescription");
    auto access = std::make_unique<TScInfoAccess>();
    // The access method is kept as its OID value.
    access->AccessMethod.SetValue(pair->GetLexemByName("AccessMethod")->GetAsOID());
    // The location is decoded as one general name.
    access->AccessLocation.DecodeFromLexem(*pair->GetLexem("AccessLocation"));
    // Each entry is added to the list only after both its parts have decoded.
    list.Add(std::move(access));
  }
}

std::string AccessText(const TScInfoAccessList& list, std::string_view heading) {
  std::string out;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const TScInfoAccess& access = *list.GetInfoAccess(i);
    // Entries after the first are separated by "; " and a CRLF.
    if (i) out += "; \r\n";
    // Each entry is numbered from 1, for example "[1]Subject Info Access \r\nAccess
    // Method=<friendly name> (<oid>); \r\nAlternative Name: <name text>".
    out += "[" + std::to_string(i + 1) + "]" + std::string(heading) + " \r\nAccess Method=" +
           access.AccessMethod.GetFriendlyName() + " (" + access.AccessMethod.GetValue() +
           "); \r\nAlternative Name: " + access.AccessLocation.GetText();
  }
  return out;
}

}  // namespace

const TClassInfo TScInfoAccess::ClassInfo{"TScInfoAccess", &TScPersistent::ClassInfo};
const TClassInfo TScCertAuthorityInfoAccessExtension::ClassInfo{"TScCertAuthorityInfoAccessExtension",
                                                                &TScCertificateExtension::ClassInfo};
const TClassInfo TScCertSubjectInfoAccessExtension::ClassInfo{"TScCertSubjectInfoAccessExtension",
                                                              &TScCertificateExtension::ClassInfo};

std::unique_ptr<TScPersistent> TScInfoAccess::Clone() const {
  auto copy = std::make_unique<TScInfoAccess>();
  copy->Assign(this);
  return copy;
}

void TScInfoAccess::Assign(const TScPersistent* source) {
  // The source must be exactly a TScInfoAccess; a derived class is also rejected.
  if (source == nullptr || &source->ClassType() != &ClassInfo) AssignError(source);
  auto* other = static_cast<const TScInfoAccess*>(source);
  AccessMethod.Assign(&other->AccessMethod);
  AccessLocation.Assign(&other->AccessLocation);
}

void TScCertAuthorityInfoAccessExtension::Decode(std::span<const uint8_t> value) {
  // The list is cleared before parsing, so decoding again replaces the earlier entries rather than
  // adding to them.
  MarkDecoded();
  AccessDescriptions.Clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC, value);
  // "AuthorityInfoAccess" must match the root name in the description that was just parsed.
  DecodeAccess(AccessDescriptions, compiler, "AuthorityInfoAccess");
}

std::string TScCertAuthorityInfoAccessExtension::GetValueText() const {
  return AccessText(AccessDescriptions, "Authority Info Access");
}

void TScCertSubjectInfoAccessExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  AccessDescriptions.Clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_SUBJECT_INFO_ACCESS_EXTENSION_DESC, value);
  // Same steps as the authority extension, with the subject description and its root name.
  DecodeAccess(AccessDescriptions, compiler, "SubjectInfoAccess");
}

std::string TScCertSubjectInfoAccessExtension::GetValueText() const {
  return AccessText(AccessDescriptions, "Subject Info Access");
}

}  // namespace zbx::secure
