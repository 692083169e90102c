// The code of currency_text.h: currency amounts (a signed 64-bit count of ten-thousandths) as text, both ways
// exact: no step goes through a double. Used by the foundation, the type map and the SQL engine.
#include "foundation/currency_text.h"

#include "foundation/format_settings.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"

namespace zbx {
namespace {

constexpr int kUnitPlaces = 4;  // ten-thousandths

uint64_t PowerOf10(int n) {
  uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

bool TryParseCurrencyText(std::string_view text, int64_t& units, bool& overflow, char16_t decimalSeparator,
                          char16_t thousandSeparator) {
  overflow = false;
  FloatTextDigits d;
  if (!ScanFloatText(text, d, decimalSeparator, thousandSeparator)) return false;
  if (d.Special != FloatTextDigits::kNone) {
    overflow = true;
    return false;
  }
  // The digits read as units: Mantissa x 10^s, then the dropped digits.
  const int64_t s = d.Exponent + kUnitPlaces;
  unsigned __int128 magnitude = 0;
  if (d.Count > 0 && s >= 0) {
    // The 20th digit is a whole unit once s > 0: twenty digits of units exceed the range.
    if (s > FloatTextDigits::kKept || (s > 0 && d.RoundDigit >= 0)) {
      overflow = true;
      return false;
    }
    magnitude = static_cast<unsigned __int128>(d.Mantissa) * PowerOf10(static_cast<int>(s));
    if (s == 0 && d.RoundDigit >= 5) ++magnitude;
  } else if (d.Count > 0) {
    const int64_t k = -s;  // digits of the mantissa below the unit
    if (k <= FloatTextDigits::kKept) magnitude = d.Mantissa / PowerOf10(static_cast<int>(k));
    if (k - 1 <= FloatTextDigits::kKept && (d.Mantissa / PowerOf10(static_cast<int>(k - 1))) % 10 >= 5) ++magnitude;
  }
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (d.Negative ? 1 : 0);
  if (magnitude > limit) {
    overflow = true;
    return false;
  }
  const uint64_t m = static_cast<uint64_t>(magnitude);
  units = d.Negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return true;
}

bool TryParseCurrencyText(std::string_view text, int64_t& units, bool& overflow) {
  const TFormatSettings& fs = DefaultFormatSettings();
  return TryParseCurrencyText(text, units, overflow, fs.DecimalSeparator, fs.ThousandSeparator);
}

std::string CurrencyToText(int64_t units) {
  const uint64_t magnitude = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string text = units < 0 ? "-" : "";
  text += std::to_string(magnitude / 10000);
  const uint64_t fraction = magnitude % 10000;
  if (fraction == 0) return text;
  std::string digits = std::to_string(10000 + fraction).substr(1);  // four digits, leading zeros kept
  while (digits.back() == '0') digits.pop_back();
  AppendUtf8(text, DefaultFormatSettings().DecimalSeparator);
  return text + digits;
}

}  // namespace zbx
