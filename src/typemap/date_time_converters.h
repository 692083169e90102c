// The value converters whose source is dtDate, dtTime, dtDateTime. Used by the type map and the SQL engine.
#pragma once
#include <cstdint>

#include "foundation/data_type.h"
#include "foundation/date_time_encoding.h"
#include "typemap/convert_info.h"

namespace zbx {

// The value converters whose source is dtDate, dtTime, dtDateTime (native forms: a 32-bit day
// number from 0001-01-01 = 1, 32-bit milliseconds since midnight, binary64 milliseconds),
// dtSQLTimeStamp or dtSQLTimeStampOffset. Targets: the other date and time types (no pair joins
// dtDate and dtTime), the four text types, dtMemo and dtWideMemo (the value rendered as text
// with TConvertInfo.Format), the four byte types and dtBlob (the native bytes), and dtVariant
// (a date variant; sources dtDate, dtTime, dtDateTime only). Offsets between local time and
// UTC follow the time-zone rules in force at the date converted.
//
// Answers nullptr for a pair outside this family.
TConvertFunction GetDateTimeConverter(DataType source, DataType target);

// The steps between the native forms and day-count values (days since 1899-12-30).
// Compose: day number x 86400000 + milliseconds.
double ComposeDateTime(int32_t date, int32_t time);
// Split of binary64 milliseconds into day number and milliseconds, truncated toward zero; a
// negative part (or a value without an integer reading) fails, the parts then being 693594
// and 0.
bool SplitDateTime(double value, int32_t& date, int32_t& time);
// Day-count value of a day number and milliseconds; raises EConvertError "'%d.%d' is not a
// valid timestamp" for a day number below 1 or negative milliseconds.
double DayCountOf(int32_t date, int32_t time);
// Day number and milliseconds of a day-count value, rounded to the millisecond.
void FromDayCount(double value, int32_t& date, int32_t& time);

}  // namespace zbx
