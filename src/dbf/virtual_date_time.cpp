/*
 * Parses date and time text for constraint values. The text is first tried in the fixed yyyy-mm-dd
 * and hh:nn:ss layout with '-' and ':'. If that fails, it is tried with the process's default
 * short date and long time formats and separators. Text that neither attempt accepts yields 0.
 */
#include "dbf/virtual_date_time.h"

#include <cstdint>
#include <string>

#include "foundation/format_settings.h"
#include "foundation/utf_text.h"
#include "sqlengine/lite_date_time_text.h"

namespace zbx {

double ReadVirtualDateTime(DataType dataType, std::string_view text) {
  int32_t fraction;
  bool failed;
  double result = ParseDateTimeText(dataType, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", false, fraction, failed);
  if (!failed) return result;
  // The process's date format and separators (single-byte separators only).
  const TFormatSettings& fs = DefaultFormatSettings();
  // A separator at or above 0x80 cannot be passed as one char, so the fixed separator is used in
  // its place.
  const char dateSeparator = fs.DateSeparator < 0x80 ? static_cast<char>(fs.DateSeparator) : '-';
  const char timeSeparator = fs.TimeSeparator < 0x80 ? static_cast<char>(fs.TimeSeparator) : ':';
  result = ParseDateTimeText(dataType, text, dateSeparator, timeSeparator, ConvertToAnsiString(fs.ShortDateFormat),
                             ConvertToAnsiString(fs.LongTimeFormat), false, fraction, failed);
  return failed ? 0 : result;
}

}  // namespace zbx
