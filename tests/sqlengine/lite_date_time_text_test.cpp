/*
 * Checks how SQLite date-time text is read and written, and how a declared column type gives up
 * its length and scale. Read wraps the general reader, ParseDateTimeText, with ISO separators and
 * patterns, and gathers its value, fraction and failed flag into a Reading so that table cases can
 * compare all three. The first test binds the fixed-position reader TryReadIsoDateTimeText to the
 * general one: wherever it accepts a text, its value and fraction must match. Failures come back
 * in two forms: the failed flag for date-times that can't be read, and EConvertError for numbers
 * that can't be read.
 */
#include "sqlengine/lite_date_time_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_message.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "sqlengine/lite_type_length.h"

namespace zbx {
namespace {

double Stamp(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0) {
  // Milliseconds are always 0, because the readers return sub-second digits separately in
  // fraction.
  return EncodeDateTimeEx(y, mo, d, h, mi, s, 0);
}

// fraction holds the sub-second digits in microseconds: ".5" gives 500000 and ".123" gives 123000,
// and longer digits are cut, so ".1234567" gives 123456.
struct Reading {
  double value;
  int32_t fraction;
  bool failed;
};

// unixJulian decides how bare numbers read: with it, an integer is Unix seconds and a decimal a
// Julian day ("86400" gives 1970-01-02); without it the number is the value itself ("45000" gives
// 45000).
Reading Read(std::string_view text, DataType type = dtDateTime, bool unixJulian = false) {
  // Zero-filled, so any field the reader doesn't write compares as 0 or false.
  Reading r{};
  r.value = ParseDateTimeText(type, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", unixJulian, r.fraction, r.failed);
  return r;
}

TEST(LiteDateTimeText, IsoShapesReadAsTheGeneralReader) {
  // Every text the fixed-position reader takes gives what the general reader gives.
  std::vector<std::string> texts;
  // Each of the 8 dates gives itself plus 3 times with 5 fractions each, 16 texts, and 15 bare
  // times follow: 143 texts, each read as all four types.
  const char* dates[] = {"0001-01-01", "1600-02-29", "1899-12-29", "1899-12-30", "1970-01-01", "2000-02-29",
                         "2024-12-31", "9999-12-31"};
  const char* times[] = {"00:00:00", "10:30:45", "23:59:59"};
  // ".1234567891" has more digits than fraction keeps, so both readers must cut it the same way.
  const char* fractions[] = {"", ".5", ".123", ".123456", ".1234567891"};
  for (const char* date : dates) {
    texts.push_back(date);
    for (const char* time : times)
      for (const char* fraction : fractions) texts.push_back(std::string(date) + " " + time + fraction);
  }
  for (const char* time : times)
    for (const char* fraction : fractions) texts.push_back(std::string(time) + fraction);
  for (const std::string& text : texts) {
    for (DataType type : {dtDate, dtTime, dtDateTime, dtSQLTimeStamp}) {
      double value = -1;
      int32_t fraction = -1;
      // ASSERT ends the test at the first text the fast path refuses.
      ASSERT_TRUE(TryReadIsoDateTimeText(type, text, value, fraction)) << text;
      const Reading general = Read(text, type);
      ASSERT_FALSE(general.failed) << text;
      EXPECT_EQ(value, general.value) << text << " " << type;
      EXPECT_EQ(fraction, general.fraction) << text << " " << type;
    }
  }
  // Other shapes, and fields out of range, are the general reader's.
  for (const char* text : {"2024-02-30", "2023-02-29", "0000-01-01", "24:00:00", "10:60:00", "10:30:61",
                           "2024-01-15T10:30:45", "2024-1-5", "10:30", "10:30:45.", "10:30:45,5", " 2024-01-15",
                           "2024-01-15 10:30:45Z", "2024-01-15 10:30", "2024/01/15", "2460000.5", "12", ""}) {
    double value = 0;
    int32_t fraction = 0;
    EXPECT_FALSE(TryReadIsoDateTimeText(dtDateTime, text, value, fraction)) << text;
  }
}

TEST(LiteDateTimeText, ParseDateTimeText) {
  struct Case {
    const char* text;
    DataType type;
    bool unixJulian;
    double value;
    int32_t fraction;
    bool failed;
  };
  // The general reader takes ',' before the fraction, ignores a trailing 'Z', drops the time for
  // dtDate and keeps only the time for dtTime (noon is 0.5); "7" and the empty text read as 0
  // without failing.
  const Case cases[] = {
      {"2024-01-15 10:30:45.123", dtDateTime, true, Stamp(2024, 1, 15, 10, 30, 45), 123000, false},
      {"2024-01-15 10:30:45.1234567Z", dtDateTime, true, Stamp(2024, 1, 15, 10, 30, 45), 123456, false},
      {"2024-01-15 10:30:45,5", dtDateTime, false, Stamp(2024, 1, 15, 10, 30, 45), 500000, false},
      {"2024-01-15 10:30:45.123Z", dtDateTime, false, Stamp(2024, 1, 15, 10, 30, 45), 123000, false},
      {"2024-01-15 10:30:45", dtDate, false, Stamp(2024, 1, 15), 0, false},
      {"2024-01-15", dtDate, false, Stamp(2024, 1, 15), 0, false},
      {"2024-01-15 12:00:00", dtTime, false, 0.5, 0, false},
      {"86400", dtDateTime, true, Stamp(1970, 1, 2), 0, false},
      {"-86400", dtDateTime, true, Stamp(1969, 12, 31), 0, false},
      {"-1", dtDateTime, true, Stamp(1969, 12, 31, 23, 59, 59), 0, false},
      {"45000", dtDateTime, false, 45000, 0, false},
      {"2460325.0", dtDateTime, true, Stamp(2024, 1, 15, 12), 0, false},
      {"45000.25", dtDateTime, false, 45000.25, 0, false},
      {"7", dtDateTime, true, 0, 0, false},
      {"", dtDateTime, true, 0, 0, false},
      // Unreadable date-time texts and fraction digits report failure, not an exception.
      {"aa-bb-cc", dtDateTime, false, 0, 0, true},
      {"2024-01-15 10:30:45.1x3", dtDateTime, false, 0, 0, true},
      {"2024-13-45", dtDate, false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Reading r = Read(c.text, c.type, c.unixJulian);
    EXPECT_DOUBLE_EQ(r.value, c.value);
    EXPECT_EQ(r.fraction, c.fraction);
    EXPECT_EQ(r.failed, c.failed);
  }
}

TEST(LiteDateTimeText, NumbersThatDoNotReadRaise) {
  // One separator: a float; none: a 32-bit integer.
  EXPECT_EQ(MessageOf<EConvertError>([] { Read("10:30"); }), "'10:30' is not a valid floating point value");
  EXPECT_EQ(MessageOf<EConvertError>([] { Read("abc"); }), "'abc' is not a valid integer value");
  // 4294967296 is one more than the largest 32-bit unsigned value, so it is refused instead of
  // wrapping.
  EXPECT_EQ(MessageOf<EConvertError>([] { Read("4294967296"); }), "'4294967296' is not a valid integer value");
  // With unixJulian, "1.5" is a Julian day long before year 1 and raises the same message as
  // FloatToDateTime.
  EXPECT_EQ(MessageOf<EConvertError>([] { Read("1.5", dtDateTime, true); }),
            "1.500000 Julian cannot be represented as a DateTime");
}

TEST(LiteDateTimeText, OtherSeparatorsAndFormats) {
  int32_t fraction;
  bool failed;
  // Day-first order, with '/' between date fields and '.' between time fields; ",25" still gives
  // 250000 microseconds.
  EXPECT_DOUBLE_EQ(ParseDateTimeText(dtDateTime, "15/01/2024 10.30.45,25", '/', '.', "dd/mm/yyyy", "hh.nn.ss", false,
                                     fraction, failed),
                   Stamp(2024, 1, 15, 10, 30, 45));
  EXPECT_FALSE(failed);
  EXPECT_EQ(fraction, 250000);
}

TEST(LiteDateTimeText, TimeStampOffsetText) {
  // "-03:30" gives TimeZoneHour -3 and TimeZoneMinute +30, so the sign goes with the hour; ".5" is
  // stored as 500 here, not the 500000 of ParseDateTimeText's fraction.
  TSQLTimeStampOffset ts = ParseTimeStampOffsetText("15.01.2024 10:30:45.5 -03:30", '.', ':', "dd.mm.yyyy", "hh:nn:ss");
  EXPECT_EQ(ts.Year, 2024);
  EXPECT_EQ(ts.Month, 1);
  EXPECT_EQ(ts.Day, 15);
  EXPECT_EQ(ts.Second, 45);
  EXPECT_EQ(ts.Fractions, 500u);
  EXPECT_EQ(ts.TimeZoneHour, -3);
  EXPECT_EQ(ts.TimeZoneMinute, 30);
  // The process-wide settings are not touched: the default date order still reads.
  EXPECT_EQ(ParseTimeStampOffsetText("2024-01-15 10:30:45", '-', ':', "yyyy-mm-dd", "hh:nn:ss").Day, 15);
  // Unlike ParseDateTimeText, this reader raises instead of setting a flag.
  EXPECT_EQ(MessageOf<EConvertError>([] { ParseTimeStampOffsetText("nonsense", '-', ':', "yyyy-mm-dd", "hh:nn:ss"); }),
            "Could not parse SQL TimeStamp Offset string");
}

TEST(LiteDateTimeText, FractionAndOffsetTexts) {
  // The value is read as a fraction with the given number of digits and trailing zeros are
  // dropped: 5 at 6 digits gives ".000005", 120 at 3 gives ".12", 0 gives "".
  EXPECT_EQ(FractionText(5, 6), ".000005");
  EXPECT_EQ(FractionText(500000, 6), ".5");
  EXPECT_EQ(FractionText(120, 3), ".12");
  EXPECT_EQ(FractionText(0, 6), "");
  // Milliseconds are a fraction of a second whatever the precision.
  EXPECT_EQ(MillisecondsText(123, 6), ".123");
  EXPECT_EQ(MillisecondsText(123, 3), ".123");
  EXPECT_EQ(MillisecondsText(5, 6), ".005");
  // Precision 1 keeps one digit of ".123"; precision 0 gives no text.
  EXPECT_EQ(MillisecondsText(123, 1), ".1");
  EXPECT_EQ(MillisecondsText(123, 0), "");
  // The sign comes from whichever part is negative, so (0, -30) can still come out as "-00.30";
  // the third argument is the separator.
  EXPECT_EQ(TimeZoneOffsetText(5, 30, ':'), "+05:30");
  EXPECT_EQ(TimeZoneOffsetText(-3, 0, ':'), "-03:00");
  EXPECT_EQ(TimeZoneOffsetText(0, 0, ':'), "+00:00");
  EXPECT_EQ(TimeZoneOffsetText(0, -30, '.'), "-00.30");
  EXPECT_EQ(TimeZoneOffsetText(12, 45, ':'), "+12:45");
}

TEST(LiteTypeLength, DeclaredTypes) {
  struct Case {
    const char* declared;
    const char* name;
    int32_t length;
    int32_t scale;
  };
  // A complete "(length[, scale])" suffix is stripped from the name and its numbers read, blanks
  // allowed; a missing or unreadable number gives -1, as do negative ones; "TEXT(" keeps its text
  // and "X)(" loses only its trailing '('.
  const Case cases[] = {
      {"NUMERIC(10, 2)", "NUMERIC", 10, 2}, {"NUMERIC(10 ,2 )", "NUMERIC", 10, 2}, {"VARCHAR(x)", "VARCHAR", -1, -1}, {"INT", "INT", -1, -1},
      {"CHAR( 20 )", "CHAR", 20, -1},       {"DECIMAL(,4)", "DECIMAL", -1, 4}, {"TEXT(", "TEXT(", -1, -1},
      {"X)(", "X)", -1, -1},                {"", "", -1, -1},                  {"FF(-15)", "FF", -1, -1},
      {"NUMERIC(5, -2)", "NUMERIC", 5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    std::string name = c.declared;
    // Both start at 7, so every case shows that each output is always written.
    int32_t length = 7, scale = 7;
    ParseTypeLength(name, length, scale);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(scale, c.scale);
  }
}

}  // namespace
}  // namespace zbx
