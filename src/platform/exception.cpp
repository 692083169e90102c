// The code of exception.h: root of every exception the library raises. Used across the library.
#include "platform/exception.h"

#include <cerrno>
#include <cstring>

namespace zbx {

std::string SystemErrorText(int code) {
  if (code == 0) return std::string();
  if (code == kErrorSharingViolation)
    return "The process cannot access the file because it is being used by another process.";
  char buffer[256];
  // The GNU strerror_r: the text may be a static string instead of the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

int ErrorFromErrno(int errnoValue) { return errnoValue != 0 ? errnoValue : EIO; }

std::string SystemErrorMessage(int code, const std::string& text) {
  const char* name = strerrorname_np(code);
  return "System error " + std::to_string(code) + (name ? std::string(" (") + name + ")" : std::string()) + ": " + text;
}

void EOSError::Raise(int code, const std::string& text) {
  if (code == 0) throw EOSError(0, "An operating system call failed.");
  throw EOSError(code, SystemErrorMessage(code, text));
}

void EOSError::Raise(int code) { Raise(code, SystemErrorText(code)); }

}  // namespace zbx
