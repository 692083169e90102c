/*
 * Checks the converters between the engine's millisecond date-time doubles and Unix seconds (64-
 * and 32-bit) or Julian day numbers, in both directions. Every call goes through Convert, which
 * puts the addresses of a source and a destination into a TConvertInfo and runs the converter.
 * Each check can therefore see both the returned status and whether the destination was written.
 * Expected values come from At, so a round trip must land exactly on the same double. The range
 * tests set out which inputs leave the destination alone and which clamp it when
 * IgnoreConvertErrors is set.
 */
#include "sqlengine/lite_data_converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "error_message.h"
#include "foundation/byte_order.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "time_zone_guard.h"
#include "typemap/date_time_converters.h"

namespace zbx {
namespace {

// A date-time in the converters' form (milliseconds, day 0001-01-01 = 1).
double At(uint16_t y, uint16_t mo, uint16_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0, int32_t ms = 0) {
  double days = 0;
  // If the date is rejected, days stays 0 and the test fails here instead of going on with a wrong
  // expectation.
  EXPECT_TRUE(TryEncodeDateDays(y, mo, d, days));
  // The day count moves into the converters' numbering by kDateDelta, and the time folds into
  // milliseconds; 23:59:59 gives ((23*60+59)*60+59)*1000 = 86399000.
  return ComposeDateTime(static_cast<int32_t>(days) + kDateDelta, ((h * 60 + mi) * 60 + s) * 1000 + ms);
}

template <class S, class D>
TConvertStatus Convert(TConvertFunction f, S source, D& dest, bool ignore = false) {
  TConvertInfo info;
  info.Source = &source;
  info.Dest = &dest;
  info.IgnoreConvertErrors = ignore;
  return f(info);
}

TEST(LiteDataConverters, UnixSeconds) {
  // A zone with a non-zero offset makes any local-time shift in the converters show up as a wrong
  // expected value.
  TimeZoneGuard zone;
  zone.Set("America/New_York");  // UTC either way
  // Cases cover the epoch, one second either side, a leap day, both ends of the 32-bit range, and
  // the first and last seconds of years 1 and 9999.
  const struct {
    int64_t seconds;
    double dateTime;
  } kCases[] = {
      {0, At(1970, 1, 1)},
      {1, At(1970, 1, 1, 0, 0, 1)},
      {-1, At(1969, 12, 31, 23, 59, 59)},
      {951782400, At(2000, 2, 29)},
      {2147483647, At(2038, 1, 19, 3, 14, 7)},
      {-2147483648LL, At(1901, 12, 13, 20, 45, 52)},
      {4102444800LL, At(2100, 1, 1)},
      {-62135596800LL, At(1, 1, 1)},
      {253402300799LL, At(9999, 12, 31, 23, 59, 59)},
  };
  for (const auto& c : kCases) {
    // Starting at -1 keeps an unwritten destination from matching any case.
    double dt = -1;
    EXPECT_EQ(Convert(TLiteDataConverters::Int64ToDateTime, c.seconds, dt), csSuccess) << c.seconds;
    EXPECT_EQ(dt, c.dateTime) << c.seconds;
    int64_t back = 0;
    EXPECT_EQ(Convert(TLiteDataConverters::DateTimeToInt64, c.dateTime, back), csSuccess) << c.seconds;
    EXPECT_EQ(back, c.seconds);
    // Only seconds that fit in int32 also go through the 32-bit pair; the others are left to the
    // 64-bit converters.
    if (c.seconds >= INT32_MIN && c.seconds <= INT32_MAX) {
      dt = -1;
      EXPECT_EQ(Convert(TLiteDataConverters::Int32ToDateTime, static_cast<int32_t>(c.seconds), dt), csSuccess);
      EXPECT_EQ(dt, c.dateTime) << c.seconds;
      int32_t back32 = 0;
      EXPECT_EQ(Convert(TLiteDataConverters::DateTimeToInt32, c.dateTime, back32), csSuccess);
      EXPECT_EQ(back32, c.seconds);
    }
  }
  // Milliseconds are dropped, also before 1970.
  int64_t seconds = 7;
  EXPECT_EQ(Convert(TLiteDataConverters::DateTimeToInt64, At(1970, 1, 1, 0, 0, 1, 900), seconds), csSuccess);
  EXPECT_EQ(seconds, 1);
  // 23:59:58.500 on 1969-12-31 is -1.5 s, and the expected -2 shows the result rounds toward
  // negative infinity, not toward zero.
  EXPECT_EQ(Convert(TLiteDataConverters::DateTimeToInt64, At(1969, 12, 31, 23, 59, 58, 500), seconds), csSuccess);
  EXPECT_EQ(seconds, -2);
}

TEST(LiteDataConverters, UnixSecondsOutOfRange) {
  // Beyond 32 bits: out of range, the nearer bound only when errors are ignored.
  int32_t seconds = 5;
  EXPECT_EQ(Convert(TLiteDataConverters::DateTimeToInt32, At(2100, 1, 1), seconds), csValueOutOfRange);
  // Without IgnoreConvertErrors the destination keeps its earlier 5.
  EXPECT_EQ(seconds, 5);
  EXPECT_EQ(Convert(TLiteDataConverters::DateTimeToInt32, At(2100, 1, 1), seconds, true), csValueOutOfRange);
  // With errors ignored the status is still csValueOutOfRange, but the destination is clamped:
  // 2100 to INT32_MAX, and 1800 to INT32_MIN below.
  EXPECT_EQ(seconds, INT32_MAX);
  EXPECT_EQ(Convert(TLiteDataConverters::DateTimeToInt32, At(1800, 1, 1), seconds, true), csValueOutOfRange);
  EXPECT_EQ(seconds, INT32_MIN);

  // Seconds beyond the date range.
  double dt = 3;
  // 253402300800 is one second after the last UnixSeconds case and -62135596801 one second before
  // its first, so both just miss the date range.
  for (int64_t s : {int64_t{253402300800}, std::numeric_limits<int64_t>::max(), int64_t{-62135596801},
                    std::numeric_limits<int64_t>::min()}) {
    EXPECT_EQ(Convert(TLiteDataConverters::Int64ToDateTime, s, dt), csValueOutOfRange) << s;
    EXPECT_EQ(dt, 3);
  }
  // Ignoring errors clamps to the nearest date-time that can be shown, the last second of 9999 or
  // the start of year 1.
  EXPECT_EQ(Convert(TLiteDataConverters::Int64ToDateTime, std::numeric_limits<int64_t>::max(), dt, true),
            csValueOutOfRange);
  EXPECT_EQ(dt, At(9999, 12, 31, 23, 59, 59));
  EXPECT_EQ(Convert(TLiteDataConverters::Int64ToDateTime, std::numeric_limits<int64_t>::min(), dt, true),
            csValueOutOfRange);
  EXPECT_EQ(dt, At(1, 1, 1));

  // A source that is no date-time.
  int64_t back = 9;
  // One day past the last day number, in milliseconds: the first value past the date range.
  const double kAfterLastDay = (kMaxDayNumber + 1.0) * kMSecsPerDay;
  // NaN, a negative, infinity, 0 (day 0 comes before day 1) and the day past the last are all
  // refused, and neither destination is touched.
  for (double bad : {std::nan(""), -1.0, std::numeric_limits<double>::infinity(), 0.0, kAfterLastDay}) {
    EXPECT_EQ(Convert(TLiteDataConverters::DateTimeToInt64, bad, back), csInvalidDateTimeValue) << bad;
    EXPECT_EQ(back, 9);
    double julian = 9;
    EXPECT_EQ(Convert(TLiteDataConverters::DateTimeToFloat, bad, julian), csInvalidDateTimeValue) << bad;
    EXPECT_EQ(julian, 9);
  }
  // Ignoring errors, such a value stands for 1899-12-30.
  EXPECT_EQ(Convert(TLiteDataConverters::DateTimeToInt64, kAfterLastDay, back, true), csInvalidDateTimeValue);
  EXPECT_EQ(back, -2209161600);
}

TEST(LiteDataConverters, JulianDays) {
  // Julian days begin at noon, so 2451545.0 is 2000-01-01 12:00, and 2451544.75 is a quarter day
  // after midnight at 2451544.5, which is 06:00.
  const struct {
    double julian;
    double dateTime;
  } kCases[] = {
      {2440587.5, At(1970, 1, 1)},
      {2451545.0, At(2000, 1, 1, 12)},
      {2451544.75, At(2000, 1, 1, 6)},
      {1721425.5, At(1, 1, 1)},
      {2415018.5, At(1899, 12, 30)},
      {2299160.5, At(1582, 10, 15)},
  };
  for (const auto& c : kCases) {
    double dt = 0;
    EXPECT_EQ(Convert(TLiteDataConverters::FloatToDateTime, c.julian, dt), csSuccess);
    EXPECT_EQ(dt, c.dateTime) << c.julian;
    double julian = 0;
    EXPECT_EQ(Convert(TLiteDataConverters::DateTimeToFloat, c.dateTime, julian), csSuccess);
    // On the way back the division by the day's length needn't be exact, so a few ulps of slack
    // are allowed.
    EXPECT_DOUBLE_EQ(julian, c.julian);
  }
  // To the millisecond.
  double dt = 0;
  // 1.5/86400 of a day is 1.5 s, which must come out exactly as 00:00:01.500.
  Convert(TLiteDataConverters::FloatToDateTime, 2440587.5 + 1.5 / 86400, dt);
  EXPECT_EQ(dt, At(1970, 1, 1, 0, 0, 1, 500));

  // Everything before 1721425.5 (year 1) or from 5373484.5 on is refused; the text is the number
  // as the error message prints it.
  const struct {
    double julian;
    const char* text;
  } kOutside[] = {
      {0, "0.000000"},
      {1721425.4, "1721425.400000"},
      {5373484.5, "5373484.500000"},
      {-1e300, nullptr},
      {std::numeric_limits<double>::infinity(), "inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : kOutside) {
    double untouched = 4;
    const std::string message =
        MessageOf<EConvertError>([&] { Convert(TLiteDataConverters::FloatToDateTime, c.julian, untouched); });
    // For -1e300 only the message's tail is checked.
    if (c.text != nullptr) {
      EXPECT_EQ(message, std::string(c.text) + " Julian cannot be represented as a DateTime");
    }
    EXPECT_NE(message.find(" Julian cannot be represented as a DateTime"), std::string::npos) << c.julian;
    // The raised error leaves the destination at 4.
    EXPECT_EQ(untouched, 4);
  }
}

}  // namespace
}  // namespace zbx
