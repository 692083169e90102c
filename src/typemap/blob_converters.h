// The value converters whose source is a blob slot: dtBlob (binary), dtMemo (8-bit text) or dtWideMemo (UTF-16
// text). Used by conversion_matrix.cpp.
#pragma once
#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// The value converters whose source is a blob slot: dtBlob (binary), dtMemo (8-bit text) or
// dtWideMemo (UTF-16 text). A binary blob converts to a fixed-size target by taking its bytes
// as the target's storage image (an empty blob gives zero; another size than the target's
// gives csInvalidBlobValue); a text blob converts to numbers, Booleans, dates and times by
// reading its text as the string converters do. Every blob converts to text and to byte
// arrays by copying, and dtBlob to a byte-array variant. The pairs among the three blob types
// copy the blob reference (TCopyRoutines::CopyBlobReference).
//
// Answers nullptr for a pair outside this family.
TConvertFunction GetBlobConverter(DataType source, DataType target);

}  // namespace zbx
