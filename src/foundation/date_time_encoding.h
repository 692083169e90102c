// A date and time split in two counters. Used across the library.
#pragma once
#include <cstdint>

namespace zbx {

// Day count of 1899-12-30 when 0001-01-01 is day 1.
constexpr int32_t kDateDelta = 693594;
// Day number of 9999-12-31, the last date.
constexpr int32_t kMaxDayNumber = 3652059;
constexpr int32_t kMSecsPerDay = 86400000;

// A date and time split in two counters.
struct TTimeStamp {
  int32_t Time;  // milliseconds since midnight
  int32_t Date;  // days, 0001-01-01 = day 1
};

// Gregorian leap year (divisible by 4 and not by 100, or by 400).
bool IsLeapYear(uint16_t year);
// Days of a month (1..12) in a year; 0 for a month out of range.
int DaysInMonth(uint16_t year, uint16_t month);

// Days since 1899-12-30 of a date; false for a year outside 1..9999, a month
// outside 1..12 or a day outside the month.
bool TryEncodeDateDays(uint16_t year, uint16_t month, uint16_t day, double& date);

// Fraction of a day; false for hour > 23, minute > 59, second > 59 or msec > 999.
bool TryEncodeTimeMs(uint16_t hour, uint16_t minute, uint16_t second, uint16_t msec, double& time);

// A day count from its whole days and its fraction of a day: the time counts away
// from 1899-12-30, so it is subtracted from a negative date.
inline double CombineDateAndTime(double date, double time) { return date >= 0 ? date + time : date - time; }

// Date plus time (date minus time before 1899-12-30); false when either part is invalid.
bool TryEncodeDateTimeEx(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                         uint16_t second, uint16_t msec, double& dateTime);

// As TryEncodeDateTimeEx; invalid parts raise EConvertError "Invalid argument to date encode".
double EncodeDateTimeEx(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                        uint16_t second, uint16_t msec);

// Day-count value of a time stamp; Time < 0 or Date < 1 raises EConvertError
// "'%d.%d' is not a valid timestamp" (Date, Time).
double TimeStampToDateTime(const TTimeStamp& ts);

}  // namespace zbx
