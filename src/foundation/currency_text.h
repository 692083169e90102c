// Currency amounts (a signed 64-bit count of ten-thousandths) as text, both ways exact: no step goes through a
// double. Used by the foundation, the type map and the SQL engine.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zbx {

// Currency amounts (a signed 64-bit count of ten-thousandths) as text, both ways exact: no
// step goes through a double.

// Float text (the grammar and separators of TryParseFloatText) as a count of ten-thousandths,
// rounded half away from zero at the fifth decimal. False when the text is no float text;
// a value beyond the 64-bit count, an infinity or a NaN sets `overflow` (and answers false).
bool TryParseCurrencyText(std::string_view text, int64_t& units, bool& overflow, char16_t decimalSeparator,
                          char16_t thousandSeparator);
// With the separators of the default format settings.
bool TryParseCurrencyText(std::string_view text, int64_t& units, bool& overflow);

// The units as decimal text with the default decimal separator and no trailing fraction zeros:
// 12345 -> "1.2345", 15000 -> "1.5", -5000 -> "-0.5", 50000 -> "5".
std::string CurrencyToText(int64_t units);

}  // namespace zbx
