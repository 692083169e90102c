// Certificate policies and policy mappings.
#include "secure/keys/policy_extensions.h"

#include "secure/base/sc_error.h"
#include "secure/keys/oid_names.h"

namespace zbx::secure {
namespace {

// These are the only two qualifier identifiers ReadQualifier accepts, and GetValueText prints the
// contents of these two alone.
constexpr std::string_view kCPSQualifier = "1.3.6.1.5.5.7.2.1";
constexpr std::string_view kUserNoticeQualifier = "1.3.6.1.5.5.7.2.2";

// An identifier the catalogue does not know comes back as its dotted text unchanged.
std::string FriendlyOrDotted(const std::string& oid) {
  std::string name = OIDToFriendlyName(oid);
  return name.empty() ? oid : name;
}

// The text of a string CHOICE below node; empty when it is absent.
std::string OptionalText(TScLexemInfo& node, std::string_view name) {
  // A null node gives empty text; otherwise the text comes from whichever string alternative was
  // chosen.
  TScLexemInfo* item = node.GetLexemByName(name);
  if (item->GetIsNull()) return {};
  return item->GetChosen()->GetAsString();
}

// The chosen alternative must match the qualifier identifier: a CPS identifier with a UserNotice
// alternative raises seWrongExtensionData, as does any other identifier. A single such qualifier
// therefore fails the whole extension.
TScQualifier ReadQualifier(TScLexemInfo& element) {
  TScQualifier q;
  q.QualifierId = element.GetLexemByName("QualifierId")->GetAsOID();
  TScLexemInfo* chosen = element.GetLexem("Qualifier");
  if (q.QualifierId == kCPSQualifier) {
    if (chosen->Name != "CPSuri") throw EScError(seWrongExtensionData);
    q.CPSuri = chosen->GetAsString();
  } else if (q.QualifierId == kUserNoticeQualifier) {
    if (chosen->Name != "UserNotice") throw EScError(seWrongExtensionData);
    q.Organization = OptionalText(*chosen, "Organization");
    q.ExplicitText = OptionalText(*chosen, "ExplicitText");
  } else {
    throw EScError(seWrongExtensionData);
  }
  return q;
}

}  // namespace

const TClassInfo TScPolicy::ClassInfo{"TScPolicy", &TScPersistent::ClassInfo};
const TClassInfo TScPolicyMapping::ClassInfo{"TScPolicyMapping", &TScPersistent::ClassInfo};
const TClassInfo TScCertPoliciesExtension::ClassInfo{"TScCertPoliciesExtension", &TScCertificateExtension::ClassInfo};
const TClassInfo TScCertPolicyMappingsExtension::ClassInfo{"TScCertPolicyMappingsExtension",
                                                           &TScCertificateExtension::ClassInfo};

std::unique_ptr<TScPersistent> TScPolicy::Clone() const {
  auto copy = std::make_unique<TScPolicy>();
  copy->Assign(this);
  return copy;
}

// Only the exact class is accepted, compared by the identity of its class record, so instances of
// a derived class go to AssignError. The identifier and the qualifier vector are copied by value.
void TScPolicy::Assign(const TScPersistent* source) {
  if (source == nullptr || &source->ClassType() != &ClassInfo) AssignError(source);
  auto* other = static_cast<const TScPolicy*>(source);
  PolicyIdentifier = other->PolicyIdentifier;
  Qualifiers = other->Qualifiers;
}

std::unique_ptr<TScPersistent> TScPolicyMapping::Clone() const {
  auto copy = std::make_unique<TScPolicyMapping>();
  copy->Assign(this);
  return copy;
}

void TScPolicyMapping::Assign(const TScPersistent* source) {
  if (source == nullptr || &source->ClassType() != &ClassInfo) AssignError(source);
  auto* other = static_cast<const TScPolicyMapping*>(source);
  // Copying through TScOId::Assign carries the friendly names too. It also obeys each target
  // identifier's read-only flag and fires its change callbacks.
  IssuerDomainPolicy.Assign(&other->IssuerDomainPolicy);
  SubjectDomainPolicy.Assign(&other->SubjectDomainPolicy);
}

// The old policies are cleared before parsing, so a repeated decode replaces them rather than
// appending to them.
void TScCertPoliciesExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  Policies.Clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_CERTIFICATE_POLICIES_EXTENSION_DESC, value);
  TScLexemInfo* policies = compiler.GetLexem("Policies");
  for (int32_t i = 0; i < policies->GetCount(); ++i) {
    TScLexemInfo* element = policies->GetItem(i);
    auto policy = std::make_unique<TScPolicy>();
    policy->PolicyIdentifier = element->GetLexemByName("Identifier")->GetAsOID();
    TScLexemInfo* qualifiers = element->GetLexemByName("Qualifiers");
    // A policy without qualifiers keeps an empty vector.
    if (!qualifiers->GetIsNull())
      for (int32_t j = 0; j < qualifiers->GetCount(); ++j) policy->Qualifiers.push_back(ReadQualifier(*qualifiers->GetItem(j)));
    Policies.Add(std::move(policy));
  }
}

// Policies are numbered from 1 and separated by "; \r\n", and qualifiers are numbered
// "[policy,qualifier]". One policy with one CPS qualifier, for example, gives "[1]Certificate
// Policy: \r\nPolicy Identifier=…; \r\n[1,1]Policy Qualifier Info: \r\nPolicy Qualifier Id=…;
// Qualifier: " followed by the URI.
std::string TScCertPoliciesExtension::GetValueText() const {
  std::string out;
  for (int32_t i = 0; i < Policies.GetCount(); ++i) {
    const TScPolicy& policy = *Policies.GetPolicy(i);
    const std::string index = std::to_string(i + 1);
    if (i) out += "; \r\n";
    out += "[" + index + "]Certificate Policy: \r\nPolicy Identifier=" + FriendlyOrDotted(policy.PolicyIdentifier);
    for (size_t j = 0; j < policy.Qualifiers.size(); ++j) {
      const TScQualifier& q = policy.Qualifiers[j];
      out += "; \r\n[" + index + "," + std::to_string(j + 1) + "]Policy Qualifier Info: \r\nPolicy Qualifier Id=" +
             FriendlyOrDotted(q.QualifierId) + "; Qualifier: ";
      if (q.QualifierId == kCPSQualifier) {
        out += q.CPSuri;
      } else if (q.QualifierId == kUserNoticeQualifier) {
        // The organization appears only when it is not empty, while the explicit text label is
        // always written, even when the text is empty.
        if (!q.Organization.empty()) out += "Organization=" + q.Organization + "; ";
        out += "Explicit Text=" + q.ExplicitText;
      }
    }
  }
  return out;
}

void TScCertPolicyMappingsExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  PolicyMappings.Clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_POLICY_MAPPINGS_EXTENSION_DESC, value);
  TScLexemInfo* mappings = compiler.GetLexem("PolicyMappings");
  for (int32_t i = 0; i < mappings->GetCount(); ++i) {
    TScLexemInfo* element = mappings->GetItem(i);
    // The TScOId constructors set their values through SetValue, so each mapping looks up its
    // friendly names as it is built.
    PolicyMappings.Add(std::make_unique<TScPolicyMapping>(element->GetLexemByName("IssuerDomainPolicy")->GetAsOID(),
                                                          element->GetLexemByName("SubjectDomainPolicy")->GetAsOID()));
  }
}

// Each side shows its catalogue name or its dotted text, and mappings are separated by "; \r\n".
std::string TScCertPolicyMappingsExtension::GetValueText() const {
  std::string out;
  for (int32_t i = 0; i < PolicyMappings.GetCount(); ++i) {
    const TScPolicyMapping& m = *PolicyMappings.GetMapping(i);
    if (i) out += "; \r\n";
    out += "Issuer Domain Policy=" + m.IssuerDomainPolicy.GetFriendlyName() +
           ", Subject Domain Policy=" + m.SubjectDomainPolicy.GetFriendlyName();
  }
  return out;
}

}  // namespace zbx::secure
