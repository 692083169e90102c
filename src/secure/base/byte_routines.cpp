// Byte comparison and reversal for the secure package.
#include "secure/base/byte_routines.h"

#include <algorithm>
#include <bit>

namespace zbx::secure {

// IsLittleEndian returns a constant true, so a big-endian build stops here rather than report the
// wrong byte order.
static_assert(std::endian::native == std::endian::little, "BitConverter answers little-endian");

int32_t CompareBuffer(const void* a, const void* b, int32_t len) {
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
  for (int32_t i = 0; i < len; ++i)
    if (pa[i] != pb[i]) return int32_t{pb[i]} - int32_t{pa[i]};
  return 0;
}

void ReverseBytes(uint8_t* buf, int32_t offset, int32_t count) {
  if (count <= 1) return;
  std::reverse(buf + offset, buf + offset + count);
}

}  // namespace zbx::secure
