#pragma once
// The package's process-wide random generator: every byte comes from the operating system, so
// it is safe from any thread and across fork() (a forked worker never repeats its parent's
// keys or nonces). Read by key generation, TLS and certificates through IScRandom.
#include <cstdint>

#include "access/random_generator.h"

namespace zbx::secure {

class TScSystemRandom : public IScRandom {
public:
  // Accepted and ignored: the operating system's pool needs no seed.
  void SeedBytes(const TBytes& data) override;
  // Fills data[offset, offset + count); a range outside the array raises EScError
  // seInvalidInputArgs; nothing for count < 1.
  void GetBytesRange(TBytes& data, int32_t offset, int32_t count) override;
  // Nothing for count < 1.
  void GetBytes(uint8_t* buffer, int32_t count) override;
};

// The one instance, distinct from the access layer's ProcessRandom().
IScRandom& PackageRandom();

}  // namespace zbx::secure
