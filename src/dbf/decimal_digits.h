// Numbers as their decimal digits, rounded in decimal: the fixed notation of N and F fields and of
// the xBase functions of key expressions (STR, ROUND). Used by dbf_table_values.cpp and
// dbf_expression_calculator.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/variant.h"

namespace zbx {

// A decimal number as digits: the value is 0.Digits x 10^Point (Digits without leading or
// trailing zeros; empty for zero).
struct DecimalDigits {
  bool Negative = false;
  std::string Digits;
  int64_t Point = 0;
};

bool DecimalDigitsOfInteger(int64_t value, DecimalDigits& n);
// [sign] digits [. digits] [(E|e) [sign] digits]; false for any other text.
bool ParseDecimalDigits(std::string_view text, DecimalDigits& n);
// The shortest digits that read back as the double; false for infinities and NaN.
bool DecimalDigitsOfDouble(double d, DecimalDigits& n);
// The digits of a number Variant: an integer (or Boolean) and a decimal as they are, a float by
// its shortest digits; false for infinities, NaN and what is no number.
bool DecimalDigitsOfNumber(const Variant& value, DecimalDigits& n);

// Fixed notation with exactly `decimals` digits after the point, rounded half away from zero
// ("-" only before a value that is not zero once rounded).
std::string RoundedFixedText(DecimalDigits n, int32_t decimals);

}  // namespace zbx
