// The value converters whose source is a byte array. Used by conversion_matrix.cpp.
#pragma once
#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// The value converters whose source is a byte array: dtBytes (SourceLength bytes at Source),
// dtVarBytes (an unsigned 16-bit length word, then the bytes), dtBytesByRef (a slot holding
// the address of SourceLength bytes) or dtExtVarBytes (a slot holding a string-heap buffer
// with a length word and the bytes). The bytes are taken as the storage image of a fixed-size
// target (their count must equal its size: csInvalidBinaryValue otherwise; dates, times and
// timestamps are checked too), as 8-bit text or UTF-16 units for the text targets, copied
// into byte arrays and blobs, stored as a byte-array variant, or shown as GUID text
// (exactly 16 bytes).
//
// Answers nullptr for a pair outside this family.
TConvertFunction GetByteArrayConverter(DataType source, DataType target);

}  // namespace zbx
