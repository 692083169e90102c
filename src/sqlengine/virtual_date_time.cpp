// The code of virtual_date_time.h: date and time text of constraint values, shared with the DBF engine. Used by the
// SQL engine and the DBF engine.
#include "sqlengine/virtual_date_time.h"

#include <cmath>
#include <cstdint>

#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/utf_text.h"
#include "sqlengine/lite_date_time_text.h"

namespace zbx {
namespace {

// Both readings of a text of two or more characters; `failed` when neither accepts a date-time
// text. Number texts that are none raise EConvertError. Fractional seconds are kept to the
// millisecond.
double ReadBothWays(DataType dataType, std::string_view text, const TFormatSettings& settings, bool& failed) {
  int32_t fraction;
  double result = ParseDateTimeText(dataType, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", false, fraction, failed);
  if (!failed) return WithFractionMilliseconds(dataType, result, fraction);
  // The settings' formats and separators (single-byte separators only).
  if (settings.DateSeparator >= 0x80 || settings.TimeSeparator >= 0x80) return 0;
  result = ParseDateTimeText(dataType, text, static_cast<char>(settings.DateSeparator),
                             static_cast<char>(settings.TimeSeparator), ConvertToAnsiString(settings.ShortDateFormat),
                             ConvertToAnsiString(settings.LongTimeFormat), false, fraction, failed);
  return failed ? result : WithFractionMilliseconds(dataType, result, fraction);
}

}  // namespace

double ParseVirtualDateTime(DataType dataType, std::string_view text) {
  return ParseVirtualDateTime(dataType, text, DefaultFormatSettings());
}

double ParseVirtualDateTime(DataType dataType, std::string_view text, const TFormatSettings& settings) {
  if (text.size() < 2) return 0;
  bool failed;
  double result = ReadBothWays(dataType, text, settings, failed);
  return failed ? 0 : result;
}

bool TryParseVirtualDateTime(DataType dataType, std::string_view text, double& value) {
  return TryParseVirtualDateTime(dataType, text, DefaultFormatSettings(), value);
}

bool TryParseVirtualDateTime(DataType dataType, std::string_view text, const TFormatSettings& settings,
                             double& value) {
  value = 0;
  if (text.size() < 2) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
    value = dataType == dtTime ? 0 : text[0] - '0';
    return true;
  }
  try {
    bool failed;
    value = ReadBothWays(dataType, text, settings, failed);
    if (!failed && std::isfinite(value)) return true;
    value = 0;
    return false;
  } catch (const EConvertError&) {
    value = 0;
    return false;
  }
}

bool TryParseVirtualTimeStampOffset(std::string_view text, TSQLTimeStampOffset& value) {
  try {
    value = ParseTimeStampOffsetText(text, '-', ':', "yyyy-mm-dd", "hh:nn:ss");
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace zbx
