#include "platform/ticks.h"

#include <chrono>

namespace zbx::platform {

uint64_t GetTickCount64() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint32_t GetTickCount32() { return static_cast<uint32_t>(GetTickCount64()); }

}  // namespace zbx::platform
