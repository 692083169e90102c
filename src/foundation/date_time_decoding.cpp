// The code of date_time_decoding.h: the calendar and clock fields of a day-count value. Used across the library.
#include "foundation/date_time_decoding.h"

#include <cmath>

#include "foundation/date_time_encoding.h"

namespace zbx {

bool TryDecodeDayNumber(int32_t dayNumber, uint16_t& year, uint16_t& month, uint16_t& day) {
  constexpr int32_t kLastDay = 3652059;  // 9999-12-31
  if (dayNumber < 1 || dayNumber > kLastDay) return false;
  int32_t t = dayNumber - 1;
  int32_t y = 1;
  int32_t n400 = t / 146097;
  t %= 146097;
  y += n400 * 400;
  int32_t n100 = t / 36524;
  if (n100 == 4) n100 = 3;
  t -= n100 * 36524;
  y += n100 * 100;
  int32_t n4 = t / 1461;
  t %= 1461;
  y += n4 * 4;
  int32_t n1 = t / 365;
  if (n1 == 4) n1 = 3;
  t -= n1 * 365;
  y += n1;
  uint16_t m = 1;
  while (true) {
    int dim = DaysInMonth(static_cast<uint16_t>(y), m);
    if (t < dim) break;
    t -= dim;
    ++m;
  }
  year = static_cast<uint16_t>(y);
  month = m;
  day = static_cast<uint16_t>(t + 1);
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
