// The random generators: seeding, the shift register, whitening and concurrent use.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "access/random_generator.h"
#include "support/vector_file.h"

namespace zbx {
namespace {

using test::ToHex;

// Writes count bytes from offset 0 into a new buffer; count must not be negative, since it sizes
// the buffer.
TBytes Draw(IScRandom& random, int32_t count) {
  TBytes out(static_cast<size_t>(count));
  random.GetBytesRange(out, 0, count);
  return out;
}

// Opens the register for inspection.
class OpenLFSR : public TScRandomLFSR {
public:
  using TScRandomLFSR::area_;
  using TScRandomLFSR::position_;
  using TScRandomLFSR::Step;
  using TScRandomLFSR::table_;
  // The running total this test compares against draws times block size.
  uint32_t Produced() const { return produced_; }
};

TEST(RandomGenerator, CountBelowOneLeavesTheBufferAlone) {
  TScRandom lcg;
  TScRandomLFSR lfsr;
  for (IScRandom* random : {static_cast<IScRandom*>(&lcg), static_cast<IScRandom*>(&lfsr)}) {
    // The 0xAB fill shows any byte that a zero or negative count would touch.
    TBytes buffer(8, 0xAB);
    random->GetBytes(buffer.data(), 0);
    random->GetBytes(buffer.data(), -5);
    random->GetBytesRange(buffer, 8, 0);
    EXPECT_EQ(ToHex(buffer), "abababababababab");
  }
}

TEST(RandomGenerator, SeedBytesAreSummed) {
  // Register bytes add up modulo 16 positions; the 32-bit state adds 4-byte groups.
  struct Case {
    // Worked sums: the 17th register byte, 2, wraps onto position 0, giving 1+2=3 as in b; for the
    // 32-bit state the groups 1 and 1 give 2 as in b.
    bool lfsr;
    TBytes a, b;
  } cases[] = {{true, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
               {false, {1, 0, 0, 0, 1, 0, 0, 0}, {2, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lfsr ? "LFSR" : "LCG");
    std::unique_ptr<TScRandom> random =
        c.lfsr ? std::unique_ptr<TScRandom>(new TScRandomLFSR) : std::make_unique<TScRandom>();
    random->SeedBytes(c.a);
    TBytes first = Draw(*random, 40);
    random->SeedBytes(c.b);
    EXPECT_EQ(ToHex(Draw(*random, 40)), ToHex(first));
    // A different seed gives a different stream.
    TBytes other = c.b;
    other[0] ^= 0x10;
    random->SeedBytes(other);
    EXPECT_NE(ToHex(Draw(*random, 40)), ToHex(first));
    // Consecutive draws differ.
    random->SeedBytes(c.b);
    // Skipping the first 40 bytes after the same seed must yield a different block.
    Draw(*random, 40);
    EXPECT_NE(ToHex(Draw(*random, 40)), ToHex(first));
  }
}

// Equal seeds in two instances must still give different streams, so seeding alone does not fix
// the output.
TEST(RandomGenerator, SameSeedInTwoGeneratorsDiffers) {
  TBytes seed = {9, 8, 7, 6, 5};
  TScRandomLFSR a, b;
  a.SeedBytes(seed);
  b.SeedBytes(seed);
  EXPECT_NE(ToHex(Draw(a, 32)), ToHex(Draw(b, 32)));
  TScRandom c, d;
  c.SeedBytes(seed);
  d.SeedBytes(seed);
  EXPECT_NE(ToHex(Draw(c, 32)), ToHex(Draw(d, 32)));
}

TEST(RandomGenerator, FeedbackTableOfE1) {
  OpenLFSR random;
  // The taps are E1 with its bits reversed: 87.
  EXPECT_EQ(random.table_[1], 0x87);
  // Entries are linear in their index: index 2 doubles 0x87 to 0x10E, and index 3 is the XOR of
  // entries 1 and 2.
  EXPECT_EQ(random.table_[2], 0x10E);
  EXPECT_EQ(random.table_[0x80], 0x4380);
  EXPECT_EQ(random.table_[3], 0x87 ^ 0x10E);
  EXPECT_EQ(random.table_[0xFF], 0x7D7D);
}

TEST(RandomGenerator, StepWritesBackToFront) {
  OpenLFSR random;
  // Each register byte holds 0x10 plus its index, so the output shows which positions were read.
  for (int i = 0; i < 16; ++i) random.area_[i] = static_cast<uint8_t>(0x10 + i);
  random.position_ = 0;
  uint8_t out[5];
  random.Step(out, 5);
  // Five bytes from position 0 come out in reverse, 0x14 down to 0x10, and position moves on to 5.
  EXPECT_EQ(ToHex(out, 5), "1413121110");
  EXPECT_EQ(random.position_, 5);
  // The byte handed out is replaced by the low byte of its product; the high byte goes
  // into the register byte before it (byte 15 for position 0).
  auto low = [&](int v) { return static_cast<uint8_t>(random.table_[v]); };
  auto high = [&](int v) { return static_cast<uint8_t>(random.table_[v] >> 8); };
  EXPECT_EQ(random.area_[15], 0x1F ^ high(0x10));
  EXPECT_EQ(random.area_[0], low(0x10) ^ high(0x11));
  EXPECT_EQ(random.area_[3], low(0x13) ^ high(0x14));
  EXPECT_EQ(random.area_[4], low(0x14));
  // Byte 5 was never handed out, so it keeps its fill.
  EXPECT_EQ(random.area_[5], 0x15);
}

TEST(RandomGenerator, EightThreadsShareOneGenerator) {
  OpenLFSR random;
  // Eight threads draw 2000 blocks of 16 bytes each on one generator and reseed it every 500
  // draws.
  constexpr int kThreads = 8, kDraws = 2000, kSize = 16;
  std::vector<std::vector<TBytes>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) {
        drawn[t].push_back(Draw(random, kSize));
        if (i % 500 == 0) random.SeedBytes({static_cast<uint8_t>(t), static_cast<uint8_t>(i)});
      }
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : drawn)
    for (const TBytes& b : list) distinct.insert(ToHex(b));
  // 8 × 2000 × 16 = 256000 bytes must be counted, so every concurrent draw is tallied.
  EXPECT_EQ(random.Produced(), static_cast<uint32_t>(kThreads * kDraws * kSize));
  // More than 14400 of the 16000 blocks must be distinct.
  EXPECT_GT(distinct.size(), static_cast<size_t>(kThreads * kDraws * 9 / 10));
}

TEST(RandomGenerator, ProcessGeneratorExists) {
  ASSERT_NE(ProcessRandom(), nullptr);
  // Two successive draws from the generator ProcessRandom returns must differ.
  TBytes a = Draw(*ProcessRandom(), 16), b = Draw(*ProcessRandom(), 16);
  EXPECT_NE(ToHex(a), ToHex(b));
}

}  // namespace
}  // namespace zbx
