// Byte and word routines shared by the hashes, the ciphers, the block modes and the random generator. Used by the
// data-access framework and the secure package.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Byte and word routines shared by the hashes, the ciphers, the block modes and the
// random generator.
namespace zbx {

[[gnu::always_inline]] inline uint32_t RotateLeft32(uint32_t value, int32_t n) {
  n &= 31;
  return n == 0 ? value : (value << n) | (value >> (32 - n));
}

inline uint32_t RotateRight32(uint32_t value, int32_t n) { return RotateLeft32(value, 32 - (n & 31)); }

// Reverses the order of the low 4 bits (0001 -> 1000).
inline uint32_t ReverseNibbleBits(uint32_t v) {
  return ((v & 1) << 3) | ((v & 2) << 1) | ((v & 4) >> 1) | ((v & 8) >> 3);
}

inline uint32_t SwapUInt32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t SwapUInt64(uint64_t v) { return __builtin_bswap64(v); }

// words[i] += values[i]: the final addition of a compression function.
template <typename T, size_t N>
inline void AddWords(T* words, const T (&values)[N]) {
  for (size_t i = 0; i < N; ++i) words[i] += values[i];
}

// Swaps `count` words; source and destination may be the same.
void SwapUInt32Array(const uint32_t* source, uint32_t* destination, int32_t count);
void SwapUInt64Array(const uint64_t* source, uint64_t* destination, int32_t count);

// XORs `count` bytes of source into destination from byte 4 * wordIndex: whole 32-bit
// words first, then the remaining 0-3 bytes. Nothing when destination is absent.
void XorBuffer(void* destination, int32_t wordIndex, const void* source, int32_t count);

// For each byte b in order: state := (state XOR b) * 134775813 + 1 (mod 2^32), and the
// byte becomes the top 8 bits of the new state. Returns the final state; nothing for an
// absent buffer.
uint32_t StirBytes(uint32_t state, uint8_t* buffer, int32_t length);

// OR over all positions of a[i] XOR b[i], with no early exit; 0 means equal.
uint32_t ConstantTimeDiff(const void* a, const void* b, int32_t length);

inline void WriteUInt32BE(uint32_t value, uint8_t* buffer, int32_t position) {
  value = SwapUInt32(value);
  std::memcpy(buffer + position, &value, 4);
}

inline uint32_t ReadUInt32BE(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return SwapUInt32(v);
}

inline uint64_t ReadUInt64BE(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return SwapUInt64(v);
}

inline void WriteUInt64BE(uint64_t value, uint8_t* p) {
  value = SwapUInt64(value);
  std::memcpy(p, &value, 8);
}

inline uint32_t ReadUInt32LE(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void WriteUInt32LE(uint32_t value, uint8_t* p) { std::memcpy(p, &value, 4); }

// Offset forms of the secure package: the value at buffer[offset ..]. No bounds checks.
inline uint64_t ReadUInt64BE(const uint8_t* buffer, int32_t offset) { return ReadUInt64BE(buffer + offset); }
inline void WriteUInt64BE(uint64_t value, uint8_t* buffer, int32_t offset) { WriteUInt64BE(value, buffer + offset); }
inline void WriteUInt32LE(uint32_t value, uint8_t* buffer, int32_t offset) { WriteUInt32LE(value, buffer + offset); }

}  // namespace zbx
