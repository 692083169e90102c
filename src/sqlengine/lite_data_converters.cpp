// The code of lite_data_converters.h: the SQLite engine's converters between date-times and numbers. Used by
// lite_type_map.cpp.
#include "sqlengine/lite_data_converters.h"

#include <algorithm>

#include "foundation/byte_order.h"
#include "foundation/date_time_encoding.h"
#include "sqlengine/julian_date.h"
#include "typemap/date_time_converters.h"
#include "typemap/numeric_targets.h"

namespace zbx {
namespace {

constexpr int64_t kSecsPerDay = 86400;
// Day number of 1970-01-01.
constexpr int64_t kUnixEpochDay = kDateDelta + 25569;
// Unix seconds of 0001-01-01 00:00:00 and of 9999-12-31 23:59:59.
constexpr int64_t kFirstUnixSecond = (1 - kUnixEpochDay) * kSecsPerDay;
constexpr int64_t kLastUnixSecond = (kMaxDayNumber + 1 - kUnixEpochDay) * kSecsPerDay - 1;

TConvertStatus UnixSecondsToDateTime(TConvertInfo& info, int64_t seconds) {
  TConvertStatus status = csSuccess;
  if (seconds < kFirstUnixSecond || seconds > kLastUnixSecond) {
    status = csValueOutOfRange;
    if (!info.IgnoreConvertErrors) return status;
    seconds = std::clamp(seconds, kFirstUnixSecond, kLastUnixSecond);
  }
  StoreLE<double>(info.Dest, static_cast<double>((seconds + kUnixEpochDay * kSecsPerDay) * 1000));
  return status;
}

// The source date-time as day number and milliseconds; false for a value that is no date-time
// (the parts then stand for 1899-12-30).
bool ReadDateTime(const TConvertInfo& info, int32_t& date, int32_t& time) {
  if (SplitDateTime(LoadLE<double>(info.Source), date, time) && date >= 1 && date <= kMaxDayNumber) return true;
  date = kDateDelta;
  time = 0;
  return false;
}

// The source date-time in Unix seconds, milliseconds dropped.
IntegerReading ReadUnixSeconds(const TConvertInfo& info) {
  int32_t date, time;
  IntegerReading r;
  if (!ReadDateTime(info, date, time)) r.Status = csInvalidDateTimeValue;
  r.Value = (date - kUnixEpochDay) * kSecsPerDay + time / 1000;
  return r;
}

}  // namespace

TConvertStatus TLiteDataConverters::Int32ToDateTime(TConvertInfo& info) {
  return UnixSecondsToDateTime(info, LoadLE<int32_t>(info.Source));
}

TConvertStatus TLiteDataConverters::Int64ToDateTime(TConvertInfo& info) {
  return UnixSecondsToDateTime(info, LoadLE<int64_t>(info.Source));
}

TConvertStatus TLiteDataConverters::FloatToDateTime(TConvertInfo& info) {
  StoreLE<double>(info.Dest, JulianDayToDateTime(LoadLE<double>(info.Source)));
  return csSuccess;
}

TConvertStatus TLiteDataConverters::DateTimeToInt32(TConvertInfo& info) {
  return StoreIntegerReading<int32_t>(info, ReadUnixSeconds(info));
}

TConvertStatus TLiteDataConverters::DateTimeToInt64(TConvertInfo& info) {
  return StoreIntegerReading<int64_t>(info, ReadUnixSeconds(info));
}

TConvertStatus TLiteDataConverters::DateTimeToFloat(TConvertInfo& info) {
  int32_t date, time;
  const TConvertStatus status = ReadDateTime(info, date, time) ? csSuccess : csInvalidDateTimeValue;
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  StoreLE<double>(info.Dest, DateTimeToJulianDay(ComposeDateTime(date, time)));
  return status;
}

}  // namespace zbx
