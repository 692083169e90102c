/*
 * Checks FormatDateTimeText against one fixed moment, 2024-03-05 13:07:09.045, for every format
 * letter it supports. It then covers midnight, formats that cannot be read, and values outside the
 * calendar.
 */
#include <gtest/gtest.h>

#include "foundation/date_time_encoding.h"
#include "foundation/date_time_format.h"
#include "foundation/errors.h"

using namespace zbx;

TEST(DateTimeFormat, Fields) {
  // The 45 ms show as "045" under zzz and as "45" under z.
  double dt = EncodeDateTimeEx(2024, 3, 5, 13, 7, 9, 45);
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 13:07:09.045"},
      {"d/m/yy", "5-3-24"},
      {"hh:mm", "13:07"},        // m after an hour field is minutes
      {"h:m:s z", "13:7:9 45"},
      {"hh mm", "13 03"},       // a blank is a field: this m is the month again
      {"mm-dd", "03-05"},
      {"ddd dddd mmm mmmm", "Tue Tuesday Mar March"},
      {"ddddd", "2024-03-05"},
      {"dddddd", "Tuesday, March 5, 2024"},
      {"h:nn AM/PM", "1:07 PM"},
      {"h:nn am/pm", "1:07 pm"},
      {"h:nn a/p", "1:07 p"},
      {"h:nn ampm", "1:07 PM"},
      {"t", "1:07 PM"},
      {"tt", "13:07:09"},
      {"c", "2024-03-05 13:07:09"},
      {"f", "2024-03-05 13:07:09"},
      {"'hh' \"nn\" yyyy", "hh nn 2024"},
      {"YYYY.MM.DD", "2024.03.05"},
      {"[x]", "[x]"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTimeText(c.format, dt), c.text) << c.format;
}

TEST(DateTimeFormat, MidnightAndErrors) {
  double midnight = EncodeDateTimeEx(2024, 5, 1, 0, 0, 0, 0);
  // "c" leaves out the time when it falls exactly at midnight.
  EXPECT_EQ(FormatDateTimeText("c", midnight), "2024-05-01");
  // 500 ms past midnight still counts as midnight, because only hours, minutes and seconds decide.
  EXPECT_EQ(FormatDateTimeText("c", midnight + 500.0 / 86400000), "2024-05-01");  // ms do not count
  EXPECT_EQ(FormatDateTimeText("f", midnight), "2024-05-01 00:00:00");
  // In 12-hour form, hour 0 is written as 12.
  EXPECT_EQ(FormatDateTimeText("h AM/PM", midnight), "12 AM");
  try {
    // An "a" that does not start a known AM/PM pattern is rejected with this message.
    FormatDateTimeText("yyyy a", midnight);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Illegal character in format string");
  }
  EXPECT_THROW(FormatDateTimeText("ap", midnight), EConvertError);
  // One billion days lies far beyond 9999-12-31, so the date cannot be decoded.
  EXPECT_THROW(FormatDateTimeText("yyyy", 1e9), EConvertError);
  // Before 1899-12-30 the fraction's magnitude is the time.
  EXPECT_EQ(FormatDateTimeText("yyyy-mm-dd hh:nn", -1.25), "1899-12-29 06:00");
}
