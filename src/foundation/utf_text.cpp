#include "foundation/utf_text.h"

#include <bit>

#include "platform/code_page.h"

namespace zbx {

std::string ConvertToAnsiString(std::u16string_view w) {
  return platform::WideToMultiByte(platform::kCodePageUtf8, w);
}

std::u16string ConvertToUnicodeString(std::string_view s) {
  return platform::MultiByteToWide(platform::kCodePageUtf8, s);
}

size_t Utf16ToUtf8(std::u16string_view text, char* out) {
  char* o = out;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c > 0xDBFF || i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) continue;  // unpaired
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    } else {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
    }
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return static_cast<size_t>(o - out);
}

void AppendUtf8(std::string& out, char16_t ch) {
  if (ch < 0x80)
    out.push_back(static_cast<char>(ch));
  else
    out += ConvertToAnsiString(std::u16string_view(&ch, 1));
}

int32_t IncompleteUtf8Tail(const uint8_t* buffer, int32_t length) {
  if (length <= 0) return 0;
  const int32_t windowStart = length > 6 ? length - 6 : 0;
  for (int32_t i = length - 1; i >= windowStart; --i) {
    const uint8_t b = buffer[i];
    if ((b & 0x80) == 0) return 0;
    if (b & 0x40) {
      int sequence = std::countl_one(b);
      if (sequence > 6) sequence = 6;
      const int32_t have = length - i;
      return have < sequence ? have : 0;
    }
  }
  return 0;
}

void SwapUtf16Bytes(void* buffer, int32_t byteCount) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i + 1 < byteCount; i += 2) {
    const uint8_t t = p[i];
    p[i] = p[i + 1];
    p[i + 1] = t;
  }
}

void SwapUtf16BytesCopy(const void* source, void* dest, int32_t byteCount) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  for (int32_t i = 0; i + 1 < byteCount; i += 2) {
    const uint8_t a = s[i], b = s[i + 1];  // source and dest may be the same buffer
    d[i] = b;
    d[i + 1] = a;
  }
}

}  // namespace zbx
