// What the zone rules say of the instant `utcSeconds`. Used across the library.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace zbx::platform {

// Local time minus UTC, in minutes, for the instant `utc` (seconds since the
// Unix epoch), with the time-zone rules (daylight saving included) in force then.
// Honours TZ. Positive east of Greenwich (Asia/Kolkata: +330).
int32_t LocalBiasMinutesAt(int64_t utcSeconds);

// What the zone rules say of the instant `utcSeconds`: local time minus UTC in seconds (not
// rounded to minutes), whether daylight saving time is in force and the zone's abbreviation.
// Honours TZ; the bias override does not apply.
struct LocalTimeInfo {
  int32_t OffsetSeconds = 0;
  bool Daylight = false;
  std::string Name;
};
LocalTimeInfo LocalTimeInfoAt(int64_t utcSeconds);

// The bias in force now.
int32_t LocalBiasMinutesNow();

// Bias for a local wall-clock time (seconds since the epoch, as if it were UTC);
// a time in a gap or overlap takes the bias of the earlier reading.
int32_t LocalBiasMinutesForLocal(int64_t localSeconds);

// Seconds since the Unix epoch, UTC.
int64_t CurrentUnixSeconds();

// Test hooks: replace the clock or the zone rules; an empty function restores the system's.
void SetClockOverride(std::function<int64_t()> clock);
void SetBiasOverride(std::function<int32_t(int64_t utcSeconds)> bias);

}  // namespace zbx::platform
