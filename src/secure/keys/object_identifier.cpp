// Object identifier values.
#include "secure/keys/object_identifier.h"

#include "secure/base/sc_error.h"
#include "secure/keys/oid_names.h"

namespace zbx::secure {

// TScOId's class record names TScPersistent's record as its parent.
const TClassInfo TScOId::ClassInfo{"TScOId", &TScPersistent::ClassInfo};

std::unique_ptr<TScPersistent> TScOId::Clone() const {
  auto copy = std::make_unique<TScOId>();
  copy->Assign(this);
  return copy;
}

void TScOId::CheckReadOnly() const {
  if (readOnly_) throw EScError(seChangingReadOnlyObject);
}

// The read-only check runs before the self check, so assigning a read-only object to itself still
// raises seChangingReadOnlyObject. A source that is not a TScOId goes to AssignError.
void TScOId::Assign(const TScPersistent* source) {
  auto* other = dynamic_cast<const TScOId*>(source);
  if (other == nullptr) AssignError(source);
  CheckReadOnly();
  if (other == this) return;
  if (OnChanging) OnChanging(*this);
  value_ = other->value_;
  friendlyName_ = other->friendlyName_;
  if (OnChange) OnChange(*this);
}

// The friendly name is looked up again on each real change. Empty text clears it without a
// catalogue lookup.
void TScOId::SetValue(std::string_view text) {
  CheckReadOnly();
  if (text == value_) return;
  if (OnChanging) OnChanging(*this);
  value_.assign(text);
  friendlyName_ = text.empty() ? std::string() : OIDToFriendlyName(text);
  if (OnChange) OnChange(*this);
}

}  // namespace zbx::secure
