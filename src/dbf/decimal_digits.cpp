// The code of decimal_digits.h: numbers as their decimal digits, rounded in decimal. Used by dbf_table_values.cpp
// and dbf_expression_calculator.cpp.
#include "dbf/decimal_digits.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "dbf/dbf_variant.h"
#include "foundation/bcd_variant.h"
#include "foundation/decimal_text.h"
#include "foundation/number_text.h"
#include "foundation/variant_convert.h"

namespace zbx {
namespace {

// Leading zeros are removed and Point is moved left by their count; trailing zeros are removed and
// Point stays. For example, "00120" with Point 3 (1.2) becomes "12" with Point 1. Zero ends as no
// digits, positive, Point 0.
void NormaliseDigits(DecimalDigits& n) {
  size_t lead = 0;
  while (lead < n.Digits.size() && n.Digits[lead] == '0') ++lead;
  n.Digits.erase(0, lead);
  n.Point -= static_cast<int64_t>(lead);
  while (!n.Digits.empty() && n.Digits.back() == '0') n.Digits.pop_back();
  if (n.Digits.empty()) {
    n.Negative = false;
    n.Point = 0;
  }
}

}  // namespace

bool DecimalDigitsOfInteger(int64_t value, DecimalDigits& n) {
  char digits[24];
  // Negating in unsigned arithmetic keeps the most negative int64 exact.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  n.Negative = value < 0;
  n.Digits.assign(digits, end);
  n.Point = static_cast<int64_t>(n.Digits.size());
  NormaliseDigits(n);
  return true;
}

// Point counts the digits before the decimal point, and an exponent shifts it. For example,
// "-12.50e1" gives digits 1250, Point 2+1=3, normalised to 125 (-125). The parse fails on no
// digits, an empty exponent or one longer than 6 characters, a non-digit in the exponent, or any
// text left over.
bool ParseDecimalDigits(std::string_view text, DecimalDigits& n) {
  size_t i = 0;
  n = DecimalDigits();
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) n.Negative = text[i++] == '-';
  bool any = false, point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      n.Digits.push_back(c);
      if (!point) ++n.Point;
      any = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    int64_t exponent;
    std::string_view rest = text.substr(i + 1);
    if (rest.empty() || rest.size() > 6) return false;
    for (size_t k = rest[0] == '-' || rest[0] == '+' ? 1 : 0; k < rest.size(); ++k)
      if (rest[k] < '0' || rest[k] > '9') return false;
    if (!TryParseIntegerText(rest, exponent)) return false;
    n.Point += exponent;
    i = text.size();
  }
  if (i != text.size()) return false;
  NormaliseDigits(n);
  return true;
}

bool DecimalDigitsOfDouble(double d, DecimalDigits& n) {
  if (!std::isfinite(d)) return false;
  char buffer[64];
  // Scientific form gives the shortest digits that read back as the same double, and
  // ParseDecimalDigits then takes them apart.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific).ptr;
  return ParseDecimalDigits(std::string_view(buffer, static_cast<size_t>(end - buffer)), n);
}

bool DecimalDigitsOfNumber(const Variant& value, DecimalDigits& n) {
  // Boolean counts as an integer, and a BCD value goes through its text with '.' as the point.
  // Float kinds go through double; any other kind fails.
  if (VarIsIntegerKind(value) || value.Type() == varBoolean) return DecimalDigitsOfInteger(VarToInt64(value), n);
  if (VarIsFMTBcd(value)) return ParseDecimalDigits(BcdToText(VarToBcd(value), u'.'), n);
  if (!VarIsFloatKind(value)) return false;
  return DecimalDigitsOfDouble(VarToDouble(value), n);
}

// For example, 123.45 is digits 12345 with Point 3. With decimals 1, keep is 4; the dropped '5'
// rounds up, giving "123.5". For 9.99 with 1 decimal, the carry through the nines adds a leading 1
// and Point becomes 2, giving "10.0".
std::string RoundedFixedText(DecimalDigits n, int32_t decimals) {
  // Keep the digits up to the last decimal place; round on the first one dropped.
  const int64_t keep = n.Point + decimals;
  if (keep < static_cast<int64_t>(n.Digits.size())) {
    const bool up = keep >= 0 && n.Digits[static_cast<size_t>(keep)] >= '5';
    n.Digits.resize(keep > 0 ? static_cast<size_t>(keep) : 0);
    if (keep < 0) n.Point = -decimals;
    if (up) {
      size_t i = n.Digits.size();
      while (i > 0 && n.Digits[i - 1] == '9') n.Digits[--i] = '0';
      if (i == 0) {
        n.Digits.insert(n.Digits.begin(), '1');
        ++n.Point;
      } else {
        ++n.Digits[i - 1];
      }
    }
    // A result rounded to all zeros loses its sign: -0.004 with 2 decimals gives "0.00".
    if (std::all_of(n.Digits.begin(), n.Digits.end(), [](char c) { return c == '0'; })) n.Negative = false;
  }
  std::string whole, fraction;
  for (int64_t k = 0; k < std::max<int64_t>(n.Point, 0); ++k)
    whole.push_back(k < static_cast<int64_t>(n.Digits.size()) ? n.Digits[static_cast<size_t>(k)] : '0');
  if (whole.empty()) whole.push_back('0');
  // Positions past the digits, or before them, are filled with zeros. For example, digits 12 with
  // Point 4 give "1200".
  for (int64_t k = n.Point; k < n.Point + decimals; ++k)
    fraction.push_back(k >= 0 && k < static_cast<int64_t>(n.Digits.size()) ? n.Digits[static_cast<size_t>(k)] : '0');
  std::string text = n.Negative ? "-" + whole : whole;
  if (decimals > 0) text += "." + fraction;
  return text;
}

}  // namespace zbx
