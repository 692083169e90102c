#pragma once
#include "access/symmetric_algorithm.h"

namespace zbx {

// Blowfish: 64-bit blocks of two big-endian words, keys of 4 to 56 bytes.
class TCipher_Blowfish : public TSymmetricAlgorithm {
public:
  static constexpr TCipherInfo CipherInfo = {8, 4168, {448, 32, 8}};

  TCipher_Blowfish();

  const char* ClassName() const override { return "TCipher_Blowfish"; }

protected:
  void MakeKeySchedule(const uint8_t* key, int32_t length) override;
  void EncodeBlock(uint8_t* block, int32_t count) override;
  void DecodeBlock(uint8_t* block, int32_t count) override;

private:
  void EncryptWords(uint32_t& left, uint32_t& right) const;

  struct Context {
    uint32_t s[4][256];
    uint32_t p[18];
  } context_{};
};

}  // namespace zbx
