// The code of number_text.h: a float text taken apart, for readers that need its digits exactly. Used across the
// library.
#include "foundation/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "foundation/ascii_text.h"
#include "foundation/format_settings.h"
#include "foundation/hex_text.h"
#include "foundation/utf_text.h"

namespace zbx {

namespace {

constexpr size_t kMaxNumberText = 256;

// Shared scan of the integer grammar. `negative` receives the sign, `magnitude` the digits'
// value; false when the text is not an integer text or the digits exceed `limit`.
bool ScanInteger(std::string_view text, bool allowMinus, bool& negative, int& base, uint64_t& magnitude) {
  if (text.size() >= kMaxNumberText) return false;
  size_t i = 0, n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    if (negative && !allowMinus) return false;
    ++i;
  }
  base = 10;
  if (i < n) {
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
      base = 16;
      ++i;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else if (text[i] == '%') {
      base = 2;
      ++i;
    } else if (text[i] == '&') {
      base = 8;
      ++i;
    }
  }
  bool any = false;
  magnitude = 0;
  for (; i < n; ++i) {
    char c = text[i];
    if (c == '\0') break;
    int d = HexDigitValue(c);
    if (d < 0 || d >= base) return false;
    any = true;
    if (magnitude > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return false;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return any;
}

}  // namespace

bool TryParseIntegerText(std::string_view text, int64_t& value) {
  bool negative;
  int base;
  uint64_t m;
  if (!ScanInteger(text, true, negative, base, m)) return false;
  if (base == 10) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (m > kMax + (negative ? 1 : 0)) return false;
  }
  // Two's-complement reading of the pattern, then the sign.
  uint64_t bits = negative ? (~m + 1) : m;
  value = static_cast<int64_t>(bits);
  return true;
}

bool TryParseUnsignedText(std::string_view text, uint64_t& value) {
  bool negative;
  int base;
  uint64_t m;
  if (!ScanInteger(text, false, negative, base, m)) return false;
  value = m;
  return true;
}

bool ScanFloatText(std::string_view t, FloatTextDigits& d) {
  d = FloatTextDigits{};
  if (t.size() >= kMaxNumberText) return false;
  size_t i = 0;
  const size_t n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) {
    d.Negative = t[i] == '-';
    ++i;
  }
  const std::string_view rest = t.substr(i);
  if (rest.empty()) return false;
  if (EqualsNoCase(rest, "inf")) {
    d.Special = FloatTextDigits::kInfinity;
    return true;
  }
  if (EqualsNoCase(rest, "nan")) {
    d.Special = FloatTextDigits::kNaN;
    return true;
  }
  int64_t scale = 0;  // decimal exponent of the kept digits read as an integer
  auto isDigit = [&](size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  uint64_t mantissa = 0;  // kept in a register while the digits are read
  int count = 0;
  auto addDigit = [&](char c, bool fraction) {
    if (count < FloatTextDigits::kKept) {
      ++count;
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      if (fraction) --scale;
    } else {
      if (d.RoundDigit < 0)
        d.RoundDigit = c - '0';
      else if (c != '0')
        d.Sticky = true;
      if (!fraction) ++scale;  // dropped integer digits still count
    }
  };
  while (i < n && t[i] == '0') ++i;  // leading zeros
  for (; isDigit(i); ++i) addDigit(t[i], false);
  if (i < n && t[i] == '.') {
    ++i;
    if (count == 0) {
      for (; i < n && t[i] == '0'; ++i) --scale;  // zeros after the point before the first digit
    }
    for (; isDigit(i); ++i) addDigit(t[i], true);
  }
  d.Mantissa = mantissa;
  d.Count = count;
  int64_t exponent = 0;
  if (i < n) {
    if (t[i] != 'e' && t[i] != 'E') return false;
    ++i;
    if (i >= n) return false;  // "1e"
    bool expNegative = false;
    if (t[i] == '+' || t[i] == '-') {
      expNegative = t[i] == '-';
      ++i;
    }
    for (; i < n; ++i) {
      const char c = t[i];
      if (c < '0' || c > '9') return false;
      const int64_t next = exponent * 10 + (c - '0');
      if (next <= 99999) exponent = next;
    }
    if (expNegative) exponent = -exponent;
  }
  d.Exponent = scale + exponent;
  return true;
}

namespace {

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of scanned digits: rounded to 19 significant digits (the 20th half to even),
// then to the nearest double.
double FloatValue(FloatTextDigits d) {
  if (d.Special == FloatTextDigits::kInfinity)
    return d.Negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (d.Special == FloatTextDigits::kNaN) return std::numeric_limits<double>::quiet_NaN();
  if (d.Count == 0) return d.Negative ? -0.0 : 0.0;
  if (d.RoundDigit > 5 || (d.RoundDigit == 5 && (d.Sticky || (d.Mantissa & 1)))) {
    if (++d.Mantissa == 10'000'000'000'000'000'000u) {  // 999... became 1000...: one decade more
      d.Mantissa /= 10;
      ++d.Exponent;
    }
  }
  double v;
  if (d.Mantissa <= (uint64_t{1} << 53) && d.Exponent >= -22 && d.Exponent <= 22) {
    // Both operands are exact, so the one rounding of the operation is the nearest double.
    const double m = static_cast<double>(d.Mantissa);
    v = d.Exponent >= 0 ? m * kExactPowers[d.Exponent] : m / kExactPowers[-d.Exponent];
  } else {
    char buf[48];
    char* end = std::to_chars(buf, buf + 24, d.Mantissa).ptr;
    *end++ = 'e';
    end = std::to_chars(end, buf + sizeof buf, d.Exponent).ptr;
    const auto r = std::from_chars(buf, end, v);
    if (r.ec == std::errc::result_out_of_range)  // beyond the double range: an infinity; below it: a zero
      v = d.Exponent + d.Count > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return d.Negative ? -v : v;
}

// The text with "." as its decimal separator, trimmed, or false when the separators rule it
// out: the thousand separator may not occur; another decimal separator forbids ".".
bool PointText(std::string_view text, char16_t decimalSeparator, char16_t thousandSeparator, std::string& work,
               std::string_view& out) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  auto contains = [&](char16_t separator) {
    if (separator < 0x80) return text.find(static_cast<char>(separator)) != std::string_view::npos;
    std::string encoded;
    AppendUtf8(encoded, separator);
    return text.find(encoded) != std::string_view::npos;
  };
  if (thousandSeparator != decimalSeparator && contains(thousandSeparator)) return false;
  out = text;
  if (decimalSeparator != u'.') {
    if (text.find('.') != std::string_view::npos) return false;
    std::string dec;
    AppendUtf8(dec, decimalSeparator);
    const size_t pos = text.find(dec);
    if (pos != std::string_view::npos) {
      work.assign(text);
      work.replace(pos, dec.size(), ".");
      out = work;
    }
  }
  out = TrimControlChars(out);
  return true;
}

}  // namespace

bool ScanFloatText(std::string_view text, FloatTextDigits& digits, char16_t decimalSeparator,
                   char16_t thousandSeparator) {
  std::string work;
  std::string_view t;
  return PointText(text, decimalSeparator, thousandSeparator, work, t) && ScanFloatText(t, digits);
}

bool TryParseFloatText(std::string_view text, double& value, char16_t decimalSeparator,
                       char16_t thousandSeparator) {
  FloatTextDigits d;
  if (!ScanFloatText(text, d, decimalSeparator, thousandSeparator)) return false;
  value = FloatValue(d);
  return true;
}

bool TryParseFloatText(std::string_view text, double& value) {
  const TFormatSettings& fs = DefaultFormatSettings();
  return TryParseFloatText(text, value, fs.DecimalSeparator, fs.ThousandSeparator);
}

bool ScanFloatText(std::string_view text, FloatTextDigits& digits, const TFormatSettings& settings) {
  return ScanFloatText(text, digits, settings.DecimalSeparator, settings.ThousandSeparator);
}

bool IsDecimalNumberText(std::string_view text) {
  size_t i = 0, digits = 0;
  const auto isDigit = [&] { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  for (; isDigit(); ++i) ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; isDigit(); ++i) ++digits;
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!isDigit()) return false;
    while (isDigit()) ++i;
  }
  return i == text.size();
}

bool TryRoundDecimalText(std::string_view text, int64_t& value) {
  text = TrimControlChars(text);
  FloatTextDigits d;
  if (!IsDecimalNumberText(text) || !ScanFloatText(text, d)) return false;
  // The value is Mantissa x 10^Exponent followed by the dropped digits (RoundDigit first). Behind
  // kept fraction digits they never decide: a tie rounds away from zero, and they only add to it.
  uint64_t magnitude = 0;
  if (d.Count > 0 && d.Exponent >= 0) {
    magnitude = d.Mantissa;
    for (int64_t e = 0; e < d.Exponent; ++e) {
      if (magnitude > std::numeric_limits<uint64_t>::max() / 10) return false;
      magnitude *= 10;
    }
    // Dropped digits behind 10^1 and more make 20 integer digits, beyond the range anyway.
    if (d.Exponent == 0 && d.RoundDigit >= 5) ++magnitude;
  } else if (d.Count > 0 && d.Exponent > -20) {
    // Up to 10^19, which a uint64_t holds; fewer than 10^19 kept digits round to 0 past it.
    uint64_t scale = 1;
    for (int64_t e = 0; e < -d.Exponent; ++e) scale *= 10;
    magnitude = d.Mantissa / scale;
    const uint64_t rest = d.Mantissa % scale;
    if (rest >= scale - rest) ++magnitude;
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (magnitude > kMax + (d.Negative ? 1 : 0)) return false;
  value = d.Negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
  return true;
}

bool TruncatedMagnitude(const FloatTextDigits& d, uint64_t& magnitude, bool& fraction) {
  magnitude = 0;
  fraction = false;
  if (d.Count == 0) return true;  // every digit 0
  // The value is Mantissa x 10^Exponent, the dropped digits following the mantissa's last one.
  const bool droppedNonZero = d.RoundDigit > 0 || d.Sticky;
  if (d.Exponent < 0) {
    // At most 19 kept digits: 10^20 and more leave no integer part.
    if (d.Exponent <= -20) {
      fraction = true;
      return true;
    }
    uint64_t scale = 1;
    for (int64_t k = d.Exponent; k < 0; ++k) scale *= 10;
    magnitude = d.Mantissa / scale;
    fraction = d.Mantissa % scale != 0 || droppedNonZero;
    return true;
  }
  // A dropped digit is the units digit for the exponent 1; with 19 kept digits a larger exponent
  // is beyond 64 bits whatever the digits it would take in.
  unsigned __int128 m = d.Mantissa;
  for (int64_t k = 0; k < d.Exponent; ++k) {
    m = m * 10 + (k == 0 && d.RoundDigit > 0 ? static_cast<unsigned>(d.RoundDigit) : 0);
    if (m > std::numeric_limits<uint64_t>::max()) return false;
  }
  magnitude = static_cast<uint64_t>(m);
  fraction = d.Exponent == 0 ? droppedNonZero : d.Sticky;
  return true;
}

bool TryParseBooleanText(std::string_view text, bool& value) {
  const TFormatSettings& fs = DefaultFormatSettings();
  FloatTextDigits d;
  if (ScanFloatText(TrimControlChars(text.substr(0, text.find('\0'))), d) ||
      ScanFloatText(text, d, fs.DecimalSeparator, fs.ThousandSeparator)) {
    const double x = FloatValue(d);
    value = x != 0 || std::isnan(x);
    return true;
  }
  if (EqualsNoCase(text, "TRUE")) {
    value = true;
    return true;
  }
  if (EqualsNoCase(text, "FALSE")) {
    value = false;
    return true;
  }
  return false;
}

}  // namespace zbx
