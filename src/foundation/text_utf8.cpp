/*
 * Appends one UTF-16 unit to a string as UTF-8: ASCII directly, others converted.
 */
#include "foundation/text_utf8.h"

#include "foundation/utf_text.h"

namespace zbx {

void AppendUtf8(std::string& out, char16_t ch) {
  if (ch < 0x80)
    out.push_back(static_cast<char>(ch));
  else
    out += ConvertToAnsiString(std::u16string_view(&ch, 1));
}

}  // namespace zbx
