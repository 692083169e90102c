// The 12-byte key of numeric MDX tags: byte 0 is the decimal exponent e + 0x34. Used by dbf_dbase_tables.cpp and
// mdx_file.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "foundation/bcd.h"

namespace zbx {

// The 12-byte key of numeric MDX tags: byte 0 is the decimal exponent e + 0x34 (the value is
// 0.d1d2d3... x 10^e), byte 1 holds the sign (0x80), the number of digits stored (bits 2-6)
// and bit 0, bytes 2-11 hold up to 20 digits, two per byte, high nibble first.
constexpr int32_t kMDXNumericKeyLength = 12;
using TMDXNumericKey = std::array<uint8_t, kMDXNumericKeyLength>;

// The key of a decimal value, normalised first: no leading zeros, no zeros after the last
// significant fraction digit, at most 20 digits (the rest dropped). Zero is 34 01 and zeros;
// a value too small for the exponent byte encodes as zero.
TMDXNumericKey EncodeNumericKey(const Bcd& value);
// The value of a key: precision max(digit count, exponent), scale precision - exponent.
// Exponents beyond what the decimal record holds are cut to its 64 digits.
Bcd DecodeNumericKey(std::span<const uint8_t, kMDXNumericKeyLength> key);
// Orders two keys by their values (-1, 0, 1), without building decimal records.
int CompareNumericKeys(const uint8_t* a, const uint8_t* b);

}  // namespace zbx
