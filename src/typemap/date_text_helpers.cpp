// The code of date_text_helpers.h: date, time and timestamp text helpers of the converters. Used within the type
// map.
#include "typemap/date_text_helpers.h"

#include <cmath>

#include "foundation/date_time_encoding.h"
#include "foundation/date_time_format.h"
#include "foundation/date_time_text.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"
#include "typemap/converter_format_settings.h"

namespace zbx {
namespace {

// Also the value TextToDate adds to the parsed day count, and the result TextToDate writes when
// ignoreErrors turns an unreadable text into day count 0.
constexpr int32_t kDay1899 = 693594;  // day number of 1899-12-30
constexpr int64_t kMsPerDay = 86400000;

enum class FormatKind { kDate, kTime, kDateTime };

// Writes the separators and formats of a parse with a format into the converters' settings.
void PrepareSettings(std::string_view format, FormatKind kind) {
  // The settings object returned by ConverterFormatSettings is written in place, so every later
  // read of it sees this format's separators and formats until the next parse with a format
  // overwrites them.
  TFormatSettings& s = ConverterFormatSettings();
  s.DateSeparator = format.find('-') != std::string_view::npos ? u'-' : u'.';
  s.DecimalSeparator = u'.';
  switch (kind) {
    case FormatKind::kDate:
      s.ShortDateFormat = ConvertToUnicodeString(format);
      break;
    case FormatKind::kTime:
      s.LongTimeFormat = ConvertToUnicodeString(format);
      break;
    case FormatKind::kDateTime: {
      // The first blank splits a date-time format: "dd.mm.yyyy hh:nn:ss" gives short date
      // "dd.mm.yyyy" and long time "hh:nn:ss"; with no blank the whole format is the date format
      // and the time format is cleared.
      const size_t blank = format.find(' ');
      if (blank == std::string_view::npos) {
        s.ShortDateFormat = ConvertToUnicodeString(format);
        s.LongTimeFormat.clear();
      } else {
        s.ShortDateFormat = ConvertToUnicodeString(format.substr(0, blank));
        s.LongTimeFormat = ConvertToUnicodeString(format.substr(blank + 1));
      }
      break;
    }
  }
}

// Both paths trim the text first; only a non-empty format touches the shared settings, and an
// empty one parses with the overload that takes no explicit settings.
bool ReadDateTime(std::string_view text, std::string_view format, FormatKind kind, double& value) {
  text = TrimControlChars(text);
  if (format.empty()) return zbx::TryTextToDateTime(text, value);
  PrepareSettings(format, kind);
  return zbx::TryTextToDateTime(text, DateTimeTextSettings::From(ConverterFormatSettings()), value);
}

}  // namespace

std::string TDateTextHelpers::TrimTimeFormat(std::string_view format, int32_t maxLength) {
  // A format that already fits is returned as it is, untrimmed; only an overlong one is shortened,
  // and even then the result may still exceed maxLength.
  if (static_cast<int64_t>(format.size()) <= maxLength) return std::string(format);
  const size_t n = format.size();
  if (n > 5 && format.ends_with("AM/PM")) {
    format.remove_suffix(5);
  } else if (n > 4 && format.ends_with("AMPM")) {
    format.remove_suffix(4);
  } else if (n > 3 && format.ends_with("A/P")) {
    format.remove_suffix(3);
  } else {
    // Example with maxLength 8: "hh:nn:ss.zzz" loses its three "z" and then its ".", giving
    // "hh:nn:ss"; with maxLength 10 the loop stops at "hh:nn:ss.z" and the point stays.
    while (static_cast<int64_t>(format.size()) > maxLength && !format.empty() && format.back() == 'z')
      format.remove_suffix(1);
    if (!format.empty() && format.back() == '.') format.remove_suffix(1);
  }
  // Dropping "AM/PM" from "hh:nn AM/PM" leaves a blank at the end, which this trim removes.
  return std::string(TrimControlChars(format));
}

bool TDateTextHelpers::TryTextToDate(std::string_view text, std::string_view format, double& dateTime) {
  return ReadDateTime(text, format, FormatKind::kDate, dateTime);
}

bool TDateTextHelpers::TryTextToTime(std::string_view text, std::string_view format, double& dateTime) {
  return ReadDateTime(text, format, FormatKind::kTime, dateTime);
}

bool TDateTextHelpers::TryTextToDateTime(std::string_view text, std::string_view format, double& dateTime) {
  return ReadDateTime(text, format, FormatKind::kDateTime, dateTime);
}

TConvertStatus TDateTextHelpers::TextToDate(std::string_view text, std::string_view format, int32_t& date,
                                            bool ignoreErrors) {
  double value;
  TConvertStatus status = csSuccess;
  if (TryTextToDate(text, format, value)) {
    // A fractional day count means the text carried a time of day; the time is discarded below but
    // the date is still written.
    if (value != std::trunc(value)) status = csDataTruncated;
  } else {
    // Without ignoreErrors nothing is written; with it the day count 0 is used and the error
    // status is still returned.
    if (!ignoreErrors) return csInvalidDateTimeValue;
    value = 0;
    status = csInvalidDateTimeValue;
  }
  // Example: a parsed 1.75 truncates to 1 and writes kDay1899 + 1 = 693595 with csDataTruncated.
  date = static_cast<int32_t>(std::trunc(value)) + kDay1899;
  return status;
}

TConvertStatus TDateTextHelpers::TextToTime(std::string_view text, std::string_view format, int32_t& time,
                                            bool ignoreErrors) {
  double value;
  TConvertStatus status = csSuccess;
  if (TryTextToTime(text, format, value)) {
    if (std::trunc(value) != 0) status = csDataTruncated;  // a date other than 1899-12-30 is lost
  } else {
    if (!ignoreErrors) return csInvalidDateTimeValue;
    value = 0;
    status = csInvalidDateTimeValue;
  }
  // The time comes from the absolute fractional part, so -1.25 gives 0.25 x 86400000 = 21600000
  // ms; rounding up to a whole day wraps to 0.
  int64_t ms = std::llround(std::fabs(value - std::trunc(value)) * kMsPerDay);
  if (ms >= kMsPerDay) ms = 0;
  time = static_cast<int32_t>(ms);
  return status;
}

bool TDateTextHelpers::StrToSQLTimeStamp(std::string_view text, std::string_view format, TSQLTimeStamp& timeStamp) {
  text = TrimControlChars(text);
  if (format.empty()) return TryStrToSQLTimeStamp(text, timeStamp);
  PrepareSettings(format, FormatKind::kDateTime);
  const TFormatSettings& settings = ConverterFormatSettings();
  // The fraction: after a decimal separator met, scanning back, before any blank or time
  // separator, and preceded somewhere by a blank (a date-only text keeps its point).
  size_t split = std::string_view::npos;
  // Scanning stops at the first blank or time separator from the end, so only a decimal separator
  // inside the last field can start a fraction; for text ending " 10:20:30.45" the point is found
  // before any ':' and a blank precedes it, so the split is there.
  for (size_t i = text.size(); i-- > 0;) {
    // Going through unsigned char keeps bytes above 0x7F from becoming negative before the
    // comparison.
    const char16_t c = static_cast<unsigned char>(text[i]);
    if (c == u' ' || c == settings.TimeSeparator) break;
    if (c == settings.DecimalSeparator) {
      if (text.substr(0, i).find(' ') != std::string_view::npos) split = i;
      break;
    }
  }
  if (split == std::string_view::npos) return TryStrToSQLTimeStampFmt(text, timeStamp, settings);
  const std::string_view digits = text.substr(split + 1);
  uint32_t ms = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9')
      throw EConvertError("'" + std::string(digits) + "' is not a valid integer value");
    // Only the first three digits count and shorter fractions are padded: "45" becomes 450 ms,
    // "4567" becomes 456 ms.
    if (i < 3) ms = ms * 10 + static_cast<uint32_t>(digits[i] - '0');
  }
  for (size_t i = digits.size(); i < 3; ++i) ms *= 10;
  // Fractions are set only when the text without its fraction parses, so a failure leaves them
  // untouched.
  if (!TryStrToSQLTimeStampFmt(text.substr(0, split), timeStamp, settings)) return false;
  timeStamp.Fractions = ms;
  return true;
}

void TDateTextHelpers::SQLTimeStampToText(const TSQLTimeStamp& timeStamp, int32_t fractionDigits, std::string& text,
                                          std::string_view format, const TFormatSettings& settings) {
  text = SQLTimeStampToStr(format, timeStamp, settings);
  // The time is appended explicitly only when every time field and the fractions are zero.
  if (timeStamp.Hour == 0 && timeStamp.Minute == 0 && timeStamp.Second == 0 && timeStamp.Fractions == 0) {
    text += ' ';
    text += FormatDateTimeText(ConvertToAnsiString(settings.LongTimeFormat), 0, settings);
  }
  AppendFraction(text, timeStamp.Fractions, fractionDigits);
}

void TDateTextHelpers::AppendFraction(std::string& text, uint32_t milliseconds, int32_t digits) {
  if (digits <= 0) return;
  // Example: 45 ms gives "45000", padded to "045000"; digits 3 then appends ".045", and a digits
  // above six appends the whole six-digit string.
  std::string fraction = std::to_string(uint64_t{milliseconds} * 1000);
  if (fraction.size() < 6) fraction.insert(0, 6 - fraction.size(), '0');
  text += '.';
  text.append(fraction, 0, static_cast<size_t>(digits));
}

TConvertStatus TDateTextHelpers::ValidateSQLTimeStamp(TSQLTimeStamp& ts) {
  // An all-zero timestamp is accepted as is; otherwise date and time are each valid when all zero
  // or all in range, and DaysInMonth rejects days such as 30 in month 2.
  const bool dateZero = ts.Year == 0 && ts.Month == 0 && ts.Day == 0;
  const bool timeZero = ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0;
  if (dateZero && timeZero) return csSuccess;
  const bool dateValid = dateZero || (ts.Year != 0 && ts.Month != 0 && ts.Day != 0 && ts.Month <= 12 &&
                                      ts.Day <= 31 && ts.Day <= DaysInMonth(ts.Year, ts.Month));
  const bool timeValid = timeZero || (ts.Hour <= 23 && ts.Minute <= 59 && ts.Second <= 59);
  if (dateValid && timeValid) return csSuccess;
  // DateTimeToSQLTimeStamp(0) is the replacement stamp that the header describes.
  ts = DateTimeToSQLTimeStamp(0);
  return csInvalidSQLTimeStampValue;
}

}  // namespace zbx
