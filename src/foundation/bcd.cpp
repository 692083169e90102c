// The code of bcd.h: the 34-byte packed decimal record of dtFmtBCD. Used by the foundation, the type map, the SQL
// engine and the DBF engine.
#include "foundation/bcd.h"

#include <algorithm>

namespace zbx {
namespace {

// Digit i of the significant digits, 0 outside them.
uint8_t DigitOrZero(const Bcd& b, int i) {
  return i >= 0 && i < b.DigitCount() ? b.Digit(i) : 0;
}

}  // namespace

int32_t GetBcdPrecision(const Bcd& b) {
  const int n = b.DigitCount();
  int first = -1, last = -1;
  for (int i = 0; i < n; ++i) {
    if (b.Digit(i) != 0) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return first < 0 ? 0 : last - first + 1;
}

int32_t GetBcdUsedScale(const Bcd& b) {
  const int n = b.DigitCount();
  const int places = b.SignSpecialPlaces & 0x7F;
  if (places > n) return 0;
  for (int i = n - 1; i >= n - places; --i)
    if (b.Digit(i) != 0) return i - (n - places) + 1;
  return 0;
}

bool IsBcdInteger(const Bcd& b) {
  const int n = b.DigitCount();
  const int places = b.SignSpecialPlaces & 0x7F;
  for (int i = std::max(0, n - places); i < n; ++i)
    if (b.Digit(i) != 0) return false;
  return true;
}

bool ChangeBcdPrecision(const Bcd& source, Bcd& dest, int32_t newPrecision, int32_t newPlaces) {
  if (newPrecision < 0 || newPrecision > Bcd::kMaxDigits) return false;
  if (newPlaces < 0 || newPlaces > Bcd::kPlacesMask) return false;
  const Bcd src = source;  // source and dest may be the same record
  dest = src;
  bool result = true;
  const int oldPrecision = src.DigitCount();
  const int oldPlaces = src.Places();
  if (newPrecision != src.Precision || newPlaces != oldPlaces) {
    // Fraction digits that are cut off.
    for (int i = oldPrecision - 1; i >= oldPrecision - (oldPlaces - newPlaces) && i >= 0; --i)
      if (src.Digit(i) != 0) result = false;
    // Integer digits that disappear (shift > 0) or leading zeros added (shift < 0).
    const int shift = (oldPrecision - oldPlaces) - (newPrecision - newPlaces);
    for (int i = 0; i < shift; ++i)
      if (DigitOrZero(src, i) != 0) result = false;
    for (int k = 0; k < newPrecision; ++k) dest.SetDigit(k, DigitOrZero(src, k + shift));
  }
  for (int k = newPrecision; k < Bcd::kMaxDigits; ++k) dest.SetDigit(k, 0);
  dest.Precision = static_cast<uint8_t>(newPrecision);
  dest.SignSpecialPlaces =
      static_cast<uint8_t>((src.SignSpecialPlaces & Bcd::kNegative) | (newPlaces & Bcd::kPlacesMask));
  return result;
}

}  // namespace zbx
