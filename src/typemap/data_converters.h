// The converters and their shared routines, as static functions of one group; engines derive their own groups from
// it. Used by the SQL engine and the Python binding.
#pragma once

#include "typemap/copy_routines.h"
#include "typemap/date_text_helpers.h"
#include "typemap/decimal_store.h"
#include "typemap/guid_text.h"
#include "typemap/string_number_converters.h"
#include "typemap/variant_data.h"

namespace zbx {

// The converters and their shared routines, as static functions of one group; engines derive
// their own groups from it. Each base holds one family of routines in its own source pair.
class TDataConverters : public TCopyRoutines,
                        public TDateTextHelpers,
                        public TDecimalStore,
                        public TGuidText,
                        public TVariantData,
                        public TStringNumberConverters {
public:
  TDataConverters() = delete;
};

}  // namespace zbx
