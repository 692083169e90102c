/*
 * Checks TryParseDecimalText, which reads text into a Bcd record, and BcdToText, which writes a
 * record back as text. Read turns a parsed record into sign, digits and point so that each case
 * reads as one string. Digits builds a record directly from its digits and a places count, so
 * BcdToText is tested apart from parsing.
 */
#include "foundation/decimal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zbx {
namespace {

// The record as sign, digits and point ("-12.5"); "invalid" when the parse fails.
std::string Read(std::string_view text, char16_t decimalSeparator = u'.', char16_t thousandSeparator = u' ') {
  Bcd b;
  if (!TryParseDecimalText(text, b, decimalSeparator, thousandSeparator)) return "invalid";
  std::string s = b.IsNegative() ? "-" : "";
  for (int i = 0; i < b.Precision; ++i) {
    // The point goes before the first of the Places() fraction digits. "12.5" has Precision 3 and
    // Places 1, so the point precedes index 2. ".05" has both equal to 2, so no leading zero is
    // printed.
    if (i == b.Precision - b.Places()) s += '.';
    s += static_cast<char>('0' + b.Digit(i));
  }
  return s;
}

TEST(DecimalText, Grammar) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"12.50", "12.5"},       {"12.50   ", "12.5"},  {"  -007.0", "-7"},     {"", "0"},
      {"   ", "0"},            {"-0", "0"},           {".", "0"},            {"0.05", ".05"},
      {",5", "5"},             {"5,", "5"},           {"1,5", "invalid"},    {"1 2", "invalid"},
      {"1.5E2", "150"},        {"15e-3", ".015"},     {"1E+02", "100"},      {"1e0-2", ".01"},
      {"1E999", "invalid"},    {"1E1000", "invalid"}, {"1.2.3", "invalid"},  {"1E2E3", "invalid"},
      {"1E2.5", "invalid"},    {"1-2", "invalid"},    {"abc", "invalid"},    {"12a", "invalid"},
      {"+3", "3"},             {"1e-70", "0"},
  };
  // Empty or blank text reads as zero. "1e-70" also gives zero, because its digits fall beyond the
  // record's room.
  for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.expected) << c.text;
}

TEST(DecimalText, WindowAndRoom) {
  // 65 integer digits do not fit a 64-digit record; 64 do.
  EXPECT_EQ(Read(std::string(65, '9')), "invalid");
  EXPECT_EQ(Read(std::string(64, '9')), std::string(64, '9'));
  // 10^64 needs 65 integer digits.
  EXPECT_EQ(Read("1E64"), "invalid");
  EXPECT_EQ(Read("1E63"), "1" + std::string(63, '0'));
  // Fraction digits beyond the record's room are dropped.
  std::string longFraction = "1." + std::string(70, '1');
  // One integer digit leaves 63 of the 64 digits for the fraction.
  EXPECT_EQ(Read(longFraction), "1." + std::string(63, '1'));
  // The text is cut to 255 characters before it is read.
  EXPECT_EQ(Read("1" + std::string(254, ' ') + "x"), "1");
}

TEST(DecimalText, Separators) {
  EXPECT_EQ(Read("1,5", u','), "1.5");
  EXPECT_EQ(Read("1.5", u','), "invalid");   // "." passed over between digits
  EXPECT_EQ(Read("1.000,5", u',', u'.'), "1000.5");  // thousand separator skipped
  EXPECT_EQ(Read("1,000.5", u'.', u','), "1000.5");
}

}  // namespace
}  // namespace zbx

namespace {

// The places count and the kNegative flag share SignSpecialPlaces. Digit 0 is the most
// significant.
zbx::Bcd Digits(std::initializer_list<uint8_t> digits, uint8_t places, bool negative = false) {
  zbx::Bcd b{};
  b.Precision = static_cast<uint8_t>(digits.size());
  b.SignSpecialPlaces = static_cast<uint8_t>(places | (negative ? zbx::Bcd::kNegative : 0));
  int i = 0;
  for (uint8_t d : digits) b.SetDigit(i++, d);
  return b;
}

}  // namespace

TEST(DecimalRecordText, KeepsStoredDigits) {
  EXPECT_EQ(zbx::BcdToText(Digits({1, 2, 5, 0}, 2)), "12.50");
  // Unlike Read, BcdToText writes a leading "0" when every digit is a fraction digit.
  EXPECT_EQ(zbx::BcdToText(Digits({5}, 2)), "0.05");
  EXPECT_EQ(zbx::BcdToText(Digits({5}, 2, true)), "-0.05");
  // Stored leading zeros are written as they are.
  EXPECT_EQ(zbx::BcdToText(Digits({0, 0, 1, 0}, 0)), "0010");
  EXPECT_EQ(zbx::BcdToText(Digits({1, 5}, 2)), "0.15");
  EXPECT_EQ(zbx::BcdToText(Digits({1, 2, 5, 0}, 2), u','), "12,50");
  zbx::Bcd b{};
  // Parsing drops the trailing zero, so "12.50 " comes back as "12.5", while the hand-built record
  // above keeps "12.50".
  ASSERT_TRUE(zbx::TryParseDecimalText("12.50 ", b));
  EXPECT_EQ(zbx::BcdToText(b), "12.5");
}
