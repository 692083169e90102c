#pragma once
// EScError, the package's coded exception: every failure of the secure-communications package
// that has a TScErrorCode is raised as one (the TLS alert error derives from it).
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/exception.h"
#include "secure/base/error_codes.h"
#include "foundation/format_text.h"

namespace zbx::secure {

class EScError : public Exception {
public:
  // The code's table text, unformatted.
  explicit EScError(TScErrorCode code) : Exception(std::string(ScErrorMessage(code))), errorCode_(code) {}
  EScError(TScErrorCode code, std::string message) : Exception(std::move(message)), errorCode_(code) {}

  // A free-text failure: code seInternalError.
  static EScError CreateMsg(std::string message) { return EScError(seInternalError, std::move(message)); }
  // The format filled with the arguments, under the given code.
  static EScError CreateFmt(std::string_view format, std::initializer_list<FormatArg> args, TScErrorCode code) {
    return EScError(code, FormatText(format, args));
  }
  // The code's table text filled with the arguments.
  static EScError CreateFmt(TScErrorCode code, std::initializer_list<FormatArg> args) {
    return EScError(code, FormatText(ScErrorMessage(code), args));
  }

  TScErrorCode ErrorCode() const noexcept { return errorCode_; }
  const char* ClassName() const noexcept override { return "EScError"; }

private:
  TScErrorCode errorCode_;
};

}  // namespace zbx::secure
