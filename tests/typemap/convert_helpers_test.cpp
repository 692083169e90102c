/*
 * Tests the standalone helpers of TDataConverters: trimming a time format to a maximum length,
 * normalising GUID text into braced form, decoding GUID text into 16 bytes, and reporting the
 * address and byte size of a Variant's payload. Each test is table-driven: it compares the
 * returned status first and the output buffers second. Buffers are prefilled with a marker byte so
 * that untouched memory can be told apart from written memory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/variant.h"
#include "typemap/data_converters.h"

namespace zbx {
namespace {

// The table shows the rules. An upper-case AM/PM, AMPM or A/P suffix is dropped together with the
// spaces around it, and fractional z digits are cut to fit maxLength. For example, "hh:nn:ss.zzz"
// with 10 keeps one z, giving 10 characters, and with 8 loses ".zzz" entirely. A format with
// nothing droppable comes back whole even when it exceeds maxLength.
TEST(TrimTimeFormat, Cases) {
  struct Case {
    const char* format;
    int32_t maxLength;
    const char* expected;
  } cases[] = {
      {"hh:nn:ss AM/PM", 8, "hh:nn:ss"},
      {"hh:nn:ss.zzz", 8, "hh:nn:ss"},
      {"hh:nn:ss", 8, "hh:nn:ss"},
      {"hh:nn:ss", 5, "hh:nn:ss"},           // nothing to drop
      {" hh:nn AMPM", 6, "hh:nn"},
      {"h:nn A/P", 5, "h:nn"},
      {"hh:nn:ss am/pm", 8, "hh:nn:ss am/pm"},  // exact case only
      {"hh:nn:ss.zzz", 10, "hh:nn:ss.z"},
      {"hh:nn:ss.zzz", 11, "hh:nn:ss.zz"},
      {"", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TDataConverters::TrimTimeFormat(c.format, c.maxLength), c.expected) << c.format << " " << c.maxLength;
}

// Surrounding whitespace is stripped and missing braces are added. Both lengths are passed as 0
// and come back as 38, the length of the braced text, even for the padded input. With the ignore
// flag, an invalid text still returns csInvalidGUIDValue but writes the text listed in the table
// instead of leaving dest alone.
TEST(TextToGuidText, BracesAndValidation) {
  struct Case {
    const char* text;
    bool ignore;
    TConvertStatus status;
    const char* stored;  // nullptr: untouched
  } cases[] = {
      {"00112233-4455-6677-8899-aabbccddeeff", false, csSuccess, "{00112233-4455-6677-8899-aabbccddeeff}"},
      {"  {00112233-4455-6677-8899-AABBCCDDEEFF}\t", false, csSuccess, "{00112233-4455-6677-8899-AABBCCDDEEFF}"},
      {"{00112233-4455-6677-8899-aabbccddeeff", false, csSuccess, "{00112233-4455-6677-8899-aabbccddeeff}"},
      {"abc", false, csInvalidGUIDValue, nullptr},
      {"abc", true, csInvalidGUIDValue, "{00000000-0000-0000-0000-000000000000}"},
      {"", true, csInvalidGUIDValue, "{00000000-0000-0000-0000-000000000000}"},
      {"{00112233-4455-6677-8899-aabbccddeefg}", false, csInvalidGUIDValue, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char dest[40];
    // The 'x' fill lets the nullptr cases prove that nothing was written on failure.
    std::memset(dest, 'x', sizeof dest);
    int32_t sourceLength = 0, destLength = 0;
    EXPECT_EQ(TDataConverters::TextToGuidText(c.text, sourceLength, dest, destLength, c.ignore), c.status);
    if (c.stored == nullptr) {
      EXPECT_EQ(dest[0], 'x');
    } else {
      EXPECT_STREQ(dest, c.stored);
      EXPECT_EQ(destLength, 38);
      EXPECT_EQ(sourceLength, 38);
    }
  }
}

// Bytes come out in text order, two hex digits each, with braces and hyphens skipped.
// "00112233-..." gives 0x00, 0x11, 0x22, 0x33 and so on, with no reordering inside the first
// groups.
TEST(GuidTextToBytes, TextOrderAndRoom) {
  const std::string text = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  uint8_t dest[20];
  std::memset(dest, 0x5A, sizeof dest);
  EXPECT_EQ(TDataConverters::GuidTextToBytes(text.data(), 38, dest, 20, false), csSuccess);
  const uint8_t expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(dest, expected, 16), 0);
  // Only 16 bytes are written even though room for 20 was offered.
  EXPECT_EQ(dest[16], 0x5A);

  // Decoding stops at the first pair that is not hexadecimal; the rest is 0.
  const std::string bad = "0011zz33-4455-6677-8899-aabbccddeeff";
  EXPECT_EQ(TDataConverters::GuidTextToBytes(bad.data(), 36, dest, 16, false), csSuccess);
  EXPECT_EQ(dest[0], 0x00);
  EXPECT_EQ(dest[1], 0x11);
  for (int i = 2; i < 16; ++i) EXPECT_EQ(dest[i], 0) << i;

  // A short text is never read past its length.
  EXPECT_EQ(TDataConverters::GuidTextToBytes("ABCDEF", 2, dest, 16, false), csSuccess);
  EXPECT_EQ(dest[0], 0xAB);
  EXPECT_EQ(dest[1], 0);

  std::memset(dest, 0x5A, sizeof dest);
  // With room for only 8 bytes, the result is csBinaryTruncated either way. Without ignore, dest
  // is left untouched; with ignore, the 8 bytes are zeroed rather than filled with the first half
  // of the GUID.
  EXPECT_EQ(TDataConverters::GuidTextToBytes(text.data(), 38, dest, 8, false), csBinaryTruncated);
  EXPECT_EQ(dest[0], 0x5A);
  EXPECT_EQ(TDataConverters::GuidTextToBytes(text.data(), 38, dest, 8, true), csBinaryTruncated);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dest[i], 0);
  EXPECT_EQ(dest[8], 0x5A);
}

// Sizes follow the payload type: 1, 2, 4 or 8 bytes for scalars, and text plus terminator for
// strings. So "abc" is 4 bytes as 8-bit text and 8 as UTF-16, and the OLE string "ab" is 6. Empty
// and null Variants report size 0.
TEST(GetVariantData, SizesAndAddresses) {
  const void* data;
  int32_t size;
  Variant v = Variant::FromInteger(0x01020304);
  EXPECT_EQ(TDataConverters::GetVariantData(v, data, size), csSuccess);
  EXPECT_EQ(size, 4);
  int32_t i;
  std::memcpy(&i, data, 4);
  EXPECT_EQ(i, 0x01020304);

  struct Case {
    Variant value;
    int32_t size;
  } cases[] = {
      {Variant(), 0},
      {Variant::Null(), 0},
      {Variant::FromSmallint(1), 2},
      {Variant::FromWord(1), 2},
      {Variant::FromSingle(1), 4},
      {Variant::FromLongWord(1), 4},
      {Variant::FromDouble(1), 8},
      {Variant::FromCurrency(Currency{1}), 8},
      {Variant::FromDate(1), 8},
      {Variant::FromInt64(1), 8},
      {Variant::FromUInt64(1), 8},
      {Variant::FromBoolean(true), 1},
      {Variant::FromShortInt(1), 1},
      {Variant::FromByte(1), 1},
      {Variant::FromAnsiString("abc"), 4},
      {Variant::FromUnicodeString(u"abc"), 8},
      {Variant::FromOleStr(u"ab"), 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TDataConverters::GetVariantData(c.value, data, size), csSuccess) << c.value.Type();
    EXPECT_EQ(size, c.size) << c.value.Type();
    // data is null exactly when size is 0, so a caller can test either one.
    EXPECT_EQ(data == nullptr, c.size == 0) << c.value.Type();
  }

  Variant s = Variant::FromAnsiString("abc");
  TDataConverters::GetVariantData(s, data, size);
  EXPECT_STREQ(static_cast<const char*>(data), "abc");

  const uint8_t bytes[] = {7, 8, 9};
  Variant a = Variant::FromBytes(bytes, 3);
  EXPECT_EQ(TDataConverters::GetVariantData(a, data, size), csSuccess);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::memcmp(data, bytes, 3), 0);

  int32_t target = 5;
  Variant byRef = Variant::ByRef(varInteger, &target);
  // A by-reference Variant is refused with csInvalidDataMapping, and both outputs are cleared
  // rather than the reference being followed.
  EXPECT_EQ(TDataConverters::GetVariantData(byRef, data, size), csInvalidDataMapping);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace zbx
