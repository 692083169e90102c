// The code of date_time_text.h: the settings that reading date and time text uses, as 8-bit (UTF-8) text. Used
// across the library.
#include "foundation/date_time_text.h"

#include "foundation/ascii_text.h"
#include "foundation/date_time_decoding.h"
#include "foundation/date_time_encoding.h"
#include "foundation/utf_text.h"
#include "platform/time_zone.h"

namespace zbx {

namespace {

// Stays default-constructed until InitDateTimeTextSettings replaces it; the one function-local
// static is shared by every caller of DefaultDateTimeTextSettings.
DateTimeTextSettings& DefaultReadingSettings() {
  static DateTimeTextSettings s;
  return s;
}

bool At(std::string_view text, size_t pos, const std::string& token) {
  // An empty token never matches, so an empty separator setting disables that separator in the
  // parsers.
  return !token.empty() && text.size() - pos >= token.size() && text.compare(pos, token.size(), token) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DateTimeTextSettings DateTimeTextSettings::From(const TFormatSettings& fs) {
  DateTimeTextSettings s;
  // Each separator is cleared first, so it holds only the UTF-8 form of the setting.
  s.DateSeparator.clear();
  AppendUtf8(s.DateSeparator, fs.DateSeparator);
  s.ShortDateFormat = ConvertToAnsiString(fs.ShortDateFormat);
  s.TimeSeparator.clear();
  AppendUtf8(s.TimeSeparator, fs.TimeSeparator);
  s.DecimalSeparator.clear();
  AppendUtf8(s.DecimalSeparator, fs.DecimalSeparator);
  s.TimeAMString = ConvertToAnsiString(fs.TimeAMString);
  s.TimePMString = ConvertToAnsiString(fs.TimePMString);
  s.TwoDigitYearCenturyWindow = fs.TwoDigitYearCenturyWindow;
  return s;
}

const DateTimeTextSettings& DefaultDateTimeTextSettings() { return DefaultReadingSettings(); }

void InitDateTimeTextSettings() { DefaultReadingSettings() = DateTimeTextSettings::From(DefaultFormatSettings()); }

void CurrentLocalDate(uint16_t& year, uint16_t& month, uint16_t& day) {
  int64_t utc = platform::CurrentUnixSeconds();
  int64_t local = utc + int64_t{platform::LocalBiasMinutesAt(utc)} * 60;
  // Floor division keeps times before 1970 on the right day: local -1 gives day -1, not day 0. Day
  // 0 is day number 719163.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  // 1970-01-01 is day number 719163.
  if (!TryDecodeDayNumber(static_cast<int32_t>(days + 719163), year, month, day)) {
    // A date outside years 1..9999 falls back to 1970-01-01.
    year = 1970;
    month = 1;
    day = 1;
  }
}

bool TryTextToDateParts(std::string_view text, const DateTimeTextSettings& settings, DateTimeParts& parts) {
  // Trailing blanks, backspaces, tabs, line feeds, form feeds and carriage returns go.
  while (!text.empty()) {
    char c = text.back();
    if (c == ' ' || c == 8 || c == 9 || c == 10 || c == 12 || c == 13)
      text.remove_suffix(1);
    else
      break;
  }
  if (text.empty()) return false;

  // Order of D, M and Y in the date format.
  int posD = 0, posM = 0, posY = 0, letters = 0;
  // Each letter's first appearance fixes its place: "dd/mm/yyyy" gives D 1, M 2, Y 3, and "m/d/y"
  // gives M 1, D 2, Y 3.
  for (char c : settings.ShortDateFormat) {
    char u = AsciiUpper(c);
    if (u == 'D' && !posD) posD = ++letters;
    if (u == 'M' && !posM) posM = ++letters;
    if (u == 'Y' && !posY) posY = ++letters;
  }

  uint32_t numbers[3] = {0, 0, 0};
  int digitsOf[3] = {0, 0, 0};
  int count = 0;
  uint32_t current = 0;
  int currentDigits = 0;
  const std::string& sep = settings.DateSeparator;
  bool blankIsSeparator = sep == " ";
  // Fails on an empty number, as in "1//2" or a leading separator, and on a fourth number.
  auto endNumber = [&]() -> bool {
    if (currentDigits == 0 || count >= 3) return false;
    numbers[count] = current;
    digitsOf[count] = currentDigits;
    ++count;
    current = 0;
    currentDigits = 0;
    return true;
  };
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (IsDigit(c)) {
      current = current * 10 + static_cast<uint32_t>(c - '0');
      // Numbers above 65535 are rejected, the limit of the 16-bit fields.
      if (current > 65535) return false;
      ++currentDigits;
      ++i;
      if (i == text.size() && !endNumber()) return false;
    } else if (At(text, i, sep)) {
      if (!endNumber()) return false;
      i += sep.size();
    } else if (c == ' ' && !blankIsSeparator) {
      ++i;
    } else {
      return false;
    }
  }
  if (currentDigits > 0) return false;  // digits followed by skipped blanks: cannot end the text
  // Reading more numbers than the format has distinct date letters fails.
  if (letters < 3 && count > letters) return false;

  uint16_t curY, curM, curD;
  uint32_t year, month, day;
  int yearDigits = 4;
  // Three numbers need all three letters. Two take the current year, with day and month in the
  // format's order. One is a day of the current month.
  if (count == 3) {
    if (!posY || !posM || !posD) return false;
    year = numbers[posY - 1];
    yearDigits = digitsOf[posY - 1];
    month = numbers[posM - 1];
    day = numbers[posD - 1];
  } else if (count == 2) {
    if (!posM || !posD) return false;
    CurrentLocalDate(curY, curM, curD);
    year = curY;
    if (posD < posM) {
      day = numbers[0];
      month = numbers[1];
    } else {
      month = numbers[0];
      day = numbers[1];
    }
  } else if (count == 1) {
    CurrentLocalDate(curY, curM, curD);
    year = curY;
    month = curM;
    day = numbers[0];
  } else {
    return false;
  }
  // Only a year written with at most two digits is windowed. The base is the century of the
  // current year minus the window, plus 100 when the result falls below that mark. With current
  // year 2030 and window 50, 75 gives 2075 and 85 gives 1985. With window 0 the year joins the
  // current century.
  if (year < 100 && yearDigits <= 2) {
    CurrentLocalDate(curY, curM, curD);
    int32_t w = settings.TwoDigitYearCenturyWindow;
    int32_t y = static_cast<int32_t>(year) + ((curY - w) / 100) * 100;
    if (w > 0 && y < curY - w) y += 100;
    year = static_cast<uint32_t>(y);
  }
  // A day past the end of the month, such as 31 in April, rejects the text.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      static_cast<int>(day) > DaysInMonth(static_cast<uint16_t>(year), static_cast<uint16_t>(month)))
    return false;
  parts.HasDate = true;
  parts.Year = static_cast<uint16_t>(year);
  parts.Month = static_cast<uint16_t>(month);
  parts.Day = static_cast<uint16_t>(day);
  return true;
}

bool TryTextToTimeParts(std::string_view text, const DateTimeTextSettings& settings, DateTimeParts& parts) {
  const std::string& tsep = settings.TimeSeparator;
  const std::string& dsep = settings.DecimalSeparator;
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  // Leading blanks are skipped, and text that starts with either separator fails.
  if (i == n || At(text, i, tsep) || At(text, i, dsep)) return false;

  uint32_t values[4] = {0, 0, 0, 0};
  int read = 0;                // elements read: hours, minutes, seconds, milliseconds
  bool numberAllowed = true;   // a number may stand here
  bool numberPending = false;  // a separator waits for its number
  bool lastWasNumber = false;
  bool decimalSeen = false;
  bool wordSeen = false;
  // Set by an AM/PM word that follows a number, after which no number may come: "10 PM 30" fails
  // while "PM 10:30" is read.
  bool wordAfterNumber = false;
  int ampm = 0;  // 1 AM, 2 PM
  while (i < n) {
    char c = text[i];
    if (c == ' ') {
      ++i;
      continue;
    }
    if (IsDigit(c)) {
      if (!numberAllowed || wordAfterNumber || read >= 4) return false;
      size_t start = i;
      while (i < n && IsDigit(text[i])) ++i;
      std::string_view digits = text.substr(start, i - start);
      if (read == 3) {
        // The fraction of a second, in milliseconds: digits past the third are dropped.
        uint32_t ms = 0;
        // The fraction is read as three digits, padded with zeros: "5" is 500 ms and "12345" is
        // 123.
        for (size_t k = 0; k < 3; ++k) ms = ms * 10 + (k < digits.size() ? static_cast<uint32_t>(digits[k] - '0') : 0);
        values[3] = ms;
      } else {
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        // Leading zeros are dropped, so "007" is 7, but three significant digits such as "123"
        // fail.
        if (digits.size() > 2) return false;
        uint32_t v = 0;
        for (char d : digits) v = v * 10 + static_cast<uint32_t>(d - '0');
        values[read] = v;
      }
      ++read;
      numberAllowed = false;
      numberPending = false;
      lastWasNumber = true;
      continue;
    }
    if (At(text, i, tsep)) {
      // A time separator may follow only the hour or the minute, so a third ':' fails.
      if (!lastWasNumber || (read != 1 && read != 2)) return false;
      i += tsep.size();
      numberAllowed = true;
      numberPending = true;
      lastWasNumber = false;
      continue;
    }
    if (At(text, i, dsep)) {
      // The decimal separator may stand only after the seconds, and only once.
      if (!lastWasNumber || read != 3 || decimalSeen) return false;
      decimalSeen = true;
      i += dsep.size();
      numberAllowed = true;
      numberPending = true;
      lastWasNumber = false;
      continue;
    }
    // A word up to the next time separator, blank, decimal separator or digit.
    size_t start = i;
    while (i < n && text[i] != ' ' && !IsDigit(text[i]) && !At(text, i, tsep) && !At(text, i, dsep)) ++i;
    std::string_view word = text.substr(start, i - start);
    // A second word, or a word right after a separator, fails.
    if (wordSeen || numberPending) return false;
    if (EqualsNoCase(word, settings.TimeAMString))
      ampm = 1;
    else if (EqualsNoCase(word, settings.TimePMString))
      ampm = 2;
    else if (EqualsNoCase(word, "AM"))
      ampm = 1;
    else if (EqualsNoCase(word, "PM"))
      ampm = 2;
    else
      return false;
    wordSeen = true;
    if (read > 0) wordAfterNumber = true;
    lastWasNumber = false;
  }
  // Text with no number, or with a trailing separator as in "10:", fails.
  if (read == 0 || numberPending) return false;
  uint32_t hour = values[0];
  if (ampm) {
    // With AM/PM the hour must be 1..12: 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
    if (hour < 1 || hour > 12) return false;
    if (ampm == 2 && hour != 12) hour += 12;
    if (ampm == 1 && hour == 12) hour = 0;
  }
  if (hour > 23 || values[1] > 59 || values[2] > 59 || values[3] > 999) return false;
  parts.HasTime = true;
  parts.Hour = static_cast<uint16_t>(hour);
  parts.Minute = static_cast<uint16_t>(values[1]);
  parts.Second = static_cast<uint16_t>(values[2]);
  parts.MSec = static_cast<uint16_t>(values[3]);
  return true;
}

bool TryTextToDateTimeParts(std::string_view text, const DateTimeTextSettings& settings, DateTimeParts& parts) {
  parts = DateTimeParts{};
  // The first time separator marks the time, and the last blank before it splits off the date:
  // "5/6 7:08" gives "5/6" and "7:08".
  size_t sep = settings.TimeSeparator.empty() ? std::string_view::npos : text.find(settings.TimeSeparator);
  // With no time separator, or an empty one, the whole text is read as a date.
  if (sep == std::string_view::npos) return TryTextToDateParts(text, settings, parts);
  size_t blank = text.rfind(' ', sep);
  // With no blank before the separator, the whole text is read as a time.
  if (blank == std::string_view::npos) return TryTextToTimeParts(text, settings, parts);
  return TryTextToDateParts(text.substr(0, blank), settings, parts) &&
         TryTextToTimeParts(text.substr(blank + 1), settings, parts);
}

double DateTimePartsToValue(const DateTimeParts& p) {
  double date = 0, time = 0;
  // A time alone keeps date 0, so its value is just the fraction. The encoders' results are not
  // checked; parts from the parsers above have already passed the same range checks.
  if (p.HasDate) TryEncodeDateDays(p.Year, p.Month, p.Day, date);
  TryEncodeTimeMs(p.Hour, p.Minute, p.Second, p.MSec, time);
  return CombineDateAndTime(date, time);
}

bool TryTextToDate(std::string_view text, const DateTimeTextSettings& settings, double& value) {
  DateTimeParts p;
  if (!TryTextToDateParts(text, settings, p)) return false;
  // value is written only when parsing succeeds.
  value = DateTimePartsToValue(p);
  return true;
}

bool TryTextToTime(std::string_view text, const DateTimeTextSettings& settings, double& value) {
  DateTimeParts p;
  if (!TryTextToTimeParts(text, settings, p)) return false;
  value = DateTimePartsToValue(p);
  return true;
}

bool TryTextToDateTime(std::string_view text, const DateTimeTextSettings& settings, double& value) {
  DateTimeParts p;
  if (!TryTextToDateTimeParts(text, settings, p)) return false;
  value = DateTimePartsToValue(p);
  return true;
}

bool TryTextToDateTime(std::string_view text, double& value) {
  // Uses the shared defaults, which reflect the format settings only after
  // InitDateTimeTextSettings has run.
  return TryTextToDateTime(text, DefaultDateTimeTextSettings(), value);
}

}  // namespace zbx
