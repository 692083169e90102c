// SHA-256 (FIPS 180-4). Used by the data-access framework and the secure package.
#pragma once
#include "access/hash_sha1.h"

namespace zbx {

// SHA-256 (FIPS 180-4).
class THash_SHA2_256 : public THash_SHA {
public:
  static constexpr int32_t HashSize = 32;

  THash_SHA2_256() { THash_SHA2_256::Initialize(); }

  const char* ClassName() const override { return "THash_SHA2_256"; }
  int32_t GetHashSize() const override { return HashSize; }
  void Initialize() override;

protected:
  void ProcessBlock(const uint8_t* block) override;
  void ProcessBlocks(const uint8_t* blocks, size_t count) override;

  // The SHA extensions' path, chosen at Initialize from the processor's features.
  bool shaNi_ = false;
};

}  // namespace zbx
