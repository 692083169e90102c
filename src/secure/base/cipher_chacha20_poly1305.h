#pragma once
// ChaCha20 and the ChaCha20-Poly1305 AEAD of RFC 8439 on the cipher frame: the frame's counter
// mode gives ChaCha20, its authenticated mode (cmGCM) the AEAD. Used by TLS.
#include <cstdint>

#include "access/symmetric_algorithm.h"

namespace zbx::secure {

// Poly1305 over two 64-bit limbs and a few bits above them, with 128-bit products; runs of
// blocks keep the accumulator in registers; the final reduction selects without branches.
// Shared by the AEAD and the one-shot MAC below.
class TPoly1305 {
public:
  // r from key bytes 0-15 (clamped), s from bytes 16-31; the accumulator cleared.
  void Start(const uint8_t key[32]);
  // One 16-byte block; `highBit` adds 2^128 (full blocks, and the AEAD's padded ones).
  void Block(const uint8_t block[16], bool highBit) { Blocks(block, 1, highBit); }
  // `count` consecutive 16-byte blocks.
  void Blocks(const uint8_t* blocks, size_t count, bool highBit);
  // (h + s) mod 2^128, little-endian.
  void Finish(uint8_t tag[16]);
  void Wipe();

  // The accumulator and the key as the kernels hold them: h = h0 + h1 2^64 + h2 2^128, r = r0 +
  // r1 2^64, s1 = 5 r1 / 4 (r1 is a multiple of 4 after clamping).
  struct State {
    uint64_t h0, h1, h2, r0, r1, s1;
  };
  State& Registers() { return state_; }

private:
  State state_{};
  uint64_t pad_[2] = {};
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
  // With AVX2 (AVX-512): eight (sixteen) ChaCha20 blocks at a time (a last partial group through a
  // keystream buffer);
  // in the authenticated mode Poly1305 runs between the rounds, over the ciphertext.
  int32_t CounterBlocks(uint8_t* data, int32_t blocks, TCounterUse use) override;

private:
  void SetCounter(uint32_t value);

  // The AVX2 and AVX-512 paths, chosen when the key is set.
  bool avx2_ = false;
  bool avx512_ = false;

  TPoly1305 poly_;
};

// The ChaCha20 block function: 64 keystream bytes from 16 state words.
void ChaCha20Block(const uint32_t state[16], uint8_t out[64]);

}  // namespace zbx::secure
