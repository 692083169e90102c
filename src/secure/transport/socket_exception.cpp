#include "secure/transport/socket_exception.h"

#include "secure/base/clone_exception.h"

namespace zbx::secure {
namespace {

std::exception_ptr CloneSocketException(const Exception& source) {
  const auto& socketError = static_cast<const SocketException&>(source);
  return std::make_exception_ptr(SocketException(socketError.Message(), socketError.ErrorCode()));
}

}  // namespace

void RegisterSocketExceptionCloner() { RegisterExceptionCloner("SocketException", CloneSocketException); }

void UnregisterSocketExceptionCloner() { UnregisterExceptionCloner("SocketException"); }

}  // namespace zbx::secure
