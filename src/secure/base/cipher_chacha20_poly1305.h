#pragma once
// ChaCha20 and the ChaCha20-Poly1305 AEAD of RFC 8439 on the cipher frame: the frame's counter
// mode gives ChaCha20, its authenticated mode (cmGCM) the AEAD. Used by TLS.
#include <cstdint>

#include "access/symmetric_algorithm.h"

namespace zbx::secure {

// Poly1305 over three limbs of 44, 44 and 42 bits with 128-bit products; the final reduction
// selects without branches. Shared by the AEAD and the one-shot MAC below.
class TPoly1305 {
public:
  // r from key bytes 0-15 (clamped), s from bytes 16-31; the accumulator cleared.
  void Start(const uint8_t key[32]);
  // One 16-byte block; `highBit` adds 2^128 (full blocks, and the AEAD's padded ones).
  void Block(const uint8_t block[16], bool highBit);
  // (h + s) mod 2^128, little-endian.
  void Finish(uint8_t tag[16]);
  void Wipe();

private:
  uint64_t r_[3] = {};
  uint64_t h_[3] = {};
  uint64_t s_[2] = {};
};

// The Poly1305 MAC of RFC 8439 §2.5 (a partial last block gets the 01 byte instead of 2^128).
void Poly1305Mac(const uint8_t key[32], const uint8_t* message, size_t length, uint8_t tag[16]);

// The IV block (64 bytes) is the ChaCha20 state: the constant, the key, the block counter
// (word 12) and the 96-bit nonce. SetIV takes 12 or more bytes (the first 12 are the nonce).
class TCipher_Chacha20Poly1305 : public TSymmetricAlgorithm {
public:
  static constexpr TCipherInfo CipherInfo = {64, 64, {256, 256, 0}};

  TCipher_Chacha20Poly1305();
  ~TCipher_Chacha20Poly1305() override;

  const char* ClassName() const override { return "TCipher_Chacha20Poly1305"; }

  // The key; `iv`, when given and not the state itself, is a 12-byte nonce.
  void Init(const uint8_t* key, int32_t keyLength, const uint8_t* iv) override;
  // Fewer than 12 bytes raise Exception "Invalid Initialization Vector"; the counter restarts at 0.
  void SetIVBuffer(const uint8_t* buffer, int32_t offset, int32_t count) override;
  // Word 12 + 1, wrapping at 32 bits.
  void IncrementCounter() override;

  // The block counter (word 12), for tests.
  uint32_t Counter() const;

protected:
  void MakeKeySchedule(const uint8_t* key, int32_t length) override;
  // The keystream block of the state held in `block` (a copy of the IV block).
  void EncodeBlock(uint8_t* block, int32_t count) override;
  void DecodeBlock(uint8_t* block, int32_t count) override { EncodeBlock(block, count); }
  void StartGCM() override;
  void UpdateGCM(const uint8_t* buffer, int32_t count) override;
  void FinishGCM(int64_t count) override;
  void IncrementCounterGCM() override { IncrementCounter(); }
  // With AVX2: eight ChaCha20 blocks at a time (whole groups of eight only).
  int32_t CounterBlocks(uint8_t* data, int32_t blocks, TCounterUse use) override;

private:
  void SetCounter(uint32_t value);

  // The AVX2 path, chosen when the key is set.
  bool avx2_ = false;

  TPoly1305 poly_;
};

// The ChaCha20 block function: 64 keystream bytes from 16 state words.
void ChaCha20Block(const uint32_t state[16], uint8_t out[64]);

}  // namespace zbx::secure
