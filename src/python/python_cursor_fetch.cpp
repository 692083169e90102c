// The fetch path: each visible column of a result gets one reader, chosen when the result is
// opened, that turns its record slot straight into a Python object; rows are built as tuples,
// lists or dicts from the readers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "access/cr_field_desc.h"
#include "access/cr_tables_info.h"
#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/date_time_decoding.h"
#include "foundation/date_time_encoding.h"
#include "foundation/decimal_text.h"
#include "foundation/errors.h"
#include "foundation/sql_timestamp.h"
#include "foundation/variant_object.h"
#include "python/python_binary.h"
#include "python/python_cursor.h"
#include "python/python_description.h"
#include "python/python_module.h"
#include "python/python_stored_values.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_field_readers.h"
#include "sqlengine/sqlite_record_set.h"

namespace zbx {
namespace {

const TPythonDateTime_CAPI& DateTimeApi() { return PythonModuleObject()->DateTime(); }

uint16_t SlotLength(const TColumnReader& c, const uint8_t* record) {
  return c.Slot.LengthOffset >= 0 ? LoadLE<uint16_t>(record + c.Slot.LengthOffset) : 0;
}

PyObject* TextObject(const char* text, size_t length, bool fixed) {
  if (!text) return PyUnicode_FromStringAndSize("", 0);
  if (fixed)
    while (length > 0 && text[length - 1] == ' ') --length;
  return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), nullptr);
}

PyObject* WideTextObject(const char16_t* text, size_t units) {
  if (!text) return PyUnicode_FromStringAndSize("", 0);
  size_t n = 0;
  while (n < units && text[n] != 0) ++n;
  int order = -1;
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text), static_cast<Py_ssize_t>(n * 2), nullptr, &order);
}

PyObject* ReadString(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  const uint16_t len = std::min<uint16_t>(SlotLength(c, r), c.Slot.Field->Length);
  return TextObject(reinterpret_cast<const char*>(r + c.Slot.ValueOffset), len, c.Slot.Fixed);
}

PyObject* ReadExtString(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  return TextObject(LoadPtr<const char>(r + c.Slot.ValueOffset), SlotLength(c, r), c.Slot.Fixed);
}

PyObject* ReadWideString(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  return WideTextObject(reinterpret_cast<const char16_t*>(r + c.Slot.ValueOffset), SlotLength(c, r));
}

PyObject* ReadExtWideString(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  return WideTextObject(LoadPtr<const char16_t>(r + c.Slot.ValueOffset), SlotLength(c, r));
}

template <class T>
PyObject* ReadInteger(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  const T v = LoadLE<T>(r + c.Slot.ValueOffset);
  if constexpr (std::is_signed_v<T>) return PyLong_FromLongLong(static_cast<long long>(v));
  else return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v));
}

PyObject* ReadSingle(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  return PyFloat_FromDouble(LoadLE<float>(r + c.Slot.ValueOffset));
}

PyObject* ReadDouble(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  return PyFloat_FromDouble(LoadLE<double>(r + c.Slot.ValueOffset));
}

PyObject* ReadBCD(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  return PyFloat_FromDouble(static_cast<double>(LoadLE<int64_t>(r + c.Slot.ValueOffset)) / 10000.0);
}

// A decimal: an int where it has no places (a whole number of any width, as a wide N field of
// a DBF table holds), else a float.
PyObject* ReadFmtBCD(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  Bcd value;
  std::memcpy(&value, r + c.Slot.ValueOffset, sizeof value);
  const std::string text = BcdToText(value, u'.');
  if ((value.SignSpecialPlaces & Bcd::kPlacesMask) == 0) return PyLong_FromString(text.c_str(), nullptr, 10);
  const double number = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
  if (number == -1.0 && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(number);
}

PyObject* ReadBool(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  return PyBool_FromLong(LoadLE<int16_t>(r + c.Slot.ValueOffset) != 0);
}

// Dates, times and date-times from a day count (days since 1899-12-30 with the time as fraction).
PyObject* DayCountObject(double value, TPythonType kind) {
  DecodedDateTime d;
  if (!TryDecodeDateTime(value, d)) throw Exception("Invalid argument to date encode");
  const TPythonDateTime_CAPI& api = DateTimeApi();
  switch (kind) {
    case ptDate:
      return api.MakeDate(d.Year, d.Month, d.Day);
    case ptTime:
      return api.MakeTime(d.Hour, d.Minute, d.Second, d.MSec * 1000, nullptr);
    default:
      return api.MakeDateTime(d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.MSec * 1000, nullptr);
  }
}

template <TPythonType K>
PyObject* ReadDayCount(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  return DayCountObject(LoadLE<double>(r + c.Slot.ValueOffset), K);
}

// An SQL timestamp whose fraction is in microseconds (a field of the cursor's record set, see
// NewRecordSet) or milliseconds (a converter's result).
PyObject* TimeStampObject(const TSQLTimeStamp& ts, TPythonType kind, bool microseconds) {
  const TPythonDateTime_CAPI& api = DateTimeApi();
  const int microsecond = static_cast<int>(ts.Fractions) * (microseconds ? 1 : 1000);
  if (kind == ptTime) return api.MakeTime(ts.Hour, ts.Minute, ts.Second, microsecond, nullptr);
  if (kind == ptDate) return api.MakeDate(ts.Year, ts.Month, ts.Day);
  return api.MakeDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, microsecond, nullptr);
}

template <TPythonType K>
PyObject* ReadTimeStamp(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  TSQLTimeStamp ts;
  std::memcpy(&ts, r + c.Slot.ValueOffset, sizeof ts);
  return TimeStampObject(ts, K, true);
}

PyObject* ReadTimeRecord(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  const uint8_t* p = r + c.Slot.ValueOffset;
  return DateTimeApi().MakeTime(LoadLE<uint16_t>(p), LoadLE<uint16_t>(p + 2), LoadLE<uint16_t>(p + 4),
                                static_cast<int>(LoadLE<uint32_t>(p + 8)) * 1000, nullptr);
}

PyObject* BinaryObject(PyObject* bytes) {
  if (!bytes) return nullptr;
  PyObject* type = reinterpret_cast<PyObject*>(PythonModuleType()->BinaryType()->Type());
  PyObject* result = PyObject_CallOneArg(type, bytes);
  Py_DECREF(bytes);
  return result;
}

PyObject* ReadBytes(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(r + c.Slot.ValueOffset), SlotLength(c, r));
}

PyObject* ReadFixedBytes(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  const uint16_t len = c.Slot.LengthOffset >= 0 ? SlotLength(c, r) : c.Slot.Field->Length;
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(r + c.Slot.ValueOffset), len);
}

PyObject* ReadExtBytes(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  const char* bytes = LoadPtr<const char>(r + c.Slot.ValueOffset);
  return PyBytes_FromStringAndSize(bytes ? bytes : "", bytes ? SlotLength(c, r) : 0);
}

// The content of a blob slot as bytes; null blob: None.
PyObject* BlobBytes(const uint8_t* slot) {
  TBlob* blob = LoadPtr<TBlob>(slot);
  const uint64_t size = blob ? blob->GetSize() : 0;
  if (size > uint64_t(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (bytes && size) blob->Read(0, size, PyBytes_AS_STRING(bytes));
  return bytes;
}

PyObject* ReadBlob(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  return BinaryObject(BlobBytes(r + c.Slot.ValueOffset));
}

PyObject* ReadMemo(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  TBlob* blob = LoadPtr<TBlob>(r + c.Slot.ValueOffset);
  if (!blob) return PyUnicode_FromStringAndSize("", 0);
  PyObject* bytes = BlobBytes(r + c.Slot.ValueOffset);
  if (!bytes) return nullptr;
  PyObject* text;
  if (blob->GetIsUnicode()) {
    int order = -1;
    text = PyUnicode_DecodeUTF16(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes), nullptr, &order);
  } else {
    text = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes), nullptr);
  }
  Py_DECREF(bytes);
  return text;
}

// A column whose values keep their own type (an expression without a declared type): each
// value as SQLite computed it, whatever the rows before it held.
PyObject* ReadValue(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  const auto* holder = static_cast<const TVariantObject*>(LoadPtr<TSharedObject>(r + c.Slot.ValueOffset));
  if (!holder) Py_RETURN_NONE;
  const Variant& v = holder->Value;
  switch (v.Type()) {
    case varInt64:
      return PyLong_FromLongLong(v.AsInt64());
    case varDouble:
      return PyFloat_FromDouble(v.AsDouble());
    case varString: {
      const std::string& text = v.AnsiText();
      return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    }
    case varArray | varByte:
      return BinaryObject(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.Array()->Data()),
                                                    static_cast<Py_ssize_t>(v.Array()->DataSize())));
    case varEmpty:
    case varNull:
      Py_RETURN_NONE;
    default:
      throw Exception("unsupported value type");
  }
}

// The value of a slot read as SQLite keeps it, by SQLite's storage class: its text, or its number.
struct TStoredSlot {
  int32_t StorageClass = SQLITE_NULL;
  std::string_view Text;
  double Number = 0;
};

TStoredSlot StoredSlot(const Variant& v) {
  TStoredSlot slot;
  switch (v.Type()) {
    case varInt64:
      slot.StorageClass = SQLITE_INTEGER;
      slot.Number = static_cast<double>(v.AsInt64());
      break;
    case varDouble:
      slot.StorageClass = SQLITE_FLOAT;
      slot.Number = v.AsDouble();
      break;
    case varString:
      slot.StorageClass = SQLITE_TEXT;
      slot.Text = v.AnsiText();
      break;
    case varArray | varByte:
      slot.StorageClass = SQLITE_BLOB;
      slot.Text = std::string_view(reinterpret_cast<const char*>(v.Array()->Data()), v.Array()->DataSize());
      break;
    default:
      throw Exception("unsupported value type");
  }
  return slot;
}

// The stored value as Python's sqlite3 reads it: an int, a float, a str or bytes.
PyObject* StoredPythonValue(const TStoredSlot& slot) {
  switch (slot.StorageClass) {
    case SQLITE_INTEGER:
      return PyLong_FromLongLong(static_cast<long long>(slot.Number));
    case SQLITE_FLOAT:
      return PyFloat_FromDouble(slot.Number);
    case SQLITE_TEXT:
      return PyUnicode_DecodeUTF8(slot.Text.data(), static_cast<Py_ssize_t>(slot.Text.size()), nullptr);
    default:
      return PyBytes_FromStringAndSize(slot.Text.data(), static_cast<Py_ssize_t>(slot.Text.size()));
  }
}

// A date, time or date-time column of a table of SQLite's own, whose slot holds each value as
// SQLite keeps it (TColumnReading::Stored), read as SQLite's date functions read it (the record
// set refused the values they do not read). A date column's value that names a time of day keeps
// it: a datetime. A value whose Python value binds as another text than the one stored (a "T"
// between date and time, '.250', a Julian day) carries the stored one (python_stored_values.h).
PyObject* ReadStoredMoment(TPythonCursor& cursor, const TColumnReader& c, const uint8_t* r) {
  const auto* holder = static_cast<const TVariantObject*>(LoadPtr<TSharedObject>(r + c.Slot.ValueOffset));
  if (!holder) Py_RETURN_NONE;
  const TStoredSlot slot = StoredSlot(holder->Value);
  const DataType type = c.Slot.Field->GetSubDataType();
  const TSQLiteCommand& command = *static_cast<TSQLiteRecordSet*>(cursor.RecordSet())->GetLiteCommand();
  double days;
  int32_t fraction;
  if (!TryReadSQLiteDateTime(command, type == dtDate ? dtSQLTimeStamp : type, slot.StorageClass, slot.Text,
                             slot.Number, days, fraction))
    throw EDataValueError("Column " + c.Slot.Field->Name + ": its value is no date or time");
  const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(days);
  const int microsecond = static_cast<int>(ts.Fractions) * 1000 + fraction;
  const TPythonDateTime_CAPI& api = DateTimeApi();
  const bool text = slot.StorageClass == SQLITE_TEXT;
  PyObject* value;
  std::string bound;  // the text the value binds as
  if (type == dtInternal252) {
    value = api.MakeTime(ts.Hour, ts.Minute, ts.Second, microsecond, nullptr);
    bound = BoundDateTimeText(false, 0, 0, 0, ts.Hour, ts.Minute, ts.Second, microsecond);
  } else if (type == dtDate && microsecond == 0 && ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0 &&
             (!text || slot.Text.find(command.TimeSeparator) == std::string_view::npos)) {
    value = api.MakeDate(ts.Year, ts.Month, ts.Day);
    // A date binds in the command's date format: the ISO one gives this text.
    if (command.DateFormat == "yyyy-mm-dd" && command.DateSeparator == '-') {
      bound = BoundDateTimeText(true, ts.Year, ts.Month, ts.Day, 0, 0, 0, 0);
      bound.resize(10);
    }
  } else {
    value = api.MakeDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, microsecond, nullptr);
    bound = BoundDateTimeText(true, ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, microsecond);
  }
  if (!value || (text && slot.Text == bound)) return value;
  return WithStoredValue(value, StoredPythonValue(slot));
}

// A GUID column of a table of SQLite's own read as SQLite keeps its values: a text as it is, 16
// bytes as their braced text carrying the bytes (python_stored_values.h).
PyObject* ReadStoredGuid(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  const auto* holder = static_cast<const TVariantObject*>(LoadPtr<TSharedObject>(r + c.Slot.ValueOffset));
  if (!holder) Py_RETURN_NONE;
  const TStoredSlot slot = StoredSlot(holder->Value);
  if (slot.StorageClass == SQLITE_TEXT) return StoredPythonValue(slot);
  if (slot.StorageClass != SQLITE_BLOB || slot.Text.size() != 16) throw Exception("unsupported value type");
  const std::string braced = GuidBytesText(reinterpret_cast<const uint8_t*>(slot.Text.data()));
  return WithStoredValue(PyUnicode_FromStringAndSize(braced.data(), static_cast<Py_ssize_t>(braced.size())),
                         StoredPythonValue(slot));
}

PyObject* ReadUnsupported(TPythonCursor&, const TColumnReader&, const uint8_t*) {
  throw Exception("unsupported value type");
}

TColumnReadFunction ReaderFor(DataType type, DataType subType);

// The day count of a date field that may hold the time of day a value of an attached DATE column
// names (TSQLiteRecordSet::DatesKeepTimes): a date, or a datetime where it has a time.
PyObject* ReadDateKeepingTime(TPythonCursor&, const TColumnReader& c, const uint8_t* r) {
  const double days = LoadLE<double>(r + c.Slot.ValueOffset);
  return DayCountObject(days, days == std::trunc(days) ? ptDate : ptDateTime);
}

// A field with a type-cast converter: converted into the cursor's buffer, then read in the
// mapped type's converter form (dates as day numbers from 0001-01-01, date-times as
// milliseconds).
PyObject* ReadMapped(TPythonCursor& cursor, const TColumnReader& c, const uint8_t* r) {
  TCRFieldDesc* field = c.Slot.Field;
  // A date or time cast to text: the text of the value the column reads as without the cast (its
  // fraction of a second, an attached DATE's time of day), which reads back as that value.
  const DataType stored = c.Slot.StoredType;
  if (IsCharCode(c.DataType) && (stored == dtDate || stored == dtTime || stored == dtDateTime ||
                                 stored == dtSQLTimeStamp || stored == dtInternal252 || stored == dtInternal251)) {
    const TColumnReadFunction read = stored == dtDate ? ReadDateKeepingTime : ReaderFor(stored, field->GetSubDataType());
    PyObject* value = read(cursor, c, r);
    if (!value) return nullptr;
    PyObject* text = PyObject_Str(value);
    Py_DECREF(value);
    return text;
  }
  // A text of a column typed by its values gives a bytes cast its bytes (the converters' image of a
  // text holds its terminating zero), and bytes give a text cast the text they are.
  if (c.Slot.StoredType == dtVariant) {
    const auto* holder = static_cast<const TVariantObject*>(LoadPtr<TSharedObject>(r + c.Slot.ValueOffset));
    const bool text = holder && holder->Value.Type() == varString;
    const bool bytes = holder && holder->Value.Type() == (varArray | varByte);
    if (text && (c.DataType == dtBytes || c.DataType == dtVarBytes)) {
      const std::string& value = holder->Value.AnsiText();
      return PyBytes_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
    }
    if (bytes && IsCharCode(c.DataType))
      return PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(holder->Value.Array()->Data()),
                                  static_cast<Py_ssize_t>(holder->Value.Array()->DataSize()), nullptr);
  }
  const size_t room = size_t(std::max(field->MappedLength, 0)) * 4 + 64;
  if (cursor.Buffer.size() < room) cursor.Buffer.resize(room);
  uint8_t* dest = cursor.Buffer.data();
  uint16_t len = SlotLength(c, r);
  const uint8_t* source = r + c.Slot.ValueOffset;
  TSQLTimeStamp stamp;
  if (c.Slot.StoredType == dtSQLTimeStamp || c.Slot.StoredType == dtInternal252) {
    // The field keeps microseconds; the converters take milliseconds, and drop none.
    std::memcpy(&stamp, source, sizeof stamp);
    if (stamp.Fractions % 1000 != 0)
      throw EDataValueError("Column " + field->Name + ": its value has digits past the millisecond, which the " +
                            "conversion of the type cast does not keep");
    stamp.Fractions /= 1000;
    source = reinterpret_cast<const uint8_t*>(&stamp);
  }
  cursor.RecordSet()->GetMappedFieldValue(field, source, len, dest, true);
  const TPythonType kind = TPythonModule::DataTypeToPythonType(c.DataType, field->GetSubDataType());
  switch (c.DataType) {
    case dtString:
    case dtFixedChar:
    case dtGuid: {
      size_t n = field->MappedIsSized ? len : std::strlen(reinterpret_cast<const char*>(dest));
      return TextObject(reinterpret_cast<const char*>(dest), n, false);
    }
    case dtInt8:
      return PyLong_FromLong(*reinterpret_cast<int8_t*>(dest));
    case dtInt16:
      return PyLong_FromLong(LoadLE<int16_t>(dest));
    case dtInt32:
      return PyLong_FromLong(LoadLE<int32_t>(dest));
    case dtInt64:
      return PyLong_FromLongLong(LoadLE<int64_t>(dest));
    case dtUInt8:
      return PyLong_FromUnsignedLong(*dest);
    case dtUInt16:
      return PyLong_FromUnsignedLong(LoadLE<uint16_t>(dest));
    case dtUInt32:
      return PyLong_FromUnsignedLong(LoadLE<uint32_t>(dest));
    case dtUInt64:
      return PyLong_FromUnsignedLongLong(LoadLE<uint64_t>(dest));
    case dtSingle:
      return PyFloat_FromDouble(LoadLE<float>(dest));
    case dtFloat:
    case dtExtended:
    case dtCurrency:
      return PyFloat_FromDouble(LoadLE<double>(dest));
    case dtBool:
      return PyBool_FromLong(LoadLE<int16_t>(dest) != 0);
    case dtDate:
      return DayCountObject(double(LoadLE<int32_t>(dest) - kDateDelta), kind);
    case dtTime:
      return DayCountObject(double(LoadLE<int32_t>(dest)) / kMSecsPerDay, kind);
    case dtDateTime: {
      const int64_t ms = static_cast<int64_t>(LoadLE<double>(dest));
      return DayCountObject(double(ms / kMSecsPerDay - kDateDelta) + double(ms % kMSecsPerDay) / kMSecsPerDay, kind);
    }
    case dtSQLTimeStamp:
    case dtInternal252: {
      TSQLTimeStamp ts;
      std::memcpy(&ts, dest, sizeof ts);
      return TimeStampObject(ts, kind, false);
    }
    case dtBytes:
    case dtVarBytes:
      return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(dest), len);
    default:
      throw Exception("unsupported value type");
  }
}

TColumnReadFunction ReaderFor(DataType type, DataType subType) {
  switch (type) {
    case dtString:
    case dtGuid:
      return ReadString;
    case dtExtString:
      return ReadExtString;
    case dtWideString:
      return ReadWideString;
    case dtExtWideString:
      return ReadExtWideString;
    case dtInt8:
      return ReadInteger<int8_t>;
    case dtInt16:
      return ReadInteger<int16_t>;
    case dtInt32:
      return ReadInteger<int32_t>;
    case dtInt64:
      return ReadInteger<int64_t>;
    case dtUInt8:
      return ReadInteger<uint8_t>;
    case dtUInt16:
      return ReadInteger<uint16_t>;
    case dtUInt32:
      return ReadInteger<uint32_t>;
    case dtUInt64:
      return ReadInteger<uint64_t>;
    case dtSingle:
      return ReadSingle;
    case dtFloat:
    case dtExtended:
    case dtCurrency:
      return ReadDouble;
    case dtBCD:
      return ReadBCD;
    case dtFmtBCD:
      return ReadFmtBCD;
    case dtDate:
      return ReadDayCount<ptDate>;
    case dtTime:
      return ReadDayCount<ptTime>;
    case dtDateTime:
      return ReadDayCount<ptDateTime>;
    case dtSQLTimeStamp:
      return subType == dtTime ? ReadTimeStamp<ptTime> : ReadTimeStamp<ptDateTime>;
    case dtInternal252:
      return ReadTimeStamp<ptTime>;
    case dtInternal251:
      return ReadTimeRecord;
    case dtBool:
      return ReadBool;
    case dtBytes:
      return ReadFixedBytes;
    case dtVarBytes:
      return ReadBytes;
    case dtExtVarBytes:
      return ReadExtBytes;
    case dtBlob:
      return ReadBlob;
    case dtMemo:
    case dtWideMemo:
      return ReadMemo;
    case dtVariant:
      return ReadValue;
    default:
      return ReadUnsupported;
  }
}

}  // namespace

void TPythonCursor::ClearColumns() {
  if (HoldsInterpreterLock())
    for (TColumnReader& c : columns_) Py_CLEAR(c.Name);
  columns_.clear();
  shapes_.clear();
}

bool TPythonCursor::ColumnsFit(const std::vector<TFieldSlot>& slots) const {
  size_t k = 0;
  for (const TFieldSlot& slot : slots) {
    if (!IsStoredField(slot.Field)) continue;
    if (k == shapes_.size() || !shapes_[k].Fits(slot)) return false;
    ++k;
  }
  return k == shapes_.size();
}

void TPythonCursor::BuildColumns() {
  std::vector<TFieldSlot>& slots = slots_;
  recordSet_->GetFieldSlots(slots);
  // Run again, a statement mostly gives the columns of its last run: readers and description stay.
  if (!columns_.empty() && description_ && ColumnsFit(slots)) return;
  std::vector<TColumnShape> shapes;
  for (const TFieldSlot& slot : slots)
    if (IsStoredField(slot.Field)) shapes.push_back(TColumnShape::Of(slot));
  ClearColumns();
  Py_CLEAR(description_);
  for (const TFieldSlot& slot : slots) {
    if (!IsStoredField(slot.Field)) continue;
    TColumnReader c;
    c.Slot = slot;
    c.DataType = slot.Mapped ? slot.Field->GetDataType() : slot.StoredType;
    // A column of a table of SQLite's own read as SQLite keeps its values names its type in the
    // sub data type (TColumnReading::Stored).
    const auto* lite = recordSet_->AsSQLiteRecordSet();
    const bool stored = !slot.Mapped && lite && lite->ColumnReading(slot.Field) == TColumnReading::Stored;
    c.Read = slot.Mapped ? ReadMapped
             : stored    ? (slot.Field->GetSubDataType() == dtGuid ? ReadStoredGuid : ReadStoredMoment)
                         : ReaderFor(slot.StoredType, slot.Field->GetSubDataType());
    // A dict row keys each column by its name in the description: a repeated name has the
    // record set's "_N" suffix there (ID, ID_1), so no column's value is lost.
    const std::string& name = slot.Field->Name;
    c.Name = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace");
    if (!c.Name) throw EOutOfMemory("Out of memory");
    columns_.push_back(c);
  }
  shapes_ = std::move(shapes);
  if (!description_) description_ = BuildDescription(*this, columns_);
}

PyObject* TPythonCursor::Description() const { return Py_NewRef(description_ ? description_ : Py_None); }

// A text the table's code page does not give: a DataError naming the table, the field and the
// row of the result, in place of the decoder's error.
void TPythonCursor::RaiseUndecodable(const TColumnReader& c) {
  const std::string reason = TakePythonErrorText();
  const TCRFieldDesc* field = c.Slot.Field;
  std::string message = "The value of field \"" + field->ActualName + "\"";
  if (field->TableInfo) message += " of table \"" + field->TableInfo->GetTableName() + "\"";
  message += " in row " + std::to_string(RowNumber + 1) + " of the result cannot be decoded";
  if (!reason.empty()) message += ": " + reason;
  RaiseError(&ErrorHandler, DbApiError::Data, message);
}

PyObject* TPythonCursor::BuildRow(const uint8_t* record) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(columns_.size());
  PyObject* row = RowType == rtList ? PyList_New(n) : RowType == rtDict ? PyDict_New() : PyTuple_New(n);
  if (!row) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const TColumnReader& c = columns_[static_cast<size_t>(i)];
    PyObject* value = record[c.Slot.NullOffset] == 1 ? Py_NewRef(Py_None) : c.Read(*this, c, record);
    if (!value) {
      Py_DECREF(row);
      if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) RaiseUndecodable(c);
      return nullptr;
    }
    if (RowType == rtDict) {
      const int rc = PyDict_SetItem(row, c.Name, value);
      Py_DECREF(value);
      if (rc < 0) {
        Py_DECREF(row);
        return nullptr;
      }
    } else if (RowType == rtList) {
      PyList_SET_ITEM(row, i, value);
    } else {
      PyTuple_SET_ITEM(row, i, value);
    }
  }
  return row;
}

PyObject* TPythonCursor::Fetch(int mode, int64_t count) {
  // A failing value leaves the position where the call started: no row is lost.
  TItemHeader* const start = position_;
  const int64_t startNumber = RowNumber;
  PyObject* list = mode == 0 ? nullptr : PyList_New(0);
  if (mode != 0 && !list) return nullptr;
  PyObject* single = nullptr;
  auto fail = [&] {
    Py_XDECREF(list);
    position_ = start;
    RowNumber = startNumber;
    return nullptr;
  };
  try {
    int64_t read = 0;
    TItemHeader* item = !recordSet_->Active ? nullptr : position_ ? position_->Next : recordSet_->FirstItem;
    while (item && (mode == 2 || read < (mode == 0 ? 1 : count))) {
      PyObject* row = BuildRow(recordSet_->ItemRecord(item));
      if (!row) return fail();
      if (mode == 0) {
        single = row;
      } else {
        const int rc = PyList_Append(list, row);
        Py_DECREF(row);
        if (rc < 0) return fail();
      }
      position_ = item;
      ++RowNumber;
      ++read;
      item = item->Next;
    }
    State = item ? pcsFetching : pcsFetched;
  } catch (const std::exception& e) {
    Py_XDECREF(single);
    fail();
    RaiseNativeError(&ErrorHandler, DbApiError::Operational, e);
    return nullptr;
  }
  if (mode == 0) return single ? single : Py_NewRef(Py_None);
  return list;
}

bool TPythonCursor::Scroll(int64_t value, bool absolute) {
  const int64_t target = absolute ? value : RowNumber + value;
  const int64_t rows = recordSet_->Active ? recordSet_->RecordCount : 0;
  if (target < 0 || target >= rows) {
    if (target != 0 || rows != 0) return false;
    position_ = nullptr;
    RowNumber = 0;
    State = pcsFetched;
    return true;
  }
  TItemHeader* item = nullptr;  // the row before the target
  int64_t number = 0;
  if (target >= RowNumber) {
    item = position_;
    number = RowNumber;
  }
  while (number < target) {
    item = item ? item->Next : recordSet_->FirstItem;
    ++number;
  }
  position_ = item;
  RowNumber = target;
  // The cursor stands within its rows now, as after a fetch: rownumber reports the position.
  State = pcsFetching;
  return true;
}

}  // namespace zbx
