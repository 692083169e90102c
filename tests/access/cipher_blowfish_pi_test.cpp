// The Blowfish tables kept as constants against pi computed here with Machin's formula,
// pi = 16 atan(1/5) - 4 atan(1/239), in fixed point with 32-bit limbs.
#include <gtest/gtest.h>

#include <vector>

#include "access/cipher_blowfish_pi.h"

namespace zbx {
namespace {

using Limbs = std::vector<uint32_t>;  // limb 0 is the integer part, the rest the fraction

// Divides in place from limb `first` on (limbs before it are zero); answers whether the
// value became zero.
bool DivideSmall(Limbs& a, uint32_t divisor, size_t& first) {
  uint64_t rem = 0;
  for (size_t i = first; i < a.size(); ++i) {
    const uint64_t cur = (rem << 32) | a[i];
    a[i] = static_cast<uint32_t>(cur / divisor);
    rem = cur % divisor;
  }
  while (first < a.size() && a[first] == 0) ++first;
  return first == a.size();
}

void MultiplySmall(Limbs& a, uint32_t factor) {
  uint64_t carry = 0;
  for (size_t i = a.size(); i-- > 0;) {
    const uint64_t cur = uint64_t{a[i]} * factor + carry;
    a[i] = static_cast<uint32_t>(cur);
    carry = cur >> 32;
  }
}

void Add(Limbs& a, const Limbs& b, bool subtract) {
  int64_t carry = 0;
  for (size_t i = a.size(); i-- > 0;) {
    int64_t cur = int64_t{a[i]} + (subtract ? -int64_t{b[i]} : int64_t{b[i]}) + carry;
    carry = cur < 0 ? -1 : cur >> 32;
    a[i] = static_cast<uint32_t>(cur - carry * (int64_t{1} << 32));
  }
}

// atan(1/x) = 1/x - 1/(3 x^3) + 1/(5 x^5) - ...
Limbs ArcTanInverse(uint32_t x, size_t limbs) {
  Limbs sum(limbs, 0), power(limbs, 0);
  power[0] = 1;
  size_t first = 0;
  DivideSmall(power, x, first);
  for (uint32_t k = 0;; ++k) {
    Limbs term = power;
    size_t termFirst = first;
    if (DivideSmall(term, 2 * k + 1, termFirst)) break;
    Add(sum, term, k % 2 != 0);
    if (DivideSmall(power, x * x, first)) break;
  }
  return sum;
}

TEST(BlowfishTables, AreTheHexDigitsOfPi) {
  const size_t limbs = 1 + kBlowfishPiWordCount + 4;  // integer limb, the words, guard limbs
  Limbs pi = ArcTanInverse(5, limbs);
  MultiplySmall(pi, 16);
  Limbs part = ArcTanInverse(239, limbs);
  MultiplySmall(part, 4);
  Add(pi, part, true);
  ASSERT_EQ(pi[0], 3u);
  for (int i = 0; i < kBlowfishPiWordCount; ++i)
    ASSERT_EQ(kBlowfishPiWords[i], pi[static_cast<size_t>(i) + 1]) << "word " << i;
  // The published first and last words.
  EXPECT_EQ(kBlowfishPiWords[0], 0x243F6A88u);
  EXPECT_EQ(kBlowfishPiWords[kBlowfishPiWordCount - 1], 0x3AC372E6u);
}

}  // namespace
}  // namespace zbx
