/*
 * Checks the parsing of date and time text into fields and day counts. The FixedClock fixture pins
 * the clock to 2026-06-15 12:00 with a zero bias, so missing years, months and two-digit years
 * resolve against that date. SetUp installs the overrides and TearDown clears them, so later tests
 * see the real clock again. CheckTable runs a table of texts through TryTextToDateTimeParts and
 * compares each field.
 */
#include <gtest/gtest.h>

#include "foundation/date_time_encoding.h"
#include "foundation/date_time_text.h"
#include "platform/time_zone.h"

using namespace zbx;

namespace {

// Fixes "now" at 2026-06-15 12:00 UTC in a UTC zone for the duration of a test.
class FixedClock : public ::testing::Test {
protected:
  void SetUp() override {
    // The override returns seconds since the Unix epoch. A bias of 0 minutes makes local time
    // equal UTC.
    platform::SetClockOverride([] { return int64_t{1781524800}; });  // 2026-06-15 12:00:00 UTC
    platform::SetBiasOverride([](int64_t) { return 0; });
  }
  void TearDown() override {
    // An empty function removes the override.
    platform::SetClockOverride({});
    platform::SetBiasOverride({});
  }
};

// Rows that expect failure leave every field at 0, and those fields are never compared.
struct Expect {
  const char* text;
  bool ok;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
};

void CheckTable(const Expect* cases, size_t count, const DateTimeTextSettings& s) {
  for (size_t i = 0; i < count; ++i) {
    const Expect& c = cases[i];
    DateTimeParts p;
    bool ok = TryTextToDateTimeParts(c.text, s, p);
    EXPECT_EQ(ok, c.ok) << c.text;
    // Fields are compared only when both sides agree that parsing succeeded; a disagreement has
    // already been reported above.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(p.Year, c.year) << c.text;
    EXPECT_EQ(p.Month, c.month) << c.text;
    EXPECT_EQ(p.Day, c.day) << c.text;
    EXPECT_EQ(p.Hour, c.hour) << c.text;
    EXPECT_EQ(p.Minute, c.minute) << c.text;
    EXPECT_EQ(p.Second, c.second) << c.text;
    EXPECT_EQ(p.MSec, c.msec) << c.text;
  }
}

}  // namespace

TEST_F(FixedClock, DateAndTimeTextWithDefaultSettings) {
  // A bare day takes the current June 2026, so "31" fails. Two digits give 20xx under the default
  // window, three digits stay as written ("024" is year 24), and "0" becomes 2000. Time-only text
  // leaves the date fields at 0.
  const Expect cases[] = {
      {"2024-02-29", true, 2024, 2, 29, 0, 0, 0, 0},
      {"2023-02-29", false},
      {"2024-13-01", false},
      {"2024-2-9", true, 2024, 2, 9, 0, 0, 0, 0},
      {"2024 - 02 - 29", true, 2024, 2, 29, 0, 0, 0, 0},
      {"2024-02-29 \t\r\n", true, 2024, 2, 29, 0, 0, 0, 0},
      {"20240229", false},
      {"2024/02/29", false},
      {"2024-02-29T10:30", false},
      {"10:30 2024-02-29", false},
      {"2024--02", false},
      {"2024-02-29-1", false},
      {"0000-01-01", false},
      {"0-01-01", true, 2000, 1, 1, 0, 0, 0, 0},
      {"29", true, 2026, 6, 29, 0, 0, 0, 0},
      {"31", false},  // June has 30 days
      {"02-29", false},  // 2026 is no leap year
      {"03-07", true, 2026, 3, 7, 0, 0, 0, 0},
      {"24-02-29", true, 2024, 2, 29, 0, 0, 0, 0},
      {"99-12-31", true, 2099, 12, 31, 0, 0, 0, 0},
      {"024-02-29", true, 24, 2, 29, 0, 0, 0, 0},
      {"2024-02-29 10:30", true, 2024, 2, 29, 10, 30, 0, 0},
      {"10:30", true, 0, 0, 0, 10, 30, 0, 0},
      {"9:5", true, 0, 0, 0, 9, 5, 0, 0},
      {"10:30:15.250", true, 0, 0, 0, 10, 30, 15, 250},
      {"10:30:15.5", true, 0, 0, 0, 10, 30, 15, 500},
      {"10:30:15.05", true, 0, 0, 0, 10, 30, 15, 50},
      // Digits past the third are dropped, as every reader of fractional seconds does.
      {"10:30:15.1234", true, 0, 0, 0, 10, 30, 15, 123},
      {"2024-01-01 00:00:00.1239999", true, 2024, 1, 1, 0, 0, 0, 123},
      {"10:30 PM", true, 0, 0, 0, 22, 30, 0, 0},
      {"10:30 pm", true, 0, 0, 0, 22, 30, 0, 0},
      {"12:00 AM", true, 0, 0, 0, 0, 0, 0, 0},
      {"12:00 PM", true, 0, 0, 0, 12, 0, 0, 0},
      {"13:00 PM", false},
      {"0:30 AM", false},
      {"10:30:60", false},
      {"24:00", false},
      {"10:", false},
      {":30", false},
      {"10:30:15.", false},
      {"10.5", false},
      {"10:30 XM", false},
      {"10:30 PM AM", false},
      {"10 PM 30", false},
      {"10:30:15:20", false},
      {"100:30", false},
      {"0010:30", true, 0, 0, 0, 10, 30, 0, 0},
      {"", false},
      {"   ", false},
      {"abc", false},
  };
  CheckTable(cases, std::size(cases), DefaultDateTimeTextSettings());
}

TEST_F(FixedClock, OtherDateFormatsAndWindow) {
  DateTimeTextSettings s = DefaultDateTimeTextSettings();
  // Day-first order with "." as the separator, so "/" no longer separates.
  s.ShortDateFormat = "dd.mm.yyyy";
  s.DateSeparator = ".";
  const Expect dayFirst[] = {
      {"29.02.2024", true, 2024, 2, 29, 0, 0, 0, 0},
      {"29/02/2024", false},
      {"07.03", true, 2026, 3, 7, 0, 0, 0, 0},
  };
  CheckTable(dayFirst, std::size(dayFirst), s);

  // With no day letter in the format, there is no slot for the third number.
  s.ShortDateFormat = "yyyy-mm";  // no day letter: three numbers cannot be placed
  s.DateSeparator = "-";
  const Expect noDay[] = {{"2024-02-29", false}};
  CheckTable(noDay, std::size(noDay), s);

  // A window of 50 years keeps two-digit years within 50 years before now.
  s = DefaultDateTimeTextSettings();
  // The earliest allowed year is 2026 - 50 = 1976. So "76" gives 1976, while "75" would fall
  // before it and moves to 2075.
  s.TwoDigitYearCenturyWindow = 50;
  const Expect window[] = {
      {"99-01-01", true, 1999, 1, 1, 0, 0, 0, 0},
      {"76-01-01", true, 1976, 1, 1, 0, 0, 0, 0},
      {"75-01-01", true, 2075, 1, 1, 0, 0, 0, 0},
  };
  CheckTable(window, std::size(window), s);
}

TEST_F(FixedClock, DayCountValues) {
  double v;
  // 1899-12-30 is day 0, so noon gives 0.5.
  ASSERT_TRUE(TryTextToDateTime("1899-12-30 12:00", v));
  EXPECT_DOUBLE_EQ(v, 0.5);
  // Day -1 at 06:00 gives -1 - 0.25 = -1.25.
  ASSERT_TRUE(TryTextToDateTime("1899-12-29 06:00", v));
  EXPECT_DOUBLE_EQ(v, -1.25);  // before day 0 the time is subtracted
  ASSERT_TRUE(TryTextToDate("2024-02-29", DefaultDateTimeTextSettings(), v));
  double expect;
  ASSERT_TRUE(TryEncodeDateDays(2024, 2, 29, expect));
  EXPECT_EQ(v, expect);
  // A designator may lead a time; as date-with-time text the blank splits it into a date.
  ASSERT_TRUE(TryTextToTime("PM 10:30", DefaultDateTimeTextSettings(), v));
  // 22:30 is 22.5 of 24 hours.
  EXPECT_DOUBLE_EQ(v, 22.5 / 24);
  EXPECT_FALSE(TryTextToDateTime("PM 10:30", v));
  ASSERT_TRUE(TryTextToTime("18:00", DefaultDateTimeTextSettings(), v));
  EXPECT_DOUBLE_EQ(v, 0.75);
  // Date text is not accepted where only a time is read.
  EXPECT_FALSE(TryTextToTime("2024-02-29", DefaultDateTimeTextSettings(), v));
}

TEST_F(FixedClock, CurrentDateFollowsTheLocalZone) {
  // 2026-06-15 23:30 UTC is already the 16th at UTC+1.
  platform::SetClockOverride([] { return int64_t{1781524800 + 11 * 3600 + 1800}; });
  platform::SetBiasOverride([](int64_t) { return 60; });
  uint16_t y, m, d;
  CurrentLocalDate(y, m, d);
  EXPECT_EQ(d, 16);
  DateTimeParts p;
  // The month for a bare day also comes from the local date, and it is still June.
  ASSERT_TRUE(TryTextToDateParts("20", DefaultDateTimeTextSettings(), p));
  EXPECT_EQ(p.Month, 6);
}
