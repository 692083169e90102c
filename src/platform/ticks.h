// Milliseconds since an arbitrary start; the 32-bit form is the low 32 bits of the 64-bit one and wraps after ~49.7
// days. Used by the data-access framework and the SQL engine.
#pragma once
#include <cstdint>
#include <functional>

namespace zbx::platform {

// Milliseconds since an arbitrary start; the 32-bit form is the low 32 bits of the 64-bit one and
// wraps after ~49.7 days.
uint32_t GetTickCount32();
uint64_t GetTickCount64();

// Test hook: replaces the tick source of both counters; an empty function restores the system's.
// Safe to call while other threads read the ticks.
void SetTickOverride(std::function<uint64_t()> ticks);

}  // namespace zbx::platform
