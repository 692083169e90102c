/*
 * Tests the conversions between numbers and text. FloatToText and its variants write doubles in
 * one shared format: at most 15 significant digits, with E notation for large and small
 * magnitudes. The TryParse functions read integers, unsigned values, floats, booleans and rounded
 * decimals, and report failure by returning false. Most tests run a table of cases through one
 * function. Two tests use fixed-seed random input: one checks that written text parses back, and
 * one compares the float parser against std::from_chars and strtod.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "foundation/float_text.h"
#include "foundation/number_text.h"

using namespace zbx;

// From the cases, 999999999999999 and 1e14 stay plain but 1e15 switches to E notation, and 1e-5
// stays plain while 1e-6 does not. The exponent has no plus sign and no leading zeros. Output
// keeps 15 significant digits, so 2/3 prints as 0.666666666666667. NaN and the infinities get
// fixed spellings.
TEST(FloatText, WritesTheSharedFormat) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1e15, "1E15"},
      {1e-6, "1E-6"},
      {-2.5e20, "-2.5E20"},
      {1.5e17, "1.5E17"},
      {2.0 / 3.0, "0.666666666666667"},
      {999999999999999.0, "999999999999999"},
      {1e-5, "0.00001"},
      {0.1, "0.1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-1.25, "-1.25"},
      {123456.789, "123456.789"},
      {1e14, "100000000000000"},
      {9999999999999999.0, "1E16"},  // rounds to 15 digits first
      {std::nan(""), "Nan"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToText(c.value), c.text) << c.text;
  // 0.1f is exactly 0.100000001490116... as a binary float, so ten significant digits show the
  // error. 1.5f is exact and prints short.
  EXPECT_EQ(SingleToText(0.1f), "0.1000000015");
  EXPECT_EQ(SingleToText(1.5f), "1.5");
  // The digit count and the separator are explicit here, and a comma replaces the dot.
  EXPECT_EQ(FloatToTextDigits(1.5, 15, u','), "1,5");
}

// FloatToScaledText rounds to `scale` decimals instead of 15 significant digits. That lets
// 123456789012.3456 keep all 16 digits. -0.00001 at scale 4 rounds to zero and prints "0", not
// "-0". 1e21 still falls back to E notation, and infinities print as in FloatToText.
TEST(FloatText, ScaledTextKeepsTheDecimals) {
  const struct {
    double value;
    int scale;
    const char* text;
  } cases[] = {
      {123456789012.3456, 4, "123456789012.3456"},  // 16 digits: FloatToText cuts it to 15
      {-98765432109.8765, 4, "-98765432109.8765"},
      {0.1, 2, "0.1"},
      {0.1 + 0.2, 2, "0.3"},  // more decimals than the scale: rounded to it
      {2.675, 3, "2.675"},
      {1.0 / 3, 4, "0.3333"},
      {-0.00001, 4, "0"},
      {42, 2, "42"},
      {0, 4, "0"},
      {1e21, 2, "1E21"},
      {INFINITY, 4, "+Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToScaledText(c.value, c.scale, u'.'), c.text) << c.text;
  EXPECT_EQ(FloatToScaledText(1.25, 2, u','), "1,25");
}

// Random 64-bit patterns read as doubles reach subnormals and extreme exponents that hand-picked
// cases miss. NaN and infinities are skipped because they have no relative error to check. The
// fixed seed makes any failure repeatable.
TEST(FloatText, RoundTripsThroughTheFloatGrammar) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    double v;
    uint64_t bits = rng();
    std::memcpy(&v, &bits, 8);
    if (!std::isfinite(v)) continue;
    double back;
    ASSERT_TRUE(TryParseFloatText(FloatToText(v), back));
    // 15 significant digits: relative error below 1e-14.
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << FloatToText(v);
  }
}

// From the cases: leading blanks and a sign are allowed. "$", "x", "X" and "0x" start hex, "%"
// starts binary and "&" starts octal. Hex wraps into int64 as two's complement ($FFFFFFFFFFFFFFFF
// is -1), but decimal must fit the signed range. Trailing blanks, a fraction or letters make the
// parse fail, as does a prefix or sign with no digits.
TEST(IntegerText, Grammar) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"42", true, 42},
      {"  42", true, 42},
      {"-42", true, -42},
      {"+7", true, 7},
      {"$7F", true, 127},
      {"x10", true, 16},
      {"X10", true, 16},
      {"0x80", true, 128},
      {"0XfF", true, 255},
      {"%101", true, 5},
      {"&17", true, 15},
      {"-$10", true, -16},
      {"0", true, 0},
      {"000", true, 0},
      {"$FFFFFFFFFFFFFFFF", true, -1},
      {"$8000000000000000", true, INT64_MIN},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"$10000000000000000", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"$", false, 0},
      {"-0x", false, 0},
      {"%102", false, 0},
      {"&8", false, 0},
      {"1.5", false, 0},
      {"1 ", false, 0},
      {"12a", false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(TryParseIntegerText(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  int64_t v;
  // The view holds six bytes with a NUL at index 2. Parsing stops there and accepts 12, whereas
  // the trailing letter in "12a" is refused.
  EXPECT_TRUE(TryParseIntegerText(std::string_view("12\0xyz", 6), v));  // a NUL ends the number
  EXPECT_EQ(v, 12);
  EXPECT_FALSE(TryParseIntegerText(std::string(256, '1'), v));
  // Here 251 characters parse to 1, so leading zeros do not push the value toward overflow.
  EXPECT_TRUE(TryParseIntegerText(std::string(250, '0') + "1", v));
  EXPECT_EQ(v, 1);

  uint64_t u;
  // The unsigned parser takes the full 64-bit range and a plus sign before a hex prefix, but
  // refuses any minus sign.
  EXPECT_TRUE(TryParseUnsignedText("18446744073709551615", u));
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_TRUE(TryParseUnsignedText("+$FF", u));
  EXPECT_EQ(u, 255u);
  EXPECT_FALSE(TryParseUnsignedText("-1", u));
  EXPECT_FALSE(TryParseUnsignedText("18446744073709551616", u));
}

// The float grammar is loose at the edges. A lone dot, a bare exponent such as "E5", and an
// exponent marker followed only by a sign all parse, as zero or as the mantissa. "1e" with nothing
// after it is refused. Overflow yields a signed infinity and underflow yields zero rather than
// failing. "inf" is read in any case but "Infinity" is not, and hex or group separators are
// refused.
TEST(FloatTextGrammar, AcceptedAndRejectedForms) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},
      {"-1.5e2", true, -150},
      {"+.5", true, 0.5},
      {".", true, 0},
      {"-.", true, 0},
      {"E5", true, 0},
      {"1e+", true, 1},
      {"1E-2", true, 0.01},
      {"007", true, 7},
      {"1e400", true, INFINITY},
      {"-1e400", true, -INFINITY},
      {"1e-400", true, 0},
      {"inf", true, INFINITY},
      {"-INF", true, -INFINITY},
      {"1e", false, 0},
      {"1,5", false, 0},
      {"1 000", false, 0},
      {"1.2.3", false, 0},
      {"Infinity", false, 0},
      {"0x10", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"-", false, 0},
  };
  for (const Case& c : cases) {
    double v = -99;
    EXPECT_EQ(TryParseFloatText(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  double v;
  EXPECT_TRUE(TryParseFloatText("nAn", v));
  EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(TryParseFloatText("-0", v));
  EXPECT_TRUE(std::signbit(v));
  // 300 digits are refused, even though the value would still be finite.
  EXPECT_FALSE(TryParseFloatText(std::string(300, '1'), v));
  // The exponent stops accumulating past 99999.
  EXPECT_TRUE(TryParseFloatText("1e9999999999999999999", v));
  EXPECT_EQ(v, INFINITY);
  // Other separators.
  EXPECT_TRUE(TryParseFloatText("1,5", v, u',', u'.'));
  EXPECT_EQ(v, 1.5);
  EXPECT_FALSE(TryParseFloatText("1.5", v, u',', u' '));
  // With '.' passed as the second character, "1.000,5" is still refused, so that character is not
  // skipped inside the digits.
  EXPECT_FALSE(TryParseFloatText("1.000,5", v, u',', u'.'));
}

TEST(FloatTextGrammar, TwentiethDigitRoundsHalfToEven) {
  double v;
  // Nineteen 9s and a 20th digit 5: the tie rounds the odd last digit up and carries.
  ASSERT_TRUE(TryParseFloatText("99999999999999999995", v));
  EXPECT_EQ(v, 1e20);
  // Leading zeros after the point do not count toward the twenty digits. The 5 is the 20th
  // significant digit, and the 000001 after it makes this more than a tie, so the nines carry up
  // to 0.01.
  ASSERT_TRUE(TryParseFloatText("0.0099999999999999999995000001", v));
  EXPECT_EQ(v, 0.01);
  // Digits past the 20th only matter as a tie breaker.
  ASSERT_TRUE(TryParseFloatText("1234567890123456789012345e-5", v));
  // Here 25 digits come with exponent -5. The 21st digit, 1, is below half, so the first twenty
  // digits stand.
  EXPECT_EQ(v, 12345678901234567890.0);
}

// Builds 100000 random decimals of 1 to 19 digits. About a quarter get a minus sign, and about a
// quarter may get a dot. Three quarters get an exponent in -330..310, which reaches both overflow
// and underflow. Every result must equal the value from_chars gives.
TEST(FloatTextGrammar, MatchesFromCharsOnRandomDecimals) {
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<int> lenDist(1, 19), expDist(-330, 310), digit(0, 9), coin(0, 3);
  for (int i = 0; i < 100000; ++i) {
    std::string s;
    if (coin(rng) == 0) s.push_back('-');
    int len = lenDist(rng);
    int dot = coin(rng) ? -1 : static_cast<int>(rng() % static_cast<uint64_t>(len + 1));
    for (int k = 0; k < len; ++k) {
      if (k == dot) s.push_back('.');
      s.push_back(static_cast<char>('0' + digit(rng)));
    }
    if (coin(rng) != 0) s += "e" + std::to_string(expDist(rng));
    double mine = 0, ref = 0;
    ASSERT_TRUE(TryParseFloatText(s, mine)) << s;
    auto r = std::from_chars(s.data(), s.data() + s.size(), ref);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars reports no value there; strtod gives the infinity of an overflow and the
      // nearest value of an underflow: an infinity of that sign, or that value or a zero of
      // that sign.
      const double c = std::strtod(s.c_str(), nullptr);
      if (std::isinf(c)) {
        ASSERT_EQ(mine, c) << s;
      } else {
        ASSERT_TRUE(mine == c || mine == 0) << s;
        ASSERT_EQ(std::signbit(mine), std::signbit(c)) << s;
      }
      continue;
    }
    ASSERT_EQ(mine, ref) << s;
  }
}

// "true" and "false" are read in any case. Any other text must pass the float grammar: zero gives
// false and any other value, NaN included, gives true. Words like "yes" or "T" are refused.
TEST(BooleanText, Grammar) {
  struct Case {
    const char* text;
    bool ok;
    bool value;
  } cases[] = {
      {"true", true, true},   {"TRUE", true, true},   {"True", true, true},  {"false", true, false},
      {"FALSE", true, false}, {"1", true, true},      {"0", true, false},    {"0.0", true, false},
      {"-2.5", true, true},   {"1e3", true, true},    {"2", true, true},     {"nan", true, true},
      {"yes", false, false},  {"on", false, false},   {"T", false, false},   {"", false, false},
  };
  for (const Case& c : cases) {
    // v starts as the opposite of the expected value, so a parse that succeeds but leaves v
    // unchanged fails the test.
    bool v = !c.value;
    EXPECT_EQ(TryParseBooleanText(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(NumberText, TrimControlChars) {
  // The eight-byte view ends in a NUL, which is trimmed along with the tab, spaces, CR and LF.
  EXPECT_EQ(TrimControlChars(std::string_view("\t 42 \r\n\0", 8)), "42");
  EXPECT_EQ(TrimControlChars("   "), "");
}

// Decimal text rounded as an integer field rounds it: half away from zero, exactly at the ends of
// the 64-bit range and past 19 digits; every other form refused.
TEST(IntegerText, DecimalTextRoundedHalfAwayFromZero) {
  // Rounding works on the decimal digits, not on a double. As a double, 2.4999999999999999999999
  // would become 2.5 and round to 3, but the expected result is 2. 9223372036854775806.5 rounds
  // away from zero to INT64_MAX.
  const std::pair<const char*, int64_t> taken[] = {
      {"12", 12},
      {" \t12 ", 12},
      {"+3", 3},
      {"2.5", 3},
      {"-2.5", -3},
      {"2.4999999999999999999999", 2},
      {"0.5", 1},
      {"-0.4", 0},
      {".5", 1},
      {"5.", 5},
      {"1e3", 1000},
      {"15e-1", 2},
      {"0.00000000000000000005", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775806.5", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775807.5", INT64_MIN},
  };
  for (const auto& [text, expected] : taken) {
    int64_t value = 0;
    EXPECT_TRUE(TryRoundDecimalText(text, value)) << text;
    EXPECT_EQ(value, expected) << text;
  }
  // Refused inputs include hex, binary and octal prefixes, a comma separator, bare signs or dots,
  // inf and nan. Values whose rounding leaves the int64 range are also refused:
  // 9223372036854775807.5 would need 2^63, and 1e19 exceeds INT64_MAX.
  for (const char* text : {"$12", "0x10", "x10", "%101", "&17", "1,5", "", ".", "-", "e5", "1e", "12abc", "inf",
                           "nan", "9223372036854775807.5", "-9223372036854775808.5", "1e19", "99999999999999999999"}) {
    int64_t value = 0;
    EXPECT_FALSE(TryRoundDecimalText(text, value)) << text;
  }
}
