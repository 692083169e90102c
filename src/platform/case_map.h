// Simple one-to-one case mapping per code point: lengths never change (no "ß" -> "SS"); unpaired surrogates pass
// through unchanged. Used across the library.
#pragma once
#include <string>
#include <string_view>

namespace zbx::platform {

// Simple one-to-one case mapping per code point: lengths never change
// (no "ß" -> "SS"); unpaired surrogates pass through unchanged.
std::u16string UpperCaseWide(std::u16string_view text);
std::u16string LowerCaseWide(std::u16string_view text);

// The same over UTF-8 text (ill-formed bytes pass through unchanged).
std::string UpperCaseUtf8(std::string_view text);
std::string LowerCaseUtf8(std::string_view text);

// Full Unicode case folding (as Python's str.casefold): two spellings that fold alike differ only
// in case ("Straße", "STRASSE" and "strasse" fold to "strasse"). Lengths may change; ill-formed
// bytes pass through unchanged. For names matched without regard to case.
std::string FoldCaseUtf8(std::string_view text);

// Text prepared for matching as RFC 4518 prepares directory strings: white-space controls (tab to
// carriage return, NEL) and space separators become spaces, other controls go, case is folded and
// the text normalised to NFKC (which also drops default-ignorable code points such as the soft
// hyphen), then leading and trailing spaces go and inner runs become one. Two texts match when
// their prepared forms are equal ("  EVIL ", "Evil" and the same in full-width letters give "evil").
// Takes code points (none a surrogate, none above U+10FFFF); gives UTF-8.
std::string PrepareMatchText(std::u32string_view text);

char32_t UpperCaseChar(char32_t c);
char32_t LowerCaseChar(char32_t c);

}  // namespace zbx::platform
