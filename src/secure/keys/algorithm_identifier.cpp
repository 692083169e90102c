// Algorithm identifiers.
#include "secure/keys/algorithm_identifier.h"

#include "secure/base/sc_error.h"

namespace zbx::secure {

// Its parent is TScPersistent, so object lists of the base class accept identifiers.
const TClassInfo TScASN1AlgorithmIdentifier::ClassInfo{"TScASN1AlgorithmIdentifier", &TScPersistent::ClassInfo};

std::unique_ptr<TScPersistent> TScASN1AlgorithmIdentifier::Clone() const {
  // The copy is always a plain identifier, even for a subclass, and its Parse does nothing.
  auto copy = std::make_unique<TScASN1AlgorithmIdentifier>();
  copy->Assign(this);
  return copy;
}

void TScASN1AlgorithmIdentifier::CheckReadOnly() const {
  if (readOnly_) throw EScError(seChangingReadOnlyObject);
}

void TScASN1AlgorithmIdentifier::SetReadOnly(bool value) {
  readOnly_ = value;
  // The OID's read-only flag follows the identifier's own.
  algorithm_->SetReadOnly(value);
}

void TScASN1AlgorithmIdentifier::Assign(const TScPersistent* source) {
  auto* other = dynamic_cast<const TScASN1AlgorithmIdentifier*>(source);
  // AssignError never returns, so other is non-null from here on.
  if (other == nullptr) AssignError(source);
  // The class check comes first, so a source of the wrong class is reported before a read-only
  // receiver.
  CheckReadOnly();
  algorithm_->Assign(other->algorithm_.get());
  parameters_ = other->parameters_;
  Parse();
}

void TScASN1AlgorithmIdentifier::DecodeFromLexem(TScLexemInfo& node) {
  const bool saved = readOnly_;
  // The identifier is made writable for the fill, and the saved flag is restored whether the fill
  // succeeds or throws.
  SetReadOnly(false);
  try {
    algorithm_->SetValue(node.GetLexemByName("Algorithm")->GetAsOID());
    TScLexemInfo* parameters = node.GetLexemByName("Parameters");
    if (parameters->GetIsNull())
      parameters_.clear();
    else
      parameters_ = parameters->GetEncoded();
    Parse();
  } catch (...) {
    SetReadOnly(saved);
    throw;
  }
  SetReadOnly(saved);
}

}  // namespace zbx::secure
