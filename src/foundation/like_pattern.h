// Matches a text against a filter pattern, case-sensitively. Used by filter_eval.cpp.
#pragma once
#include <string_view>

namespace zbx {

// Matches a text against a filter pattern, case-sensitively:
//   "%" or "*"  any run of characters, also an empty one;
//   "_"         any one character (a surrogate pair counts as one);
//   "\" before "%", "*", "\" or "_" stands for that character literally; before
//   any other character it is an ordinary character.
// Runs in time proportional to the product of the two lengths at worst.
bool MatchLikePattern(std::u16string_view text, std::u16string_view pattern);

}  // namespace zbx
