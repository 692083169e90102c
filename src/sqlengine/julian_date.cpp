// The code of julian_date.h: between Julian days and the converters' date-time form (binary64 milliseconds, day
// 0001-01-01 = 1). Used by lite_data_converters.cpp and lite_date_time_text.cpp.
#include "sqlengine/julian_date.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"

namespace zbx {
namespace {

// The Julian day of day number 0 (0000-12-31 00:00).
constexpr double kJulianDayZero = 1721424.5;
// The date-time range: 0001-01-01 00:00:00.000 .. 9999-12-31 23:59:59.999.
constexpr double kFirstMilliseconds = double{kMSecsPerDay};
constexpr double kLastMilliseconds = (kMaxDayNumber + 1.0) * kMSecsPerDay - 1;

std::string FixedText(double value) {
  const int size = std::snprintf(nullptr, 0, "%f", value);
  std::string text(static_cast<size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, "%f", value);
  return text;
}

}  // namespace

double JulianDayToDateTime(double julianDay) {
  const double ms = std::round((julianDay - kJulianDayZero) * kMSecsPerDay);
  if (!(ms >= kFirstMilliseconds && ms <= kLastMilliseconds))
    throw EConvertError(FixedText(julianDay) + " Julian cannot be represented as a DateTime");
  return ms;
}

double DateTimeToJulianDay(double milliseconds) { return milliseconds / kMSecsPerDay + kJulianDayZero; }

}  // namespace zbx
