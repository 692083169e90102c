// The value converters whose source is dtVariant. Used by conversion_matrix.cpp.
#pragma once
#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// The value converters whose source is dtVariant (the slot references the record's
// TVariantObject) or dtGuid (38 characters of GUID text and a zero byte).
//
// A variant is converted by the standard variant conversions into the target's kind and then
// meets the target's rules: integer ranges (csValueOutOfRange, the nearest bound with
// IgnoreConvertErrors), the fixed-point and decimal fitting of a float, a dropped time or date
// part (csDataTruncated). A conversion that fails gives csInvalidIntegerValue,
// csInvalidNumericValue, csInvalidBooleanValue, csInvalidDateTimeValue or (text targets)
// csInvalidDataMapping, and zero with IgnoreConvertErrors. Byte-array and blob targets receive
// the variant's byte image.
//
// A GUID is copied as text, or decoded into 16 bytes in text order for the byte targets.
//
// Answers nullptr for a pair outside this family.
TConvertFunction GetVariantConverter(DataType source, DataType target);

}  // namespace zbx
