// The code of sqlite_types.h. Used by the SQL engine and the DBF engine.
#include "sqlengine/sqlite_types.h"

#include "foundation/blob.h"
#include "foundation/date_time_decoding.h"
#include "foundation/date_time_format.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/sql_timestamp.h"
#include "foundation/variant_convert.h"
#include "sqlengine/lite_date_time_text.h"
#include "sqlengine/sqlite_connection.h"

namespace zbx {
namespace {

// Both BlobOf and its callers reach this error only for a non-null shared object that is not a
// TBlob; it is thrown, never returned.
[[noreturn]] void RaiseCannotConvert() { throw Exception("Cannot convert type"); }

// The blob a shared-object variant holds; "Cannot convert type" for another object.
TBlob* BlobOf(const Variant& value) {
  // A variant holding no object gives nullptr here without an exception, so the callers must
  // handle nullptr: ValueToText returns an empty string for it and ValueToBytes an empty vector.
  TSharedObject* object = TSharedObject::FromVariant(value);
  auto* blob = dynamic_cast<TBlob*>(object);
  if (object != nullptr && blob == nullptr) RaiseCannotConvert();
  return blob;
}

// kDateTimeFormat also serves timestamps, whose fraction is never part of the format string but
// appended afterwards by MillisecondsText.
constexpr const char* kDateFormat = "yyyy-mm-dd";
constexpr const char* kTimeFormat = "hh':'nn':'ss";
constexpr const char* kDateTimeFormat = "yyyy-mm-dd hh':'nn':'ss";

// "yyyy-mm-dd hh:nn:ss" of a timestamp's fields and its milliseconds at three digits.
std::string TimeStampText(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                          uint16_t second, uint32_t fractions) {
  // Only the whole-second fields are filled; the fraction goes through MillisecondsText at a fixed
  // 3 digits, whatever precision a caller of DateTimeToText passed.
  DecodedDateTime fields;
  fields.Year = year;
  fields.Month = month;
  fields.Day = day;
  fields.Hour = hour;
  fields.Minute = minute;
  fields.Second = second;
  return FormatDateTimeFields(kDateTimeFormat, fields, DefaultFormatSettings()) + MillisecondsText(fractions, 3);
}

// A value TryDecodeDateTime rejects gives 0 rather than an error, so DateTimeToText still appends
// a zero fraction when precision is not 0.
uint32_t MillisecondsOf(double value) {
  DecodedDateTime fields;
  return TryDecodeDateTime(value, fields) ? fields.MSec : 0;
}

}  // namespace

std::string TSQLiteTypes::ValueToText(const Variant& source) {
  // A by-reference variant is resolved first, so the type tests below see the referenced value's
  // own type.
  const Variant value = source.IsByRef() ? source.Resolved() : source;
  if (value.Type() == varSharedObject) {
    TBlob* blob = BlobOf(value);
    if (blob == nullptr) return std::string();
    // With UseUnicode the blob's wide text is encoded through EncodeWideText, otherwise its ANSI
    // text through EncodeText.
    return Connection.UseUnicode ? Connection.EncodeWideText(blob->GetAsWideString())
                                 : Connection.EncodeText(blob->GetAsString());
  }
  // A varString value is ANSI text, so it takes EncodeText even when UseUnicode is set.
  if (value.Type() == varString) return Connection.EncodeText(value.AnsiText());
  return Connection.UseUnicode ? Connection.EncodeWideText(VarToWideText(value))
                               : Connection.EncodeText(VarToAnsiText(value));
}

int32_t TSQLiteTypes::GetSQLiteType(DataType dataType, bool& isDate) {
  // isDate is cleared first so every path leaves it defined; only the four date and time types set
  // it, and they still get kLiteText like any unlisted type, e.g. dtTime gives kLiteText with
  // isDate true, an unlisted type kLiteText with isDate false.
  isDate = false;
  switch (dataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt16:
    case dtUInt32:
    case dtBool:
      return kLiteInteger;
    case dtFloat:
    case dtCurrency:
    case dtBCD:
    case dtFmtBCD:
      return kLiteFloat;
    case dtBytes:
    case dtVarBytes:
    case dtBlob:
      return kLiteBlob;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
      isDate = true;
      return kLiteText;
    default: return kLiteText;
  }
}

// Callers get dtUnknown for any variant type not matched below, so they must handle that value.
DataType TSQLiteTypes::GetVarDataType(VarType varType) {
  switch (varType) {
    case varSmallint: return dtInt16;
    case varInteger: return dtInt32;
    case varSingle:
    case varDouble:
      return dtFloat;
    case varCurrency: return dtCurrency;
    case varDate: return dtDateTime;
    case varBoolean: return dtBool;
    case varShortInt:
    case varByte:
      return dtInt8;
    case varWord: return dtUInt16;
    case varLongWord: return dtUInt32;
    case varInt64: return dtInt64;
    case 0x0101: return dtBytes;
    case varArray | varByte:
    case varByRef:
      return dtVarBytes;
    default: return dtUnknown;
  }
}

std::string TSQLiteTypes::DateTimeToText(DataType dataType, int32_t precision, const Variant& value) {
  switch (dataType) {
    // dtDate ignores precision and never carries a fraction.
    case dtDate: return FormatDateTimeText(kDateFormat, VarToDateTime(value));
    case dtTime:
    case dtDateTime: {
      const double dateTime = VarToDateTime(value);
      std::string text = FormatDateTimeText(dataType == dtTime ? kTimeFormat : kDateTimeFormat, dateTime);
      // With precision 3, a dtTime value gives its "hh:nn:ss" text followed by MillisecondsText of
      // its milliseconds at 3 digits; with precision 0 the text ends at the seconds.
      if (precision != 0) text += MillisecondsText(MillisecondsOf(dateTime), precision);
      return text;
    }
    case dtSQLTimeStamp: {
      // Timestamp types ignore precision and always carry 3 fraction digits.
      const TSQLTimeStamp ts = VarToSQLTimeStamp(value);
      return TimeStampText(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions);
    }
    case dtSQLTimeStampOffset: {
      const TSQLTimeStampOffset ts = VarToSQLTimeStampOffset(value);
      // The offset follows a single space and is written by TimeZoneOffsetText with ':' between
      // its hour and minute.
      return TimeStampText(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions) + " " +
             TimeZoneOffsetText(ts.TimeZoneHour, ts.TimeZoneMinute, ':');
    }
    default: return VarToAnsiText(value);
  }
}

std::vector<uint8_t> TSQLiteTypes::ValueToBytes(const Variant& source) {
  const Variant value = source.IsByRef() ? source.Resolved() : source;
  // A byte array whose array pointer is null is not taken here and falls through to the text
  // conversion at the end.
  if (value.Type() == (varArray | varByte) && value.Array() != nullptr) {
    const uint8_t* data = value.Array()->Data();
    return std::vector<uint8_t>(data, data + value.Array()->DataSize());
  }
  if (value.Type() == varSharedObject) {
    TBlob* blob = BlobOf(value);
    return blob != nullptr ? blob->GetBytes() : std::vector<uint8_t>();
  }
  // Any other value becomes the default encoding's ANSI bytes of its text; the connection's
  // UseUnicode setting is not consulted here.
  return Encoding::GetDefault()->GetAnsiBytes(VarToAnsiText(value));
}

}  // namespace zbx
