// The code of utf8_validation.h: the portable and the AVX2 kernel of the UTF-8 validity test.
#include "foundation/utf8_validation.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zbx {

bool IsWellFormedUtf8Portable(const uint8_t* bytes, size_t size) {
  // ASCII throughout, as most stored text is: the high bits of every byte, eight at a time,
  // without a branch per byte.
  {
    uint64_t high = 0;
    if (size >= 8) {
      uint64_t word;
      for (size_t i = 0; size - i >= 8; i += 8) {
        std::memcpy(&word, bytes + i, 8);
        high |= word;
      }
      std::memcpy(&word, bytes + size - 8, 8);  // the last eight, over the words read
      high |= word;
    } else {
      for (size_t i = 0; i < size; ++i) high |= bytes[i];
    }
    if ((high & 0x8080808080808080u) == 0) return true;
  }
  for (size_t i = 0; i < size;) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The sequence's length and the range of its second byte (which rules out overlong forms,
    // surrogates and code points beyond U+10FFFF); later bytes are 0x80..0xBF.
    size_t length;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

#if defined(__x86_64__)
namespace {

// The faults a pair of bytes (the one before, the one tested) may show, one bit each. A pair's
// faults are those all three of its tables (the high and low nibble of the byte before, the high
// nibble of the byte tested) name.
constexpr uint8_t kTooShort = 1 << 0;    // a lead, then no continuation
constexpr uint8_t kTooLong = 1 << 1;     // ASCII, then a continuation
constexpr uint8_t kOverlong3 = 1 << 2;   // E0, then 80..9F
constexpr uint8_t kTooLarge = 1 << 3;    // F4, then 90..BF; F5..FF, then 90..BF
constexpr uint8_t kSurrogate = 1 << 4;   // ED, then A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;   // C0 or C1, then a continuation
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF, then 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;   // F0, then 80..8F
constexpr uint8_t kTwoConts = 1 << 7;    // a continuation, then a continuation
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// Each 16-entry table twice: the shuffle looks up within each 128-bit lane.
#define ZBX_TWICE(...) __VA_ARGS__, __VA_ARGS__

__attribute__((target("avx2"))) inline __m256i Lookup(__m256i table, __m256i nibbles) {
  return _mm256_shuffle_epi8(table, nibbles);
}

__attribute__((target("avx2"))) inline __m256i HighNibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The bytes of `input` moved up by N, the last N of `previous` before them.
template <int N>
__attribute__((target("avx2"))) inline __m256i Before(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

struct TUtf8Checker {
  __m256i error;
  __m256i previous;    // the block before
  __m256i incomplete;  // its leads whose sequences go on past its end

  __attribute__((target("avx2"))) void Check(__m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {
      // ASCII: nothing the block before began may go on into it.
      error = _mm256_or_si256(error, incomplete);
      previous = input;
      incomplete = _mm256_setzero_si256();
      return;
    }
    const __m256i before1 = Before<1>(input, previous);
    const __m256i byte1High = Lookup(
        _mm256_setr_epi8(ZBX_TWICE(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                                   kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                                   kTooShort | kOverlong3 | kSurrogate,
                                   kTooShort | kTooLarge | kTooLarge1000 | kOverlong4)),
        HighNibbles(before1));
    const __m256i byte1Low = Lookup(
        _mm256_setr_epi8(ZBX_TWICE(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                                   kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000,
                                   kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                   kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000)),
        _mm256_and_si256(before1, _mm256_set1_epi8(0x0F)));
    constexpr uint8_t kCont80 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
    constexpr uint8_t kCont90 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
    constexpr uint8_t kContA0 = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
    const __m256i byte2High = Lookup(
        _mm256_setr_epi8(ZBX_TWICE(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                                   kTooShort, static_cast<char>(kCont80), static_cast<char>(kCont90),
                                   static_cast<char>(kContA0), static_cast<char>(kContA0), kTooShort, kTooShort,
                                   kTooShort, kTooShort)),
        HighNibbles(input));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
    // A continuation two or three bytes after a lead of three or four bytes is called for: its
    // kTwoConts bit is no fault there, and a byte there that is none is one.
    const __m256i third = _mm256_subs_epu8(Before<2>(input, previous), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(Before<3>(input, previous), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i calledFor = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(calledFor, special));
    // Leads in the last three bytes whose sequences go past the block.
    const __m256i lastLeads = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    incomplete = _mm256_subs_epu8(input, lastLeads);
    previous = input;
  }
};

#undef ZBX_TWICE

}  // namespace

__attribute__((target("avx2"))) bool IsWellFormedUtf8Avx2(const uint8_t* bytes, size_t size) {
  if (size < 32) {
    // A short text: all-ASCII by a 16- or 8-byte test (two overlapping reads), else padded.
    if (size >= 16) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size - 16));
      if (_mm_movemask_epi8(_mm_or_si128(low, high)) == 0) return true;
    } else if (size >= 8) {
      uint64_t low, high;
      std::memcpy(&low, bytes, 8);
      std::memcpy(&high, bytes + size - 8, 8);
      if (((low | high) & 0x8080808080808080u) == 0) return true;
    } else {
      uint8_t any = 0;
      for (size_t i = 0; i < size; ++i) any |= bytes[i];
      if (any < 0x80) return true;
    }
  } else {
    // All-ASCII, as most stored text is: the high bits of every byte, the last 32 read over the
    // blocks before.
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + size - 32));
    for (size_t i = 0; size - i > 32; i += 32)
      high = _mm256_or_si256(high, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)));
    if (_mm256_movemask_epi8(high) == 0) return true;
  }
  TUtf8Checker checker{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  size_t i = 0;
  for (; size - i >= 32; i += 32) checker.Check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)));
  // The rest after blanks of zeros: a sequence it leaves open meets a zero, which is no continuation.
  if (i < size) {
    alignas(32) uint8_t tail[32] = {};
    std::memcpy(tail, bytes + i, size - i);
    checker.Check(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  const __m256i error = _mm256_or_si256(checker.error, checker.incomplete);
  return _mm256_testz_si256(error, error) != 0;
}
#else
bool IsWellFormedUtf8Avx2(const uint8_t* bytes, size_t size) { return IsWellFormedUtf8Portable(bytes, size); }
#endif

}  // namespace zbx
