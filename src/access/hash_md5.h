// MD5 (RFC 1321) on the MD4 frame. Used by the data encryptor (data_encryptor.cpp).
#pragma once
#include "access/hash_md4.h"

namespace zbx {

// MD5 (RFC 1321).
class THash_MD5 : public THash_MD4 {
public:
  static constexpr int32_t HashSize = 16;

  const char* ClassName() const override { return "THash_MD5"; }
  int32_t GetHashSize() const override { return HashSize; }

protected:
  void ProcessBlock(const uint8_t* block) override;
};

}  // namespace zbx
