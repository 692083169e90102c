// TMontgomeryModulus against the big integers' plain arithmetic: moduli of the unrolled and of
// the run-time limb counts, prepared as secret and as public, in their own limb count and in a
// wider R; exponentiation (secret, in pairs and public) on the portable kernel and on the
// processor's path, double-width reduction and modular subtraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "secure/base/big_integer.h"
#include "secure/base/montgomery.h"
#include "secure/base/montgomery_ifma.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

// Limbs as a big integer.
TBigIntegerPtr Value(const TLimbs& limbs) {
  std::vector<uint8_t> bytes(8 * limbs.size());
  for (size_t i = 0; i < limbs.size(); ++i)
    for (size_t b = 0; b < 8; ++b) bytes[bytes.size() - 1 - 8 * i - b] = static_cast<uint8_t>(limbs[i] >> (8 * b));
  return TBigInteger::CreateFromBytes(bytes);
}

TLimbs LimbsOf(const TBigInteger& v, size_t limbs) {
  return TMontgomeryModulus::LimbsOfWords(std::span<const uint32_t>(v.Data(), static_cast<size_t>(v.DataLength())),
                                          limbs);
}

// A random value of `limbs` limbs below `bound` when one is given.
TLimbs Random(std::mt19937_64& rng, size_t limbs, const TBigInteger* bound = nullptr) {
  TLimbs r(limbs);
  for (auto& x : r) x = rng();
  if (bound == nullptr) return r;
  return LimbsOf(*Value(r)->Mod(*bound), limbs);
}

struct Modulus {
  const char* name;
  size_t words;  // 32-bit words of the modulus, top bit set
  size_t extraLimbs;
};

// Runs the body on the portable kernel, then on the processor's paths where it has them.
class Montgomery : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    platform::CpuFeatures all = platform::DetectCpuFeatures();
    platform::SetCpuFeatureOverride(GetParam() ? all : platform::CpuFeatures{});
  }
  void TearDown() override { platform::ClearCpuFeatureOverride(); }
};
INSTANTIATE_TEST_SUITE_P(Paths, Montgomery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hardware" : "Portable"; });

TEST_P(Montgomery, AgreesWithPlainArithmetic) {
  const Modulus moduli[] = {
      {"one word", 1, 0},       {"three words", 3, 0},      {"four limbs", 8, 0},  {"five limbs", 10, 0},
      {"sixteen limbs", 32, 0}, {"seventeen limbs", 34, 0}, {"one word in two limbs", 1, 1},
      {"sixteen limbs in seventeen", 32, 1}, {"forty limbs", 80, 0}, {"fifty-one limbs", 102, 0},
      {"sixty-four limbs", 128, 0}, {"a hundred limbs", 200, 0},
  };
  std::mt19937_64 rng(81);
  for (const Modulus& m : moduli) {
    for (bool secret : {false, true}) {
      SCOPED_TRACE(std::string(m.name) + (secret ? " secret" : " public"));
      std::vector<uint32_t> words(m.words);
      for (auto& w : words) w = static_cast<uint32_t>(rng());
      words[0] |= 1;
      words.back() |= 0x80000000u;
      const TMontgomeryModulus mont(words, (m.words + 1) / 2 + m.extraLimbs, secret);
      const size_t k = mont.Limbs();
      ASSERT_EQ(k, (m.words + 1) / 2 + m.extraLimbs);
      auto n = Value(TMontgomeryModulus::LimbsOfWords(words, k));
      TLimbs out(k);
      for (int round = 0; round < 3; ++round) {
        const TLimbs base = Random(rng, k, n.get());
        // Exponents past the modulus's length, but short enough for the plain reference.
        const size_t bits = static_cast<size_t>(rng() % std::min<size_t>(64 * k + 40, 1200));
        TLimbs exponent = Random(rng, (bits + 63) / 64 + 1);
        // The working length ignores the bits from `bits` up.
        auto e = Value(exponent)->Mod(*TBigInteger::CreateFromInt64(1)->ShiftLeft(static_cast<int32_t>(bits)));
        auto expected = Value(base)->ModPowRightToLeft(*e, *n);
        mont.PowSecret(base.data(), exponent.data(), exponent.size(), bits, out.data());
        EXPECT_EQ(Value(out)->Compare(*expected), 0) << "secret exponent of " << bits << " bits";
        const TLimbs eLimbs = LimbsOf(*e, (bits + 63) / 64 + 1);
        mont.PowPublic(base.data(), eLimbs.data(), eLimbs.size(), out.data());
        EXPECT_EQ(Value(out)->Compare(*expected), 0) << "public exponent of " << bits << " bits";
        // In a pair with a second exponentiation modulo the same modulus.
        const TLimbs base2 = Random(rng, k, n.get()), exponent2 = Random(rng, exponent.size());
        TLimbs out2(k);
        TMontgomeryModulus::PowSecretPair(mont, base.data(), exponent.data(), out.data(), mont, base2.data(),
                                          exponent2.data(), out2.data(), exponent.size(), bits);
        EXPECT_EQ(Value(out)->Compare(*expected), 0) << "first of a pair";
        auto e2 = Value(exponent2)->Mod(*TBigInteger::CreateFromInt64(1)->ShiftLeft(static_cast<int32_t>(bits)));
        EXPECT_EQ(Value(out2)->Compare(*Value(base2)->ModPowRightToLeft(*e2, *n)), 0) << "second of a pair";

        // Double-width values below n * R, the largest included.
        auto nR = n->ShiftLeft(static_cast<int32_t>(64 * k));
        const TLimbs wide = round == 0 ? LimbsOf(*nR->AddInt64(-1), 2 * k) : Random(rng, 2 * k, nR.get());
        TLimbs scratch(mont.ScratchLimbs());
        mont.ReduceDouble(wide.data(), out.data(), scratch.data());
        EXPECT_EQ(Value(out)->Compare(*Value(wide)->Mod(*n)), 0) << "double-width reduction";

        const TLimbs a = Random(rng, k, n.get());
        const TLimbs& b = round == 1 ? a : base;
        mont.SubtractMod(a.data(), b.data(), out.data());
        EXPECT_EQ(Value(out)->Compare(*Value(a)->Subtract(*Value(b))->Mod(*n)), 0) << "subtraction";
      }
    }
  }
}

// The IFMA products end by turning lanes of digit sums back into digits; carries that ripple
// through lanes of 2^52 - 1 (across registers, past lane 64) are too rare for random operands to
// reach, so lanes are built of the values at the edges.
TEST(MontgomeryModulus, IfmaLanesNormaliseKeepingTheValue) {
  if (!platform::DetectCpuFeatures().avx512ifma) GTEST_SKIP() << "no AVX-512 IFMA";
  constexpr uint64_t kDigit = (uint64_t{1} << 52) - 1;
  const uint64_t edges[] = {kDigit, kDigit - 1, kDigit + 1, uint64_t{1} << 52, 0, 1, (uint64_t{1} << 53) + 7};
  std::mt19937_64 rng(52);
  auto valueOf = [](const std::vector<uint64_t>& lanes) {
    auto v = TBigInteger::CreateFromInt64(0);
    for (size_t i = lanes.size(); i-- > 0;) {
      auto lane = TBigInteger::CreateFromBytes(TMontgomeryModulus::BytesOfLimbs(std::span(&lanes[i], 1), 8));
      v = v->ShiftLeft(52)->Add(*lane);
    }
    return v;
  };
  for (int registers = 1; registers <= 16; ++registers) {
    SCOPED_TRACE(std::to_string(registers) + " registers");
    const size_t count = 8 * static_cast<size_t>(registers);
    for (int round = 0; round < 60; ++round) {
      std::vector<uint64_t> lanes(count);
      if (round == 0) {  // one carry that runs through every lane
        std::fill(lanes.begin(), lanes.end(), kDigit);
        lanes[0] = uint64_t{1} << 52;
      } else {
        for (auto& lane : lanes) lane = rng() % 3 == 0 ? rng() >> 4 : edges[rng() % std::size(edges)];
      }
      lanes.back() = 0;  // room for the carry out of the lane below
      auto expected = valueOf(lanes);
      ifma::NormalizeDigits(lanes.data(), registers);
      bool digits = true;
      for (uint64_t lane : lanes) digits &= lane <= kDigit;
      EXPECT_TRUE(digits) << "round " << round;
      EXPECT_EQ(valueOf(lanes)->Compare(*expected), 0) << "round " << round;
    }
  }
}

TEST(MontgomeryModulus, RefusesEvenAndUnitModuli) {
  const std::vector<uint32_t> even{6}, unit{1}, evenLong{2, 1};
  for (bool secret : {false, true}) {
    EXPECT_THROW(TMontgomeryModulus(even, 0, secret), EScError);
    EXPECT_THROW(TMontgomeryModulus(evenLong, 0, secret), EScError);
    EXPECT_THROW(TMontgomeryModulus(std::span<const uint32_t>(), 0, secret), EScError);
  }
  EXPECT_THROW(TMontgomeryModulus(unit, 0, false), EScError);
}

}  // namespace
}  // namespace zbx::secure
