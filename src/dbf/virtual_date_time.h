#pragma once
#include <string_view>

#include "foundation/data_type.h"

namespace zbx {

// The SQL engine's reading of date and time text for constraint values, which CTOD, TTOC
// and the date conversion of the function library share: a text with two separators
// ("," "-" "." "/" ":") is a date or date-time read with "yyyy-mm-dd", "hh:nn:ss", "-" and
// ":" and, when that fails, with the process's date format and separators (0 when neither
// reads it; fractional seconds after the last time separator are dropped); a text with one
// separator is a float and one without separators a 32-bit integer (both raise
// EConvertError when the text is no such number); a text of fewer than two characters is 0.
// dtDate keeps whole days (toward zero), dtTime only the time of day.
double ReadVirtualDateTime(DataType dataType, std::string_view text);

}  // namespace zbx
