// The code of like_pattern.h: matches a text against a filter pattern, case-sensitively. Used by filter_eval.cpp.
#include "foundation/like_pattern.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zbx {

namespace {

enum class Tok : uint8_t { Literal, AnyOne, AnyRun };

struct Token {
  Tok kind;
  char16_t ch;
};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Length in code units of the character at `i`.
size_t CharLength(std::u16string_view s, size_t i) {
  return (IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) ? 2 : 1;
}

std::vector<Token> Tokenize(std::u16string_view pattern) {
  std::vector<Token> out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    if (c == u'%' || c == u'*') {
      if (out.empty() || out.back().kind != Tok::AnyRun) out.push_back({Tok::AnyRun, 0});
    } else if (c == u'_') {
      out.push_back({Tok::AnyOne, 0});
    } else if (c == u'\\' && i + 1 < pattern.size() &&
               (pattern[i + 1] == u'%' || pattern[i + 1] == u'*' || pattern[i + 1] == u'\\' ||
                pattern[i + 1] == u'_')) {
      out.push_back({Tok::Literal, pattern[++i]});
    } else {
      out.push_back({Tok::Literal, c});
    }
  }
  return out;
}

}  // namespace

bool MatchLikePattern(std::u16string_view text, std::u16string_view pattern) {
  std::vector<Token> tokens = Tokenize(pattern);
  size_t t = 0, p = 0;
  // Position after the last run wildcard, and the text position it was tried at.
  size_t starP = SIZE_MAX, starT = 0;
  while (t < text.size()) {
    if (p < tokens.size()) {
      const Token& tok = tokens[p];
      if (tok.kind == Tok::AnyRun) {
        if (p + 1 == tokens.size()) return true;  // a trailing run takes the rest at once
        starP = ++p;
        starT = t;
        continue;
      }
      if (tok.kind == Tok::AnyOne) {
        t += CharLength(text, t);
        ++p;
        continue;
      }
      if (tok.ch == text[t]) {
        ++t;
        ++p;
        continue;
      }
    }
    if (starP == SIZE_MAX) return false;
    // Let the last run take one more character and try the rest again.
    starT += CharLength(text, starT);
    t = starT;
    p = starP;
  }
  while (p < tokens.size() && tokens[p].kind == Tok::AnyRun) ++p;
  return p == tokens.size();
}

}  // namespace zbx
