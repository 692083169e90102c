#include "secure/base/ec_fixed_binary_field.h"

#include "platform/secure_wipe.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {

void TScFixedBinaryField::Init(const TBigInteger& polynomial) {
  polynomial.PreparePolynomial();
  std::vector<int32_t> exponents = polynomial.GetPolynomialExponents();
  if (exponents.empty() || exponents[0] > 64 * kECMaxLimbs - 1) throw EScError(seInvalidInputArgs);
  m_ = exponents[0];
  limbs_ = (m_ + 63) / 64;
  lowTerms_.assign(exponents.begin() + 1, exponents.end());
}

void TScFixedBinaryField::Add(TLimbs& r, const TLimbs& a, const TLimbs& b) const {
  for (int i = 0; i < kECMaxLimbs; ++i) r[i] = a[i] ^ b[i];
}

void TScFixedBinaryField::Mul(TLimbs& r, const TLimbs& a, const TLimbs& b) const {
  uint64_t t[2 * kECMaxLimbs] = {};
  for (int i = 0; i < limbs_; ++i) {
    for (int j = 0; j < limbs_; ++j) {
      // The 128-bit carry-less product of a[i] and b[j], one masked shift per bit of b[j].
      uint64_t lo = 0, hi = 0;
      const uint64_t x = a[i], y = b[j];
      lo ^= x & MaskOf(y & 1);
      for (int bit = 1; bit < 64; ++bit) {
        uint64_t mask = MaskOf((y >> bit) & 1);
        lo ^= (x << bit) & mask;
        hi ^= (x >> (64 - bit)) & mask;
      }
      t[i + j] ^= lo;
      t[i + j + 1] ^= hi;
    }
  }
  // Fold the bits at m and above down, one bit position at a time (positions are public).
  for (int bit = 2 * m_ - 2; bit >= m_; --bit) {
    const uint64_t set = (t[bit / 64] >> (bit % 64)) & 1;
    t[bit / 64] ^= set << (bit % 64);
    for (int e : lowTerms_) {
      const int to = bit - m_ + e;
      t[to / 64] ^= set << (to % 64);
    }
  }
  for (int i = 0; i < kECMaxLimbs; ++i) r[i] = i < limbs_ ? t[i] : 0;
  platform::SecureWipe(t, sizeof t);
}

void TScFixedBinaryField::Invert(TLimbs& r, const TLimbs& a) const {
  // 2^m - 2 has bits 1 .. m-1 set.
  TLimbs acc{};
  acc[0] = 1;
  for (int bit = m_ - 1; bit >= 1; --bit) {
    Square(acc, acc);
    Mul(acc, acc, a);
  }
  Square(acc, acc);
  r = acc;
}

uint64_t TScFixedBinaryField::IsZeroMask(const TLimbs& a) const {
  uint64_t any = 0;
  for (int i = 0; i < limbs_; ++i) any |= a[i];
  return MaskOf(((any | (0 - any)) >> 63) ^ 1);
}

TLimbs TScFixedBinaryField::LimbsOf(const TBigInteger& value) const {
  if (value.IsNegative() || value.BitCount() > m_) throw EScError(seInvalidInputArgs);
  TLimbs r{};
  for (int i = 0; i < value.DataLength() && i < 2 * kECMaxLimbs; ++i)
    r[i / 2] |= static_cast<uint64_t>(value.Data()[i]) << (32 * (i % 2));
  return r;
}

TBigIntegerPtr TScFixedBinaryField::ToBigInteger(const TLimbs& a) const {
  std::vector<uint8_t> bytes(static_cast<size_t>(limbs_) * 8);
  for (int i = 0; i < limbs_; ++i)
    for (int j = 0; j < 8; ++j) bytes[bytes.size() - 1 - (8 * i + j)] = static_cast<uint8_t>(a[i] >> (8 * j));
  return TBigInteger::CreateFromBytes(bytes);
}

}  // namespace zbx::secure
