// The code of utf8_chars.h: character positions in UTF-8 text. Used by dbf_function_bodies.cpp.
#include "dbf/utf8_chars.h"

namespace zbx {
namespace {

// Continuation bytes have 10 in their top two bits.
bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The lead bytes 0xC0, 0xC1 and 0xF5-0xFF, stray continuation bytes, sequences cut off by the end
// of the text and sequences with a non-continuation byte each count as a single one-byte
// character.
size_t Utf8CharSize(std::string_view text, size_t pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  size_t size;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
  } else {
    return 1;
  }
  if (text.size() - pos < size) return 1;
  for (size_t i = 1; i < size; ++i)
    if (!IsContinuation(static_cast<unsigned char>(text[pos + i]))) return 1;
  return size;
}

size_t Utf8Length(std::string_view text) {
  size_t count = 0;
  // Every step advances by at least one byte, so the loop always ends.
  for (size_t pos = 0; pos < text.size(); pos += Utf8CharSize(text, pos)) ++count;
  return count;
}

size_t Utf8Offset(std::string_view text, size_t index) {
  size_t pos = 0;
  // An index past the last character stops at text.size().
  for (; index > 0 && pos < text.size(); --index) pos += Utf8CharSize(text, pos);
  return pos;
}

std::string_view Utf8Substr(std::string_view text, size_t start, size_t count) {
  size_t begin = Utf8Offset(text, start);
  std::string_view rest = text.substr(begin);
  // The count is measured from `begin`. With the default SIZE_MAX, Utf8Offset runs to the end, so
  // the rest of the text is returned.
  return rest.substr(0, Utf8Offset(rest, count));
}

std::string_view Utf8CharAt(std::string_view text, size_t index) {
  size_t pos = Utf8Offset(text, index);
  if (pos >= text.size()) return {};
  return text.substr(pos, Utf8CharSize(text, pos));
}

uint32_t Utf8FirstCode(std::string_view text) {
  if (text.empty()) return 0;
  size_t size = Utf8CharSize(text, 0);
  unsigned char lead = static_cast<unsigned char>(text[0]);
  if (size == 1) return lead;
  // The mask 0x7F >> size keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3
  // and 0x07 for 4. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  uint32_t code = lead & (0x7F >> size);
  for (size_t i = 1; i < size; ++i) code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return code;
}

// Picks the 1- to 4-byte form by range; each continuation byte carries 6 bits under a 0x80 marker.
void AppendCodePoint(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace zbx
