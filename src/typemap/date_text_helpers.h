// Date, time and timestamp text helpers of the converters. Used within the type map.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/sql_timestamp.h"
#include "typemap/convert_info.h"

namespace zbx {

struct TFormatSettings;

// Date, time and timestamp text helpers of the converters. Part of TDataConverters.
struct TDateTextHelpers {
  // A time format shortened to fit a text target of maxLength characters: a trailing
  // "AM/PM", "AMPM" or "A/P" is dropped, or else trailing "z" characters (while too long)
  // and one trailing "."; the result loses blanks and control characters at both ends.
  static std::string TrimTimeFormat(std::string_view format, int32_t maxLength);

  // Text (trimmed) read as a date with time. An empty format reads it under the default
  // settings; a format is first written into ConverterFormatSettings: the date separator
  // ("-" when the format has one, else "."), the decimal separator "." and the short date
  // format (TryTextToDate), the long time format (TryTextToTime) or both, split at the first
  // blank (TryTextToDateTime). `dateTime` is a day count.
  static bool TryTextToDate(std::string_view text, std::string_view format, double& dateTime);
  static bool TryTextToTime(std::string_view text, std::string_view format, double& dateTime);
  static bool TryTextToDateTime(std::string_view text, std::string_view format, double& dateTime);

  // The dtDate native form (day number, 0001-01-01 = 1): csDataTruncated when the text has a
  // time part; csInvalidDateTimeValue for no date (1899-12-30 with ignoreErrors).
  static TConvertStatus TextToDate(std::string_view text, std::string_view format, int32_t& date,
                                   bool ignoreErrors);
  // The dtTime native form (milliseconds since midnight): csDataTruncated when the text has a
  // date other than 1899-12-30 (the time being written in any case); csInvalidDateTimeValue for
  // no time (midnight with ignoreErrors).
  static TConvertStatus TextToTime(std::string_view text, std::string_view format, int32_t& time,
                                   bool ignoreErrors);

  // Text to a timestamp; with a format, the fraction after the last decimal separator that
  // follows a blank is split off and read as a fraction of a second (milliseconds, digits past
  // the third dropped). A fraction that is not a decimal integer raises EConvertError.
  static bool StrToSQLTimeStamp(std::string_view text, std::string_view format, TSQLTimeStamp& timeStamp);
  // The timestamp rendered with the format (default format when empty); midnight gets the
  // time 0 in the settings' long time format appended, and fractionDigits > 0 appends "." and
  // that many digits of the six-digit fraction (milliseconds x 1000).
  static void SQLTimeStampToText(const TSQLTimeStamp& timeStamp, int32_t fractionDigits, std::string& text,
                                 std::string_view format, const TFormatSettings& settings);
  // Appends "." and the first `digits` digits of the six-digit fraction (milliseconds x 1000);
  // nothing for digits 0 or less.
  static void AppendFraction(std::string& text, uint32_t milliseconds, int32_t digits);
  // A timestamp whose date or time part is impossible becomes 1899-12-30 00:00:00 with
  // csInvalidSQLTimeStampValue; fractions are not checked.
  static TConvertStatus ValidateSQLTimeStamp(TSQLTimeStamp& timeStamp);
};

}  // namespace zbx
