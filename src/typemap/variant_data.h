// The bytes of a variant's value. Used by data_converters.h and variant_converters.cpp.
#pragma once
#include <cstdint>

#include "typemap/convert_info.h"

namespace zbx {

class Variant;

// The bytes of a variant's value. Part of TDataConverters.
struct TVariantData {
  // Empty and null: nil, 0. Numbers, Booleans, currency and dates: the value inside the
  // variant and its width. Strings: their characters with the terminating zero (UTF-16: two
  // bytes per unit). Arrays: the data block and the element count of the first dimension.
  // Any other type: nil, 0 and csInvalidDataMapping.
  static TConvertStatus GetVariantData(const Variant& value, const void*& data, int32_t& size);
};

}  // namespace zbx
