// The code of errors.h: the data-access error: a message and a numeric code. Used across the library.
#include "foundation/errors.h"

#include "platform/ticks.h"

namespace zbx {

bool TColumnsChangedRetry::Again() {
  const uint64_t now = platform::GetTickCount64();
  if (!met_) {
    met_ = true;
    firstMs_ = now;
  }
  return now - firstMs_ < kTimeMs;
}

void AssertionFailed(const char* module, const char* condition, const char* file, int line) {
  throw EAssertionFailed(std::string("Assertion failure in ") + module + " (" + condition + ", " + file +
                         ", line " + std::to_string(line) + ")");
}

void AssertionFailedText(const char* module, const std::string& message) {
  throw EAssertionFailed(message + " (" + module + ")");
}

}  // namespace zbx
