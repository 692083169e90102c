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
// type to itself (dtBCD and dtFmtBCD excepted: they fit the target's precision and scale)
// and none between dtFloat and dtCurrency (a plain 8-byte copy). dtFloat and dtCurrency
// share one converter per partner, with one exception: (dtCurrency, dtBCD) answers the
// currency converter, which forgives a residue of at most 0.09 ten-thousandths; the
// exact float converter (dtFloat, dtBCD) serves currency to BCD everywhere else.
//
// Answers nullptr for a pair outside this family.
TConvertFunction GetNumericConverter(DataType source, DataType target);

}  // namespace zbx
