// The float text format shared by every number-to-text conversion. Used by the foundation, the type map, the SQL
// engine and the DBF engine.
#pragma once
#include <string>

namespace zbx {

// The float text format shared by every number-to-text conversion: rounded to `digits`
// significant digits, plain notation for decimal exponents -5 <= E < digits, otherwise a
// one-digit mantissa with "E" and the exponent ("1E15", "1E-6", "-2.5E20"); trailing zero
// fraction digits and a bare separator are dropped. NaN is "Nan", infinities "+Inf"/"-Inf".
std::string FloatToTextDigits(double value, int digits, char16_t decimalSeparator);

// An 8-byte value with 15 significant digits and the default decimal separator.
std::string FloatToText(double value);
// The same with 16 or 17 digits where 15 do not read back as the value: the decimal text of a
// double that is read into a decimal and written back (1.23456789012345682E28 keeps its digits).
std::string FloatToRoundTripText(double value);
// The same with `separator`.
std::string FloatToRoundTripText(double value, char16_t separator);
// The value of a field with `scale` decimals (above 0): the shortest fixed text that reads back
// as the value, rounded to `scale` decimals when it has more, without trailing zero decimals
// (123456789012.3456 stays whole where 15 significant digits would cut it). Not-finite values
// and magnitudes from 1E21 as FloatToText.
std::string FloatToScaledText(double value, int scale, char16_t decimalSeparator);
// A 4-byte value, widened exactly and written with 10 significant digits (0.1f -> "0.1000000015").
std::string SingleToText(float value);

}  // namespace zbx
