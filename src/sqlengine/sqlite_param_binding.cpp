// The SQLite command's parameter binding.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/ascii_text.h"
#include "foundation/bcd_variant.h"
#include "foundation/blob.h"
#include "foundation/date_time_decoding.h"
#include "foundation/date_time_encoding.h"
#include "foundation/date_time_format.h"
#include "foundation/decimal_text.h"
#include "foundation/float_text.h"
#include "foundation/guid.h"
#include "foundation/number_text.h"
#include "foundation/sql_timestamp.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"
#include "foundation/vector_value.h"
#include "sqlengine/lite_date_time_text.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_connection.h"

namespace zbx {
namespace {

constexpr const char* kDefaultDateFormat = "yyyy-mm-dd";
constexpr const char* kDefaultTimeFormat = "hh:nn:ss";
constexpr VarType kByteArray = varArray | varByte;

[[noreturn]] void RaiseCannotConvert() { throw Exception("Cannot convert type"); }

bool IsWideString(const Variant& value) { return value.Type() == varUString || value.Type() == varOleStr; }

// The first of "-", ".", "/", ":" and "\" in a format, or `fallback`.
char FirstSeparator(std::string_view format, char fallback) {
  const size_t at = format.find_first_of("-./:\\");
  return at == std::string_view::npos ? fallback : format[at];
}

// "a<sep>bb<sep>cc", `a` written with `firstWidth` digits: the fixed ISO forms of dates and times.
std::string FixedFields(unsigned a, int firstWidth, unsigned b, unsigned c, char separator) {
  std::string text;
  AppendZeroPadded(text, a, firstWidth);
  text += separator;
  AppendZeroPadded(text, b, 2);
  text += separator;
  AppendZeroPadded(text, c, 2);
  return text;
}

// Writes `number` as `width` digits.
char* PutDigits(char* out, unsigned number, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  return out + width;
}

// "yyyy-mm-dd" and, with `withTime`, " hh:nn:ss" and the milliseconds as a fraction without
// trailing zeros (what DateTimeText writes in the default formats), from fields of a year up to
// 9999; 0 for fields out of range, which the general path takes.
size_t WriteDefaultDateTimeText(uint16_t year, uint16_t month, uint16_t day, bool withTime, uint16_t hour,
                                uint16_t minute, uint16_t second, uint32_t milliseconds, char* out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59 || milliseconds > 999 || DefaultFormatSettings().DecimalSeparator != u'.')
    return 0;
  char* const start = out;
  out = PutDigits(out, year, 4);
  *out++ = '-';
  out = PutDigits(out, month, 2);
  *out++ = '-';
  out = PutDigits(out, day, 2);
  if (withTime) {
    *out++ = ' ';
    out = PutDigits(out, hour, 2);
    *out++ = ':';
    out = PutDigits(out, minute, 2);
    *out++ = ':';
    out = PutDigits(out, second, 2);
    if (milliseconds != 0) {
      *out++ = '.';
      out = PutDigits(out, milliseconds, 3);
      while (out[-1] == '0') --out;
    }
  }
  return static_cast<size_t>(out - start);
}

}  // namespace

// ---- date and time formats ------------------------------------------------------------------

void TSQLiteCommand::SetDefaultDateTimeFormats() {
  DateSeparator = '-';
  DateFormat = kDefaultDateFormat;
  TimeSeparator = ':';
  DateTimeSeparator = ' ';
  TimeZoneSuffix.clear();
  TimeFormat = kDefaultTimeFormat;
  UpdateFormatSettings();
}

void TSQLiteCommand::InitDateTimeFormats() {
  SetDefaultDateTimeFormats();
  if (LiteConnection == nullptr) return;
  if (!LiteConnection->DateFormat.empty()) {
    DateFormat = LiteConnection->DateFormat;
    DateSeparator = FirstSeparator(DateFormat, '-');
  }
  if (!LiteConnection->TimeFormat.empty()) {
    std::string format = LiteConnection->TimeFormat;
    TimeSeparator = FirstSeparator(format, ':');
    if (format.front() == 'T') {
      format.erase(0, 1);
      DateTimeSeparator = 'T';
    }
    if (!format.empty() && format.back() == 'Z' && (format.size() < 2 || format[format.size() - 2] != 'Z')) {
      format.pop_back();
      TimeZoneSuffix = "Z";
    }
    // Seconds written with a fraction ("ss.SSS"): the fraction digits are milliseconds. (The
    // seconds of "hh.nn.ss" stay seconds.)
    const auto isSecond = [&](size_t at) { return format[at] == 's' || format[at] == 'S'; };
    size_t run = format.size();
    while (run > 0 && isSecond(run - 1)) --run;
    if (run < format.size() && run > 1 && (format[run - 1] == ',' || format[run - 1] == '.') && isSecond(run - 2))
      format.replace(run, format.size() - run, format.size() - run, 'z');
    TimeFormat = std::move(format);
  }
  UpdateFormatSettings();
}

void TSQLiteCommand::UpdateFormatSettings() {
  // Built again only when a separator or format changed: the defaults never change.
  if (built_.DateSeparator == DateSeparator && built_.TimeSeparator == TimeSeparator &&
      built_.DateFormat == DateFormat && built_.TimeFormat == TimeFormat)
    return;
  built_.DateSeparator = DateSeparator;
  built_.TimeSeparator = TimeSeparator;
  built_.DateFormat = DateFormat;
  built_.TimeFormat = TimeFormat;
  FormatSettings = DefaultFormatSettings();
  FormatSettings.DateSeparator = static_cast<unsigned char>(DateSeparator);
  FormatSettings.ShortDateFormat = ConvertToUnicodeString(DateFormat);
  FormatSettings.TimeSeparator = static_cast<unsigned char>(TimeSeparator);
  FormatSettings.ShortTimeFormat = ConvertToUnicodeString(TimeFormat);
  FormatSettings.LongTimeFormat = FormatSettings.ShortTimeFormat;
}

std::string TSQLiteCommand::DateTimeText(DataType dataType, DataType subDataType, const Variant& value) {
  const bool defaultDate = DateFormat == kDefaultDateFormat;
  const bool defaultTime = TimeFormat == kDefaultTimeFormat;
  const auto date = [&](double dateTime, const DecodedDateTime& fields, bool decoded) {
    if (!defaultDate || !decoded) return FormatDateTimeText(DateFormat, dateTime, FormatSettings);
    return FixedFields(fields.Year, 4, fields.Month, fields.Day, '-');
  };
  const auto time = [&](double dateTime, const DecodedDateTime& fields, bool decoded) {
    if (!defaultTime || !decoded) return FormatDateTimeText(TimeFormat, dateTime, FormatSettings);
    return FixedFields(fields.Hour, 2, fields.Minute, fields.Second, ':');
  };
  // A day count in the formats; the fixed formats are written directly.
  const auto dateTimeText = [&](double dateTime, bool withDate, bool withTime, char separator) {
    DecodedDateTime fields;
    const bool decoded = TryDecodeDateTime(dateTime, fields);
    std::string text;
    if (withDate) text = date(dateTime, fields, decoded);
    if (withDate && withTime) text += separator;
    if (withTime) text += time(dateTime, fields, decoded);
    return text;
  };

  // Date-times and timestamps: the seconds in the formats, then the milliseconds as a fraction, unless
  // the time format writes them itself.
  const bool formatWritesFraction = TimeFormat.find_first_of("zZ") != std::string::npos;
  switch (dataType) {
    case dtDate: return dateTimeText(VarToDateTime(value), true, false, ' ');
    case dtTime: return dateTimeText(VarToDateTime(value), false, true, ' ') + TimeZoneSuffix;
    case dtDateTime: {
      const double dateTime = VarToDateTime(value);
      std::string text = dateTimeText(dateTime, true, true, DateTimeSeparator);
      DecodedDateTime fields;
      if (!formatWritesFraction && TryDecodeDateTime(dateTime, fields)) text += MillisecondsText(fields.MSec, 3);
      return text + TimeZoneSuffix;
    }
    default: break;
  }
  const auto stampText = [&](TSQLTimeStamp ts, bool timeOnly) {
    const uint32_t milliseconds = ts.Fractions;
    if (!formatWritesFraction) ts.Fractions = 0;
    std::string text = dateTimeText(SQLTimeStampToDateTime(ts), !timeOnly, true, ' ');
    if (!formatWritesFraction) text += MillisecondsText(milliseconds, kLiteFractionPrecision);
    return text;
  };
  if (dataType == dtSQLTimeStampOffset) {
    const TSQLTimeStampOffset ts = VarToSQLTimeStampOffset(value);
    const TSQLTimeStamp local{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions};
    return stampText(local, false) + " " + TimeZoneOffsetText(ts.TimeZoneHour, ts.TimeZoneMinute, TimeSeparator);
  }
  return stampText(VarToSQLTimeStamp(value), dataType == dtInternal252 || subDataType == dtTime);
}

const std::string& TSQLiteCommand::DateTimeParamText(DataType dataType, DataType subDataType, const Variant& value) {
  switch (dataType) {
    case dtDate:
    case dtTime:
    case dtDateTime: return DateTimeParamText(dataType, subDataType, VarToDateTime(value));
    case dtSQLTimeStamp:
    case dtInternal252: return DateTimeParamText(dataType, subDataType, VarToSQLTimeStamp(value));
    default: return dateTimeParamText_ = DateTimeText(dataType, subDataType, value);
  }
}

const std::string& TSQLiteCommand::DateTimeParamText(DataType dataType, DataType subDataType, double dayCount) {
  std::string& text = dateTimeParamText_;
  // A date in the default formats, written straight from its fields.
  DecodedDateTime fields;
  if (dataType == dtDate && DateFormat == kDefaultDateFormat && TimeFormat == kDefaultTimeFormat &&
      TryDecodeDateTime(dayCount, fields)) {
    text.resize(32);
    const size_t length =
        WriteDefaultDateTimeText(fields.Year, fields.Month, fields.Day, false, 0, 0, 0, 0, text.data());
    if (length != 0) {
      text.resize(length);
      return text;
    }
  }
  return text = DateTimeText(dataType, subDataType, Variant::FromDate(dayCount));
}

const std::string& TSQLiteCommand::DateTimeParamText(DataType dataType, DataType subDataType,
                                                      const TSQLTimeStamp& stamp) {
  std::string& text = dateTimeParamText_;
  // A timestamp in the default formats, written straight from its fields.
  if (dataType == dtSQLTimeStamp && subDataType != dtTime && DateFormat == kDefaultDateFormat &&
      TimeFormat == kDefaultTimeFormat) {
    text.resize(32);
    const size_t length = WriteDefaultDateTimeText(stamp.Year, stamp.Month, stamp.Day, true, stamp.Hour, stamp.Minute,
                                                   stamp.Second, stamp.Fractions, text.data());
    if (length != 0) {
      text.resize(length);
      return text;
    }
  }
  return text = DateTimeText(dataType, subDataType, VarSQLTimeStampCreate(stamp));
}

// ---- binding --------------------------------------------------------------------------------

bool IsGuidTextForm(DataType subDataType) { return IsCharCode(subDataType) || IsMemoCode(subDataType); }

TParamDesc* TSQLiteCommand::FindParamByName(std::string_view name) const {
  for (int32_t i = 0; i < Params.Count(); ++i) {
    TParamDesc* param = Params.GetItem(i);
    if (param == nullptr) continue;
    const auto* lite = dynamic_cast<const TSQLiteParamDesc*>(param);
    if (EqualsNoCase(lite != nullptr ? lite->SQLName : param->Name, name)) return param;
  }
  return nullptr;
}

void TSQLiteCommand::BindParams(int32_t row) { BindParamsNamedBy(Statement, row); }

void TSQLiteCommand::BindParamsNamedBy(sqlite3_stmt* naming, int32_t row) {
  TSQLite3API& api = *LiteConnection->API;
  UnboundParam = -1;
  LiteConnection->ForgetNumberTexts();
  const int count = api.sqlite3_bind_parameter_count(naming);
  if (count == 0) return;
  const bool byName =
      Params.Count() != count || (ParamsInfo.Count() > 0 && ParamsInfo.Count() != count);
  for (int index = 1; index <= count; ++index) {
    TParamDesc* param = nullptr;
    if (byName) {
      const char* name = api.sqlite3_bind_parameter_name(naming, index);
      if (name != nullptr && *name != '\0') {
        // "?NNN" whole ("?" marks carry it as their SQL name), a name without its ":".
        param = FindParamByName(*name == '?' ? name : name + 1);
      } else if (index <= Params.Count()) {
        param = Params.GetItem(index - 1);
      }
      if (param == nullptr) {
        const std::string mark = name != nullptr && *name != '\0' ? std::string(name) : "?" + std::to_string(index);
        throw Exception("Incorrect parameter " + mark +
                        ": no parameter of the statement's list takes it (parameters are written ?, ?NNN, :name, "
                        "@name or $name)");
      }
    } else {
      param = Params.GetItem(index - 1);
    }
    const Variant* value = param->GetItemPtr(row);
    Variant resolved;
    if (value->IsByRef()) {
      resolved = value->Resolved();
      value = &resolved;
    }
    try {
      BindParam(index, param->GetDataType(), param->GetSubDataType(), value->IsEmpty() || value->IsNull(), *value,
                FormatSettings);
    } catch (...) {
      UnboundParam = Params.IndexOf(param);
      throw;
    }
  }
}

namespace {

// An integer parameter's value. Text is read as SQL reads the same text given for an integer field:
// decimal number text only, rounded half away from zero ("2.5" is 3), where the variant conversion
// would read "$12", "x10" and "0x10" as hexadecimal and refuse "1e3".
int64_t IntegerParamValue(const Variant& value) {
  if (!IsStringVarType(value.Type())) return VarToInt64(value);
  const std::string text = VarToAnsiText(value);
  int64_t number;
  if (!TryRoundDecimalText(text, number)) throw EConvertError("'" + text + "' is not a valid integer value");
  return number;
}

}  // namespace

void TSQLiteCommand::BindParam(int32_t index, DataType dataType, DataType subDataType, bool isNull,
                               const Variant& value, const TFormatSettings&) {
  TSQLite3API& api = *LiteConnection->API;
  if (isNull) {
    CheckResult(api.sqlite3_bind_null(Statement, index));
    return;
  }
  switch (dataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case 420:
      CheckResult(api.sqlite3_bind_int64(Statement, index, IntegerParamValue(value)));
      return;
    case dtSingle:
    case dtFloat:
    case dtCurrency:
      BindDouble(index, VarToDouble(value));
      return;
    case dtBCD:
    case dtFmtBCD:
      BindDecimal(index, value);
      return;
    case dtBool: CheckResult(api.sqlite3_bind_int64(Statement, index, VarToBoolean(value) ? 1 : 0)); return;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtInternal252:
    case dtSQLTimeStampOffset: {
      const std::string& text = DateTimeParamText(dataType, subDataType, value);
      BindRawText(index, text.data(), text.size());
      return;
    }
    case dtBytes:
    case dtVarBytes:
    case dtBlob:
      BindBlob(index, value);
      return;
    case dtGuid:
      if (!IsStringVarType(value.Type())) {
        BindBlob(index, value);
      } else if (IsGuidTextForm(subDataType)) {
        // Bound as the text it was read from (or given as): a key compares equal to it.
        BindTextValue(index, value);
      } else {
        const std::string text = value.Type() == varString ? value.AnsiText() : ConvertToAnsiString(value.WideText());
        if (subDataType == dtGuidFormsMixed)
          throw EConvertError("The GUID '" + text + "' is read from a column that holds GUIDs both as text and as 16 "
                              "bytes: the parameter's sub data type must say which to write (dtString for the text)");
        TGuid guid;
        // Python's str(uuid) form goes without the braces.
        if (!TryStringToGuid(text.size() == 36 ? "{" + text + "}" : text, guid))
          throw EConvertError("'" + text + "' is not a valid GUID value (a GUID is written "
                              "{00000000-0000-0000-0000-000000000000}, or without the braces)");
        CheckResult(api.sqlite3_bind_blob(Statement, index, &guid, sizeof guid, SQLITE_TRANSIENT));
      }
      return;
    case dtVectorFloat16:
    case dtVectorFloat32:
    case dtVectorInt8:
    case dtVectorUInt8:
    case dtVectorBit:
      if (IsStringVarType(value.Type())) {
        BindTextValue(index, value);
      } else {
        BindBlob(index, value);
      }
      return;
    case dtVariant:
      // A field typed by its values (an integer, a real, a text or bytes, each as SQLite keeps it):
      // bound as the kind its value is, never as the value's text.
      if (IsInt64VarType(value.Type())) {
        CheckResult(api.sqlite3_bind_int64(Statement, index, VarToInt64(value)));
      } else if (value.Type() == varSingle || value.Type() == varDouble) {
        BindDouble(index, VarToDouble(value));
      } else if (value.Type() == kByteArray) {
        BindBlob(index, value);
      } else {
        BindTextValue(index, value);
      }
      return;
    default: BindTextValue(index, value); return;
  }
}

void TSQLiteCommand::BindDouble(int32_t index, double number) {
  // SQLite binds a NaN as NULL: a field without NULL would store 0, one with NULL a NULL nobody
  // gave. No field holds NaN.
  if (std::isnan(number))
    throw EDataValueError("Parameter " + std::to_string(index) +
                          ": NaN is no number a field holds (SQLite would take it for NULL)");
  CheckResult(LiteConnection->API->sqlite3_bind_double(Statement, index, number));
}

void TSQLiteCommand::BindDecimal(int32_t index, const Variant& value) {
  TSQLite3API& api = *LiteConnection->API;
  const VarType type = value.Type();
  if (type == varSingle || type == varDouble) {
    BindDouble(index, VarToDouble(value));
    return;
  }
  const Bcd decimal = VarToBcd(value);
  const std::string text = BcdToText(decimal, u'.');
  double real = 0;
  std::from_chars(text.data(), text.data() + text.size(), real);
  // The double the decimal reads as holds it when that double reads back as the same decimal
  // (its round-trip text, as a REAL column's value is read into a decimal).
  Bcd back;
  if (TryParseDecimalText(FloatToRoundTripText(real), back) && CompareBcd(back, decimal) == 0) {
    CheckResult(api.sqlite3_bind_double(Statement, index, real));
    return;
  }
  if (IsBcdInteger(decimal)) {
    const std::string_view digits = std::string_view(text).substr(0, text.find('.'));
    int64_t whole = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
    if (error == std::errc() && end == digits.data() + digits.size()) {
      CheckResult(api.sqlite3_bind_int64(Statement, index, whole));
      return;
    }
  }
  // Digits no double or integer holds: the decimal text, which a NUMERIC column stores as the
  // number it names.
  BindNumberText(index, text);
}

void TSQLiteCommand::BindNumberText(int32_t index, const std::string& text) {
  CheckResult(LiteConnection->API->sqlite3_bind_text(Statement, index, text.data(), static_cast<int>(text.size()),
                                                     SQLITE_TRANSIENT));
  LiteConnection->BoundNumberTexts.push_back(text);
}

void TSQLiteCommand::BindBlob(int32_t index, const Variant& value) {
  TSQLite3API& api = *LiteConnection->API;
  // SQLite copies every value (SQLITE_TRANSIENT): nothing it holds can be freed under it.
  const auto bindBytes = [&](const void* data, size_t size) {
    if (size > INT_MAX) LiteConnection->RaiseError(SQLITE_TOOBIG, TCustomSQLite3API::ErrorText(SQLITE_TOOBIG));
    CheckResult(api.sqlite3_bind_blob(Statement, index, size > 0 ? data : "", static_cast<int>(size), SQLITE_TRANSIENT));
  };
  if (value.IsEmpty() || value.IsNull()) {
    CheckResult(api.sqlite3_bind_null(Statement, index));
  } else if (IsWideString(value)) {
    BindWideText(index, value.WideText());
  } else if (value.Type() == kByteArray) {
    const VarArray* array = value.Array();
    if (array == nullptr || array->DimCount() != 1) RaiseCannotConvert();
    bindBytes(array->Data(), array->DataSize());
  } else if (value.Type() == varSharedObject) {
    TSharedObject* object = TSharedObject::FromVariant(value);
    if (object == nullptr) {
      CheckResult(api.sqlite3_bind_null(Statement, index));
    } else if (auto* vector = dynamic_cast<TCRVector*>(object)) {
      if (vector->GetIsNull()) {
        CheckResult(api.sqlite3_bind_null(Statement, index));
      } else {
        const uint8_t* data;
        int32_t size;
        vector->GetBytes(data, size);
        bindBytes(data, static_cast<size_t>(size));
      }
    } else if (auto* blob = dynamic_cast<TBlob*>(object)) {
      if (blob->IsNull()) {
        CheckResult(api.sqlite3_bind_null(Statement, index));
      } else if (blob->IsEmpty()) {
        CheckResult(api.sqlite3_bind_zeroblob(Statement, index, 0));
      } else if (TBlobPiece* piece = blob->FirstPiece(); piece->Next == nullptr) {
        bindBytes(GetBlobPieceData(piece), piece->Used);
      } else {
        const std::vector<uint8_t> bytes = blob->GetBytes();
        bindBytes(bytes.data(), bytes.size());
      }
    } else {
      RaiseCannotConvert();
    }
  } else if (value.Type() == varString) {
    BindRawText(index, value.AnsiText().data(), value.AnsiText().size());
  } else {
    const std::string text = VarToAnsiText(value);
    BindRawText(index, text.data(), text.size());
  }
}

void TSQLiteCommand::BindTextValue(int32_t index, const Variant& value) {
  if (value.IsEmpty() || value.IsNull()) {
    CheckResult(LiteConnection->API->sqlite3_bind_null(Statement, index));
  } else if (VarIsFMTBcd(value)) {
    // A number for a text parameter (a whole number beyond 64 bits): its digits, as a number.
    BindNumberText(index, BcdToText(VarToBcd(value), u'.'));
  } else if (IsWideString(value)) {
    BindWideText(index, value.WideText());
  } else if (value.Type() == varSharedObject) {
    TSharedObject* object = TSharedObject::FromVariant(value);
    auto* blob = dynamic_cast<TBlob*>(object);
    if (object != nullptr && blob == nullptr) RaiseCannotConvert();
    if (blob == nullptr || blob->IsNull()) {
      CheckResult(LiteConnection->API->sqlite3_bind_null(Statement, index));
    } else if (blob->GetIsUnicode()) {
      BindWideText(index, blob->GetAsWideString());
    } else {
      const std::string text = blob->GetAsString();
      BindRawText(index, text.data(), text.size());
    }
  } else if (value.Type() == varString) {
    BindRawText(index, value.AnsiText().data(), value.AnsiText().size());
  } else {
    const std::string text = VarToAnsiText(value);
    BindRawText(index, text.data(), text.size());
  }
}

void TSQLiteCommand::BindRawText(int32_t index, const char* bytes, size_t length) {
  if (length > INT_MAX) LiteConnection->RaiseError(SQLITE_TOOBIG, TCustomSQLite3API::ErrorText(SQLITE_TOOBIG));
  // A text of digits as long as a number beyond 64 bits: a bound number of the same digits is a
  // text where it meets a table (TSQLiteConnection::BoundDigitTexts).
  if (bytes != nullptr && TSQLiteConnection::IsDigitText(std::string_view(bytes, length)))
    LiteConnection->BoundDigitTexts.emplace_back(bytes, length);
  if (bytes == nullptr) {
    bytes = "";
    length = 0;
  }
  // A text without a NUL inside is bound with its terminator (length -1): SQLite copies it with the
  // terminator and marks it so, and each read of the bound value as text (a virtual table's write
  // reads every argument so) takes it as it is instead of copying it into a terminated buffer again.
  const int bound = std::memchr(bytes, 0, length) == nullptr ? -1 : static_cast<int>(length);
  CheckResult(LiteConnection->API->sqlite3_bind_text(Statement, index, bytes, bound, SQLITE_TRANSIENT));
}

void TSQLiteCommand::BindWideText(int32_t index, std::u16string_view text) {
  // UTF-8 has no form for a lone surrogate: the text is refused rather than stored without it.
  if (const size_t at = FindUnpairedSurrogate(text); at != std::u16string_view::npos) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(text[at]));
    throw EDataValueError("Parameter " + std::to_string(index) + ": the text holds the unpaired surrogate U+" + unit +
                          " at unit " + std::to_string(at + 1) + ", which a database text cannot hold");
  }
  if (text.size() > kMaxBufferedUnits) {
    const std::string utf8 = ConvertToAnsiString(text);
    BindRawText(index, utf8.data(), utf8.size());
    return;
  }
  if (!TextBuffer) TextBuffer = std::make_unique_for_overwrite<char[]>(kTextBufferSize);
  const size_t length = Utf16ToUtf8(text, TextBuffer.get());
  TextBuffer[length] = '\0';
  BindRawText(index, TextBuffer.get(), length);
}

}  // namespace zbx
