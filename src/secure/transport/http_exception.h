#pragma once
// The HTTP status enumeration (65 ordinals in a fixed order, 64 = any other code) and
// HttpException, the failure that carries a status and the error response's text. Registered
// with CloneException at start-up.
#include <cstdint>
#include <string>

#include "platform/exception.h"

namespace zbx::secure {

using TScHttpStatusCode = uint8_t;
constexpr TScHttpStatusCode kHttpStatusOther = 64;
constexpr int32_t kHttpStatusCount = 65;

// The first ordinal whose code is `status`; 64 when none is.
TScHttpStatusCode HttpStatusCodeOf(int32_t status);
// The numeric code of an ordinal; 0 for 64 and beyond.
int32_t HttpStatusNumber(TScHttpStatusCode ordinal);

class HttpException : public Exception {
public:
  explicit HttpException(std::string message) : Exception(std::move(message)) {}
  HttpException(int32_t statusCode, std::string message) : Exception(std::move(message)), status_(statusCode) {}
  HttpException(int32_t statusCode, std::string message, std::string responseText)
      : Exception(std::move(message)), status_(statusCode), responseText_(std::move(responseText)) {}

  const char* ClassName() const noexcept override { return "HttpException"; }
  TScHttpStatusCode StatusCode() const noexcept { return HttpStatusCodeOf(status_); }
  int32_t StatusNumber() const noexcept { return status_; }
  const std::string& ResponseText() const noexcept { return responseText_; }

private:
  int32_t status_ = 0;
  std::string responseText_;
};

void RegisterHttpExceptionCloner();
void UnregisterHttpExceptionCloner();

}  // namespace zbx::secure
