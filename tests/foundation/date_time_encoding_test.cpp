/*
 * Checks the conversions between calendar fields and a day-count value, whose whole part counts
 * days from 1899-12-30 and whose fraction is the time of day. It covers the encoders
 * TryEncodeDateDays, TryEncodeTimeMs and TryEncodeDateTimeEx, the throwing EncodeDateTimeEx, and
 * TimeStampToDateTime. It ends with a full round trip through TryDecodeDayNumber over every
 * supported day.
 */
#include <gtest/gtest.h>

#include <array>

#include "foundation/date_time_decoding.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"

using namespace zbx;

TEST(DateEncoding, DateDays) {
  // Valid rows carry their day count, such as 2000-02-29 giving 36585. Invalid rows cover 1900 (a
  // century year that is no leap year), year 0, year 10000, month 0 or 13, April 31 and day 0.
  struct Case {
    uint16_t y, m, d;
    bool ok;
    double days;
  } cases[] = {
      {2000, 2, 29, true, 36585}, {1900, 2, 29, false, 0},  {1899, 12, 30, true, 0},
      {1, 1, 1, true, -693593},   {9999, 12, 31, true, 2958465}, {2024, 2, 29, true, 45351},
      {2023, 2, 29, false, 0},    {0, 1, 1, false, 0},      {10000, 1, 1, false, 0},
      {2000, 0, 1, false, 0},     {2000, 13, 1, false, 0},  {2000, 4, 31, false, 0},
      {2000, 1, 0, false, 0},
  };
  for (const Case& c : cases) {
    // The result is preset to a value no row expects, and it is compared only when the call
    // reports success.
    double v = -12345;
    EXPECT_EQ(TryEncodeDateDays(c.y, c.m, c.d, v), c.ok) << c.y << "-" << c.m << "-" << c.d;
    if (c.ok) {
      EXPECT_EQ(v, c.days) << c.y << "-" << c.m << "-" << c.d;
    }
  }
}

TEST(DateEncoding, TimeMs) {
  double t = 0;
  // 12:00 is 43200000 of the day's 86400000 ms, so the value is 0.5.
  ASSERT_TRUE(TryEncodeTimeMs(12, 0, 0, 0, t));
  EXPECT_EQ(t, 0.5);
  ASSERT_TRUE(TryEncodeTimeMs(23, 59, 59, 999, t));
  // The last millisecond of a day stays below 1.0, so the time never rolls into the next day.
  EXPECT_EQ(t, 86399999.0 / 86400000.0);
  EXPECT_FALSE(TryEncodeTimeMs(24, 0, 0, 0, t));
  EXPECT_FALSE(TryEncodeTimeMs(0, 60, 0, 0, t));
  EXPECT_FALSE(TryEncodeTimeMs(0, 0, 60, 0, t));
  EXPECT_FALSE(TryEncodeTimeMs(0, 0, 0, 1000, t));
}

TEST(DateEncoding, DateTimeBeforeAndAfterTheEpoch) {
  double dt = 0;
  // 1899-12-29 is day -1, and the time moves away from zero: -1 - 0.5 = -1.5.
  ASSERT_TRUE(TryEncodeDateTimeEx(1899, 12, 29, 12, 0, 0, 0, dt));
  EXPECT_EQ(dt, -1.5);
  ASSERT_TRUE(TryEncodeDateTimeEx(1899, 12, 30, 6, 0, 0, 0, dt));
  EXPECT_EQ(dt, 0.25);
  EXPECT_FALSE(TryEncodeDateTimeEx(2000, 2, 30, 0, 0, 0, 0, dt));
  EXPECT_FALSE(TryEncodeDateTimeEx(2000, 2, 1, 0, 0, 0, 1000, dt));
  EXPECT_EQ(EncodeDateTimeEx(2000, 2, 29, 18, 0, 0, 0), 36585.75);
  try {
    EncodeDateTimeEx(2000, 2, 29, 24, 0, 0, 0);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
}

TEST(DateEncoding, TimeStampToDateTime) {
  // The initializer is {Time in ms, Date}. Date 693594 lands on day 0 and Date 693593 on day -1,
  // with half a day added away from zero.
  EXPECT_EQ(TimeStampToDateTime({43200000, 693594}), 0.5);
  EXPECT_EQ(TimeStampToDateTime({43200000, 693593}), -1.5);
  EXPECT_EQ(TimeStampToDateTime({0, 1}), -693593.0);
  // Each row has a non-positive Date or a negative Time. The message shows Date, a dot, then Time.
  for (TTimeStamp bad : {TTimeStamp{0, 0}, TTimeStamp{-1, 693594}, TTimeStamp{5, -3}}) {
    try {
      TimeStampToDateTime(bad);
      FAIL() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::to_string(bad.Date) + "." + std::to_string(bad.Time) +
                                 "' is not a valid timestamp");
    }
  }
  try {
    // Time 7 and Date 0 give the text "0.7", because Date is printed first.
    TimeStampToDateTime({7, 0});
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'0.7' is not a valid timestamp");
  }
}

// Every day from 0001-01-01 to 9999-12-31 decodes to the date that encodes back to it; the
// days around the range are refused.
TEST(DateDecoding, EveryDayRoundTrips) {
  // Day number 1 is 0001-01-01 and kLastDay is 9999-12-31, so the final step also checks that
  // kLastDay minus kDateDelta equals the 2958465 expected in the first table.
  constexpr int32_t kLastDay = 3652059;
  // These are declared outside the loop so that, after it, they still hold the last decoded date
  // for the check below.
  uint16_t y = 0, m = 0, d = 0;
  for (int32_t dayNumber = 1; dayNumber <= kLastDay; ++dayNumber) {
    ASSERT_TRUE(TryDecodeDayNumber(dayNumber, y, m, d)) << dayNumber;
    double encoded = 0;
    ASSERT_TRUE(TryEncodeDateDays(y, m, d, encoded)) << dayNumber << ": " << y << "-" << m << "-" << d;
    // ASSERT stops at the first wrong day instead of reporting millions of failures.
    ASSERT_EQ(encoded, static_cast<double>(dayNumber - kDateDelta)) << y << "-" << m << "-" << d;
  }
  EXPECT_EQ((std::array<uint16_t, 3>{y, m, d}), (std::array<uint16_t, 3>{9999, 12, 31}));
  EXPECT_FALSE(TryDecodeDayNumber(0, y, m, d));
  EXPECT_FALSE(TryDecodeDayNumber(kLastDay + 1, y, m, d));
  DecodedDateTime fields;
  ASSERT_TRUE(TryDecodeDateTime(36585.75, fields));  // 2000-02-29 18:00
  EXPECT_EQ((std::array<uint16_t, 4>{fields.Year, fields.Month, fields.Day, fields.Hour}),
            (std::array<uint16_t, 4>{2000, 2, 29, 18}));
}
