// The code of hash_algorithm.h: base of the message digests. Used by the data-access framework and the secure
// package.
#include "access/hash_algorithm.h"

#include <cstring>

#include "foundation/errors.h"

namespace zbx {

// The return value is always `count`, even when `input` is null and nothing is hashed. The copy is
// skipped when there is no output, when count is not positive, or when input and output are the
// same pointer at the same offset, where memmove would leave the bytes unchanged.
int32_t THashAlgorithm::TransformBlock(const uint8_t* input, int32_t inputOffset, int32_t count, uint8_t* output,
                                       int32_t outputOffset) {
  state_ = 1;
  HashCore(input ? input + inputOffset : nullptr, count);
  if (output != nullptr && count > 0 && (input != output || inputOffset != outputOffset))
    std::memmove(output + outputOffset, input + inputOffset, static_cast<size_t>(count));
  return count;
}

// HashValue is overwritten, and the running state stays finished, so the object needs Initialize
// before it can be fed again.
void THashAlgorithm::TransformFinalBlock(const uint8_t* input, int32_t offset, int32_t count) {
  HashCore(input ? input + offset : nullptr, count);
  HashFinal(HashValue);
  state_ = 0;
}

void THashAlgorithm::Update(const uint8_t* buffer, int32_t offset, int32_t count) {
  state_ = 1;
  HashCore(buffer ? buffer + offset : nullptr, count);
}

void THashAlgorithm::TransformFinalBuffer(const uint8_t* buffer, int32_t count) {
  TransformFinalBlock(buffer, 0, count);
}

// The bytes are added to whatever Update or TransformBlock fed since the last Initialize. The
// closing Initialize readies the object for the next digest, and the caller receives a copy of
// HashValue.
TBytes THashAlgorithm::ComputeHash(std::span<const uint8_t> bytes) {
  HashCore(bytes.data(), static_cast<int64_t>(bytes.size()));
  HashFinal(HashValue);
  Initialize();
  return HashValue;
}

TBytes THashAlgorithm::ComputeHashRange(std::span<const uint8_t> bytes, int32_t offset, int32_t count) {
  // The sum is checked in 64 bits so that it cannot wrap, e.g. offset 2147483647 with count 10 is
  // rejected rather than overflowing int32.
  ZBX_ASSERT(offset >= 0 && count >= 0 && static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) <= bytes.size(),
             "CRHashAlgorithm");
  return ComputeHash(bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(count)));
}

}  // namespace zbx
