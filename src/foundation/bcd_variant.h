// The custom variant type that carries a decimal record. Used by the foundation, the SQL engine, the DBF engine and
// start-up.
#pragma once
#include "foundation/bcd.h"
#include "foundation/variant.h"

namespace zbx {

// The custom variant type that carries a decimal record.
VarType VarFMTBcd();
// A variant holding a copy of the record.
Variant VarFMTBcdCreate(const Bcd& value);
bool VarIsFMTBcd(const Variant& v);
// The decimal record of a variant: its own for the decimal type; integers and Currency
// exactly; floats through their float text (NaN and infinities raise EVariantOverflowError);
// texts by the decimal grammar (EConvertError when they are no decimal text); Empty is zero.
// Anything else raises EVariantTypeCastError.
Bcd VarToBcd(const Variant& v);
// -1, 0 or 1, exactly (no rounding through binary floats).
int CompareBcd(const Bcd& a, const Bcd& b);

// Start-up: register / unregister the decimal variant type.
void InitBcdVariantType();
void FiniBcdVariantType();

}  // namespace zbx
