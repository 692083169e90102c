/*
 * Tests TDataConverters' text parsers and printers for dates, times and SQL timestamps, and the
 * shared converter format settings they use. A parse given a format writes that format and the
 * separator it used into ConverterFormatSettings, so these tests read the settings back to see
 * what was chosen. Dates come back as day numbers with 0001-01-01 as day 1, times as milliseconds
 * since midnight, and date-times as days from 1899-12-30. A failed parse returns a status and
 * keeps the old output unless the last argument asks for a fallback.
 */
#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "typemap/converter_format_settings.h"
#include "typemap/data_converters.h"

namespace zbx {
namespace {

// Day number of 1899-12-30 on the count where 0001-01-01 is 1, as the parse below checks;
// TextToDate also writes it on failure when its last argument is true.
constexpr int32_t kDay1899 = 693594;

// Other tests in this binary change the shared settings through their format arguments, so this
// one resets before reading. A ThousandSeparator of 0 and the empty long-date format and month
// names mean the defaults carry none of those.
TEST(ConverterFormatSettings, CopiedFromTheDefaults) {
  InitConverterFormatSettings();  // fresh copy, whatever earlier parses wrote
  const TFormatSettings& s = ConverterFormatSettings();
  EXPECT_EQ(s.DecimalSeparator, u'.');
  EXPECT_EQ(s.DateSeparator, u'-');
  EXPECT_EQ(s.TimeSeparator, u':');
  EXPECT_EQ(s.ShortDateFormat, u"yyyy-mm-dd");
  EXPECT_EQ(s.LongTimeFormat, u"hh:mm:ss");
  EXPECT_EQ(s.TimeAMString, u"AM");
  EXPECT_EQ(s.TimePMString, u"PM");
  EXPECT_EQ(s.ThousandSeparator, 0);
  EXPECT_TRUE(s.LongDateFormat.empty());
  EXPECT_TRUE(s.ShortMonthNames[0].empty());
}

// The format spells '/', but the separator read back afterwards is the '.' of the text, and the
// dd/mm order turns 02.01 into 2 January.
TEST(TextToDate, FormatsChooseSeparatorAndOrder) {
  int32_t date = -1;
  EXPECT_EQ(TDataConverters::TextToDate("02.01.2024", "dd/mm/yyyy", date, false), csSuccess);
  EXPECT_EQ(ConverterFormatSettings().DateSeparator, u'.');
  EXPECT_EQ(date, 738887);  // 2024-01-02
  EXPECT_EQ(TDataConverters::TextToDate(" 2024-01-02 ", "yyyy-mm-dd", date, false), csSuccess);
  EXPECT_EQ(ConverterFormatSettings().DateSeparator, u'-');
  EXPECT_EQ(date, 738887);
  EXPECT_EQ(TDataConverters::TextToDate("1899-12-30", "", date, false), csSuccess);
  EXPECT_EQ(date, kDay1899);
  EXPECT_EQ(TDataConverters::TextToDate("0001-01-01", "", date, false), csSuccess);
  EXPECT_EQ(date, 1);
  // A time part is reported, the date still written.
  EXPECT_EQ(TDataConverters::TextToDate("2024-01-02 10:00", "", date, false), csDataTruncated);
  EXPECT_EQ(date, 738887);

  // With false a failed parse keeps the old value, here 5; with true it writes kDay1899.
  date = 5;
  EXPECT_EQ(TDataConverters::TextToDate("no date", "", date, false), csInvalidDateTimeValue);
  EXPECT_EQ(date, 5);
  EXPECT_EQ(TDataConverters::TextToDate("no date", "", date, true), csInvalidDateTimeValue);
  EXPECT_EQ(date, kDay1899);
}

// A fraction after the seconds is a decimal part of a second, so .5 adds 500 ms, giving 37230500.
TEST(TextToTime, Milliseconds) {
  int32_t time = -1;
  EXPECT_EQ(TDataConverters::TextToTime("10:20:30.5", "", time, false), csSuccess);
  EXPECT_EQ(time, (10 * 3600 + 20 * 60 + 30) * 1000 + 500);
  // The date is lost: reported, the time written in any case.
  EXPECT_EQ(TDataConverters::TextToTime("2024-01-02 01:00", "", time, false), csDataTruncated);
  EXPECT_EQ(time, 3600000);
  // Hour 25 and minute 99 fail even under the given format, yet the format is still stored in
  // LongTimeFormat, and only the true flag writes 0.
  EXPECT_EQ(TDataConverters::TextToTime("25:99", "hh:nn", time, false), csInvalidDateTimeValue);
  EXPECT_EQ(time, 3600000);
  EXPECT_EQ(TDataConverters::TextToTime("25:99", "hh:nn", time, true), csInvalidDateTimeValue);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(ConverterFormatSettings().LongTimeFormat, u"hh:nn");
}

// The format up to the first blank goes to ShortDateFormat and the rest to LongTimeFormat; noon of
// 1899-12-30 is 0.5 days, and a format with no blank empties LongTimeFormat.
TEST(TryTextToDateTime, FormatSplitsAtTheFirstBlank) {
  double value;
  ASSERT_TRUE(TDataConverters::TryTextToDateTime("30.12.1899 12:00", "dd.mm.yyyy hh:nn", value));
  EXPECT_DOUBLE_EQ(value, 0.5);
  EXPECT_EQ(ConverterFormatSettings().ShortDateFormat, u"dd.mm.yyyy");
  EXPECT_EQ(ConverterFormatSettings().LongTimeFormat, u"hh:nn");
  ASSERT_TRUE(TDataConverters::TryTextToDateTime("1899-12-31", "yyyy-mm-dd", value));
  EXPECT_DOUBLE_EQ(value, 1.0);
  EXPECT_TRUE(ConverterFormatSettings().LongTimeFormat.empty());
}

// Fractions are kept in milliseconds: .5 gives 500, and .1239 keeps only its first three digits,
// 123.
TEST(StrToSQLTimeStamp, FractionsWithAFormat) {
  TSQLTimeStamp ts{};
  ASSERT_TRUE(TDataConverters::StrToSQLTimeStamp("2024-01-02 10:20:30.5", "yyyy-mm-dd hh:nn:ss", ts));
  EXPECT_EQ(ts.Year, 2024);
  EXPECT_EQ(ts.Day, 2);
  EXPECT_EQ(ts.Second, 30);
  EXPECT_EQ(ts.Fractions, 500u);  // milliseconds
  ASSERT_TRUE(TDataConverters::StrToSQLTimeStamp("2024-01-02 10:20:30.1239", "yyyy-mm-dd hh:nn:ss", ts));
  EXPECT_EQ(ts.Fractions, 123u);
  // No blank before the point: it belongs to the date.
  ASSERT_TRUE(TDataConverters::StrToSQLTimeStamp("2024.01.02", "yyyy.mm.dd", ts));
  EXPECT_EQ(ts.Month, 1);
  EXPECT_EQ(ts.Day, 2);
  EXPECT_EQ(ts.Fractions, 0u);
  // A bad month only returns false, while junk after the fraction throws EConvertError.
  EXPECT_FALSE(TDataConverters::StrToSQLTimeStamp("2024-13-02 10:20:30.5", "yyyy-mm-dd hh:nn:ss", ts));
  EXPECT_THROW(TDataConverters::StrToSQLTimeStamp("2024-01-02 10:20:30.5x", "yyyy-mm-dd hh:nn:ss", ts),
               EConvertError);
  ASSERT_TRUE(TDataConverters::StrToSQLTimeStamp(" 2024-01-02 10:20:30 ", "", ts));
  EXPECT_EQ(ts.Minute, 20);
}

// A date-only format still gets 00:00:00 appended at midnight. Fractions, held in milliseconds,
// print with the given number of digits: 5 ms at four digits is .0050, 123 ms at six is .123000.
TEST(SQLTimeStampToText, MidnightAndFractions) {
  const TFormatSettings& settings = DefaultFormatSettings();
  std::string text;
  TDataConverters::SQLTimeStampToText(TSQLTimeStamp{2024, 1, 2, 0, 0, 0, 0}, 0, text, "yyyy-mm-dd", settings);
  EXPECT_EQ(text, "2024-01-02 00:00:00");
  TDataConverters::SQLTimeStampToText(TSQLTimeStamp{2024, 1, 2, 10, 20, 30, 5}, 4, text, "yyyy-mm-dd hh:nn:ss",
                                      settings);
  EXPECT_EQ(text, "2024-01-02 10:20:30.0050");
  TDataConverters::SQLTimeStampToText(TSQLTimeStamp{2024, 1, 2, 10, 20, 30, 123}, 6, text, "hh:nn", settings);
  EXPECT_EQ(text, "10:20.123000");
}

// An all-zero date passes even with an hour set, and fractions are not range-checked. Each
// rejected case rewrites the timestamp to 1899-12-30 00:00 with no fractions; accepted ones come
// back unchanged.
TEST(ValidateSQLTimeStamp, Parts) {
  struct Case {
    TSQLTimeStamp ts;
    TConvertStatus status;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0}, csSuccess},
      {{0, 0, 0, 12, 0, 0, 0}, csSuccess},
      {{2024, 2, 29, 0, 0, 0, 0}, csSuccess},
      {{2024, 1, 2, 0, 0, 0, 99999}, csSuccess},  // fractions unchecked
      {{2023, 2, 29, 0, 0, 0, 0}, csInvalidSQLTimeStampValue},
      {{2023, 0, 1, 0, 0, 0, 0}, csInvalidSQLTimeStampValue},
      {{0, 1, 1, 0, 0, 0, 0}, csInvalidSQLTimeStampValue},
      {{2023, 13, 1, 0, 0, 0, 0}, csInvalidSQLTimeStampValue},
      {{2023, 1, 1, 24, 0, 0, 0}, csInvalidSQLTimeStampValue},
      {{2023, 1, 1, 0, 0, 60, 0}, csInvalidSQLTimeStampValue},
  };
  // Works on a copy because ValidateSQLTimeStamp may rewrite its argument, and c.ts is still
  // needed for the comparison.
  for (Case c : cases) {
    TSQLTimeStamp ts = c.ts;
    EXPECT_EQ(TDataConverters::ValidateSQLTimeStamp(ts), c.status) << c.ts.Year << "-" << c.ts.Month;
    if (c.status != csSuccess) {
      EXPECT_EQ(ts.Year, 1899);
      EXPECT_EQ(ts.Month, 12);
      EXPECT_EQ(ts.Day, 30);
      EXPECT_EQ(ts.Hour, 0);
      EXPECT_EQ(ts.Fractions, 0u);
    } else {
      EXPECT_EQ(CompareSQLTimeStamps(ts, c.ts), 0);
    }
  }
}

}  // namespace
}  // namespace zbx
