// The code of hex_text.h: the value of a hexadecimal digit of either case, or -1. Used across the library.
#include "foundation/hex_text.h"

namespace zbx {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

template <typename C>
void BinToHex(const uint8_t* bytes, C* text, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    text[2 * i] = static_cast<C>(kHexDigits[bytes[i] >> 4]);
    text[2 * i + 1] = static_cast<C>(kHexDigits[bytes[i] & 0x0F]);
  }
}

uint8_t Narrow(char c) { return static_cast<uint8_t>(c); }
uint8_t Narrow(char16_t c) { return c < 0x80 ? static_cast<uint8_t>(c) : uint8_t('?'); }

bool InRange(uint8_t c) { return c >= '0' && c <= 'f'; }

// In "0".."f" a character that is no hex digit counts as 0.
uint8_t HexValue(uint8_t c) {
  int d = HexDigitValue(static_cast<char>(c));
  return d < 0 ? 0 : static_cast<uint8_t>(d);
}

template <typename C>
int32_t HexToBin(const C* text, uint8_t* bytes, int32_t count) {
  int32_t n = 0;
  for (; n < count; ++n) {
    const uint8_t high = Narrow(text[2 * n]);
    if (!InRange(high)) break;
    const uint8_t low = Narrow(text[2 * n + 1]);
    if (!InRange(low)) break;
    bytes[n] = static_cast<uint8_t>(HexValue(high) * 16 + HexValue(low));
  }
  return n;
}

}  // namespace

void BinToHexA(const uint8_t* bytes, char* text, int32_t count) { BinToHex(bytes, text, count); }
void BinToHexW(const uint8_t* bytes, char16_t* text, int32_t count) { BinToHex(bytes, text, count); }
int32_t HexToBinA(const char* text, uint8_t* bytes, int32_t count) { return HexToBin(text, bytes, count); }
int32_t HexToBinW(const char16_t* text, uint8_t* bytes, int32_t count) {
  return HexToBin(text, bytes, count);
}

}  // namespace zbx
