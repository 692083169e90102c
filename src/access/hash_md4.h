// MD4 (RFC 1320) and the base of the 64-byte-block family (MD5, SHA-1, SHA-256). Used by the data-access framework
// and the secure package.
#pragma once
#include "access/hash_algorithm.h"

namespace zbx {

// MD4 (RFC 1320) and the base of the 64-byte-block family (MD5, SHA-1, SHA-256): a byte
// count, one block buffer and eight 32-bit state words, of which each class uses its own
// number. The digest is the first HashSize bytes of the state words in memory order.
class THash_MD4 : public THashAlgorithm {
public:
  static constexpr int32_t HashSize = 16;
  static constexpr int32_t BlockSize = 64;

  THash_MD4() { THash_MD4::Initialize(); }

  const char* ClassName() const override { return "THash_MD4"; }
  int32_t GetHashSize() const override { return HashSize; }
  void HashCore(const uint8_t* buffer, int64_t count) override;
  void HashFinal(TBytes& digest) override;
  void Initialize() override;

protected:
  virtual void ProcessBlock(const uint8_t* block);
  // `count` consecutive blocks; a class with a faster path for runs overrides it.
  virtual void ProcessBlocks(const uint8_t* blocks, size_t count);
  // Appends 80, zeros and the bit length (little-endian) and processes the last block(s).
  virtual void PadLastBlock();
  // 80, zero fill, then the bit length in the last 8 bytes (little- or big-endian).
  void PadWithLength(bool bigEndian);

  uint64_t count_ = 0;  // bytes fed; 64-bit so that lengths past 4 GiB stay right
  uint8_t buffer_[BlockSize] = {};
  uint32_t words_[8] = {};
};

}  // namespace zbx
