/*
 * Tests the shared helper routines: powers of ten, substring search, unquoting, tick differences,
 * UTF-8 and UTF-16 conversion and checks, the reversible key-text mapping, byte swapping, GUID
 * parsing, name-based class tests, the local time-zone bias and the single-byte code-page
 * encoding. Most tests hold their expectations in a table of cases run through one check, so a new
 * edge case is added as a row. The class-test case replaces a process-wide test and reinstalls the
 * default before it ends. The bias fixture changes the zone only through its guard member.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/class_info.h"
#include "foundation/common_routines.h"
#include "foundation/encoding.h"
#include "foundation/guid.h"
#include "foundation/utf_text.h"
#include "platform/time_zone.h"
#include "time_zone_guard.h"

using namespace zbx;

// Exponents up to 18 must be exact, and larger ones must equal products of exact powers. 10^300 is
// checked only to a relative 1e-12. 10^400 exceeds the double range, so it must come back infinite
// rather than wrap or raise.
TEST(CommonRoutines, Power10) {
  EXPECT_EQ(Power10(0), 1.0);
  EXPECT_EQ(Power10(1), 10.0);
  EXPECT_EQ(Power10(18), 1e18);
  EXPECT_EQ(Power10(19), 1e19);
  EXPECT_EQ(Power10(36), 1e18 * 1e18);
  EXPECT_EQ(Power10(40), 1e18 * 1e18 * 1e4);
  EXPECT_NEAR(Power10(300) / 1e300, 1.0, 1e-12);
  EXPECT_TRUE(std::isinf(Power10(400)));
}

// Positions are 1-based and 0 means not found. A zero or negative start searches from the first
// character, so 0 and -7 both find "ab" at 1. A start past the end gives 0, an empty needle gives
// 0, and matching is case-sensitive, so "B" is not found in "abcb".
TEST(CommonRoutines, FindSubstringFrom) {
  struct Case {
    const char* sub;
    const char* s;
    int32_t start, pos;
  } cases[] = {
      {"b", "abcb", 3, 4}, {"b", "abcb", 1, 2}, {"b", "abcb", 2, 2}, {"b", "abcb", 5, 0},
      {"", "abcb", 1, 0},  {"cb", "abcb", 3, 3}, {"cb", "abcb", 4, 0}, {"B", "abcb", 1, 0},
      {"x", "", 1, 0},     {"ab", "abab", 0, 1}, {"ab", "abab", -7, 1}, {"abcbx", "abcb", 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindSubstringFrom(c.sub, c.s, c.start), c.pos) << c.sub << " in " << c.s << " @" << c.start;
}

// Text that does not start with the quote comes back as it is. A doubled quote inside becomes one
// quote, and text after the closing quote is dropped ('ab'cd gives ab). The table also fixes less
// regular answers that a change must keep: 'abc and ''cd come back unchanged, while a lone quote
// gives empty text.
TEST(CommonRoutines, UnquoteText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},           {"abc", "abc"},      {"'abc'", "abc"},   {"'ab'cd", "ab"},
      {"'abc", "'abc"},   {"'a''b'", "a'b"},   {"''", ""},         {"'", ""},
      {"''cd", "''cd"},   {"'a''", "a'"},    {"'a'''", "a'"},    {"a'b'", "a'b'"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnquoteText(c.in, '\''), c.out) << c.in;
  EXPECT_EQ(UnquoteText("\"x\"\"y\"", '"'), "x\"y");
  // With '[' as the quote, the closing ']' is not taken as its pair, so the bracketed text comes
  // back unchanged.
  EXPECT_EQ(UnquoteText("[x]", '['), "[x]");
}

// FillString replaces the whole content rather than appending. A zero or negative count leaves an
// empty string.
TEST(CommonRoutines, FillStringAndCharSet) {
  std::string s = "old";
  FillString(s, '*', 3);
  EXPECT_EQ(s, "***");
  FillString(s, '*', 0);
  EXPECT_EQ(s, "");
  FillString(s, '*', -4);
  EXPECT_EQ(s, "");

  // The set holds 256 bits in eight 32-bit words, with character ch at bit ch % 32 of word ch /
  // 32. So 33 is bit 1 of word 1 and 255 is bit 31 of word 7. The loop checks all 256 characters,
  // so no other bit may read as set.
  std::array<uint32_t, 8> set{};
  set[0] = 1u << 5;  // 5
  set[1] = 1u << 1;  // 33
  set[7] = 1u << 31;  // 255
  for (int ch = 0; ch < 256; ++ch)
    EXPECT_EQ(IsCharInSet(static_cast<uint8_t>(ch), set), ch == 5 || ch == 33 || ch == 255) << ch;
}

// Offsets count bytes and may be negative, in both the mutable and the const pointer form.
TEST(CommonRoutines, OffsetPointer) {
  char buf[8];
  EXPECT_EQ(OffsetPointer(static_cast<void*>(buf), 5), buf + 5);
  EXPECT_EQ(OffsetPointer(static_cast<const void*>(buf + 5), -3), buf + 2);
}

// Differences are taken modulo 2^32, so a counter that wrapped still gives the elapsed count. From
// 0xFFFFFFF0 to 0x10 is 0x10 ticks to reach zero plus 0x10 after it, which makes 0x20. The 64-bit
// form is a plain difference, 300 here.
TEST(CommonRoutines, TickDiff) {
  EXPECT_EQ(GetTickDiff(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(GetTickDiff(0xFFFFFFFFu, 0u), 1u);
  EXPECT_EQ(GetTickDiff(100u, 250u), 150u);
  EXPECT_EQ(GetTickDiff(7u, 7u), 0u);
  EXPECT_EQ(GetTickDiff64(int64_t{5000000000}, int64_t{5000000300}), 300);
}

// The narrow form is UTF-8, and a surrogate pair becomes one four-byte sequence. An unpaired low
// surrogate is dropped, so a, lone surrogate, b gives "ab". In the other direction an ill-formed
// byte becomes U+FFFD and decoding resumes at the next byte, so the following "(" survives.
TEST(CommonRoutines, Utf8Conversions) {
  EXPECT_EQ(ConvertToAnsiString(u"A\u00E9\u20AC\U0001F600"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::u16string lone = u"a";
  lone += char16_t(0xDC00);
  lone += u"b";
  EXPECT_EQ(ConvertToAnsiString(lone), "ab");
  EXPECT_EQ(ConvertToUnicodeString("A\xC3\xA9\xF0\x9F\x98\x80"), u"A\u00E9\U0001F600");
  EXPECT_EQ(ConvertToUnicodeString("\xC3\x28"), u"\uFFFD(");
  EXPECT_EQ(ConvertToUnicodeString(""), u"");
}

// The buffer holds one unit per input byte, which is enough because no UTF-8 sequence yields more
// UTF-16 units than it has bytes. The result must match ConvertToUnicodeString exactly, including
// the replacements for ill-formed input.
TEST(CommonRoutines, Utf8IntoAUtf16Buffer) {
  // Same units as the general conversion, into a buffer of exactly one unit per byte.
  const auto check = [](const std::string& text) {
    std::vector<char16_t> out(text.size());
    const size_t n = Utf8ToUtf16(text, out.data());
    EXPECT_EQ(std::u16string(out.data(), n), ConvertToUnicodeString(text)) << testing::PrintToString(text);
  };
  for (const char* text : {"", "plain", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xED\x9F\xBF\xEE\x80\x80",
                           "\xF4\x8F\xBF\xBF", "\xC3\x28", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                           "a\xF0\x9F\x98", "\xC0\xAF", "\xFF"})
    check(text);
  // Every byte pair, and code points across the whole range.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) check(std::string{char(a), char(b)});
  // The step is 1 through the one- and two-byte range and 61 above it, which keeps the run short
  // while still crossing every encoding length. Surrogate code points are skipped because they
  // have no UTF-8 form. Supplementary ones are built as a high/low pair, so U+10000 becomes D800
  // followed by DC00.
  for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x800 ? 1 : 61)) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    check(ConvertToAnsiString(c < 0x10000 ? std::u16string(1, char16_t(c))
                                          : std::u16string{char16_t(0xD800 + ((c - 0x10000) >> 10)),
                                                           char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))}));
  }
}

// The result is how many bytes at the end belong to a sequence whose lead byte announces more
// bytes than remain. E2 82 gives 2 because E2 needs three bytes, and F0 9F 98 gives 3 of four. A
// complete tail, or a run of continuation bytes with no lead byte in the window, gives 0. Old
// five- and six-byte leads and FF count as six-byte leads.
TEST(CommonRoutines, IncompleteUtf8Tail) {
  struct Case {
    std::string bytes;
    int32_t tail;
  } cases[] = {
      {"\x41\xE2\x82", 2},
      {"\x41\xE2\x82\xAC", 0},
      {"\x41\xC3", 1},
      {"\x41", 0},
      {"", 0},
      {"\xF0\x9F\x98", 3},
      {"\xF0\x9F\x98\x80", 0},
      {"\x82\x82", 0},                       // continuation bytes only
      {"abc\x82\x82\x82\x82\x82\x82", 0},    // no lead byte inside the window
      {"\xFC\x80\x80\x80\x80", 5},           // six-byte lead
      {"\xFF\x80", 2},                       // eight ones count as six
  };
  for (const Case& c : cases) {
    // Exactly the given bytes on the heap, so a read past the end is caught.
    std::vector<uint8_t> buf(c.bytes.begin(), c.bytes.end());
    // The empty case passes a null pointer with length zero, which checks that such input is
    // accepted without a read.
    const uint8_t* p = buf.empty() ? nullptr : buf.data();
    EXPECT_EQ(IncompleteUtf8Tail(p, static_cast<int32_t>(buf.size())), c.tail);
  }
}

// As Python's strict UTF-8 decoder answers for each.
TEST(CommonRoutines, IsWellFormedUtf8) {
  // Strict checking rejects overlong forms (C0 80, E0 80 80), encoded surrogates, code points
  // above U+10FFFF, leads from F5 up, stray continuation bytes, and sequences that are cut short
  // or broken by an ASCII byte. Empty input is well formed.
  struct Case {
    std::string bytes;
    bool wellFormed;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"\xC3\xA9", true},
      {"a\xC3\xA9\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xEF\xBF\xBF", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xED\x9F\xBF", true},      // U+D7FF
      {"\xEE\x80\x80", true},      // U+E000
      {"\xC0\x80", false},          // overlong
      {"\xC1\xBF", false},
      {"\xE0\x80\x80", false},
      {"\xE0\x9F\xBF", false},
      {"\xF0\x80\x80\x80", false},
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"\xC3", false},  // cut short
      {"\xE2\x82", false},
      {"\xE2\x82\x41", false},
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsWellFormedUtf8(c.bytes), c.wellFormed) << testing::PrintToString(c.bytes);
}

// Key bytes become UTF-16 one to one: text keys as their characters, each byte of an ill-formed
// stretch as U+DC80 + its value (Python's "surrogateescape").
TEST(CommonRoutines, KeyTextToUtf16IsOneToOne) {
  // Well-formed stretches decode as usual, and each byte of an ill-formed stretch maps to its own
  // escape unit. This lets Utf16ToKeyText restore the key byte for byte. For valid UTF-8 the loop
  // also requires agreement with the ordinary decoder.
  struct Case {
    std::string key;
    std::u16string wide;
  };
  const Case cases[] = {
      {"", u""},
      {"key", u"key"},
      {"Schl\xC3\xBCssel \xF0\x9F\x94\x91", u"Schl\u00FCssel \U0001F511"},
      {"\xFF\x80", u"\xDCFF\xDC80"},
      {"\xC3", u"\xDCC3"},                                  // a sequence cut short
      {"\xE2\x82x", u"\xDCE2\xDC82x"},                      // and another one
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},             // an encoded surrogate
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                        // an overlong form
      {"\xF0\x90\x80\x80\x80", u"\U00010000\xDC80"},      // a pair, then a stray byte
      {"\xC3\xA9\xFF", u"\u00E9\xDCFF"},
  };
  std::vector<std::u16string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    const std::u16string wide = KeyTextToUtf16(c.key);
    EXPECT_TRUE(wide == c.wide);
    EXPECT_EQ(Utf16ToKeyText(wide), c.key);
    if (IsWellFormedUtf8(c.key)) EXPECT_TRUE(wide == ConvertToUnicodeString(c.key));
    seen.push_back(wide);
  }
  // Keys that differ in one byte at or above 0x80 stay different; the lossy decoding made them one.
  for (const std::string key : {std::string(32, '\xFF'), std::string(32, '\x80'), std::string(32, '\xFE')}) {
    EXPECT_TRUE(KeyTextToUtf16(key) != KeyTextToUtf16(std::string(32, '\xC0')));
    seen.push_back(KeyTextToUtf16(key));
  }
  // Every result collected above, table cases and runs alike, is compared with every other, so no
  // two distinct keys may share a UTF-16 form.
  for (size_t i = 0; i < seen.size(); ++i)
    for (size_t j = i + 1; j < seen.size(); ++j) EXPECT_TRUE(seen[i] != seen[j]) << i << " " << j;
  // A binary key of an earlier build derived from its text with U+FFFD for each ill-formed
  // stretch: that text, as a key now, gives the same UTF-16.
  for (const std::string binary : {std::string(32, '\xFF'), std::string("ab\xE2\x82\xFF\xC3\xA9")}) {
    // The earlier text already holds U+FFFD for each bad stretch, so it is well formed. Encoding
    // it back to UTF-8 leaves no byte to escape, and mapping it as a key must give that same
    // UTF-16.
    const std::u16string earlier = ConvertToUnicodeString(binary);
    EXPECT_TRUE(KeyTextToUtf16(ConvertToAnsiString(earlier)) == earlier);
  }
}

// Bytes are swapped in pairs, and an odd last byte is left as it is (0x99 stays). The copy form
// given a count of 3 swaps the first pair into d and neither swaps nor copies the odd third byte.
// In place with 4, it swaps both pairs back to 41 00 42 00.
TEST(CommonRoutines, SwapUtf16Bytes) {
  uint8_t b[5] = {0x41, 0x00, 0x42, 0x00, 0x99};
  SwapUtf16Bytes(b, 5);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 5), (std::vector<uint8_t>{0x00, 0x41, 0x00, 0x42, 0x99}));
  uint8_t d[5] = {7, 7, 7, 7, 7};
  SwapUtf16BytesCopy(b, d, 3);
  EXPECT_EQ(std::vector<uint8_t>(d, d + 5), (std::vector<uint8_t>{0x41, 0x00, 7, 7, 7}));
  SwapUtf16BytesCopy(b, b, 4);  // in place
  EXPECT_EQ(b[0], 0x41);
  EXPECT_EQ(b[3], 0x00);
}

// The text must be braced, with hex digits in either case and dashes at fixed places. The first
// three groups become D1 to D3 as numbers, and the last two groups fill D4 byte by byte in text
// order. Any other form, such as no braces, a short group, a non-hex digit, a wrong separator or a
// trailing space, is refused and leaves g as it was.
TEST(CommonRoutines, TryStringToGuid) {
  TGuid g{};
  ASSERT_TRUE(TryStringToGuid("{00112233-4455-6677-8899-aAbBcCdDeEfF}", g));
  EXPECT_EQ(g.D1, 0x00112233u);
  EXPECT_EQ(g.D2, 0x4455);
  EXPECT_EQ(g.D3, 0x6677);
  const uint8_t d4[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(g.D4, d4, 8), 0);
  const TGuid before = g;
  for (const char* bad : {"", "abc", "00112233-4455-6677-8899-AABBCCDDEEFF",
                          "{00112233-4455-6677-8899-AABBCCDDEEF}", "{00112233-4455-6677-8899-AABBCCDDEEFG}",
                          "{00112233+4455-6677-8899-AABBCCDDEEFF}", "{00112233-4455-6677-8899-AABBCCDDEEFF} "}) {
    EXPECT_FALSE(TryStringToGuid(bad, g)) << bad;
    EXPECT_EQ(std::memcmp(&g, &before, sizeof g), 0);
  }
}

namespace {

// Descriptors are linked through a parent pointer. kForeignBaseInfo has the same name as kBaseInfo
// but is a different object, so a check by identity tells them apart and a check by name does not.
const TClassInfo kBaseInfo{"TBase", nullptr};
const TClassInfo kDerivedInfo{"TDerived", &kBaseInfo};
const TClassInfo kOtherInfo{"TOther", nullptr};
// A second copy of TBase, as another module would have it.
const TClassInfo kForeignBaseInfo{"TBase", nullptr};

// Reports whichever descriptor it was built with. It keeps only a reference, so the descriptor
// must outlive it, as the namespace-scope constants do.
struct Obj : IClassTyped {
  explicit Obj(const TClassInfo& c) : cls(c) {}
  const TClassInfo& ClassType() const override { return cls; }
  const TClassInfo& cls;
};

}  // namespace

// InheritsFrom follows the parent chain by identity, so the foreign TBase is not an ancestor.
// InheritsFromClassName compares names with case and answers false for null.
TEST(CommonRoutines, ClassTests) {
  const Obj derived(kDerivedInfo), base(kBaseInfo);
  EXPECT_TRUE(InheritsFromClassName(&derived, "TDerived"));
  EXPECT_TRUE(InheritsFromClassName(&derived, "TBase"));
  EXPECT_FALSE(InheritsFromClassName(&derived, "tbase"));
  EXPECT_FALSE(InheritsFromClassName(&base, "TDerived"));
  EXPECT_FALSE(InheritsFromClassName(nullptr, "TBase"));
  EXPECT_TRUE(kDerivedInfo.InheritsFrom(kBaseInfo));
  EXPECT_FALSE(kDerivedInfo.InheritsFrom(kForeignBaseInfo));

  // The installed test goes by name, so a foreign copy of a class is recognised.
  EXPECT_TRUE(IsClass(&derived, kForeignBaseInfo));
  EXPECT_FALSE(IsClass(&derived, kOtherInfo));
  EXPECT_FALSE(IsClass(nullptr, kBaseInfo));

  // Start-up keeps a test that was installed before it.
  SetClassTest([](const IClassTyped* o, const TClassInfo& c) { return o && o->ClassType().InheritsFrom(c); });
  InstallDefaultClassTest();
  // The installed lambda checks identity along the parent chain, so the foreign copy of TBase now
  // fails while the real one passes.
  EXPECT_FALSE(IsClass(&derived, kForeignBaseInfo));
  EXPECT_TRUE(IsClass(&derived, kBaseInfo));
  // Clearing the test lets the next InstallDefaultClassTest put the name-based test back, as the
  // last check confirms.
  SetClassTest(nullptr);
  InstallDefaultClassTest();
  EXPECT_TRUE(IsClass(&derived, kForeignBaseInfo));
}

// Fixture whose SetZone changes the zone only through the guard member.
class LocalBiasTest : public ::testing::Test {
protected:
  void SetZone(const char* tz) { zone_.Set(tz); }
  TimeZoneGuard zone_;
};

// The bias is local time minus UTC in minutes, taken at the instant the clock override returns. It
// is +330 for a zone five and a half hours ahead, and -240 or -300 for the same New York zone
// depending on whether daylight saving is in force at that instant.
TEST_F(LocalBiasTest, LocalMinusUtcWithDaylightSaving) {
  const int64_t july = 1721044800;    // 2024-07-15 12:00 UTC
  const int64_t january = 1705320000;  // 2024-01-15 12:00 UTC
  platform::SetClockOverride([=] { return july; });
  SetZone("Asia/Kolkata");
  EXPECT_EQ(GetLocalTimeZoneBias(), 330);
  SetZone("America/New_York");
  EXPECT_EQ(GetLocalTimeZoneBias(), -240);  // daylight saving in force
  platform::SetClockOverride([=] { return january; });
  EXPECT_EQ(GetLocalTimeZoneBias(), -300);
  SetZone("UTC");
  EXPECT_EQ(GetLocalTimeZoneBias(), 0);
}

// One encoding object is returned on every call. It is single-byte and maps the euro sign to 0x80
// and é to 0xE9 and back, as code page 1252 does.
TEST(CommonRoutines, AnsiCodePageEncoding) {
  Encoding* e = GetAnsiCodePageEncoding();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(GetAnsiCodePageEncoding(), e);
  EXPECT_TRUE(e->IsSingleByte());
  EXPECT_EQ(e->GetBytes(u"\u20AC\u00E9"), (TBytes{0x80, 0xE9}));
  const TBytes cp1252 = {0x80, 0x41};
  EXPECT_EQ(e->GetWideString(cp1252), u"\u20ACA");
}
