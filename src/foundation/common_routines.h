// Common routines: powers of ten, substring search, unquoting, and tick arithmetic. Used by the foundation, the
// data-access framework and start-up.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zbx {

class Encoding;

// 10^n: exact table values up to 1e18, then repeated factors of 1e18.
double Power10(uint32_t n);

// 1-based position of the first occurrence of sub in s at or after `start`
// (a start below 1 searches from 1); 0 when none or when sub is empty.
int32_t FindSubstringFrom(std::string_view sub, std::string_view s, int32_t start);

// Removes one level of quoting: 'a''b' gives a'b, 'ab'cd gives ab, 'abc stays 'abc.
std::string UnquoteText(std::string_view s, char quote);

// s becomes `count` copies of ch ("" for count < 1).
void FillString(std::string& s, char ch, int32_t count);

// Bit ch of a 256-bit set: bit (ch mod 32) of word ch div 32.
inline bool IsCharInSet(uint8_t ch, std::span<const uint32_t, 8> set) {
  return (set[ch >> 5] >> (ch & 31)) & 1u;
}

inline void* OffsetPointer(void* p, intptr_t n) { return static_cast<uint8_t*>(p) + n; }
inline const void* OffsetPointer(const void* p, intptr_t n) {
  return static_cast<const uint8_t*>(p) + n;
}

// Ticks elapsed from old to new across at most one wrap of the 32-bit counter.
inline uint32_t GetTickDiff(uint32_t oldTick, uint32_t newTick) {
  return newTick >= oldTick ? newTick - oldTick : (0xFFFFFFFFu - oldTick) + newTick + 1;
}
inline int64_t GetTickDiff64(int64_t oldTick, int64_t newTick) { return newTick - oldTick; }

// Local time minus UTC in minutes, daylight saving included when in force now
// (Asia/Kolkata: +330; America/New_York in July: -240).
int32_t GetLocalTimeZoneBias();

// The code-page encoding of the system ANSI code page, created on the first call
// and kept until shut-down (the same object on every call).
Encoding* GetAnsiCodePageEncoding();

// Start-up and shut-down of the common routines.
void InitCommonRoutines();
void FiniCommonRoutines();

}  // namespace zbx
