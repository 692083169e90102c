// Finite-field Diffie-Hellman: the groups' exponent lengths, exponents drawn at their working
// length (top bits cleared, leading zero words kept), and public values and shared secrets
// against the plain exponentiation, the secret at the prime's full length.
#include "secure/transport/finite_field_dh.h"

#include <gtest/gtest.h>

#include "record_test_support.h"
#include "secure/base/sc_error.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {
namespace {

// Turns the exponent's words back into one integer, four bytes per word, so the tests can compare
// it with plain arithmetic.
TBigIntegerPtr ValueOf(const TDHPrivateExponent& x) {
  return TBigInteger::CreateFromBytes(TBigInteger::BytesOfWords(x.Words, 4 * x.Words.size()));
}

TEST(FiniteFieldDH, ExponentLengthsOfTheGroups) {
  const int32_t expected[] = {225, 275, 325, 375, 400};
  for (int32_t group = 0; group < kFFDHEGroupCount; ++group) EXPECT_EQ(FFDHEExponentBits(group), expected[group]);
  // Group indices outside 0 to kFFDHEGroupCount - 1 throw on either side.
  EXPECT_THROW(FFDHEExponentBits(-1), EScError);
  EXPECT_THROW(FFDHEExponentBits(kFFDHEGroupCount), EScError);
}

TEST(FiniteFieldDH, ExponentsKeepTheirWorkingLength) {
  struct Case {
    int32_t bits;
    uint8_t fill;
    size_t words;
  };
  // Each case gives the exponent bits, the fill byte of the random stream and the words expected;
  // 225 bits need 8 words of 32 (224 would fall one short), and a zero fill still keeps all 8.
  const Case cases[] = {{225, 0xFF, 8}, {225, 0x00, 8}, {8, 0xFF, 1}, {1023, 0xFF, 32}, {1, 0xFF, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits of " + std::to_string(c.fill));
    testing::TStreamRandom random;
    // Enough bytes for the bits, rounded up: 225 bits take 29 bytes, which is 232 bits, so the top
    // 7 must be cleared for an all-ones fill to give 2^225 - 1.
    random.Prefix.assign(static_cast<size_t>(c.bits + 7) / 8, c.fill);
    const TDHPrivateExponent x = DrawDHExponent(random, c.bits);
    EXPECT_EQ(x.Bits, c.bits);
    EXPECT_EQ(x.Words.size(), c.words);
    auto expected = c.fill == 0 ? TBigInteger::CreateFromInt64(0)
                                : TBigInteger::CreateFromInt64(1)->ShiftLeft(c.bits)->AddInt64(-1);
    EXPECT_EQ(ValueOf(x)->Compare(*expected), 0);
  }
  testing::TStreamRandom random;
  EXPECT_THROW(DrawDHExponent(random, 0), EScError);
}

TEST(FiniteFieldDH, PublicValuesAndSharedSecrets) {
  const TBigInteger& p = GetFFDHEPrime(0);
  testing::TStreamRandom random;
  const TDHPrivateExponent a = DrawDHExponent(random, 225), b = DrawDHExponent(random, 225);
  auto ya = DHPublicValue(FFDHEGenerator(), a, p), yb = DHPublicValue(FFDHEGenerator(), b, p);
  // The public value must match g^a mod p from the plain right-to-left exponentiation.
  EXPECT_EQ(ya->Compare(*FFDHEGenerator().ModPowRightToLeft(*ValueOf(a), p)), 0);
  const TBytes ab = DHSharedSecret(*yb, a, p);
  EXPECT_EQ(ab, DHSharedSecret(*ya, b, p));
  // Both sides agree, and the secret is yb^a mod p padded to 256 bytes.
  EXPECT_EQ(ab, yb->ModPowRightToLeft(*ValueOf(a), p)->GetBytesPadded(256));
  // A small secret keeps its leading zero bytes: 2^5 = 32 at 256 bytes.
  TDHPrivateExponent five{{5, 0, 0}, 70};
  TBytes small(256, 0);
  small.back() = 32;
  EXPECT_EQ(DHSharedSecret(*TBigInteger::CreateFromInt64(2), five, p), small);
  // An exponent with no words throws.
  EXPECT_THROW(DHSharedSecret(*ya, TDHPrivateExponent{}, p), EScError);
}

}  // namespace
}  // namespace zbx::secure
