#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/utf8_validation.h"
#include "platform/cpu_features.h"

using namespace zbx;

namespace {

bool HasAvx2() { return platform::DetectCpuFeatures().avx2; }

bool Portable(const std::vector<uint8_t>& b) { return IsWellFormedUtf8Portable(b.data(), b.size()); }
bool Avx2(const std::vector<uint8_t>& b) { return IsWellFormedUtf8Avx2(b.data(), b.size()); }

// ASCII filler of `size` bytes with `sequence` written at `at`.
std::vector<uint8_t> Placed(size_t size, size_t at, const std::vector<uint8_t>& sequence) {
  std::vector<uint8_t> bytes(size, 'a');
  for (size_t i = 0; i < sequence.size(); ++i) bytes[at + i] = sequence[i];
  return bytes;
}

}  // namespace

// Both kernels (the AVX2 one where the processor has it) answer as Python's strict UTF-8 decoder
// for each case, wherever it stands in texts of every length up to three blocks (across a block's
// edge, at the end, in a padded short text).
TEST(Utf8Validation, KernelsAgreeOnTheStrictDecodersCases) {
  const bool avx2 = HasAvx2();
  struct Case {
    std::vector<uint8_t> bytes;
    bool wellFormed;
  } cases[] = {
      {{0xC3, 0xA9}, true},
      {{0xE2, 0x82, 0xAC}, true},
      {{0xF0, 0x9F, 0x98, 0x80}, true},
      {{0xEF, 0xBF, 0xBF}, true},
      {{0xF4, 0x8F, 0xBF, 0xBF}, true},  // U+10FFFF
      {{0xED, 0x9F, 0xBF}, true},        // U+D7FF
      {{0xEE, 0x80, 0x80}, true},        // U+E000
      {{0xE0, 0xA0, 0x80}, true},
      {{0xF0, 0x90, 0x80, 0x80}, true},
      {{0xC0, 0x80}, false},  // overlong
      {{0xC1, 0xBF}, false},
      {{0xE0, 0x80, 0x80}, false},
      {{0xE0, 0x9F, 0xBF}, false},
      {{0xF0, 0x80, 0x80, 0x80}, false},
      {{0xF0, 0x8F, 0xBF, 0xBF}, false},
      {{0xED, 0xA0, 0x80}, false},        // a surrogate
      {{0xED, 0xBF, 0xBF}, false},
      {{0xF4, 0x90, 0x80, 0x80}, false},  // beyond U+10FFFF
      {{0xF5, 0x80, 0x80, 0x80}, false},
      {{0xF8, 0x88, 0x80, 0x80, 0x80}, false},
      {{0x80}, false},
      {{0xBF}, false},
      {{0xC3, 0xA9, 0xA9}, false},  // a continuation too many
      {{0xC3}, false},              // cut short
      {{0xE2, 0x82}, false},
      {{0xF0, 0x9F, 0x98}, false},
      {{0xE2, 0x82, 0x41}, false},
      {{0xF0, 0x9F, 0x41, 0x80}, false},
      {{0xC3, 0xC3, 0xA9}, false},
      {{0xFF}, false},
      {{0xFE}, false},
  };
  for (const Case& c : cases) {
    for (size_t size = c.bytes.size(); size <= 96; ++size) {
      for (size_t at = 0; at + c.bytes.size() <= size; ++at) {
        const std::vector<uint8_t> bytes = Placed(size, at, c.bytes);
        ASSERT_EQ(Portable(bytes), c.wellFormed) << testing::PrintToString(c.bytes) << " at " << at << " of " << size;
        if (avx2) ASSERT_EQ(Avx2(bytes), c.wellFormed) << testing::PrintToString(c.bytes) << " at " << at << " of " << size;
      }
    }
  }
}

// Every pair and every sequence of three bytes from a lead, at a block's edge and at the end of a
// short text, and random texts of UTF-8 pieces and stray bytes: the AVX2 kernel answers as the
// portable one.
TEST(Utf8Validation, Avx2KernelAnswersAsThePortableOne) {
  if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
  size_t illFormed = 0;
  for (unsigned a = 0x80; a < 0x100; ++a) {
    for (unsigned b = 0; b < 0x100; ++b) {
      for (size_t at : {size_t{30}, size_t{31}}) {
        const std::vector<uint8_t> bytes = Placed(33, at, {static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
        ASSERT_EQ(Avx2(bytes), Portable(bytes)) << std::hex << a << " " << b << " at " << std::dec << at;
      }
      if (a < 0xE0) continue;
      for (unsigned c = 0x70; c < 0xD0; ++c) {
        const std::vector<uint8_t> bytes =
            Placed(35, 31, {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)});
        const bool portable = Portable(bytes);
        illFormed += portable ? 0 : 1;
        ASSERT_EQ(Avx2(bytes), portable) << std::hex << a << " " << b << " " << c;
      }
    }
  }
  EXPECT_GT(illFormed, 0u);
  const std::vector<std::vector<uint8_t>> pieces = {
      {'x'}, {' '}, {0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}, {0xED, 0x9F, 0xBF},
      {0x80}, {0xC3}, {0xE2, 0x82}, {0xED, 0xA0, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0xFF}};
  std::mt19937 random(192);
  size_t wellFormed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes;
    const size_t count = random() % 40;
    // Mostly well-formed pieces, so that a stray one lands anywhere in long texts too.
    for (size_t i = 0; i < count; ++i) {
      const auto& piece = pieces[random() % 100 < 97 ? random() % 6 : random() % pieces.size()];
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    const bool portable = Portable(bytes);
    wellFormed += portable ? 1 : 0;
    ASSERT_EQ(Avx2(bytes), portable) << testing::PrintToString(bytes);
  }
  EXPECT_GT(wellFormed, 1000u);
  EXPECT_LT(wellFormed, 19000u);
}
