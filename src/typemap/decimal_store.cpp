// The code of decimal_store.h: stores of a decimal record into the two decimal target forms. Used within the type
// map.
#include "typemap/decimal_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/byte_order.h"
#include "foundation/decimal_text.h"
#include "foundation/format_settings.h"
#include "foundation/utf_text.h"

namespace zbx {
namespace {

// Integer digits from the first non-zero one (0 when the integer part is zero).
int32_t IntegerDigits(const Bcd& b) {
  const int n = b.DigitCount();
  const int intCount = n - b.Places();
  for (int i = 0; i < intCount; ++i)
    if (b.Digit(i) != 0) return intCount - i;
  return 0;
}

// Fraction digits up to the last non-zero one; places beyond the precision stand for
// leading zeros of the fraction.
int32_t UsedScale(const Bcd& b) {
  const int n = b.DigitCount();
  const int places = b.Places();
  for (int i = n - 1; i >= 0 && i >= n - places; --i)
    if (b.Digit(i) != 0) return i - (n - places) + 1;
  return 0;
}

// The digits a value needs in a decimal target: its integer digits from the first non-zero
// one (trailing integer zeros count: 1200 needs 4) and its fraction digits up to the last
// non-zero one; a value below 1 counts from its first non-zero fraction digit.
int32_t NeededPrecision(const Bcd& b) {
  const int32_t intDigits = IntegerDigits(b);
  return intDigits > 0 ? intDigits + UsedScale(b) : GetBcdPrecision(b);
}

// The largest value of a target of the given precision and scale, with a sign.
Bcd LargestBcd(int32_t precision, int32_t scale, bool negative) {
  Bcd b{};
  const int32_t places = std::clamp(scale, 0, static_cast<int32_t>(Bcd::kPlacesMask));
  const int32_t intDigits = precision - scale;
  int pos = 0;
  if (intDigits > 0) {
    for (int32_t i = 0; i < intDigits && pos < Bcd::kMaxDigits; ++i) b.SetDigit(pos++, 9);
  } else {
    b.SetDigit(pos++, 0);
  }
  int fraction = 0;
  for (; fraction < places && pos < Bcd::kMaxDigits; ++fraction) b.SetDigit(pos++, 9);
  b.Precision = static_cast<uint8_t>(pos);
  b.SignSpecialPlaces = static_cast<uint8_t>((negative ? Bcd::kNegative : 0) | fraction);
  return b;
}

// The record's value times 10000 when it has at most four fraction digits; false when the
// magnitude exceeds 64 bits (`magnitude` holds no meaningful value then).
bool ScaledMagnitude(const Bcd& b, unsigned __int128& magnitude) {
  const int n = b.DigitCount();
  const int places = b.Places();
  constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 64;
  magnitude = 0;
  // Digits up to the fourth fraction digit; missing leading digits are zeros.
  const int last = n - places + 4;  // index one past the 4th fraction digit
  for (int i = std::min(0, n - places); i < last; ++i) {
    const uint8_t d = (i >= 0 && i < n) ? b.Digit(i) : 0;
    magnitude = magnitude * 10 + d;
    if (magnitude >= kLimit) return false;
  }
  return true;
}

}  // namespace

Bcd ZeroFmtBcd() {
  Bcd b{};
  b.Precision = 8;
  b.SignSpecialPlaces = 2;
  return b;
}

bool TryTextToBcd(std::string_view text, Bcd& value, bool* truncated) {
  return TryParseDecimalText(text, value, truncated);
}

TConvertStatus CutToFixedPointScale(int64_t& c, int32_t destLength, int32_t destScale, bool ignoreErrors) {
  if (!(destLength > 0 || destScale > 0) || destScale < 0 || destScale > 3) return csSuccess;
  const int64_t m = ScaleDivisors[static_cast<size_t>(destScale)];
  if (c % m == 0) return csSuccess;
  if (ignoreErrors) c = c / m * m;
  return csInvalidValueScale;
}

TConvertStatus TDecimalStore::StoreBcdAsFixedPoint(const Bcd& value, void* dest, int32_t destLength,
                                                   int32_t destScale, bool ignoreErrors) {
  const Bcd& b = value;
  bool fractionCut = false;
  if (UsedScale(b) > 4) {
    if (!ignoreErrors) return csFractionTruncated;
    fractionCut = true;  // the scaled magnitude keeps four fraction digits
  }
  unsigned __int128 magnitude;
  int64_t v;
  bool outOfRange = false;
  const bool negative = b.IsNegative();
  if (!ScaledMagnitude(b, magnitude) ||
      magnitude > (negative ? static_cast<unsigned __int128>(1) << 63 : (static_cast<unsigned __int128>(1) << 63) - 1)) {
    v = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    outOfRange = true;
  } else {
    const uint64_t m = static_cast<uint64_t>(magnitude);
    v = negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  }
  const TConvertStatus scaleStatus = CutToFixedPointScale(v, destLength, destScale, ignoreErrors);
  if (scaleStatus == csSuccess || ignoreErrors) StoreLE<int64_t>(dest, v);
  if (outOfRange) return csValueOutOfRange;
  if (fractionCut) return csFractionTruncated;
  return scaleStatus;
}

TConvertStatus TDecimalStore::StoreFmtBcd(const Bcd& value, void* dest, int32_t destLength, int32_t destScale,
                                          bool ignoreErrors) {
  Bcd b = value;
  TConvertStatus status = csSuccess;
  if (destLength > 0 || destScale > 0) {
    int32_t p = NeededPrecision(b);
    const int32_t s = UsedScale(b);
    if (destScale >= 0 && destScale < s) {
      status = csInvalidValueScale;
      if (!ignoreErrors) return status;
      ChangeBcdPrecision(b, b, std::max(IntegerDigits(b) + destScale, 1), destScale);
      p = NeededPrecision(b);
    }
    if (destLength >= 0 && destLength < p) {
      status = csValueOutOfRange;
      if (!ignoreErrors) return status;
      b = destLength == 0 ? ZeroFmtBcd() : LargestBcd(destLength, destScale, b.IsNegative());
    }
  }
  std::memcpy(dest, &b, sizeof(Bcd));
  return status;
}

}  // namespace zbx
