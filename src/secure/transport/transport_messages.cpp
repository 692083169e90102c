// The code of transport_messages.h: the transports' named message strings. Used within the secure package.
#include "secure/transport/transport_messages.h"

#include <cstdarg>
#include <cstdio>

#include "platform/socket.h"

namespace zbx::secure {

std::string FormatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // A va_list can be walked only once, so the first pass measures the length on a copy. A negative
  // answer (an encoding failure) or 0 gives an empty string.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

std::string SocketErrorMessage(const char* format, int code) {
  // The code is passed twice, signed for %d and unsigned for %X, so -1 shows as "-1($FFFFFFFF)".
  return FormatMessage(format, platform::SocketErrorText(code).c_str(), code, static_cast<unsigned>(code));
}

std::string SocketErrorMessage(const char* format, const std::string& host, int code) {
  return FormatMessage(format, host.c_str(), platform::SocketErrorText(code).c_str(), code,
                       static_cast<unsigned>(code));
}

}  // namespace zbx::secure
