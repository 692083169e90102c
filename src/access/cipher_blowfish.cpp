// The code of cipher_blowfish.h: Blowfish: 64-bit blocks of two big-endian words, keys of 4 to 56 bytes. Used by
// the data-access framework and the secure package.
#include "access/cipher_blowfish.h"

#include "access/cipher_blowfish_pi.h"
#include "access/crypto_bytes.h"

namespace zbx {

TCipher_Blowfish::TCipher_Blowfish() : TSymmetricAlgorithm(CipherInfo) {
  // The context is (4 × 256 + 18) words of 4 bytes, which is 4168 bytes, the size passed to
  // SetContext.
  static_assert(sizeof(Context) == 4168);
  SetContext(&context_, sizeof context_);
}

void TCipher_Blowfish::EncryptWords(uint32_t& left, uint32_t& right) const {
  const auto& s = context_.s;
  const uint32_t* p = context_.p;
  uint32_t l = left, r = right;
  // Each pass does two rounds, sixteen in all. A half is XORed with a P word; its four bytes, high
  // to low, then index the four S-boxes, which are combined as add, XOR, add and XORed into the
  // other half.
  for (int i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= ((s[0][l >> 24] + s[1][(l >> 16) & 0xFF]) ^ s[2][(l >> 8) & 0xFF]) + s[3][l & 0xFF];
    r ^= p[i + 1];
    l ^= ((s[0][r >> 24] + s[1][(r >> 16) & 0xFF]) ^ s[2][(r >> 8) & 0xFF]) + s[3][r & 0xFF];
  }
  // Crossing the halves while applying P[17] and P[16] undoes the swap of the last round.
  left = r ^ p[17];
  right = l ^ p[16];
}

void TCipher_Blowfish::EncodeBlock(uint8_t* block, int32_t) {
  uint32_t l = ReadUInt32BE(block), r = ReadUInt32BE(block + 4);
  EncryptWords(l, r);
  WriteUInt32BE(l, block, 0);
  WriteUInt32BE(r, block, 4);
}

void TCipher_Blowfish::DecryptWords(uint32_t& left, uint32_t& right) const {
  const auto& s = context_.s;
  const uint32_t* p = context_.p;
  uint32_t l = left, r = right;
  // Runs the same rounds with the P words taken from 17 down to 2, so it undoes EncryptWords.
  for (int i = 17; i > 1; i -= 2) {
    l ^= p[i];
    r ^= ((s[0][l >> 24] + s[1][(l >> 16) & 0xFF]) ^ s[2][(l >> 8) & 0xFF]) + s[3][l & 0xFF];
    r ^= p[i - 1];
    l ^= ((s[0][r >> 24] + s[1][(r >> 16) & 0xFF]) ^ s[2][(r >> 8) & 0xFF]) + s[3][r & 0xFF];
  }
  left = r ^ p[0];
  right = l ^ p[1];
}

void TCipher_Blowfish::DecodeBlock(uint8_t* block, int32_t) {
  uint32_t l = ReadUInt32BE(block), r = ReadUInt32BE(block + 4);
  DecryptWords(l, r);
  WriteUInt32BE(l, block, 0);
  WriteUInt32BE(r, block, 4);
}

void TCipher_Blowfish::LoadInitialTables() {
  const uint32_t* digits = kBlowfishPiWords;
  for (int i = 0; i < 18; ++i) context_.p[i] = digits[i];
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 256; ++i) context_.s[b][i] = digits[18 + 256 * b + i];
}

void TCipher_Blowfish::XorKeyIntoP(const uint8_t* key, int32_t length) {
  int32_t k = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t word = 0;
    // Key bytes repeat cyclically, four per big-endian word: a 5-byte key k0..k4 gives P[0] from
    // k0 k1 k2 k3 and P[1] from k4 k0 k1 k2.
    for (int j = 0; j < 4; ++j, k = (k + 1) % length) word = (word << 8) | key[k];
    context_.p[i] ^= word;
  }
}

void TCipher_Blowfish::RekeyTables() {
  uint32_t l = 0, r = 0;
  // An all-zero block is encrypted again and again, each result overwriting the next two words of
  // P and then of each S-box. Later encryptions therefore already use replaced words, in 9 + 4 ×
  // 128 = 521 encryptions.
  for (int i = 0; i < 18; i += 2) {
    EncryptWords(l, r);
    context_.p[i] = l;
    context_.p[i + 1] = r;
  }
  for (auto& box : context_.s)
    for (int i = 0; i < 256; i += 2) {
      EncryptWords(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
}

void TCipher_Blowfish::MakeKeySchedule(const uint8_t* key, int32_t length) {
  LoadInitialTables();
  XorKeyIntoP(key, length);
  RekeyTables();
}

}  // namespace zbx
