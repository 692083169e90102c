#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "typemap/convert_info.h"

namespace zbx {

// Date, time and timestamp text helpers of the converters. Part of TDataConverters.
struct TDateTextHelpers {
  // A time format shortened to fit a text target of maxLength characters: a trailing
  // "AM/PM", "AMPM" or "A/P" is dropped, or else trailing "z" characters (while too long)
  // and one trailing "."; the result loses blanks and control characters at both ends.
  static std::string TrimTimeFormat(std::string_view format, int32_t maxLength);
};

}  // namespace zbx
