// The system ANSI code page's lead-byte test and its test override.
#include "platform/ansi_lead_bytes.h"

namespace zbx::platform {
namespace {
std::function<bool(uint8_t)>& Override() {
  static std::function<bool(uint8_t)> test;
  return test;
}
}  // namespace

bool IsAnsiLeadByte(uint8_t byte) {
  const auto& test = Override();
  return test ? test(byte) : false;  // 1252 is a single-byte page
}

void SetAnsiLeadByteOverride(std::function<bool(uint8_t)> test) { Override() = std::move(test); }

}  // namespace zbx::platform
