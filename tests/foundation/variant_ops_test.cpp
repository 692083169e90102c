/*
 * Checks comparison and arithmetic on Variants of mixed kinds. VarCompareValues returns a
 * TVariantRelationship and treats Null and NaN as unequal to everything. VarSameValue answers yes
 * or no, and the arithmetic functions choose the result type from both operands.
 */
#include "foundation/variant_ops.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/errors.h"
#include "foundation/variant_convert.h"

namespace zbx {
namespace {

using R = TVariantRelationship;

TEST(VariantOps, Ordering) {
  struct Case {
    Variant a, b;
    R rel;
  } cases[] = {
      {Variant::FromInteger(5), Variant::FromInt64(7), R::vrLessThan},
      {Variant::FromDouble(2.5), Variant::FromInteger(2), R::vrGreaterThan},
      {Variant::FromUInt64(UINT64_MAX), Variant::FromInt64(-1), R::vrGreaterThan},
      {Variant::FromUInt64(1ull << 63), Variant::FromUInt64((1ull << 63) + 1), R::vrLessThan},
      {Variant::FromInt64(INT64_MAX), Variant::FromInt64(INT64_MAX - 1), R::vrGreaterThan},
      {Variant::FromAnsiString("12"), Variant::FromInteger(12), R::vrEqual},
      {Variant::FromAnsiString("abc"), Variant::FromUnicodeString(u"abd"), R::vrLessThan},
      {Variant::FromBoolean(true), Variant::FromInteger(0), R::vrLessThan},  // True is -1
      {Variant::FromDate(2.0), Variant::FromAnsiString("1900-01-01"), R::vrEqual},
      {Variant::Null(), Variant::Null(), R::vrNotEqual},
      {Variant::FromInteger(1), Variant::Null(), R::vrNotEqual},
      {Variant::FromDouble(NAN), Variant::FromDouble(NAN), R::vrNotEqual},
  };
  // Mixed kinds compare by value: UINT64_MAX stays above -1 instead of wrapping, "12" equals 12,
  // text compares as text across ansi and unicode forms, and a date equals text that parses to the
  // same serial.
  for (const Case& c : cases) EXPECT_EQ(VarCompareValues(c.a, c.b), c.rel) << c.a.Type() << " " << c.b.Type();
  // Text that is not a number cannot be compared with a number and raises a conversion error.
  EXPECT_THROW(VarCompareValues(Variant::FromAnsiString("x"), Variant::FromInteger(1)), EConvertError);
}

TEST(VariantOps, Equality) {
  // Unlike VarCompareValues, VarSameValue treats two Nulls as the same value.
  EXPECT_TRUE(VarSameValue(Variant::Null(), Variant::Null()));
  EXPECT_FALSE(VarSameValue(Variant::Null(), Variant::FromInteger(0)));
  // Text equality is case-sensitive.
  EXPECT_FALSE(VarSameValue(Variant::FromAnsiString("a"), Variant::FromAnsiString("A")));
  EXPECT_TRUE(VarSameValue(Variant::FromAnsiString("a"), Variant::FromUnicodeString(u"a")));
  EXPECT_TRUE(VarSameValue(Variant::FromInteger(2), Variant::FromDouble(2.0)));
  EXPECT_FALSE(VarSameValue(Variant::FromDouble(NAN), Variant::FromDouble(NAN)));
}

TEST(VariantOps, Arithmetic) {
  Variant sum = VarAdd(Variant::FromInteger(2), Variant::FromInt64(3));
  EXPECT_EQ(sum.Type(), varInt64);
  EXPECT_EQ(sum.AsInt64(), 5);
  // A product that leaves 64 bits turns into a double instead of wrapping.
  Variant big = VarMultiply(Variant::FromInt64(INT64_MAX), Variant::FromInteger(2));  // leaves 64 bits
  EXPECT_EQ(big.Type(), varDouble);
  EXPECT_DOUBLE_EQ(big.AsDouble(), 2.0 * 9223372036854775807.0);
  // Adding two strings concatenates them, while subtracting reads the text as a number.
  EXPECT_EQ(VarAdd(Variant::FromAnsiString("ab"), Variant::FromAnsiString("cd")).AnsiText(), "abcd");
  EXPECT_DOUBLE_EQ(VarSubtract(Variant::FromAnsiString("2.5"), Variant::FromInteger(1)).AsDouble(), 1.5);
  // Null in either operand makes the result Null.
  EXPECT_TRUE(VarAdd(Variant::Null(), Variant::FromInteger(1)).IsNull());
  Variant date = VarAdd(Variant::FromDate(10.0), Variant::FromInteger(2));
  EXPECT_EQ(date.Type(), varDate);
  EXPECT_DOUBLE_EQ(date.AsDouble(), 12.0);
  // A date plus a number stays a date, but the difference of two dates is a plain double.
  Variant days = VarSubtract(Variant::FromDate(10.0), Variant::FromDate(4.0));
  EXPECT_EQ(days.Type(), varDouble);
  EXPECT_TRUE(std::isinf(VarMultiply(Variant::FromDouble(INFINITY), Variant::FromInteger(3)).AsDouble()));
  // Infinity times zero follows IEEE rules and gives NaN.
  EXPECT_TRUE(std::isnan(VarMultiply(Variant::FromDouble(INFINITY), Variant::FromInteger(0)).AsDouble()));
}

}  // namespace
}  // namespace zbx
