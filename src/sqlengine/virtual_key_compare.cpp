// The code of virtual_key_compare.h: the comparisons of local-index keys. Used by the SQL engine and the DBF
// engine.
#include "sqlengine/virtual_key_compare.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/number_text.h"
#include "sqlengine/virtual_constraint.h"

namespace zbx {
namespace {

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

int CompareBytes(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  // Empty views skip memcmp, so their data pointers are never handed to it; a nonzero memcmp
  // result is cut down to -1 or 1.
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return Sign(c);
  // With an equal common prefix the shorter text sorts first: "abc" is below "abcd".
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

unsigned char FoldAscii(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  // Only the bytes 'A' to 'Z' are folded to lower case; every other byte, including each byte from
  // 0x80 up, compares unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

int CompareBytesNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

int CompareDoubleKeys(double a, double b) {
  if (a == b) return 0;
  bool aNaN = std::isnan(a), bNaN = std::isnan(b);
  // One NaN sorts below any number, and two NaNs compare equal.
  if (aNaN || bNaN) return aNaN && bNaN ? 0 : (aNaN ? -1 : 1);
  // An infinity equals only itself; the relative tolerance would span both.
  if (std::isinf(a) || std::isinf(b)) return a > b ? 1 : -1;
  // The tolerance is relative with an absolute floor: for 1e6 against 1e6 + 1e-7 it is 1e-6, so
  // the answer is 0; near zero it stays 1e-12.
  double tolerance = std::max(1e-12, 1e-12 * std::min(std::fabs(a), std::fabs(b)));
  if (std::fabs(a - b) <= tolerance) return 0;
  return a > b ? 1 : -1;
}

int OrderDoubleKeys(double a, double b) {
  bool aNaN = std::isnan(a), bNaN = std::isnan(b);
  if (aNaN || bNaN) return aNaN && bNaN ? 0 : (aNaN ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareInt64WithDouble(int64_t a, double b) {
  // A NaN double is below every integer, so the integer side answers 1.
  if (std::isnan(b)) return 1;
  // 2^63 is exact as a double; every double at or beyond it is above every int64.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (b >= kTwo63) return -1;
  // Any double below -2^63 is below every int64; -2^63 itself passes through floor to the integer
  // minimum.
  if (b < -kTwo63) return 1;
  double whole = std::floor(b);
  int64_t w = static_cast<int64_t>(whole);  // within range: -2^63 <= whole < 2^63
  if (a != w) return a < w ? -1 : 1;
  // For a = 3 and b = 3.5, whole is 3 and equals a, and 3 < 3.5 gives -1; for a = 4 the integer
  // parts decide and give 1.
  return whole < b ? -1 : 0;
}

bool OperationHolds(uint8_t operation, int sign) {
  // A sign of -2 marks values that cannot be compared, so no operation holds.
  if (sign == -2) return false;
  switch (operation) {
    case voEqual: return sign == 0;
    case voGreater: return sign > 0;
    case voLess: return sign < 0;
    case voGreaterOrEqual: return sign >= 0;
    case voLessOrEqual: return sign <= 0;
    case voNotEqual: return sign != 0;
    default: return false;
  }
}

int CompareTextKeys(std::string_view a, std::string_view b, uint8_t collationKind) {
  switch (collationKind) {
    case vcBinary:
    case vcOther: return CompareBytes(a, b);
    case vcNoCase: return CompareBytesNoCase(a, b);
    // Both texts are trimmed at both ends before the byte comparison; an unknown collation kind
    // answers 0, so all texts compare equal.
    case vcRTrim: return CompareBytes(TrimControlChars(a), TrimControlChars(b));
    default: return 0;
  }
}

}  // namespace zbx
