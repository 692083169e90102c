// The code of persistent.h: base of the objects that copy themselves into one another. Used by the foundation, the
// data-access framework and the secure package.
#include "foundation/persistent.h"

#include <string>

#include "foundation/errors.h"

namespace zbx {

void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

void TPersistent::AssignTo(TPersistent& dest) const { dest.AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  std::string sourceName = source ? source->ClassName() : "nil";
  throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName() + ".");
}

}  // namespace zbx
