// Memory and buffer helpers: UTF-16 lengths, moves and trimming of trailing blanks. Used by the foundation and the
// data-access framework.
#pragma once
#include <cstdint>
#include <string>

namespace zbx {

// UTF-16 units before the first zero unit.
int32_t StrLenW(const char16_t* p);

// Copies count bytes as a move (overlap allowed); nothing when count < 1.
void MoveMem(const void* source, void* dest, int32_t count);

// Walks back over trailing blanks and zeros of the first `length` bytes and
// returns the remaining length. A zero byte is written after the last kept byte
// when anything was trimmed (never past the `length` bytes given).
int32_t TrimTrailingInPlaceA(char* buffer, int32_t length);
// The same over UTF-16 units; lengths in units.
int32_t TrimTrailingInPlaceW(char16_t* buffer, int32_t length);

// s = the bytes up to the last one that is neither blank nor zero. Length -1
// reads a zero-terminated buffer; any other negative length gives "".
void TrimTrailingCopyA(std::string& s, const char* buffer, int32_t length);
void TrimTrailingCopyW(std::u16string& s, const char16_t* buffer, int32_t length);

// Locale comparison (fixed locale, string sort) of the first `count` units of
// both strings: -1, 0 or 1, and -2 when the comparison fails.
int CompareWideN(const char16_t* a, const char16_t* b, int32_t count);
int CompareWideNIgnoreCase(const char16_t* a, const char16_t* b, int32_t count);
// The same over zero-terminated strings.
int CompareWideZ(const char16_t* a, const char16_t* b);
int CompareWideZIgnoreCase(const char16_t* a, const char16_t* b);

}  // namespace zbx
