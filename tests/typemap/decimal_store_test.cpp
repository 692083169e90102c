/*
 * Tests two routines that store a parsed decimal. StoreBcdAsFixedPoint writes a little-endian
 * 64-bit integer holding the value times 10000, and StoreFmtBcd writes a decimal record limited to
 * a precision and scale. Each case parses text with Dec, runs the store into a buffer filled with
 * a marker byte, and compares the returned status with the buffer. Where the marker survives,
 * nothing was written, which is what the non-ignoring error cases expect.
 */
#include "typemap/decimal_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "foundation/byte_order.h"
#include "foundation/decimal_text.h"
#include "typemap/data_converters.h"

namespace zbx {
namespace {

// A parse failure is reported as a test failure naming the text, but the record is still returned,
// so the case goes on and fails on its status.
Bcd Dec(std::string_view text) {
  Bcd b;
  EXPECT_TRUE(TryParseDecimalText(text, b)) << text;
  return b;
}

// length and scale are the target's declared limits. ignore is the ignore-errors flag. written
// says whether dest must afterwards hold value or still hold its marker bytes.
struct FixedCase {
  const char* text;
  int32_t length, scale;
  bool ignore;
  TConvertStatus status;
  bool written;
  int64_t value;
};

TEST(StoreBcdAsFixedPoint, Statuses) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Values are the decimal times 10000. Ignoring with scale 2, "1.2345" loses its last two places
  // first (1.23) and is then scaled to 12300. With length 5 and scale 0 the scale check does
  // apply, giving 1.0000.
  const FixedCase cases[] = {
      {"1.2345", 0, 2, false, csInvalidValueScale, false, 0},
      {"1.2345", 0, 2, true, csInvalidValueScale, true, 12300},
      {"-1.2345", 0, 2, true, csInvalidValueScale, true, -12300},
      {"1.23", 0, 2, false, csSuccess, true, 12300},
      {"1.2345", 0, 0, false, csSuccess, true, 12345},   // neither length nor scale: no scale check
      {"1.2345", 5, 0, true, csInvalidValueScale, true, 10000},
      {"1.2345", 0, 4, false, csSuccess, true, 12345},   // scale 4 is not checked
      {"0.00001", 0, 0, false, csFractionTruncated, false, 0},
      {"9.99999", 0, 0, true, csFractionTruncated, true, 99999},
      {"-9.99999", 0, 2, true, csFractionTruncated, true, -99900},
      {"922337203685477.5807", 0, 0, false, csSuccess, true, kMax},
      {"922337203685477.5808", 0, 0, false, csValueOutOfRange, true, kMax},  // bound stored regardless
      {"-922337203685477.5808", 0, 0, false, csSuccess, true, std::numeric_limits<int64_t>::min()},
      {"1e30", 0, 0, false, csValueOutOfRange, true, kMax},
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " (" << c.length << "," << c.scale << ") " << c.ignore);
    uint8_t dest[8];
    // Every byte gets 0xAB, so an unwritten buffer reads back as 0xABABABABABABABAB.
    std::memset(dest, 0xAB, sizeof dest);
    EXPECT_EQ(TDataConverters::StoreBcdAsFixedPoint(Dec(c.text), dest, c.length, c.scale, c.ignore), c.status);
    if (c.written)
      EXPECT_EQ(LoadLE<int64_t>(dest), c.value);
    else
      EXPECT_EQ(LoadLE<uint64_t>(dest), 0xABABABABABABABABull);
  }
}

TEST(StoreFmtBcd, PrecisionAndScale) {
  // dest holds exactly one Bcd record. stored() copies it into a Bcd so its fields can be read.
  uint8_t dest[sizeof(Bcd)];
  auto stored = [&] {
    Bcd b;
    std::memcpy(&b, dest, sizeof b);
    return b;
  };
  // 123.45 into (4, 1): the scale is cut first, then four digits fit.
  EXPECT_EQ(TDataConverters::StoreFmtBcd(Dec("123.45"), dest, 4, 1, true), csInvalidValueScale);
  Bcd b = stored();
  EXPECT_EQ(b.Precision, 4);
  EXPECT_EQ(b.Places(), 1);
  // Here GetBcdPrecision agrees with the Precision field. For the zero record below it reports 0
  // while the field says 8.
  EXPECT_EQ(GetBcdPrecision(b), 4);
  // Into (3, 1): 99.9.
  EXPECT_EQ(TDataConverters::StoreFmtBcd(Dec("123.45"), dest, 3, 1, true), csValueOutOfRange);
  b = stored();
  EXPECT_EQ(b.Precision, 3);
  EXPECT_EQ(b.Places(), 1);
  // Both ends are 9 because 99.9 is the largest value with 3 digits and 1 place. The bound keeps
  // the source's positive sign.
  EXPECT_EQ(b.Digit(0), 9);
  EXPECT_EQ(b.Digit(2), 9);
  EXPECT_FALSE(b.IsNegative());
  // Precision 0: the zero record of precision 8 and scale 2.
  EXPECT_EQ(TDataConverters::StoreFmtBcd(Dec("-5"), dest, 0, 0, true), csSuccess);  // no limit
  EXPECT_EQ(TDataConverters::StoreFmtBcd(Dec("-5"), dest, 0, 1, true), csValueOutOfRange);
  // The zero record is not negative, even though -5 was.
  b = stored();
  EXPECT_EQ(b.Precision, 8);
  EXPECT_EQ(b.Places(), 2);
  EXPECT_EQ(GetBcdPrecision(b), 0);
  EXPECT_FALSE(b.IsNegative());
  // Without ignoring, nothing is written.
  std::memset(dest, 0xAB, sizeof dest);
  EXPECT_EQ(TDataConverters::StoreFmtBcd(Dec("123.45"), dest, 10, 1, false), csInvalidValueScale);
  EXPECT_EQ(TDataConverters::StoreFmtBcd(Dec("123.45"), dest, 4, 2, false), csValueOutOfRange);
  // Only the first byte is checked for the marker after both failed stores.
  EXPECT_EQ(dest[0], 0xAB);
  // Trailing integer zeros count: 10 does not fit one digit.
  EXPECT_EQ(TDataConverters::StoreFmtBcd(Dec("10"), dest, 1, 0, false), csValueOutOfRange);
  // 0.05 fits precision 2 with scale 2, since the leading integer zero takes no digit.
  EXPECT_EQ(TDataConverters::StoreFmtBcd(Dec("0.05"), dest, 2, 2, false), csSuccess);
}

}  // namespace
}  // namespace zbx
