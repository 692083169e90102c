// TScWebHeaderCollection: header text forms.
#include "secure/transport/http_headers.h"

namespace zbx::secure {

std::string TScWebHeaderCollection::GetText() const {
  std::string text;
  for (int32_t i = 0; i < GetCount(); ++i) {
    text += GetKey(i);
    text += ": ";
    text += GetValue(i);
    text += "\r\n";
  }
  return text;
}

// Lines end at CR LF, a lone CR or a lone LF, and empty lines are skipped. So "a=1\r\r\nb" adds a
// with the value 1, then b alone.
void TScWebHeaderCollection::SetText(std::string_view text) {
  BeginUpdate();
  Clear();
  while (!text.empty()) {
    size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    if (line.empty()) continue;
    // Only the first "=" splits the line, so "a=b=c" adds the name a with the value b=c. Spaces on
    // either side of the "=" stay in the name and the value.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      Add(line, "");
    else
      Add(line.substr(0, eq), line.substr(eq + 1));
  }
  EndUpdate();
}

}  // namespace zbx::secure
