#pragma once
// The lead bytes of the system ANSI code page's two-byte characters, for byte-wise text routines
// (the secure package's wildcard masks). Code page 1252 has none; tests inject another page's.
#include <cstdint>
#include <functional>

namespace zbx::platform {

bool IsAnsiLeadByte(uint8_t byte);

// Test hook: replaces the lead-byte test; an empty function restores the system's.
void SetAnsiLeadByteOverride(std::function<bool(uint8_t)> test);

}  // namespace zbx::platform
