// The code of sql_timestamp.h: a date and time in calendar fields, as stored in dtSQLTimeStamp slots. Used across
// the library.
#include "foundation/sql_timestamp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/ascii_text.h"
#include "foundation/date_time_decoding.h"
#include "foundation/date_time_encoding.h"
#include "foundation/date_time_text.h"
#include "foundation/errors.h"
#include "foundation/utf_text.h"
#include "platform/time_zone.h"

namespace zbx {

namespace {

// Error message shared by both check functions and by SQLTimeStampOffsetToUTC, so every rejected
// field set reports the same text.
constexpr const char* kInvalidValues = "Invalid SQL date/time values";

// A month from 1 to 12 and a day no greater than the month's length in that year; a day of 0
// passes here, so callers that need a real date reject zero fields themselves.
bool DayFits(uint16_t year, uint16_t month, uint16_t day) {
  return month >= 1 && month <= 12 && day <= DaysInMonth(year, month);
}

// The fields of a timestamp with an offset, without the offset.
TSQLTimeStamp LocalPart(const TSQLTimeStampOffset& ts) {
  // Copies the seven calendar and clock fields and drops TimeZoneHour and TimeZoneMinute, so
  // offset values can reuse the plain timestamp checks and formatting.
  return TSQLTimeStamp{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions};
}

}  // namespace

// ---- records --------------------------------------------------------------------------------

bool IsSQLTimeStampZero(const TSQLTimeStamp& ts) {
  // Fractions count too: a midnight value on no date with a nonzero fraction is not zero.
  return !ts.Year && !ts.Month && !ts.Day && !ts.Hour && !ts.Minute && !ts.Second && !ts.Fractions;
}

// Also requires a zero offset, so "+00:00 on no date" is zero but "+01:00 on no date" is not.
bool IsSQLTimeStampOffsetZero(const TSQLTimeStampOffset& ts) {
  return !ts.Year && !ts.Month && !ts.Day && !ts.Hour && !ts.Minute && !ts.Second && !ts.Fractions &&
         !ts.TimeZoneHour && !ts.TimeZoneMinute;
}

// Signed total minutes of an offset; with a negative hour the minute is subtracted whatever its
// sign, so (-5, 30) and (-5, -30) both give -330, while (0, -30) gives -30 and (5, 30) gives 330.
int32_t SQLTimeStampOffsetMinutes(int32_t hour, int32_t minute) {
  return hour < 0 ? hour * 60 - std::abs(minute) : hour * 60 + minute;
}

// Inverse of SQLTimeStampOffsetMinutes: -330 gives hour -5 (division truncates) and minute 30 (the
// sign lives in the hour), but -30 gives hour 0 and minute -30, because a zero hour cannot carry
// the sign.
void SetSQLTimeStampOffsetMinutes(TSQLTimeStampOffset& ts, int32_t minutes) {
  ts.TimeZoneHour = static_cast<int16_t>(minutes / 60);
  ts.TimeZoneMinute = static_cast<int16_t>(ts.TimeZoneHour != 0 ? std::abs(minutes % 60) : minutes % 60);
}

// Fractions are not checked here, and an all-zero value fails because month 0 is out of range.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts) {
  return DayFits(ts.Year, ts.Month, ts.Day) && ts.Hour <= 23 && ts.Minute <= 59 && ts.Second <= 59;
}

// The offset hour must lie in -12..14, its minute must pass IsValidOffsetMinute, and +14 is
// allowed only with minute 0.
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
  return IsValidSQLTimeStamp(LocalPart(ts)) && ts.TimeZoneHour >= -12 && ts.TimeZoneHour <= 14 &&
         IsValidOffsetMinute(ts.TimeZoneHour, ts.TimeZoneMinute) && !(ts.TimeZoneHour == 14 && ts.TimeZoneMinute > 0);
}

// All-zero date and clock fields pass as the null value; otherwise the date is either wholly
// absent (a time alone) or wholly present and fitting, and the clock fields must be in range;
// Fractions are not checked.
void CheckSQLTimeStamp(const TSQLTimeStamp& ts) {
  if (!ts.Year && !ts.Month && !ts.Day && !ts.Hour && !ts.Minute && !ts.Second) return;
  if (ts.Year || ts.Month || ts.Day) {
    if (!ts.Year || !ts.Month || !ts.Day || !DayFits(ts.Year, ts.Month, ts.Day)) throw EConvertError(kInvalidValues);
  }
  if (ts.Hour > 23 || ts.Minute > 59 || ts.Second > 59) throw EConvertError(kInvalidValues);
}

// Unlike CheckSQLTimeStamp there is no early exit, and the offset hour is only bounded by its
// magnitude here, so -14 passes this check though IsValidSQLTimeStampOffset rejects it.
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
  if (ts.Year || ts.Month || ts.Day) {
    if (!ts.Year || !ts.Month || !ts.Day || !DayFits(ts.Year, ts.Month, ts.Day)) throw EConvertError(kInvalidValues);
  }
  int absHour = std::abs(int{ts.TimeZoneHour});
  if (ts.Hour || ts.Minute || ts.Second || absHour || ts.TimeZoneMinute) {
    if (ts.Hour > 23 || ts.Minute > 59 || ts.Second > 59 || absHour > 14 || (absHour == 14 && ts.TimeZoneMinute > 0) ||
        !IsValidOffsetMinute(ts.TimeZoneHour, ts.TimeZoneMinute))
      throw EConvertError(kInvalidValues);
  }
}

// Compares field by field from Year to Fractions, giving -1, 0 or 1; widening to uint32 keeps the
// comparison unsigned.
int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  const uint32_t x[] = {a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second, a.Fractions};
  const uint32_t y[] = {b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second, b.Fractions};
  for (size_t i = 0; i < 7; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

namespace {

// The fields of a timestamp moved to UTC. A date moved before 0001-01-01 or after 9999-12-31
// becomes 0000-12-31 or 10000-01-01 (the only dates an offset of at most a day can reach) and
// answers false, as does a date that cannot move because it is no date.
bool ToUtcFields(const TSQLTimeStampOffset& ts, TSQLTimeStampOffset& r) {
  // r starts as a copy, so it keeps ts's own offset fields; only the date and clock fields are
  // moved.
  r = ts;
  if (ts.TimeZoneHour == 0 && ts.TimeZoneMinute == 0) return true;
  // Local minute of the day minus the offset: 01:30 at +02:00 gives 90 - 120 = -30, which the loop
  // below turns into 1410 with a day shift of -1, that is 23:30 on the day before.
  int minute = ts.Hour * 60 + ts.Minute - SQLTimeStampOffsetMinutes(ts.TimeZoneHour, ts.TimeZoneMinute);
  int dayShift = 0;
  while (minute < 0) {
    minute += 1440;
    --dayShift;
  }
  while (minute > 1439) {
    minute -= 1440;
    ++dayShift;
  }
  r.Hour = static_cast<uint16_t>(minute / 60);
  r.Minute = static_cast<uint16_t>(minute % 60);
  // A time without a date only wraps its clock; a shift of zero days leaves the date alone.
  if (dayShift == 0 || (ts.Year == 0 && ts.Month == 0 && ts.Day == 0)) return true;  // no date to move
  double date;
  // A date that cannot be encoded answers false with the clock already moved and the date
  // unchanged.
  if (!TryEncodeDateDays(ts.Year, ts.Month, ts.Day, date)) return false;
  // The serial day plus kDateDelta gives the day number that TryDecodeDayNumber reads back,
  // shifted by the whole days the offset crossed.
  const int32_t dayNumber = static_cast<int32_t>(date) + kDateDelta + dayShift;
  uint16_t y, m, d;
  if (TryDecodeDayNumber(dayNumber, y, m, d)) {
    r.Year = y;
    r.Month = m;
    r.Day = d;
    return true;
  }
  // A day number below 1 counts as before the first representable date; anything else that did not
  // decode lies after the last one.
  const bool before = dayNumber < 1;
  r.Year = before ? 0 : 10000;
  r.Month = before ? 12 : 1;
  r.Day = before ? 31 : 1;
  return false;
}

}  // namespace

// Throws instead of returning the out-of-range or unmoved fields that ToUtcFields left in r.
TSQLTimeStampOffset SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& ts) {
  TSQLTimeStampOffset r;
  if (!ToUtcFields(ts, r)) throw EConvertError(kInvalidValues);
  return r;
}

// The result is the first differing UTC field's difference clamped to the int32 range, not just -1
// or 1; only its sign gives the order, and the offset fields themselves never take part.
int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  // Instants whose UTC date lies outside 0001..9999 still order by their fields.
  TSQLTimeStampOffset x, y;
  // The false answers are ignored on purpose: the out-of-range sentinel dates 0000-12-31 and
  // 10000-01-01 still sort before and after every valid date.
  ToUtcFields(a, x);
  ToUtcFields(b, y);
  const int64_t p[] = {x.Year, x.Month, x.Day, x.Hour, x.Minute, x.Second, x.Fractions};
  const int64_t q[] = {y.Year, y.Month, y.Day, y.Hour, y.Minute, y.Second, y.Fractions};
  for (size_t i = 0; i < 7; ++i) {
    if (p[i] != q[i]) {
      int64_t diff = p[i] - q[i];
      return diff < 0 ? static_cast<int>(std::max<int64_t>(diff, INT32_MIN))
                      : static_cast<int>(std::min<int64_t>(diff, INT32_MAX));
    }
  }
  return 0;
}

// The decoded milliseconds become Fractions, so a timestamp made here always has Fractions below
// 1000.
TSQLTimeStamp DateTimeToSQLTimeStamp(double dateTime) {
  DecodedDateTime d;
  if (!TryDecodeDateTime(dateTime, d)) throw EConvertError("Invalid argument to date decode");
  return TSQLTimeStamp{d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.MSec};
}

// The zero timestamp maps to day 0 rather than failing on its zero month; Fractions are taken as
// milliseconds, so 1000 or more throws.
double SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  if (IsSQLTimeStampZero(ts)) return 0;
  if (ts.Fractions >= 1000) throw EConvertError("Invalid argument to date encode");
  return EncodeDateTimeEx(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second,
                          static_cast<uint16_t>(ts.Fractions));
}

namespace {

// Local bias in minutes for a local day-count value, with the rules in force at that date.
int32_t LocalBiasAtLocalDateTime(double dateTime) {
  // Day 25569 is 1970-01-01, so this gives local seconds since then, rounded to the nearest
  // second; an infinite or NaN input gets a bias of 0.
  double seconds = std::floor((dateTime - 25569.0) * 86400.0 + 0.5);
  if (!std::isfinite(seconds)) return 0;
  return platform::LocalBiasMinutesForLocal(static_cast<int64_t>(seconds));
}

// The bias is split into hour and minute by SetSQLTimeStampOffsetMinutes, so a bias of -330
// becomes -5 and 30.
TSQLTimeStampOffset WithOffset(const TSQLTimeStamp& ts, int32_t biasMinutes) {
  TSQLTimeStampOffset r{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions, 0, 0};
  SetSQLTimeStampOffsetMinutes(r, biasMinutes);
  return r;
}

}  // namespace

// The offset is the local bias for that very date, so values on either side of a daylight-saving
// change get different offsets.
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(double dateTime) {
  return WithOffset(DateTimeToSQLTimeStamp(dateTime), LocalBiasAtLocalDateTime(dateTime));
}

// ---- text -----------------------------------------------------------------------------------

namespace {

// ts is reset to the null value first, so every false answer leaves it null.
bool ReadTimeStampText(std::string_view text, const DateTimeTextSettings& settings, TSQLTimeStamp& ts) {
  ts = kNullSQLTimeStamp;
  if (text.empty()) return false;
  DateTimeParts parts;
  if (!TryTextToDateTimeParts(text, settings, parts)) return false;
  if (parts.HasDate) {
    ts.Year = parts.Year;
    ts.Month = parts.Month;
    ts.Day = parts.Day;
  } else {
    // A time alone lies on day 0, 1899-12-30.
    ts.Year = 1899;
    ts.Month = 12;
    ts.Day = 30;
  }
  ts.Hour = parts.Hour;
  ts.Minute = parts.Minute;
  ts.Second = parts.Second;
  ts.Fractions = parts.MSec;
  // Parsed parts can still form an impossible date or clock, which is rejected here and leaves the
  // null value.
  if (!IsValidSQLTimeStamp(ts)) {
    ts = kNullSQLTimeStamp;
    return false;
  }
  return true;
}

}  // namespace

// Reads with the default date and time text settings; fractionDigits does not affect the result.
bool TryStrToSQLTimeStamp(std::string_view text, TSQLTimeStamp& ts, int fractionDigits) {
  return ReadTimeStampText(text, DefaultDateTimeTextSettings(), ts);
}

bool TryStrToSQLTimeStampFmt(std::string_view text, TSQLTimeStamp& ts, const TFormatSettings& settings,
                             int fractionDigits) {
  return ReadTimeStampText(text, DateTimeTextSettings::From(settings), ts);
}

namespace {

// The offset is looked for only after the first time separator: the first blank after it ends the
// date-time part, and the text after that blank and any further blanks is the offset.
bool ReadTimeStampOffsetText(std::string_view text, const DateTimeTextSettings& settings, TSQLTimeStampOffset& ts) {
  ts = TSQLTimeStampOffset{};
  std::string_view dateTimePart = text;
  bool hasOffset = false;
  bool negative = false;
  DateTimeParts offset;
  size_t sep = text.find(settings.TimeSeparator);
  if (sep != std::string_view::npos) {
    size_t blank = text.find(' ', sep);
    if (blank != std::string_view::npos) {
      dateTimePart = text.substr(0, blank);
      size_t i = blank;
      while (i < text.size() && text[i] == ' ') ++i;
      if (i < text.size()) {
        // The first character after the blanks is taken as the sign and skipped whatever it is;
        // only '-' makes the offset negative.
        negative = text[i] == '-';
        std::string_view offsetText = text.substr(i + 1);
        // A malformed offset throws rather than answering false, so the Try functions can still
        // raise EConvertError.
        if (!TryTextToTimeParts(offsetText, settings, offset))
          throw EConvertError("'" + std::string(offsetText) + "' is not a valid time");
        hasOffset = true;
      }
    }
  }
  TSQLTimeStamp local;
  // On failure ts stays the zeroed value set at entry.
  if (!ReadTimeStampText(dateTimePart, settings, local)) return false;
  TSQLTimeStampOffset r{local.Year, local.Month, local.Day, local.Hour, local.Minute, local.Second, local.Fractions,
                        0, 0};
  if (hasOffset) {
    // "-05:30" gives 330 minutes, negated to -330 and stored as hour -5, minute 30.
    const int32_t minutes = int32_t{offset.Hour} * 60 + int32_t{offset.Minute};
    SetSQLTimeStampOffsetMinutes(r, negative ? -minutes : minutes);
  }
  // The range check runs after the offset is set, so an offset like +15:00 makes the whole text
  // fail.
  if (!IsValidSQLTimeStampOffset(r)) return false;
  ts = r;
  return true;
}

}  // namespace

bool TryStrToSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& ts, int fractionDigits) {
  return ReadTimeStampOffsetText(text, DefaultDateTimeTextSettings(), ts);
}

bool TryStrToSQLTimeStampOffsetFmt(std::string_view text, TSQLTimeStampOffset& ts, const TFormatSettings& settings,
                                   int fractionDigits) {
  return ReadTimeStampOffsetText(text, DateTimeTextSettings::From(settings), ts);
}

// Throwing wrapper over TryStrToSQLTimeStampOffset.
void ParseSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& ts, int fractionDigits) {
  if (!TryStrToSQLTimeStampOffset(text, ts, fractionDigits))
    throw EConvertError("Could not parse SQL TimeStamp Offset string");
}

// Throwing wrapper over TryStrToSQLTimeStampOffsetFmt.
void ParseSQLTimeStampOffsetFmt(std::string_view text, TSQLTimeStampOffset& ts, const TFormatSettings& settings,
                                int fractionDigits) {
  if (!TryStrToSQLTimeStampOffsetFmt(text, ts, settings, fractionDigits))
    throw EConvertError("Could not parse SQL TimeStamp Offset string");
}

// ---- formatting -----------------------------------------------------------------------------

namespace {

// Walks a format string token by token, appending to out_; lastLetter_ tells minutes from months
// after an hour, twelveMet_ switches hours to 12-hour style once an AM/PM field has been written,
// and dayOfWeek_ is -1 when the date cannot be encoded.
class TimeStampFormatter {
public:
  TimeStampFormatter(const TSQLTimeStamp& ts, const TFormatSettings& s) : ts_(ts), s_(s) {
    // 0 stands for Sunday, per the day-name lookup below.
    double date;
    if (TryEncodeDateDays(ts.Year, ts.Month, ts.Day, date)) dayOfWeek_ = (static_cast<int32_t>(date) + kDateDelta) % 7;
  }

  // depth stops the nesting of formats drawn from the settings (C, T, ddddd) after two levels; run
  // counts repeats of the same character, so "yyyy" is one token of run 4.
  void Run(std::string_view f, int depth) {
    if (depth > 2) return;
    size_t i = 0, n = f.size();
    while (i < n) {
      char c = f[i];
      size_t run = 1;
      while (i + run < n && f[i + run] == c) ++run;
      char u = AsciiUpper(c);
      // Quoted text is copied without its quotes; an unclosed quote runs to the end of the format.
      if (c == '"' || c == '\'') {
        size_t close = f.find(c, i + 1);
        if (close == std::string_view::npos) close = n;
        out_.append(f.substr(i + 1, close - i - 1));
        i = close < n ? close + 1 : n;
        continue;
      }
      // "AM/PM" and "A/P" copy the matching half from the format itself, keeping its case ("am/pm"
      // at 14:00 writes "pm"), while "AMPM" uses the settings' strings; any other A is written as
      // is, one character at a time.
      if (u == 'A') {
        bool pm = ts_.Hour >= 12;
        if (StartsNoCase(f, i, "AM/PM")) {
          out_.append(f.substr(pm ? i + 3 : i, 2));
          i += 5;
          twelveMet_ = true;
        } else if (StartsNoCase(f, i, "A/P")) {
          out_.push_back(f[pm ? i + 2 : i]);
          i += 3;
          twelveMet_ = true;
        } else if (StartsNoCase(f, i, "AMPM")) {
          out_ += ConvertToAnsiString(pm ? s_.TimePMString : s_.TimeAMString);
          i += 4;
          twelveMet_ = true;
        } else if (StartsNoCase(f, i, "AAAA")) {
          out_ += DayName(true);
          i += 4;
        } else if (StartsNoCase(f, i, "AAA")) {
          out_ += DayName(false);
          i += 3;
        } else {
          out_.push_back(c);
          i += 1;
        }
        lastLetter_ = 'A';
        continue;
      }
      switch (u) {
        case 'Y':
          // A run of one or two gives the last two digits of the year, a longer run all four,
          // zero-padded.
          if (run <= 2)
            AppendZeroPadded(out_, ts_.Year % 100u, 2);
          else
            AppendZeroPadded(out_, ts_.Year, 4);
          break;
        case 'M':
          // Because separators do not update lastLetter_, "hh:mm" writes minutes for "mm"; three
          // M's give the short month name, four or more the long one.
          if (run <= 2 && lastLetter_ == 'H')
            AppendZeroPadded(out_, ts_.Minute, static_cast<int>(run));
          else if (run <= 2)
            AppendZeroPadded(out_, ts_.Month, static_cast<int>(run));
          else
            out_ += MonthName(run >= 4);
          break;
        case 'D':
          // d and dd give the day, ddd and dddd the day names, ddddd the short date format and six
          // or more the long one.
          if (run <= 2)
            AppendZeroPadded(out_, ts_.Day, static_cast<int>(run));
          else if (run == 3)
            out_ += DayName(false);
          else if (run == 4)
            out_ += DayName(true);
          else
            Run(ConvertToAnsiString(run == 5 ? s_.ShortDateFormat : s_.LongDateFormat), depth + 1);
          break;
        case 'H': {
          unsigned h = ts_.Hour;
          // 12-hour style applies when an AM/PM field was already written or comes later: hour 13
          // shows as 1 and hour 0 as 12.
          if (twelveMet_ || AmPmFollows(f, i + run)) {
            h %= 12;
            if (h == 0) h = 12;
          }
          AppendZeroPadded(out_, h, run >= 2 ? 2 : 1);
          break;
        }
        case 'N':
          AppendZeroPadded(out_, ts_.Minute, run >= 2 ? 2 : 1);
          break;
        case 'S':
          AppendZeroPadded(out_, ts_.Second, run >= 2 ? 2 : 1);
          break;
        case 'Z': {
          // Fractions are milliseconds: a run shows the leading digits of the fraction of the
          // second (".045" for 45; six digits give milliseconds x 1000).
          size_t width = run > 7 ? 7 : run;
          std::string digits;
          AppendZeroPadded(digits, ts_.Fractions, 3);
          if (digits.size() < width) digits.append(width - digits.size(), '0');
          out_.append(digits, 0, width);
          break;
        }
        case 'T':
          // t gives the short time format, tt or longer the long one.
          Run(ConvertToAnsiString(run >= 2 ? s_.LongTimeFormat : s_.ShortTimeFormat), depth + 1);
          break;
        case 'C':
          // The date is always written; the long time follows only when some clock field, fraction
          // included, is nonzero.
          Run(ConvertToAnsiString(s_.ShortDateFormat), depth + 1);
          if (ts_.Hour || ts_.Minute || ts_.Second || ts_.Fractions) {
            out_.push_back(' ');
            Run(ConvertToAnsiString(s_.LongTimeFormat), depth + 1);
          }
          break;
        default:
          // Other characters are copied run times; '/' and ':' become the settings' date and time
          // separators.
          for (size_t k = 0; k < run; ++k) {
            if (c == '/')
              AppendUtf8(out_, s_.DateSeparator);
            else if (c == ':')
              AppendUtf8(out_, s_.TimeSeparator);
            else
              out_.push_back(c);
          }
          i += run;
          continue;
      }
      lastLetter_ = u;
      i += run;
    }
  }

  std::string Take() { return std::move(out_); }

private:
  // After an hour token: the first A outside quotes before the next H begins an AM/PM field.
  static bool AmPmFollows(std::string_view f, size_t i) {
    // Quoted text is skipped; an unclosed quote ends the search with false, and so does an H met
    // before any A.
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (c == '"' || c == '\'') {
        size_t close = f.find(c, i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
      } else if (c == 'h' || c == 'H') {
        return false;
      } else if (c == 'a' || c == 'A') {
        return StartsNoCase(f, i, "AM/PM") || StartsNoCase(f, i, "A/P") || StartsNoCase(f, i, "AMPM");
      }
    }
    return false;
  }
  std::string MonthName(bool isLong) const {
    // An out-of-range month gives an empty name instead of indexing past the arrays.
    if (ts_.Month < 1 || ts_.Month > 12) return {};
    return ConvertToAnsiString(isLong ? s_.LongMonthNames[ts_.Month - 1] : s_.ShortMonthNames[ts_.Month - 1]);
  }
  std::string DayName(bool isLong) const {
    // An unencodable date left dayOfWeek_ at -1, so no name is written.
    if (dayOfWeek_ < 0) return {};
    // dayOfWeek_: 0 = Sunday (day number 7 is a Sunday).
    return ConvertToAnsiString(isLong ? s_.LongDayNames[dayOfWeek_] : s_.ShortDayNames[dayOfWeek_]);
  }

  // Held by reference: a formatter must not outlive the timestamp and settings it was made with.
  const TSQLTimeStamp& ts_;
  const TFormatSettings& s_;
  std::string out_;
  char lastLetter_ = 0;
  bool twelveMet_ = false;
  int dayOfWeek_ = -1;
};

}  // namespace

std::string SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts, const TFormatSettings& settings) {
  TimeStampFormatter f(ts, settings);
  // An empty format means "C": the short date, plus the long time when the clock is not zero.
  f.Run(format.empty() ? std::string_view("C") : format, 0);
  return f.Take();
}

std::string SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts) {
  return SQLTimeStampToStr(format, ts, DefaultFormatSettings());
}

// ---- variants -------------------------------------------------------------------------------

namespace {

// The local part in the default format followed by " +hh:mm"; the sign comes from TimeZoneHour
// alone.
std::string OffsetText(const TSQLTimeStampOffset& ts) {
  std::string out = SQLTimeStampToStr("", LocalPart(ts));
  char buf[32];
  std::snprintf(buf, sizeof buf, " %c%02d:%02d", ts.TimeZoneHour >= 0 ? '+' : '-', std::abs(int{ts.TimeZoneHour}),
                int{ts.TimeZoneMinute});
  return out + buf;
}

class SQLTimeStampVariantType : public ValueVariantType<TSQLTimeStamp> {
public:
  int Compare(const Variant& a, const Variant& b) const override {
    // Orders two plain timestamps by their fields, giving -1, 0 or 1.
    return CompareSQLTimeStamps(Value(a), Value(b));
  }
  bool TryCastToDouble(const Variant& v, double& out) const override {
    // Can throw when Fractions is 1000 or more, though the answer is otherwise always true.
    out = SQLTimeStampToDateTime(Value(v));
    return true;
  }
  bool TryCastToText(const Variant& v, std::string& out) const override {
    out = SQLTimeStampToStr("", Value(v));
    return true;
  }
};

class SQLTimeStampOffsetVariantType : public ValueVariantType<TSQLTimeStampOffset> {
public:
  int Compare(const Variant& a, const Variant& b) const override {
    int c = CompareSQLTimeStampOffsets(Value(a), Value(b));
    // Folds the clamped field difference from CompareSQLTimeStampOffsets to -1, 0 or 1.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  bool TryCastToDouble(const Variant& v, double& out) const override {
    // The offset is dropped: the double is the local date and time as written.
    out = SQLTimeStampToDateTime(LocalPart(Value(v)));
    return true;
  }
  bool TryCastToText(const Variant& v, std::string& out) const override {
    out = OffsetText(Value(v));
    return true;
  }
};

// A function-local static, built on first use, so its registered code stays the same until
// FiniSQLTimeStamps.
SQLTimeStampVariantType& TimeStampType() {
  static SQLTimeStampVariantType t;
  return t;
}
SQLTimeStampOffsetVariantType& OffsetType() {
  static SQLTimeStampOffsetVariantType t;
  return t;
}

}  // namespace

// Registration must come before VarSQLTimeStamp or the Create functions are used, since the codes
// come from the registered types.
void InitSQLTimeStamps() {
  RegisterCustomVariantType(&TimeStampType());
  RegisterCustomVariantType(&OffsetType());
}

void FiniSQLTimeStamps() {
  // Unregisters in the reverse order of InitSQLTimeStamps.
  UnregisterCustomVariantType(&OffsetType());
  UnregisterCustomVariantType(&TimeStampType());
}

VarType VarSQLTimeStamp() { return TimeStampType().Code(); }
VarType VarSQLTimeStampOffset() { return OffsetType().Code(); }

Variant VarSQLTimeStampCreate(const TSQLTimeStamp& ts) {
  // Invalid fields throw before any variant is made, so every variant of this type holds checked
  // fields.
  CheckSQLTimeStamp(ts);
  return TimeStampType().Create(ts);
}

Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& ts) {
  CheckSQLTimeStampOffset(ts);
  return OffsetType().Create(ts);
}

TSQLTimeStamp VarToSQLTimeStamp(const Variant& source) {
  Variant v = source.Resolved();
  VarType t = v.Type();
  // Empty and null give the null timestamp; text is not accepted here, unlike in
  // VarToSQLTimeStampOffset.
  if (t == varEmpty || t == varNull) return kNullSQLTimeStamp;
  if (t == varDouble || t == varDate) return DateTimeToSQLTimeStamp(v.AsDouble());
  if (t == VarSQLTimeStamp()) return SQLTimeStampVariantType::Value(v);
  RaiseVariantTypeCastError();
}

TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& source) {
  Variant v = source.Resolved();
  VarType t = v.Type();
  if (t == varEmpty || t == varNull) return TSQLTimeStampOffset{};
  if (IsStringVarType(t)) {
    TSQLTimeStampOffset ts;
    // ANSI text is parsed as it is and other string types are converted first; bad text throws
    // EConvertError.
    ParseSQLTimeStampOffset(t == varString ? v.AnsiText() : ConvertToAnsiString(v.WideText()), ts, 3);
    return ts;
  }
  // A date or double gets the local bias in force at that date as its offset.
  if (t == varDouble || t == varDate) return DateTimeToSQLTimeStampOffset(v.AsDouble());
  if (t == VarSQLTimeStampOffset()) return SQLTimeStampOffsetVariantType::Value(v);
  RaiseVariantTypeCastError();
}

}  // namespace zbx
