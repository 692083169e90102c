#include "dbf/virtual_date_time.h"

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

struct DateTextFormat {
  std::string dateSeparator;
  std::string dateFormat;
  std::string timeSeparator;
};

// One reading with one set of separators; false when a date-time text cannot be read.
bool TryReadDateTimeText(std::string_view text, const DateTextFormat& format, double& result) {
  result = 0;
  if (text.size() < 2) return true;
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
  if (secondLast != std::string_view::npos) {
    DateTimeTextSettings settings;
    settings.DateSeparator = format.dateSeparator;
    settings.ShortDateFormat = format.dateFormat;
    settings.TimeSeparator = format.timeSeparator;
    settings.DecimalSeparator.clear();
    AppendUtf8(settings.DecimalSeparator, defaults.DecimalSeparator);
    std::string rest(text);
    char lastSep = text[last];
    if ((lastSep == ',' || lastSep == '.') && text.substr(secondLast, format.timeSeparator.size()) ==
                                                   std::string_view(format.timeSeparator)) {
      // Fractional seconds: cut out; the date-time keeps whole seconds.
      size_t end = lastDigit != std::string_view::npos && lastDigit > last ? lastDigit + 1 : last + 1;
      std::string digits(text.substr(last + 1, end - last - 1));
      if (!digits.empty() && digits.back() == 'Z') digits.pop_back();
      digits.resize(6, '0');
      int64_t fraction;
      if (!TryParseIntegerText(digits, fraction)) return false;
      rest = std::string(text.substr(0, last)) + std::string(text.substr(end));
    }
    return TryTextToDateTime(rest, settings, result);
  }
  std::string value(text);
  if (last != std::string_view::npos) {
    if (!TryParseFloatText(TrimControlChars(value), result, defaults.DecimalSeparator, defaults.ThousandSeparator))
      throw EConvertError("'" + value + "' is not a valid floating point value");
  } else {
    int64_t n;
    if (!TryParseIntegerText(TrimControlChars(value), n) || n < std::numeric_limits<int32_t>::min() ||
        n > std::numeric_limits<int32_t>::max())
      throw EConvertError("'" + value + "' is not a valid integer value");
    result = static_cast<double>(n);
  }
  return true;
}

}  // namespace

double ReadVirtualDateTime(DataType dataType, std::string_view text) {
  double result;
  if (!TryReadDateTimeText(text, {"-", "yyyy-mm-dd", ":"}, result)) {
    const TFormatSettings& fs = DefaultFormatSettings();
    DateTextFormat process;
    AppendUtf8(process.dateSeparator, fs.DateSeparator);
    process.dateFormat = ConvertToAnsiString(fs.ShortDateFormat);
    AppendUtf8(process.timeSeparator, fs.TimeSeparator);
    if (!TryReadDateTimeText(text, process, result)) return 0;
  }
  if (dataType == dtDate) return std::trunc(result);
  if (dataType == dtTime) return std::fabs(result - std::trunc(result));
  return result;
}

}  // namespace zbx
