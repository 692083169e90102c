/*
 * Tests the packed-decimal Bcd record. MakeBcd writes each digit of a decimal text as one nibble
 * and sets the sign and place bits, and BcdText reads the digits back with the point restored. The
 * tests check the nibble layout, the precision, used-scale and integer queries, how the places
 * field is read, and ChangeBcdPrecision's truncation, zero padding, return value and argument
 * rejection.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bcd.h"

using namespace zbx;

namespace {

// "-12.30" -> precision 4, places 2, digits 1 2 3 0, negative.
Bcd MakeBcd(const std::string& text) {
  Bcd b;
  // Zeroing first leaves every unused nibble and the flag byte at 0, since the loop only ORs bits
  // in and writes used digits.
  std::memset(&b, 0, sizeof b);
  int digits = 0, places = 0;
  bool afterPoint = false;
  for (char c : text) {
    if (c == '-') {
      b.SignSpecialPlaces |= Bcd::kNegative;
    } else if (c == '.') {
      afterPoint = true;
    } else {
      // Every digit is stored in text order, leading and trailing zeros included, so "023.4" keeps
      // its zero.
      b.SetDigit(digits++, static_cast<uint8_t>(c - '0'));
      if (afterPoint) ++places;
    }
  }
  b.Precision = static_cast<uint8_t>(digits);
  // The place count shares the byte with the sign bit, so it is ORed in rather than assigned.
  b.SignSpecialPlaces |= static_cast<uint8_t>(places);
  return b;
}

// The record's digits with the point put back in.
std::string BcdText(const Bcd& b) {
  std::string digits;
  for (int i = 0; i < b.Precision; ++i) digits += static_cast<char>('0' + b.Digit(i));
  if (b.Places() >= static_cast<int>(digits.size()))
    digits.insert(0, b.Places() + 1 - digits.size(), '0');
  if (b.Places() > 0) digits.insert(digits.size() - b.Places(), ".");
  return (b.IsNegative() ? "-" : "") + digits;
}

}  // namespace

TEST(Bcd, LayoutAndDigits) {
  Bcd b = MakeBcd("123");
  // Two digits are packed per byte, high nibble first; the odd third digit sits in the high nibble
  // of Fraction[1].
  EXPECT_EQ(b.Fraction[0], 0x12);
  EXPECT_EQ(b.Fraction[1], 0x30);
  b.SetDigit(63, 9);
  // Digit 63 is the low nibble of byte 31, the last digit slot in the record.
  EXPECT_EQ(b.Fraction[31], 0x09);
  EXPECT_EQ(b.Digit(63), 9);
  EXPECT_EQ(b.Digit(2), 3);
}

TEST(Bcd, PrecisionScaleAndInteger) {
  struct Case {
    const char* text;
    int precision, usedScale;
    bool integer;
  } cases[] = {
      {"0", 0, 0, true},        {"100", 1, 0, true},     {"0.05", 1, 2, false},
      {"102.30", 4, 1, false},  {"12.30", 3, 1, false},  {"1.05", 3, 2, false},
      {"1.5", 2, 1, false},     {"1.50", 2, 1, false},   {"12.00", 2, 0, true},
      {"-0.000", 0, 0, true},   {"90.0001", 6, 4, false},
  };
  // In these cases precision counts the digits from the first nonzero digit to the last, so "100"
  // counts 1 and "90.0001" counts 6. Used scale is the places left after trailing zeros are
  // dropped: "102.30" has 1.
  for (const Case& c : cases) {
    Bcd b = MakeBcd(c.text);
    EXPECT_EQ(GetBcdPrecision(b), c.precision) << c.text;
    EXPECT_EQ(GetBcdUsedScale(b), c.usedScale) << c.text;
    EXPECT_EQ(IsBcdInteger(b), c.integer) << c.text;
  }
}

TEST(Bcd, PlacesReadAsSevenBits) {
  // The special bit counts into the places: 1.5 with bit 6 set has 65 places,
  // more than its precision, so no used scale; every digit is then a fraction digit.
  Bcd b = MakeBcd("1.5");
  b.SignSpecialPlaces |= Bcd::kSpecial;
  EXPECT_EQ(GetBcdUsedScale(b), 0);
  EXPECT_FALSE(IsBcdInteger(b));
  // A precision byte above 64 never reads beyond the record.
  Bcd big = MakeBcd("1");
  big.Precision = 200;
  EXPECT_EQ(GetBcdPrecision(big), 1);
  EXPECT_EQ(GetBcdUsedScale(big), 0);
}

TEST(Bcd, ChangePrecision) {
  struct Case {
    const char* source;
    int precision, places;
    const char* expected;
    bool exact;
  } cases[] = {
      {"123.456", 5, 2, "123.45", false},
      {"123.450", 5, 2, "123.45", true},
      {"123.4", 3, 1, "23.4", false},
      {"-1.2", 10, 4, "-000001.2000", true},
      {"-1.29", 2, 1, "-1.2", false},    // truncated toward zero, not rounded
      {"023.4", 3, 1, "23.4", true},     // a leading zero may go
      {"12.5", 3, 1, "12.5", true},      // unchanged
      {"5", 2, 1, "5.0", true},
      {"0.05", 1, 2, "0.05", true},     // places above the precision
      {"99.99", 2, 0, "99", false},
      {"1234", 2, 0, "34", false},
  };
  for (const Case& c : cases) {
    Bcd src = MakeBcd(c.source);
    Bcd dest;
    // Filling dest with 0xFF lets the test see that every field and every unused nibble is
    // overwritten.
    std::memset(&dest, 0xFF, sizeof dest);
    // Digits are aligned on the point. Integer digits beyond the new width are cut from the left
    // ("1234" to "34"), and fraction digits are cut from the right. The result is false whenever a
    // nonzero digit is lost.
    EXPECT_EQ(ChangeBcdPrecision(src, dest, c.precision, c.places), c.exact) << c.source;
    EXPECT_EQ(BcdText(dest), c.expected) << c.source;
    EXPECT_EQ(dest.Precision, c.precision);
    // Every nibble past the new precision must be cleared.
    for (int i = c.precision; i < Bcd::kMaxDigits; ++i)
      ASSERT_EQ(dest.Digit(i), 0) << c.source << " digit " << i;
  }
}

TEST(Bcd, ChangePrecisionClearsSpecialAndRejectsBadArguments) {
  Bcd src = MakeBcd("-7.5");
  src.SignSpecialPlaces |= Bcd::kSpecial;
  Bcd dest = MakeBcd("1");
  EXPECT_TRUE(ChangeBcdPrecision(src, dest, 2, 1));
  // The sign and the new places carry over, but the special bit is dropped.
  EXPECT_EQ(dest.SignSpecialPlaces, Bcd::kNegative | 1);

  const Bcd before = MakeBcd("4.2");
  // The rejected pairs are precision 65 (above the maximum), negative precision, 64 places and
  // negative places.
  for (auto [p, s] : {std::pair{65, 2}, {-1, 0}, {10, 64}, {10, -1}}) {
    Bcd d = before;
    EXPECT_FALSE(ChangeBcdPrecision(src, d, p, s)) << p << "," << s;
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0) << "dest must stay untouched";
  }

  // In place, with the 64-digit maximum.
  Bcd wide = MakeBcd("9.9");
  // Source and dest are the same record. The two digits of 9.9 stay at the front with 63 places
  // after the point.
  EXPECT_TRUE(ChangeBcdPrecision(wide, wide, 64, 63));
  EXPECT_EQ(wide.Digit(0), 9);
  EXPECT_EQ(wide.Digit(1), 9);
  EXPECT_EQ(wide.Places(), 63);
}
