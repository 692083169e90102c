// The code of sqlite_field_readers.h: reads the current row of a record set's statement into a record buffer. Used
// by sqlite_record_set.h.
#include "sqlengine/sqlite_field_readers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "foundation/bcd.h"
#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/date_time_decoding.h"
#include "foundation/decimal_text.h"
#include "foundation/errors.h"
#include "foundation/field_desc.h"
#include "foundation/float_text.h"
#include "foundation/format_settings.h"
#include "foundation/hex_text.h"
#include "foundation/number_text.h"
#include "foundation/single_narrowing.h"
#include "foundation/sql_timestamp.h"
#include "foundation/string_heap.h"
#include "foundation/utf_text.h"
#include "foundation/variant_object.h"
#include "sqlengine/lite_date_time_text.h"
#include "sqlengine/lite_vector.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_connection.h"
#include "sqlengine/sqlite_record_set.h"

namespace zbx {
namespace {

using Field = TLiteRowReader::Field;

// ---- column access --------------------------------------------------------------------------

// The value's UTF-8 text. A TEXT value is taken as it is held: its byte count first (which makes
// a UTF-16 text UTF-8), then its bytes, which for a text are its characters without a terminator to
// add (sqlite3_column_text would grow every text by one byte for it).
[[gnu::always_inline]] inline std::string_view ColumnText(const TLiteRowReader& row, const Field& field,
                                                          int32_t storageClass) {
  const char* text;
  int n;
  if (storageClass == SQLITE_TEXT) {
    n = row.Api->sqlite3_column_bytes(row.Statement, field.Column);
    text = static_cast<const char*>(row.Api->sqlite3_column_blob(row.Statement, field.Column));
  } else {
    text = reinterpret_cast<const char*>(row.Api->sqlite3_column_text(row.Statement, field.Column));
    n = row.Api->sqlite3_column_bytes(row.Statement, field.Column);
  }
  return text ? std::string_view(text, static_cast<size_t>(n)) : std::string_view();
}

[[gnu::always_inline]] inline std::string_view ColumnBytes(const TLiteRowReader& row, const Field& field) {
  const auto* bytes = static_cast<const char*>(row.Api->sqlite3_column_blob(row.Statement, field.Column));
  const int n = row.Api->sqlite3_column_bytes(row.Statement, field.Column);
  return bytes ? std::string_view(bytes, static_cast<size_t>(n)) : std::string_view();
}

// At most `room` bytes of UTF-8 text, never ending inside a character.
size_t Utf8Prefix(std::string_view text, int32_t room) {
  if (text.size() <= static_cast<size_t>(room)) return text.size();
  const auto cut = static_cast<int32_t>(room);
  return static_cast<size_t>(cut - IncompleteUtf8Tail(reinterpret_cast<const uint8_t*>(text.data()), cut));
}

// The value for a message: a number, a text's first 40 bytes in quotes, a blob's size.
std::string ValueForMessage(const TLiteRowReader& row, const Field& field, int32_t storageClass) {
  if (storageClass == SQLITE_INTEGER) return std::to_string(row.Api->sqlite3_column_int64(row.Statement, field.Column));
  if (storageClass == SQLITE_FLOAT) return FloatToText(row.Api->sqlite3_column_double(row.Statement, field.Column));
  if (storageClass == SQLITE_TEXT) {
    const std::string_view text = ColumnText(row, field, storageClass);
    return "'" + std::string(text.substr(0, Utf8Prefix(text, 40))) + (text.size() > 40 ? "...'" : "'");
  }
  return "a blob of " + std::to_string(ColumnBytes(row, field).size()) + " bytes";
}

// "Column <name>: <what> <declared type>; CAST the column, as in <cast>, to read every value as
// it is" (without the declared type where `what` names none).
[[noreturn]] void RaiseForColumn(const TLiteRowReader& row, const Field& field, const std::string& what,
                                 std::string_view cast, bool namesType = true) {
  const char* declared = namesType ? row.Api->sqlite3_column_decltype(row.Statement, field.Column) : nullptr;
  throw EDataValueError("Column " + field.Desc->Name + ": " + what + (declared != nullptr ? declared : "") +
                        "; CAST the column, as in " + std::string(cast) + ", to read every value as it is");
}

// A value the column's declared type cannot hold as it is: 2.5, 'abc' or a blob in an INTEGER
// column, 'abc' in a REAL one, a blob in a TEXT one. A DBF table's columns never give one (and a
// compound SELECT's columns take no declared type); a table of an attached SQLite database can.
// Refused rather than cut or read as 0; the CAST named is the one that reads such a value as it is.
[[noreturn]] void RaiseNotOfDeclaredType(const TLiteRowReader& row, const Field& field, int32_t storageClass) {
  const char* cast = storageClass == SQLITE_INTEGER ? "CAST(x AS INTEGER)"
                     : storageClass == SQLITE_TEXT  ? "CAST(x AS TEXT)"
                     : storageClass == SQLITE_BLOB  ? "CAST(x AS BLOB)"
                                                    : "CAST(x AS REAL)";
  RaiseForColumn(row, field, ValueForMessage(row, field, storageClass) + " does not fit its declared type ", cast);
}

// Digits past the millisecond in a date-time text read into a field that keeps milliseconds: refused
// rather than dropped (a value read cut would be written back cut).
[[noreturn]] void RaisePastMilliseconds(const TLiteRowReader& row, const Field& field) {
  RaiseForColumn(row, field,
                 ValueForMessage(row, field, SQLITE_TEXT) + " has digits past the millisecond, which its field "
                 "does not keep, under its declared type ",
                 "CAST(x AS TEXT)");
}

// A text or bytes longer than the field's room: SQLite keeps a declared width as a name only (a
// VARCHAR(5) column holds 'abcdefgh', a VARBINARY(2) one 4 bytes). Refused, never cut: a cut
// value read and written back would be stored cut.
[[noreturn]] void RaiseTooLong(const TLiteRowReader& row, const Field& field, int32_t storageClass, bool bytes) {
  RaiseForColumn(row, field,
                 ValueForMessage(row, field, storageClass) + " does not fit the width of its declared type ",
                 bytes ? "CAST(x AS BLOB)" : "CAST(x AS TEXT)");
}

// A number beyond the range of the column's declared type (1e20 in an INTEGER column, 70000 in a
// SMALLINT one), which only a table of an attached SQLite database gives: refused as a value
// that does not fit, never cut.
[[noreturn]] void RaiseOutOfRange(const TLiteRowReader& row, const Field& field, std::string_view valueText) {
  RaiseForColumn(row, field, std::string(valueText) + " is beyond the range of its declared type ", "CAST(x AS REAL)");
}

// Whether the whole of text is one number of T's form.
template <class T>
bool ReadWholeText(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The integer of a value: an integer, a whole float within the 64-bit range (beyond it out of
// range, not saturated), or the text of an integer.
int64_t ColumnInteger(const TLiteRowReader& row, const Field& field, int32_t storageClass) {
  if (storageClass == SQLITE_INTEGER) return row.Api->sqlite3_column_int64(row.Statement, field.Column);
  if (storageClass == SQLITE_FLOAT) {
    const double value = row.Api->sqlite3_column_double(row.Statement, field.Column);
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
      RaiseOutOfRange(row, field, FloatToText(value));
    if (value != std::trunc(value)) RaiseNotOfDeclaredType(row, field, storageClass);
    return static_cast<int64_t>(value);
  }
  int64_t value;
  if (storageClass == SQLITE_TEXT && ReadWholeText(ColumnText(row, field, storageClass), value)) return value;
  RaiseNotOfDeclaredType(row, field, storageClass);
}

// An integer as a double. One a double cannot hold exactly (beyond 2^53: 123456789012345678 in a
// NUMERIC column, which SQLite keeps as an integer) is refused rather than rounded, and so is
// -2^63, whose double SQLite stores back as a real, never as the integer.
double ExactDouble(const TLiteRowReader& row, const Field& field) {
  const int64_t value = row.Api->sqlite3_column_int64(row.Statement, field.Column);
  const double real = static_cast<double>(value);
  if (real >= 9223372036854775808.0 || real <= -9223372036854775808.0 || static_cast<int64_t>(real) != value)
    RaiseForColumn(row, field,
                   std::to_string(value) + " is beyond the exact range of the double read from its declared type ",
                   "CAST(x AS NUMERIC)");
  return real;
}

// The number of a value: an integer (exactly), a float, or the text of a number.
double ColumnReal(const TLiteRowReader& row, const Field& field, int32_t storageClass) {
  if (storageClass == SQLITE_INTEGER) return ExactDouble(row, field);
  if (storageClass == SQLITE_FLOAT) return row.Api->sqlite3_column_double(row.Statement, field.Column);
  double value;
  if (storageClass == SQLITE_TEXT && ReadWholeText(ColumnText(row, field, storageClass), value)) return value;
  RaiseNotOfDeclaredType(row, field, storageClass);
}

// ---- text -----------------------------------------------------------------------------------

// The value's text: a float in a table's column with every digit its double needs (the column's
// numeric affinity makes that text the same number again where SQLite's text of 15 digits, or one
// rounded to the declared scale, made another), elsewhere in a numeric column with decimals as its
// text to those decimals, any other value as SQLite gives it. A float's text wider than its
// column's declared width is refused, on 8-bit and UTF-16 fields alike. A blob in a text column of
// a table is no text (it would be written back as one).
std::string_view ValueText(const TLiteRowReader& row, const Field& field, int32_t storageClass) {
  if (storageClass == SQLITE_BLOB && (field.SQLiteTable || field.WrittenBack) && !field.Cast)
    RaiseNotOfDeclaredType(row, field, storageClass);
  if (storageClass != SQLITE_FLOAT) return ColumnText(row, field, storageClass);
  const double value = row.Api->sqlite3_column_double(row.Statement, field.Column);
  std::string_view text;
  if (field.WrittenBack) {
    row.FloatText = FloatToRoundTripText(value, u'.');
    text = row.FloatText;
  } else if (field.FloatScale > 0) {
    row.FloatText = FloatToScaledText(value, field.FloatScale, DefaultFormatSettings().DecimalSeparator);
    text = row.FloatText;
  } else {
    text = ColumnText(row, field, storageClass);
  }
  if (field.FloatRoom >= 0 && text.size() > static_cast<size_t>(field.FloatRoom))
    RaiseTooLong(row, field, storageClass, false);
  return text;
}

// The UTF-16 form of a text read for a UTF-16 field, in the command's buffer. Bytes that are no
// UTF-8 are refused naming the column: U+FFFD in their place would be written back over them.
std::u16string_view TextAsUtf16(const TLiteRowReader& row, const Field& field, std::string_view text) {
  char16_t* buffer = row.Command->WideBufferFor(text.size());
  size_t count = 0;
  if (TryUtf8ToUtf16(text, buffer, count)) return std::u16string_view(buffer, count);
  // The bytes from a few before the first ill-formed one, in hexadecimal.
  const size_t from = count > 8 ? count - 8 : 0;
  const size_t shown = std::min<size_t>(text.size() - from, 24);
  std::string hex(2 * shown, '0');
  BinToHexA(reinterpret_cast<const uint8_t*>(text.data() + from), hex.data(), static_cast<int32_t>(shown));
  std::string bytes;
  for (size_t i = 0; i < shown; ++i) bytes += (i ? " " : "") + hex.substr(2 * i, 2);
  RaiseForColumn(row, field,
                 "its text is no UTF-8 from byte " + std::to_string(count + 1) + " on (" + (from > 0 ? "... " : "") +
                     bytes + (from + shown < text.size() ? " ..." : "") + "), which a UTF-16 field cannot hold",
                 "CAST(x AS BLOB)", false);
}

std::u16string_view WideText(const TLiteRowReader& row, const Field& field, int32_t storageClass) {
  return TextAsUtf16(row, field, ValueText(row, field, storageClass));
}

// The value's length when the field's room holds it.
size_t Fitting(const TLiteRowReader& row, const Field& field, int32_t storageClass, size_t length, bool bytes) {
  if (length > static_cast<size_t>(field.Length)) RaiseTooLong(row, field, storageClass, bytes);
  return length;
}

void ReadString(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const std::string_view text = ValueText(row, field, storageClass);
  const size_t n = Fitting(row, field, storageClass, text.size(), false);
  uint8_t* value = record + field.DataOffset;
  if (n) std::memcpy(value, text.data(), n);
  value[n] = 0;
  StoreLE<uint16_t>(record + field.Offset, static_cast<uint16_t>(n));
}

void ReadExtString(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const std::string_view text = ValueText(row, field, storageClass);
  const size_t n = Fitting(row, field, storageClass, text.size(), false);
  StorePtr<char>(record + field.DataOffset, row.Heap->NewAnsiString(text.data(), static_cast<int32_t>(n)));
  StoreLE<uint16_t>(record + field.Offset, static_cast<uint16_t>(n));
}

void ReadWideString(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const std::u16string_view text = WideText(row, field, storageClass);
  const size_t n = Fitting(row, field, storageClass, text.size(), false);
  uint8_t* value = record + field.DataOffset;
  if (n) std::memcpy(value, text.data(), 2 * n);
  StoreLE<uint16_t>(value + 2 * n, 0);
  StoreLE<uint16_t>(record + field.Offset, static_cast<uint16_t>(n));
}

void ReadExtWideString(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const std::u16string_view text = WideText(row, field, storageClass);
  const size_t n = Fitting(row, field, storageClass, text.size(), false);
  StorePtr<char16_t>(record + field.DataOffset, row.Heap->NewWideString(text.data(), static_cast<int32_t>(n)));
  StoreLE<uint16_t>(record + field.Offset, static_cast<uint16_t>(n));
}

// The stored form of the GUID read becomes the field's (its sub data type, which the binding
// follows); a column holding both forms is marked so. A sub type of neither form (the type of a
// first value that held no GUID, a number) names none yet.
void NoteGuidForm(const Field& field, bool text) {
  TFieldDesc& desc = *field.Desc;
  const DataType known = desc.GetSubDataType();
  const bool knownText = IsGuidTextForm(known);
  const bool knownBytes = known == dtBytes || known == dtVarBytes || known == dtBlob;
  if (!knownText && !knownBytes && known != dtGuidFormsMixed)
    desc.SetSubDataType(text ? dtString : dtBytes);
  else if ((knownText && !text) || (knownBytes && text))
    desc.SetSubDataType(dtGuidFormsMixed);
}

// A GUID's value: a text of 38 characters at most, or 16 bytes; a number or a blob of another
// length is none, and is refused rather than read as null (or, for a longer blob, as its first
// sixteen bytes).
std::string_view GuidValue(const TLiteRowReader& row, const Field& field, int32_t storageClass) {
  if (storageClass == SQLITE_TEXT) {
    const std::string_view value = ColumnText(row, field, storageClass);
    if (value.size() > 38) RaiseTooLong(row, field, storageClass, false);
    return value;
  }
  const std::string_view bytes = storageClass == SQLITE_BLOB ? ColumnBytes(row, field) : std::string_view();
  if (bytes.size() != 16) RaiseNotOfDeclaredType(row, field, storageClass);
  return bytes;
}

void ReadGuid(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  char text[40];
  size_t n = 0;
  const std::string_view stored = GuidValue(row, field, storageClass);
  if (storageClass == SQLITE_TEXT) {
    n = Fitting(row, field, storageClass, stored.size(), false);
    if (n) std::memcpy(text, stored.data(), n);
  } else {
    const std::string braced = GuidBytesText(reinterpret_cast<const uint8_t*>(stored.data()));
    n = std::min<size_t>(braced.size(), static_cast<size_t>(field.Length));
    std::memcpy(text, braced.data(), n);
  }
  if (n == 0 && !field.SQLiteTable) {
    // An empty text holds no GUID. Read from a table SQLite stores it is refused: a field holds no
    // empty GUID, and would write back another value. Elsewhere it is null, like a vector without
    // a value; a column of a table of SQLite's own reads it as it is.
    if (field.WrittenBack) RaiseNotOfDeclaredType(row, field, storageClass);
    record[field.NullOffset] = 1;
    return;
  }
  NoteGuidForm(field, storageClass == SQLITE_TEXT);
  uint8_t* value = record + field.DataOffset;
  std::memcpy(value, text, n);
  value[n] = 0;
  StoreLE<uint16_t>(record + field.Offset, static_cast<uint16_t>(n));
}

// ---- numbers --------------------------------------------------------------------------------

template <class T, int64_t Min, int64_t Max>
void ReadInteger(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const int64_t value = ColumnInteger(row, field, storageClass);
  if (value < Min || value > Max) RaiseOutOfRange(row, field, std::to_string(value));
  StoreLE<T>(record + field.DataOffset, static_cast<T>(value));
}

void ReadInt64(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  StoreLE<int64_t>(record + field.DataOffset, ColumnInteger(row, field, storageClass));
}

void ReadUInt64(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const int64_t value = ColumnInteger(row, field, storageClass);
  if (value < 0) RaiseOutOfRange(row, field, std::to_string(value));
  StoreLE<uint64_t>(record + field.DataOffset, static_cast<uint64_t>(value));
}

void ReadSingle(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const double value = ColumnReal(row, field, storageClass);
  float single;
  if (!TryNarrowToSingle(value, single)) RaiseOutOfRange(row, field, FloatToText(value));
  StoreLE<float>(record + field.DataOffset, single);
}

void ReadDouble(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  StoreLE<double>(record + field.DataOffset, ColumnReal(row, field, storageClass));
}

void ReadBCD(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10000;
  int64_t units;
  if (storageClass == SQLITE_INTEGER) {
    const int64_t value = row.Api->sqlite3_column_int64(row.Statement, field.Column);
    if (value < -kLimit || value > kLimit) RaiseOutOfRange(row, field, std::to_string(value));
    units = value * 10000;
  } else {
    const double value = ColumnReal(row, field, storageClass);
    const double scaled = std::round(value * 10000.0);
    if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0))
      RaiseOutOfRange(row, field, FloatToText(value));
    units = static_cast<int64_t>(scaled);
  }
  StoreLE<int64_t>(record + field.DataOffset, units);
}

void ReadFmtBCD(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  char digits[24];
  std::string floatText;
  std::string_view text;
  if (storageClass == SQLITE_INTEGER) {
    const auto end =
        std::to_chars(digits, digits + sizeof digits, row.Api->sqlite3_column_int64(row.Statement, field.Column)).ptr;
    text = std::string_view(digits, static_cast<size_t>(end - digits));
  } else if (storageClass == SQLITE_TEXT) {
    text = ColumnText(row, field, storageClass);
    // A blank text would read as 0.
    if (TrimControlChars(text).empty()) RaiseNotOfDeclaredType(row, field, storageClass);
  } else if (storageClass == SQLITE_FLOAT) {
    // Every digit the double needs: the decimal binds back as the same double.
    floatText = FloatToRoundTripText(row.Api->sqlite3_column_double(row.Statement, field.Column));
    text = floatText;
  } else {
    RaiseNotOfDeclaredType(row, field, storageClass);
  }
  Bcd value;
  bool truncated = false;
  if (!TryParseDecimalText(text, value, &truncated)) {
    if (storageClass == SQLITE_TEXT) RaiseNotOfDeclaredType(row, field, storageClass);
    RaiseOutOfRange(row, field, text);
  }
  // Digits the decimal does not hold (1E-300) would be written back as 0.
  if (truncated) RaiseOutOfRange(row, field, text);
  std::memcpy(record + field.DataOffset, &value, sizeof value);
}

void ReadBool(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  bool value;
  if (storageClass == SQLITE_INTEGER || storageClass == SQLITE_FLOAT) {
    const double number = row.Api->sqlite3_column_double(row.Statement, field.Column);
    // A Boolean column holds 0 and 1; 7 or 1.5 is none (and would be written back as 1).
    if (number != 0 && number != 1) RaiseNotOfDeclaredType(row, field, storageClass);
    value = number != 0;  // no integer but 0 reads as 0.0
  } else {
    RaiseNotOfDeclaredType(row, field, storageClass);
  }
  StoreLE<uint16_t>(record + field.DataOffset, value);
}

// ---- dates and times ------------------------------------------------------------------------

// The day count of a date-time text of the value, in the command's formats; `fraction` in
// microseconds. A text that does not read as a date or time (a number's text, '') is refused.
double TextDateTime(const TLiteRowReader& row, const Field& field, DataType dataType, std::string_view text,
                    int32_t& fraction) {
  const TSQLiteCommand& command = *row.Command;
  double value;
  if (row.IsoDates && TryReadIsoDateTimeText(dataType, text, value, fraction)) return value;
  // A day count only within the years 1 to 9999.
  DecodedDateTime day;
  if (!TryReadDateTimeText(dataType, text, command.DateSeparator, command.TimeSeparator, command.DateFormat,
                           command.TimeFormat, value, fraction) ||
      !TryDecodeDateTime(value, day))
    RaiseNotOfDeclaredType(row, field, SQLITE_TEXT);
  return value;
}

// Read by its declared type into a field that keeps milliseconds (the C++ road), a date-time text
// is taken only in the form a parameter of the field writes it back: another (a DATE's time of
// day, a time's date, a date alone in a date-time column, "2024-1-5", ".120", a blank) would be
// written back changed, and a key of the old text would no longer find its row.
// (Such a column's numbers are refused before.) `value` is the field's: a day count, a timestamp or
// a timestamp with its offset.
template <class Value>
void CheckWrittenBackForm(const TLiteRowReader& row, const Field& field, const Value& value) {
  if (!field.WrittenBack || row.SubMilliseconds != TSubMilliseconds::Refuse) return;
  const std::string& written =
      row.Command->DateTimeParamText(StoredType(field.Desc), field.Desc->GetSubDataType(), value);
  if (written != ColumnText(row, field, SQLITE_TEXT))
    RaiseForColumn(row, field,
                   ValueForMessage(row, field, SQLITE_TEXT) + " is not in the form its field writes back ('" +
                       written + "') under its declared type ",
                   "CAST(x AS TEXT)");
}

// The day count of the value, in the command's formats; `fraction` in microseconds. A blob is
// refused. A column of a table of SQLite's own is read as SQLite's date functions read it (a number
// is a Julian day); read by its declared type for a field that writes it back, only a text is (its
// date would be written back as a text).
double ColumnDateTime(const TLiteRowReader& row, const Field& field, DataType dataType, int32_t& fraction,
                      int32_t storageClass) {
  fraction = 0;
  double value;
  if (field.SQLiteTable) {
    const bool text = storageClass == SQLITE_TEXT;
    if (!TryReadSQLiteDateTime(*row.Command, dataType, storageClass, text ? ColumnText(row, field, storageClass) : std::string_view(),
                               text ? 0 : row.Api->sqlite3_column_double(row.Statement, field.Column), value, fraction))
      RaiseNotOfDeclaredType(row, field, storageClass);
    return value;
  }
  if (storageClass == SQLITE_BLOB || (field.WrittenBack && storageClass != SQLITE_TEXT))
    RaiseNotOfDeclaredType(row, field, storageClass);
  if (field.WrittenBack) return TextDateTime(row, field, dataType, ColumnText(row, field, storageClass), fraction);
  // Any other column: a text in the command's formats, a number as a day count (or, with
  // prUnixJulianDates, Unix seconds or a Julian day).
  const std::string_view text = ColumnText(row, field, storageClass);
  const TSQLiteCommand& command = *row.Command;
  if (row.IsoDates && TryReadIsoDateTimeText(dataType, text, value, fraction)) return value;
  bool failed = false;
  try {
    value = ParseDateTimeText(dataType, text, command.DateSeparator, command.TimeSeparator, command.DateFormat,
                              command.TimeFormat, row.UnixJulian, fraction, failed);
  } catch (const EConvertError&) {
    // A text that is neither a date nor a number.
    failed = true;
  }
  // A number read as a day count is a date only within the years 1 to 9999.
  DecodedDateTime day;
  if (failed || !TryDecodeDateTime(value, day)) RaiseNotOfDeclaredType(row, field, storageClass);
  return value;
}

void ReadDate(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  int32_t fraction;
  const bool times = field.SQLiteTable && row.RecordSet->DatesKeepTimes;
  double value = ColumnDateTime(row, field, times ? dtDateTime : dtDate, fraction, storageClass);
  if (times) value = WithFractionMilliseconds(dtDateTime, value, fraction);
  CheckWrittenBackForm(row, field, value);
  StoreLE<double>(record + field.DataOffset, value);
}

// A text's digits past the millisecond (`fraction` in microseconds) for a field that keeps
// milliseconds: refused, or dropped where the record set drops them.
void CheckMilliseconds(const TLiteRowReader& row, const Field& field, int32_t fraction) {
  if (fraction % 1000 != 0 && row.SubMilliseconds != TSubMilliseconds::Drop) RaisePastMilliseconds(row, field);
}

template <DataType Type>
void ReadTimeOrDateTime(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  int32_t fraction;
  const double value = ColumnDateTime(row, field, Type, fraction, storageClass);
  CheckMilliseconds(row, field, fraction);
  const double withFraction = WithFractionMilliseconds(Type, value, fraction);
  CheckWrittenBackForm(row, field, withFraction);
  StoreLE<double>(record + field.DataOffset, withFraction);
}

template <DataType Type>
void ReadTimeStamp(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  int32_t fraction;
  TSQLTimeStamp stamp = DateTimeToSQLTimeStamp(ColumnDateTime(row, field, Type, fraction, storageClass));
  // A number keeps its own milliseconds; a text's fraction is added in the record set's unit.
  if (row.SubMilliseconds == TSubMilliseconds::Keep) {
    stamp.Fractions = stamp.Fractions * 1000 + static_cast<uint32_t>(fraction);
  } else {
    CheckMilliseconds(row, field, fraction);
    stamp.Fractions += static_cast<uint32_t>(fraction / 1000);
    CheckWrittenBackForm(row, field, stamp);
  }
  std::memcpy(record + field.DataOffset, &stamp, sizeof stamp);
}

// The offset "<sign>hh<separator>mm" that ends a timestamp's text, after a blank; false when there
// is none.
bool ReadOffset(std::string_view text, char separator, int32_t& minutes) {
  const size_t blank = text.rfind(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view offset = text.substr(blank + 1);
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != separator) return false;
  uint16_t hours, mins;
  const auto digits = [](std::string_view two, uint16_t& out) {
    if (two[0] < '0' || two[0] > '9' || two[1] < '0' || two[1] > '9') return false;
    out = static_cast<uint16_t>((two[0] - '0') * 10 + (two[1] - '0'));
    return true;
  };
  if (!digits(offset.substr(1, 2), hours) || !digits(offset.substr(4, 2), mins) || mins > 59) return false;
  minutes = (offset[0] == '-' ? -1 : 1) * (hours * 60 + mins);
  return true;
}

// A timestamp with its offset: a date-time text (read as a DATETIME column's) and the offset after
// it, each part kept as the field writes it back. A number or a text without an offset is refused
// (its write-back would add "+00:00": a time of no zone taken for UTC), as are digits past the
// millisecond where the field keeps milliseconds.
void ReadTimeStampOffset(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const std::string_view text = storageClass == SQLITE_TEXT ? ColumnText(row, field, storageClass) : std::string_view();
  int32_t minutes;
  if (storageClass != SQLITE_TEXT || !ReadOffset(text, row.Command->TimeSeparator, minutes))
    RaiseNotOfDeclaredType(row, field, storageClass);
  int32_t fraction;
  const TSQLTimeStamp local =
      DateTimeToSQLTimeStamp(TextDateTime(row, field, dtDateTime, text.substr(0, text.rfind(' ')), fraction));
  TSQLTimeStampOffset stamp{local.Year, local.Month, local.Day, local.Hour, local.Minute, local.Second,
                            local.Fractions, 0, 0};
  if (row.SubMilliseconds == TSubMilliseconds::Keep) {
    stamp.Fractions = stamp.Fractions * 1000 + static_cast<uint32_t>(fraction);
  } else {
    CheckMilliseconds(row, field, fraction);
    stamp.Fractions += static_cast<uint32_t>(fraction / 1000);
  }
  SetSQLTimeStampOffsetMinutes(stamp, minutes);
  if (!IsValidSQLTimeStampOffset(stamp)) RaiseNotOfDeclaredType(row, field, storageClass);
  CheckWrittenBackForm(row, field, VarSQLTimeStampOffsetCreate(stamp));
  std::memcpy(record + field.DataOffset, &stamp, sizeof stamp);
}

// ---- bytes and long values ------------------------------------------------------------------

// The value's bytes; a column of a table holds blobs only (a text or a number is no blob, and would
// be written back as one), but a text cast to bytes gives its bytes.
std::string_view BlobBytes(const TLiteRowReader& row, const Field& field, int32_t storageClass) {
  if (storageClass != SQLITE_BLOB && (field.SQLiteTable || field.WrittenBack) &&
      !(field.Cast && storageClass == SQLITE_TEXT))
    RaiseNotOfDeclaredType(row, field, storageClass);
  return ColumnBytes(row, field);
}

void ReadBytes(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const std::string_view bytes = BlobBytes(row, field, storageClass);
  const size_t n = Fitting(row, field, storageClass, bytes.size(), true);
  if (n) std::memcpy(record + field.DataOffset, bytes.data(), n);
  StoreLE<uint16_t>(record + field.Offset, static_cast<uint16_t>(n));
}

void ReadExtVarBytes(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const std::string_view bytes = BlobBytes(row, field, storageClass);
  const size_t n = Fitting(row, field, storageClass, bytes.size(), true);
  void* buffer = row.Heap->NewBuf(static_cast<int32_t>(n));
  if (n) std::memcpy(buffer, bytes.data(), n);
  StorePtr<void>(record + field.DataOffset, buffer);
  StoreLE<uint16_t>(record + field.Offset, static_cast<uint16_t>(n));
}

// The value as the one piece of the field's blob (empty: an empty value, not null); the blob
// is made here when the record set leaves NULL long values without one.
void PutBlobValue(const TLiteRowReader& row, uint8_t* record, const Field& field, const void* bytes, size_t size) {
  auto* blob = LoadPtr<TBlob>(record + field.DataOffset);
  if (blob == nullptr) {
    row.RecordSet->CreateComplexField(record, field.Desc);
    blob = LoadPtr<TBlob>(record + field.DataOffset);
  }
  TCRBlobData* data = blob->GetData();
  data->IsNull = false;
  if (size == 0) return;
  TBlobPiece* piece;
  data->AllocPiece(piece, static_cast<int64_t>(size));
  std::memcpy(GetBlobPieceData(piece), bytes, size);
  piece->Used = static_cast<uint32_t>(size);
  data->AppendPiece(piece);
}

void ReadBlob(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const std::string_view bytes = BlobBytes(row, field, storageClass);
  PutBlobValue(row, record, field, bytes.data(), bytes.size());
}

void ReadMemo(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const std::string_view text = ValueText(row, field, storageClass);
  PutBlobValue(row, record, field, text.data(), text.size());
}

void PutWideMemoValue(const TLiteRowReader& row, uint8_t* record, const Field& field, std::string_view text) {
  const std::u16string_view wide = TextAsUtf16(row, field, text);
  PutBlobValue(row, record, field, wide.data(), 2 * wide.size());
}

void ReadWideMemo(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  PutWideMemoValue(row, record, field, ValueText(row, field, storageClass));
}

void ReadVector(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  auto* vector = LoadPtr<TLiteVector>(record + field.DataOffset);
  if (storageClass == SQLITE_TEXT) {
    vector->SetAsString(ColumnText(row, field, storageClass));
  } else if (storageClass == SQLITE_BLOB) {
    const std::string_view bytes = ColumnBytes(row, field);
    if (bytes.empty())
      vector->ResetValue();
    else
      vector->SetBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
}

// A column typed by its values: the value as SQLite computed it, whatever the type of the rows
// before (blobs as bytes, text as UTF-8).
void ReadValue(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  auto* holder = static_cast<TVariantObject*>(LoadPtr<TSharedObject>(record + field.DataOffset));
  if (holder == nullptr) {
    row.RecordSet->CreateComplexField(record, field.Desc);
    holder = static_cast<TVariantObject*>(LoadPtr<TSharedObject>(record + field.DataOffset));
  }
  switch (storageClass) {
    case SQLITE_INTEGER: holder->Value = Variant::FromInt64(row.Api->sqlite3_column_int64(row.Statement, field.Column)); break;
    case SQLITE_FLOAT: holder->Value = Variant::FromDouble(row.Api->sqlite3_column_double(row.Statement, field.Column)); break;
    case SQLITE_TEXT: holder->Value = Variant::FromAnsiString(ColumnText(row, field, storageClass)); break;
    default: {
      const std::string_view bytes = ColumnBytes(row, field);
      holder->Value = Variant::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      break;
    }
  }
}

// A date, time or GUID column read as SQLite keeps its values (TColumnReading::Stored): a value
// its type cannot hold is refused as the typed reader refuses it.
void ReadStored(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  const DataType type = field.Desc->GetSubDataType();
  if (type == dtGuid) {
    GuidValue(row, field, storageClass);
  } else {
    int32_t fraction;
    ColumnDateTime(row, field, type, fraction, storageClass);
  }
  ReadValue(row, field, record, storageClass);
}

// A column of numbers (TColumnReading::Numbers): each integer or real as SQLite keeps it.
void ReadNumber(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  if (storageClass != SQLITE_INTEGER && storageClass != SQLITE_FLOAT) RaiseNotOfDeclaredType(row, field, storageClass);
  ReadValue(row, field, record, storageClass);
}

void ReadUnknown(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t) {
  row.RecordSet->CheckFieldType(*row.Api, row.Statement, field.Desc, field.Column, record);
}

// ---- literals -------------------------------------------------------------------------------

// The value as SQL literal text (NULL included), as the one UTF-16 piece of a wide memo.
void ReadLiteral(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass) {
  std::string text;
  switch (storageClass) {
    case SQLITE_INTEGER: text = std::to_string(row.Api->sqlite3_column_int64(row.Statement, field.Column)); break;
    case SQLITE_FLOAT:
      text = FloatToTextDigits(row.Api->sqlite3_column_double(row.Statement, field.Column), 15, u'.');
      break;
    case SQLITE_TEXT: {
      const std::string_view value = ColumnText(row, field, storageClass);
      text.reserve(value.size() + 2);
      text += '\'';
      for (char c : value) {
        if (c == '\'') text += '\'';
        text += c;
      }
      text += '\'';
      break;
    }
    case SQLITE_BLOB: {
      const std::string_view bytes = ColumnBytes(row, field);
      text.assign(2 * bytes.size() + 3, '\'');
      text[0] = 'X';
      BinToHexA(reinterpret_cast<const uint8_t*>(bytes.data()), text.data() + 2, static_cast<int32_t>(bytes.size()));
      break;
    }
    default: text = "NULL"; break;
  }
  PutWideMemoValue(row, record, field, text);
}

TLiteRowReader::ReadFunction ReaderOf(DataType dataType) {
  switch (dataType) {
    case dtString: return &ReadString;
    case dtExtString: return &ReadExtString;
    case dtWideString: return &ReadWideString;
    case dtExtWideString: return &ReadExtWideString;
    case dtInt8: return &ReadInteger<int16_t, INT8_MIN, INT8_MAX>;
    case dtUInt8: return &ReadInteger<uint16_t, 0, UINT8_MAX>;
    case dtInt16: return &ReadInteger<int16_t, INT16_MIN, INT16_MAX>;
    case dtUInt16: return &ReadInteger<uint16_t, 0, UINT16_MAX>;
    case dtInt32:
    case dtAutoInc: return &ReadInteger<int32_t, INT32_MIN, INT32_MAX>;
    case dtUInt32: return &ReadInteger<uint32_t, 0, UINT32_MAX>;
    case dtInt64: return &ReadInt64;
    case dtUInt64: return &ReadUInt64;
    case dtSingle: return &ReadSingle;
    case dtFloat:
    case dtCurrency:
    case dtExtended: return &ReadDouble;
    case dtBCD: return &ReadBCD;
    case dtFmtBCD: return &ReadFmtBCD;
    case dtDate: return &ReadDate;
    case dtTime: return &ReadTimeOrDateTime<dtTime>;
    case dtDateTime: return &ReadTimeOrDateTime<dtDateTime>;
    case dtSQLTimeStamp: return &ReadTimeStamp<dtSQLTimeStamp>;
    case dtInternal252: return &ReadTimeStamp<dtInternal252>;
    case dtSQLTimeStampOffset: return &ReadTimeStampOffset;
    case dtBool: return &ReadBool;
    case dtBytes:
    case dtVarBytes: return &ReadBytes;
    case dtExtVarBytes: return &ReadExtVarBytes;
    case dtBlob: return &ReadBlob;
    case dtMemo: return &ReadMemo;
    case dtWideMemo: return &ReadWideMemo;
    case dtGuid: return &ReadGuid;
    default: return TLiteDataTypeClass::IsVectorType(dataType) ? &ReadVector : &ReadUnknown;
  }
}

}  // namespace

bool TryReadSQLiteDateTime(const TSQLiteCommand& command, DataType dataType, int32_t storageClass,
                           std::string_view text, double number, double& value, int32_t& fraction) {
  fraction = 0;
  const bool timeOfDay = dataType == dtTime || dataType == dtInternal252;
  if (storageClass == SQLITE_INTEGER || storageClass == SQLITE_FLOAT)
    return TryJulianDayToDayCount(timeOfDay ? dtTime : dataType, number, value);
  if (storageClass != SQLITE_TEXT) return false;
  // A date or date-time names its day: a time alone is none (SQLite's functions would date it
  // 2000-01-01).
  if (!timeOfDay && text.find(command.DateSeparator, 1) == std::string_view::npos) return false;
  const bool iso = command.DateSeparator == '-' && command.TimeSeparator == ':' && command.DateFormat == "yyyy-mm-dd";
  // ISO 8601's "T" between an ISO date and its time reads as the blank.
  std::string spaced;
  if (iso && text.size() > 11 && text[4] == '-' && text[10] == 'T') {
    spaced.assign(text);
    spaced[10] = ' ';
    text = spaced;
  }
  if (iso) {
    // The forms SQLite's functions read, blanks after them too; no other (a one-digit hour, a
    // blank before the date), which SQLite's functions do not read. A time without its seconds
    // ("07:08") has none.
    while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r')))
      text.remove_suffix(1);
    const size_t time = text.size() >= 10 && text[4] == '-' ? 11 : 0;
    std::string withSeconds;
    if (text.size() == time + 5 && text[time + 2] == ':') {
      withSeconds.assign(text);
      withSeconds += ":00";
      text = withSeconds;
    }
    return TryReadIsoDateTimeText(dataType, text, value, fraction);
  }
  if (!TryReadDateTimeText(dataType, text, command.DateSeparator, command.TimeSeparator, command.DateFormat,
                           command.TimeFormat, value, fraction))
    return false;
  DecodedDateTime day;
  return TryDecodeDateTime(value, day);
}

std::string GuidBytesText(const uint8_t* bytes) {
  // Data1..Data3 little-endian, then the eight bytes as they are.
  constexpr uint8_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string text(38, '-');
  char* o = text.data();
  *o++ = '{';
  for (int i = 0; i < 16; ++i) {
    BinToHexA(bytes + kOrder[i], o, 1);
    o += 2;
    if (i == 3 || i == 5 || i == 7 || i == 9) ++o;
  }
  *o = '}';
  return text;
}

void TLiteRowReader::Build(TSQLiteRecordSet& recordSet, bool literals) {
  Literals = literals;
  Fields.clear();
  for (int32_t i = 0; i < recordSet.Fields->Count(); ++i) {
    TFieldDesc* desc = recordSet.Fields->Items(i);
    if (!desc || desc->FieldKind != fkData || !IsStoredField(desc)) continue;
    Field& field = Fields.emplace_back();
    const TColumnReading reading = recordSet.ColumnReading(desc);
    const bool valueTyped = StoredType(desc) == dtVariant && recordSet.IsValueTyped(desc);
    field.Read = Literals     ? &ReadLiteral
                 : valueTyped ? (reading == TColumnReading::Numbers  ? &ReadNumber
                                 : reading == TColumnReading::Stored ? &ReadStored
                                                                     : &ReadValue)
                              : ReaderOf(StoredType(desc));
    field.SQLiteTable = reading == TColumnReading::SQLiteTable || reading == TColumnReading::Numbers ||
                        reading == TColumnReading::Stored;
    field.Cast = field.SQLiteTable && recordSet.IsCastTyped(desc);
    field.Desc = desc;
    field.Column = desc->ActualFieldNo;
    field.Offset = desc->Offset;
    field.DataOffset = desc->DataOffset;
    field.NullOffset = recordSet.DataSize + (desc->FieldNo - 1) * recordSet.GetIndicatorItemSize();
    field.Length = desc->Length;
    const auto* described = dynamic_cast<const TCRFieldDesc*>(desc);
    if (described && described->DBScale > 0) field.FloatScale = described->DBScale;
    if (described && described->DBLength > 0) field.FloatRoom = described->DBLength;
    field.WrittenBack = reading == TColumnReading::Declared && recordSet.DeclaredColumnsAreStored() && described &&
                        described->TableInfo && field.Column >= 0;
  }
}

void TLiteRowReader::BeginBlock(TSQLiteRecordSet& recordSet) {
  RecordSet = &recordSet;
  Command = recordSet.LiteCommand;
  const TSQLiteConnection& connection = *Command->GetLiteConnection();
  Api = connection.API.get();
  Statement = Command->GetRowStatement();
  Heap = recordSet.StringHeap.Get();
  UnixJulian = connection.UnixJulianDates;
  IsoDates = recordSet.IsoDateFormats;
  SubMilliseconds = recordSet.SubMilliseconds;
}

void TLiteRowReader::Read(uint8_t* record) const {
  if (Literals) {
    // No value is null: NULL is a literal too.
    for (const Field& field : Fields) {
      record[field.NullOffset] = 0;
      const int32_t storageClass = field.Column < 0 ? SQLITE_NULL : Api->sqlite3_column_type(Statement, field.Column);
      ReadLiteral(*this, field, record, storageClass);
    }
    return;
  }
  for (const Field& field : Fields) {
    const int32_t storageClass = field.Column < 0 ? SQLITE_NULL : Api->sqlite3_column_type(Statement, field.Column);
    if (storageClass == SQLITE_NULL) {
      record[field.NullOffset] = 1;
      continue;
    }
    record[field.NullOffset] = 0;
    field.Read(*this, field, record, storageClass);
  }
}

}  // namespace zbx
