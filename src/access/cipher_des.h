// DES (FIPS 46-3): 8-byte keys (parity bits ignored), 64-bit blocks. Used by the data-access framework and the
// secure package.
#pragma once
#include "access/symmetric_algorithm.h"

namespace zbx {

// DES (FIPS 46-3): 8-byte keys (parity bits ignored), 64-bit blocks.
class TCipher_1DES : public TSymmetricAlgorithm {
public:
  static constexpr TCipherInfo CipherInfo = {8, 256, {64, 64, 0}};

  TCipher_1DES() : TCipher_1DES(CipherInfo) {}

  const char* ClassName() const override { return "TCipher_1DES"; }

protected:
  // One subkey table: 16 rounds of eight 6-bit groups (one per S-box).
  using SubkeyTable = uint8_t[16][8];

  explicit TCipher_1DES(const TCipherInfo& info);

  void MakeKeySchedule(const uint8_t* key, int32_t length) override;
  void EncodeBlock(uint8_t* block, int32_t count) override;
  void DecodeBlock(uint8_t* block, int32_t count) override;

  // Standard PC-1, rotations and PC-2 over the 8 key bytes at key + offset; with
  // `decrypt` the subkeys are stored in reverse round order.
  static void MakeSubkeys(const uint8_t* key, int32_t offset, SubkeyTable& table, bool decrypt);
  // DES on the block read as two big-endian words.
  static void ProcessBlock(uint8_t* block, const SubkeyTable& table);

  // 1DES: encrypt, decrypt. 3DES: K1 encrypt, K2 decrypt, K3 encrypt, K3 decrypt,
  // K2 encrypt, K1 decrypt.
  SubkeyTable tables_[6] = {};
};

// Triple DES EDE (SP 800-67): 16-byte (K3 = K1) or 24-byte keys.
class TCipher_3DES : public TCipher_1DES {
public:
  static constexpr TCipherInfo CipherInfo = {8, 768, {192, 128, 64}};

  TCipher_3DES();

  const char* ClassName() const override { return "TCipher_3DES"; }

protected:
  void MakeKeySchedule(const uint8_t* key, int32_t length) override;
  void EncodeBlock(uint8_t* block, int32_t count) override;
  void DecodeBlock(uint8_t* block, int32_t count) override;
};

}  // namespace zbx
