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

std::string_view TrimControlChars(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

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

namespace {

// Grammar and value of a float text whose decimal separator is already ".".
bool ParseFloatGrammar(std::string_view t, double& value) {
  if (t.size() >= kMaxNumberText) return false;
  size_t i = 0, n = t.size();
  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  std::string_view rest = t.substr(i);
  if (rest.empty()) return false;
  if (EqualsNoCase(rest, "inf")) {
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualsNoCase(rest, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  char kept[20];
  int keptCount = 0;     // significant digits kept (at most 19)
  int roundDigit = -1;   // the 20th significant digit
  bool sticky = false;   // a non-zero digit after the 20th
  int64_t scale = 0;     // decimal exponent of the last kept digit's position correction
  bool seenDot = false;
  bool seenNonZero = false;
  for (; i < n; ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      if (!seenNonZero && c == '0') {
        if (seenDot) --scale;  // a leading zero after the point shifts the value down
        continue;
      }
      seenNonZero = true;
      if (keptCount < 19) {
        kept[keptCount++] = c;
        if (seenDot) --scale;
      } else {
        if (roundDigit < 0)
          roundDigit = c - '0';
        else if (c != '0')
          sticky = true;
        if (!seenDot) ++scale;  // dropped integer digits still count
      }
    } else if (c == '.') {
      if (seenDot) return false;
      seenDot = true;
    } else {
      break;
    }
  }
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
      char c = t[i];
      if (c < '0' || c > '9') return false;
      int64_t next = exponent * 10 + (c - '0');
      if (next <= 99999) exponent = next;
    }
    if (expNegative) exponent = -exponent;
  }
  if (keptCount == 0) {
    value = negative ? -0.0 : 0.0;
    return true;
  }
  // Round the kept digits at the 20th, half to even.
  if (roundDigit > 5 || (roundDigit == 5 && (sticky || ((kept[keptCount - 1] - '0') & 1)))) {
    int k = keptCount - 1;
    while (k >= 0 && kept[k] == '9') kept[k--] = '0';
    if (k >= 0) {
      ++kept[k];
    } else {
      // 999... became 1000...: one digit fewer, one decade more.
      kept[0] = '1';
      for (int j = 1; j < keptCount; ++j) kept[j] = '0';
      ++scale;
    }
  }
  int64_t e10 = scale + exponent;
  char buf[48];
  int len = 0;
  for (int j = 0; j < keptCount; ++j) buf[len++] = kept[j];
  buf[len++] = 'e';
  auto r = std::to_chars(buf + len, buf + sizeof buf, e10);
  double v = 0;
  auto pr = std::from_chars(buf, r.ptr, v);
  if (pr.ec == std::errc::result_out_of_range) {
    // Beyond the double range: an infinity; below the smallest subnormal: a zero.
    v = (e10 + keptCount > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  value = negative ? -v : v;
  return true;
}

}  // namespace

bool TryParseFloatText(std::string_view text, double& value, char16_t decimalSeparator,
                       char16_t thousandSeparator) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::string dec, thou;
  AppendUtf8(dec, decimalSeparator);
  AppendUtf8(thou, thousandSeparator);
  if (thousandSeparator != decimalSeparator && text.find(thou) != std::string_view::npos) return false;
  std::string work;
  std::string_view t = text;
  if (decimalSeparator != u'.') {
    if (text.find('.') != std::string_view::npos) return false;
    size_t pos = text.find(dec);
    if (pos != std::string_view::npos) {
      work.assign(text);
      work.replace(pos, dec.size(), ".");
      t = work;
    }
  }
  return ParseFloatGrammar(TrimControlChars(t), value);
}

bool TryParseFloatText(std::string_view text, double& value) {
  const TFormatSettings& fs = DefaultFormatSettings();
  return TryParseFloatText(text, value, fs.DecimalSeparator, fs.ThousandSeparator);
}

bool TryParseBooleanText(std::string_view text, bool& value) {
  double d;
  if (ParseFloatGrammar(TrimControlChars(text.substr(0, text.find('\0'))), d) || TryParseFloatText(text, d)) {
    value = d != 0 || std::isnan(d);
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
