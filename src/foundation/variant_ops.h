// Relationship of two variants. Used by the foundation and the DBF engine.
#pragma once
#include "foundation/variant.h"

namespace zbx {

// Relationship of two variants.
enum class TVariantRelationship : uint8_t { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

// Ordering of two variants: numbers (Boolean, Currency and Date included) numerically,
// strings as text (collation, case-sensitive), two values of one custom type by the
// type's comparison. A string against a number or a date is read as one; values
// without an order between them (null, NaN, arrays, mismatched types) give vrNotEqual.
// Texts that do not read as the other side's type raise the conversion error.
TVariantRelationship VarCompareValues(const Variant& a, const Variant& b);

// Equality: null equals only null, strings compare code unit by code unit, numbers
// by value (NaN equals nothing), mixed types as VarCompareValues.
bool VarSameValue(const Variant& a, const Variant& b);

// Arithmetic. Null on either side gives null. Two integers stay integral while the
// result fits 64 bits; otherwise floats. Strings are read as numbers, except that
// two strings are concatenated by VarAdd. A date plus or minus a number stays a date.
Variant VarAdd(const Variant& a, const Variant& b);
Variant VarSubtract(const Variant& a, const Variant& b);
Variant VarMultiply(const Variant& a, const Variant& b);

}  // namespace zbx
