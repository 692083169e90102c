#pragma once
// Arithmetic modulo an odd number of at most 576 bits on fixed-width arrays of 64-bit limbs, in
// Montgomery form, without a branch or a memory address that depends on the values: the field
// and scalar arithmetic of the prime-field curves' secret-scalar paths.
#include <array>
#include <cstdint>

#include "secure/base/big_integer.h"

namespace zbx::secure {

constexpr int kECMaxLimbs = 9;
using TFieldLimbs = std::array<uint64_t, kECMaxLimbs>;

// All-ones when the condition word is 1, zero when it is 0.
inline uint64_t MaskOf(uint64_t bit) { return 0 - bit; }

class TScFixedModulus {
public:
  // m odd, 3 <= m < 2^576 (seInvalidInputArgs otherwise).
  void Init(const TBigInteger& m);

  int Limbs() const { return limbs_; }
  int Bits() const { return bits_; }
  const TFieldLimbs& Modulus() const { return m_; }
  // R mod m: 1 in Montgomery form.
  const TFieldLimbs& One() const { return one_; }

  void Add(TFieldLimbs& r, const TFieldLimbs& a, const TFieldLimbs& b) const;
  void Sub(TFieldLimbs& r, const TFieldLimbs& a, const TFieldLimbs& b) const;
  // a * b / R mod m.
  void Mul(TFieldLimbs& r, const TFieldLimbs& a, const TFieldLimbs& b) const;
  void ToMont(TFieldLimbs& r, const TFieldLimbs& a) const { Mul(r, a, rr_); }
  void FromMont(TFieldLimbs& r, const TFieldLimbs& a) const;
  // a^(m-2) in Montgomery form: the inverse modulo a prime m (0 stays 0). The exponent is public.
  void Invert(TFieldLimbs& r, const TFieldLimbs& a) const;
  // All-ones when a is 0.
  uint64_t IsZeroMask(const TFieldLimbs& a) const;
  // All-ones when a equals b.
  uint64_t EqualMask(const TFieldLimbs& a, const TFieldLimbs& b) const;
  // All-ones when a < m (a of Limbs() limbs).
  uint64_t BelowModulusMask(const TFieldLimbs& a) const;
  // The words (least significant first, any count) reduced modulo m, bit by bit; the count is public.
  void ReduceWords(TFieldLimbs& r, const uint32_t* words, int count) const;
  // A non-negative value below 2^(64 * Limbs()) as limbs (seInvalidInputArgs otherwise); the words
  // read depend only on the value's length.
  TFieldLimbs LimbsOf(const TBigInteger& value) const;
  TBigIntegerPtr ToBigInteger(const TFieldLimbs& a) const;

private:
  // r := a - m when that does not borrow or `carry` is set, else a.
  void ReduceOnce(TFieldLimbs& r, const TFieldLimbs& a, uint64_t carry) const;

  int limbs_ = 0;
  int bits_ = 0;
  TFieldLimbs m_{};
  TFieldLimbs rr_{};
  TFieldLimbs one_{};
  TFieldLimbs exponent_{};  // m - 2
  uint64_t m0inv_ = 0;
};

// r := mask ? a : r, word by word.
inline void Select(TFieldLimbs& r, const TFieldLimbs& a, uint64_t mask) {
  for (int i = 0; i < kECMaxLimbs; ++i) r[i] ^= (r[i] ^ a[i]) & mask;
}

}  // namespace zbx::secure
