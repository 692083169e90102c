// The package's process-wide random generator (see package_random.h).
#include "secure/base/package_random.h"

#include "platform/random_bytes.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {

// The seed is discarded.
void TScSystemRandom::SeedBytes(const TBytes&) {}

void TScSystemRandom::GetBytesRange(TBytes& data, int32_t offset, int32_t count) {
  // count below 1 returns before the range check, so a bad offset with count 0 raises nothing.
  if (count < 1) return;
  // The sum is taken in 64 bits, where two 32-bit values cannot overflow.
  if (offset < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > data.size())
    throw EScError(seInvalidInputArgs);
  platform::GetRandomBytes(data.data() + offset, static_cast<size_t>(count));
}

void TScSystemRandom::GetBytes(uint8_t* buffer, int32_t count) {
  // A null buffer returns silently.
  if (buffer == nullptr || count < 1) return;
  platform::GetRandomBytes(buffer, static_cast<size_t>(count));
}

IScRandom& PackageRandom() {
  // A function-local static: it is built once, on the first call.
  static TScSystemRandom random;
  return random;
}

}  // namespace zbx::secure
