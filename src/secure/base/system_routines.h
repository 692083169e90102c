#pragma once
// Small system services of the secure package: the home folder, the local zone offset, the Unix
// time of TLS randoms and session tickets, and entering and leaving its critical sections.
#include <cstdint>
#include <mutex>
#include <string>

namespace zbx::secure {

// The environment variable HOME, "" when unset.
std::string GetHomeDirectory();

// Local time minus UTC now, as a fraction of a day (east of Greenwich positive), daylight
// saving included.
double GetLocalTimeZoneOffset();

// Whole seconds since 1970-01-01 00:00 UTC, as an unsigned 32-bit count (right until 2106).
uint32_t GetUnixTime();

// The package's critical sections are re-entrant.
using TCriticalSection = std::recursive_mutex;
inline void AcquireLock(TCriticalSection& lock) { lock.lock(); }
inline void ReleaseLock(TCriticalSection& lock) { lock.unlock(); }

}  // namespace zbx::secure
