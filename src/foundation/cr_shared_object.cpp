// The code of cr_shared_object.h: shared value of the data-access layer: a shared object with a null flag (True
// after construction) and a text form. Used by vector_value.h.
#include "foundation/cr_shared_object.h"

#include "foundation/errors.h"

namespace zbx {

std::string TCRSharedObject::GetAsString() const { throw EAbstractError("Abstract Error"); }

void TCRSharedObject::SetAsString(std::string_view) { isNull_ = false; }

void TCRSharedObject::Assign(const TCRSharedObject& source) { isNull_ = source.isNull_; }

}  // namespace zbx
