// Renders a day-count value with the date and time format language. Used across the library.
#pragma once
#include <string>
#include <string_view>

#include "foundation/date_time_decoding.h"
#include "foundation/format_settings.h"

namespace zbx {

// Renders a day-count value with the date and time format language: c f d dd ddd dddd ddddd
// dddddd m mm mmm mmmm y yy yyyy h hh n nn s ss z zzz t tt ampm am/pm a/p / : and quoted
// text; letters in any case. "m" after an hour field, or inside a time format, is minutes.
// A letter "a" that begins no AM/PM field raises EConvertError "Illegal character in format
// string"; a value outside years 1..9999 raises EConvertError.
std::string FormatDateTimeText(std::string_view format, double value, const TFormatSettings& settings);
std::string FormatDateTimeText(std::string_view format, double value);  // default settings
// The same for already decoded fields.
std::string FormatDateTimeFields(std::string_view format, const DecodedDateTime& fields,
                                 const TFormatSettings& settings);

}  // namespace zbx
