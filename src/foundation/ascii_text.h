// Small helpers for format strings and keywords, which are ASCII: only 'a'..'z' change case; every other byte
// compares as it is. Used by the foundation, the data-access framework, the SQL engine and the DBF engine.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zbx {

// Small helpers for format strings and keywords, which are ASCII: only 'a'..'z'
// change case; every other byte compares as it is.

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// `text` with 'a'..'z' upper-cased: a key under which texts equal by EqualsNoCase meet.
inline std::string AsciiUpperCopy(std::string_view text) {
  std::string copy(text);
  for (char& c : copy) c = AsciiUpper(c);
  return copy;
}

// Whether `word` stands in `text` at `pos` (pos <= text.size()), ignoring ASCII case.
inline bool StartsNoCase(std::string_view text, size_t pos, std::string_view word) {
  return text.size() - pos >= word.size() && EqualsNoCase(text.substr(pos, word.size()), word);
}

// Appends the decimal digits of `value`, zero-padded on the left to at least `width`.
inline void AppendZeroPadded(std::string& out, unsigned value, int width) {
  char buf[16];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (width > len) out.append(static_cast<size_t>(width - len), '0');
  while (len > 0) out.push_back(buf[--len]);
}

}  // namespace zbx
