/*
 * Tests the conversion in both directions between a signed 64-bit count of ten-thousandths and
 * decimal text. Formatting writes at most four decimals, drops trailing zeros and covers both ends
 * of the range. Parsing reports failure and overflow separately, so a caller can tell text that is
 * not a number from a number too large to hold.
 */
#include "foundation/currency_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace zbx {
namespace {

TEST(CurrencyToText, Values) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {{12345, "1.2345"},
               {15000, "1.5"},
               {-5000, "-0.5"},
               {50000, "5"},
               {-12345, "-1.2345"},
               {0, "0"},
               {1, "0.0001"},
               {-10, "-0.001"},
               {std::numeric_limits<int64_t>::min(), "-922337203685477.5808"},
               {std::numeric_limits<int64_t>::max(), "922337203685477.5807"}};
  for (const Case& c : cases) EXPECT_EQ(CurrencyToText(c.value), c.text) << c.value;
}

// Read digit by digit and rounded half away from zero at the fifth decimal.
TEST(TryParseCurrencyText, Values) {
  // The limits show the rounding. .58074 gives the maximum's last unit, 807, while .58075 would
  // need 808 and overflows. On the negative side .58084 rounds to the minimum. 25e-5 is 2.5 units
  // and rounds to 3. Exponents and a leading + are accepted, and a comma is not.
  struct Case {
    const char* text;
    bool ok;
    bool overflow;
    int64_t units;
  } cases[] = {
      {"1.2345", true, false, 12345},
      {"-0.00005", true, false, -1},
      {"0.00004999", true, false, 0},
      {"0.000049999999999999999999", true, false, 0},  // more than 19 significant digits
      {"0.00005", true, false, 1},
      {"123456789012345.6789", true, false, 1234567890123456789},
      {"922337203685477.58074", true, false, std::numeric_limits<int64_t>::max()},
      {"922337203685477.58075", false, true, 0},
      {"-922337203685477.58084", true, false, std::numeric_limits<int64_t>::min()},
      {"-922337203685477.58085", false, true, 0},
      {"9223372036854775807000", false, true, 0},
      {"1e-30", true, false, 0},
      {"25e-5", true, false, 3},
      {"1.5E3", true, false, 15000000},
      {"+7", true, false, 70000},
      {"-0", true, false, 0},
      {"Inf", false, true, 0},
      {"nan", false, true, 0},
      {"1,5", false, false, 0},
      {"", false, false, 0},
      {"1e", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t units = -99;
    // overflow starts as the opposite of the expected answer, so the check proves the parser
    // writes it on every path, failures included.
    bool overflow = !c.overflow;
    EXPECT_EQ(TryParseCurrencyText(c.text, units, overflow), c.ok);
    EXPECT_EQ(overflow, c.overflow);
    if (c.ok) {
      EXPECT_EQ(units, c.units);
    }
  }
}

}  // namespace
}  // namespace zbx
