// Fills `count` bytes from the operating system's random source (getrandom(2)). Used by the data-access framework,
// the secure package and the SQL engine.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zbx::platform {

// Fills `count` bytes from the operating system's random source (getrandom(2)).
// Raises EOSError when the source fails.
void GetRandomBytes(void* buffer, size_t count);

}  // namespace zbx::platform
