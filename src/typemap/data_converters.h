#pragma once

#include "typemap/copy_routines.h"
#include "typemap/decimal_store.h"
#include "typemap/string_number_converters.h"

namespace zbx {

// The converters and their shared routines, as static functions of one group; engines derive
// their own groups from it. Each base holds one family of routines in its own source pair.
class TDataConverters : public TCopyRoutines, public TDecimalStore, public TStringNumberConverters {
public:
  TDataConverters() = delete;
};

}  // namespace zbx
