// The value converters whose source is an integer. Used by conversion_matrix.cpp and variant_converters.cpp.
#pragma once
#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// The value converters whose source is an integer (dtInt8 ... dtUInt64), a float
// (dtSingle, dtFloat, dtCurrency, dtExtended), a fixed-point or decimal value (dtBCD,
// dtFmtBCD) or a Boolean (dtBool).
//
// Targets: the integers, the floats, dtBCD, dtFmtBCD, dtBool, the four text types, dtMemo,
// dtWideMemo, the four byte types, dtBlob and dtVariant. There is no converter from a
// type to itself (dtBCD and dtFmtBCD excepted: they fit the target's precision and scale);
// dtFloat to dtCurrency and back answer the shared 8-byte copy (TCopyRoutines::CopyFloatValue).
// dtFloat and dtCurrency share one converter per partner, with one exception:
// (dtCurrency, dtBCD) answers the currency converter, which forgives a residue of at most
// 0.09 ten-thousandths; the exact float converter (dtFloat, dtBCD) serves currency to BCD
// everywhere else (the backward converter of (dtBCD, dtCurrency)).
//
// The targets dtMemo, dtWideMemo, dtBytesByRef and dtBlob are for writing mapped values
// back; a dtVariant target slot must hold a TVariantObject and a blob target slot a TBlob.
//
// Answers nullptr for a pair outside this family.
TConvertFunction GetNumericConverter(DataType source, DataType target);

}  // namespace zbx
