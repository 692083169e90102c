// The value kinds of the function library and the key expressions. Used within the DBF engine.
#pragma once
#include <string>
#include <string_view>

#include "foundation/variant.h"

namespace zbx {

// The value kinds of the function library and the key expressions.

// Null or Empty (unassigned).
bool VarIsNull(const Variant& v);
// A date-time value.
bool VarIsDate(const Variant& v);
// 8-bit, wide or Unicode text.
bool VarIsText(const Variant& v);
// Signed or unsigned integers of any width (not Boolean).
bool VarIsIntegerKind(const Variant& v);
// Single, double, currency or decimal.
bool VarIsFloatKind(const Variant& v);
// Integer kinds, Boolean, float kinds and text: the values a date can be made from.
bool CanConvertToDate(const Variant& v);

// Converts `value` to `target` (varInteger, varDouble, varDate or varString); false when it
// cannot, leaving `result` untouched:
// - varInteger: integer kinds and Boolean (their 32-bit value), text that reads as one;
// - varDouble: integer kinds, Boolean and float kinds, text that reads as a float;
// - varDate: dates, numbers as day counts, text read by ReadVirtualDateTime as a date (whose
//   conversion errors propagate);
// - varString: text as it is, integer kinds and Boolean as their 32-bit decimal text, dates
//   as "YYYYMMDD", float kinds as their float text, anything else by the variant text
//   conversion.
// A number beyond 32 bits raises the variant overflow error.
bool CoerceVariant(const Variant& value, VarType target, Variant& result);

// "YYYYMMDD" of the day of a day count (the day part taken toward zero); EConvertError
// "Invalid argument to date decode" outside years 1..9999.
std::string DateDigits(double dayCount);
// "YYYY-MM-DD" of the "YYYYMMDD" of DateDigits.
std::string IsoDateOfDigits(std::string_view digits);
// Year, month and day of the day of a day count, with the same rule and error.
void DecodeDatePart(double dayCount, uint16_t& year, uint16_t& month, uint16_t& day);

}  // namespace zbx
