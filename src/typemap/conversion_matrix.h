// The conversion matrix: the 756 on-demand converter pairs that every converter registry registers in its
// constructor. Used by start-up.
#pragma once
#include "foundation/data_type.h"
#include "typemap/converter_manager.h"

namespace zbx {

// The conversion matrix: the 756 on-demand converter pairs that every converter registry
// registers in its constructor, each with its forward converter (A to B), backward converter
// (B to A) and size converters.
void RegisterConversionMatrix(TConverterManager& manager);

// The converter of one ordered pair of data types, whichever family it belongs to; nullptr
// for a conversion that does not exist. (dtCurrency, dtBCD) answers the currency converter;
// the registration (dtBCD, dtCurrency) takes the float converter (dtFloat, dtBCD) backward.
TConvertFunction GetDataConverter(DataType source, DataType target);

// Start-up step: installs the matrix as the registration of every registry / removes it.
void InitConversionMatrix();
void FiniConversionMatrix();

}  // namespace zbx
