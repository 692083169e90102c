#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/ansi_string_builder.h"
#include "foundation/errors.h"
#include "foundation/hex_text.h"
#include "foundation/marshal.h"
#include "foundation/memory_utils.h"

using namespace zbx;

TEST(Marshal, BlocksAndOffsets) {
  auto* p = static_cast<uint8_t*>(Marshal::AllocHGlobal(8));
  std::memset(p, 0, 8);
  Marshal::WriteInt32(p, 3, 0x11223344);  // odd offset
  EXPECT_EQ(p[3], 0x44);
  EXPECT_EQ(p[6], 0x11);
  p = static_cast<uint8_t*>(Marshal::ReAllocHGlobal(p, 64));
  EXPECT_EQ(p[4], 0x33);  // contents kept
  const uint8_t src[4] = {1, 2, 3, 4};
  Marshal::CopyToOffset(src, p, 10, 4);
  EXPECT_EQ(p[13], 4);
  uint8_t out[2] = {9, 9};
  Marshal::CopyFromOffset(p, 11, out, 2);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  Marshal::CopyFromOffset(p, 0, out, 0);
  Marshal::CopyFromOffset(p, 0, out, -5);  // nothing
  EXPECT_EQ(out[0], 2);
  Marshal::WriteIntPtr(p + 17, intptr_t{-2});
  intptr_t back;
  std::memcpy(&back, p + 17, sizeof back);
  EXPECT_EQ(back, -2);
  EXPECT_EQ(Marshal::CastPointer(p), p);
  Marshal::FreeHGlobal(p);
  EXPECT_THROW(Marshal::AllocHGlobal(-1), EOutOfMemory);
}

TEST(Buffer, CopiesAndRangeChecksOnArrays) {
  std::vector<uint8_t> a = {1, 2, 3, 4, 5};
  std::vector<uint8_t> b(5, 0);
  Buffer::BlockCopy(a, 1, b, 2, 3);
  EXPECT_EQ(b, (std::vector<uint8_t>{0, 0, 2, 3, 4}));
  Buffer::BlockCopy(a, 0, a, 1, 4);  // overlapping: a move
  EXPECT_EQ(a, (std::vector<uint8_t>{1, 1, 2, 3, 4}));

  std::vector<uint16_t> words(2, 0);
  Buffer::BlockCopyBytesToArray(std::vector<uint8_t>{0xAA, 0xBB, 0xCC}, 0, words, 1, 3);
  EXPECT_EQ(words[0], 0xAA00);
  EXPECT_EQ(words[1], 0xCCBB);
  uint8_t raw[4] = {};
  Buffer::BlockCopyArrayToPtr(words, 1, raw, 1, 3);
  EXPECT_EQ(raw[1], 0xAA);
  EXPECT_EQ(raw[3], 0xCC);
  Buffer::BlockCopyBytesToPtr(b, 2, raw, 0, 2);
  EXPECT_EQ(raw[0], 2);
  Buffer::BlockCopyPtrToPtr(raw, 0, raw, 2, 2);
  EXPECT_EQ(raw[3], 3);

  // 32-bit words at byte offsets, as the big integers copy them.
  std::vector<uint32_t> src = {0x11223344, 0x55667788};
  std::vector<uint32_t> dst(3, 0);
  Buffer::BlockCopyArrays(src, 2, dst, 5, 6);
  EXPECT_EQ(dst, (std::vector<uint32_t>{0x00000000, 0x88112200, 0x00556677}));
  std::vector<uint8_t> bytes(4, 0);
  Buffer::BlockCopyArrays(src, 4, bytes, 0, 4);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55}));
  EXPECT_THROW(Buffer::BlockCopyArrays(src, 6, dst, 0, 3), EAssertionFailed);

  // A range outside an array is caught instead of overrunning it.
  EXPECT_THROW(Buffer::BlockCopy(a, 3, b, 0, 3), EAssertionFailed);
  EXPECT_THROW(Buffer::BlockCopy(a, 0, b, -1, 2), EAssertionFailed);
  EXPECT_THROW(Buffer::BlockCopyBytesToArray(a, 0, words, 2, 3), EAssertionFailed);
}

TEST(AnsiStringBuilder, GrowthRules) {
  AnsiStringBuilder sb(0);
  const int32_t expected[] = {1, 2, 4, 4, 7};
  for (int i = 0; i < 5; ++i) {
    sb.AppendChar(static_cast<char>('a' + i));
    EXPECT_EQ(sb.Capacity(), expected[i]) << "char " << i;
  }
  EXPECT_EQ(sb.ToString(), "abcde");

  AnsiStringBuilder s2(4);
  s2.Append("ab");
  EXPECT_EQ(s2.Capacity(), 4);
  s2.Append("");
  s2.Append("cdef");  // room 2 < 4: 4 + 2 + 4/2
  EXPECT_EQ(s2.Capacity(), 8);
  EXPECT_EQ(s2.ToString(), "abcdef");
  EXPECT_EQ(s2.ToString(), "abcdef");  // unchanged by ToString

  // The room is measured against N even when shrinking: room 2 < 3 gives 8/2 + 3 + 6.
  s2.SetLength(3);
  EXPECT_EQ(s2.ToString(), "abc");
  EXPECT_EQ(s2.Capacity(), 13);
  s2.SetLength(6);  // room 10: no growth
  EXPECT_EQ(s2.Capacity(), 13);
  EXPECT_EQ(s2.ToString(), "abcdef");  // the old bytes are still there
  EXPECT_EQ(s2.Length(), 6);
  s2.Append(std::string("x\0y", 3));  // bytes are not interpreted
  EXPECT_EQ(s2.ToString().substr(6), std::string("x\0y", 3));
  EXPECT_THROW(s2.SetLength(-1), ERangeError);
}

TEST(MemoryUtils, StrLenAndMove) {
  EXPECT_EQ(StrLenW(u"abc"), 3);
  EXPECT_EQ(StrLenW(u""), 0);
  char buf[] = "abcdef";
  MoveMem(buf, buf + 2, 4);
  EXPECT_STREQ(buf, "ababcd");
  MoveMem(buf + 2, buf, 4);
  EXPECT_STREQ(buf, "abcdcd");
}

TEST(MemoryUtils, TrimInPlace) {
  char a[] = {'a', 'b', ' ', '\0', ' ', 'X'};
  EXPECT_EQ(TrimTrailingInPlaceA(a, 5), 2);
  EXPECT_EQ(a[2], '\0');
  EXPECT_EQ(a[5], 'X');

  char blanks[] = {' ', ' ', '\0', 'X'};
  EXPECT_EQ(TrimTrailingInPlaceA(blanks, 3), 0);
  EXPECT_EQ(blanks[0], '\0');

  // Nothing to trim: nothing is written past the given length.
  char full[] = {'a', 'b', 'X'};
  EXPECT_EQ(TrimTrailingInPlaceA(full, 2), 2);
  EXPECT_EQ(full[2], 'X');
  EXPECT_EQ(TrimTrailingInPlaceA(full, 0), 0);

  char16_t w[] = {u'x', u' ', u'\0', u' ', u'Y'};
  EXPECT_EQ(TrimTrailingInPlaceW(w, 4), 1);
  EXPECT_EQ(w[1], u'\0');
  EXPECT_EQ(w[4], u'Y');
}

TEST(MemoryUtils, TrimCopy) {
  std::string s = "old";
  TrimTrailingCopyA(s, "ab  ", -1);
  EXPECT_EQ(s, "ab");
  TrimTrailingCopyA(s, "a b \0\0 zz", 7);
  EXPECT_EQ(s, "a b");
  TrimTrailingCopyA(s, "   ", 3);
  EXPECT_EQ(s, "");
  s = "old";
  TrimTrailingCopyA(s, "abc", 0);
  EXPECT_EQ(s, "");
  std::u16string w = u"old";
  TrimTrailingCopyW(w, u"\u00E9t\u00E9  ", -1);
  EXPECT_EQ(w, u"\u00E9t\u00E9");
  TrimTrailingCopyW(w, u"x \0y", 3);
  EXPECT_EQ(w, u"x");
}

TEST(MemoryUtils, WideComparison) {
  EXPECT_EQ(CompareWideZ(u"abc", u"ABD"), -1);
  EXPECT_EQ(CompareWideZ(u"ABD", u"abc"), 1);
  EXPECT_EQ(CompareWideZ(u"abc", u"abc"), 0);
  EXPECT_NE(CompareWideZ(u"abc", u"ABC"), 0);
  EXPECT_EQ(CompareWideZIgnoreCase(u"abc", u"ABC"), 0);
  EXPECT_EQ(CompareWideZIgnoreCase(u"abc", u"ABD"), -1);
  // Only the first Count units take part.
  EXPECT_EQ(CompareWideN(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(CompareWideN(u"abcX", u"abcY", 4), -1);
  EXPECT_EQ(CompareWideNIgnoreCase(u"ABCx", u"abcy", 3), 0);
  EXPECT_EQ(CompareWideN(u"a", u"b", 0), 0);
  // Locale order, not code-unit order: é sorts before f.
  EXPECT_EQ(CompareWideZ(u"\u00E9", u"f"), -1);
}

// ctest runs this again with a Turkish and a Swedish process locale (tests/CMakeLists.txt).
TEST(MemoryUtils, LocaleSensitiveWideComparison) {
  EXPECT_EQ(CompareWideZ(u"abc", u"ABD"), -1);
  EXPECT_EQ(CompareWideZIgnoreCase(u"i", u"I"), 0);  // not the Turkish dotless I
  EXPECT_EQ(CompareWideZ(u"\u00E4", u"z"), -1);     // not the Swedish order
}

TEST(HexText, BinToHex) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x5F};
  char text[7] = {};
  BinToHexA(bytes, text, 3);
  EXPECT_STREQ(text, "00AB5F");
  char16_t wtext[5] = {};
  BinToHexW(bytes, wtext, 2);
  EXPECT_EQ(std::u16string(wtext), u"00AB");
}

TEST(HexText, HexToBin) {
  struct Case {
    const char* text;
    int32_t count;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"1F2g", 2, {0x1F}},             // g lies above "f": stops at that pair
      {"G1", 1, {0x01}},               // G is in range and counts as 0
      {"abCD", 2, {0xAB, 0xCD}},
      {"abcdef", 2, {0xAB, 0xCD}},     // at most Count bytes
      {"1", 4, {}},                    // the terminator stops before the pair
      {"12 4", 2, {0x12}},
      {"@:", 1, {0x00}},
      {"", 3, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(static_cast<size_t>(c.count), 0xEE);
    const int32_t n = HexToBinA(c.text, out.data(), c.count);
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

TEST(HexText, HexToBinWide) {
  uint8_t out[3] = {};
  EXPECT_EQ(HexToBinW(u"0aFF", out, 3), 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  // A unit that is not one byte narrows to "?", which counts as 0.
  EXPECT_EQ(HexToBinW(u"\u00E91", out, 1), 1);
  EXPECT_EQ(out[0], 0x01);
  // U+0131 is not "1" after narrowing.
  EXPECT_EQ(HexToBinW(u"2\u0131", out, 1), 1);
  EXPECT_EQ(out[0], 0x20);
}
