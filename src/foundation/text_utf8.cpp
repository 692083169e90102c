#include "foundation/text_utf8.h"

#include "platform/code_page.h"

namespace zbx {

void AppendUtf8(std::string& out, char16_t ch) {
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else if (ch >= 0xD800 && ch <= 0xDFFF) {
    out += "\xEF\xBF\xBD";  // a lone surrogate unit has no UTF-8 form
  } else {
    out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

std::string NarrowText(std::u16string_view text) {
  bool ascii = true;
  for (char16_t c : text) ascii = ascii && c < 0x80;
  if (ascii) return std::string(text.begin(), text.end());
  return platform::WideToMultiByte(platform::kCodePageUtf8, text);
}

std::u16string WidenText(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::u16string(text.begin(), text.end());
  return platform::MultiByteToWide(platform::kCodePageUtf8, text);
}

}  // namespace zbx
