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

char32_t UpperCaseChar(char32_t c);
char32_t LowerCaseChar(char32_t c);

}  // namespace zbx::platform
