/*
 * Checks MatchLikePattern on UTF-16 text. % and * match any run, including none, and _ matches
 * exactly one character, with a surrogate pair counting as one. A backslash escapes only %, *, _
 * and itself, and the comparison is case-sensitive. A long run of wildcards must still finish in
 * bounded time.
 */
#include "foundation/like_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace zbx {
namespace {

TEST(LikePattern, Cases) {
  struct Case {
    std::u16string text, pattern;
    bool match;
  };
  const Case cases[] = {
      {u"abc", u"a_c", true},
      {u"aXc", u"a_c", true},
      {u"ac", u"a_c", false},
      {u"", u"%", true},
      {u"", u"*", true},
      {u"", u"", true},
      {u"a", u"", false},
      {u"", u"_", false},
      {u"Apple", u"A%", true},
      {u"apple", u"A%", false},  // case matters
      {u"A%", u"A\\%", true},
      {u"Ab", u"A\\%", false},
      {u"a*b", u"a\\*b", true},
      {u"axb", u"a\\*b", false},
      {u"_", u"\\_", true},
      {u"x", u"\\_", false},
      {u"\\x", u"\\\\_", true},  // escaped backslash then any one character
      {u"\\", u"\\\\_", false},
      {u"\\a", u"\\a", true},  // a backslash before another character is ordinary
      {u"a", u"\\a", false},
      {u"ab\\", u"ab\\", true},  // trailing backslash
      {u"abcbcd", u"%bcd", true},
      {u"abcbce", u"%bcd", false},
      {u"xaaay", u"x%a%y", true},
      {u"xay", u"x%a%a%y", false},
      {u"abc", u"a%%c", true},
      {u"abc", u"%_", true},
      {u"mississippi", u"m%iss%ppi", true},
      {u"mississippi", u"m%iss%pi_", false},
      {u"ab", u"a%b%", true},
      {u"\U0001F600z", u"_z", true},  // a surrogate pair is one character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchLikePattern(c.text, c.pattern), c.match)
        << std::string(c.text.begin(), c.text.end()) << " / " << std::string(c.pattern.begin(), c.pattern.end());
  }
}

// The pattern is 200 copies of %a followed by b, matched against 5000 a's. A matcher that retried
// every way of splitting the a's among the wildcards would not finish before giving up on the
// missing b.
TEST(LikePattern, ManyRunsStayPolynomial) {
  std::u16string text(5000, u'a');
  std::u16string pattern;
  for (int i = 0; i < 200; ++i) pattern += u"%a";
  pattern += u"b";
  EXPECT_FALSE(MatchLikePattern(text, pattern));
  text += u'b';
  EXPECT_TRUE(MatchLikePattern(text, pattern));
}

}  // namespace
}  // namespace zbx
