#pragma once
// SocketException: a transport failure with the socket error code (an errno value; 0 when the
// failure has no system code). Registered with CloneException at start-up, so a failure carried
// from a worker thread keeps its class and code.
#include <cstdint>
#include <string>

#include "platform/exception.h"

namespace zbx::secure {

class SocketException : public Exception {
public:
  explicit SocketException(std::string message, int32_t errorCode = 0)
      : Exception(std::move(message)), errorCode_(errorCode) {}
  int32_t ErrorCode() const noexcept { return errorCode_; }
  const char* ClassName() const noexcept override { return "SocketException"; }

private:
  int32_t errorCode_;
};

void RegisterSocketExceptionCloner();
void UnregisterSocketExceptionCloner();

}  // namespace zbx::secure
