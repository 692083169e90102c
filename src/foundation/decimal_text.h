// Decimal text into a decimal record (at most 64 significant digits). Used by the foundation, the type map, the SQL
// engine and the DBF engine.
#pragma once
#include <string>
#include <string_view>

#include "foundation/bcd.h"

namespace zbx {

// Decimal text into a decimal record (at most 64 significant digits). The text is cut to
// 255 characters; empty or blank text reads as zero. Grammar: leading blanks, an optional
// sign, then digits with at most one decimal separator and one exponent ("E"/"e", its sign
// before its first non-zero digit); "," or "." other than the decimal separator is passed
// over outside the significant digits (a thousand separator is skipped inside them, any
// other is an error); trailing blanks are allowed. The exponent must stay below 1000 and no
// integer digit may lie more than 65 places before the point; fraction digits beyond 65
// places (or beyond the record's room) are dropped. `truncated`, when given, tells whether a
// non-zero digit was dropped (or the text past its 255th character held one).
bool TryParseDecimalText(std::string_view text, Bcd& value, char16_t decimalSeparator,
                         char16_t thousandSeparator, bool* truncated = nullptr);
// With the separators of the default format settings.
bool TryParseDecimalText(std::string_view text, Bcd& value, bool* truncated = nullptr);

// Decimal text of a decimal record: "-" when negative, "0" when it has no integer digit,
// then every stored digit (leading and trailing zeros kept) with the separator before the
// first fraction digit: precision 4, places 2, digits 1250 give "12.50"; one digit 5 with
// places 2 gives "0.05".
std::string BcdToText(const Bcd& value, char16_t decimalSeparator);
std::string BcdToText(const Bcd& value);  // default decimal separator

}  // namespace zbx
