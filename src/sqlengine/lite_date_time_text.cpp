// The code of lite_date_time_text.h: dates and times as SQLite keeps them: texts in the command's formats, or bare
// numbers. Used within the SQL engine.
#include "sqlengine/lite_date_time_text.h"

#include <cmath>
#include <limits>

#include "foundation/date_time_decoding.h"
#include "foundation/date_time_encoding.h"
#include "foundation/date_time_text.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"
#include "sqlengine/julian_date.h"

namespace zbx {
namespace {

constexpr int64_t kSecsPerDay = 86400;
// Day number (0001-01-01 = 1) of 1970-01-01.
constexpr int64_t kUnixEpochDay = kDateDelta + 25569;

bool IsSeparator(char c) { return c == ',' || c == '-' || c == '.' || c == '/' || c == ':'; }

// A day count from a day number and the milliseconds of that day.
double DayNumberToDateTime(int64_t day, int64_t milliseconds) {
  // TTimeStamp takes the milliseconds first and the day second.
  return TimeStampToDateTime(TTimeStamp{static_cast<int32_t>(milliseconds), static_cast<int32_t>(day)});
}

// A day count from the converters' milliseconds form (0001-01-01 = day 1).
double MillisecondsToDateTime(double milliseconds) {
  // Flooring keeps the milliseconds non-negative for values before day 0: -1 ms gives day -1 and
  // 86399999 ms.
  const double day = std::floor(milliseconds / kMSecsPerDay);
  return DayNumberToDateTime(static_cast<int64_t>(day), static_cast<int64_t>(milliseconds - day * kMSecsPerDay));
}

double UnixSecondsToDateTime(int64_t seconds) {
  // This division floors for negative seconds. For example, -1 s gives days = -1 and 86399 s, that
  // is 86399000 ms into the day before the epoch, while 90000 s gives 1 day and 3600 s.
  const int64_t days = seconds >= 0 ? seconds / kSecsPerDay : -((-seconds + kSecsPerDay - 1) / kSecsPerDay);
  return DayNumberToDateTime(kUnixEpochDay + days, (seconds - days * kSecsPerDay) * 1000);
}

std::string OneChar(char c) { return std::string(1, c); }

// The date-time part of the reading; 0 with `failed` for an unreadable date-time text.
double ReadValue(std::string_view text, char dateSeparator, char timeSeparator, std::string_view dateFormat,
                 bool unixJulian, int32_t& fraction, bool& failed) {
  constexpr size_t npos = std::string_view::npos;
  size_t last = npos, secondLast = npos, lastDigit = npos;
  // The scan runs from the end back to index 1, so a leading '-' sign is never counted as a
  // separator. It records the last and second-to-last separators and the last digit or 'Z'. For
  // "2024-01-05 10:20:30.125", last is the '.' and secondLast is the ':' before "30".
  for (size_t i = text.size() - 1; i >= 1; --i) {
    const char c = text[i];
    if (IsSeparator(c)) {
      if (last == npos) {
        last = i;
      } else {
        secondLast = i;
        break;
      }
    } else if (lastDigit == npos && ((c >= '0' && c <= '9') || c == 'Z')) {
      lastDigit = i;
    }
  }
  const TFormatSettings& defaults = DefaultFormatSettings();
  // Two separators make a date-time text; with one or none, the text is read as a number below.
  if (secondLast != npos) {
    DateTimeTextSettings settings;
    settings.DateSeparator = OneChar(dateSeparator);
    settings.ShortDateFormat = dateFormat;
    settings.TimeSeparator = OneChar(timeSeparator);
    settings.DecimalSeparator.clear();
    AppendUtf8(settings.DecimalSeparator, defaults.DecimalSeparator);
    std::string rest;
    std::string_view readText = text;
    const char lastSep = text[last];
    // The fraction is cut only when a ',' or '.' follows a time separator. The cut runs through
    // the last digit or 'Z' after it: ".125Z" gives the digits "125", padded to "125000", and the
    // rest keeps "...10:20:30".
    if ((lastSep == ',' || lastSep == '.') && text[secondLast] == timeSeparator) {
      // Fractional seconds: cut out, read as six digits; the date-time keeps whole seconds.
      const size_t end = lastDigit != npos && lastDigit > last ? lastDigit + 1 : last + 1;
      std::string digits(text.substr(last + 1, end - last - 1));
      if (!digits.empty() && digits.back() == 'Z') digits.pop_back();
      // Longer digit runs are truncated to kLiteFractionPrecision digits, and shorter ones are
      // padded with zeros.
      digits.resize(kLiteFractionPrecision, '0');
      int32_t value = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') {
          failed = true;
          return 0;
        }
        value = value * 10 + (c - '0');
      }
      fraction = value;
      rest.assign(text.substr(0, last));
      rest.append(text.substr(end));
      readText = rest;
    }
    double result;
    if (!TryTextToDateTime(readText, settings, result)) {
      fraction = 0;
      failed = true;
      return 0;
    }
    return result;
  }
  // The number branches throw EConvertError instead of setting `failed`.
  const std::string_view number = TrimControlChars(text);
  if (last != npos) {
    double value;
    if (!TryParseFloatText(number, value, defaults.DecimalSeparator, defaults.ThousandSeparator))
      throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    // One separator means a float, which is read as a Julian day when unixJulian is set.
    return unixJulian ? MillisecondsToDateTime(JulianDayToDateTime(value)) : value;
  }
  int64_t value;
  // The integer must fit in int32; unixJulian then reads it as Unix seconds, and otherwise it is a
  // plain day count.
  if (!TryParseIntegerText(number, value) || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return unixJulian ? UnixSecondsToDateTime(value) : static_cast<double>(value);
}

}  // namespace

double ParseDateTimeText(DataType dataType, std::string_view text, char dateSeparator, char timeSeparator,
                         std::string_view dateFormat, std::string_view timeFormat, bool unixJulian,
                         int32_t& fraction, bool& failed) {
  // The outputs are reset first, so a text shorter than 2 characters gives 0 with failed left
  // false.
  fraction = 0;
  failed = false;
  if (text.size() < 2) return 0;
  const double result = ReadValue(text, dateSeparator, timeSeparator, dateFormat, unixJulian, fraction, failed);
  if (failed) return 0;
  if (dataType == dtDate) return std::trunc(result);
  // For dtTime only the magnitude of the day fraction is kept: -1.25 gives 0.25.
  if (dataType == dtTime) return std::fabs(result - std::trunc(result));
  return result;
}

bool TryReadDateTimeText(DataType dataType, std::string_view text, char dateSeparator, char timeSeparator,
                         std::string_view dateFormat, std::string_view timeFormat, double& value, int32_t& fraction) {
  // Two separators at least (the first character aside, as ParseDateTimeText counts them): a
  // number's text has one at most.
  size_t separators = 0;
  // The count starts at index 1, as ReadValue's scan does. Two or more separators send ReadValue
  // down the date-time path, so its throwing number branches are never reached from here.
  for (size_t i = 1; i < text.size(); ++i)
    if (IsSeparator(text[i])) ++separators;
  if (separators < 2) return false;
  bool failed = false;
  value = ParseDateTimeText(dataType, text, dateSeparator, timeSeparator, dateFormat, timeFormat, false, fraction,
                            failed);
  return !failed;
}

bool TryJulianDayToDayCount(DataType dataType, double julianDay, double& value) {
  // SQLite's range and rounding (date.c: the Julian day in whole milliseconds, valid from 0 to
  // before 5373484.5, 10000-01-01).
  if (!(julianDay >= 0 && julianDay < 5373484.5)) return false;
  // Adding 0.5 and truncating rounds the non-negative milliseconds to the nearest whole.
  const auto milliseconds = static_cast<int64_t>(julianDay * 86400000.0 + 0.5);
  // A time of day is that of any day SQLite reads (a Julian day begins at noon).
  if (dataType == dtTime) {
    // Adding half a day turns noon-based Julian days into midnight-based ones: Julian day
    // 2460000.0 gives 43200000 ms, which is 0.5, noon.
    value = static_cast<double>((milliseconds + kMSecsPerDay / 2) % kMSecsPerDay) / kMSecsPerDay;
    return true;
  }
  // From day number 0 (0000-12-31 00:00, Julian day 1721424.5).
  const int64_t sinceDayZero = milliseconds - int64_t{1721424} * kMSecsPerDay - kMSecsPerDay / 2;
  // Anything before day number 1 is rejected. Julian day 1721425.5 gives exactly one day, which is
  // day 1 at 0 ms.
  if (sinceDayZero < kMSecsPerDay) return false;
  const int64_t day = sinceDayZero / kMSecsPerDay;
  if (day > kMaxDayNumber) return false;
  value = DayNumberToDateTime(day, sinceDayZero % kMSecsPerDay);
  if (dataType == dtDate) value = std::trunc(value);
  return true;
}

double WithFractionMilliseconds(DataType dataType, double value, int32_t fraction) {
  // The fraction counts kLiteFractionPrecision digits, so dividing by 1000 gives milliseconds:
  // 125000 becomes 125 ms, which is 125/86400000 of a day. For a negative value the time is
  // subtracted, so the magnitude grows either way.
  const int32_t milliseconds = fraction / 1000;
  if (dataType == dtDate || milliseconds == 0) return value;
  const double time = milliseconds / static_cast<double>(kMSecsPerDay);
  return value < 0 ? value - time : value + time;
}

namespace {

// The value of `count` digits at `text`; false when one is no digit.
bool ReadDigits(const char* text, int count, uint16_t& value) {
  uint32_t result = 0;
  for (int i = 0; i < count; ++i) {
    // A byte below '0' wraps to a large unsigned value, so the single `> 9` test rejects
    // characters on both sides of the digit range.
    const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
    if (digit > 9) return false;
    result = result * 10 + digit;
  }
  value = static_cast<uint16_t>(result);
  return true;
}

// Days before each month, in common and in leap years.
constexpr int32_t kDaysBeforeMonth[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                             {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// The day count of "yyyy-mm-dd" (as TryEncodeDateDays gives it).
bool ReadIsoDate(const char* text, double& date) {
  uint16_t year, month, day;
  // The fields sit at fixed positions, so the caller must supply at least 10 characters.
  if (text[4] != '-' || text[7] != '-' || !ReadDigits(text, 4, year) || !ReadDigits(text + 5, 2, month) ||
      !ReadDigits(text + 8, 2, day) || year < 1 || month < 1 || month > 12 || day < 1)
    return false;
  // Gregorian rule: 2000 is a leap year and 1900 is not.
  const int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
  const int32_t* before = kDaysBeforeMonth[leap];
  // The month length comes from the table's difference: February in a leap year is 60 - 31 = 29.
  if (day > before[month] - before[month - 1]) return false;
  const int32_t y = year - 1;
  // This counts the days before year y, then the days before the month, then the day itself, and
  // shifts the sum by kDateDelta.
  date = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + before[month - 1] + day - kDateDelta);
  return true;
}

// "hh:nn:ss", then nothing or "." and digits (their first six are the fraction).
bool ReadIsoTime(std::string_view text, double& time, int32_t& fraction) {
  uint16_t hour, minute, second;
  if (text.size() < 8 || text[2] != ':' || text[5] != ':' || !ReadDigits(text.data(), 2, hour) ||
      !ReadDigits(text.data() + 3, 2, minute) || !ReadDigits(text.data() + 6, 2, second))
    return false;
  int32_t digits = 0;
  if (text.size() > 8) {
    // A '.' must follow the seconds and be followed by at least one character.
    if (text[8] != '.' || text.size() == 9) return false;
    for (size_t i = 9; i < text.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
      if (digit > 9) return false;
      // Digits beyond kLiteFractionPrecision must still be digits, but they are dropped.
      if (i < 9 + kLiteFractionPrecision) digits = digits * 10 + static_cast<int32_t>(digit);
    }
    // A short fraction is scaled up: ".5" is multiplied by 10 five times, giving 500000.
    for (size_t n = text.size() - 9; n < kLiteFractionPrecision; ++n) digits *= 10;
  }
  // The time is encoded with 0 ms; the fraction is returned separately.
  if (!TryEncodeTimeMs(hour, minute, second, 0, time)) return false;
  fraction = digits;
  return true;
}

}  // namespace

bool TryReadIsoDateTimeText(DataType dataType, std::string_view text, double& value, int32_t& fraction) {
  double date = 0, time = 0;
  int32_t digits = 0;
  if (text.size() >= 10 && text[4] == '-') {
    if (!ReadIsoDate(text.data(), date)) return false;
    // Only a space may separate the date from the time.
    if (text.size() > 10 && (text[10] != ' ' || !ReadIsoTime(text.substr(11), time, digits))) return false;
  } else if (!ReadIsoTime(text, time, digits)) {
    return false;
  }
  const double result = CombineDateAndTime(date, time);
  // The outputs are written only once the whole text has been read.
  fraction = digits;
  value = dataType == dtDate   ? std::trunc(result)
          : dataType == dtTime ? std::fabs(result - std::trunc(result))
                               : result;
  return true;
}

TSQLTimeStampOffset ParseTimeStampOffsetText(std::string_view text, char dateSeparator, char timeSeparator,
                                             std::string_view dateFormat, std::string_view timeFormat) {
  TFormatSettings settings = DefaultFormatSettings();
  settings.DateSeparator = static_cast<unsigned char>(dateSeparator);
  settings.ShortDateFormat = ConvertToUnicodeString(dateFormat);
  settings.TimeSeparator = static_cast<unsigned char>(timeSeparator);
  settings.ShortTimeFormat = ConvertToUnicodeString(timeFormat);
  TSQLTimeStampOffset ts;
  ParseSQLTimeStampOffsetFmt(text, ts, settings, 3);
  return ts;
}

std::string FractionText(uint32_t fraction, int precision) {
  if (fraction == 0) return std::string();
  std::string digits = std::to_string(fraction);
  // The fraction is left-padded to the precision, and then trailing zeros are stripped: 5 at
  // precision 3 gives "005", and 120 gives "12". A non-zero fraction always keeps at least one
  // digit.
  if (precision > 0 && digits.size() < static_cast<size_t>(precision))
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  std::string text;
  AppendUtf8(text, DefaultFormatSettings().DecimalSeparator);
  return text + digits;
}

size_t WriteIsoDateTimeText(DataType dataType, double value, int32_t precision, char* out) {
  // Any other data type writes nothing and returns 0.
  if (dataType != dtDate && dataType != dtTime && dataType != dtDateTime) return 0;
  DecodedDateTime fields;
  if (!TryDecodeDateTime(value, fields)) return 0;
  // Each number is written right to left in a fixed width, zero-padded: a Year of 12 gives "0012".
  // Higher digits beyond the width are lost.
  const auto put = [&out](unsigned number, int width) {
    for (int i = width - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + number % 10);
      number /= 10;
    }
    out += width;
  };
  // Nothing terminates the output; the return value is its length, and the buffer must hold up to
  // 19 characters plus the fraction.
  char* const start = out;
  if (dataType != dtTime) {
    put(fields.Year, 4);
    *out++ = '-';
    put(fields.Month, 2);
    *out++ = '-';
    put(fields.Day, 2);
    // A dtDate ends here with 10 characters.
    if (dataType == dtDate) return static_cast<size_t>(out - start);
    *out++ = ' ';
  }
  put(fields.Hour, 2);
  *out++ = ':';
  put(fields.Minute, 2);
  *out++ = ':';
  put(fields.Second, 2);
  if (precision != 0 && fields.MSec != 0) {
    const std::string fraction = MillisecondsText(fields.MSec, precision);  // short: no allocation
    for (char ch : fraction) *out++ = ch;
  }
  return static_cast<size_t>(out - start);
}

std::string MillisecondsText(uint32_t milliseconds, int precision) {
  if (precision <= 0) return std::string();
  // Precision is capped at three digits; precision 1 keeps tenths and 2 keeps hundredths, so 456
  // ms at precision 2 gives 45 and then ".45".
  if (precision >= 3) return FractionText(milliseconds, 3);
  return FractionText(milliseconds / (precision == 1 ? 100 : 10), precision);
}

std::string TimeZoneOffsetText(int32_t hours, int32_t minutes, char separator) {
  // The sign comes from the hours, or from the minutes when the hours are 0: (0, -30) gives
  // "-00:30" and (-5, 30) gives "-05:30".
  const bool negative = hours < 0 || (hours == 0 && minutes < 0);
  std::string text(1, negative ? '-' : '+');
  const auto twoDigits = [&](int32_t value) {
    // Negating in int64 also covers the most negative int32. One digit is padded to two, and
    // longer values are kept whole.
    const std::string digits = std::to_string(value < 0 ? -static_cast<int64_t>(value) : value);
    if (digits.size() < 2) text += '0';
    text += digits;
  };
  twoDigits(hours);
  text += separator;
  twoDigits(minutes);
  return text;
}

}  // namespace zbx
