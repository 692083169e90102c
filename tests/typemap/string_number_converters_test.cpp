/*
 * Tests the converters that TDataConverters::FindStringNumberConverter returns for string sources
 * and numeric, boolean and decimal targets. The Convert helper builds a StringSource for one of
 * the four string kinds, fills a 40-byte destination with 0xAB, looks up and runs the converter,
 * and returns the status with the raw destination. Result then reads the stored value
 * little-endian or confirms the fill survived, which is how each table shows the
 * IgnoreConvertErrors rule: without it a failure leaves the target alone, with it a clamped, cut
 * or zero value is stored. The integer table is run through all four source kinds, and later tests
 * call TDataConverters entry points directly, check the text of a mapping error, and check which
 * pairs the lookup covers.
 */
#include "typemap/string_number_converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/bcd.h"
#include "foundation/byte_order.h"
#include "foundation/decimal_text.h"
#include "foundation/errors.h"
#include "string_source.h"
#include "typemap/data_converters.h"

namespace zbx {
namespace {

// Any destination byte still equal to this after a call counts as unwritten.
constexpr uint8_t kFill = 0xAB;

struct Result {
  TConvertStatus status;
  uint8_t dest[40];
  // True when the first size bytes still hold the fill, meaning the converter left a target of
  // that width alone.
  bool Untouched(size_t size) const {
    for (size_t i = 0; i < size; ++i)
      if (dest[i] != kFill) return false;
    return true;
  }
  // Reads a T from the start of the destination in little-endian order, the layout the converters
  // store.
  template <class T>
  T As() const {
    return LoadLE<T>(dest);
  }
};

// Runs the converter of (source, target) on an 8-bit text, the source laid out as its type keeps it.
Result Convert(DataType source, std::string_view text, DataType target, bool ignore, int32_t destLength = 0,
               int32_t destScale = 0) {
  // The helper runs on 8-bit text only; StringSource lays it out as the chosen source kind
  // expects, such as UTF-16 or a heap reference.
  StringSource src(source, text);
  TConvertInfo& info = src.info;
  Result r;
  // Filled before the call so that Untouched and the width check can tell written bytes from
  // unwritten ones.
  std::memset(r.dest, kFill, sizeof r.dest);
  info.Dest = r.dest;
  info.DestLength = destLength;
  info.DestScale = destScale;
  info.IgnoreConvertErrors = ignore;
  // The test's own EXPECT marks a source and target pair with no converter.
  TConvertFunction f = TDataConverters::FindStringNumberConverter(source, target);
  EXPECT_NE(f, nullptr);
  r.status = f(info);
  return r;
}

struct IntCase {
  const char* text;
  DataType target;
  bool ignore;
  TConvertStatus status;
  // When false, the target's bytes must still hold the fill after the call.
  bool written;
  int64_t value;  // stored value when written
};

// Reads the stored value at the target's width and sign and widens it to int64, so the byte 0xFF
// reads as 255 for dtUInt8 and as -1 for dtInt8; 64-bit targets use the default.
int64_t StoredInteger(const Result& r, DataType target) {
  switch (target) {
    case dtInt8: return r.As<int8_t>();
    case dtUInt8: return r.As<uint8_t>();
    case dtInt16: return r.As<int16_t>();
    case dtUInt16: return r.As<uint16_t>();
    case dtInt32: return r.As<int32_t>();
    case dtUInt32: return r.As<uint32_t>();
    default: return r.As<int64_t>();
  }
}

// Byte width of each integer target, used both for the untouched check and to find the first byte
// past the target.
size_t IntegerSize(DataType target) {
  switch (target) {
    case dtInt8: case dtUInt8: return 1;
    case dtInt16: case dtUInt16: return 2;
    case dtInt32: case dtUInt32: return 4;
    default: return 8;
  }
}

TEST(StringToInteger, Table) {
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  // Prefixes pick the base: $7F is 127, %101 is 5 and &17 is 15; 0x80 is 128, one past the dtInt8
  // bound, so ignore clamps to 127, and $FFFFFFFFFFFFFFFF reads as the 64-bit pattern -1, which
  // fits. Fractions are cut toward zero (3.7 gives 3, -3.7 gives -3).
  const IntCase cases[] = {
      {"  42 ", dtInt8, false, csSuccess, true, 42},
      {"\t\r\n42\0", dtInt8, false, csSuccess, true, 42},
      {"$7F", dtInt8, false, csSuccess, true, 127},
      {"0x80", dtInt8, false, csValueOutOfRange, false, 0},
      {"0x80", dtInt8, true, csValueOutOfRange, true, 127},
      {"%101", dtInt8, false, csSuccess, true, 5},
      {"&17", dtInt8, false, csSuccess, true, 15},
      {"-128", dtInt8, false, csSuccess, true, -128},
      {"$FFFFFFFFFFFFFFFF", dtInt8, false, csSuccess, true, -1},
      {"300", dtUInt8, false, csValueOutOfRange, false, 0},
      {"300", dtUInt8, true, csValueOutOfRange, true, 255},
      {"-5", dtUInt8, true, csValueOutOfRange, true, 0},
      {"3.7", dtInt16, false, csFractionTruncated, false, 0},
      {"3.7", dtInt16, true, csFractionTruncated, true, 3},
      {"-3.7", dtInt16, true, csFractionTruncated, true, -3},
      {"1e3", dtInt16, false, csSuccess, true, 1000},
      {"1e10", dtInt16, true, csValueOutOfRange, true, 32767},
      {"-1e10", dtInt16, true, csValueOutOfRange, true, -32768},
      {"70000.5", dtUInt16, true, csValueOutOfRange, true, 65535},
      // A cut fraction of a value beyond the range: the greater status wins.
      {"70000.5", dtUInt16, false, csValueOutOfRange, false, 0},
      {"-200.5", dtInt8, false, csValueOutOfRange, false, 0},
      {"3000000000.5", dtInt32, false, csValueOutOfRange, false, 0},
      {"65535", dtUInt16, false, csSuccess, true, 65535},
      // Beyond the 64-bit range: the nearest bound of the target.
      {"1e19", dtInt32, true, csValueOutOfRange, true, 2147483647},
      {"-1e19", dtInt32, true, csValueOutOfRange, true, -2147483648LL},
      {"1e19", dtInt32, false, csValueOutOfRange, false, 0},
      {"NaN", dtInt32, false, csValueOutOfRange, false, 0},
      {"NaN", dtInt32, true, csValueOutOfRange, true, 0},
      {"-inf", dtUInt32, true, csValueOutOfRange, true, 0},
      {"4294967295", dtUInt32, false, csSuccess, true, 4294967295LL},
      {"abc", dtInt32, false, csInvalidIntegerValue, false, 0},
      {"abc", dtInt32, true, csInvalidIntegerValue, true, 0},
      {"", dtInt32, false, csInvalidIntegerValue, false, 0},
      {"   ", dtUInt8, true, csInvalidIntegerValue, true, 0},
      {"1 000", dtInt32, false, csInvalidIntegerValue, false, 0},
      {"\xEF\xBC\x94\xEF\xBC\x92", dtInt32, false, csInvalidIntegerValue, false, 0},  // full-width 42
      {"9223372036854775808", dtInt64, false, csValueOutOfRange, false, 0},
      {"9223372036854775808", dtInt64, true, csValueOutOfRange, true, kMax64},
      {"-9223372036854775808", dtInt64, false, csSuccess, true, kMin64},
      {"$8000000000000000", dtInt64, false, csSuccess, true, kMin64},
      {"2.5", dtInt64, true, csFractionTruncated, true, 2},
      {"2.5", dtInt64, false, csFractionTruncated, false, 0},
      {"x", dtInt64, true, csInvalidIntegerValue, true, 0},
      {"-1e19", dtInt64, true, csValueOutOfRange, true, kMin64},
      {"Nan", dtInt64, true, csValueOutOfRange, true, 0},
      // A float text is read by its decimal digits, never through a double (which holds
      // -2^63 for the first two and other digits for the next ones).
      {"-9.2233720368547758e18", dtInt64, false, csSuccess, true, -9223372036854775800LL},
      {"9.2233720368547758e18", dtInt64, false, csSuccess, true, 9223372036854775800LL},
      {"-9223372036854775809", dtInt64, true, csValueOutOfRange, true, kMin64},
      {"-9223372036854775809", dtInt64, false, csValueOutOfRange, false, 0},
      {"-9223372036854775808.5", dtInt64, true, csValueOutOfRange, true, kMin64},  // below -2^63
      {"-9223372036854775807.5", dtInt64, true, csFractionTruncated, true, -9223372036854775807LL},
      {"9223372036854775807.9", dtInt64, true, csFractionTruncated, true, kMax64},
      {"92233720368547758.08e2", dtInt64, true, csValueOutOfRange, true, kMax64},
      {"123456789012345678.9", dtInt64, false, csFractionTruncated, false, 0},
      {"123456789012345678.9", dtInt64, true, csFractionTruncated, true, 123456789012345678LL},
      {"1234567890123456789e0", dtInt64, false, csSuccess, true, 1234567890123456789LL},
      {"12345678901234567.89e2", dtInt64, false, csSuccess, true, 1234567890123456789LL},
      {"1234567890123456789000000e-6", dtInt64, false, csSuccess, true, 1234567890123456789LL},
      {"123456789012345678900000000000000000001e-20", dtInt64, true, csFractionTruncated, true,
       1234567890123456789LL},
      {"0.000000000000000000000000000000000000001e39", dtInt64, false, csSuccess, true, 1},
      {"1e-400", dtInt64, false, csFractionTruncated, false, 0},
      {"-1e-400", dtInt32, true, csFractionTruncated, true, 0},
      {"1e-400", dtUInt8, true, csFractionTruncated, true, 0},
      {"0e400", dtInt64, false, csSuccess, true, 0},
      {"1e400", dtInt64, true, csValueOutOfRange, true, kMax64},
  };
  // Each row must give the same status and value from all four string kinds.
  for (const IntCase& c : cases) {
    for (DataType source : {dtString, dtExtString, dtWideString, dtExtWideString}) {
      // destLength is left at 0 for integer targets.
      Result r = Convert(source, c.text, c.target, c.ignore);
      SCOPED_TRACE(::testing::Message() << "'" << c.text << "' -> " << c.target << " ignore " << c.ignore
                                      << " source " << source);
      EXPECT_EQ(r.status, c.status);
      if (c.written)
        EXPECT_EQ(StoredInteger(r, c.target), c.value);
      else
        EXPECT_TRUE(r.Untouched(IntegerSize(c.target)));
      // Only the target's own width is written.
      EXPECT_EQ(r.dest[IntegerSize(c.target)], kFill);
    }
  }
}

// A UTF-16 source's unpaired surrogate is a character that is no digit: never dropped.
TEST(StringToInteger, UnpairedSurrogateIsNoDigit) {
  // The middle unit is a high surrogate with no low surrogate after it.
  const std::u16string text{u'1', char16_t(0xD800), u'2'};
  for (DataType source : {dtWideString, dtExtWideString}) {
    StringSource src(source, text, 3);
    int32_t dest = 0;
    src.info.Dest = &dest;
    EXPECT_EQ(TDataConverters::FindStringNumberConverter(source, dtInt32)(src.info), csInvalidIntegerValue) << source;
  }
}

// Worked rows: "1844674407370955161.5e1" is exactly 18446744073709551615 and fits, while ".6e1" is
// one more and out of range; "-0.5" is out of range rather than a cut fraction because it is
// negative, while "-0" is plain zero.
TEST(StringToInteger, UInt64) {
  struct Case {
    const char* text;
    bool ignore;
    TConvertStatus status;
    bool written;
    uint64_t value;
  } cases[] = {
      {"18446744073709551615", false, csSuccess, true, 18446744073709551615ULL},
      {"+7", false, csSuccess, true, 7},
      {"-1", false, csValueOutOfRange, false, 0},
      {"-1", true, csValueOutOfRange, true, 0},
      {"1.5e19", false, csSuccess, true, 15000000000000000000ULL},
      {"2e19", true, csValueOutOfRange, true, 18446744073709551615ULL},
      {"18446744073709551616", true, csValueOutOfRange, true, 18446744073709551615ULL},
      {"0.5", true, csFractionTruncated, true, 0},
      {"-0.5", true, csValueOutOfRange, true, 0},
      {"-0.5", false, csValueOutOfRange, false, 0},
      {"-0", false, csSuccess, true, 0},
      {"Nan", true, csValueOutOfRange, true, 0},
      {"-Inf", true, csValueOutOfRange, true, 0},
      {"Inf", true, csValueOutOfRange, true, 18446744073709551615ULL},
      {"", false, csInvalidIntegerValue, false, 0},
      // Read by the decimal digits, not through a double (2^63 for the first).
      {"9223372036854775807.4", true, csFractionTruncated, true, 9223372036854775807ULL},
      {"18446744073709551615.5", true, csFractionTruncated, true, 18446744073709551615ULL},
      {"1844674407370955161.6e1", true, csValueOutOfRange, true, 18446744073709551615ULL},
      {"1844674407370955161.5e1", false, csSuccess, true, 18446744073709551615ULL},
      {"1.8446744073709551616e19", true, csValueOutOfRange, true, 18446744073709551615ULL},
      {"-1e-400", true, csValueOutOfRange, true, 0},
      {"1e-400", false, csFractionTruncated, false, 0},
  };
  for (const Case& c : cases) {
    Result r = Convert(dtString, c.text, dtUInt64, c.ignore);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(r.status, c.status);
    if (c.written)
      EXPECT_EQ(r.As<uint64_t>(), c.value);
    else
      EXPECT_TRUE(r.Untouched(8));
  }
}

// The one table runs for dtFloat, dtCurrency and dtExtended, each read back as an 8-byte double;
// "." is 0 and "1e+" is 1, but "1e", a comma decimal and "Infinity" are rejected.
TEST(StringToFloat, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    TConvertStatus status;
    double value;  // checked when status is csSuccess
  } cases[] = {
      {"1.5", csSuccess, 1.5},
      {" -2.25e2 ", csSuccess, -225},
      {"-inf", csSuccess, -inf},
      {"1e400", csSuccess, inf},
      {".", csSuccess, 0},
      {"1e+", csSuccess, 1},
      {"1e", csInvalidNumericValue, 0},
      {"1 000", csInvalidNumericValue, 0},
      {"1,5", csInvalidNumericValue, 0},
      {"", csInvalidNumericValue, 0},
      {"Infinity", csInvalidNumericValue, 0},
  };
  for (const Case& c : cases) {
    for (DataType target : {dtFloat, dtCurrency, dtExtended}) {
      SCOPED_TRACE(::testing::Message() << c.text << " -> " << target);
      Result r = Convert(dtString, c.text, target, false);
      EXPECT_EQ(r.status, c.status);
      if (c.status == csSuccess)
        EXPECT_EQ(r.As<double>(), c.value);
      else
        EXPECT_TRUE(r.Untouched(8));
      // Each failing text is run again with ignore on, which must store 0.0 under the same status.
      if (c.status != csSuccess) {
        Result z = Convert(dtString, c.text, target, true);
        EXPECT_EQ(z.status, c.status);
        EXPECT_EQ(z.As<double>(), 0.0);
      }
    }
  }
  // NaN text from a UTF-16 source yields a NaN double.
  EXPECT_TRUE(std::isnan(Convert(dtWideString, "NaN", dtFloat, false).As<double>()));
  const std::string digits(300, '1');
  // A 300-digit integer text is refused as an invalid numeric value.
  EXPECT_EQ(Convert(dtString, digits, dtFloat, false).status, csInvalidNumericValue);
}

TEST(StringToFloat, SingleBounds) {
  const float bound = std::numeric_limits<float>::max();  // every finite single is taken
  // Negative infinity has no single-precision counterpart in range: without ignore nothing is
  // stored, with it the value is clamped to -max.
  Result r = Convert(dtString, "-inf", dtSingle, false);
  EXPECT_EQ(r.status, csValueOutOfRange);
  EXPECT_TRUE(r.Untouched(4));
  r = Convert(dtString, "-inf", dtSingle, true);
  EXPECT_EQ(r.status, csValueOutOfRange);
  EXPECT_EQ(r.As<float>(), -bound);
  r = Convert(dtString, "3.40000001e38", dtSingle, false);
  EXPECT_EQ(r.status, csSuccess);
  EXPECT_EQ(r.As<float>(), 3.40000001e38f);
  // 3.4028235e38 rounds to the largest finite single and succeeds, while 3.4028236e38 is out of
  // range and clamps to that bound.
  r = Convert(dtString, "3.4028235e38", dtSingle, false);
  EXPECT_EQ(r.status, csSuccess);
  EXPECT_EQ(r.As<float>(), bound);
  r = Convert(dtString, "3.4028236e38", dtSingle, true);
  EXPECT_EQ(r.status, csValueOutOfRange);
  EXPECT_EQ(r.As<float>(), bound);
  r = Convert(dtString, "3.4e38", dtSingle, false);
  EXPECT_EQ(r.status, csSuccess);
  EXPECT_EQ(r.As<float>(), 3.4e38f);
  // The decimal text is stored as the nearest single, the same value as the literal 0.1f.
  r = Convert(dtString, "0.1", dtSingle, false);
  EXPECT_EQ(r.As<float>(), 0.1f);
  r = Convert(dtString, "zz", dtSingle, true);
  EXPECT_EQ(r.status, csInvalidNumericValue);
  EXPECT_EQ(r.As<float>(), 0.0f);
}

TEST(StringToBool, Table) {
  struct Case {
    const char* text;
    TConvertStatus status;
    uint16_t value;
  } cases[] = {
      {"true", csSuccess, 0xFFFF}, {"TRUE", csSuccess, 0xFFFF}, {"True", csSuccess, 0xFFFF},
      {"false", csSuccess, 0},     {"0.0", csSuccess, 0},       {"2", csSuccess, 0xFFFF},
      {"-2.5", csSuccess, 0xFFFF}, {"1e3", csSuccess, 0xFFFF},  {" 0 ", csSuccess, 0},
      {"yes", csInvalidBooleanValue, 0}, {"on", csInvalidBooleanValue, 0},
      {"T", csInvalidBooleanValue, 0},   {"", csInvalidBooleanValue, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result r = Convert(dtExtWideString, c.text, dtBool, false);
    EXPECT_EQ(r.status, c.status);
    if (c.status == csSuccess)
      EXPECT_EQ(r.As<uint16_t>(), c.value);
    else
      EXPECT_TRUE(r.Untouched(2));
    // The same text with ignore on, from an 8-bit source, must give the same status and store the
    // value or 0.
    Result z = Convert(dtString, c.text, dtBool, true);
    EXPECT_EQ(z.status, c.status);
    EXPECT_EQ(z.As<uint16_t>(), c.value);
  }
}

// Renders a decimal record as sign plus Precision digits, putting '.' before the last Places()
// digits: precision 3 with one place gives "12.5", and when all digits are places the dot comes
// first, as in "-.05".
std::string BcdDigits(const Bcd& b) {
  std::string s = b.IsNegative() ? "-" : "";
  for (int i = 0; i < b.Precision; ++i) {
    if (i == b.Precision - b.Places()) s += '.';
    s += static_cast<char>('0' + b.Digit(i));
  }
  return s;
}

TEST(StringToDecimal, FmtBCD) {
  struct Case {
    const char* text;
    int32_t length, scale;
    bool ignore;
    TConvertStatus status;
    const char* value;  // digits of the stored record, or nullptr when untouched
  } cases[] = {
      {"12.50 ", 0, 0, false, csSuccess, "12.5"},
      {"", 0, 0, false, csSuccess, "0"},
      {",5", 0, 0, false, csSuccess, "5"},
      {"1.5E2", 0, 0, false, csSuccess, "150"},
      {"-0.05", 0, 0, false, csSuccess, "-.05"},
      {"1,5", 0, 0, false, csInvalidNumericValue, nullptr},
      {"1 2", 0, 0, false, csInvalidNumericValue, nullptr},
      {"1E1000", 0, 0, false, csInvalidNumericValue, nullptr},
      {"abc", 0, 0, true, csInvalidNumericValue, "000000.00"},
      {"123.45", 4, 1, false, csInvalidValueScale, nullptr},
      {"123.45", 4, 1, true, csInvalidValueScale, "123.4"},
      {"123.45", 3, 1, true, csValueOutOfRange, "99.9"},
      {"-123.45", 3, 1, true, csValueOutOfRange, "-99.9"},
      {"123.45", 5, 2, false, csSuccess, "123.45"},
      {"1200", 2, 0, false, csValueOutOfRange, nullptr},
      {"1200", 2, 0, true, csValueOutOfRange, "99"},
      {"1200", 0, 0, false, csSuccess, "1200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " (" << c.length << "," << c.scale << ")");
    Result r = Convert(dtString, c.text, dtFmtBCD, c.ignore, c.length, c.scale);
    EXPECT_EQ(r.status, c.status);
    if (c.value == nullptr) {
      EXPECT_TRUE(r.Untouched(sizeof(Bcd)));
    } else {
      Bcd b;
      std::memcpy(&b, r.dest, sizeof b);
      EXPECT_EQ(BcdDigits(b), c.value);
    }
  }
}

// The decimal record holds 64 digits: non-zero digits beyond it are reported, not dropped silently.
TEST(StringToDecimal, DigitsBeyondTheRecordAreReported) {
  // One digit before the point and 63 after fill the 64 digits of the record exactly.
  const std::string kept = "1." + std::string(63, '2');
  const Result exact = Convert(dtString, kept, dtFmtBCD, false);
  ASSERT_EQ(exact.status, csSuccess);
  const std::string longer = kept + "2222222";
  Result r = Convert(dtString, longer, dtFmtBCD, false);
  EXPECT_EQ(r.status, csFractionTruncated);
  EXPECT_TRUE(r.Untouched(sizeof(Bcd)));
  r = Convert(dtExtWideString, longer, dtFmtBCD, true);
  EXPECT_EQ(r.status, csFractionTruncated);
  // With ignore on, the extra digits are dropped and the record equals the exact 64-digit one.
  EXPECT_EQ(std::memcmp(r.dest, exact.dest, sizeof(Bcd)), 0);
  // Zeros past the record lose nothing; digits past 65 places neither fit.
  EXPECT_EQ(Convert(dtString, kept + "0000000", dtFmtBCD, false).status, csSuccess);
  // The 1 sits in the 71st place, beyond what the record can hold.
  EXPECT_EQ(Convert(dtString, "0." + std::string(70, '0') + "1", dtFmtBCD, false).status, csFractionTruncated);
}

TEST(StringToDecimal, BCD) {
  struct Case {
    const char* text;
    int32_t length, scale;
    bool ignore;
    TConvertStatus status;
    bool written;
    int64_t value;
  } cases[] = {
      {"1.2345", 0, 0, false, csSuccess, true, 12345},
      {"", 0, 0, false, csSuccess, true, 0},
      {"1.23456", 0, 0, false, csFractionTruncated, false, 0},
      {"1.23456", 0, 0, true, csFractionTruncated, true, 12345},
      {"1.2345", 0, 2, false, csInvalidValueScale, false, 0},
      {"1.2345", 0, 2, true, csInvalidValueScale, true, 12300},
      {"-1.2345", 0, 2, true, csInvalidValueScale, true, -12300},
      {"1.5", 10, 0, true, csInvalidValueScale, true, 10000},
      {"1e20", 0, 0, false, csValueOutOfRange, true, std::numeric_limits<int64_t>::max()},
      {"-1e20", 0, 0, true, csValueOutOfRange, true, std::numeric_limits<int64_t>::min()},
      {"x", 0, 0, false, csInvalidNumericValue, false, 0},
      {"x", 0, 0, true, csInvalidNumericValue, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " (" << c.length << "," << c.scale << ")");
    // Runs on a UTF-16 source, with DestLength and DestScale from the row.
    Result r = Convert(dtWideString, c.text, dtBCD, c.ignore, c.length, c.scale);
    EXPECT_EQ(r.status, c.status);
    if (c.written)
      EXPECT_EQ(r.As<int64_t>(), c.value);
    else
      EXPECT_TRUE(r.Untouched(8));
  }
}

// Direct calls on a bare TConvertInfo: a source length of zero or less is empty text whatever the
// source buffer holds.
TEST(StringToNumber, LengthZeroOrLessIsEmptyText) {
  TConvertInfo info;
  uint8_t dest[8];
  std::memset(dest, kFill, sizeof dest);
  info.Source = "42";
  info.SourceLength = -1;
  info.Dest = dest;
  EXPECT_EQ(TDataConverters::StringToInt32(info), csInvalidIntegerValue);
  info.SourceLength = 0;
  EXPECT_EQ(TDataConverters::StringToFloat(info), csInvalidNumericValue);
  // A nil heap reference is empty text too.
  uint8_t slot[8] = {};
  info.Source = slot;
  info.SourceLength = 5;
  EXPECT_EQ(TDataConverters::ExtStringToBool(info), csInvalidBooleanValue);
  // None of the three failed calls wrote into the destination.
  EXPECT_EQ(dest[0], kFill);
}

TEST(StringToNumber, OutOfRangeValueBecomesTheMappingError) {
  Result r = Convert(dtString, "300", dtInt8, false);
  ASSERT_EQ(r.status, csValueOutOfRange);
  // FAIL() is reached only if RaiseDataMappingError returns without throwing.
  try {
    RaiseDataMappingError("NAME", r.status, "300");
    FAIL();
  } catch (const EDataMappingError& e) {
    // The message joins the field name and the status text with CR LF and ends with the offending
    // text.
    EXPECT_EQ(e.Message(), "Field: NAME\r\nValue is out of range: 300");
  }
}

TEST(StringToNumber, FindCoversEveryPair) {
  // Each of the four string kinds must have a converter to each of the fifteen number, decimal and
  // boolean targets.
  for (DataType source : {dtString, dtExtString, dtWideString, dtExtWideString})
    for (DataType target : {dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64, dtSingle,
                            dtFloat, dtCurrency, dtExtended, dtBCD, dtFmtBCD, dtBool})
      EXPECT_NE(TDataConverters::FindStringNumberConverter(source, target), nullptr) << source << "," << target;
  // A date target or a non-string source gives no converter, and dtFloat and dtCurrency share one
  // function.
  EXPECT_EQ(TDataConverters::FindStringNumberConverter(dtString, dtDate), nullptr);
  EXPECT_EQ(TDataConverters::FindStringNumberConverter(dtInt32, dtInt8), nullptr);
  EXPECT_EQ(TDataConverters::FindStringNumberConverter(dtString, dtFloat), TDataConverters::FindStringNumberConverter(dtString, dtCurrency));
}

}  // namespace
}  // namespace zbx
