#include "access/cipher_rijndael.h"

#include <cstring>

#include "access/cipher_messages.h"
#include "access/crypto_bytes.h"
#include "foundation/errors.h"

namespace zbx {
namespace {

// The S-box and the round tables, computed as FIPS-197 defines them: the S-box is the
// multiplicative inverse in GF(2^8) followed by the affine map; the T-tables fold
// SubBytes, ShiftRows and MixColumns (and their inverses) into one lookup per byte.
// Words are columns in little-endian memory order.
struct AesTables {
  uint8_t sbox[256];
  uint8_t invSbox[256];
  uint32_t te[4][256];
  uint32_t td[4][256];

  static uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    while (b) {
      if (b & 1) p ^= a;
      a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
      b >>= 1;
    }
    return p;
  }

  AesTables() {
    for (int x = 0; x < 256; ++x) {
      uint8_t inv = 0;
      if (x != 0)
        for (int y = 1; y < 256; ++y)
          if (Mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
            inv = static_cast<uint8_t>(y);
            break;
          }
      uint8_t s = inv;
      for (int r = 1; r <= 4; ++r) s ^= static_cast<uint8_t>((inv << r) | (inv >> (8 - r)));
      s ^= 0x63;
      sbox[x] = s;
      invSbox[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
      uint8_t s = sbox[x];
      uint32_t e = Mul(s, 2) | (uint32_t{s} << 8) | (uint32_t{s} << 16) | (uint32_t{Mul(s, 3)} << 24);
      uint8_t i = invSbox[x];
      uint32_t d = Mul(i, 14) | (uint32_t{Mul(i, 9)} << 8) | (uint32_t{Mul(i, 13)} << 16) |
                   (uint32_t{Mul(i, 11)} << 24);
      for (int t = 0; t < 4; ++t) {
        te[t][x] = RotateLeft32(e, 8 * t);
        td[t][x] = RotateLeft32(d, 8 * t);
      }
    }
  }
};

const AesTables& Tables() {
  static const AesTables tables;
  return tables;
}

inline uint32_t SubWord(const AesTables& t, uint32_t w) {
  return t.sbox[w & 0xFF] | (uint32_t{t.sbox[(w >> 8) & 0xFF]} << 8) | (uint32_t{t.sbox[(w >> 16) & 0xFF]} << 16) |
         (uint32_t{t.sbox[w >> 24]} << 24);
}

// InvMixColumns of one column.
inline uint32_t InvMixColumn(const AesTables& t, uint32_t w) {
  return t.td[0][t.sbox[w & 0xFF]] ^ t.td[1][t.sbox[(w >> 8) & 0xFF]] ^ t.td[2][t.sbox[(w >> 16) & 0xFF]] ^
         t.td[3][t.sbox[w >> 24]];
}

// The state is four column words s0..s3. Column C of a round takes row r from column
// (C + r * Step) mod 4: ShiftRows for Step 1, InvShiftRows for Step 3.
struct State {
  uint32_t s0, s1, s2, s3;
  template <int I>
  uint32_t Get() const {
    if constexpr ((I & 3) == 0) return s0;
    else if constexpr ((I & 3) == 1) return s1;
    else if constexpr ((I & 3) == 2) return s2;
    else return s3;
  }
};

template <int Step, int C>
inline uint32_t Column(const uint32_t (&t)[4][256], const State& s, uint32_t key) {
  return t[0][s.Get<C>() & 0xFF] ^ t[1][(s.Get<C + Step>() >> 8) & 0xFF] ^
         t[2][(s.Get<C + 2 * Step>() >> 16) & 0xFF] ^ t[3][s.Get<C + 3 * Step>() >> 24] ^ key;
}

template <int Step, int C>
inline uint32_t LastColumn(const uint8_t* sbox, const State& s, uint32_t key) {
  return (sbox[s.Get<C>() & 0xFF] | (uint32_t{sbox[(s.Get<C + Step>() >> 8) & 0xFF]} << 8) |
          (uint32_t{sbox[(s.Get<C + 2 * Step>() >> 16) & 0xFF]} << 16) |
          (uint32_t{sbox[s.Get<C + 3 * Step>() >> 24]} << 24)) ^
         key;
}

// The cipher (Step 1, the T-tables and the S-box) or the equivalent inverse cipher (Step 3,
// the inverse tables and the inverse S-box) on one block in place.
template <int Step>
void Crypt(uint8_t* block, const uint32_t* rk, int rounds, const uint32_t (&t)[4][256], const uint8_t* sbox) {
  State s{ReadUInt32LE(block) ^ rk[0], ReadUInt32LE(block + 4) ^ rk[1], ReadUInt32LE(block + 8) ^ rk[2],
          ReadUInt32LE(block + 12) ^ rk[3]};
  for (int round = 1; round < rounds; ++round) {
    rk += 4;
    s = State{Column<Step, 0>(t, s, rk[0]), Column<Step, 1>(t, s, rk[1]), Column<Step, 2>(t, s, rk[2]),
              Column<Step, 3>(t, s, rk[3])};
  }
  rk += 4;
  WriteUInt32LE(LastColumn<Step, 0>(sbox, s, rk[0]), block);
  WriteUInt32LE(LastColumn<Step, 1>(sbox, s, rk[1]), block + 4);
  WriteUInt32LE(LastColumn<Step, 2>(sbox, s, rk[2]), block + 8);
  WriteUInt32LE(LastColumn<Step, 3>(sbox, s, rk[3]), block + 12);
}

// Reduction of the four bits shifted out of a GHASH product.
constexpr uint64_t ReductionOf(unsigned bits) {
  uint64_t r = 0;
  for (int b = 0; b < 4; ++b)
    if (bits & (1u << b)) r ^= uint64_t{0xE100} >> (3 - b);
  return r;
}

constexpr uint64_t kLast4[16] = {ReductionOf(0),  ReductionOf(1),  ReductionOf(2),  ReductionOf(3),
                                 ReductionOf(4),  ReductionOf(5),  ReductionOf(6),  ReductionOf(7),
                                 ReductionOf(8),  ReductionOf(9),  ReductionOf(10), ReductionOf(11),
                                 ReductionOf(12), ReductionOf(13), ReductionOf(14), ReductionOf(15)};

}  // namespace

TCipher_Rijndael::TCipher_Rijndael() : TSymmetricAlgorithm(CipherInfo) {
  static_assert(sizeof(Context) == 480);
  SetContext(&context_, sizeof context_);
}

TCipher_Rijndael::~TCipher_Rijndael() {
  std::memset(tableHigh_, 0, sizeof tableHigh_);
  std::memset(tableLow_, 0, sizeof tableLow_);
  std::memset(accumulator_, 0, sizeof accumulator_);
  std::memset(j0_, 0, sizeof j0_);
}

void TCipher_Rijndael::MakeKeySchedule(const uint8_t* key, int32_t length) {
  ZBX_ASSERT(length >= 1 && length <= 32, "CRCipher");
  const AesTables& t = Tables();
  uint8_t padded[32] = {};
  std::memcpy(padded, key, static_cast<size_t>(length));
  int nk = length <= 16 ? 4 : length <= 24 ? 6 : 8;
  rounds_ = nk + 6;
  uint32_t* w = context_.encryptKeys;
  int total = 4 * (rounds_ + 1);
  for (int i = 0; i < nk; ++i) w[i] = ReadUInt32LE(padded + 4 * i);
  uint8_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      temp = SubWord(t, RotateRight32(temp, 8)) ^ rcon;
      rcon = AesTables::Mul(rcon, 2);
    } else if (nk > 6 && i % nk == 4) {
      temp = SubWord(t, temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  std::memset(padded, 0, sizeof padded);
  derivedJ0_ = false;
  // Equivalent inverse cipher: round keys in reverse, the inner ones through InvMixColumns.
  uint32_t* d = context_.decryptKeys;
  for (int r = 0; r <= rounds_; ++r)
    for (int c = 0; c < 4; ++c) {
      uint32_t k = w[4 * (rounds_ - r) + c];
      d[4 * r + c] = (r == 0 || r == rounds_) ? k : InvMixColumn(t, k);
    }
}

void TCipher_Rijndael::EncodeBlock(uint8_t* block, int32_t) {
  const AesTables& t = Tables();
  Crypt<1>(block, context_.encryptKeys, rounds_, t.te, t.sbox);
}

void TCipher_Rijndael::DecodeBlock(uint8_t* block, int32_t) {
  const AesTables& t = Tables();
  Crypt<3>(block, context_.decryptKeys, rounds_, t.td, t.invSbox);
}

void TCipher_Rijndael::PrepareGCM() {
  CheckKeySet();
  uint8_t h[16] = {};
  EncodeBlock(h, 0);
  uint64_t vh = ReadUInt64BE(h), vl = ReadUInt64BE(h + 8);
  tableHigh_[0] = tableLow_[0] = 0;
  tableHigh_[8] = vh;
  tableLow_[8] = vl;
  // Index bits are reversed: 8 holds H itself, 4 holds H * x, 2 H * x^2, 1 H * x^3.
  for (int i = 4; i > 0; i >>= 1) {
    uint64_t carry = (vl & 1) ? uint64_t{0xE1000000} << 32 : 0;
    vl = (vh << 63) | (vl >> 1);
    vh = (vh >> 1) ^ carry;
    tableHigh_[i] = vh;
    tableLow_[i] = vl;
  }
  for (int i = 2; i <= 8; i *= 2)
    for (int j = 1; j < i; ++j) {
      tableHigh_[i + j] = tableHigh_[i] ^ tableHigh_[j];
      tableLow_[i + j] = tableLow_[i] ^ tableLow_[j];
    }
  std::memset(h, 0, sizeof h);
}

void TCipher_Rijndael::GHashMultiply() {
  // Four bits at a time from the last byte to the first: shift the product by x^4,
  // reduce the bits shifted out, add the table's multiple of H for the next nibble.
  const uint8_t* x = accumulator_;
  uint64_t zh = tableHigh_[x[15] & 0x0F], zl = tableLow_[x[15] & 0x0F];
  auto step = [&](unsigned nibble) {
    uint64_t rem = zl & 0x0F;
    zl = (zh << 60) | (zl >> 4);
    zh = (zh >> 4) ^ (kLast4[rem] << 48) ^ tableHigh_[nibble];
    zl ^= tableLow_[nibble];
  };
  step(x[15] >> 4);
  for (int i = 14; i >= 0; --i) {
    step(x[i] & 0x0F);
    step(x[i] >> 4);
  }
  WriteUInt64BE(zh, accumulator_);
  WriteUInt64BE(zl, accumulator_ + 8);
}

void TCipher_Rijndael::UpdateGCM(const uint8_t* buffer, int32_t count) {
  XorBuffer(accumulator_, 0, buffer, count);
  GHashMultiply();
}

void TCipher_Rijndael::SetIVBuffer(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (count <= 0) throw Exception(SInvalidIV);
  derivedJ0_ = false;
  if (mode_ != cmGCM) {
    TSymmetricAlgorithm::SetIVBuffer(buffer, offset, count);
    return;
  }
  const uint8_t* iv = buffer + offset;
  if (count == 12) {
    std::memcpy(iv_.data(), iv, 12);
    WriteUInt32BE(1, iv_.data(), 12);
    return;
  }
  CheckKeySet();
  std::memset(accumulator_, 0, sizeof accumulator_);
  for (int32_t done = 0; done < count; done += 16) UpdateGCM(iv + done, std::min(16, count - done));
  uint8_t lengths[16] = {};
  WriteUInt64BE(static_cast<uint64_t>(count) * 8, lengths + 8);
  UpdateGCM(lengths, 16);
  std::memcpy(j0_, accumulator_, 16);
  std::memcpy(iv_.data(), j0_, 16);
  derivedJ0_ = true;
}

void TCipher_Rijndael::StartGCM() {
  // Every call is one whole message: the counter starts again at J0.
  if (derivedJ0_)
    std::memcpy(iv_.data(), j0_, 16);
  else
    WriteUInt32BE(1, iv_.data(), 12);
  std::memcpy(tag_, iv_.data(), 16);
  EncodeBlock(tag_, 0);
  std::memset(accumulator_, 0, sizeof accumulator_);
  auto aadLength = static_cast<int32_t>(aad_.size());
  for (int32_t done = 0; done < aadLength; done += 16) UpdateGCM(aad_.data() + done, std::min(16, aadLength - done));
}

void TCipher_Rijndael::FinishGCM(int64_t count) {
  uint8_t lengths[16];
  WriteUInt64BE(static_cast<uint64_t>(aad_.size()) * 8, lengths);
  WriteUInt64BE(static_cast<uint64_t>(count) * 8, lengths + 8);
  UpdateGCM(lengths, 16);
  XorBuffer(tag_, 0, accumulator_, 16);
}

}  // namespace zbx
