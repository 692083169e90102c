// Common base of SHA-1 and SHA-256. Used by the data-access framework and the secure package.
#pragma once
#include "access/hash_md4.h"

namespace zbx {

// Common base of SHA-1 and SHA-256: big-endian length padding, and the state words
// byte-swapped at the end so that the digest reads big-endian. Not a hash by itself.
class THash_SHA : public THash_MD4 {
public:
  const char* ClassName() const override { return "THash_SHA"; }

protected:
  void PadLastBlock() override;
};

// SHA-1 (FIPS 180-4). The SHA-1 flag, set by Initialize, selects the one-bit rotation
// of the message schedule; without it the schedule is that of SHA-0.
class THash_SHA1 : public THash_SHA {
public:
  static constexpr int32_t HashSize = 20;

  THash_SHA1() { THash_SHA1::Initialize(); }

  const char* ClassName() const override { return "THash_SHA1"; }
  int32_t GetHashSize() const override { return HashSize; }
  void Initialize() override;

protected:
  void ProcessBlock(const uint8_t* block) override;
  void ProcessBlocks(const uint8_t* blocks, size_t count) override;

  bool sha1Flag_ = true;
  // The SHA extensions' path (SHA-1 only), chosen at Initialize from the processor's features.
  bool shaNi_ = false;
};

}  // namespace zbx
