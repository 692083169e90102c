// Dates and times as SQLite keeps them: texts in the command's formats, or bare numbers. Used within the SQL
// engine.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/data_type.h"
#include "foundation/sql_timestamp.h"

namespace zbx {

// Dates and times as SQLite keeps them: texts in the command's formats, or bare numbers.

// Fraction digits read from and written to date-time texts.
constexpr int kLiteFractionPrecision = 6;

// Reads a date-time text or number of a SQLite value as a day count.
// - Two or more separators ("," "-" "." "/" ":", the first character not counted): a date or a
//   date-time in the given formats and separators. Fractional seconds (after "," or "." that
//   follows the time separator, an ending "Z" dropped) are cut out: `fraction` receives their
//   first six digits (123000 for ".123") and the result keeps whole seconds. A text that does
//   not read gives 0 with `failed` set.
// - One separator: a float (EConvertError when it is none); with `unixJulian` a Julian day
//   (EConvertError "%f Julian cannot be represented as a DateTime" outside the date range).
// - None: a 32-bit integer (EConvertError when it is none); with `unixJulian` seconds since
//   1970-01-01 00:00:00 UTC.
// - Fewer than two characters: 0.
// dtDate keeps whole days (toward zero), dtTime the time of day.
double ParseDateTimeText(DataType dataType, std::string_view text, char dateSeparator, char timeSeparator,
                         std::string_view dateFormat, std::string_view timeFormat, bool unixJulian,
                         int32_t& fraction, bool& failed);

// A date-time text as SQLite's date functions take one: a date, a time with its seconds or both,
// read as ParseDateTimeText reads them. False for any other text (a number's text, '', a word),
// which those functions do not read as a date or read as a Julian day.
bool TryReadDateTimeText(DataType dataType, std::string_view text, char dateSeparator, char timeSeparator,
                         std::string_view dateFormat, std::string_view timeFormat, double& value, int32_t& fraction);

// A number as SQLite's date functions read it: a Julian day (2459000.5 is 2020-05-31 00:00),
// rounded to the millisecond as they round it, as a day count. False outside their range (0 to
// before 5373484.5) and, but for dtTime, outside the years 1 to 9999. dtDate keeps whole days
// (toward zero), dtTime the time of day.
bool TryJulianDayToDayCount(DataType dataType, double julianDay, double& value);

// A day count with `fraction` (microseconds, cut to milliseconds) added to its time of day;
// before 1899-12-30 the time of day counts away from zero. dtDate keeps whole days.
double WithFractionMilliseconds(DataType dataType, double value, int32_t fraction);

// The reading of ParseDateTimeText with the default formats ("-", ":", "yyyy-mm-dd"), by fixed
// positions, for the shapes "yyyy-mm-dd", "hh:nn:ss" and "yyyy-mm-dd hh:nn:ss", each time
// optionally followed by "." and fraction digits. False for any other text, or a field out of
// its range; ParseDateTimeText reads those.
bool TryReadIsoDateTimeText(DataType dataType, std::string_view text, double& value, int32_t& fraction);

// Writes a day count as TSQLiteTypes::DateTimeToText does for dtDate, dtTime and dtDateTime
// ("yyyy-mm-dd", "hh:nn:ss", "yyyy-mm-dd hh:nn:ss", the milliseconds at `precision` digits
// when not 0), by fixed positions, into `out` (kIsoDateTimeTextSize bytes). Answers the length,
// or 0 for a value outside years 1..9999 (or another data type), which the caller then writes
// the general way.
constexpr size_t kIsoDateTimeTextSize = 32;
size_t WriteIsoDateTimeText(DataType dataType, double value, int32_t precision, char* out);

// Reads "date time [sign]hh:mm" with the given separators and formats (a copy of the default
// settings; nothing process-wide changes). EConvertError when the text is no such timestamp.
TSQLTimeStampOffset ParseTimeStampOffsetText(std::string_view text, char dateSeparator, char timeSeparator,
                                             std::string_view dateFormat, std::string_view timeFormat);

// "" for 0; otherwise the default decimal separator and the fraction's digits, left-padded with
// zeros to `precision` digits, without trailing zeros: (5, 6) ".000005", (500000, 6) ".5".
std::string FractionText(uint32_t fraction, int precision);
// The fraction text of a count of milliseconds at `precision` digits: 123 ms is ".123" at
// precision 3 or 6 and ".1" at precision 1.
std::string MillisecondsText(uint32_t milliseconds, int precision);

// The sign, two hour digits, the separator and two minute digits: (5, 30, ':') "+05:30",
// (-3, 0, ':') "-03:00", (0, 0, ':') "+00:00" (an offset text left empty wrote a timestamp with a
// trailing blank, which read back without its offset).
std::string TimeZoneOffsetText(int32_t hours, int32_t minutes, char separator);

}  // namespace zbx
