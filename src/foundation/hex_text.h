// The value of a hexadecimal digit of either case, or -1. Used across the library.
#pragma once
#include <cstdint>

namespace zbx {

// The value of a hexadecimal digit of either case, or -1.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two upper-case hexadecimal characters per byte, high nibble first.
void BinToHexA(const uint8_t* bytes, char* text, int32_t count);
void BinToHexW(const uint8_t* bytes, char16_t* text, int32_t count);

// At most `count` bytes from character pairs. Both characters of a pair must lie
// in "0".."f" (0x30..0x66), else the conversion stops before the pair; within
// that range any character other than 0-9, A-F, a-f counts as 0. Returns the
// number of bytes produced. A pair's second character is read only when the
// first one passed, so a zero-terminated text is never read past its end.
int32_t HexToBinA(const char* text, uint8_t* bytes, int32_t count);
// As HexToBinA; each unit is first narrowed to one byte of the default code page
// (UTF-8), so a unit from U+0080 on becomes "?".
int32_t HexToBinW(const char16_t* text, uint8_t* bytes, int32_t count);

}  // namespace zbx
