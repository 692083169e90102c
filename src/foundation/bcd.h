// The 34-byte packed decimal record of dtFmtBCD. Used by the foundation, the type map, the SQL engine and the DBF
// engine.
#pragma once
#include <cstdint>

namespace zbx {

// The 34-byte packed decimal record of dtFmtBCD. The value is the first
// Precision digits read as an integer, divided by 10 to the power of the places.
struct Bcd {
  uint8_t Precision;          // decimal digits held, 1..64
  uint8_t SignSpecialPlaces;  // bit 7 negative, bit 6 special, bits 0-5 places
  uint8_t Fraction[32];       // 64 digits, two per byte, first digit in the high nibble

  static constexpr int kMaxDigits = 64;
  static constexpr uint8_t kNegative = 0x80;
  static constexpr uint8_t kSpecial = 0x40;
  static constexpr uint8_t kPlacesMask = 0x3F;

  // Digit i (0..63) regardless of Precision.
  uint8_t Digit(int i) const {
    const uint8_t b = Fraction[i >> 1];
    return (i & 1) ? (b & 0x0F) : (b >> 4);
  }
  void SetDigit(int i, uint8_t d) {
    uint8_t& b = Fraction[i >> 1];
    b = (i & 1) ? static_cast<uint8_t>((b & 0xF0) | (d & 0x0F))
                : static_cast<uint8_t>((b & 0x0F) | (d << 4));
  }
  // The digits held: Precision, a byte above 64 read as 64.
  int DigitCount() const { return Precision < kMaxDigits ? Precision : kMaxDigits; }
  int Places() const { return SignSpecialPlaces & kPlacesMask; }
  bool IsNegative() const { return (SignSpecialPlaces & kNegative) != 0; }
};
static_assert(sizeof(Bcd) == 34, "the decimal record is 34 bytes");
static_assert(alignof(Bcd) == 1, "the decimal record is packed");

// Digits from the first non-zero digit to the last non-zero one, both included
// (0 for zero): 100 gives 1, 0.05 gives 1, 102.30 gives 4.
int32_t GetBcdPrecision(const Bcd& b);

// Digits after the decimal point up to the last non-zero one (0 when the fraction
// is zero or the places exceed the precision). Places are the low seven bits.
int32_t GetBcdUsedScale(const Bcd& b);

// Every digit after the decimal point is zero (places as the low seven bits).
bool IsBcdInteger(const Bcd& b);

// Rescales Source into Dest, truncating toward zero; keeps only the last integer
// digits that fit. False when a non-zero digit was lost. A precision outside
// 0..64 or places outside 0..63 give false and leave Dest untouched.
bool ChangeBcdPrecision(const Bcd& source, Bcd& dest, int32_t newPrecision, int32_t newPlaces);

}  // namespace zbx
