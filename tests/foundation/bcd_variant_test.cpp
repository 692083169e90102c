/*
 * Tests the FMTBcd custom variant type. Dec parses text into a Bcd and records a parse failure as
 * a test failure. The tests check that the type is registered, that a copy gets its own payload,
 * how values convert to text and double, that comparison is exact past double precision, how other
 * variant kinds convert to Bcd, and which exceptions bad sources raise.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/bcd_variant.h"
#include "foundation/decimal_text.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"

using namespace zbx;

namespace {

Bcd Dec(const char* text) {
  // Dec still returns the zeroed record when parsing fails, so later checks run on zero.
  Bcd b{};
  EXPECT_TRUE(TryParseDecimalText(text, b)) << text;
  return b;
}

}  // namespace

TEST(BcdVariant, CarriesCopiesAndComparesExactly) {
  ASSERT_NE(VarFMTBcd(), varEmpty);
  Variant v = VarFMTBcdCreate(Dec("12.50"));
  EXPECT_TRUE(VarIsFMTBcd(v));
  Variant copy = v;
  // A copied variant points to a separate Bcd payload, not the original's.
  EXPECT_NE(copy.AsPointer(), v.AsPointer());
  // Conversion to text drops trailing fraction zeros: "12.50" reads back as "12.5".
  EXPECT_EQ(BcdToText(VarToBcd(copy)), "12.5");
  EXPECT_EQ(VarToAnsiText(v), "12.5");
  EXPECT_EQ(VarToDouble(v), 12.5);

  const CustomVariantType* t = FindCustomVariantType(VarFMTBcd());
  // The type's own Compare treats values that differ only in trailing zeros as equal.
  EXPECT_EQ(t->Compare(v, VarFMTBcdCreate(Dec("12.5000"))), 0);
  // Beyond double precision the comparison still sees the last digit.
  EXPECT_EQ(CompareBcd(Dec("12345678901234567890.1"), Dec("12345678901234567890.2")), -1);
  EXPECT_EQ(CompareBcd(Dec("-3"), Dec("-2.5")), -1);
  // Negative zero and zero compare equal, so the sign of a zero value is ignored.
  EXPECT_EQ(CompareBcd(Dec("-0"), Dec("0")), 0);
  EXPECT_EQ(CompareBcd(Dec("100"), Dec("99.999")), 1);
  EXPECT_EQ(CompareBcd(Dec("0.05"), Dec("0.5")), -1);
}

TEST(BcdVariant, FromOtherVariants) {
  EXPECT_EQ(BcdToText(VarToBcd(Variant::FromInt64(INT64_MIN))), "-9223372036854775808");
  EXPECT_EQ(BcdToText(VarToBcd(Variant::FromUInt64(UINT64_MAX))), "18446744073709551615");
  EXPECT_EQ(BcdToText(VarToBcd(Variant::FromWord(65535))), "65535");
  // Boolean true converts to -1.
  EXPECT_EQ(BcdToText(VarToBcd(Variant::FromBoolean(true))), "-1");
  EXPECT_EQ(BcdToText(VarToBcd(Variant())), "0");
  // The currency integer is read with four implied decimal places, so -12345 becomes -1.2345.
  EXPECT_EQ(BcdToText(VarToBcd(Variant::FromCurrency(Currency{-12345}))), "-1.2345");
  EXPECT_EQ(BcdToText(VarToBcd(Variant::FromDouble(12.5))), "12.5");
  EXPECT_EQ(BcdToText(VarToBcd(Variant::FromAnsiString("1.5E2"))), "150");
  // Text in exponent form is accepted, but a comma as the decimal mark is not.
  EXPECT_THROW(VarToBcd(Variant::FromAnsiString("1,5")), EConvertError);
  EXPECT_THROW(VarToBcd(Variant::FromDouble(INFINITY)), EVariantOverflowError);
  EXPECT_THROW(VarToBcd(Variant::Null()), EVariantTypeCastError);
}
