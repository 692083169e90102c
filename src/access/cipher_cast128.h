// CAST-128 (RFC 2144): keys of 5 to 16 bytes; 12 rounds up to 10 bytes, else 16. Used by the data-access framework
// and the secure package.
#pragma once
#include "access/symmetric_algorithm.h"

namespace zbx {

// CAST-128 (RFC 2144): keys of 5 to 16 bytes; 12 rounds up to 10 bytes, else 16.
class TCipher_Cast128 : public TSymmetricAlgorithm {
public:
  static constexpr TCipherInfo CipherInfo = {8, 128, {128, 40, 8}};

  TCipher_Cast128();

  const char* ClassName() const override { return "TCipher_Cast128"; }

protected:
  void MakeKeySchedule(const uint8_t* key, int32_t length) override;
  void EncodeBlock(uint8_t* block, int32_t count) override;
  void DecodeBlock(uint8_t* block, int32_t count) override;

private:
  uint32_t Round(int i, uint32_t d) const;

  struct Context {
    uint32_t masking[16];
    uint32_t rotation[16];
  } context_{};
  int32_t rounds_ = 16;
};

}  // namespace zbx
