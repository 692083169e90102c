// The code of decimal_text.h: decimal text into a decimal record (at most 64 significant digits). Used by the
// foundation, the type map, the SQL engine and the DBF engine.
#include "foundation/decimal_text.h"

#include <algorithm>
#include <string>

#include "foundation/format_settings.h"
#include "foundation/utf_text.h"

namespace zbx {
namespace {

constexpr size_t kMaxTextLength = 255;
constexpr int kWindow = 65;
constexpr char kSkipped = 'S';  // a thousand separator among the digits
constexpr char kForeign = 'F';  // another passed-over separator among the digits

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void SetZero(Bcd& value) {
  value = Bcd{};
  value.Precision = 1;
}

// The digits of the stretch [first, last] of a part; false for a foreign separator in it.
bool StretchDigits(const std::string& part, size_t first, size_t last, std::string& digits) {
  for (size_t i = first; i <= last; ++i) {
    if (IsDigit(part[i]))
      digits += part[i];
    else if (part[i] == kForeign)
      return false;
  }
  return true;
}

}  // namespace

bool TryParseDecimalText(std::string_view text, Bcd& value, char16_t decimalSeparator,
                         char16_t thousandSeparator, bool* truncated) {
  // Any character other than '0' or a blank past the 255th sets the truncation flag. This is
  // worked out before the cut, because the cut throws those characters away.
  bool dropped = text.size() > kMaxTextLength &&
                 text.substr(kMaxTextLength).find_first_not_of("0 ") != std::string_view::npos;
  text = text.substr(0, std::min(text.size(), kMaxTextLength));
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // Only '-' makes the value negative; a '+' is consumed and has no other effect.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  enum { kInteger, kFraction, kExponent } part = kInteger;
  std::string integerPart, fractionPart;
  int exponent = 0;
  bool exponentNegative = false, exponentDigitSeen = false;
  // A three-state scan (integer, fraction, exponent) copies digits and separator markers into two
  // strings. It stops at the first other character, which is accepted only if nothing but blanks
  // follows it.
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      if (part == kInteger) {
        integerPart += c;
      } else if (part == kFraction) {
        fractionPart += c;
      } else {
        // Leading zeros of the exponent are skipped. They do not count toward the 1000 limit, and
        // a sign is still accepted after them, since the sign branch below needs exponentDigitSeen
        // false.
        if (c != '0') exponentDigitSeen = true;
        if (exponentDigitSeen) {
          exponent = exponent * 10 + (c - '0');
          if (exponent >= 1000) return false;
        }
      }
    } else if (c == ',' || c == '.') {
      // Only ',' and '.' can ever match a separator here, so a separator outside ASCII is never
      // recognised. A ',' or '.' inside the exponent that is not the decimal separator is ignored.
      if (static_cast<char16_t>(c) == decimalSeparator) {
        // A second decimal separator, or one after the exponent mark, fails the reading.
        if (part != kInteger) return false;
        part = kFraction;
      } else if (part != kExponent) {
        (part == kInteger ? integerPart : fractionPart) +=
            static_cast<char16_t>(c) == thousandSeparator ? kSkipped : kForeign;
      }
    } else if (c == 'E' || c == 'e') {
      if (part == kExponent) return false;
      part = kExponent;
    } else if ((c == '+' || c == '-') && part == kExponent && !exponentDigitSeen) {
      exponentNegative = c == '-';
    } else {
      if (text.find_first_not_of(' ', i) != std::string_view::npos) return false;
      break;
    }
  }

  // Integer part: first non-zero digit to last digit; fraction: first digit to last non-zero.
  std::string digits;
  int pointPos = 0;
  // The integer stretch runs from the first non-zero digit to the last digit. Leading zeros, and
  // any markers before them, are never checked.
  const size_t intFirst = integerPart.find_first_of("123456789");
  if (intFirst != std::string::npos) {
    const size_t intLast = integerPart.find_last_of("0123456789");
    if (!StretchDigits(integerPart, intFirst, intLast, digits)) return false;
  }
  // The point lies after the integer's significant digits. Fraction digits appended next keep
  // their leading zeros, so that a value such as "0.05" keeps its scale.
  pointPos = static_cast<int>(digits.size());
  const size_t fracFirst = fractionPart.find_first_of("0123456789");
  // The fraction stretch ends at the last non-zero digit. An all-zero fraction adds nothing.
  const size_t fracLast = fractionPart.find_last_of("123456789");
  if (fracFirst != std::string::npos && fracLast != std::string::npos &&
      !StretchDigits(fractionPart, fracFirst, fracLast, digits))
    return false;
  // The exponent moves the point. For "1.5e2" the digits are "15" and pointPos goes from 1 to 3.
  pointPos += exponentNegative ? -exponent : exponent;

  // Normalise: no leading zeros, no trailing fraction zeros.
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  // Leading zeros come only from a fraction with no integer digits. For "0.05" the digits "05"
  // become "5" and pointPos becomes -1.
  pointPos -= static_cast<int>(lead);
  // Zeros after the point are removed. Zeros that stand before the point remain, so "1.5e2" keeps
  // the digits "15" with pointPos 3.
  while (!digits.empty() && static_cast<int>(digits.size()) > std::max(pointPos, 0) && digits.back() == '0')
    digits.pop_back();
  // The flag is written here so that the all-zero return below also reports it. It is written
  // again after the fraction cut.
  if (truncated) *truncated = dropped;
  if (digits.empty()) {
    SetZero(value);
    return true;
  }
  if (pointPos > kWindow) return false;
  const int intCount = std::max(pointPos, 0);
  if (intCount > Bcd::kMaxDigits) return false;
  // Lay the digits out: integer digits (zero-filled up to the point), then the fraction.
  std::string laid;
  // A point before the first digit needs zeros in front. pointPos -1 with "5" gives "05": no
  // integer digits and 2 places.
  if (pointPos < 0) laid.assign(static_cast<size_t>(-pointPos), '0');
  laid += digits;
  // Zeros are filled in up to the point: "15" with pointPos 3 becomes "150" with 0 places.
  if (static_cast<int>(laid.size()) < intCount) laid.append(static_cast<size_t>(intCount) - laid.size(), '0');
  int places = static_cast<int>(laid.size()) - intCount;
  // The places are capped by the window, by the places field of the record and by the room left
  // after the integer digits.
  places = std::min({places, kWindow, static_cast<int>(Bcd::kPlacesMask), Bcd::kMaxDigits - intCount});
  // A non-zero digit beyond the cut marks the result truncated.
  if (laid.find_first_not_of('0', static_cast<size_t>(intCount + places)) != std::string::npos) dropped = true;
  laid.resize(static_cast<size_t>(intCount + places));
  // The cut can leave zeros at the end of the fraction; they are stripped so that places stays
  // minimal.
  while (places > 0 && laid.back() == '0') {
    laid.pop_back();
    --places;
  }
  if (truncated) *truncated = dropped;
  // Every kept digit can be zero when all significant digits lay beyond the cut. The value then
  // reads as zero, and the truncation flag is set.
  if (laid.find_first_not_of('0') == std::string::npos) {
    SetZero(value);
    return true;
  }
  Bcd result{};
  // Digits are stored most significant first, starting at index 0.
  for (size_t k = 0; k < laid.size(); ++k) result.SetDigit(static_cast<int>(k), static_cast<uint8_t>(laid[k] - '0'));
  result.Precision = static_cast<uint8_t>(laid.size());
  // The sign flag and the count of places share one byte.
  result.SignSpecialPlaces = static_cast<uint8_t>((negative ? Bcd::kNegative : 0) | places);
  value = result;
  return true;
}

bool TryParseDecimalText(std::string_view text, Bcd& value, bool* truncated) {
  const TFormatSettings& s = DefaultFormatSettings();
  return TryParseDecimalText(text, value, s.DecimalSeparator, s.ThousandSeparator, truncated);
}

std::string BcdToText(const Bcd& value, char16_t decimalSeparator) {
  std::string out;
  if (value.IsNegative()) out.push_back('-');
  // The digit count can be lower than the number of places. intDigits is then negative and leading
  // fraction zeros are printed. Precision 1, places 3, digit 7 gives "0." then two zeros, then
  // "7": "0.007".
  int precision = value.DigitCount();
  int places = value.Places();
  int intDigits = precision - places;
  if (intDigits <= 0) {
    out.push_back('0');
  } else {
    for (int i = 0; i < intDigits; ++i) out.push_back(static_cast<char>('0' + value.Digit(i)));
  }
  if (places > 0) {
    AppendUtf8(out, decimalSeparator);
    for (int i = intDigits; i < 0; ++i) out.push_back('0');
    for (int i = intDigits < 0 ? 0 : intDigits; i < precision; ++i)
      out.push_back(static_cast<char>('0' + value.Digit(i)));
  }
  return out;
}

std::string BcdToText(const Bcd& value) { return BcdToText(value, DefaultFormatSettings().DecimalSeparator); }

}  // namespace zbx
