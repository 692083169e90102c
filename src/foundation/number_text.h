// A float text taken apart, for readers that need its digits exactly. Used across the library.
#pragma once
#include <cstdint>
#include <string_view>

namespace zbx {

struct TFormatSettings;

// The text without the characters of codes 0 to 32 at either end.
inline std::string_view TrimControlChars(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

// Integer text: optional sign, optional base prefix ("$", "x", "X", "0x", "0X" hex; "%"
// binary; "&" octal), at least one digit; a NUL ends the number. Decimal magnitudes up to
// 2^63-1 (2^63 after "-"); other bases any 64-bit pattern. 256 characters or more: invalid.
bool TryParseIntegerText(std::string_view text, int64_t& value);
// The same without "-", every base up to 2^64-1.
bool TryParseUnsignedText(std::string_view text, uint64_t& value);

// Float text with the given separators: sign, then "Inf"/"Nan" (any case) or
// digits[.digits][(E|e)[sign]digits]. The thousand separator may not occur; a decimal
// separator other than "." forbids "."; 256 characters or more are invalid. Values are
// rounded to 19 significant digits (the 20th rounds half to even), then to the nearest
// double; overflow gives an infinity, underflow a zero.
bool TryParseFloatText(std::string_view text, double& value, char16_t decimalSeparator,
                       char16_t thousandSeparator);

// A float text taken apart, for readers that need its digits exactly: the value is
// Mantissa x 10^Exponent followed by the dropped digits (RoundDigit, then Sticky).
struct FloatTextDigits {
  static constexpr int kKept = 19;
  enum SpecialValue { kNone, kInfinity, kNaN };
  bool Negative = false;
  SpecialValue Special = kNone;
  uint64_t Mantissa = 0;  // the first Count significant digits
  int Count = 0;
  int RoundDigit = -1;  // the 20th significant digit, -1 when there is none
  bool Sticky = false;  // a non-zero digit after the 20th
  int64_t Exponent = 0;
};
// The float grammar above on a text whose decimal separator is "." (not trimmed).
bool ScanFloatText(std::string_view text, FloatTextDigits& digits);
// The same with the separator rules of TryParseFloatText (trimmed).
bool ScanFloatText(std::string_view text, FloatTextDigits& digits, char16_t decimalSeparator,
                   char16_t thousandSeparator);
// With the separators of the default format settings.
bool TryParseFloatText(std::string_view text, double& value);
// ScanFloatText with the separators of `settings`.
bool ScanFloatText(std::string_view text, FloatTextDigits& digits, const TFormatSettings& settings);

// The decimal value of scanned digits (no infinity or not-a-number) truncated toward zero,
// exactly: its magnitude, or false when that is 2^64 or more; `fraction` tells whether a
// non-zero fraction was cut off.
bool TruncatedMagnitude(const FloatTextDigits& digits, uint64_t& magnitude, bool& fraction);

// Whether `text` is a decimal number, as a number field takes it from text (as SQLite reads a
// number): a sign, digits with at most one point "." among them, an exponent; nothing else (no ","
// for the point, no digitless "." or "e5", no NaN, infinity, hexadecimal or currency forms, which
// the variant conversions take).
bool IsDecimalNumberText(std::string_view text);
// Decimal number text (IsDecimalNumberText once the characters of codes 0 to 32 at either end are
// dropped) rounded half away from zero to an integer, as an integer field takes it: "2.5" is 3,
// "1e3" 1000; false for other text ("$12", "0x10", "1,5") and for a value beyond 64 bits.
bool TryRoundDecimalText(std::string_view text, int64_t& value);

// Boolean text: a float text (not zero, or NaN, is True), else "TRUE"/"FALSE" in any case.
bool TryParseBooleanText(std::string_view text, bool& value);

}  // namespace zbx
