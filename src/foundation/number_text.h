#pragma once
#include <cstdint>
#include <string_view>

namespace zbx {

// The text without the characters of codes 0 to 32 at either end.
std::string_view TrimControlChars(std::string_view text);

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
// With the separators of the default format settings.
bool TryParseFloatText(std::string_view text, double& value);

// Boolean text: a float text (not zero, or NaN, is True), else "TRUE"/"FALSE" in any case.
bool TryParseBooleanText(std::string_view text, bool& value);

}  // namespace zbx
