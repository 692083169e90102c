// Date and time text of constraint values, shared with the DBF engine. Used by the SQL engine and the DBF engine.
#pragma once

#include <string_view>

#include "foundation/data_type.h"
#include "foundation/format_settings.h"
#include "foundation/sql_timestamp.h"

namespace zbx {

// Date and time text of constraint values, shared with the DBF engine.
//
// ParseVirtualDateTime reads the text as a day count (days since 1899-12-30, the time as the
// fraction): first with "yyyy-mm-dd", "hh:nn:ss", "-" and ":", then with the date and time
// formats and separators of `settings` (the process's default settings in the short form).
// A text with two or more separators ("," "-" "." "/" ":") is a date or date-time (0 when
// neither reading accepts it; fractional seconds are kept to the millisecond, further digits
// dropped); one with a single separator is a
// float and one without separators a 32-bit integer (EConvertError when it is no such number);
// a text of fewer than two characters is 0. dtDate keeps whole days, dtTime the time of day.
double ParseVirtualDateTime(DataType dataType, std::string_view text);
double ParseVirtualDateTime(DataType dataType, std::string_view text, const TFormatSettings& settings);

// The same reading, false where ParseVirtualDateTime falls back to 0 or raises, or reads no
// finite number ("1e999"): for comparing constraint values, where an unreadable text matches
// nothing. A one-character text reads only as a digit.
bool TryParseVirtualDateTime(DataType dataType, std::string_view text, double& value);
bool TryParseVirtualDateTime(DataType dataType, std::string_view text, const TFormatSettings& settings,
                             double& value);

// A timestamp with a time-zone offset in "yyyy-mm-dd hh:nn:ss [sign]hh:mm" form; false when the
// text is none.
bool TryParseVirtualTimeStampOffset(std::string_view text, TSQLTimeStampOffset& value);

}  // namespace zbx
