// Revocation-list entries.
#include "secure/keys/revoked_certificate.h"

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/extension_list.h"

namespace zbx::secure {

const TClassInfo TScRevokedCertificate::ClassInfo{"TScRevokedCertificate", &TScPersistent::ClassInfo};

TScRevokedCertificate::TScRevokedCertificate() : crlEntryExtensions_(std::make_unique<TScExtensions>()) {}

TScRevokedCertificate::~TScRevokedCertificate() = default;

// The copy is made through Assign, so it carries the decoded extensions but no raw bytes.
std::unique_ptr<TScPersistent> TScRevokedCertificate::Clone() const {
  auto copy = std::make_unique<TScRevokedCertificate>();
  copy->Assign(this);
  return copy;
}

void TScRevokedCertificate::Assign(const TScPersistent* source) {
  auto* other = dynamic_cast<const TScRevokedCertificate*>(source);
  // A source of another class goes to AssignError, with nothing here changed before it.
  if (other == nullptr) {
    AssignError(source);
    return;
  }
  SerialNumber = other->SerialNumber;
  RevocationDate = other->RevocationDate;
  crlEntryExtensions_->Assign(other->crlEntryExtensions_.get());
  // The raw bytes are dropped so that a later GetCrlEntryExtensions does not decode them over the
  // extensions just copied.
  rawEntryExtensions_.clear();
}

TScExtensions& TScRevokedCertificate::GetCrlEntryExtensions() {
  if (!rawEntryExtensions_.empty()) {
    TScASN1Compiler compiler;
    bool parsed = false;
    // A parse that throws and a parse that returns false both end as seWrongDataFormat.
    try {
      parsed = compiler.Parse(asn1_EXTENSIONS_DESC, rawEntryExtensions_);
    } catch (const EScError&) {
      parsed = false;
    }
    if (!parsed) throw EScError(seWrongDataFormat);
    crlEntryExtensions_->DecodeFromLexem(*compiler.GetRootLexem());
    // This is cleared only after decoding succeeds, so after a failed decode the raw bytes stay
    // and are tried again on the next call.
    rawEntryExtensions_.clear();
  }
  return *crlEntryExtensions_;
}

}  // namespace zbx::secure
