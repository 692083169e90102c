#pragma once
// The package's exception classes without a code: misuse (ArgumentException,
// InvalidOperationException), cancelled transfers (OperationCanceledException) and the two that
// only CloneException recognises. Each carries only its message.
#include <string>

#include "platform/exception.h"

namespace zbx::secure {

class ArgumentException : public Exception {
public:
  ArgumentException() : Exception(std::string()) {}  // CreateEmpty
  explicit ArgumentException(std::string message) : Exception(std::move(message)) {}
  const char* ClassName() const noexcept override { return "ArgumentException"; }
};

#define ZBX_SECURE_EXCEPTION(Name)                                      \
  class Name : public Exception {                                      \
  public:                                                              \
    using Exception::Exception;                                        \
    const char* ClassName() const noexcept override { return #Name; }  \
  }

ZBX_SECURE_EXCEPTION(InvalidDataException);
ZBX_SECURE_EXCEPTION(InvalidOperationException);
ZBX_SECURE_EXCEPTION(JSONException);
ZBX_SECURE_EXCEPTION(OperationCanceledException);

#undef ZBX_SECURE_EXCEPTION

// The message of OperationCanceledException raised for a cancelled token.
inline constexpr const char* kOperationCanceled = "Operation canceled";

}  // namespace zbx::secure
