// RC4 key stream fitted into the block frame: a "block" is 32 bytes of key stream, and a trailing partial block
// takes only the bytes it needs. Used by the data-access framework and the secure package.
#pragma once
#include "access/symmetric_algorithm.h"

namespace zbx {

// RC4 key stream fitted into the block frame: a "block" is 32 bytes of key stream, and
// a trailing partial block takes only the bytes it needs. Decoding is encoding.
class TCipher_RC4 : public TSymmetricAlgorithm {
public:
  static constexpr TCipherInfo CipherInfo = {32, 512, {2048, 40, 8}};

  TCipher_RC4();

  const char* ClassName() const override { return "TCipher_RC4"; }
  // Feedback := IV, and the key stream starts over.
  void ResetIV() override;
  // 1: an empty IV is accepted and ignored.
  int32_t GetIVSize() const override { return 1; }

protected:
  void MakeKeySchedule(const uint8_t* key, int32_t length) override;
  void EncodeBlock(uint8_t* block, int32_t count) override;
  void DecodeBlock(uint8_t* block, int32_t count) override { EncodeBlock(block, count); }

private:
  struct Context {
    uint8_t state[256];
    uint8_t saved[256];
  } context_{};
  uint8_t i_ = 0, j_ = 0, savedI_ = 0, savedJ_ = 0;
};

}  // namespace zbx
