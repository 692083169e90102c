// The HTTP date text from a day count.
#include "secure/base/http_date.h"

#include "foundation/date_time_decoding.h"

namespace zbx::secure {
namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Keeps the last two decimal digits, zero-filled: 7 gives "07".
void AppendTwoDigits(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

// The fields come from TryDecodeDateTime, and a failed decode gives "". DayOfWeek runs from 1 for
// Sunday, matching the table order.
std::string FormatHttpDate(double dateTime) {
  DecodedDateTime d;
  if (!TryDecodeDateTime(dateTime, d)) return {};
  std::string out;
  // The usual length: "Sun, 06 Nov 1994 08:49:37 GMT" is 29 characters.
  out.reserve(29);
  out += kDayNames[d.DayOfWeek - 1];
  out += ", ";
  AppendTwoDigits(out, d.Day);
  out += ' ';
  out += kMonthNames[d.Month - 1];
  out += ' ';
  out += std::to_string(d.Year);
  out += ' ';
  AppendTwoDigits(out, d.Hour);
  out += ':';
  AppendTwoDigits(out, d.Minute);
  out += ':';
  AppendTwoDigits(out, d.Second);
  out += " GMT";
  return out;
}

}  // namespace zbx::secure
