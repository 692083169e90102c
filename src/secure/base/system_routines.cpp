// Home folder, zone offset and Unix time over the platform's clock and zone rules.
#include "secure/base/system_routines.h"

#include <cstdlib>

#include "platform/time_zone.h"

namespace zbx::secure {

std::string GetHomeDirectory() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::string(home) : std::string();
}

double GetLocalTimeZoneOffset() {
  return platform::LocalBiasMinutesAt(platform::CurrentUnixSeconds()) / 1440.0;
}

uint32_t GetUnixTime() { return static_cast<uint32_t>(platform::CurrentUnixSeconds()); }

}  // namespace zbx::secure
