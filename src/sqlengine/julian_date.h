// Between Julian days and the converters' date-time form (binary64 milliseconds, day 0001-01-01 = 1). Used by
// lite_data_converters.cpp and lite_date_time_text.cpp.
#pragma once

namespace zbx {

// Between Julian days and the converters' date-time form (binary64 milliseconds, day
// 0001-01-01 = 1). A Julian day counts from noon, so 0001-01-01 00:00 is 1721425.5.

// Rounded to the millisecond; a day outside 0001-01-01 .. 9999-12-31 (or not a number) raises
// EConvertError "%f Julian cannot be represented as a DateTime".
double JulianDayToDateTime(double julianDay);
double DateTimeToJulianDay(double milliseconds);

}  // namespace zbx
