#pragma once
// CloneException: a copy of an exception of the same class and data, to raise again on the
// thread that waits for a worker. The transport registers its own classes here at start-up,
// so this base never links upward.
#include <exception>
#include <string_view>

#include "platform/exception.h"

namespace zbx::secure {

using ExceptionCloner = std::exception_ptr (*)(const Exception& source);

// Clones exceptions whose ClassName() is `className`; replaces an earlier cloner of that name.
void RegisterExceptionCloner(std::string_view className, ExceptionCloner cloner);
void UnregisterExceptionCloner(std::string_view className);

// None for none. EScError keeps its code; the package's exception classes and the registered
// ones keep their class; any other class becomes a plain Exception with the message.
std::exception_ptr CloneException(const Exception* source);

}  // namespace zbx::secure
