// SHA-512 (FIPS 180-4): 128-byte blocks, eight 64-bit state words, 64-bit byte count. Used by the data-access
// framework and the secure package.
#pragma once
#include "access/hash_algorithm.h"

namespace zbx {

// SHA-512 (FIPS 180-4): 128-byte blocks, eight 64-bit state words, 64-bit byte count.
class THash_SHA2_512 : public THashAlgorithm {
public:
  static constexpr int32_t HashSize = 64;
  static constexpr int32_t BlockSize = 128;

  THash_SHA2_512() { THash_SHA2_512::Initialize(); }

  const char* ClassName() const override { return "THash_SHA2_512"; }
  int32_t GetHashSize() const override { return HashSize; }
  void HashCore(const uint8_t* buffer, int64_t count) override;
  void HashFinal(TBytes& digest) override;
  void Initialize() override;

protected:
  void ProcessBlock(const uint8_t* block);
  // `count` consecutive blocks.
  void ProcessBlocks(const uint8_t* blocks, size_t count);
  void PadLastBlock();

  uint8_t buffer_[BlockSize] = {};
  uint64_t words_[8] = {};
  uint64_t count_ = 0;
  // The AVX2 message schedule, chosen at Initialize from the processor's features.
  bool avx2_ = false;
};

}  // namespace zbx
