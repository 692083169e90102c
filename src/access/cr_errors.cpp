// The code of cr_errors.h: the errors of abstract and unsupported operations of the framework classes. Used by the
// data-access framework and the SQL engine.
#include "access/cr_errors.h"

#include <string>

#include "foundation/errors.h"

namespace zbx {

void RaiseAbstractError() { throw EAbstractError("Abstract Error"); }

void RaiseFunctionNotOverridden(std::string_view method) {
  throw Exception("The " + std::string(method) + " function must be overriden");
}

void RaiseProcedureNotOverridden(std::string_view method) {
  throw Exception("The " + std::string(method) + " procedure must be overriden");
}

void RaiseUnsupportedOperation() { throw Exception("Operation is not supported by the database"); }

}  // namespace zbx
