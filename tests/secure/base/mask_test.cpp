// Wildcard masks: compilation errors, matching, two-byte items and matching time.
#include <gtest/gtest.h>

#include "error_message.h"
#include "platform/ansi_lead_bytes.h"
#include "secure/base/mask.h"

namespace zbx::secure {
namespace {

std::string Repeat(std::string_view unit, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += unit;
  return s;
}

TEST(Mask, Matching) {
  struct Case {
    std::string mask;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"a?", "ab", true},
      {"a?", "abc", false},
      {"a?", "a", false},
      {"a[b-c]d", "abd", true},
      {"a[b-c]d", "ACD", true},
      {"a[!b-c]d", "abd", false},
      {"a[!b-c]d", "aed", true},
      {"[xyz]*", "Zebra", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"*?", "", true},  // "*?" compiles to "*"
      {"*a*b", "xxaybab", true},
      {"*ab*ab", "abab", true},
      {"*abc", "ababc", true},  // the segment retried after a partial match
      {"x*a?c*", "xabababcd", true},
      {"*ab*ab", "aab", false},
      {"*.*", "a.b.c", true},
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
      {"a", std::string("a\0", 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.text, c.mask), c.matches) << c.mask << " / " << c.text;
  EXPECT_EQ(MatchesMask("", "*?"), MatchesMask("", "*"));
}

TEST(Mask, InvalidMasks) {
  struct Case {
    std::string mask;
    int position;
  };
  const Case cases[] = {
      {"a[", 3},        // the end of the mask
      {"a[]", 3},       // the closing bracket of an empty set
      {"[!", 3},
      {"x[-a]", 3},     // a minus sign with no character before it
      {Repeat("*a", 31), 62},
      {Repeat("*a", 30) + "*", 62},  // the terminating item takes the 31st star
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageOf([&] { TScMask mask(c.mask); }),
              "'" + c.mask + "' is an invalid mask at (" + std::to_string(c.position) + ")")
        << c.mask;
  EXPECT_NO_THROW(TScMask(Repeat("*a", 30)));
  EXPECT_NO_THROW(TScMask("[a-]"));
}

TEST(Mask, TwoByteItems) {
  // Code page 932's lead bytes.
  platform::SetAnsiLeadByteOverride([](uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); });
  const std::string kanji = "\x88\x9f";  // one two-byte character
  EXPECT_TRUE(MatchesMask("a" + kanji, "a" + kanji));
  EXPECT_FALSE(MatchesMask("a\x88\x60", "a" + kanji));
  EXPECT_TRUE(MatchesMask("xx" + kanji, "*" + kanji));
  // A lead byte is not upper-cased away: 0x88 0x61 ("a" as trail byte) does not match "A".
  EXPECT_FALSE(MatchesMask("\x88" "A", "\x88" "a"));
  // Inside a set the two-byte character is left out.
  EXPECT_TRUE(MatchesMask("b", "[" + kanji + "b]"));
  platform::SetAnsiLeadByteOverride(nullptr);
  // Under 1252 the same bytes are two one-byte literals, upper-casing ASCII only.
  EXPECT_TRUE(MatchesMask("\x88" "A", "\x88" "a"));
}

// Thirty stars against a text that almost matches everywhere: retrying every earlier star would
// take exponential time; ctest's time-out guards this case.
TEST(Mask, ManyStarsAgainstLongText) {
  std::string mask = Repeat("*a", 29) + "*b";
  std::string text(10000, 'a');
  EXPECT_FALSE(MatchesMask(text, mask));
  text.back() = 'b';
  EXPECT_TRUE(MatchesMask(text, mask));
}

}  // namespace
}  // namespace zbx::secure
