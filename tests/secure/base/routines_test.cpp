// The package's text, byte, stream and compression routines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "error_message.h"
#include "foundation/date_time_encoding.h"
#include "secure/base/byte_routines.h"
#include "secure/base/compression.h"
#include "secure/base/http_date.h"
#include "secure/base/sc_error.h"
#include "secure/base/stream_utils.h"
#include "secure/base/system_routines.h"
#include "secure/base/text_routines.h"
#include "support/vector_file.h"

namespace zbx::secure {
namespace {

using Bytes = std::vector<uint8_t>;

// With trim, surrounding whitespace (tab, CR and LF too) is removed and pieces left empty are
// dropped. Without trim, pieces are kept as they are, but an empty text still gives no pieces.
TEST(TextRoutines, SplitToStrings) {
  struct Case {
    const char* text;
    char separator;
    bool trim;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {" a , ,b ", ',', true, {"a", "b"}},
      {" a , ,b ", ',', false, {" a ", " ", "b "}},
      {"\ta\r\n;b", ';', true, {"a", "b"}},
      {",,,", ',', true, {}},
      {"", ',', false, {}},
      {"abc", ',', false, {"abc"}},
  };
  for (const Case& c : cases) {
    // Starting with "stale" checks that the list is replaced, not appended to.
    std::vector<std::string> list{"stale"};
    SplitToStrings(&list, c.text, c.separator, c.trim);
    EXPECT_EQ(list, c.pieces) << "'" << c.text << "'";
  }
  // A null list is refused with seInvalidInputArgs.
  try {
    SplitToStrings(nullptr, "a", ',', false);
    FAIL() << "no list accepted";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidInputArgs);
  }
}

TEST(TextRoutines, SplitFirstAndPrefixes) {
  struct Case {
    const char* source;
    const char* separator;
    const char* first;
    const char* rest;
  };
  // SplitFirst returns the text before the first separator and leaves in the source only what
  // follows it. With no match, or with an empty separator, it returns the whole text and empties
  // the source. GetFirstPart must give the same first piece.
  const Case cases[] = {
      {"a: b: c", ": ", "a", "b: c"},  // the second separator stays in the rest
      {"abc", ":", "abc", ""},
      {":x", ":", "", "x"},
      {"ab", "", "ab", ""},
  };
  for (const Case& c : cases) {
    std::string source = c.source;
    EXPECT_EQ(SplitFirst(source, c.separator), c.first) << c.source;
    EXPECT_EQ(source, c.rest) << c.source;
    EXPECT_EQ(GetFirstPart(c.source, c.separator), c.first) << c.source;
  }
  // CopyLeft clamps the count: a count past the end gives the whole text, and a negative count
  // gives the empty string.
  EXPECT_EQ(CopyLeft("abcdef", 3), "abc");
  EXPECT_EQ(CopyLeft("ab", 5), "ab");
  EXPECT_EQ(CopyLeft("ab", -1), "");
}

// An odd length is read as if a zero nibble led the text, so "abc" gives 0A BC. The output always
// has ceil(length / 2) bytes, and the bytes from the first bad pair on stay zero.
TEST(TextRoutines, HexToBytes) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"abc", {0x0A, 0xBC}},
      {"0aBC", {0x0A, 0xBC}},
      {"01zz03", {0x01, 0x00, 0x00}},  // stops at the first bad pair, full length kept
      {"g1", {0x00}},
      {"x12", {0x00, 0x00}},  // the lone first digit is bad
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(HexToBytes(c.text), c.bytes) << c.text;
}

// Only the first character of the separator is used ("::" acts as ":"), and nothing follows the
// last byte. An empty separator is refused.
TEST(TextRoutines, BytesToHex) {
  const Bytes data{0x0A, 0x1B, 0x2C};
  EXPECT_EQ(BytesToHex(data), "0a1b2c");
  EXPECT_EQ(BytesToHex({}), "");
  EXPECT_EQ(BytesToHexWithSeparator(data, ":"), "0a:1b:2c");
  EXPECT_EQ(BytesToHexWithSeparator(data, "::"), "0a:1b:2c");
  EXPECT_EQ(BytesToHexWithSeparator(Bytes{0xFF}, ":"), "ff");
  EXPECT_EQ(BytesToHexWithSeparator({}, ":"), "");
  // A plain Exception, not EScError.
  try {
    BytesToHexWithSeparator(data, "");
    FAIL() << "empty separator accepted";
  } catch (const EScError&) {
    FAIL() << "EScError raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid input arguments");
  }
}

// A difference returns the second buffer's byte minus the first's at the first differing place:
// {1,2} against {1,5} gives 5 - 2 = 3. A count of 1 never reaches that difference.
TEST(ByteRoutines, CompareAndReverse) {
  const uint8_t a[] = {0x01, 0x02};
  const uint8_t b[] = {0x01, 0x05};
  EXPECT_EQ(CompareBytes(a, b, 2), 3);
  EXPECT_EQ(CompareBytes(b, a, 2), -3);
  EXPECT_EQ(CompareBytes(a, a, 2), 0);
  EXPECT_EQ(CompareBytes(a, b, 1), 0);
  const uint8_t high[] = {0xFF};
  const uint8_t low[] = {0x00};
  EXPECT_EQ(CompareBuffer(low, high, 1), 255);  // unsigned bytes

  uint8_t buf[] = {1, 2, 3, 4, 5, 6};
  // Reverses 4 bytes starting at index 1, so 2 3 4 5 becomes 5 4 3 2; a second call restores the
  // buffer.
  ReverseBytes(buf, 1, 4);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{1, 5, 4, 3, 2, 6}));
  ReverseBytes(buf, 1, 4);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(BitConverter::IsLittleEndian());
}

// Offsets are byte positions in the buffer. The 64-bit word goes to bytes 3..10, then the
// little-endian word at offset 1 overwrites bytes 1..4, which replaces the earlier 01 02 with b2
// a1.
TEST(ByteRoutines, WordsAtOffsets) {
  Bytes buf(12, 0);
  WriteUInt64BE(0x0102030405060708ull, buf.data(), 3);
  EXPECT_EQ(test::ToHex(buf), "000000010203040506070800");
  EXPECT_EQ(ReadUInt64BE(buf.data(), 3), 0x0102030405060708ull);
  WriteUInt32LE(0xA1B2C3D4u, buf.data(), 1);
  EXPECT_EQ(test::ToHex(buf), "00d4c3b2a103040506070800");
}

// WriteLine adds one "\n", even after empty text.
TEST(StreamUtils, WriteLine) {
  std::ostringstream out;
  TStreamUtils::WriteLine(out, "ab");
  EXPECT_EQ(out.str(), std::string("ab\n"));
  std::ostringstream empty;
  TStreamUtils::WriteLine(empty, "");
  EXPECT_EQ(empty.str(), std::string("\n"));
}

// The offset forms produce zero output bytes, and Decompress still reports success; the span forms
// throw "Operation is not implemented".
TEST(Compression, ProducesNothing) {
  TScZCompression z;
  IScCompression& c = z;
  uint8_t in[4] = {1, 2, 3, 4};
  uint8_t out[8] = {};
  int32_t outCount = 99;
  c.Compress(in, 0, 4, out, 0, outCount, true);
  EXPECT_EQ(outCount, 0);
  int32_t inOffset = 0, inCount = 4;
  outCount = 99;
  EXPECT_TRUE(c.Decompress(in, inOffset, inCount, out, 0, outCount));
  EXPECT_EQ(outCount, 0);
  EXPECT_EQ(MessageOf([&] { c.Compress(std::span<const uint8_t>(in)); }), "Operation is not implemented");
  EXPECT_EQ(MessageOf([&] { c.Decompress(std::span<const uint8_t>(in)); }), "Operation is not implemented");
}

// GetHomeDirectory follows HOME and gives the empty string when HOME is unset; the test restores
// the variable it found.
TEST(SystemRoutines, HomeDirectory) {
  const char* saved = std::getenv("HOME");
  std::string keep = saved ? saved : "";
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(GetHomeDirectory(), "/home/tester");
  unsetenv("HOME");
  EXPECT_EQ(GetHomeDirectory(), "");
  if (saved) setenv("HOME", keep.c_str(), 1);
}

// A Unix time as a day count, the time counted away from 1899-12-30 as the day counts do.
double DayCountOf(int64_t unixSeconds) {
  // Rounds toward minus infinity, so that secondOfDay stays in 0..86399: -1 gives days -1 and
  // secondOfDay 86399.
  int64_t days = unixSeconds >= 0 ? unixSeconds / 86400 : -((-unixSeconds + 86399) / 86400);
  int64_t secondOfDay = unixSeconds - days * 86400;
  // Day 25569 is 1970-01-01, as the Unix-epoch check in HttpDate.Format confirms.
  return CombineDateAndTime(static_cast<double>(days + 25569), secondOfDay / 86400.0);
}

// Years below 1000 are printed without padding, and a day count as large as 1e10 formats as the
// empty string.
TEST(HttpDate, Format) {
  EXPECT_EQ(FormatHttpDate(EncodeDateTimeEx(1994, 11, 6, 8, 49, 37, 0)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(EncodeDateTimeEx(999, 1, 1, 0, 0, 0, 0)), "Tue, 01 Jan 999 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(EncodeDateTimeEx(2024, 2, 29, 23, 59, 59, 0)), "Thu, 29 Feb 2024 23:59:59 GMT");
  EXPECT_EQ(FormatHttpDate(DayCountOf(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(1e10), "");
}

// Python's email.utils.formatdate(usegmt=True) of seeded instants from year 1000 to 9999
// (it pads the year to four digits), written by the reference step.
TEST(HttpDate, MatchesPythonReference) {
  // The folder comes from the environment; each record pairs a Unix time ("unix") with the
  // expected text ("date").
  const char* folder = std::getenv("ZBX_SECURE_REFERENCE");
  ASSERT_NE(folder, nullptr) << "ZBX_SECURE_REFERENCE is not set (ctest runs the reference step)";
  auto records = test::ReadVectorFileAt(std::string(folder) + "/http_dates.txt");
  ASSERT_GE(records.size(), 1000u);
  for (const auto& r : records)
    EXPECT_EQ(FormatHttpDate(DayCountOf(std::stoll(r.Get("unix")))), r.Get("date")) << r.Where();
}

}  // namespace
}  // namespace zbx::secure
