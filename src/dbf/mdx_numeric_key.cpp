// The code of mdx_numeric_key.h: the 12-byte key of numeric MDX tags: byte 0 is the decimal exponent e + 0x34. Used
// by dbf_dbase_tables.cpp and mdx_file.cpp.
#include "dbf/mdx_numeric_key.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"

namespace zbx {
namespace {

// Key byte 0 stores the exponent plus 0x34. Exponent 0 is stored as 0x34, and the byte can hold
// exponents from -52 to 203.
constexpr int kExponentBias = 0x34;
// Bytes 2-11 of the key hold two digits each, so a key carries at most 20 digits.
constexpr int kKeyDigits = 20;

// A value as 0.digits x 10^exponent, digits without leading or trailing zeros; zero has none.
struct NumericParts {
  bool Negative = false;
  int Exponent = 0;
  int Count = 0;
  uint8_t Digits[Bcd::kMaxDigits] = {};
};

// Each leading zero that is dropped lowers the exponent by one, so the value stays the same. For
// example, digits 0,0,1,2 with exponent 2 (0.0012 x 10^2) become 1,2 with exponent 0. Trailing
// zeros are dropped without changing the exponent. Zero gets a plus sign and exponent 0, so every
// zero compares equal.
void Normalize(NumericParts& parts) {
  int first = 0;
  while (first < parts.Count && parts.Digits[first] == 0) ++first;
  if (first > 0) {
    std::memmove(parts.Digits, parts.Digits + first, static_cast<size_t>(parts.Count - first));
    parts.Count -= first;
    parts.Exponent -= first;
  }
  while (parts.Count > 0 && parts.Digits[parts.Count - 1] == 0) --parts.Count;
  if (parts.Count == 0) {
    parts.Negative = false;
    parts.Exponent = 0;
  }
}

NumericParts PartsOfKey(const uint8_t* key) {
  NumericParts parts;
  const int exponent = key[0] - kExponentBias;
  const int digitCount = (key[1] >> 2) & 0x1F;
  parts.Negative = (key[1] & 0x80) != 0;
  parts.Exponent = exponent;
  // Reads at least as many nibbles as the exponent, clamped to 0..20. Extra zero nibbles change
  // nothing, because Normalize removes trailing zeros.
  parts.Count = std::clamp(std::max(digitCount, exponent), 0, kKeyDigits);
  for (int i = 0; i < parts.Count; ++i) {
    uint8_t b = key[2 + i / 2];
    parts.Digits[i] = static_cast<uint8_t>((i & 1) ? (b & 0x0F) : (b >> 4));
  }
  Normalize(parts);
  return parts;
}

}  // namespace

// The record is its digits read as an integer divided by 10^places, so as 0.digits x 10^e the
// exponent is count - places. For example, 123.45 (5 digits, 2 places) gives exponent 3, byte 0 =
// 0x37, byte 1 = 0x15 and digit bytes 12 34 50.
TMDXNumericKey EncodeNumericKey(const Bcd& value) {
  NumericParts parts;
  parts.Count = value.DigitCount();
  for (int i = 0; i < parts.Count; ++i) parts.Digits[i] = value.Digit(i);
  parts.Negative = value.IsNegative();
  parts.Exponent = parts.Count - value.Places();
  Normalize(parts);
  // Cutting the digits to 20 can expose new trailing zeros; the next line removes them so the
  // stored count ends on a non-zero digit.
  parts.Count = std::min(parts.Count, kKeyDigits);
  while (parts.Count > 0 && parts.Digits[parts.Count - 1] == 0) --parts.Count;
  // An exponent below -52 does not fit byte 0, so the value becomes zero. An exponent above 203
  // raises instead.
  if (parts.Exponent + kExponentBias < 0) parts = NumericParts();  // too small for the exponent byte
  if (parts.Exponent + kExponentBias > 0xFF) throw Exception("Numeric key overflow");

  TMDXNumericKey key{};
  key[0] = static_cast<uint8_t>(parts.Exponent + kExponentBias);
  // A count of at most 20 fits the five bits 2-6.
  key[1] = static_cast<uint8_t>((parts.Negative ? 0x80 : 0) | (parts.Count << 2) | 1);
  for (int i = 0; i < parts.Count; ++i)
    key[2 + i / 2] |= static_cast<uint8_t>((i & 1) ? parts.Digits[i] : parts.Digits[i] << 4);
  return key;
}

// For example, exponent 3 with digits 12345 gives precision 5 and places 2, which is 123.45.
// Exponent -2 with digit 5 gives precision 1 and places 3, which is 0.005. Exponent 7 with digits
// 12 gives precision 7, places 0 and 1200000, because the unset digits stay zero from value{}.
Bcd DecodeNumericKey(std::span<const uint8_t, kMDXNumericKeyLength> key) {
  NumericParts parts = PartsOfKey(key.data());
  Bcd value{};
  if (parts.Count == 0) {
    value.Precision = 1;
    return value;
  }
  // Precision max(count, exponent) with scale precision - exponent, both within the record.
  int count = std::min(parts.Count, Bcd::kMaxDigits - 1 + std::min(parts.Exponent, 0));
  // With an exponent of -63 or less no digit fits, so the result is zero.
  if (count <= 0) {
    value.Precision = 1;
    return value;
  }
  // An exponent above 64 caps the precision at 64 and leaves places at 0.
  int precision = std::min(std::max(count, parts.Exponent), static_cast<int>(Bcd::kMaxDigits));
  int places = std::max(precision - parts.Exponent, 0);
  value.Precision = static_cast<uint8_t>(precision);
  value.SignSpecialPlaces = static_cast<uint8_t>((parts.Negative ? Bcd::kNegative : 0) | places);
  for (int i = 0; i < count && i < precision; ++i) value.SetDigit(i, parts.Digits[i]);
  return value;
}

// Both keys are normalised, so their first digits are non-zero. With equal signs, a larger
// exponent means a larger magnitude. For example, 0.5 x 10^2 (50) beats 0.99 x 10^1 (9.9). Equal
// exponents compare digit by digit, with missing digits read as 0. For negative values the
// magnitude result is negated.
int CompareNumericKeys(const uint8_t* a, const uint8_t* b) {
  NumericParts x = PartsOfKey(a), y = PartsOfKey(b);
  const int sx = x.Count == 0 ? 0 : (x.Negative ? -1 : 1);
  const int sy = y.Count == 0 ? 0 : (y.Negative ? -1 : 1);
  if (sx != sy) return sx < sy ? -1 : 1;
  if (sx == 0) return 0;
  int magnitude = 0;
  if (x.Exponent != y.Exponent) {
    magnitude = x.Exponent < y.Exponent ? -1 : 1;
  } else {
    const int n = std::max(x.Count, y.Count);
    for (int i = 0; i < n && magnitude == 0; ++i) {
      uint8_t dx = i < x.Count ? x.Digits[i] : 0, dy = i < y.Count ? y.Digits[i] : 0;
      if (dx != dy) magnitude = dx < dy ? -1 : 1;
    }
  }
  return sx < 0 ? -magnitude : magnitude;
}

}  // namespace zbx
