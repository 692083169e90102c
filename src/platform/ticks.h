#pragma once
#include <cstdint>

namespace zbx::platform {

// Milliseconds since an arbitrary start; the 32-bit form wraps after ~49.7 days.
uint32_t GetTickCount32();
uint64_t GetTickCount64();

}  // namespace zbx::platform
