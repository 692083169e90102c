#pragma once
// Blowfish on little-endian words with the bcrypt key expansions (the OpenSSH private-key
// derivation uses them). Shares the tables, schedule and rounds of the access layer's Blowfish.
#include "access/cipher_blowfish.h"

namespace zbx::secure {

class TCipher_BlowfishLE : public TCipher_Blowfish {
public:
  TCipher_BlowfishLE() = default;

  const char* ClassName() const override { return "TCipher_BlowfishLE"; }

  // The unsalted expansion on the current tables: P XOR the key stream, then the tables
  // rewritten from the encryption of a running all-zero block.
  void ExpandKey(const TBytes& key);
  // The salted expansion of bcrypt's expensive schedule. The salt length must be a non-zero
  // multiple of 4, else Exception "Invalid Initialization Vector" and nothing changes.
  // Without a key yet, starts from the pi tables and marks the key as set.
  void ExpandKeyWithSalt(const TBytes& key, const TBytes& salt);

  // The current P-array and S-boxes, for comparison in tests.
  const uint32_t* PArray() const { return context_.p; }
  const uint32_t* SBox(int i) const { return context_.s[i]; }

protected:
  void EncodeBlock(uint8_t* block, int32_t count) override;
  void DecodeBlock(uint8_t* block, int32_t count) override;
};

}  // namespace zbx::secure
