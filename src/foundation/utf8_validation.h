// Whether bytes are well-formed UTF-8: a portable kernel and an AVX2 one that tests 32 bytes at a
// time, chosen by the processor features in force (platform/cpu_features.h). Used by
// IsWellFormedUtf8 (utf_text.h) and its tests.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zbx {

// The portable kernel: an all-ASCII text by the high bits of its words, any other byte by byte.
bool IsWellFormedUtf8Portable(const uint8_t* bytes, size_t size);
// The AVX2 kernel: the lead, continuation and range rules of each byte pair looked up by nibbles
// (three 16-entry tables), with the lengths the leads of the three bytes before call for. Only
// where the processor has AVX2.
bool IsWellFormedUtf8Avx2(const uint8_t* bytes, size_t size);

}  // namespace zbx
