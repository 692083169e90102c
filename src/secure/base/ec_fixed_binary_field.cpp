// Branch-free GF(2^m) arithmetic on fixed-width limbs: carry-less products (PCLMULQDQ or masked
// shifts), reduction by the field's polynomial, inversion.
#include "secure/base/ec_fixed_binary_field.h"

#include <immintrin.h>

#include "platform/cpu_features.h"
#include "platform/secure_wipe.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

// t ^= the carry-less products a[i] * b[j] at word i + j, with PCLMULQDQ.
__attribute__((target("pclmul,sse2"))) void ClmulProducts(uint64_t* t, const TFieldLimbs& a, const TFieldLimbs& b, int n) {
  for (int i = 0; i < n; ++i) {
    const __m128i x = _mm_set_epi64x(0, static_cast<long long>(a[i]));
    for (int j = 0; j < n; ++j) {
      const __m128i p = _mm_clmulepi64_si128(x, _mm_set_epi64x(0, static_cast<long long>(b[j])), 0);
      t[i + j] ^= static_cast<uint64_t>(_mm_cvtsi128_si64(p));
      t[i + j + 1] ^= static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p, p)));
    }
  }
}

// The same with one masked shift per bit of b[j].
void MaskedProducts(uint64_t* t, const TFieldLimbs& a, const TFieldLimbs& b, int n) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const uint64_t x = a[i], y = b[j];
      uint64_t lo = x & MaskOf(y & 1), hi = 0;
      for (int bit = 1; bit < 64; ++bit) {
        const uint64_t mask = MaskOf((y >> bit) & 1);
        lo ^= (x << bit) & mask;
        hi ^= (x >> (64 - bit)) & mask;
      }
      t[i + j] ^= lo;
      t[i + j + 1] ^= hi;
    }
  }
}

// t ^= w at bit position p.
inline void XorAt(uint64_t* t, uint64_t w, int p) {
  t[p / 64] ^= w << (p % 64);
  if (p % 64 != 0) t[p / 64 + 1] ^= w >> (64 - p % 64);
}

}  // namespace

void TScFixedBinaryField::Init(const TBigInteger& polynomial) {
  polynomial.PreparePolynomial();
  std::vector<int32_t> exponents = polynomial.GetPolynomialExponents();
  if (exponents.empty() || exponents[0] > 64 * kECMaxLimbs - 1) throw EScError(seInvalidInputArgs);
  m_ = exponents[0];
  limbs_ = (m_ + 63) / 64;
  lowTerms_.assign(exponents.begin() + 1, exponents.end());
  // Whole words fold down in one step when every term lies 64 or more bits below m.
  wordReduction_ = m_ - lowTerms_.front() >= 64;
}

void TScFixedBinaryField::Add(TFieldLimbs& r, const TFieldLimbs& a, const TFieldLimbs& b) const {
  for (int i = 0; i < kECMaxLimbs; ++i) r[i] = a[i] ^ b[i];
}

void TScFixedBinaryField::Mul(TFieldLimbs& r, const TFieldLimbs& a, const TFieldLimbs& b) const {
  uint64_t t[2 * kECMaxLimbs + 1] = {};
  if (platform::CurrentCpuFeatures().pclmul)
    ClmulProducts(t, a, b, limbs_);
  else
    MaskedProducts(t, a, b, limbs_);
  // Fold what lies at m and above down by f; the positions are public.
  if (wordReduction_) {
    for (int i = (2 * m_ - 2) / 64; 64 * i >= m_; --i) {
      const uint64_t w = t[i];
      t[i] = 0;
      for (int e : lowTerms_) XorAt(t, w, 64 * i - m_ + e);
    }
    if (m_ % 64 != 0) {
      const uint64_t w = t[m_ / 64] >> (m_ % 64);
      t[m_ / 64] &= (uint64_t{1} << (m_ % 64)) - 1;
      for (int e : lowTerms_) XorAt(t, w, e);
    }
  } else {
    for (int bit = 2 * m_ - 2; bit >= m_; --bit) {
      const uint64_t set = (t[bit / 64] >> (bit % 64)) & 1;
      t[bit / 64] ^= set << (bit % 64);
      for (int e : lowTerms_) XorAt(t, set, bit - m_ + e);
    }
  }
  for (int i = 0; i < kECMaxLimbs; ++i) r[i] = i < limbs_ ? t[i] : 0;
  platform::SecureWipe(t, sizeof t);
}

void TScFixedBinaryField::Invert(TFieldLimbs& r, const TFieldLimbs& a) const {
  // 2^m - 2 has bits 1 .. m-1 set.
  TFieldLimbs acc{};
  acc[0] = 1;
  for (int bit = m_ - 1; bit >= 1; --bit) {
    Square(acc, acc);
    Mul(acc, acc, a);
  }
  Square(acc, acc);
  r = acc;
}

uint64_t TScFixedBinaryField::IsZeroMask(const TFieldLimbs& a) const {
  uint64_t any = 0;
  for (int i = 0; i < limbs_; ++i) any |= a[i];
  return MaskOf(((any | (0 - any)) >> 63) ^ 1);
}

TFieldLimbs TScFixedBinaryField::LimbsOf(const TBigInteger& value) const {
  if (value.IsNegative() || value.BitCount() > m_) throw EScError(seInvalidInputArgs);
  TFieldLimbs r{};
  for (int i = 0; i < value.DataLength() && i < 2 * kECMaxLimbs; ++i)
    r[i / 2] |= static_cast<uint64_t>(value.Data()[i]) << (32 * (i % 2));
  return r;
}

TBigIntegerPtr TScFixedBinaryField::ToBigInteger(const TFieldLimbs& a) const {
  std::vector<uint8_t> bytes(static_cast<size_t>(limbs_) * 8);
  for (int i = 0; i < limbs_; ++i)
    for (int j = 0; j < 8; ++j) bytes[bytes.size() - 1 - (8 * i + j)] = static_cast<uint8_t>(a[i] >> (8 * j));
  return TBigInteger::CreateFromBytes(bytes);
}

}  // namespace zbx::secure
