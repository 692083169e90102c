// The errors of abstract and unsupported operations of the framework classes. Used by the data-access framework and
// the SQL engine.
#pragma once
#include <string_view>

namespace zbx {

// The errors of abstract and unsupported operations of the framework classes.

// EAbstractError "Abstract Error": an abstract operation that the engine did not supply.
[[noreturn]] void RaiseAbstractError();
// "The <method> function must be overriden" / "The <method> procedure must be overriden"
// (base exception), for the operations the framework names.
[[noreturn]] void RaiseFunctionNotOverridden(std::string_view method);
[[noreturn]] void RaiseProcedureNotOverridden(std::string_view method);
// "Operation is not supported by the database" (base exception).
[[noreturn]] void RaiseUnsupportedOperation();

}  // namespace zbx
