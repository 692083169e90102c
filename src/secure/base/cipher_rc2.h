#pragma once
// RC2 (RFC 2268): 64-bit blocks, keys of 1 to 128 bytes, an effective key length in bits.
// Used by the key files' legacy encryptions.
#include "access/symmetric_algorithm.h"

namespace zbx::secure {

class TCipher_RC2 : public TSymmetricAlgorithm {
public:
  static constexpr TCipherInfo CipherInfo = {8, 128, {1024, 8, 8}};

  TCipher_RC2();

  const char* ClassName() const override { return "TCipher_RC2"; }

  // 0 means the key length in bits, fixed at the next key; kept across keys once set.
  int32_t EffectiveKeyBits() const { return effectiveKeyBits_; }
  // 0 to 1024; anything else raises EScError seInvalidInputArgs.
  void SetEffectiveKeyBits(int32_t bits);

protected:
  void MakeKeySchedule(const uint8_t* key, int32_t length) override;
  void EncodeBlock(uint8_t* block, int32_t count) override;
  void DecodeBlock(uint8_t* block, int32_t count) override;

private:
  uint16_t k_[64] = {};
  int32_t effectiveKeyBits_ = 0;
};

}  // namespace zbx::secure
