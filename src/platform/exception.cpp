#include "platform/exception.h"

namespace zbx {

std::string SystemErrorText(int code) {
  switch (code) {
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorInsufficientBuffer: return "The data area passed to a system call is too small.";
    case kErrorNoUnicodeTranslation:
      return "No mapping for the Unicode character exists in the target multi-byte code page.";
    default: return "";
  }
}

void EOSError::Raise(int code, const std::string& text) {
  if (code == 0) throw EOSError(0, "An operating system call failed.");
  throw EOSError(code, "System error, (OS Code " + std::to_string(code) + "):\r\n" + text);
}

void EOSError::Raise(int code) { Raise(code, SystemErrorText(code)); }

}  // namespace zbx
