// AES (FIPS-197), table-driven, with GCM (SP 800-38D, 4-bit GHASH tables). Used by the data-access framework, the
// secure package and the SQL engine.
#pragma once
#include "access/symmetric_algorithm.h"

namespace zbx {

// AES (FIPS-197), table-driven, with GCM (SP 800-38D, 4-bit GHASH tables).
class TCipher_Rijndael : public TSymmetricAlgorithm {
public:
  static constexpr TCipherInfo CipherInfo = {16, 480, {256, 128, 64}};

  TCipher_Rijndael();
  ~TCipher_Rijndael() override;

  const char* ClassName() const override { return "TCipher_Rijndael"; }
  // Outside GCM as the frame; in GCM a 12-byte IV gives IV || 00000001, any other length
  // the GHASH construction of the standard.
  void SetIVBuffer(const uint8_t* buffer, int32_t offset, int32_t count) override;

protected:
  void MakeKeySchedule(const uint8_t* key, int32_t length) override;
  void EncodeBlock(uint8_t* block, int32_t count) override;
  void DecodeBlock(uint8_t* block, int32_t count) override;
  void PrepareGCM() override;
  void StartGCM() override;
  void UpdateGCM(const uint8_t* buffer, int32_t count) override;
  void FinishGCM(int64_t count) override;
  // With AES-NI (and PCLMULQDQ for the authenticated mode): eight counter blocks at a time, the
  // authenticated mode's GHASH between the AES rounds.
  int32_t CounterBlocks(uint8_t* data, int32_t blocks, TCounterUse use) override;

private:
  // Multiplies the accumulator by H in GF(2^128).
  void GHashMultiply();

  // Paths chosen at key time from the processor's features: AES-NI rounds, PCLMULQDQ GHASH.
  bool aesni_ = false;
  bool pclmul_ = false;
  // H with its bytes reversed, for the carry-less multiplication.
  uint8_t hReversed_[16] = {};
  // H, H^2, ..., H^8 byte-reversed (PCLMULQDQ only).
  uint8_t hPowers_[8][16] = {};

  struct Context {
    uint32_t encryptKeys[60];
    uint32_t decryptKeys[60];
  } context_{};
  int32_t rounds_ = 0;
  uint8_t accumulator_[16] = {};
  // Multiples of H for the 4-bit method, high and low halves.
  uint64_t tableHigh_[16] = {};
  uint64_t tableLow_[16] = {};

protected:
  // J0 when it came from the GHASH construction (IV other than 12 bytes).
  bool derivedJ0_ = false;
  uint8_t j0_[16] = {};
};

}  // namespace zbx
