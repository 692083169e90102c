/*
 * Checks the functions that convert a Variant of any stored kind, including text and by-reference
 * forms, into integers, floats, booleans, dates, currency and text. Each test passes constructed
 * values through VarToInt32, VarToInt64, VarToUInt64, VarToDouble, VarToBoolean, VarToDateTime,
 * VarToAnsiText, VarToWideText or VarAsType. It then compares the result, or the exception class
 * thrown, with a fixed expectation. Out-of-range results raise EVariantOverflowError, kinds that
 * cannot convert raise EVariantTypeCastError, and text that does not parse raises EConvertError.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"

using namespace zbx;

TEST(VariantConvert, IntegerRounding) {
  // Floating halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  EXPECT_EQ(VarToInt32(Variant::FromDouble(2.5)), 2);
  EXPECT_EQ(VarToInt32(Variant::FromDouble(3.5)), 4);
  EXPECT_EQ(VarToInt32(Variant::FromDouble(-2.5)), -2);
  EXPECT_EQ(VarToInt32(Variant::FromSingle(1.5f)), 2);
  EXPECT_EQ(VarToInt32(Variant::FromDate(0.75)), 1);
  // Currency counts ten-thousandths, so 25000 is 2.5; here a half rounds upward to 3, -25000 gives
  // -2, and one unit past the half, -25001, gives -3.
  EXPECT_EQ(VarToInt32(Variant::FromCurrency(Currency{25000})), 3);
  EXPECT_EQ(VarToInt32(Variant::FromCurrency(Currency{-25000})), -2);
  EXPECT_EQ(VarToInt32(Variant::FromCurrency(Currency{-25001})), -3);
  EXPECT_EQ(VarToInt32(Variant::FromCurrency(Currency{24999})), 2);
  // INT64_MAX units is 922337203685477.5807, which rounds up to 922337203685478.
  EXPECT_EQ(VarToInt64(Variant::FromCurrency(Currency{INT64_MAX})), 922337203685478);
  // True converts to -1, not 1, and an empty Variant converts to 0.
  EXPECT_EQ(VarToInt32(Variant::FromBoolean(true)), -1);
  EXPECT_EQ(VarToInt32(Variant()), 0);
  // Surrounding spaces are skipped and a leading '$' reads the digits as hexadecimal, so "$10" is
  // 16.
  EXPECT_EQ(VarToInt32(Variant::FromAnsiString(" $10 ")), 16);
  EXPECT_EQ(VarToInt64(Variant::FromOleStr(u"-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(VarToUInt64(Variant::FromAnsiString("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(VarToUInt64(Variant::FromDouble(1e19)), 10000000000000000000ull);
}

TEST(VariantConvert, RangeErrorsInsteadOfWrapping) {
  // 2^32 + 1 does not fit 32 bits and throws rather than wrapping to 1.
  EXPECT_THROW(VarToInt32(Variant::FromInt64((int64_t{1} << 32) + 1)), EVariantOverflowError);
  EXPECT_THROW(VarToInt32(Variant::FromLongWord(0x80000000u)), EVariantOverflowError);
  EXPECT_THROW(VarToInt32(Variant::FromDouble(3e9)), EVariantOverflowError);
  EXPECT_THROW(VarToInt32(Variant::FromAnsiString("5000000000")), EVariantOverflowError);
  EXPECT_THROW(VarToInt64(Variant::FromUInt64(UINT64_MAX)), EVariantOverflowError);
  EXPECT_THROW(VarToInt64(Variant::FromDouble(std::nan(""))), EVariantOverflowError);
  EXPECT_THROW(VarToUInt64(Variant::FromInteger(-1)), EVariantOverflowError);
  // -0.6 rounds to -1, which an unsigned target cannot hold, whereas 2.5f below rounds to 2 and
  // passes.
  EXPECT_THROW(VarToUInt64(Variant::FromDouble(-0.6)), EVariantOverflowError);
  EXPECT_THROW(VarAsType(Variant::FromInteger(70000), varSmallint), EVariantOverflowError);
  EXPECT_THROW(VarAsType(Variant::FromAnsiString("70000"), varWord), EVariantOverflowError);
  EXPECT_THROW(VarAsType(Variant::FromInteger(-1), varByte), EVariantOverflowError);
  EXPECT_EQ(VarAsType(Variant::FromInteger(65535), varWord).AsWord(), 65535);
  // -128.4 rounds to -128, the lowest value a ShortInt holds, so it converts without error.
  EXPECT_EQ(VarAsType(Variant::FromDouble(-128.4), varShortInt).AsShortInt(), -128);

  EXPECT_EQ(VarToUInt64(Variant::FromSingle(2.5f)), 2u);
  EXPECT_THROW(VarToUInt64(Variant::FromDouble(18446744073709551616.0)), EVariantOverflowError);
  EXPECT_THROW(VarToInt64(Variant::FromDouble(9223372036854775808.0)), EVariantOverflowError);
  EXPECT_EQ(VarToInt64(Variant::FromDouble(-9223372036854775808.0)), INT64_MIN);
  // 1.23456 is 12345.6 units, which rounds to 12346.
  EXPECT_EQ(VarAsType(Variant::FromDouble(1.23456), varCurrency).AsCurrency().units, 12346);
  // -0.00005 is half a unit below zero and becomes -1, so halves read from text round away from
  // zero.
  EXPECT_EQ(VarAsType(Variant::FromAnsiString("-0.00005"), varCurrency).AsCurrency().units, -1);
  EXPECT_THROW(VarAsType(Variant::FromDouble(1e15), varCurrency), EVariantOverflowError);
  EXPECT_THROW(VarAsType(Variant::FromDouble(std::nan("")), varCurrency), EVariantOverflowError);
  // Text is read exactly: 19 digits that a double cannot hold, and the bounds.
  EXPECT_EQ(VarAsType(Variant::FromAnsiString("123456789012345.6789"), varCurrency).AsCurrency().units,
            1234567890123456789);
  EXPECT_EQ(VarAsType(Variant::FromOleStr(u" -922337203685477.5808 "), varCurrency).AsCurrency().units, INT64_MIN);
  // 0.00015 is 1.5 units and rounds to 2.
  EXPECT_EQ(VarAsType(Variant::FromAnsiString("0.00015"), varCurrency).AsCurrency().units, 2);
  // One unit above INT64_MAX units overflows, while the negative bound just above is accepted
  // exactly.
  EXPECT_THROW(VarAsType(Variant::FromAnsiString("922337203685477.5808"), varCurrency), EVariantOverflowError);
  EXPECT_THROW(VarAsType(Variant::FromAnsiString("1e400"), varCurrency), EVariantOverflowError);
  EXPECT_THROW(VarAsType(Variant::FromAnsiString("Inf"), varCurrency), EVariantOverflowError);
  // Malformed text is a conversion error, not an overflow.
  EXPECT_THROW(VarAsType(Variant::FromAnsiString("1.2.3"), varCurrency), EConvertError);
}

TEST(VariantConvert, FailuresAreTypeCastOrConvertErrors) {
  // Null converts to no scalar and is a type-cast error, while an empty Variant yields 0 or False.
  EXPECT_THROW(VarToInt32(Variant::Null()), EVariantTypeCastError);
  EXPECT_THROW(VarToDouble(Variant::Null()), EVariantTypeCastError);
  EXPECT_THROW(VarToBoolean(Variant::Null()), EVariantTypeCastError);
  EXPECT_THROW(VarToDateTime(Variant::Null()), EVariantTypeCastError);
  const uint8_t b[] = {1};
  EXPECT_THROW(VarToInt32(Variant::FromBytes(b, 1)), EVariantTypeCastError);
  // Integer targets reject fractional text instead of rounding it.
  EXPECT_THROW(VarToInt32(Variant::FromAnsiString("1.5")), EConvertError);
  EXPECT_THROW(VarToDouble(Variant::FromAnsiString("abc")), EConvertError);
  // A comma is not taken as the decimal separator.
  EXPECT_THROW(VarToDouble(Variant::FromAnsiString("1,5")), EConvertError);
  EXPECT_THROW(VarToBoolean(Variant::FromAnsiString("yes")), EConvertError);
  // 2023 is not a leap year, so February 29 does not parse.
  EXPECT_THROW(VarToDateTime(Variant::FromAnsiString("2023-02-29")), EConvertError);
}

TEST(VariantConvert, FloatsBooleansAndDates) {
  EXPECT_EQ(VarToDouble(Variant::FromAnsiString("1.5")), 1.5);
  EXPECT_EQ(VarToDouble(Variant::FromCurrency(Currency{15000})), 1.5);
  // UINT64_MAX has no exact double and becomes 2^64.
  EXPECT_EQ(VarToDouble(Variant::FromUInt64(UINT64_MAX)), 18446744073709551616.0);
  EXPECT_EQ(VarToDouble(Variant::FromBoolean(true)), -1);
  EXPECT_EQ(VarToDouble(Variant()), 0);

  // Boolean words match without regard to case, and numeric text is true when nonzero, as "-2.5"
  // shows.
  EXPECT_TRUE(VarToBoolean(Variant::FromAnsiString("TRUE")));
  EXPECT_TRUE(VarToBoolean(Variant::FromUnicodeString(u"true")));
  EXPECT_FALSE(VarToBoolean(Variant::FromAnsiString("False")));
  EXPECT_TRUE(VarToBoolean(Variant::FromAnsiString("-2.5")));
  EXPECT_FALSE(VarToBoolean(Variant::FromAnsiString("0")));
  EXPECT_TRUE(VarToBoolean(Variant::FromInteger(2)));
  EXPECT_TRUE(VarToBoolean(Variant::FromUInt64(UINT64_MAX)));
  EXPECT_FALSE(VarToBoolean(Variant()));

  double d;
  ASSERT_TRUE(TryEncodeDateDays(2024, 2, 29, d));
  // The time of noon adds half a day to the day number from TryEncodeDateDays.
  EXPECT_EQ(VarToDateTime(Variant::FromAnsiString("2024-02-29 12:00")), d + 0.5);
  EXPECT_EQ(VarToDateTime(Variant::FromInteger(3)), 3);
  // Numbers convert to dates as day counts, so 15000 currency units, 1.5, is a day and a half.
  EXPECT_EQ(VarToDateTime(Variant::FromCurrency(Currency{15000})), 1.5);
}

TEST(VariantConvert, Text) {
  struct Case {
    Variant v;
    const char* text;
  } cases[] = {
      {Variant(), ""},
      {Variant::Null(), ""},
      {Variant::FromInteger(-42), "-42"},
      {Variant::FromUInt64(UINT64_MAX), "18446744073709551615"},
      {Variant::FromDouble(2.0 / 3.0), "0.666666666666667"},
      {Variant::FromSingle(0.1f), "0.1000000015"},
      {Variant::FromBoolean(true), "True"},
      {Variant::FromBoolean(false), "False"},
      {Variant::FromCurrency(Currency{-5000}), "-0.5"},
      {Variant::FromCurrency(Currency{123456}), "12.3456"},
      {Variant::FromCurrency(Currency{INT64_MAX}), "922337203685477.5807"},  // exact, not 15 digits
      {Variant::FromCurrency(Currency{INT64_MIN}), "-922337203685477.5808"},
      {Variant::FromCurrency(Currency{1}), "0.0001"},
      {Variant::FromDate(0.5), "12:00:00"},
      {Variant::FromDate(EncodeDateTimeEx(2024, 5, 1, 13, 45, 7, 0)), "2024-05-01 13:45:07"},
      {Variant::FromOleStr(u"caf\u00e9"), "caf\xc3\xa9"},
      {Variant::FromAnsiString("as is"), "as is"},
  };
  // Doubles print with 15 significant digits and singles with 10. Currency prints exactly with
  // trailing zeros dropped, a date with a zero day prints only its time, and wide text is encoded
  // as UTF-8.
  for (const Case& c : cases) EXPECT_EQ(VarToAnsiText(c.v), c.text) << c.text;
  // The reverse direction decodes the UTF-8 bytes into UTF-16.
  EXPECT_EQ(VarToWideText(Variant::FromAnsiString("caf\xc3\xa9")), u"caf\u00e9");
  EXPECT_EQ(VarToWideText(Variant::FromInteger(7)), u"7");
  EXPECT_EQ(VarAsType(Variant::FromInteger(7), varString).AnsiText(), "7");
  // Converting to varOleStr changes the stored type code, not only the text.
  EXPECT_EQ(VarAsType(Variant::FromAnsiString("7"), varOleStr).Type(), varOleStr);
}

TEST(VariantConvert, ByReferenceSourcesConvert) {
  double d = 2.5;
  int16_t w = -7;
  Variant inner = Variant::FromAnsiString("12");
  // Each by-reference source is read through its pointer before converting: the double 2.5 rounds
  // to even, 2, and the referenced variant's text "12" parses as 12.
  EXPECT_EQ(VarToInt32(Variant::ByRef(varDouble, &d)), 2);
  EXPECT_EQ(VarToInt32(Variant::ByRef(varSmallint, &w)), -7);
  EXPECT_EQ(VarToInt32(Variant::ByRef(varVariant, &inner)), 12);
}
