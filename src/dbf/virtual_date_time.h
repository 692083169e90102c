// The SQL engine's reading of date and time text for constraint values. Used by dbf_function_bodies.cpp and
// dbf_variant.cpp.
#pragma once
#include <string_view>

#include "foundation/data_type.h"
#include "sqlengine/virtual_date_time.h"

namespace zbx {

// The SQL engine's reading of date and time text for constraint values, which CTOD, TTOC and
// the date conversion of the function library share (ParseVirtualDateTime).
inline double ReadVirtualDateTime(DataType dataType, std::string_view text) {
  return ParseVirtualDateTime(dataType, text);
}

}  // namespace zbx
