#pragma once
#include <string>
#include <string_view>

#include "foundation/utf_text.h"

namespace zbx {

// Appends one UTF-16 unit of a settings character (separator) as UTF-8.
void AppendUtf8(std::string& out, char16_t ch);

// Short names for the default-code-page conversions of utf_text.h.
inline std::string NarrowText(std::u16string_view text) { return ConvertToAnsiString(text); }
inline std::u16string WidenText(std::string_view text) { return ConvertToUnicodeString(text); }

}  // namespace zbx
