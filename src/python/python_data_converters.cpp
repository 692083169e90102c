// The code of python_data_converters.h: converters between the binding's time types and text. Used by
// python_module.cpp.
#include "python/python_data_converters.h"

#include <cstring>
#include <string>

#include "dbf/dbf_types.h"
#include "foundation/data_type.h"
#include "foundation/date_time_encoding.h"
#include "foundation/date_time_format.h"
#include "foundation/date_time_text.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/number_text.h"
#include "foundation/sql_timestamp.h"
#include "foundation/utf_text.h"
#include "typemap/converter_manager.h"
#include "typemap/converter_targets.h"
#include "typemap/source_text.h"

namespace zbx {
namespace {

// When the conversion carries no settings the library defaults are used, so every converter below
// can read formats without a null check.
const TFormatSettings& SettingsOf(const TConvertInfo& info) {
  return info.FormatSettings ? *info.FormatSettings : DefaultFormatSettings();
}

// The text into an 8-bit or UTF-16 text target; a text that does not fit overflows.
TConvertStatus CopyTimeText(TConvertInfo& info, DataType target, const std::string& text) {
  // The copy reports a text that does not fit as truncated; for a time that becomes
  // csValueOverflow, so a cut-off time is never passed on as a good value. Every other status
  // passes through unchanged.
  const TConvertStatus status = CopyTextToTarget(info, target, std::string_view(text), 0);
  return status == csStringTruncated ? csValueOverflow : status;
}

// The time of day of a 252 value as text.
std::string TimeStampText(const TConvertInfo& info) {
  TSQLTimeStamp ts;
  // The source bytes are copied into a local record instead of being cast in place, so the source
  // buffer need not be aligned for TSQLTimeStamp.
  std::memcpy(&ts, info.Source, sizeof ts);
  // TrimTimeFormat gets both the requested format and the destination length, so the format used
  // can depend on the room the target has.
  const std::string format = TDataConverters::TrimTimeFormat(info.Format, info.DestLength);
  std::string text;
  TDataConverters::SQLTimeStampToText(ts, info.SourceScale, text, format, SettingsOf(info));
  // SQLTimeStampToText writes a date and a time. Everything up to and including the first blank is
  // dropped, so only the time of day is kept; "0001-01-01 10:30:00" becomes "10:30:00". A text
  // with no blank is kept whole.
  const size_t blank = text.find(' ');
  if (blank != std::string::npos) text.erase(0, blank + 1);
  return std::string(TrimControlChars(text));
}

// Reads a text as a date and time with the short date and long time formats; a time alone
// is taken on today's local date.
bool ReadTimeText(const TConvertInfo& info, std::string text, TSQLTimeStamp& ts) {
  const TFormatSettings& settings = SettingsOf(info);
  // The short date format is used twice, to write today's date in front of a bare time and to
  // build the parsing pattern, so the two always agree.
  const std::string dateFormat = ConvertToAnsiString(settings.ShortDateFormat);
  text = std::string(TrimControlChars(text));
  // No blank means the text has no date part. Today's local date is formatted with the same short
  // date format and put in front, so "10:30" becomes "<today> 10:30" and matches the combined
  // pattern.
  if (text.find(' ') == std::string::npos) {
    uint16_t year, month, day;
    CurrentLocalDate(year, month, day);
    double today;
    // If today's date cannot be encoded, the text is reported as unreadable.
    if (!TryEncodeDateDays(year, month, day, today)) return false;
    text = FormatDateTimeText(dateFormat, today, settings) + " " + text;
  }
  // A parse failure thrown as EConvertError becomes false, which callers report as
  // csInvalidDateTimeValue. Other exceptions propagate.
  try {
    return TDataConverters::StrToSQLTimeStamp(text, dateFormat + " " + ConvertToAnsiString(settings.LongTimeFormat),
                                              ts);
  } catch (const EConvertError&) {
    return false;
  }
}

TConvertStatus TextToTimeStamp(TConvertInfo& info, DataType source) {
  // Dest is written only after parsing succeeds.
  TSQLTimeStamp ts = kNullSQLTimeStamp;
  if (!ReadTimeText(info, SourceAnsiText(info, source), ts)) {
    // With IgnoreConvertErrors the destination still gets a defined value, the timestamp of
    // date-time 0, but the status stays csInvalidDateTimeValue so the caller can still see the
    // failure.
    if (info.IgnoreConvertErrors) {
      const TSQLTimeStamp zero = DateTimeToSQLTimeStamp(0);
      std::memcpy(info.Dest, &zero, sizeof zero);
    }
    return csInvalidDateTimeValue;
  }
  std::memcpy(info.Dest, &ts, sizeof ts);
  return csSuccess;
}

}  // namespace

TConvertStatus TPythonDataConverters::TimeRecordToString(TConvertInfo& info) {
  TPythonTimeRecord r;
  std::memcpy(&r, info.Source, sizeof r);
  double time;
  // Encoding checks hour, minute and second, so hour 25 yields csInvalidDateTimeValue. The
  // milliseconds are passed as 0 because the fraction is appended separately below.
  if (!TryEncodeTimeMs(r.Hour, r.Minute, r.Second, 0, time)) return csInvalidDateTimeValue;
  const TFormatSettings& settings = SettingsOf(info);
  std::string text = FormatDateTimeText(ConvertToAnsiString(settings.LongTimeFormat), time, settings);
  // The fraction digits follow SourceScale, independently of whatever LongTimeFormat contains.
  AppendFraction(text, r.Fraction, info.SourceScale);
  return CopyTimeText(info, dtString, text);
}

TConvertStatus TPythonDataConverters::StringToTimeRecord(TConvertInfo& info) {
  TSQLTimeStamp ts;
  // This uses the same reader as the timestamp converters, so a bare time is read on today's date;
  // the date is then discarded.
  if (!ReadTimeText(info, SourceAnsiText(info, dtString), ts)) return csInvalidDateTimeValue;
  // Unused is set to 0, and the timestamp's Fractions goes straight into Fraction.
  const TPythonTimeRecord r{ts.Hour, ts.Minute, ts.Second, 0, ts.Fractions};
  std::memcpy(info.Dest, &r, sizeof r);
  return csSuccess;
}

TConvertStatus TPythonDataConverters::TimeStampToString(TConvertInfo& info) {
  // The wide-string variant below builds the same text; only the target type handed to
  // CopyTimeText differs.
  return CopyTimeText(info, dtString, TimeStampText(info));
}

TConvertStatus TPythonDataConverters::TimeStampToWideString(TConvertInfo& info) {
  return CopyTimeText(info, dtWideString, TimeStampText(info));
}

TConvertStatus TPythonDataConverters::StringToTimeStamp(TConvertInfo& info) {
  return TextToTimeStamp(info, dtString);
}

TConvertStatus TPythonDataConverters::WideStringToTimeStamp(TConvertInfo& info) {
  return TextToTimeStamp(info, dtWideString);
}

void TPythonConverterManager::RegisterConverters(TConverterManager& registry) {
  using C = TPythonDataConverters;
  // Each type pair is registered in both directions, with the reverse function as the inverse. The
  // two trailing arguments are null for every pair.
  registry.AddOnDemandConverter(dtInternal251, dtString, C::TimeRecordToString, C::StringToTimeRecord, nullptr,
                                nullptr);
  registry.AddOnDemandConverter(dtString, dtInternal251, C::StringToTimeRecord, C::TimeRecordToString, nullptr,
                                nullptr);
  registry.AddOnDemandConverter(dtInternal252, dtString, C::TimeStampToString, C::StringToTimeStamp, nullptr,
                                nullptr);
  registry.AddOnDemandConverter(dtString, dtInternal252, C::StringToTimeStamp, C::TimeStampToString, nullptr,
                                nullptr);
  registry.AddOnDemandConverter(dtInternal252, dtWideString, C::TimeStampToWideString, C::WideStringToTimeStamp,
                                nullptr, nullptr);
  registry.AddOnDemandConverter(dtWideString, dtInternal252, C::WideStringToTimeStamp, C::TimeStampToWideString,
                                nullptr, nullptr);
}

void TPythonConverterManager::RegisterConverters() {
  TConverterManager& registry = DBFConverterManager();
  // The dtInternal251-to-dtString converter acts as the marker for the whole set. If it is
  // present, none of the six is added again, so repeated calls make no duplicates.
  if (!registry.GetOnDemandConverter(dtInternal251, dtString)) RegisterConverters(registry);
}

}  // namespace zbx
