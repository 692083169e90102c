// The calendar and clock fields of a day-count value. Used across the library.
#pragma once
#include <cstdint>

namespace zbx {

// The calendar and clock fields of a day-count value (days since 1899-12-30, the time of day
// as the fraction; before day 0 the fraction's magnitude is the time).
struct DecodedDateTime {
  uint16_t Year = 0, Month = 0, Day = 0;
  uint16_t Hour = 0, Minute = 0, Second = 0, MSec = 0;
  uint16_t DayOfWeek = 0;  // 1 = Sunday .. 7 = Saturday
};

// Day number (0001-01-01 = 1) to year, month, day; false outside 0001-01-01..9999-12-31.
bool TryDecodeDayNumber(int32_t dayNumber, uint16_t& year, uint16_t& month, uint16_t& day);

// Splits a day-count value, rounding to the millisecond (a time that rounds to 24:00 moves to
// the next day); false for NaN, infinities and dates outside years 1..9999.
bool TryDecodeDateTime(double value, DecodedDateTime& out);

}  // namespace zbx
