// Blowfish: 64-bit blocks of two big-endian words, keys of 4 to 56 bytes. Used by the data-access framework and the
// secure package.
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

  // The pieces of the key schedule, shared with the little-endian variant: the pi tables,
  // P XOR the key bytes repeated (big-endian words), and the encryption of the running block
  // written pairwise over P and the S-boxes.
  void LoadInitialTables();
  void XorKeyIntoP(const uint8_t* key, int32_t length);
  void RekeyTables();
  void EncryptWords(uint32_t& left, uint32_t& right) const;
  void DecryptWords(uint32_t& left, uint32_t& right) const;

  struct Context {
    uint32_t s[4][256];
    uint32_t p[18];
  } context_{};
};

}  // namespace zbx
