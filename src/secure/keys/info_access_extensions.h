/*
 * Declares a persistent access description that pairs a method identifier with a general name, a
 * typed list of such descriptions, and two certificate extensions that each hold one list. The
 * list reports TScInfoAccess as its item class and casts stored items back to it. Each extension
 * fills AccessDescriptions in Decode from the extension's encoded value and renders the list
 * through GetValueText. Clone builds a copy of the extension's own class.
 */
#pragma once
// Authority and subject information access: where to find the issuer's certificate, the OCSP
// responder or the subject's repository, as (method, location) pairs.
#include <memory>
#include <string>

#include "secure/keys/certificate_extension.h"
#include "secure/keys/general_name.h"

namespace zbx::secure {

class TScInfoAccess : public TScPersistent {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;

  TScOId AccessMethod;
  TScGeneralName AccessLocation;
};

class TScInfoAccessList : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TScInfoAccess::ClassInfo; }
  // The static_cast holds only while every stored item was created from the class GetItemClass
  // reports.
  TScInfoAccess* GetInfoAccess(int32_t index) const { return static_cast<TScInfoAccess*>(GetItem(index)); }
};

// 1.3.6.1.5.5.7.1.1.
class TScCertAuthorityInfoAccessExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertAuthorityInfoAccessExtension>(); }
  std::string GetValueText() const override;

  TScInfoAccessList AccessDescriptions;

protected:
  // Fills AccessDescriptions from the extension's encoded value.
  void Decode(std::span<const uint8_t> value) override;
};

// 1.3.6.1.5.5.7.1.11.
class TScCertSubjectInfoAccessExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertSubjectInfoAccessExtension>(); }
  std::string GetValueText() const override;

  TScInfoAccessList AccessDescriptions;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

}  // namespace zbx::secure
