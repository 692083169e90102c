// The code of date_time_converters.h: the value converters whose source is dtDate, dtTime, dtDateTime. Used by the
// type map and the SQL engine.
#include "typemap/date_time_converters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/byte_order.h"
#include "foundation/date_time_format.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/sql_timestamp.h"
#include "foundation/string_heap.h"
#include "foundation/utf_text.h"
#include "foundation/variant_object.h"
#include "platform/time_zone.h"
#include "typemap/converter_table.h"
#include "typemap/converter_targets.h"
#include "typemap/copy_routines.h"
#include "typemap/date_text_helpers.h"
#include "foundation/data_type.h"

namespace zbx {
namespace {

// Module name reported by the assertion in FromDayCount.
constexpr const char* kModule = "DateTimeConverters";
// 2^62: SplitDateTime only casts values below this magnitude to int64_t, so the cast cannot
// overflow.
constexpr double kMaxMilliseconds = 0x1p62;

// memcpy moves the structs byte by byte, so the source and target buffers need no particular
// alignment.
TSQLTimeStamp LoadTimeStamp(const void* p) {
  TSQLTimeStamp ts;
  std::memcpy(&ts, p, sizeof ts);
  return ts;
}
TSQLTimeStampOffset LoadTimeStampOffset(const void* p) {
  TSQLTimeStampOffset ts;
  std::memcpy(&ts, p, sizeof ts);
  return ts;
}
void Store(void* p, const TSQLTimeStamp& ts) { std::memcpy(p, &ts, sizeof ts); }
void Store(void* p, const TSQLTimeStampOffset& ts) { std::memcpy(p, &ts, sizeof ts); }

// The offset fields are dropped; date, time and fractions stay as they read under the source's own
// offset.
TSQLTimeStamp DatePart(const TSQLTimeStampOffset& s) {
  return TSQLTimeStamp{s.Year, s.Month, s.Day, s.Hour, s.Minute, s.Second, s.Fractions};
}

// Timestamps as a linear count of milliseconds (day number x 86400000 + time of day), in which
// shifting by an offset is plain addition also before 1899-12-30.
constexpr int64_t kUnixEpochMs = int64_t{kDateDelta + 25569} * kMSecsPerDay;

// Round-tripping through the day count yields the (day number, ms) pair that FromDayCount
// produces.
int64_t LinearMs(const TSQLTimeStamp& ts) {
  int32_t date, time;
  FromDayCount(SQLTimeStampToDateTime(ts), date, time);
  return int64_t{date} * kMSecsPerDay + time;
}

TSQLTimeStamp FromLinearMs(int64_t ms) {
  // Floor division: -1 ms becomes date -1 and time 86399999 instead of a negative time; dates
  // outside 1..INT32_MAX throw EConvertError.
  int64_t date = ms / kMSecsPerDay, time = ms % kMSecsPerDay;
  if (time < 0) time += kMSecsPerDay, --date;
  if (date < 1 || date > INT32_MAX) throw EConvertError("Invalid argument to date decode");
  return DateTimeToSQLTimeStamp(DayCountOf(static_cast<int32_t>(date), static_cast<int32_t>(time)));
}

// A timestamp with the local offset in force at its date (the offset now for a timestamp
// without an encodable date).
TSQLTimeStampOffset WithLocalOffset(const TSQLTimeStamp& ts) {
  int32_t bias;
  double dayCount;
  // The per-date bias is used only for a stamp that TryEncodeDateTimeEx accepts, and fractions
  // must be below 1000 to pass as milliseconds; it is looked up by the wall time's seconds
  // relative to kUnixEpochMs.
  if (ts.Fractions < 1000 && TryEncodeDateTimeEx(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second,
                                                 static_cast<uint16_t>(ts.Fractions), dayCount))
    bias = platform::LocalBiasMinutesForLocal((LinearMs(ts) - kUnixEpochMs) / 1000);
  else
    bias = platform::LocalBiasMinutesNow();
  // The offset fields start at zero and SetSQLTimeStampOffsetMinutes fills them from the bias.
  TSQLTimeStampOffset r{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions, 0, 0};
  SetSQLTimeStampOffsetMinutes(r, bias);
  return r;
}

// The 16-byte part of an offset timestamp moved to local time: its offset O is replaced by the
// local bias in force at that instant. Fractions are kept.
TSQLTimeStamp ShiftToLocal(const TSQLTimeStampOffset& s) {
  // Example: 10:00 at offset +02:00 is 08:00 UTC; if the local bias at that instant is +60 minutes
  // the result reads 09:00. The bias is looked up by the UTC instant here, whereas WithLocalOffset
  // looks it up by local wall time.
  const int32_t offset = SQLTimeStampOffsetMinutes(s.TimeZoneHour, s.TimeZoneMinute);
  const int64_t utc = LinearMs(DatePart(s)) - int64_t{offset} * 60000;
  const int32_t bias = platform::LocalBiasMinutesAt((utc - kUnixEpochMs) / 1000);
  TSQLTimeStamp r = FromLinearMs(utc + int64_t{bias} * 60000);
  // Fractions come from the source, not from the millisecond round trip.
  r.Fractions = s.Fractions;
  return r;
}

// ---------------------------------------------------------------------------------------
// Sources as a (day number, milliseconds) pair with the status of reading them.

struct Reading {
  // These defaults are what a failed reading keeps and what ignoreErrors then writes.
  int32_t Date = kDateDelta;
  int32_t Time = 0;
  TConvertStatus Status = csSuccess;
};

// dtSQLTimeStamp (already in local time): checked, then through its day-count value.
Reading ReadTimeStamp(TSQLTimeStamp ts) {
  Reading r;
  // ValidateSQLTimeStamp resets an impossible stamp, and on failure the default pair is kept.
  r.Status = TDateTextHelpers::ValidateSQLTimeStamp(ts);
  if (r.Status == csSuccess) FromDayCount(SQLTimeStampToDateTime(ts), r.Date, r.Time);
  return r;
}

// A day number of a date from 0001-01-01 to 9999-12-31.
bool IsDayNumber(int32_t date) { return date >= 1 && date <= kMaxDayNumber; }

template <DataType S>
Reading ReadPair(const TConvertInfo& info) {
  Reading r;
  if constexpr (S == dtDateTime) {
    // A dtDateTime holds a millisecond count as built by ComposeDateTime; a day number past
    // kMaxDayNumber falls back to the default pair.
    if (!SplitDateTime(LoadLE<double>(info.Source), r.Date, r.Time)) {
      r.Status = csInvalidDateTimeValue;
    } else if (r.Date > kMaxDayNumber) {
      r = Reading{};
      r.Status = csInvalidDateTimeValue;
    }
  } else if constexpr (S == dtSQLTimeStamp) {
    r = ReadTimeStamp(LoadTimeStamp(info.Source));
  } else {
    static_assert(S == dtSQLTimeStampOffset);
    // The offset form is moved to local time before it is validated and split.
    r = ReadTimeStamp(ShiftToLocal(LoadTimeStampOffset(info.Source)));
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// Between the date and time forms.

template <DataType S, DataType T>
TConvertStatus ConvertForm(TConvertInfo& info) {
  // Date and time sources fill only their own half and the other keeps its default; example: time
  // 3600000 into dtDateTime stores ComposeDateTime(kDateDelta, 3600000).
  if constexpr (S == dtDate || S == dtTime) {
    int32_t date = kDateDelta, time = 0;
    TConvertStatus status = csSuccess;
    if constexpr (S == dtDate) {
      date = LoadLE<int32_t>(info.Source);
      if (!IsDayNumber(date)) status = csInvalidDateTimeValue, date = kDateDelta;
    } else {
      time = LoadLE<int32_t>(info.Source);
      if (time < 0) status = csInvalidDateTimeValue, time = 0;
    }
    // Without IgnoreConvertErrors a failed source leaves the target unwritten; with it the
    // defaults are written and the error is returned.
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    if constexpr (T == dtDateTime) {
      StoreLE<double>(info.Dest, ComposeDateTime(date, time));
    } else {
      const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(DayCountOf(date, time));
      if constexpr (T == dtSQLTimeStamp)
        Store(info.Dest, ts);
      else
        Store(info.Dest, WithLocalOffset(ts));
    }
    return status;
  } else if constexpr (S == dtSQLTimeStamp && T == dtSQLTimeStampOffset) {
    TSQLTimeStamp ts = LoadTimeStamp(info.Source);
    const TConvertStatus status = TDateTextHelpers::ValidateSQLTimeStamp(ts);
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    Store(info.Dest, WithLocalOffset(ts));
    return status;
  } else if constexpr (S == dtSQLTimeStampOffset && T == dtSQLTimeStamp) {
    TSQLTimeStampOffset s = LoadTimeStampOffset(info.Source);
    TSQLTimeStamp part = DatePart(s);
    TConvertStatus status = TDateTextHelpers::ValidateSQLTimeStamp(part);
    // The offset is checked only when the date and time are valid; with ignoreErrors a bad offset
    // keeps its hour and loses its minute.
    if (status == csSuccess && !IsValidOffsetMinute(s.TimeZoneHour, s.TimeZoneMinute)) {
      status = csInvalidSQLTimeStampValue;
      s.TimeZoneMinute = 0;
    }
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    // Built from the validated part, which is already reset on failure, so ShiftToLocal receives a
    // stamp with a possible date.
    const TSQLTimeStampOffset checked{part.Year,      part.Month,    part.Day,         part.Hour,
                                      part.Minute,    part.Second,   part.Fractions,   s.TimeZoneHour,
                                      s.TimeZoneMinute};
    Store(info.Dest, ShiftToLocal(checked));
    return status;
  } else {
    // dtDateTime, dtSQLTimeStamp or dtSQLTimeStampOffset into a date, a time, a date-time or
    // (from dtDateTime) a timestamp.
    const Reading r = ReadPair<S>(info);
    TConvertStatus status = r.Status;
    if constexpr (T == dtDate) {
      // A reading error takes precedence over truncation: dtDate reports csDataTruncated for a
      // non-zero time, dtTime for a date other than 0 or kDateDelta.
      if (status == csSuccess && r.Time != 0) status = csDataTruncated;
    } else if constexpr (T == dtTime) {
      if (status == csSuccess && r.Date != 0 && r.Date != kDateDelta) status = csDataTruncated;
    }
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    if constexpr (T == dtDate) {
      StoreLE<int32_t>(info.Dest, r.Date);
    } else if constexpr (T == dtTime) {
      StoreLE<int32_t>(info.Dest, r.Time);
    } else if constexpr (T == dtDateTime) {
      StoreLE<double>(info.Dest, ComposeDateTime(r.Date, r.Time));
    } else {
      // Timestamp targets go through the day count; the offset form then gets the local offset at
      // that date.
      const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(DayCountOf(r.Date, r.Time));
      if constexpr (T == dtSQLTimeStamp)
        Store(info.Dest, ts);
      else
        Store(info.Dest, WithLocalOffset(ts));
    }
    return status;
  }
}

// ---------------------------------------------------------------------------------------
// Text.

std::string OffsetText(int16_t hour, int16_t minute) {
  // The sign comes from the hour, or from the minute when the hour is 0: (0, -30) gives "-00:30",
  // (5, 30) gives "+05:30"; both parts are zero-padded to two digits.
  std::string text = hour > 0 || (hour == 0 && minute >= 0) ? "+" : "-";
  std::string h = std::to_string(std::abs(int32_t{hour}));
  if (h.size() < 2) text += '0';
  text += h;
  text += ':';
  std::string m = std::to_string(std::abs(int32_t{minute}));
  if (m.size() < 2) text += '0';
  text += m;
  return text;
}

// The value as 8-bit text and the status of rendering it (an invalid value renders empty).
template <DataType S>
std::pair<std::string, TConvertStatus> RenderText(const TConvertInfo& info) {
  // The format is first cut to fit DestLength; an empty result selects each kind's default format
  // below.
  const std::string format = TDateTextHelpers::TrimTimeFormat(info.Format, info.DestLength);
  if constexpr (S == dtDate) {
    const int32_t date = LoadLE<int32_t>(info.Source);
    if (!IsDayNumber(date)) return {std::string(), csInvalidDateTimeValue};
    return {FormatDateTimeText(format.empty() ? "ddddd" : format, DayCountOf(date, 0)), csSuccess};
  } else if constexpr (S == dtTime) {
    const int32_t time = LoadLE<int32_t>(info.Source);
    if (time < 0) return {std::string(), csInvalidDateTimeValue};
    return {FormatDateTimeText(format.empty() ? "tt" : format, DayCountOf(kDateDelta, time)), csSuccess};
  } else if constexpr (S == dtDateTime) {
    int32_t date, time;
    if (!SplitDateTime(LoadLE<double>(info.Source), date, time) || date > kMaxDayNumber)
      return {std::string(), csInvalidDateTimeValue};
    return {FormatDateTimeText(format.empty() ? "c" : format, DayCountOf(date, time)), csSuccess};
  } else if constexpr (S == dtSQLTimeStamp) {
    // SourceScale is the number of fraction digits; only dtSQLTimeStamp honours
    // info.FormatSettings, and the offset form always uses the defaults.
    const TFormatSettings& settings = info.FormatSettings ? *info.FormatSettings : DefaultFormatSettings();
    std::string text;
    TDateTextHelpers::SQLTimeStampToText(LoadTimeStamp(info.Source), info.SourceScale, text, format, settings);
    return {std::move(text), csSuccess};
  } else {
    const TSQLTimeStampOffset s = LoadTimeStampOffset(info.Source);
    std::string text;
    TDateTextHelpers::SQLTimeStampToText(DatePart(s), info.SourceScale, text, format, DefaultFormatSettings());
    text += ' ';
    text += OffsetText(s.TimeZoneHour, s.TimeZoneMinute);
    return {std::move(text), csSuccess};
  }
}

template <DataType S, DataType T>
TConvertStatus ConvertText(TConvertInfo& info) {
  // An invalid value still writes its empty text, but its rendering status is returned in place of
  // the write status.
  const auto [text, rendered] = RenderText<S>(info);
  TConvertStatus written;
  if constexpr (IsTextCode(T)) {
    written = CopyTextToTarget(info, T, std::string_view(text), 0);
    // A text target too short for the text reports csValueOverflow, not csStringTruncated.
    if (written == csStringTruncated) written = csValueOverflow;
  } else if constexpr (T == dtMemo) {
    written = WriteTextToBlob(info, text.data(), static_cast<int32_t>(text.size()), BlobTextKind::Ansi);
  } else {
    // dtWideMemo stores the text widened to UTF-16.
    const std::u16string wide = ConvertToUnicodeString(text);
    written = WriteTextToBlob(info, wide.data(), static_cast<int32_t>(wide.size()), BlobTextKind::Wide);
  }
  return rendered != csSuccess ? rendered : written;
}

// ---------------------------------------------------------------------------------------
// A date variant holding the day-count value.

template <DataType S>
TConvertStatus ConvertVariant(TConvertInfo& info) {
  double value;
  TConvertStatus status = csSuccess;
  if constexpr (S == dtDate) {
    // Date and time sources are not range-checked here; for dtDateTime with ignoreErrors, a failed
    // split leaves the defaults that SplitDateTime set.
    value = DayCountOf(LoadLE<int32_t>(info.Source), 0);
  } else if constexpr (S == dtTime) {
    value = DayCountOf(kDateDelta, LoadLE<int32_t>(info.Source));
  } else {
    int32_t date, time;
    if (!SplitDateTime(LoadLE<double>(info.Source), date, time)) {
      status = csInvalidDateTimeValue;
      if (!info.IgnoreConvertErrors) return status;
    }
    value = DayCountOf(date, time);
  }
  SlotVariantObject(info.Dest)->Value = Variant::FromDate(value);
  return status;
}

// ---------------------------------------------------------------------------------------

template <DataType S, DataType T>
TConvertStatus Convert(TConvertInfo& info) {
  // Byte and blob targets get the source's native bytes, StorageImageWidth(S) of them, with no
  // conversion.
  if constexpr (IsDateCode(T))
    return ConvertForm<S, T>(info);
  else if constexpr (IsTextCode(T) || IsMemoCode(T))
    return ConvertText<S, T>(info);
  else if constexpr (IsByteCode(T) || T == dtBlob)  // the native bytes
    return WriteByteImage(info, T, info.Source, StorageImageWidth(S));
  else
    return ConvertVariant<S>(info);
}

// Column order of the converter table; FindConverter looks up targets in this list.
constexpr DataType kTargets[] = {dtDate,     dtTime,       dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset,
                                 dtString,   dtExtString,  dtWideString, dtExtWideString, dtMemo,
                                 dtWideMemo, dtBytes,      dtVarBytes, dtBytesByRef,   dtExtVarBytes,
                                 dtBlob,     dtVariant};

// No identity pair and no pair between date and time; dtVariant only from the three forms
// ConvertVariant handles, so (dtSQLTimeStamp, dtVariant) gives nullptr.
constexpr bool HasPair(DataType s, DataType t) {
  if (s == t) return false;
  if ((s == dtDate && t == dtTime) || (s == dtTime && t == dtDate)) return false;
  if (t == dtVariant) return s == dtDate || s == dtTime || s == dtDateTime;
  return true;
}

// One row per listed source with an entry for each kTargets column, nullptr where HasPair is
// false.
constexpr auto kRows =
    MakeConverterRows<kTargets, dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset>(
        []<DataType S, DataType T>() -> TConvertFunction {
          if constexpr (HasPair(S, T))
            return &Convert<S, T>;
          else
            return nullptr;
        });

}  // namespace

double ComposeDateTime(int32_t date, int32_t time) {
  // Example: date 2, time 500 gives 2 x 86400000 + 500 = 172800500.
  return static_cast<double>(int64_t{date} * kMSecsPerDay + time);
}

bool SplitDateTime(double value, int32_t& date, int32_t& time) {
  bool ok = false;
  int64_t d = kDateDelta, t = 0;
  // The value is truncated toward zero: -1 gives day 0 and time -1, so the time becomes 0 and
  // false is returned; a day below 0 reverts to kDateDelta.
  if (std::isfinite(value) && std::fabs(value) < kMaxMilliseconds) {
    const int64_t ms = static_cast<int64_t>(value);
    d = ms / kMSecsPerDay;
    t = ms - d * kMSecsPerDay;
    ok = true;
    if (d < 0 || d > INT32_MAX) d = kDateDelta, ok = false;
    if (t < 0) t = 0, ok = false;
  }
  date = static_cast<int32_t>(d);
  time = static_cast<int32_t>(t);
  return ok;
}

// TTimeStamp takes the time first, then the date.
double DayCountOf(int32_t date, int32_t time) { return TimeStampToDateTime(TTimeStamp{time, date}); }

void FromDayCount(double value, int32_t& date, int32_t& time) {
  ZBX_ASSERT(std::isfinite(value) && std::fabs(value) < 1e8, kModule);
  // Rounded to whole milliseconds; the time is the absolute remainder and the date truncates
  // toward zero, so -1.25 gives time 21600000 and date kDateDelta - 1.
  const int64_t ms = static_cast<int64_t>(std::round(value * kMSecsPerDay));
  time = static_cast<int32_t>((ms < 0 ? -ms : ms) % kMSecsPerDay);
  date = static_cast<int32_t>(kDateDelta + ms / kMSecsPerDay);
}

TConvertFunction GetDateTimeConverter(DataType source, DataType target) {
  // Null when the pair has no converter or the source has no row.
  return FindConverter(kRows, kTargets, source, target);
}

}  // namespace zbx
