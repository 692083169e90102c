/*
 * Data types for two certificate extensions. The policies extension decodes into a list of
 * TScPolicy items, each holding an identifier and its qualifiers; the mappings extension decodes
 * into pairs of identifier objects. Decode clears the list and refills it from the DER value, and
 * GetValueText renders the list as numbered display text.
 */
#pragma once
// Certificate policies (with their CPS and user-notice qualifiers) and policy mappings. The
// chain check reads the policies of each certificate.
#include <memory>
#include <string>
#include <vector>

#include "secure/keys/certificate_extension.h"

namespace zbx::secure {

// Only the fields belonging to the identifier are filled: CPSuri for a CPS pointer, or
// Organization and ExplicitText for a user notice. The others stay empty.
struct TScQualifier {
  std::string QualifierId;
  std::string CPSuri;
  std::string Organization;
  std::string ExplicitText;
};

class TScPolicy : public TScPersistent {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;

  std::string PolicyIdentifier;
  std::vector<TScQualifier> Qualifiers;
};

// GetPolicy casts without any check and relies on the list holding only items of its item class.
class TScPolicyList : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TScPolicy::ClassInfo; }
  TScPolicy* GetPolicy(int32_t index) const { return static_cast<TScPolicy*>(GetItem(index)); }
};

// Both sides are identifier objects, so each carries its own friendly name.
class TScPolicyMapping : public TScPersistent {
public:
  static const TClassInfo ClassInfo;
  TScPolicyMapping() = default;
  TScPolicyMapping(std::string_view issuerDomainPolicy, std::string_view subjectDomainPolicy)
      : IssuerDomainPolicy(issuerDomainPolicy), SubjectDomainPolicy(subjectDomainPolicy) {}
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;

  TScOId IssuerDomainPolicy;
  TScOId SubjectDomainPolicy;
};

class TScPolicyMappingList : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TScPolicyMapping::ClassInfo; }
  // As with GetPolicy, the cast relies on the item class of the list.
  TScPolicyMapping* GetMapping(int32_t index) const { return static_cast<TScPolicyMapping*>(GetItem(index)); }
};

// 2.5.29.32. A qualifier other than a CPS pointer or a user notice is refused.
class TScCertPoliciesExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertPoliciesExtension>(); }
  std::string GetValueText() const override;

  TScPolicyList Policies;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

// 2.5.29.33.
class TScCertPolicyMappingsExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertPolicyMappingsExtension>(); }
  std::string GetValueText() const override;

  TScPolicyMappingList PolicyMappings;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

}  // namespace zbx::secure
