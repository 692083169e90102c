// The time-zone changes of one year. Used by python_module.cpp.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zbx {

// Local time from UTC by yearly daylight-saving rules. Instants are whole seconds since
// 1970-01-01 00:00 of their clock: UTC for UTC instants, the wall clock for local moments.

// The time-zone changes of one year.
struct TYearlyChanges {
  // The local moment daylight time begins (a standard-time reading) and the one standard time
  // begins (a daylight-time reading); both empty when the year has no daylight rule.
  std::optional<int64_t> DaylightStart;
  std::optional<int64_t> StandardStart;
  int64_t StandardOffset = 0;  // local time minus UTC, seconds
  int64_t DaylightOffset = 0;
  std::string StandardName;
  std::string DaylightName;
  // The zone database's year does not fit one standard offset and one daylight period (a
  // changed standard offset, daylight time through the whole year, two daylight periods or
  // offsets): conversions in it take the database's offset at the instant instead.
  bool Irregular = false;
};

// The year's changes from the system's time-zone database (honouring TZ), with the rules in
// force in that year. Years outside 1602..30827 get an empty record (no offsets).
TYearlyChanges GetYearlyChanges(int32_t year);

// The local moment of a rule "the week-th dayOfWeek (0 = Sunday .. 6 = Saturday) of month at
// timeOfDay seconds"; week 5 is the last such day of the month. Empty when month, dayOfWeek and
// week are all 0 (no rule).
std::optional<int64_t> GetTransitionDate(int32_t year, int32_t month, int32_t dayOfWeek, int32_t week,
                                         int64_t timeOfDay);

// Where a local moment lies against a year's changes.
constexpr int kLocalStandard = 0;
constexpr int kLocalDaylight = 1;
constexpr int kLocalRepeated = 2;  // the hour repeated when daylight time ends
constexpr int kLocalSkipped = 3;   // the hour skipped when daylight time begins
int ClassifyLocalTime(int64_t localTime, const TYearlyChanges& changes);

struct TLocalTimeOffsets {
  int64_t StandardOffset = 0;
  int64_t DaylightExtra = 0;  // daylight offset minus standard offset
  int Class = kLocalStandard;
  bool Irregular = false;
};
// The offsets and class of a local moment under the changes of its year.
TLocalTimeOffsets GetLocalTimeOffsets(int64_t time);

// The local moment of a UTC instant.
int64_t UTCToLocalTime(int64_t utc);

// The local date and time of a count of seconds since 1970-01-01 00:00 UTC (ticks): whole
// seconds toward zero and the fraction as microseconds rounded half to even, carried into the
// seconds as a negative fraction or a rounding up to a whole second requires. Ticks that are
// not finite or lie beyond years 1..9999 raise EConvertError.
struct TLocalTicks {
  int64_t Year;
  int32_t Month, Day, Hour, Minute, Second, Microsecond;
};
TLocalTicks LocalTimeFromTicks(double ticks);

// Calendar helpers on the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int32_t month, int32_t day);  // days since 1970-01-01
struct TCivilTime {
  int64_t Year;
  int32_t Month, Day, Hour, Minute, Second;
};
TCivilTime CivilFromSeconds(int64_t seconds);

}  // namespace zbx
