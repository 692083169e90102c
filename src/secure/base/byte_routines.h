#pragma once
// The package's byte helpers: comparisons of digests and identifiers (not constant-time; secrets
// compare with ConstantTimeDiff), byte reversal and the byte-order answer. The word loads and
// stores come from access/crypto_bytes.h.
#include <cstdint>

#include "access/crypto_bytes.h"

namespace zbx::secure {

// 0 when the first len bytes are equal, else b[i] - a[i] (unsigned bytes) at the first
// differing index. No bounds checks: the caller keeps len within both buffers.
int32_t CompareBuffer(const void* a, const void* b, int32_t len);
inline int32_t CompareBytes(const uint8_t* a, const void* b, int32_t len) { return CompareBuffer(a, b, len); }

// Reverses buf[offset .. offset + count - 1] in place.
void ReverseBytes(uint8_t* buf, int32_t offset, int32_t count);

class BitConverter {
public:
  BitConverter() = delete;
  static constexpr bool IsLittleEndian() { return true; }
};

}  // namespace zbx::secure
