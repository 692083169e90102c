// The code of date_time_format.h: renders a day-count value with the date and time format language. Used across the
// library.
#include "foundation/date_time_format.h"

#include <cstdio>

#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/utf_text.h"

namespace zbx {

namespace {

// Whether a format holds an AM/PM field outside quotes.
bool HasAmPmField(std::string_view f) {
  // Quoted text is skipped, so an "am" inside quotes does not switch the hours to a 12-hour clock;
  // an unclosed quote ends the scan with false.
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c == '"' || c == '\'') {
      size_t close = f.find(c, i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == 'a' || c == 'A') {
      if (StartsNoCase(f, i, "AMPM") || StartsNoCase(f, i, "AM/PM") || StartsNoCase(f, i, "A/P")) return true;
    }
  }
  return false;
}

// Holds references to the fields and settings, which must outlive it. Every nested Run call writes
// to the one buffer that Take moves out.
class Formatter {
public:
  Formatter(const DecodedDateTime& v, const TFormatSettings& s) : v_(v), s_(s) {}

  void Run(std::string_view format, int depth, bool inTimeFormat) {
    // Names such as c, ddddd and t expand into settings formats, which may name themselves; past
    // two nested levels the expansion writes nothing.
    if (depth > 2) return;
    // This is decided for each format string, so a nested format uses its own AM/PM fields, not
    // its caller's.
    bool twelveHour = HasAmPmField(format);
    char lastField = 0;  // the letter of the previous field ('H' for an hour field, ' ' a blank)
    size_t i = 0, n = format.size();
    while (i < n) {
      char c = format[i];
      char u = AsciiUpper(c);
      // run counts the letter's repeats in any case: "dddd" gives 4 and "mM" gives 2.
      size_t run = 1;
      if (u >= 'A' && u <= 'Z')
        while (i + run < n && AsciiUpper(format[i + run]) == u) ++run;
      switch (u) {
        case 'C':  // the date, and the time when it is not midnight
        case 'F':  // the date and the time
          Run(ConvertToAnsiString(s_.ShortDateFormat), depth + 1, false);
          if (u == 'F' || v_.Hour || v_.Minute || v_.Second) {
            out_.push_back(' ');
            Run(ConvertToAnsiString(s_.LongTimeFormat), depth + 1, true);
          }
          // This advances one letter, not run, so "cc" writes the date twice.
          i += 1;
          lastField = u;
          continue;
        // DayOfWeek 1 is Sunday, so (DayOfWeek + 6) % 7 gives name index 0 for Sunday and 6 for
        // Saturday.
        case 'D':
          if (run <= 2)
            AppendZeroPadded(out_, v_.Day, static_cast<int>(run));
          else if (run == 3)
            out_ += ConvertToAnsiString(s_.ShortDayNames[(v_.DayOfWeek + 6) % 7]);
          else if (run == 4)
            out_ += ConvertToAnsiString(s_.LongDayNames[(v_.DayOfWeek + 6) % 7]);
          else if (run == 5)
            Run(ConvertToAnsiString(s_.ShortDateFormat), depth + 1, false);
          else
            Run(ConvertToAnsiString(s_.LongDateFormat), depth + 1, false);
          break;
        case 'M':
          // A ':' leaves lastField unchanged, so "hh:mm" writes minutes. A blank resets it, so "hh
          // mm" writes the month unless inside a time format.
          if (run <= 2 && (lastField == 'H' || inTimeFormat))
            AppendZeroPadded(out_, v_.Minute, static_cast<int>(run));
          else if (run <= 2)
            AppendZeroPadded(out_, v_.Month, static_cast<int>(run));
          else if (run == 3)
            out_ += ConvertToAnsiString(s_.ShortMonthNames[(v_.Month + 11) % 12]);
          else
            out_ += ConvertToAnsiString(s_.LongMonthNames[(v_.Month + 11) % 12]);
          break;
        case 'Y':
          // yy writes Year % 100 in two digits; yyy and longer write all four digits.
          if (run <= 2)
            AppendZeroPadded(out_, v_.Year % 100u, 2);
          else
            AppendZeroPadded(out_, v_.Year, 4);
          break;
        case 'H': {
          unsigned h = v_.Hour;
          if (twelveHour) {
            // On a 12-hour clock, hour 0 shows as 12 and hour 13 as 1.
            h %= 12;
            if (h == 0) h = 12;
          }
          AppendZeroPadded(out_, h, run >= 2 ? 2 : 1);
          break;
        }
        case 'N':
          AppendZeroPadded(out_, v_.Minute, run >= 2 ? 2 : 1);
          break;
        case 'S':
          AppendZeroPadded(out_, v_.Second, run >= 2 ? 2 : 1);
          break;
        case 'Z':
          // z writes the milliseconds unpadded; zz and longer pad them to three digits.
          AppendZeroPadded(out_, v_.MSec, run >= 2 ? 3 : 1);
          break;
        case 'T':
          Run(ConvertToAnsiString(run >= 2 ? s_.LongTimeFormat : s_.ShortTimeFormat), depth + 1, true);
          break;
        case 'A': {
          bool pm = v_.Hour >= 12;
          if (StartsNoCase(format, i, "AMPM")) {
            out_ += ConvertToAnsiString(pm ? s_.TimePMString : s_.TimeAMString);
            i += 4;
          } else if (StartsNoCase(format, i, "AM/PM")) {
            // AM/PM copies its half from the format itself, so "am/pm" at 14:00 writes "pm"; A/P
            // likewise takes the letter at i or at i + 2.
            out_.append(format.substr(pm ? i + 3 : i, 2));
            i += 5;
          } else if (StartsNoCase(format, i, "A/P")) {
            out_.push_back(format[pm ? i + 2 : i]);
            i += 3;
          } else {
            // An 'a' that begins none of the three fields is an error, not literal text.
            throw EConvertError("Illegal character in format string");
          }
          lastField = 'A';
          continue;
        }
        default:
          if (c == '/') {
            AppendUtf8(out_, s_.DateSeparator);
          } else if (c == ':') {
            AppendUtf8(out_, s_.TimeSeparator);
          } else if (c == '"' || c == '\'') {
            size_t close = format.find(c, i + 1);
            // An unclosed quote copies the rest of the format.
            if (close == std::string_view::npos) close = n;
            out_.append(format.substr(i + 1, close - i - 1));
            i = close < n ? close + 1 : n;
            continue;
          } else {
            // Other characters, including letters outside the fields, are copied one at a time.
            out_.push_back(c);
            if (c == ' ') lastField = ' ';
          }
          i += 1;
          continue;
      }
      // Fields skip their whole run and record their letter, which the next 'm' checks.
      i += run;
      lastField = u;
    }
  }

  std::string Take() { return std::move(out_); }

private:
  const DecodedDateTime& v_;
  const TFormatSettings& s_;
  std::string out_;
};

}  // namespace

std::string FormatDateTimeFields(std::string_view format, const DecodedDateTime& fields,
                                 const TFormatSettings& settings) {
  Formatter f(fields, settings);
  f.Run(format, 0, false);
  return f.Take();
}

std::string FormatDateTimeText(std::string_view format, double value, const TFormatSettings& settings) {
  DecodedDateTime d;
  // A value that is not finite, or whose date falls outside years 1..9999, raises before any
  // formatting.
  if (!TryDecodeDateTime(value, d)) throw EConvertError("Invalid argument to date decode");
  return FormatDateTimeFields(format, d, settings);
}

std::string FormatDateTimeText(std::string_view format, double value) {
  return FormatDateTimeText(format, value, DefaultFormatSettings());
}

}  // namespace zbx
