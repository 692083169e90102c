#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/case_map.h"
#include "platform/name_identity.h"
#include "platform/code_page.h"
#include "platform/collation.h"
#include "platform/exception.h"
#include "platform/time_zone.h"
#include "time_zone_guard.h"

using namespace zbx;
using namespace zbx::platform;

TEST(CodePage, RoundTripsAndReplacement) {
  EXPECT_EQ(WideToMultiByte(1252, u"\u20AC"), "\x80");
  EXPECT_EQ(MultiByteToWide(1252, "\x80"), u"\u20AC");
  EXPECT_EQ(MultiByteToWide(866, "\x80"), u"\u0410");
  EXPECT_EQ(WideToMultiByte(866, u"\u0410"), "\x80");
  // Not representable: the default character.
  EXPECT_EQ(WideToMultiByte(866, u"\u20AC"), "?");
  EXPECT_EQ(WideToMultiByte(1252, u"\u4E00"), "?");
  // Ill-formed UTF-8 becomes U+FFFD.
  EXPECT_EQ(MultiByteToWide(65001, "\xC3\x28"), u"\uFFFD(");
  // UTF-8 encoding drops unpaired surrogates.
  EXPECT_EQ(WideToMultiByte(65001, std::u16string(u"a") + char16_t(0xD800) + u"b"), "ab");
  EXPECT_EQ(WideToMultiByte(65001, u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(GetCodePageMaxCharSize(1252), 1);
  EXPECT_GT(GetCodePageMaxCharSize(936), 1);
}

// Single-byte pages that are not ASCII-based (EBCDIC) keep ICU's converter: the tables would
// pass bytes below 0x80 through as ASCII.
TEST(CodePage, OnlyAsciiBasedPagesGetTables) {
  EXPECT_EQ(GetSingleByteCodePage(37), nullptr);
  EXPECT_EQ(WideToMultiByte(37, u"A1"), "\xC1\xF1");
  EXPECT_EQ(MultiByteToWide(37, "\xC1\xF1"), u"A1");
  EXPECT_EQ(GetCodePageMaxCharSize(37), 1);
  ASSERT_NE(GetSingleByteCodePage(866), nullptr);
  EXPECT_EQ(GetSingleByteCodePage(866), GetSingleByteCodePage(866));
  EXPECT_EQ(GetSingleByteCodePage(936), nullptr);
  EXPECT_THROW(GetSingleByteCodePage(12345), EOSError);
}

TEST(CodePage, UnknownCodePageIsParameterError) {
  try {
    MultiByteToWide(12345, "x");
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), kErrorInvalidParameter);
    EXPECT_EQ(e.Message(), "System error 22 (EINVAL): Invalid argument");
  }
  EXPECT_FALSE(IsValidCodePage(12345));
  EXPECT_TRUE(IsValidCodePage(437));
}

TEST(Collation, FixedLocaleOrders) {
  EXPECT_LT(CompareWide(u"abc", u"ABD"), 0);
  EXPECT_NE(CompareWide(u"abc", u"ABC"), 0);
  EXPECT_EQ(CompareWide(u"abc", u"ABC", CollationStrength::IgnoreCase), 0);
  EXPECT_EQ(CompareUtf8("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", CollationStrength::IgnoreCase), 0);
  EXPECT_LT(CompareUtf8("e", "\xC3\xA9"), 0);
  EXPECT_LT(CompareUtf8("\xC3\xA9", "f"), 0);  // a byte-wise order would put it last
}

// ctest runs these again with a Turkish and a Swedish process locale (tests/CMakeLists.txt):
// the answers must not change.
TEST(Collation, LocaleSensitiveCases) {
  EXPECT_LT(CompareWide(u"abc", u"ABD"), 0);
  EXPECT_EQ(CompareWide(u"i", u"I", CollationStrength::IgnoreCase), 0);  // not the Turkish dotless I
  EXPECT_LT(CompareWide(u"\u00E4", u"z"), 0);                          // not the Swedish order
}

TEST(CaseMap, SimpleOneToOne) {
  EXPECT_EQ(UpperCaseWide(u"stra\u00DFe \u00E9"), u"STRA\u00DFE \u00C9");
  EXPECT_EQ(LowerCaseUtf8("ABC \xC3\x89"), "abc \xC3\xA9");
  EXPECT_EQ(UpperCaseUtf8("a\xFF" "b"), "A\xFF" "B");
  // An ASCII text maps as it does beside a non-ASCII character (through the full tables).
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_EQ(UpperCaseUtf8(ascii), UpperCaseUtf8(ascii + "\xC3\xA9").substr(0, ascii.size()));
  EXPECT_EQ(UpperCaseUtf8("t00001_x"), "T00001_X");
  std::u16string lone = std::u16string(u"a") + char16_t(0xDC00);
  EXPECT_EQ(UpperCaseWide(lone), std::u16string(u"A") + char16_t(0xDC00));
}

TEST(CaseMap, FoldCaseAsPython) {
  // Expected: Python's str.casefold, full Unicode case folding (lengths may change).
  const std::pair<const char*, const char*> cases[] = {
      {"Stra\u00DFe", "strasse"},           {"STRASSE", "strasse"},
      {"M\u00DCLLER", "m\u00FCller"},       {"\u00C5RHUS", "\u00E5rhus"},
      {"\u03A3\u039F\u03A6\u039F\u03A3", "\u03C3\u03BF\u03C6\u03BF\u03C3"},
      {"\u03C3\u03BF\u03C6\u03BF\u03C2", "\u03C3\u03BF\u03C6\u03BF\u03C3"},
      {"\uFB01le", "file"},                 {"\u0130stanbul", "i\u0307stanbul"},
      {"\u01C4", "\u01C6"},              {"\u1E9E", "ss"},
      {"\U00010400x", "\U00010428x"},       {"a\xFF" "B\xC3", "a\xFF" "b\xC3"},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(FoldCaseUtf8(text), folded) << text;
}

// Spellings of one name share its identity; names that differ by more than case, normal form,
// compatibility form or ignorable code points do not.
TEST(NameIdentity, SpellingsOfOneNameAndNamesKeptApart) {
  const std::pair<const char*, const char*> same[] = {
      {"admin", "ADMIN"},
      {"caf\u00E9", "cafe\u0301"},             // NFC and NFD
      {"admin", "adm\u00ADin"},                // soft hyphen
      {"admin", "admin\u200B"},                // zero-width space
      {"admin", "\uFF41dmin"},                 // a full-width letter
      {"ABC", "\uFF21\uFF22\uFF23"},
      {"x\u00B2", "x2"},                       // a superscript digit
      {"Stra\u00DFe", "STRASSE"},               // full case folding
      {"\u2160", "i"},                          // the Roman numeral one
      {"\u03A3\u039F\u03A6\u039F\u03A3", "\u03C3\u03BF\u03C6\u03BF\u03C2"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(NameIdentity(a), NameIdentity(b)) << a << " / " << b;
  const std::pair<const char*, const char*> apart[] = {
      {"r\u00E9sum\u00E9", "resume"},   // accents stay
      {"a\xFF", "a\xFE"},               // bytes that are no UTF-8: each itself
      {"a\xFF", "A\xFF"},
      {"\xEF\xBF\xBD", "\xFF"},       // U+FFFD and a byte that is no UTF-8
      {"a b", "ab"},
      {"a.b", "a_b"},
  };
  for (const auto& [a, b] : apart) EXPECT_NE(NameIdentity(a), NameIdentity(b)) << a << " / " << b;
  EXPECT_EQ(NameIdentity("Admin-1"), "admin-1");
}

TEST(CaseMap, PrepareMatchTextAsDirectoryStrings) {
  // Prepared as RFC 4518 prepares directory strings for case-ignoring matches.
  const std::pair<std::u32string, const char*> cases[] = {
      {U"Evil", "evil"},
      {U"  EVIL  ", "evil"},
      {U"Ev  \t il", "ev il"},                 // inner runs of white space become one space
      {U"\u00A0Evil\u3000", "evil"},           // space separators count as spaces
      {U"\uFF25\uFF36\uFF29\uFF2C", "evil"},  // full-width letters
      {U"Ev\u00ADil\u200B", "evil"},           // a soft hyphen and a zero-width space go
      {U"E\u0001vil\u007F", "evil"},           // other controls go
      {U"STRA\u00DFE", "strasse"},
      {U"\u00C9VIL", "\u00E9vil"},
      {U"E\u0301VIL", "\u00E9vil"},            // composed
      {U"\uFB01le", "file"},
      {U"", ""},
      {U"   ", ""},
  };
  for (const auto& [text, prepared] : cases) EXPECT_EQ(PrepareMatchText(text), prepared) << prepared;
}

class TimeZoneTest : public ::testing::Test {
protected:
  void SetZone(const char* tz) { zone_.Set(tz); }
  TimeZoneGuard zone_;
};

TEST_F(TimeZoneTest, BiasFollowsRulesAtTheInstant) {
  const int64_t july = 1720000000;     // 2024-07-03
  const int64_t january = 1704800000;  // 2024-01-09
  SetZone("Asia/Kolkata");
  EXPECT_EQ(LocalBiasMinutesAt(july), 330);
  SetZone("America/New_York");
  EXPECT_EQ(LocalBiasMinutesAt(july), -240);
  EXPECT_EQ(LocalBiasMinutesAt(january), -300);
  SetZone("UTC");
  EXPECT_EQ(LocalBiasMinutesAt(july), 0);
}

TEST_F(TimeZoneTest, OverridesAreInjectable) {
  SetClockOverride([] { return int64_t{1000}; });
  SetBiasOverride([](int64_t) { return 60; });
  EXPECT_EQ(CurrentUnixSeconds(), 1000);
  EXPECT_EQ(LocalBiasMinutesNow(), 60);
  SetClockOverride({});
  SetBiasOverride({});
  EXPECT_GT(CurrentUnixSeconds(), 1700000000);
}
