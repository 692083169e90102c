// GetUnixTime (UTC seconds) and GetLocalTimeZoneOffset under several zones.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "secure/base/system_routines.h"
#include "time_zone_guard.h"

namespace zbx::secure {
namespace {

// GetUnixTime must stay within a second of time() even under a zone that is not UTC; 3000000000
// exceeds the signed 32-bit range.
TEST(ScTime, UnixTimeCountsUtc) {
  TimeZoneGuard zone;
  zone.Set("Europe/Berlin");
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(std::llabs(static_cast<int64_t>(GetUnixTime()) - now), 1);
  // Past 2038 the unsigned count goes on.
  platform::SetClockOverride([] { return int64_t{3000000000}; });
  EXPECT_EQ(GetUnixTime(), 3000000000u);
}

// The offset is a fraction of a day, 5.5 / 24 for Kolkata. The fixed clock chooses the instant, so
// Berlin's summer and winter offsets differ.
TEST(ScTime, LocalTimeZoneOffset) {
  TimeZoneGuard zone;
  struct Case {
    const char* tz;
    int64_t instant;
    double offset;
  };
  const Case cases[] = {
      {"UTC", 1700000000, 0.0},
      {"Asia/Kolkata", 1700000000, 5.5 / 24},
      {"Europe/Berlin", 1718452800, 2.0 / 24},  // 2024-06-15 12:00 UTC, summer time
      {"Europe/Berlin", 1705320000, 1.0 / 24},  // 2024-01-15, winter
      {"America/New_York", 1705320000, -5.0 / 24},
  };
  for (const Case& c : cases) {
    zone.Set(c.tz);
    platform::SetClockOverride([instant = c.instant] { return instant; });
    EXPECT_NEAR(GetLocalTimeZoneOffset(), c.offset, 1e-12) << c.tz;
  }
}

}  // namespace
}  // namespace zbx::secure
