// The code of float_text.h: the float text format shared by every number-to-text conversion. Used by the
// foundation, the type map, the SQL engine and the DBF engine.
#include "foundation/float_text.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "foundation/format_settings.h"
#include "foundation/utf_text.h"

namespace zbx {

// NaN and the infinities get fixed spellings; digits is clamped to 1..17, and a negative zero
// keeps its sign as "-0".
std::string FloatToTextDigits(double value, int digits, char16_t decimalSeparator) {
  if (std::isnan(value)) return "Nan";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (digits < 1) digits = 1;
  if (digits > 17) digits = 17;
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.push_back('0');
    return out;
  }
  // d.ddd...e[+-]xx, correctly rounded to `digits` significant digits.
  char buf[64];
  // Scientific text with digits-1 fraction digits gives the correctly rounded mantissa and
  // exponent, e.g. 1234.5 with 3 digits is "1.23e+03": exponent 3, mantissa "123".
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, digits - 1);
  const char* end = res.ptr;
  const char* e = buf;
  while (e < end && *e != 'e') ++e;
  int exponent = 0;
  const char* ep = e + 1;
  if (ep < end && *ep == '+') ++ep;
  std::from_chars(ep, end, exponent);
  char mantissa[20];
  int n = 0;
  for (const char* p = buf; p < e; ++p)
    if (*p != '.') mantissa[n++] = *p;
  while (n > 1 && mantissa[n - 1] == '0') --n;  // significant digits without trailing zeros

  // Plain notation is used when the exponent lies in [-5, digits). Two examples: 0.00012 at 15
  // digits has exponent -4 and gives "0.00012", while 1234.5 at 3 digits has exponent 3 and gives
  // "1.23E3".
  if (exponent >= -5 && exponent < digits) {
    if (exponent < 0) {
      out.push_back('0');
      AppendUtf8(out, decimalSeparator);
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(mantissa, static_cast<size_t>(n));
    } else {
      int intDigits = exponent + 1;
      // The integer part is padded with zeros past the mantissa, e.g. 1200 has mantissa "12" and
      // exponent 3, so it gives "1200".
      for (int i = 0; i < intDigits; ++i) out.push_back(i < n ? mantissa[i] : '0');
      if (n > intDigits) {
        AppendUtf8(out, decimalSeparator);
        out.append(mantissa + intDigits, static_cast<size_t>(n - intDigits));
      }
    }
  } else {
    out.push_back(mantissa[0]);
    if (n > 1) {
      AppendUtf8(out, decimalSeparator);
      out.append(mantissa + 1, static_cast<size_t>(n - 1));
    }
    out.push_back('E');
    if (exponent < 0) out.push_back('-');
    out += std::to_string(std::abs(exponent));
  }
  return out;
}

std::string FloatToScaledText(double value, int scale, char16_t decimalSeparator) {
  // Non-finite values, magnitudes of 1e21 or more and a scale of 0 or less fall back to 15
  // significant digits.
  if (!std::isfinite(value) || std::fabs(value) >= 1e21 || scale <= 0)
    return FloatToTextDigits(value, 15, decimalSeparator);
  if (value == 0) return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const size_t point = text.find('.');
  // Only when the shortest fixed text has more fraction digits than the scale is it rounded to the
  // scale (at most 30) and stripped of trailing zeros. So 2.345678 at scale 2 gives "2.35", and
  // -0.001 gives "-0.00", then "-0", then "0".
  if (point != std::string_view::npos && text.size() - point - 1 > static_cast<size_t>(scale)) {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::min(scale, 30));
    text = std::string_view(buf, static_cast<size_t>(res.ptr - buf));
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
    if (text == "-0") return "0";
  }
  std::string out;
  for (char c : text) {
    if (c == '.')
      AppendUtf8(out, decimalSeparator);
    else
      out.push_back(c);
  }
  return out;
}

std::string FloatToText(double value) {
  return FloatToTextDigits(value, 15, DefaultFormatSettings().DecimalSeparator);
}

// Starts at 15 digits and adds digits, up to 17, until the text parses back with '.' to exactly
// the value; e.g. 0.1 stops at 15 while 0.1+0.2 needs 17. The parse needs '.', so the text is
// rebuilt with the separator afterwards.
std::string FloatToRoundTripText(double value, char16_t separator) {
  int digits = 15;
  std::string text = FloatToTextDigits(value, digits, u'.');
  while (digits < 17 && std::isfinite(value)) {
    double back = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    if (error == std::errc() && end == text.data() + text.size() && back == value) break;
    text = FloatToTextDigits(value, ++digits, u'.');
  }
  return separator == u'.' ? text : FloatToTextDigits(value, digits, separator);
}

std::string FloatToRoundTripText(double value) {
  return FloatToRoundTripText(value, DefaultFormatSettings().DecimalSeparator);
}

// A single is written with 10 significant digits.
std::string SingleToText(float value) {
  return FloatToTextDigits(static_cast<double>(value), 10, DefaultFormatSettings().DecimalSeparator);
}

}  // namespace zbx
