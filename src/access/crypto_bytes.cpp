// The code of crypto_bytes.h: byte and word routines shared by the hashes, the ciphers, the block modes and the
// random generator. Used by the data-access framework and the secure package.
#include "access/crypto_bytes.h"

namespace zbx {

// Each word is read before its slot is written, so swapping in place with source equal to
// destination works.
void SwapUInt32Array(const uint32_t* source, uint32_t* destination, int32_t count) {
  for (int32_t i = 0; i < count; ++i) destination[i] = SwapUInt32(source[i]);
}

void SwapUInt64Array(const uint64_t* source, uint64_t* destination, int32_t count) {
  for (int32_t i = 0; i < count; ++i) destination[i] = SwapUInt64(source[i]);
}

// The destination offset counts 32-bit words, while count counts bytes. The loops take 8 bytes,
// then 4 bytes, then single bytes, and memcpy keeps the loads valid at any alignment. For example,
// count 13 takes one 8-byte step, one 4-byte step and one single byte.
void XorBuffer(void* destination, int32_t wordIndex, const void* source, int32_t count) {
  if (destination == nullptr || count <= 0) return;
  auto* d = static_cast<uint8_t*>(destination) + 4 * static_cast<intptr_t>(wordIndex);
  auto* s = static_cast<const uint8_t*>(source);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, d + i, 8);
    std::memcpy(&b, s + i, 8);
    a ^= b;
    std::memcpy(d + i, &a, 8);
  }
  for (; i + 4 <= count; i += 4) {
    uint32_t a, b;
    std::memcpy(&a, d + i, 4);
    std::memcpy(&b, s + i, 4);
    a ^= b;
    std::memcpy(d + i, &a, 4);
  }
  for (; i < count; ++i) d[i] ^= s[i];
}

// Each output byte depends on all earlier bytes through state. For example, state 0 and byte 0
// give 0 * 134775813 + 1 = 1, and the byte becomes 0, the top 8 bits of 1.
uint32_t StirBytes(uint32_t state, uint8_t* buffer, int32_t length) {
  if (buffer == nullptr) return state;
  for (int32_t i = 0; i < length; ++i) {
    state = (state ^ buffer[i]) * 134775813u + 1u;
    buffer[i] = static_cast<uint8_t>(state >> 24);
  }
  return state;
}

// Reads through volatile pointers and ORs every position without an early exit. Any nonzero result
// means at least one byte differs.
uint32_t ConstantTimeDiff(const void* a, const void* b, int32_t length) {
  auto* x = static_cast<const volatile uint8_t*>(a);
  auto* y = static_cast<const volatile uint8_t*>(b);
  uint32_t diff = 0;
  for (int32_t i = 0; i < length; ++i) diff |= static_cast<uint32_t>(x[i] ^ y[i]);
  return diff;
}

}  // namespace zbx
