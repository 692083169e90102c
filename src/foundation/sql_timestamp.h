// A date and time in calendar fields, as stored in dtSQLTimeStamp slots. Used across the library.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/format_settings.h"
#include "foundation/variant.h"

namespace zbx {

#pragma pack(push, 1)
// A date and time in calendar fields, as stored in dtSQLTimeStamp slots. Fractions are
// milliseconds.
struct TSQLTimeStamp {
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
};

// A timestamp with its offset from UTC (dtSQLTimeStampOffset slots). TimeZoneHour carries the
// sign of the whole offset; an offset below one hour carries it in TimeZoneMinute (-00:30 is
// hour 0, minute -30).
struct TSQLTimeStampOffset {
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
  int16_t TimeZoneHour;
  int16_t TimeZoneMinute;
};
#pragma pack(pop)
static_assert(sizeof(TSQLTimeStamp) == 16);
static_assert(sizeof(TSQLTimeStampOffset) == 20);

constexpr TSQLTimeStamp kNullSQLTimeStamp = {0, 0, 0, 0, 0, 0, 0};

bool IsSQLTimeStampZero(const TSQLTimeStamp& ts);
bool IsSQLTimeStampOffsetZero(const TSQLTimeStampOffset& ts);
// The offset in minutes east of UTC, and the hour and minute fields of such an offset.
int32_t SQLTimeStampOffsetMinutes(int32_t hour, int32_t minute);
void SetSQLTimeStampOffsetMinutes(TSQLTimeStampOffset& ts, int32_t minutes);
// A minute field that fits its hour: 0..59, or -59..-1 with an hour of 0.
inline bool IsValidOffsetMinute(int32_t hour, int32_t minute) {
  return (minute >= 0 && minute <= 59) || (hour == 0 && minute >= -59 && minute < 0);
}
// Month 1..12 (month 0 is invalid), day at most the month's length, hour <= 23,
// minute and second <= 59. Year, day 0 and fractions are not tested.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts);
// The same, and an offset from -12:00 to +14:00 with minutes <= 59.
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts);
// Raise EConvertError "Invalid SQL date/time values" for impossible fields; all-zero passes.
void CheckSQLTimeStamp(const TSQLTimeStamp& ts);
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& ts);

// -1, 0, 1 over year, month, day, hour, minute, second, fractions.
int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b);
// Both moved to UTC first; the difference of the first differing field. A UTC date before
// 0001-01-01 or after 9999-12-31 counts as 0000-12-31 or 10000-01-01.
int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);
// The fields in UTC, the offset kept. A date that would move before 0001-01-01 or after
// 9999-12-31, or that is no date, raises EConvertError "Invalid SQL date/time values"; a zero
// date stays zero.
TSQLTimeStampOffset SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& ts);

TSQLTimeStamp DateTimeToSQLTimeStamp(double dateTime);
// 0 for the zero value; invalid fields (fractions of 1000 or more included) raise
// EConvertError "Invalid argument to date encode".
double SQLTimeStampToDateTime(const TSQLTimeStamp& ts);
// With the machine's UTC offset (the zone rules in force at that date).
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(double dateTime);

// Text to timestamp with the default (or given) settings; false and the zero value when the
// text is no valid timestamp. Fractions are read as a fraction of a second in milliseconds
// (".5" is 500, digits past the third are dropped) whatever `fractionDigits` says.
bool TryStrToSQLTimeStamp(std::string_view text, TSQLTimeStamp& ts, int fractionDigits = 3);
bool TryStrToSQLTimeStampFmt(std::string_view text, TSQLTimeStamp& ts, const TFormatSettings& settings,
                             int fractionDigits = 3);
// "date time [sign]hh:mm"; without an offset part the offset is 00:00. An offset text that is no
// time raises EConvertError.
bool TryStrToSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& ts, int fractionDigits = 3);
bool TryStrToSQLTimeStampOffsetFmt(std::string_view text, TSQLTimeStampOffset& ts, const TFormatSettings& settings,
                                   int fractionDigits = 3);
// Raises EConvertError "Could not parse SQL TimeStamp Offset string" when the try fails.
void ParseSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& ts, int fractionDigits = 3);
void ParseSQLTimeStampOffsetFmt(std::string_view text, TSQLTimeStampOffset& ts, const TFormatSettings& settings,
                                int fractionDigits = 3);

// Formats with the timestamp format language (empty format: "C").
std::string SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts, const TFormatSettings& settings);
std::string SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts);

// Variants of the two registered custom types.
VarType VarSQLTimeStamp();
VarType VarSQLTimeStampOffset();
// Checked copies of the value in a new variant.
Variant VarSQLTimeStampCreate(const TSQLTimeStamp& ts);
Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& ts);
// Empty or null: the zero value; Double or Date: from the day count; the own custom type: its
// value; (offset only) a string: parsed. Else EVariantTypeCastError "Invalid variant type cast".
TSQLTimeStamp VarToSQLTimeStamp(const Variant& v);
TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v);

// Start-up: register / unregister the two custom variant types.
void InitSQLTimeStamps();
void FiniSQLTimeStamps();

}  // namespace zbx
