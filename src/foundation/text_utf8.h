#pragma once
#include <string>
#include <string_view>

namespace zbx {

// Appends one UTF-16 unit as UTF-8 (settings characters: separators and the like).
void AppendUtf8(std::string& out, char16_t ch);
// UTF-16 settings text (designators, formats, names) to UTF-8 / 8-bit text to UTF-16 through
// the default code page (UTF-8).
std::string NarrowText(std::u16string_view text);
std::u16string WidenText(std::string_view text);

}  // namespace zbx
