// The code of socket_exception.h: SocketException: a transport failure with the socket error code (an errno value;
// 0 when the failure has no system code). Used within the secure package.
#include "secure/transport/socket_exception.h"

#include "secure/base/clone_exception.h"

namespace zbx::secure {
namespace {

// Another class that calls itself "SocketException" becomes a plain Exception with its message.
std::exception_ptr CloneSocketException(const Exception& source) {
  if (const auto* socketError = dynamic_cast<const SocketException*>(&source))
    return std::make_exception_ptr(SocketException(socketError->Message(), socketError->ErrorCode()));
  return std::make_exception_ptr(Exception(source.Message()));
}

}  // namespace

void RegisterSocketExceptionCloner() { RegisterExceptionCloner("SocketException", CloneSocketException); }

void UnregisterSocketExceptionCloner() { UnregisterExceptionCloner("SocketException"); }

}  // namespace zbx::secure
