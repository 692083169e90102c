// The standard variant conversions. Used across the library.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/variant.h"

namespace zbx {

// The standard variant conversions. By-reference and variant-reference forms are followed
// first. Null, and any type a conversion does not list, raises EVariantTypeCastError
// ("Invalid variant type cast"); a value that does not fit the target raises
// EVariantOverflowError (never wraps); text that does not read as the target raises
// EConvertError.

// Floats round to nearest with ties to even, Currency with ties upward (2.5 -> 3, -2.5 -> -2).
// Texts read by the integer grammar.
int32_t VarToInt32(const Variant& v);
int64_t VarToInt64(const Variant& v);
uint64_t VarToUInt64(const Variant& v);
// Texts read by the float grammar with the default decimal separator; Currency / 10000;
// custom types through their own cast.
double VarToDouble(const Variant& v);
// Numbers: not zero; texts: "True"/"False" in any case, else a number.
bool VarToBoolean(const Variant& v);
// A day count: numbers, Date, Currency / 10000, Boolean 0 or -1, texts read as a date and time
// with the default settings.
double VarToDateTime(const Variant& v);
// Null and Empty give ""; floats and Currency (as units / 10000) the float text; Date its date
// and long time ("hh:mm:ss" alone when the day part is 0); custom types their own text.
std::string VarToAnsiText(const Variant& v);
std::u16string VarToWideText(const Variant& v);

// The exact value of Empty (0), Boolean (-1 or 0) and the integer types up to signed 64 bits;
// false for any other type (the variant is read as it is, references are not followed).
bool TryGetVarInteger(const Variant& v, int64_t& value);

// The value converted to `type` (a plain type code), range-checked for the integer types.
Variant VarAsType(const Variant& v, VarType type);

}  // namespace zbx
