#include "python/local_time_rules.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "time_zone_guard.h"

namespace zbx {
namespace {

constexpr int64_t kHour = 3600;

int64_t Local(int64_t year, int32_t month, int32_t day, int64_t hour, int64_t minute = 0) {
  return DaysFromCivil(year, month, day) * 86400 + hour * kHour + minute * 60;
}

// Central European rules: daylight time from the last Sunday of March at 02:00 to the last
// Sunday of October at 03:00, one hour ahead of standard time (UTC+1).
TYearlyChanges CentralEurope(int32_t year) {
  TYearlyChanges c;
  c.DaylightStart = GetTransitionDate(year, 3, 0, 5, 2 * kHour);
  c.StandardStart = GetTransitionDate(year, 10, 0, 5, 3 * kHour);
  c.StandardOffset = kHour;
  c.DaylightOffset = 2 * kHour;
  return c;
}

TEST(LocalTimeRules, TransitionDates) {
  struct Case {
    int32_t year, month, dayOfWeek, week;
    int64_t expected;
  } cases[] = {
      {2024, 3, 0, 5, Local(2024, 3, 31, 2)},    // last Sunday of March
      {2023, 2, 3, 5, Local(2023, 2, 22, 2)},    // week 5 in a month with four Wednesdays: the fourth
      {2024, 12, 2, 5, Local(2024, 12, 31, 2)},  // December's last Tuesday stays in December
      {2024, 12, 3, 5, Local(2024, 12, 25, 2)},  // the last Wednesday, not one in January
      {2024, 4, 0, 1, Local(2024, 4, 7, 2)},     // first Sunday of April
      {2024, 10, 1, 2, Local(2024, 10, 14, 2)},  // second Monday of October
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetTransitionDate(c.year, c.month, c.dayOfWeek, c.week, 2 * kHour), c.expected)
        << c.year << "-" << c.month << " dow " << c.dayOfWeek << " week " << c.week;
  EXPECT_FALSE(GetTransitionDate(2024, 0, 0, 0, 0).has_value());
}

TEST(LocalTimeRules, ClassifiesAgainstTheYearsRules) {
  const TYearlyChanges c = CentralEurope(2024);
  struct Case {
    int64_t local;
    int expected;
  } cases[] = {
      {Local(2024, 1, 15, 12), kLocalStandard},     {Local(2024, 3, 31, 1, 59), kLocalStandard},
      {Local(2024, 3, 31, 2, 30), kLocalSkipped},   {Local(2024, 3, 31, 3), kLocalDaylight},
      {Local(2024, 7, 1, 12), kLocalDaylight},      {Local(2024, 10, 27, 1, 59), kLocalDaylight},
      {Local(2024, 10, 27, 2, 30), kLocalRepeated}, {Local(2024, 10, 27, 3), kLocalStandard},
  };
  for (const Case& k : cases) EXPECT_EQ(ClassifyLocalTime(k.local, c), k.expected) << k.local;

  // Southern hemisphere: daylight time from the first Sunday of October to the first Sunday
  // of April, so January is daylight time.
  TYearlyChanges south;
  south.DaylightStart = GetTransitionDate(2024, 10, 0, 1, 2 * kHour);
  south.StandardStart = GetTransitionDate(2024, 4, 0, 1, 3 * kHour);
  south.StandardOffset = 10 * kHour;
  south.DaylightOffset = 11 * kHour;
  EXPECT_EQ(ClassifyLocalTime(Local(2024, 1, 15, 12), south), kLocalDaylight);
  EXPECT_EQ(ClassifyLocalTime(Local(2024, 7, 15, 12), south), kLocalStandard);
  EXPECT_EQ(ClassifyLocalTime(Local(2024, 12, 15, 12), south), kLocalDaylight);

  // A negative daylight offset swaps the skipped and repeated hours.
  TYearlyChanges negative = c;
  negative.DaylightOffset = 0;
  EXPECT_EQ(ClassifyLocalTime(Local(2024, 3, 31, 1, 30), negative), kLocalSkipped);
  EXPECT_EQ(ClassifyLocalTime(Local(2024, 10, 27, 3, 30), negative), kLocalRepeated);

  EXPECT_EQ(ClassifyLocalTime(Local(2024, 7, 1, 12), TYearlyChanges{}), kLocalStandard);
}

TEST(LocalTimeRules, YearlyChangesFromTheZoneDatabase) {
  TimeZoneGuard tz;
  tz.Set("Europe/Berlin");
  TYearlyChanges c = GetYearlyChanges(2024);
  EXPECT_FALSE(c.Irregular);
  EXPECT_EQ(c.StandardOffset, kHour);
  EXPECT_EQ(c.DaylightOffset, 2 * kHour);
  EXPECT_EQ(c.DaylightStart, Local(2024, 3, 31, 2));
  EXPECT_EQ(c.StandardStart, Local(2024, 10, 27, 3));
  EXPECT_EQ(c.StandardName, "CET");
  EXPECT_EQ(c.DaylightName, "CEST");
  // The rules of the year, not today's: until 1995 summer time ended in September.
  EXPECT_EQ(GetYearlyChanges(1990).StandardStart, Local(1990, 9, 30, 3));
  // Double summer time in 1945 does not fit one rule pair.
  EXPECT_TRUE(GetYearlyChanges(1945).Irregular);

  tz.Set("Asia/Kolkata");
  c = GetYearlyChanges(2024);
  EXPECT_FALSE(c.DaylightStart.has_value());
  EXPECT_EQ(c.StandardOffset, 5 * kHour + 30 * 60);
  for (int32_t year : {1601, 30828}) {
    const TYearlyChanges none = GetYearlyChanges(year);
    EXPECT_EQ(none.StandardOffset, 0) << year;
    EXPECT_FALSE(none.DaylightStart.has_value()) << year;
  }
}

TEST(LocalTimeRules, UTCToLocalTime) {
  TimeZoneGuard tz;
  tz.Set("Europe/Berlin");
  struct Case {
    int64_t utc, local;
  } berlin[] = {
      {Local(2024, 3, 31, 0, 59), Local(2024, 3, 31, 1, 59)},  // before the spring gap
      {Local(2024, 3, 31, 1, 30), Local(2024, 3, 31, 3, 30)},  // local 02:30 standard time moves to 03:30
      {Local(2024, 10, 27, 0, 30), Local(2024, 10, 27, 2, 30)},  // first 02:30, daylight time
      {Local(2024, 10, 27, 1, 30), Local(2024, 10, 27, 2, 30)},  // second 02:30, not moved forward
      {Local(1945, 6, 1, 12), Local(1945, 6, 1, 15)},           // double summer time
      {Local(1941, 1, 10, 12), Local(1941, 1, 10, 14)},         // summer time through the winter
      {Local(1601, 6, 1, 12), Local(1601, 6, 1, 12)},           // no rules: unchanged
      {Local(30828, 6, 1, 12), Local(30828, 6, 1, 12)},
  };
  for (const Case& c : berlin) EXPECT_EQ(UTCToLocalTime(c.utc), c.local) << c.utc;

  tz.Set("Asia/Kolkata");  // no daylight rule: the standard offset only
  EXPECT_EQ(UTCToLocalTime(Local(2024, 7, 1, 12)), Local(2024, 7, 1, 17, 30));
  tz.Set("Australia/Sydney");
  EXPECT_EQ(UTCToLocalTime(Local(2024, 1, 15, 0)), Local(2024, 1, 15, 11));
  EXPECT_EQ(UTCToLocalTime(Local(2024, 7, 15, 0)), Local(2024, 7, 15, 10));
}

TEST(LocalTimeRules, TicksToLocalTime) {
  TimeZoneGuard tz;
  tz.Set("UTC");
  struct Case {
    double ticks;
    int64_t year;
    int32_t month, day, hour, minute, second, microsecond;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 0},
      {1.5, 1970, 1, 1, 0, 0, 1, 500000},
      {-0.5, 1969, 12, 31, 23, 59, 59, 500000},
      {0.9999996, 1970, 1, 1, 0, 0, 1, 0},  // rounds up to the next second
      {-62135596800.0, 1, 1, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TLocalTicks t = LocalTimeFromTicks(c.ticks);
    EXPECT_EQ(t.Year, c.year) << c.ticks;
    EXPECT_EQ(t.Month, c.month) << c.ticks;
    EXPECT_EQ(t.Day, c.day) << c.ticks;
    EXPECT_EQ(t.Hour * 3600 + t.Minute * 60 + t.Second, c.hour * 3600 + c.minute * 60 + c.second) << c.ticks;
    EXPECT_EQ(t.Microsecond, c.microsecond) << c.ticks;
  }
  for (double bad : {1e20, -1e20, 1.0 / 0.0, 0.0 / 0.0})
    EXPECT_THROW(LocalTimeFromTicks(bad), EConvertError) << bad;
}

}  // namespace
}  // namespace zbx
