// The code of date_time_decoding.h: the calendar and clock fields of a day-count value. Used across the library.
#include "foundation/date_time_decoding.h"

#include <cmath>

#include "foundation/date_time_encoding.h"

namespace zbx {

bool TryDecodeDayNumber(int32_t dayNumber, uint16_t& year, uint16_t& month, uint16_t& day) {
  constexpr int32_t kLastDay = 3652059;  // 9999-12-31
  if (dayNumber < 1 || dayNumber > kLastDay) return false;
  // Closed form over 400-year eras of years that start on March 1st (the leap day last): no
  // loop over the months. Day number 1 is 0001-01-01, day 60 of era 0 is 0000-03-01.
  const int32_t z = dayNumber + 305;                                  // days since 0000-03-01
  const int32_t era = z / 146097;
  const int32_t doe = z - era * 146097;                               // [0, 146096]
  const int32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);        // [0, 365]
  const int32_t mp = (5 * doy + 2) / 153;                             // March 0 .. February 11
  const int32_t m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<uint16_t>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(doy - (153 * mp + 2) / 5 + 1);
  return true;
}

bool TryDecodeDateTime(double value, DecodedDateTime& out) {
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return false;
  double whole = std::trunc(value);
  int64_t ms = std::llround(std::fabs(value - whole) * kMSecsPerDay);
  int64_t days = static_cast<int64_t>(whole);
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    days += value < 0 ? -1 : 1;
  }
  int64_t dayNumber = days + kDateDelta;  // |value| <= 3e6: fits 32 bits
  if (!TryDecodeDayNumber(static_cast<int32_t>(dayNumber), out.Year, out.Month, out.Day)) return false;
  out.DayOfWeek = static_cast<uint16_t>(dayNumber % 7 + 1);
  out.Hour = static_cast<uint16_t>(ms / 3600000);
  out.Minute = static_cast<uint16_t>(ms / 60000 % 60);
  out.Second = static_cast<uint16_t>(ms / 1000 % 60);
  out.MSec = static_cast<uint16_t>(ms % 1000);
  return true;
}

}  // namespace zbx
