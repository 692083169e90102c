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
