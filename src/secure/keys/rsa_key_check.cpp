// Fixed-length checks of an RSA key's private values (see rsa_key_check.h).
#include "secure/keys/rsa_key_check.h"

#include <algorithm>

#include "secure/base/secret_release.h"

namespace zbx::secure {
namespace {

using TWords = TWordArray;

// The value's words, least significant first (DataLength of them: the value's length is public).
TWords WordsOf(const TBigInteger& value) { return TWords(value.Data(), value.Data() + value.DataLength()); }

// The word at i, zero beyond the array (i is a public position).
uint32_t WordAt(const TWords& words, size_t i) { return i < words.size() ? words[i] : 0; }

// x mod m in m's word count, m above 0: one shift and one masked subtraction per bit of x, so
// the remainder stays below m (and below 2m in m's count plus one word) throughout.
TWords Reduce(const TWords& x, const TWords& m) {
  const size_t k = m.size();
  TWords r(k + 1, 0u), t(k + 1, 0u);
  for (size_t bit = 32 * x.size(); bit-- > 0;) {
    uint32_t carry = (x[bit / 32] >> (bit % 32)) & 1u;
    for (size_t i = 0; i <= k; ++i) {
      const uint32_t word = r[i];
      r[i] = (word << 1) | carry;
      carry = word >> 31;
    }
    uint64_t borrow = 0;
    for (size_t i = 0; i <= k; ++i) {
      const uint64_t d = uint64_t{r[i]} - WordAt(m, i) - borrow;
      t[i] = static_cast<uint32_t>(d);
      borrow = (d >> 32) & 1u;
    }
    // Keep r when the subtraction borrowed (r < m), else take r - m.
    const uint32_t keep = 0u - static_cast<uint32_t>(borrow);
    for (size_t i = 0; i <= k; ++i) r[i] = (r[i] & keep) | (t[i] & ~keep);
  }
  r.resize(k);
  return r;
}

TWords Product(const TWords& a, const TWords& b) {
  TWords r(a.size() + b.size(), 0u);
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      const uint64_t t = uint64_t{a[i]} * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    r[i + b.size()] = static_cast<uint32_t>(carry);
  }
  return r;
}

// Zero when a and b are equal (missing words read as zero), without an early exit.
uint32_t Difference(const TWords& a, const TWords& b) {
  uint32_t diff = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) diff |= WordAt(a, i) ^ WordAt(b, i);
  return diff;
}

// Nonzero when the value is zero.
uint32_t ZeroFlag(const TWords& words) {
  uint32_t any = 0;
  for (uint32_t word : words) any |= word;
  return static_cast<uint32_t>((uint64_t{any} - 1) >> 63);
}

// Nonzero unless a < b.
uint32_t NotBelowFlag(const TWords& a, const TWords& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    borrow = ((uint64_t{WordAt(a, i)} - WordAt(b, i) - borrow) >> 32) & 1u;
  return static_cast<uint32_t>(borrow ^ 1u);
}

TWords One(size_t count) {
  TWords one(count, 0u);
  one[0] = 1;
  return one;
}

bool Released(uint32_t flags) {
  ReleaseSecret(&flags, sizeof flags);
  return flags == 0;
}

}  // namespace

bool RSACoefficientFits(const TBigInteger& u, const TBigInteger& p, const TBigInteger& q) {
  if (u.IsNegative() || p.IsNegative() || q.IsNegative()) return false;
  const TWords pWords = WordsOf(p), uWords = WordsOf(u);
  uint32_t flags = ZeroFlag(pWords) | NotBelowFlag(uWords, pWords);
  flags |= Difference(Reduce(Product(uWords, WordsOf(q)), pWords), One(pWords.size()));
  return Released(flags);
}

bool RSAPrimeExponentFits(const TBigInteger& d, const TBigInteger& e, const TBigInteger& p, const TBigInteger* given,
                          TWordArray& exponent) {
  if (d.IsNegative() || e.IsNegative() || p.IsNegative() || (given != nullptr && given->IsNegative())) return false;
  TWords pMinusOne = WordsOf(p);
  uint32_t flags = (pMinusOne[0] & 1u) ^ 1u;  // P even
  pMinusOne[0] &= ~1u;
  flags |= ZeroFlag(pMinusOne);  // P = 1 (or 0)
  exponent = Reduce(WordsOf(d), pMinusOne);
  flags |= Difference(Reduce(Product(WordsOf(e), exponent), pMinusOne), One(pMinusOne.size()));
  if (given != nullptr) flags |= Difference(WordsOf(*given), exponent);
  return Released(flags);
}

}  // namespace zbx::secure
