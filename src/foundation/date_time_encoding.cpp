// The code of date_time_encoding.h: a date and time split in two counters. Used across the library.
#include "foundation/date_time_encoding.h"

#include <string>

#include "foundation/errors.h"

namespace zbx {

bool IsLeapYear(uint16_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month - 1 index picks the common-year length, and only February changes in a leap year:
// DaysInMonth(1900, 2) is 28 and DaysInMonth(2000, 2) is 29.
int DaysInMonth(uint16_t year, uint16_t month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDateDays(uint16_t year, uint16_t month, uint16_t day, double& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  int32_t dayOfYear = day;
  for (uint16_t m = 1; m < month; ++m) dayOfYear += DaysInMonth(year, m);
  const int32_t y = year - 1;
  // The day number of the date is y full years of 365 days, plus their leap days, plus the day of
  // the year. For 1899-12-30, y = 1898 gives 693230 and dayOfYear 364 makes 693594, so subtracting
  // kDateDelta gives 0.
  date = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - kDateDelta);
  return true;
}

bool TryEncodeTimeMs(uint16_t hour, uint16_t minute, uint16_t second, uint16_t msec, double& time) {
  if (hour > 23 || minute > 59 || second > 59 || msec > 999) return false;
  // At most 86399999 ms, so the fraction stays below 1; 12:00:00.000 gives 43200000 / 86400000 =
  // 0.5.
  const int32_t ms = hour * 3600000 + minute * 60000 + second * 1000 + msec;
  time = static_cast<double>(ms) / kMSecsPerDay;
  return true;
}

bool TryEncodeDateTimeEx(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                         uint16_t second, uint16_t msec, double& dateTime) {
  double date = 0, time = 0;
  if (!TryEncodeDateDays(year, month, day, date)) return false;
  if (!TryEncodeTimeMs(hour, minute, second, msec, time)) return false;
  // Both parts are checked before dateTime is written. Before 1899-12-30 the time is subtracted,
  // so 1899-12-29 06:00 gives -1 - 0.25 = -1.25.
  dateTime = CombineDateAndTime(date, time);
  return true;
}

double EncodeDateTimeEx(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                        uint16_t second, uint16_t msec) {
  double result = 0;
  if (!TryEncodeDateTimeEx(year, month, day, hour, minute, second, msec, result))
    throw EConvertError("Invalid argument to date encode");
  return result;
}

double TimeStampToDateTime(const TTimeStamp& ts) {
  if (ts.Time < 0 || ts.Date < 1)
    throw EConvertError("'" + std::to_string(ts.Date) + "." + std::to_string(ts.Time) +
                        "' is not a valid timestamp");
  // Date counts from 0001-01-01, so Date 693595 with Time 43200000 gives 1 + 0.5 = 1.5.
  return CombineDateAndTime(static_cast<double>(ts.Date) - kDateDelta, static_cast<double>(ts.Time) / kMSecsPerDay);
}

}  // namespace zbx
