#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "error_message.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/utf_text.h"
#include "platform/exception.h"

using namespace zbx;

namespace {

TBytes B(std::initializer_list<int> v) {
  TBytes r;
  for (int x : v) r.push_back(static_cast<uint8_t>(x));
  return r;
}

TBytes B(std::string_view s) { return TBytes(s.begin(), s.end()); }

}  // namespace

TEST(Encoding, SingletonsAndCache) {
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::GetDefault());
  EXPECT_EQ(Encoding::GetUTF8(), Encoding::GetDefault());
  EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::GetUnicode());
  EXPECT_EQ(Encoding::GetEncoding(20127), Encoding::GetASCII());
  EXPECT_EQ(Encoding::GetEncoding(1252), Encoding::GetANSI());
  EXPECT_NE(dynamic_cast<BigEndianUnicodeEncoding*>(Encoding::GetEncoding(1201)), nullptr);
  EXPECT_EQ(Encoding::GetBigEndianUnicode(), Encoding::GetEncoding(1201));
  EXPECT_EQ(typeid(*Encoding::GetANSI()), typeid(ANSIEncoding));

  Encoding* cp866 = Encoding::GetEncoding(866);
  auto* asCodePage = dynamic_cast<CodePageEncoding*>(cp866);
  ASSERT_NE(asCodePage, nullptr);
  EXPECT_EQ(asCodePage->GetCodePage(), 866u);
  EXPECT_EQ(Encoding::GetEncoding(866), cp866);
  EXPECT_NE(Encoding::GetEncoding(1251), cp866);

  try {
    Encoding::GetEncoding(12345);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), kErrorInvalidParameter);
    EXPECT_EQ(e.Message(), "System error 22 (EINVAL): Invalid argument");
  }
  EXPECT_THROW(Encoding::GetEncoding(12345), EOSError);  // nothing half-made was cached

  struct {
    uint32_t cp;
    bool single;
  } sizes[] = {{1200, false}, {1201, false}, {65001, false}, {20127, true}, {1252, true}, {866, true}, {936, false}};
  for (auto s : sizes) EXPECT_EQ(Encoding::GetEncoding(s.cp)->IsSingleByte(), s.single) << s.cp;
}

TEST(Encoding, Utf16BothByteOrders) {
  Encoding* le = Encoding::GetUnicode();
  Encoding* be = Encoding::GetEncoding(1201);
  EXPECT_EQ(le->GetBytes(u"AB"), B({0x41, 0x00, 0x42, 0x00}));
  EXPECT_EQ(be->GetBytes(u"AB"), B({0x00, 0x41, 0x00, 0x42}));
  EXPECT_EQ(be->GetBytes(u"\u20AC"), B({0x20, 0xAC}));
  EXPECT_EQ(le->GetAnsiBytes("\xE2\x82\xAC"), B({0xAC, 0x20}));
  EXPECT_EQ(le->GetWideString(B({0x41, 0x00, 0x42})), u"A");  // odd byte dropped
  EXPECT_EQ(be->GetWideString(B({0x00, 0x41, 0x20, 0xAC})), u"A\u20AC");
  EXPECT_EQ(le->GetAnsiString(B({0xAC, 0x20, 0x41, 0x00})), "\xE2\x82\xAC" "A");
  EXPECT_EQ(le->GetWideStringRange(B({0x41, 0x00, 0x42, 0x00}), 2, 2), u"B");

  // Unpaired surrogates survive UTF-16 in both directions.
  std::u16string lone(1, char16_t(0xD800));
  EXPECT_EQ(le->GetWideString(le->GetBytes(lone)), lone);
  EXPECT_EQ(be->GetWideString(be->GetBytes(lone)), lone);

  TBytes out(6, 0xEE);
  EXPECT_EQ(be->GetBytesTo(u"xAB", 2, 2, out, 1), 4);
  EXPECT_EQ(out, B({0xEE, 0x00, 0x41, 0x00, 0x42, 0xEE}));
  EXPECT_EQ(le->GetMaxByteCount(5), 10);
  EXPECT_EQ(le->GetMaxCharCount(5), 2);
}

TEST(Encoding, Utf8) {
  Encoding* u8 = Encoding::GetUTF8();
  EXPECT_EQ(u8->GetBytes(u"\u20AC"), B({0xE2, 0x82, 0xAC}));
  EXPECT_EQ(u8->GetBytes(std::u16string{char16_t(0xD83D), char16_t(0xDE00)}), B({0xF0, 0x9F, 0x98, 0x80}));
  EXPECT_TRUE(u8->GetBytes(std::u16string(1, char16_t(0xD800))).empty());
  EXPECT_EQ(u8->GetWideString(B({0xC3, 0x28})), u"\uFFFD(");
  // 8-bit strings pass unchanged and unchecked.
  EXPECT_EQ(u8->GetAnsiString(B({0xC3, 0x28})), "\xC3\x28");
  EXPECT_EQ(u8->GetAnsiBytes("\xFF"), B({0xFF}));
  EXPECT_EQ(u8->GetAnsiStringRange(B("hello"), 1, 3), "ell");
  EXPECT_EQ(u8->GetMaxByteCount(4), 12);
  EXPECT_EQ(u8->GetMaxCharCount(4), 4);

  TBytes out(4, 0);
  EXPECT_EQ(u8->GetBytesTo(u"a\u20AC", 1, 2, out, 0), 4);
  EXPECT_EQ(out, B({'a', 0xE2, 0x82, 0xAC}));
  TBytes small(3, 0xEE);  // one byte too short
  EXPECT_EQ(MessageOf([&] { u8->GetBytesTo(u"a\u20AC", 1, 2, small, 0); }), "Invalid buffer length");
  EXPECT_EQ(small, B({0xEE, 0xEE, 0xEE}));
  // A range past the end of the text stops at its end.
  EXPECT_EQ(u8->GetBytesTo(u"ab", 2, 10, out, 3), 1);
  EXPECT_EQ(out[3], 'b');
  EXPECT_EQ(u8->GetBytesTo(u"ab", 0, 1, out, 3), 1);
  EXPECT_EQ(out[3], 'a');

  EXPECT_EQ(u8->GetAnsiBytesTo("xyz", 2, 2, out, 1), 2);
  EXPECT_EQ(out, B({'a', 'y', 'z', 'a'}));
  EXPECT_EQ(MessageOf([&] { u8->GetAnsiBytesTo("xyz", 1, 3, out, 2); }), "Invalid buffer length");
}

TEST(Encoding, AnsiAndAscii) {
  Encoding* ansi = Encoding::GetANSI();
  EXPECT_EQ(ansi->GetBytes(u"a\u20AC\u4E00"), B({'a', 0x80, '?'}));
  EXPECT_EQ(ansi->GetAnsiBytes("\xC3\xA9"), B({0xE9}));
  EXPECT_EQ(ansi->GetAnsiString(B({0x80, 0xE9})), "\xE2\x82\xAC\xC3\xA9");
  EXPECT_EQ(ansi->GetWideStringRange(B({'x', 0x80, 'y'}), 1, 1), u"\u20AC");
  // The ASCII singleton converts with the ANSI code page too.
  EXPECT_EQ(Encoding::GetASCII()->GetBytes(u"\u20AC"), B({0x80}));

  TBytes out(2, 0xEE);
  EXPECT_EQ(ansi->GetAnsiBytesTo("\xE2\x82\xAC" "ab", 1, 3, out, 0), 2);  // cut to the room left
  EXPECT_EQ(out, B({0x80, 'a'}));
  EXPECT_EQ(ansi->GetBytesTo(u"abc", 3, 1, out, 1), 1);
  EXPECT_EQ(out, B({0x80, 'c'}));
  EXPECT_EQ(ansi->GetAnsiBytesTo("abc", 1, 0, out, 0), 0);
}

TEST(Encoding, AnsiArgumentChecksInOrder) {
  Encoding* ansi = Encoding::GetANSI();
  TBytes empty;
  TBytes out(4);
  struct Case {
    TBytes* dest;
    int32_t charIndex, charCount, byteIndex;
    const char* message;
  } cases[] = {
      {&empty, 0, 9, -1, "invalid destination array"},
      {&out, 0, -1, -1, "invalid destination index [-1]"},
      {&out, 0, -1, 5, "invalid destination index [5]"},
      {&out, 0, -1, 0, "invalid count [-1]"},
      {&out, 2, 3, 0, "invalid count [3]"},  // "abc" from 2: three units run past the end
      {&out, 0, 1, 0, "character index out of bounds [0]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf([&] { ansi->GetAnsiBytesTo("abc", c.charIndex, c.charCount, *c.dest, c.byteIndex); }),
              c.message);
    EXPECT_EQ(MessageOf([&] { ansi->GetBytesTo(u"abc", c.charIndex, c.charCount, *c.dest, c.byteIndex); }),
              c.message);
  }
  EXPECT_EQ(MessageOf([&] { ansi->GetAnsiStringRange(B("ab"), -1, 1); }), "invalid destination index [-1]");
  EXPECT_EQ(MessageOf([&] { ansi->GetWideStringRange(B("ab"), 3, 0); }), "invalid destination index [3]");
  EXPECT_EQ(MessageOf([&] { ansi->GetWideStringRange(B("ab"), 1, 2); }), "invalid count [2]");
  EXPECT_EQ(ansi->GetAnsiStringRange(B("ab"), 2, 0), "");
}

TEST(Encoding, CodePages) {
  Encoding* cp866 = Encoding::GetEncoding(866);
  EXPECT_EQ(cp866->GetBytes(u"\u0410\u20AC"), B({0x80, '?'}));
  EXPECT_EQ(cp866->GetAnsiString(B({0x80, 0xA0})), "\xD0\x90\xD0\xB0");
  EXPECT_TRUE(cp866->GetBytes(u"").empty());
  EXPECT_EQ(cp866->GetWideStringRange(B({0x80}), 0, -1), u"");

  Encoding* gbk = Encoding::GetEncoding(936);
  TBytes two = gbk->GetBytes(u"\u4E00");
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(gbk->GetWideString(two), u"\u4E00");
  TBytes tiny(1);
  try {
    gbk->GetBytesTo(u"\u4E00", 1, 1, tiny, 0);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), kErrorInsufficientBuffer);
  }
  EXPECT_EQ(gbk->GetBytesTo(u"\u4E00", 1, 0, tiny, 0), 0);

  // Conversions between code pages, and a same-object range copied undecoded.
  EXPECT_EQ(Encoding::Convert(cp866, Encoding::GetUTF8(), B({0x80})), B({0xD0, 0x90}));
  EXPECT_EQ(Encoding::Convert(Encoding::GetUTF8(), Encoding::GetEncoding(1201), B("A")), B({0x00, 0x41}));
  TBytes bad = B({0xC3, 0x28, 0xFF});
  EXPECT_EQ(Encoding::ConvertRange(Encoding::GetUTF8(), Encoding::GetUTF8(), bad, 1, 2), B({0x28, 0xFF}));
  EXPECT_EQ(Encoding::ConvertRange(Encoding::GetUTF8(), Encoding::GetUnicode(), bad, 0, 2),
            B({0xFD, 0xFF, 0x28, 0x00}));
}

TEST(Encoding, HoldsTextOnlyWhereNothingIsReplaced) {
  // A text is held where its bytes in the page decode to it again: no "?" for a missing
  // character and no best-fit look-alike (1252 writes "L" for U+0141).
  const struct {
    uint32_t CodePage;
    const char* Text;
    bool Held;
  } cases[] = {
      {850, "M\u00FCller caf\u00E9 \u00BD ?", true}, {850, "\u041C\u043E\u0441\u043A\u0432\u0430", false},
      {1251, "\u041C\u043E\u0441\u043A\u0432\u0430 \u0401", true}, {1251, "M\u00FCller", false},
      {1252, "caf\u00E9 \u20AC \u00FF", true},      {1252, "\u0141\u00F3d\u017A", false},
      {1252, "plain ASCII", true},                   {1252, "a \U0001F600", false},
      {1252, "a\xFF", false},                         {866, "\u0410\u20AC", false},
      {932, "\u6771\u4EAC \u30AB \u041C", true},    {932, "\U0001F600", false},
      {936, "\u4E00", true},                         {65001, "\u041C \U0001F600 any", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Encoding::GetEncoding(c.CodePage)->HoldsText(c.Text), c.Held) << c.CodePage << " " << c.Text;
  EXPECT_FALSE(Encoding::GetANSI()->HoldsText("\u041C"));
  EXPECT_TRUE(Encoding::GetANSI()->HoldsText("\u00E9"));
}

TEST(Encoding, RangesOutsideTheirArraysRaise) {
  TBytes three = B("abc");
  TBytes out(2);
  for (uint32_t cp : {1200u, 1201u, 65001u, 866u, 1252u}) {
    Encoding* e = Encoding::GetEncoding(cp);
    SCOPED_TRACE(cp);
    EXPECT_THROW(e->GetWideStringRange(three, 2, 2), EEncodingError);
    EXPECT_THROW(e->GetWideStringRange(three, -1, 1), EEncodingError);
    EXPECT_THROW(e->GetWideStringRange(three, 4, 1), EEncodingError);
    EXPECT_THROW(e->GetAnsiStringRange(three, 1, 3), EEncodingError);
    if (cp != 65001) {  // UTF-8 clamps the range to the text
      EXPECT_THROW(e->GetBytesTo(u"ab", 0, 1, out, 0), Exception);
    }
    EXPECT_THROW(e->GetBytesTo(u"ab", 1, 2, out, 3), Exception);
    EXPECT_THROW(e->GetAnsiBytesTo("ab", 2, 2, out, 0), Exception);
  }
  EXPECT_EQ(MessageOf([&] { Encoding::GetUnicode()->GetBytesTo(u"ab", 1, 2, out, 0); }), "Invalid buffer length");
  EXPECT_THROW(Encoding::ConvertRange(Encoding::GetUTF8(), Encoding::GetUTF8(), three, 1, 3), EEncodingError);
}

// Every byte a table of a single-byte code page may hold decodes to a character of its own
// and encodes back to the same byte, so writing a record back never changes it.
TEST(Encoding, SingleByteCodePagesKeepEveryByte) {
  TBytes all(256);
  for (int b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
  for (uint32_t cp : {437u, 737u, 850u, 852u, 857u, 861u, 865u, 866u, 874u, 1250u, 1251u, 1252u, 1253u, 1254u,
                      1255u, 1256u, 1257u}) {
    SCOPED_TRACE(cp);
    Encoding* e = Encoding::GetEncoding(cp);
    ASSERT_TRUE(e->IsSingleByte());
    std::string text = e->GetAnsiString(all);
    EXPECT_EQ(e->GetAnsiBytes(text), all);
    EXPECT_EQ(e->GetBytes(e->GetWideString(all)), all);
    for (int b = 0; b < 256; ++b) {
      TBytes one{static_cast<uint8_t>(b)};
      std::string ch = e->GetAnsiString(one);
      EXPECT_NE(ch, "\xEF\xBF\xBD") << "byte " << b << " has no character";
      EXPECT_EQ(e->GetAnsiBytes(ch), one) << "byte " << b;
    }
  }
}

// The tables are the Windows ones: ASCII control bytes stay themselves (ICU's tables of the
// DOS code pages rotate 0x1A, 0x1C and 0x7F), and characters Windows defines are there.
TEST(Encoding, SingleByteCodePagesFollowTheWindowsTables) {
  struct {
    uint32_t cp;
    uint8_t byte;
    const char* utf8;
  } cases[] = {
      {437, 0x1A, "\x1A"},          {437, 0x1C, "\x1C"},          {437, 0x7F, "\x7F"},
      {866, 0x7F, "\x7F"},          {852, 0xAA, "\xC2\xAC"},      // NOT SIGN
      {1255, 0xCA, "\xD6\xBA"},     // HEBREW POINT HOLAM HASER FOR VAV
      {1252, 0x80, "\xE2\x82\xAC"}, {1252, 0x81, "\xC2\x81"},     // undefined: its C1 control
      {874, 0xDB, "\xEF\xA3\x81"},  // undefined: the Windows private-use character
      {857, 0xD5, "\xEF\x9F\x95"},  // undefined in both tables: U+F700 + byte
      {1257, 0xA1, "\xEF\x9E\xA1"}, {1253, 0xD2, "\xEF\x9F\x92"},
      {437, 0xE6, "\xC2\xB5"},      {865, 0xE6, "\xC2\xB5"},    // MICRO SIGN
      {620, 0xE6, "\xC2\xB5"},      {895, 0xE6, "\xC2\xB5"},
  };
  for (const auto& c : cases) {
    Encoding* e = Encoding::GetEncoding(c.cp);
    EXPECT_EQ(e->GetAnsiString(TBytes{c.byte}), c.utf8) << c.cp << " byte " << int(c.byte);
    EXPECT_EQ(e->GetAnsiBytes(c.utf8), TBytes{c.byte}) << c.cp << " byte " << int(c.byte);
  }
  // GREEK SMALL LETTER MU, which ICU's table has at 0xE6, still encodes to it.
  EXPECT_EQ(Encoding::GetEncoding(437)->GetAnsiBytes("\xCE\xBC"), TBytes{0xE6});
  // What a code page cannot hold becomes "?", one per character.
  EXPECT_EQ(Encoding::GetEncoding(866)->GetAnsiBytes("a\xE4\xB8\xAD\xF0\x9F\x98\x80" "b"), B("a??b"));
  EXPECT_EQ(Encoding::GetEncoding(866)->GetBytes(u"\u4E2D\U0001F600"), B("??"));
}

// Multi-byte pages follow the Windows tables too: Shift-JIS keeps the control bytes 0x1A, 0x1C
// and 0x7F (ICU's table rotates them) and has characters for its single bytes 0x80, 0xA0 and
// 0xFD-0xFF, both ways. A sequence that is no text of the page becomes U+FFFD and is reported.
TEST(Encoding, MultiByteCodePagesFollowTheWindowsTablesAndReportWhatIsNoText) {
  Encoding* sjis = Encoding::GetEncoding(932);
  const TBytes windowsBytes{0x1A, 0x1C, 0x7F, 0x80, 0xA0, 0xFD, 0xFE, 0xFF, 0x82, 0xA0};
  const std::string windowsText = "\x1A\x1C\x7F\xC2\x80\xEF\xA3\xB0\xEF\xA3\xB1\xEF\xA3\xB2\xEF\xA3\xB3\xE3\x81\x82";
  EXPECT_EQ(sjis->GetAnsiString(windowsBytes), windowsText);
  EXPECT_EQ(sjis->GetAnsiBytes(windowsText), windowsBytes);
  EXPECT_EQ(sjis->GetBytes(ConvertToUnicodeString(windowsText)), windowsBytes);
  TBytes room(windowsBytes.size());
  EXPECT_EQ(sjis->EncodeFromUtf8(windowsText, room), windowsBytes.size());
  EXPECT_EQ(room, windowsBytes);
  EXPECT_TRUE(sjis->HoldsText(windowsText));

  struct {
    uint32_t cp;
    std::string bytes;
    const char* utf8;
    bool replaced;
  } cases[] = {
      {932, std::string(windowsBytes.begin(), windowsBytes.end()), windowsText.c_str(), false},
      {932, "A\x81 B", "A\xEF\xBF\xBD B", true},  // a lead byte before a byte no trail may be
      {932, "AB\x81", "AB\xEF\xBF\xBD", true},     // a lead byte at the end
      {932, "\x85\x40", "\xEF\xBF\xBD", true},     // a pair the table leaves undefined
      {936, "\x81\x20", "\xEF\xBF\xBD ", true},    {936, "\x80", "\xE2\x82\xAC", false},
      {949, "\xC9\x20", "\xEF\xBF\xBD ", true},    {949, "\xB0\xA1", "\xEA\xB0\x80", false},
      {950, "\xA4\x20", "\xEF\xBF\xBD ", true},    {950, "\xA4\x40", "\xE4\xB8\x80", false},
      {437, "\xFF\x81", "\xC2\xA0\xC3\xBC", false},  // single-byte pages decode every byte
      // UTF-8 copies its bytes and tells those that are no UTF-8.
      {65001, "\xC3", "\xC3", true},                  {65001, "a\xC3\xA9", "a\xC3\xA9", false},
      {65001, "\xED\xA0\x80", "\xED\xA0\x80", true},  // a surrogate's bytes
      {65001, "abcdefghijklmnop\xFF", "abcdefghijklmnop\xFF", true},  // after eight-byte ASCII runs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cp) + " " + c.utf8);
    const Encoding* e = Encoding::GetEncoding(c.cp);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    std::string out(Encoding::GetMaxUtf8Count(bytes.size()), '\0');
    bool replaced = !c.replaced;
    out.resize(e->DecodeToUtf8(bytes, out.data(), replaced));
    EXPECT_EQ(out, c.utf8);
    EXPECT_EQ(replaced, c.replaced);
    // The next conversion starts afresh.
    out.assign(8, '\0');
    e->DecodeToUtf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("ok"), 2), out.data(), replaced);
    EXPECT_FALSE(replaced);
  }
}

// The row-path conversions into a caller's buffer give what the conversions through UTF-16
// give, for runs of ASCII, high bytes, ill-formed UTF-8 and characters beyond the BMP, and a
// short room cuts the result.
TEST(Encoding, BufferConversionsMatchTheUtf16Route) {
  std::mt19937 random(20240613);
  const std::string pieces[] = {"abcdefghij", "x", "\xD0\x9C", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                "\xC3",       "\xED\xA0\x80", "\xFF", "\xE4\xB8", "0123456789abcdef"};
  for (uint32_t cp : {437u, 866u, 1252u, 1255u, 936u, 65001u}) {
    SCOPED_TRACE(cp);
    Encoding* e = Encoding::GetEncoding(cp);
    for (int round = 0; round < 300; ++round) {
      TBytes bytes(random() % 40);
      for (auto& b : bytes) b = static_cast<uint8_t>(random() % 3 == 0 ? 0x80 + random() % 128 : 'a' + random() % 26);
      std::string decoded(Encoding::GetMaxUtf8Count(bytes.size()), '\0');
      decoded.resize(e->DecodeToUtf8(bytes, decoded.data()));
      if (cp != 65001) EXPECT_EQ(decoded, ConvertToAnsiString(e->GetWideString(bytes)));
      else EXPECT_EQ(decoded, std::string(bytes.begin(), bytes.end()));

      std::string text;
      for (int n = random() % 8; n > 0; --n) text += pieces[random() % std::size(pieces)];
      TBytes expected = cp == 65001 ? B(text) : e->GetBytes(ConvertToUnicodeString(text));
      TBytes out(4 * text.size() + 4, 0xEE);
      const size_t n = e->EncodeFromUtf8(text, out);
      // The bytes past the text stay the caller's (the blanks padding a field or a key).
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<ptrdiff_t>(n), out.end(), [](uint8_t b) { return b == 0xEE; }))
          << text;
      out.resize(n);
      EXPECT_EQ(out, expected) << text;
      TBytes cut(expected.size() / 2);
      EXPECT_EQ(e->EncodeFromUtf8(text, cut), cut.size());
      EXPECT_TRUE(std::equal(cut.begin(), cut.end(), expected.begin())) << text;
    }
  }
}
