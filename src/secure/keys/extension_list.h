#pragma once
// TScExtensions: the extensions of a certificate, revocation list or revoked entry, one object
// of the kind its identifier names (the raw base for others), looked up by exact class.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "secure/keys/certificate_extension.h"

namespace zbx::secure {

using TScExtensionFactory = std::unique_ptr<TScCertificateExtension> (*)(std::string_view oid, bool critical,
                                                                         std::span<const uint8_t> value);

// A class of extension: its identity and its virtual constructor.
struct TScExtensionClass {
  const TClassInfo* Info;
  TScExtensionFactory Create;
};

class TScExtensions : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TScCertificateExtension::ClassInfo; }
  TScCertificateExtension* GetExtension(int32_t index) const {
    return static_cast<TScCertificateExtension*>(GetItem(index));
  }

  // Replaces the content with one extension per element of a parsed extension list
  // (SEQ[] {SEQ {"ExtnID" OID, "Critical" OPTIONAL BOOL, "ExtnValue" OCTSTR}}). A value its kind
  // cannot read raises; the extensions decoded before it stay.
  void DecodeFromLexem(TScLexemInfo& node);

  // The first extension whose class is exactly cls (a descendant does not match), or null.
  TScCertificateExtension* FindByClass(const TClassInfo& cls) const;
  template <class T>
  T* FindByClass() const {
    return static_cast<T*>(FindByClass(T::ClassInfo));
  }
};

// The class for an identifier (exact text); the base for any identifier not in the table.
const TScExtensionClass& ExtensionClassForOID(std::string_view oid);
// Every extension class: the base, the kinds of the table and the alternative-name base.
std::span<const TScExtensionClass> ExtensionClasses();

}  // namespace zbx::secure
