/*
 * Tests the SQL timestamp and offset-timestamp records: validation, conversion to UTC, comparison,
 * round trips through the floating date-time, text parsing, formatting, and their custom variant
 * types. TS and TSO build records field by field. UTC is local time minus the offset, and an
 * offset below one hour keeps its sign in the minute field. A bias override is set during the
 * date-time conversions to pin the local zone, and is cleared afterwards.
 */
#include <gtest/gtest.h>

#include <utility>

#include "error_message.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/sql_timestamp.h"
#include "foundation/variant_convert.h"
#include "platform/time_zone.h"

using namespace zbx;

namespace {

// The fields go year, month, day, hour, minute, second, fractions. Omitted time parts are zero.
TSQLTimeStamp TS(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0,
                 uint32_t f = 0) {
  return TSQLTimeStamp{y, mo, d, h, mi, s, f};
}

// Seconds and fractions are zero. The last two arguments are the signed offset hour and minute.
TSQLTimeStampOffset TSO(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, int16_t tzh, int16_t tzm) {
  return TSQLTimeStampOffset{y, mo, d, h, mi, 0, 0, tzh, tzm};
}

}  // namespace

// A leap day is valid only in a leap year; month must be 1 to 12, hour below 24 and second below
// 60. IsValid accepts offsets from -12:00 to +14:00.
TEST(SQLTimeStamp, Validity) {
  EXPECT_TRUE(IsValidSQLTimeStamp(TS(2024, 2, 29)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2023, 2, 29)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 13, 1)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 0, 1)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 1, 1, 24)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 1, 1, 0, 0, 60)));

  EXPECT_TRUE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 14, 0)));
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 14, 1)));
  EXPECT_TRUE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, -12, 0)));
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, -13, 0)));
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 13, 1, 0, 0, 0, 0)));

  // Checks: zero passes; the offset check accepts down to -14:00.
  EXPECT_NO_THROW(CheckSQLTimeStamp(kNullSQLTimeStamp));
  // The null timestamp converts to date-time 0.
  EXPECT_EQ(SQLTimeStampToDateTime(kNullSQLTimeStamp), 0);
  // The check accepts -14:00, while IsValidSQLTimeStampOffset already rejects -13:00.
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, -14, 0)));
  const std::string invalid = "Invalid SQL date/time values";
  EXPECT_EQ(MessageOf<EConvertError>([] { CheckSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, -15, 0)); }), invalid);
  EXPECT_EQ(MessageOf<EConvertError>([] { CheckSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, 14, 1)); }), invalid);
  // An all-zero date passes, as shown below, so here it is hour 25 that fails.
  EXPECT_EQ(MessageOf<EConvertError>([] { CheckSQLTimeStamp(TS(0, 0, 0, 25)); }), invalid);
  EXPECT_EQ(MessageOf<EConvertError>([] { CheckSQLTimeStamp(TS(2023, 2, 29)); }), invalid);
  EXPECT_EQ(MessageOf<EConvertError>([] { CheckSQLTimeStamp(TS(2023, 0, 5)); }), invalid);
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(0, 0, 0, 10, 30)));
}

// 12:00 at +05:30 gives 06:30 UTC. 22:00 at -05 on the last day of a year becomes 03:00 on the
// next year's first day. 01:00 at +02 on March 1 falls back to 23:00 on February 29.
TEST(SQLTimeStamp, OffsetsToUtcAndComparison) {
  TSQLTimeStampOffset u = SQLTimeStampOffsetToUTC(TSO(2024, 1, 1, 12, 0, 5, 30));
  EXPECT_EQ(u.Day, 1);
  EXPECT_EQ(u.Hour, 6);
  EXPECT_EQ(u.Minute, 30);
  u = SQLTimeStampOffsetToUTC(TSO(2024, 12, 31, 22, 0, -5, 0));
  EXPECT_EQ(u.Year, 2025);
  EXPECT_EQ(u.Month, 1);
  EXPECT_EQ(u.Day, 1);
  EXPECT_EQ(u.Hour, 3);
  u = SQLTimeStampOffsetToUTC(TSO(2024, 3, 1, 1, 0, 2, 0));
  EXPECT_EQ(u.Month, 2);
  EXPECT_EQ(u.Day, 29);
  EXPECT_EQ(u.Hour, 23);
  // An offset below one hour carries its sign in the minute: +00:30 and -00:30 differ.
  u = SQLTimeStampOffsetToUTC(TSO(2024, 1, 1, 12, 0, 0, 30));
  EXPECT_EQ(u.Hour, 11);
  EXPECT_EQ(u.Minute, 30);
  u = SQLTimeStampOffsetToUTC(TSO(2024, 1, 1, 12, 0, 0, -30));
  EXPECT_EQ(u.Hour, 12);
  EXPECT_EQ(u.Minute, 30);

  // Both are 06:30 UTC, since 12:00-5:30 equals 8:30-2:00.
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(2024, 1, 1, 12, 0, 5, 30), TSO(2024, 1, 1, 8, 30, 2, 0)), 0);
  EXPECT_LT(CompareSQLTimeStampOffsets(TSO(2024, 1, 1, 12, 0, 5, 30), TSO(2024, 1, 1, 12, 0, 0, 0)), 0);
  // The result is not limited to -1, 0 and 1: 12:00 against 09:00 UTC gives 3.
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(2024, 1, 1, 12, 0, 0, 0), TSO(2024, 1, 1, 9, 0, 0, 0)), 3);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 1, 1), TS(2024, 1, 1)), 0);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 1, 1, 0, 0, 0, 1), TS(2024, 1, 1)), 1);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2023, 12, 31), TS(2024, 1, 1)), -1);
}

// At the ends of the calendar the UTC date has nowhere to move: the conversion fails instead of
// keeping the date and shifting the value by a day, and comparison still orders by instant.
TEST(SQLTimeStamp, UtcAtTheEndsOfTheCalendar) {
  const std::string invalid = "Invalid SQL date/time values";
  // 00:10 at +05 would be 19:10 on the day before year 1, and 23:00 at -05 would spill past year
  // 9999, so both throw.
  EXPECT_EQ(MessageOf<EConvertError>([] { SQLTimeStampOffsetToUTC(TSO(1, 1, 1, 0, 10, 5, 0)); }), invalid);
  EXPECT_EQ(MessageOf<EConvertError>([] { SQLTimeStampOffsetToUTC(TSO(9999, 12, 31, 23, 0, -5, 0)); }), invalid);
  // 05:10 at +05 gives 00:10 on the same day, which stays inside the calendar.
  TSQLTimeStampOffset u = SQLTimeStampOffsetToUTC(TSO(1, 1, 1, 5, 10, 5, 0));
  EXPECT_EQ(u.Year, 1);
  EXPECT_EQ(u.Hour, 0);
  EXPECT_EQ(u.Minute, 10);
  u = SQLTimeStampOffsetToUTC(TSO(9999, 12, 31, 18, 59, -5, 0));
  EXPECT_EQ(u.Day, 31);
  EXPECT_EQ(u.Hour, 23);
  EXPECT_EQ(u.Minute, 59);

  // 0000-12-31 19:10 and 10000-01-01 04:00 in UTC.
  EXPECT_LT(CompareSQLTimeStampOffsets(TSO(1, 1, 1, 0, 10, 5, 0), TSO(1, 1, 1, 0, 0, 0, 0)), 0);
  EXPECT_GT(CompareSQLTimeStampOffsets(TSO(9999, 12, 31, 23, 0, -5, 0), TSO(9999, 12, 31, 23, 59, 0, 0)), 0);
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(1, 1, 1, 0, 10, 5, 0), TSO(1, 1, 1, 0, 10, 5, 0)), 0);
}

TEST(SQLTimeStamp, DateTimeConversions) {
  double dt = EncodeDateTimeEx(2024, 3, 5, 7, 8, 9, 45);
  TSQLTimeStamp ts = DateTimeToSQLTimeStamp(dt);
  EXPECT_EQ(CompareSQLTimeStamps(ts, TS(2024, 3, 5, 7, 8, 9, 45)), 0);
  // The round trip through date-time is exact here, milliseconds included.
  EXPECT_EQ(SQLTimeStampToDateTime(ts), dt);
  // The whole part counts days and the fraction adds time, so day -1 at 06:00 is -1.25.
  EXPECT_EQ(SQLTimeStampToDateTime(TS(1899, 12, 29, 6)), -1.25);
  // Fractions are milliseconds, so 1000 is out of range.
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2024, 1, 1, 0, 0, 0, 1000)), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2023, 2, 29)), EConvertError);

  // The local offset is the zone's at the date converted.
  platform::SetBiasOverride([](int64_t utc) { return utc < 1719792000 ? 60 : 120; });  // switch on 2024-07-01
  // The override returns minutes east: 60 before the switch gives +1, and 120 after it gives +2.
  TSQLTimeStampOffset winter = DateTimeToSQLTimeStampOffset(EncodeDateTimeEx(2024, 1, 10, 12, 0, 0, 0));
  TSQLTimeStampOffset summer = DateTimeToSQLTimeStampOffset(EncodeDateTimeEx(2024, 8, 10, 12, 0, 0, 0));
  // -330 minutes splits into hour -5 and minute 30; the minute stays positive because the hour
  // carries the sign.
  platform::SetBiasOverride([](int64_t) { return -330; });
  TSQLTimeStampOffset west = DateTimeToSQLTimeStampOffset(EncodeDateTimeEx(2024, 8, 10, 12, 0, 0, 0));
  // An empty function clears the override. The results were already captured, so clearing first is
  // fine.
  platform::SetBiasOverride({});
  EXPECT_EQ(winter.TimeZoneHour, 1);
  EXPECT_EQ(summer.TimeZoneHour, 2);
  EXPECT_EQ(west.TimeZoneHour, -5);
  EXPECT_EQ(west.TimeZoneMinute, 30);
}

TEST(SQLTimeStamp, TextParsing) {
  TSQLTimeStamp ts;
  // Fraction digits are read as milliseconds: ".5" gives 500 and ".123456" gives 123.
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-02-29 10:30:15.5", ts));
  EXPECT_EQ(CompareSQLTimeStamps(ts, TS(2024, 2, 29, 10, 30, 15, 500)), 0);
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-02-29 10:30:15.123456", ts));
  EXPECT_EQ(ts.Fractions, 123u);  // milliseconds; further digits dropped
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-02-29", ts));
  EXPECT_EQ(ts.Hour, 0);
  // Text with only a time gets date-time zero's date.
  ASSERT_TRUE(TryStrToSQLTimeStamp("10:30", ts));
  EXPECT_EQ(CompareSQLTimeStamps(ts, TS(1899, 12, 30, 10, 30)), 0);
  EXPECT_FALSE(TryStrToSQLTimeStamp("2023-02-29", ts));
  // A failed parse leaves the record all zero.
  EXPECT_TRUE(IsSQLTimeStampZero(ts));
  EXPECT_FALSE(TryStrToSQLTimeStamp("", ts));
  EXPECT_FALSE(TryStrToSQLTimeStamp("2024-13-01 10:00", ts));

  // The copied settings read the date day first, with '.' as the separator.
  TFormatSettings dayFirst = DefaultFormatSettings();
  dayFirst.ShortDateFormat = u"dd.mm.yyyy";
  dayFirst.DateSeparator = u'.';
  ASSERT_TRUE(TryStrToSQLTimeStampFmt("29.02.2024 10:00", ts, dayFirst));
  EXPECT_EQ(ts.Month, 2);

  TSQLTimeStampOffset o;
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("2024-01-01 12:00:00 +05:30", o));
  EXPECT_EQ(o.TimeZoneHour, 5);
  EXPECT_EQ(o.TimeZoneMinute, 30);
  EXPECT_EQ(o.Hour, 12);
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("2024-01-01 12:00:00 -05:00", o));
  EXPECT_EQ(o.TimeZoneHour, -5);
  // The sign of an offset below one hour is kept (in the minute).
  for (const auto& [text, minute] : {std::pair{"2024-01-01 12:00:00 -00:30", -30}, std::pair{"2024-01-01 12:00:00 +00:30", 30}}) {
    ASSERT_TRUE(TryStrToSQLTimeStampOffset(text, o)) << text;
    EXPECT_EQ(o.TimeZoneHour, 0) << text;
    EXPECT_EQ(o.TimeZoneMinute, minute) << text;
    EXPECT_EQ(SQLTimeStampOffsetToUTC(o).Hour, minute < 0 ? 12 : 11) << text;
  }
  // Several spaces may come before the offset. +14:00 is the largest accepted, and a minute more
  // fails.
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("2024-01-01 12:00:00   +14:00", o));
  EXPECT_EQ(o.TimeZoneHour, 14);
  EXPECT_FALSE(TryStrToSQLTimeStampOffset("2024-01-01 12:00:00 +14:01", o));
  EXPECT_FALSE(TryStrToSQLTimeStampOffset("2024-01-01 12:00:00 -13:00", o));
  // With no offset given, the offset is 00:00.
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("2024-01-01 12:00:00", o));
  EXPECT_EQ(o.TimeZoneHour, 0);
  EXPECT_EQ(o.TimeZoneMinute, 0);
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("2024-01-01", o));
  // A malformed offset throws instead of returning false.
  EXPECT_THROW(TryStrToSQLTimeStampOffset("2024-01-01 12:00 +xyz", o), EConvertError);
  EXPECT_EQ(MessageOf<EConvertError>([&] { ParseSQLTimeStampOffset("2024-02-30 12:00", o); }),
            "Could not parse SQL TimeStamp Offset string");
}

TEST(SQLTimeStamp, Formatting) {
  TSQLTimeStamp ts = TS(2024, 3, 5, 7, 8, 9, 45);
  // NN is minutes and ZZZ is zero-padded milliseconds.
  EXPECT_EQ(SQLTimeStampToStr("YYYY-MM-DD HH:NN:SS.ZZZ", ts), "2024-03-05 07:08:09.045");
  // An AM/PM marker switches hh to a 12-hour clock, so 13:05 prints 01:05 and hour 0 prints 12.
  // The marker keeps the case written in the format.
  EXPECT_EQ(SQLTimeStampToStr("hh:mm AM/PM", TS(2024, 1, 1, 13, 5)), "01:05 PM");
  EXPECT_EQ(SQLTimeStampToStr("h:nn am/pm", TS(2024, 1, 1, 0, 5)), "12:05 am");
  EXPECT_EQ(SQLTimeStampToStr("h a/p", TS(2024, 1, 1, 15)), "3 p");
  EXPECT_EQ(SQLTimeStampToStr("hh AMPM", TS(2024, 1, 1, 15)), "03 PM");
  EXPECT_EQ(SQLTimeStampToStr("hh", TS(2024, 1, 1, 15)), "15");
  // An empty format prints the time only when it is not midnight. "C" always prints it but leaves
  // out the fractions.
  EXPECT_EQ(SQLTimeStampToStr("", TS(2024, 5, 1)), "2024-05-01");
  EXPECT_EQ(SQLTimeStampToStr("", TS(2024, 5, 1, 13, 45, 7)), "2024-05-01 13:45:07");
  EXPECT_EQ(SQLTimeStampToStr("C", TS(2024, 5, 1, 0, 0, 0, 5)), "2024-05-01 00:00:00");
  EXPECT_EQ(SQLTimeStampToStr("yy/m/d", TS(2024, 3, 5)), "24-3-5");
  EXPECT_EQ(SQLTimeStampToStr("mmm mmmm ddd dddd", TS(2024, 3, 5)), "Mar March Tue Tuesday");
  EXPECT_EQ(SQLTimeStampToStr("aaa aaaa", TS(2024, 3, 5)), "Tue Tuesday");
  // Quoted text is copied as it stands, and a lone y prints the two-digit year.
  EXPECT_EQ(SQLTimeStampToStr("'yyyy' \"mm\" y", TS(2024, 3, 5)), "yyyy mm 24");
  // One to three Z print the leading digits of the three-digit milliseconds, so 45 gives 0, 04 and
  // 045. More Z pad with zeros.
  EXPECT_EQ(SQLTimeStampToStr("Z ZZ ZZZ ZZZZZZ ZZZZZZZZZ", TS(2024, 3, 5, 0, 0, 0, 45)), "0 04 045 045000 0450000");
  EXPECT_EQ(SQLTimeStampToStr("ZZZ", TS(2024, 3, 5, 0, 0, 0, 500)), "500");
  EXPECT_EQ(SQLTimeStampToStr("ddddd", TS(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(SQLTimeStampToStr("t", TS(2024, 3, 5, 9, 7)), "9:07 AM");
  // Letters that are not tokens are copied unchanged.
  EXPECT_EQ(SQLTimeStampToStr("x-q", TS(2024, 3, 5)), "x-q");
  // Invalid fields do not crash the formatter.
  EXPECT_EQ(SQLTimeStampToStr("mmm dddd|", TS(2024, 13, 40)), " |");
}

TEST(SQLTimeStamp, Variants) {
  ASSERT_NE(VarSQLTimeStamp(), varEmpty);
  ASSERT_NE(VarSQLTimeStampOffset(), VarSQLTimeStamp());
  Variant v = VarSQLTimeStampCreate(TS(2024, 2, 29, 10, 30));
  EXPECT_EQ(v.Type(), VarSQLTimeStamp());
  Variant copy = v;
  // Copying the variant gives the copy storage of its own, at a different pointer.
  EXPECT_NE(copy.AsPointer(), v.AsPointer());
  EXPECT_EQ(CompareSQLTimeStamps(VarToSQLTimeStamp(copy), TS(2024, 2, 29, 10, 30)), 0);
  // The registered type compares by time and returns -1 for the earlier value.
  EXPECT_EQ(FindCustomVariantType(v.Type())->Compare(v, VarSQLTimeStampCreate(TS(2025, 1, 1))), -1);
  EXPECT_THROW(VarSQLTimeStampCreate(TS(2023, 2, 29)), EConvertError);

  EXPECT_TRUE(IsSQLTimeStampZero(VarToSQLTimeStamp(Variant::Null())));
  // The float is read as a date-time, so 0.5 is half a day, 12:00.
  EXPECT_EQ(VarToSQLTimeStamp(Variant::FromDouble(0.5)).Hour, 12);
  try {
    VarToSQLTimeStamp(Variant::FromInteger(1));
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_EQ(e.Message(), "Invalid variant type cast");
  }
  // Casts of the custom type: to a float and to text; to an integer it fails.
  EXPECT_EQ(VarToDouble(v), SQLTimeStampToDateTime(TS(2024, 2, 29, 10, 30)));
  EXPECT_EQ(VarToAnsiText(v), "2024-02-29 10:30:00");
  EXPECT_THROW(VarToInt32(v), EVariantTypeCastError);

  Variant o = VarSQLTimeStampOffsetCreate(TSO(2024, 1, 1, 12, 0, 5, 30));
  Variant same = VarSQLTimeStampOffsetCreate(TSO(2024, 1, 1, 8, 30, 2, 0));
  // Both values are 06:30 UTC, so the registered type compares them as equal.
  EXPECT_EQ(FindCustomVariantType(o.Type())->Compare(o, same), 0);
  EXPECT_EQ(VarToAnsiText(o), "2024-01-01 12:00:00 +05:30");
  // ANSI and UTF-16 text are parsed, and text that cannot be parsed throws. A plain SQL timestamp
  // variant does not cast to an offset.
  EXPECT_EQ(VarToSQLTimeStampOffset(Variant::FromAnsiString("2024-01-01 12:00:00 -05:00")).TimeZoneHour, -5);
  EXPECT_EQ(VarToSQLTimeStampOffset(Variant::FromOleStr(u"2024-01-01 12:00:00 +01:00")).TimeZoneHour, 1);
  EXPECT_THROW(VarToSQLTimeStampOffset(Variant::FromAnsiString("nonsense")), EConvertError);
  EXPECT_EQ(VarToSQLTimeStampOffset(o).TimeZoneMinute, 30);
  EXPECT_THROW(VarToSQLTimeStampOffset(v), EVariantTypeCastError);
  EXPECT_THROW(VarSQLTimeStampOffsetCreate(TSO(2024, 1, 1, 0, 0, 15, 0)), EConvertError);
  // By reference.
  Variant ref = Variant::ByRef(varVariant, &v);
  // The variant held by reference is followed through to v.
  EXPECT_EQ(VarToSQLTimeStamp(ref).Day, 29);
}
