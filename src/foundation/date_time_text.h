// The settings that reading date and time text uses, as 8-bit (UTF-8) text. Used across the library.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/format_settings.h"

namespace zbx {

// The settings that reading date and time text uses, as 8-bit (UTF-8) text.
struct DateTimeTextSettings {
  std::string DateSeparator = "-";
  std::string ShortDateFormat = "yyyy-mm-dd";  // its first D, M and Y give the order
  std::string TimeSeparator = ":";
  std::string DecimalSeparator = ".";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  uint16_t TwoDigitYearCenturyWindow = 0;

  static DateTimeTextSettings From(const TFormatSettings& fs);
};

// The reading settings of the process-wide default format settings (fixed at start-up).
const DateTimeTextSettings& DefaultDateTimeTextSettings();
// Start-up step, after the default format settings.
void InitDateTimeTextSettings();

// The fields a reading found. A date-only reading leaves the clock fields 0; a time-only
// reading leaves HasDate false and the date fields 0.
struct DateTimeParts {
  bool HasDate = false;
  bool HasTime = false;
  uint16_t Year = 0, Month = 0, Day = 0;
  uint16_t Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// Date text: up to three numbers split by the date separator in the order of the date
// format; two numbers take the current year, one the current month and year; two-digit
// years move into the current century (by the window).
bool TryTextToDateParts(std::string_view text, const DateTimeTextSettings& settings, DateTimeParts& parts);
// Time text: hours[:minutes[:seconds[.fraction]]] with an optional AM/PM word. The digits after
// the decimal separator are a fraction of a second (".5" is 500 ms); past the third they are
// dropped.
bool TryTextToTimeParts(std::string_view text, const DateTimeTextSettings& settings, DateTimeParts& parts);
// A date, a time, or a date, a blank and a time (the blank before the first time separator).
bool TryTextToDateTimeParts(std::string_view text, const DateTimeTextSettings& settings, DateTimeParts& parts);

// The same readings as day-count values (days since 1899-12-30).
bool TryTextToDate(std::string_view text, const DateTimeTextSettings& settings, double& value);
bool TryTextToTime(std::string_view text, const DateTimeTextSettings& settings, double& value);
bool TryTextToDateTime(std::string_view text, const DateTimeTextSettings& settings, double& value);
bool TryTextToDateTime(std::string_view text, double& value);  // default settings

// Day-count value of the parts (the time is subtracted before day 0).
double DateTimePartsToValue(const DateTimeParts& parts);

// Today's local date (the clock of the platform layer, with the zone rules in force now).
void CurrentLocalDate(uint16_t& year, uint16_t& month, uint16_t& day);

}  // namespace zbx
