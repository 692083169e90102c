// The code of cipher_des.h: DES (FIPS 46-3): 8-byte keys (parity bits ignored), 64-bit blocks. Used by the data-
// access framework and the secure package.
#include "access/cipher_des.h"

#include <cstring>

#include "access/crypto_bytes.h"
#include "foundation/errors.h"

namespace zbx {
namespace {

// FIPS 46-3 tables; bit positions count from 1 at the most significant bit.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// These are the left rotations per round of the two 28-bit key halves; they add up to 28.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9, 10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Permutes the `inBits` high-order bits of `in` by `table` (1-based source positions).
uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
  // Output bits are built most significant first. A table entry of 1 takes the top bit of the
  // inBits-wide input, and an entry equal to inBits takes its lowest bit.
  uint64_t out = 0;
  for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
  return out;
}

// SP[j][x]: S-box j on the 6-bit group x, its 4 bits placed for S-box j and passed
// through P, so that one round is eight lookups.
struct DesTables {
  uint32_t sp[8][64];
  // fp is the inverse of IP, filled in the constructor.
  uint8_t fp[64];

  DesTables() {
    for (int j = 0; j < 8; ++j)
      for (int x = 0; x < 64; ++x) {
        // The outer bits of the 6-bit group select the row and the middle four the column: x = 33
        // (100001) gives row 3, column 0.
        int row = ((x >> 4) & 2) | (x & 1), column = (x >> 1) & 15;
        // S-box j's 4 bits go to bits 31 - 4j down to 28 - 4j, so S-box 0 fills the top nibble
        // before P is applied.
        uint64_t placed = static_cast<uint64_t>(kS[j][row * 16 + column]) << (28 - 4 * j);
        sp[j][x] = static_cast<uint32_t>(Permute(placed, 32, kP, 32));
      }
    // Setting fp[kIP[i] - 1] = i + 1 inverts IP, so the final permutation undoes the initial one.
    for (int i = 0; i < 64; ++i) fp[kIP[i] - 1] = static_cast<uint8_t>(i + 1);
  }
};

const DesTables& Tables() {
  // Built once, on the first call; C++ makes this static initialization thread-safe.
  static const DesTables tables;
  return tables;
}

}  // namespace

TCipher_1DES::TCipher_1DES(const TCipherInfo& info) : TSymmetricAlgorithm(info) {
  // The subkey tables are registered as the context, with the size that the cipher info gives.
  SetContext(tables_, static_cast<size_t>(info.ContextSize));
}

void TCipher_1DES::MakeSubkeys(const uint8_t* key, int32_t offset, SubkeyTable& table, bool decrypt) {
  uint64_t k = ReadUInt64BE(key + offset);
  // PC1 keeps 56 of the 64 key bits, which split into halves c (high 28) and d (low 28).
  uint64_t cd = Permute(k, 64, kPC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0x0FFFFFFF);
  for (int round = 0; round < 16; ++round) {
    // Both halves rotate left within 28 bits, and the mask drops whatever spills past bit 27; a
    // rotation by 2 is c << 2 | c >> 26.
    c = ((c << kShifts[round]) | (c >> (28 - kShifts[round]))) & 0x0FFFFFFF;
    d = ((d << kShifts[round]) | (d >> (28 - kShifts[round]))) & 0x0FFFFFFF;
    uint64_t subkey = Permute((uint64_t{c} << 28) | d, 56, kPC2, 48);
    // Decrypt tables store the round subkeys in reverse, so ProcessBlock runs the same forward
    // loop for both directions.
    uint8_t* groups = table[decrypt ? 15 - round : round];
    // The 48-bit subkey splits into eight 6-bit groups, with group 0 the top six bits; group j
    // meets S-box j in ProcessBlock.
    for (int j = 0; j < 8; ++j) groups[j] = static_cast<uint8_t>((subkey >> (42 - 6 * j)) & 0x3F);
  }
}

void TCipher_1DES::ProcessBlock(uint8_t* block, const SubkeyTable& table) {
  const DesTables& t = Tables();
  uint64_t v = Permute(ReadUInt64BE(block), 64, kIP, 64);
  uint32_t l = static_cast<uint32_t>(v >> 32), r = static_cast<uint32_t>(v);
  for (int round = 0; round < 16; ++round) {
    // E expansion: R32, R1 .. R32, R1 as a 34-bit sequence, 6 bits per S-box.
    uint64_t e = (uint64_t{r & 1} << 33) | (uint64_t{r} << 1) | (r >> 31);
    uint32_t f = 0;
    // Each S-box input is a 6-bit window of e, stepping 4 bits so that neighbours overlap by 2,
    // XORed with that round's key group. The eight lookups are XORed into f.
    for (int j = 0; j < 8; ++j) f ^= t.sp[j][((e >> (28 - 4 * j)) & 0x3F) ^ table[round][j]];
    // This is the Feistel step: the new right half is the old left XOR f, and the new left half is
    // the old right.
    uint32_t next = l ^ f;
    l = r;
    r = next;
  }
  // Writing the halves as right then left undoes the swap of the last round before the final
  // permutation.
  WriteUInt64BE(Permute((uint64_t{r} << 32) | l, 64, t.fp, 64), block);
}

void TCipher_1DES::MakeKeySchedule(const uint8_t* key, int32_t length) {
  // Single DES takes exactly 8 key bytes. Both tables come from the same key, one per direction.
  ZBX_ASSERT(length == 8, "CRCipher");
  MakeSubkeys(key, 0, tables_[0], false);
  MakeSubkeys(key, 0, tables_[1], true);
}

// The count argument is ignored; each call transforms one 8-byte block in place.
void TCipher_1DES::EncodeBlock(uint8_t* block, int32_t) { ProcessBlock(block, tables_[0]); }
void TCipher_1DES::DecodeBlock(uint8_t* block, int32_t) { ProcessBlock(block, tables_[1]); }

TCipher_3DES::TCipher_3DES() : TCipher_1DES(CipherInfo) {}

void TCipher_3DES::MakeKeySchedule(const uint8_t* key, int32_t length) {
  ZBX_ASSERT(length == 16 || length == 24, "CRCipher");
  // A 16-byte key reuses the first key as the third (k3 = 0); a 24-byte key takes the third key
  // from bytes 16 to 23.
  int32_t k3 = length == 24 ? 16 : 0;
  // Tables 0 to 2 encrypt with key 1, decrypt with key 2 and encrypt with key 3. Tables 3 to 5 run
  // the reverse: decrypt with key 3, encrypt with key 2, decrypt with key 1.
  MakeSubkeys(key, 0, tables_[0], false);
  MakeSubkeys(key, 8, tables_[1], true);
  MakeSubkeys(key, k3, tables_[2], false);
  MakeSubkeys(key, k3, tables_[3], true);
  MakeSubkeys(key, 8, tables_[4], false);
  MakeSubkeys(key, 0, tables_[5], true);
}

void TCipher_3DES::EncodeBlock(uint8_t* block, int32_t) {
  for (int i = 0; i < 3; ++i) ProcessBlock(block, tables_[i]);
}

void TCipher_3DES::DecodeBlock(uint8_t* block, int32_t) {
  for (int i = 3; i < 6; ++i) ProcessBlock(block, tables_[i]);
}

}  // namespace zbx
