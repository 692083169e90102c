// Splitting and hexadecimal text for the secure package.
#include "secure/base/text_routines.h"

#include "foundation/hex_text.h"
#include "secure/base/error_codes.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

// Indexed by a 4-bit value, so every output digit is lower case.
constexpr char kHexDigits[] = "0123456789abcdef";

// Only these four characters count; form feed, vertical tab and non-ASCII spaces stay in the
// piece.
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

// Only a to z change; bytes at 0x80 and above are left as they are, so UTF-8 text compares byte by
// byte.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

std::string UpperCaseAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::string CopyLeft(std::string_view s, int32_t n) {
  // substr clamps an n past the end, so CopyLeft("abc", 10) gives "abc".
  if (n <= 0) return {};
  return std::string(s.substr(0, static_cast<size_t>(n)));
}

std::string SplitFirst(std::string& source, std::string_view separator) {
  // An empty separator counts as not found. E.g. source "a=b=c" with "=" returns "a" and leaves
  // "b=c".
  size_t at = separator.empty() ? std::string::npos : source.find(separator);
  if (at == std::string::npos) {
    std::string all = std::move(source);
    // clear is needed because the moved-from string's content is not specified.
    source.clear();
    return all;
  }
  std::string first = source.substr(0, at);
  source.erase(0, at + separator.size());
  return first;
}

std::string GetFirstPart(std::string_view source, std::string_view separator) {
  size_t at = separator.empty() ? std::string_view::npos : source.find(separator);
  return std::string(at == std::string_view::npos ? source : source.substr(0, at));
}

void SplitToStrings(std::vector<std::string>* list, std::string_view text, char separator, bool trim) {
  if (list == nullptr) throw EScError(seInvalidInputArgs);
  list->clear();
  size_t start = 0;
  // The <= visits the piece after the last separator as well, even when it is empty; e.g. "a,,b,"
  // with ',' visits "a", "", "b" and "" and keeps "a" and "b".
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (trim) piece = Trim(piece);
    if (!piece.empty()) list->emplace_back(piece);
    start = end + 1;
  }
}

std::string BytesToHex(std::span<const uint8_t> data) {
  std::string text(data.size() * 2, '\0');
  char* out = text.data();
  for (uint8_t b : data) {
    *out++ = kHexDigits[b >> 4];
    *out++ = kHexDigits[b & 15];
  }
  return text;
}

std::string BytesToHexWithSeparator(std::span<const uint8_t> data, std::string_view separator) {
  if (separator.empty()) throw Exception(std::string(ScErrorMessage(seInvalidInputArgs)));
  std::string text;
  // The separator is checked first, so an empty separator raises even when there are no bytes.
  if (data.empty()) return text;
  // Every position starts as the separator and the digits overwrite 3i and 3i + 1; e.g. 3 bytes
  // make 8 characters.
  text.assign(data.size() * 3 - 1, separator[0]);
  for (size_t i = 0; i < data.size(); ++i) {
    text[3 * i] = kHexDigits[data[i] >> 4];
    text[3 * i + 1] = kHexDigits[data[i] & 15];
  }
  return text;
}

std::vector<uint8_t> HexToBytes(std::string_view text) {
  std::vector<uint8_t> bytes((text.size() + 1) / 2, 0);
  size_t pos = 0;
  size_t out = 0;
  // With an odd length the lone first digit becomes byte 0; e.g. "abc" gives 0x0a and 0xbc.
  if (text.size() % 2 != 0) {
    int digit = HexDigitValue(text[0]);
    // A bad first digit returns the buffer with every byte still 0.
    if (digit < 0) return bytes;
    bytes[out++] = static_cast<uint8_t>(digit);
    pos = 1;
  }
  for (; pos < text.size(); pos += 2) {
    int high = HexDigitValue(text[pos]);
    // pos + 1 stays inside text, because the characters left after the odd one come in pairs.
    int low = HexDigitValue(text[pos + 1]);
    if (high < 0 || low < 0) break;
    bytes[out++] = static_cast<uint8_t>(high * 16 + low);
  }
  return bytes;
}

}  // namespace zbx::secure
