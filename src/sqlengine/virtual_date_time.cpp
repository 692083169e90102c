#include "sqlengine/virtual_date_time.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "foundation/date_time_text.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"

namespace zbx {
namespace {

bool IsSeparator(char c) { return c == ',' || c == '-' || c == '.' || c == '/' || c == ':'; }

// One reading of a text of two or more characters with one set of separators and formats;
// `failed` for a date-time text it cannot read. Number texts raise EConvertError.
double ReadDateTimeText(DataType dataType, std::string_view text, char dateSeparator, char timeSeparator,
                        std::string_view dateFormat, bool& failed) {
  failed = false;
  size_t last = std::string_view::npos, secondLast = std::string_view::npos, lastDigit = std::string_view::npos;
  for (size_t i = text.size() - 1; i >= 1; --i) {
    char c = text[i];
    if (IsSeparator(c)) {
      if (last == std::string_view::npos) {
        last = i;
      } else {
        secondLast = i;
        break;
      }
    } else if (lastDigit == std::string_view::npos && ((c >= '0' && c <= '9') || c == 'Z')) {
      lastDigit = i;
    }
  }
  const TFormatSettings& defaults = DefaultFormatSettings();
  double result = 0;
  if (secondLast != std::string_view::npos) {
    DateTimeTextSettings settings;
    settings.DateSeparator = std::string(1, dateSeparator);
    settings.ShortDateFormat = dateFormat;
    settings.TimeSeparator = std::string(1, timeSeparator);
    settings.DecimalSeparator.clear();
    AppendUtf8(settings.DecimalSeparator, defaults.DecimalSeparator);
    std::string rest(text);
    char lastSep = text[last];
    if ((lastSep == ',' || lastSep == '.') && text[secondLast] == timeSeparator) {
      // Fractional seconds: cut out; the date-time keeps whole seconds.
      size_t end = lastDigit != std::string_view::npos && lastDigit > last ? lastDigit + 1 : last + 1;
      std::string digits(text.substr(last + 1, end - last - 1));
      if (!digits.empty() && digits.back() == 'Z') digits.pop_back();
      digits.resize(6, '0');
      int64_t fraction;
      if (!TryParseIntegerText(digits, fraction)) {
        failed = true;
        return 0;
      }
      rest = std::string(text.substr(0, last)) + std::string(text.substr(end));
    }
    if (!TryTextToDateTime(rest, settings, result)) {
      failed = true;
      return 0;
    }
  } else if (last != std::string_view::npos) {
    if (!TryParseFloatText(TrimControlChars(text), result, defaults.DecimalSeparator, defaults.ThousandSeparator))
      throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  } else {
    int64_t n;
    if (!TryParseIntegerText(TrimControlChars(text), n) || n < std::numeric_limits<int32_t>::min() ||
        n > std::numeric_limits<int32_t>::max())
      throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    result = static_cast<double>(n);
  }
  if (dataType == dtDate) return std::trunc(result);
  if (dataType == dtTime) return std::fabs(result - std::trunc(result));
  return result;
}

// Both readings; `failed` when neither accepts a date-time text.
double ReadBothWays(DataType dataType, std::string_view text, const TFormatSettings& settings, bool& failed) {
  double result = ReadDateTimeText(dataType, text, '-', ':', "yyyy-mm-dd", failed);
  if (!failed) return result;
  std::string dateSeparator, timeSeparator;
  AppendUtf8(dateSeparator, settings.DateSeparator);
  AppendUtf8(timeSeparator, settings.TimeSeparator);
  if (dateSeparator.size() != 1 || timeSeparator.size() != 1) return 0;
  return ReadDateTimeText(dataType, text, dateSeparator[0], timeSeparator[0],
                          ConvertToAnsiString(settings.ShortDateFormat), failed);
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
    ParseSQLTimeStampOffset(text, value);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace zbx
