// Branch-free Montgomery arithmetic modulo an odd number on fixed-width 64-bit limbs, for the
// prime-field curves' secret paths.
#include "secure/base/ec_fixed_field.h"

#include "platform/secure_wipe.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

using u128 = unsigned __int128;

// Packs 32-bit words, least significant first, two per limb: words {0x1, 0x2} give limb 0 =
// 0x0000000200000001.
TFieldLimbs LimbsFromWords(const uint32_t* words, int count) {
  TFieldLimbs r{};
  for (int i = 0; i < count; ++i) r[i / 2] |= static_cast<uint64_t>(words[i]) << (32 * (i % 2));
  return r;
}

}  // namespace

void TScFixedModulus::Init(const TBigInteger& m) {
  // Odd with at least 2 bits rules out 1, so m runs from 3 to below 2^576.
  if (m.IsNegative() || !m.IsOdd() || m.BitCount() < 2 || m.BitCount() > 64 * kECMaxLimbs)
    throw EScError(seInvalidInputArgs);
  bits_ = m.BitCount();
  // A 256-bit m gives 4 limbs, so R = 2^256.
  limbs_ = (bits_ + 63) / 64;
  m_ = LimbsFromWords(m.Data(), m.DataLength());
  // -m^-1 mod 2^64 by Newton's iteration.
  uint64_t inv = 1;
  // An odd m makes 1 its inverse modulo 2; each step doubles the correct low bits, so seven steps
  // cover all 64.
  for (int i = 0; i < 7; ++i) inv *= 2 - m_[0] * inv;
  // Negated so that in Mul adding q * m clears the lowest word.
  m0inv_ = 0 - inv;
  // one_ is R mod m and rr_ is R^2 mod m, so ToMont's Mul(a, R^2) gives a * R.
  auto r = TBigInteger::CreateFromInt64(1)->ShiftLeft(64 * limbs_)->Mod(m);
  auto r2 = TBigInteger::CreateFromInt64(1)->ShiftLeft(128 * limbs_)->Mod(m);
  one_ = LimbsFromWords(r->Data(), r->DataLength());
  rr_ = LimbsFromWords(r2->Data(), r2->DataLength());
  // m - 2 is the Fermat exponent Invert uses.
  auto e = m.AddInt64(-2);
  exponent_ = LimbsFromWords(e->Data(), e->DataLength());
}

// Needs a < 2m; a carry means the true value exceeds 2^(64n), so a - m is right even though the
// subtraction borrowed.
void TScFixedModulus::ReduceOnce(TFieldLimbs& r, const TFieldLimbs& a, uint64_t carry) const {
  TFieldLimbs s{};
  uint64_t borrow = 0;
  for (int i = 0; i < limbs_; ++i) {
    u128 d = static_cast<u128>(a[i]) - m_[i] - borrow;
    s[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  uint64_t mask = MaskOf((carry | (borrow ^ 1)) & 1);
  for (int i = 0; i < limbs_; ++i) r[i] = (s[i] & mask) | (a[i] & ~mask);
}

void TScFixedModulus::Add(TFieldLimbs& r, const TFieldLimbs& a, const TFieldLimbs& b) const {
  TFieldLimbs t{};
  uint64_t carry = 0;
  for (int i = 0; i < limbs_; ++i) {
    u128 s = static_cast<u128>(a[i]) + b[i] + carry;
    t[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
  // Both inputs below m keep the sum below 2m, so one conditional subtraction suffices.
  ReduceOnce(r, t, carry);
}

void TScFixedModulus::Sub(TFieldLimbs& r, const TFieldLimbs& a, const TFieldLimbs& b) const {
  TFieldLimbs t{};
  uint64_t borrow = 0;
  for (int i = 0; i < limbs_; ++i) {
    u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
    t[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  // On a borrow m is added back; the carry out of that addition cancels the earlier wrap and is
  // dropped.
  uint64_t mask = MaskOf(borrow);
  uint64_t carry = 0;
  for (int i = 0; i < limbs_; ++i) {
    u128 s = static_cast<u128>(t[i]) + (m_[i] & mask) + carry;
    r[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
}

// Each outer step adds a * b[i], adds q * m to zero the low word and shifts down one limb; after n
// steps t = (ab + Qm) / R < 2m, and t[n] is the carry for ReduceOnce.
void TScFixedModulus::Mul(TFieldLimbs& r, const TFieldLimbs& a, const TFieldLimbs& b) const {
  uint64_t t[kECMaxLimbs + 2] = {};
  const int n = limbs_;
  for (int i = 0; i < n; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < n; ++j) {
      u128 x = static_cast<u128>(a[j]) * b[i] + t[j] + carry;
      t[j] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    u128 x = static_cast<u128>(t[n]) + carry;
    t[n] = static_cast<uint64_t>(x);
    t[n + 1] = static_cast<uint64_t>(x >> 64);
    uint64_t q = t[0] * m0inv_;
    x = static_cast<u128>(q) * m_[0] + t[0];
    carry = static_cast<uint64_t>(x >> 64);
    for (int j = 1; j < n; ++j) {
      x = static_cast<u128>(q) * m_[j] + t[j] + carry;
      t[j - 1] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    x = static_cast<u128>(t[n]) + carry;
    t[n - 1] = static_cast<uint64_t>(x);
    t[n] = t[n + 1] + static_cast<uint64_t>(x >> 64);
  }
  TFieldLimbs low{};
  for (int i = 0; i < n; ++i) low[i] = t[i];
  ReduceOnce(r, low, t[n]);
  platform::SecureWipe(t, sizeof t);
}

// A Montgomery product with plain 1 gives a / R, leaving Montgomery form.
void TScFixedModulus::FromMont(TFieldLimbs& r, const TFieldLimbs& a) const {
  TFieldLimbs one{};
  one[0] = 1;
  Mul(r, a, one);
}

void TScFixedModulus::Invert(TFieldLimbs& r, const TFieldLimbs& a) const {
  TFieldLimbs acc = one_;
  // Scans every bit of 64 * limbs_; leading zero bits only square one_, which stays one_, and the
  // branch reads only the public exponent.
  for (int bit = 64 * limbs_ - 1; bit >= 0; --bit) {
    Mul(acc, acc, acc);
    if ((exponent_[bit / 64] >> (bit % 64)) & 1) Mul(acc, acc, a);
  }
  r = acc;
}

uint64_t TScFixedModulus::IsZeroMask(const TFieldLimbs& a) const {
  uint64_t any = 0;
  for (int i = 0; i < limbs_; ++i) any |= a[i];
  // (any | -any) has its top bit set exactly when any is not 0.
  return MaskOf(((any | (0 - any)) >> 63) ^ 1);
}

// XOR then a zero test, so equal inputs give all-ones with no early exit.
uint64_t TScFixedModulus::EqualMask(const TFieldLimbs& a, const TFieldLimbs& b) const {
  TFieldLimbs d{};
  for (int i = 0; i < limbs_; ++i) d[i] = a[i] ^ b[i];
  return IsZeroMask(d);
}

// A borrow out of a - m means a < m.
uint64_t TScFixedModulus::BelowModulusMask(const TFieldLimbs& a) const {
  uint64_t borrow = 0;
  for (int i = 0; i < limbs_; ++i) {
    u128 d = static_cast<u128>(a[i]) - m_[i] - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  return MaskOf(borrow);
}

// Shifts the next bit in, most significant first; with acc below m, 2acc + 1 is below 2m. Words
// {5}, m = 3: acc 1, 2, then 5 - 3 = 2. The result is plain, not Montgomery.
void TScFixedModulus::ReduceWords(TFieldLimbs& r, const uint32_t* words, int count) const {
  TFieldLimbs acc{};
  for (int bit = 32 * count - 1; bit >= 0; --bit) {
    uint64_t in = (words[bit / 32] >> (bit % 32)) & 1;
    TFieldLimbs t{};
    uint64_t carry = in;
    for (int i = 0; i < limbs_; ++i) {
      t[i] = (acc[i] << 1) | carry;
      carry = acc[i] >> 63;
    }
    ReduceOnce(acc, t, carry);
  }
  r = acc;
}

TFieldLimbs TScFixedModulus::LimbsOf(const TBigInteger& value) const {
  // The bound is on the word count, not the value, so an oversized value with few words is still
  // accepted.
  if (value.IsNegative() || value.DataLength() > 2 * limbs_) throw EScError(seInvalidInputArgs);
  return LimbsFromWords(value.Data(), value.DataLength());
}

// Big-endian bytes, limb 0 in the last eight; the buffer is wiped once the result is built.
TBigIntegerPtr TScFixedModulus::ToBigInteger(const TFieldLimbs& a) const {
  std::vector<uint8_t> bytes(static_cast<size_t>(limbs_) * 8);
  for (int i = 0; i < limbs_; ++i)
    for (int j = 0; j < 8; ++j) bytes[bytes.size() - 1 - (8 * i + j)] = static_cast<uint8_t>(a[i] >> (8 * j));
  auto result = TBigInteger::CreateFromBytes(bytes);
  platform::SecureWipe(bytes.data(), bytes.size());
  return result;
}

}  // namespace zbx::secure
