// The code of python_cursor.h: prepare, parameter binding and execute. Used within the Python binding.
#include "python/python_cursor.h"

#include <datetime.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "access/cr_command.h"
#include "access/cr_connection.h"
#include "access/cr_props.h"
#include "access/param_desc.h"
#include "foundation/ascii_text.h"
#include "foundation/bcd_variant.h"
#include "foundation/date_time_encoding.h"
#include "foundation/decimal_text.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/sql_timestamp.h"
#include "foundation/variant_convert.h"
#include "python/python_connection.h"
#include "python/python_dbf_link.h"
#include "python/python_helpers.h"
#include "python/python_module.h"
#include "python/python_stored_values.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_connection.h"
#include "sqlengine/sqlite_record_set.h"
#include "typemap/converter_manager.h"
#include "typemap/map_rules.h"

namespace zbx {

const char* const PythonCursorStateNames[pcsClosed + 1] = {"NEW",     "PREPARED", "PARAMETERS SET", "EXECUTED",
                                                           "FETCHING", "FETCHED",  "CLOSING",        "CLOSED"};

namespace {

// Raises the pending Python error (an overflow of an int, a bad str) as a native exception
// carrying its message; an int beyond 64 bits is a value out of range (the DB-API's DataError).
// MemoryError, and an exception that is no Exception (KeyboardInterrupt), stay as they are.
[[noreturn]] void RaisePythonError() {
  if (PyErr_Occurred() && (PyErr_ExceptionMatches(PyExc_MemoryError) || !PyErr_ExceptionMatches(PyExc_Exception)))
    throw EPythonError();
  const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError);
  const std::string text = TakePythonErrorText("unsupported value type");
  if (overflow) throw EDataValueError(text);
  throw Exception(text);
}

// Byte length of a parameter value: UTF-8 bytes of a str, the size of bytes and binary values.
int64_t ValueLength(PyObject* value, TPythonType kind) {
  switch (kind) {
    case ptUnicode: {
      Py_ssize_t size;
      if (!PyUnicode_AsUTF8AndSize(value, &size)) RaisePythonError();
      return size;
    }
    case ptBytes:
      return PyBytes_GET_SIZE(value);
    case ptBinary: {
      PyObject* bytes = reinterpret_cast<TPyBinaryObject*>(value)->value;
      return bytes ? PyBytes_GET_SIZE(bytes) : 0;
    }
    default:
      return 0;
  }
}

// The year of a date or date-time parameter. A subclass's value that is not equal to itself
// (pandas' NaT, whose fields hold 0001-01-01) names no moment: refused, never stored as year 1.
uint16_t DateYear(PyObject* v) {
  const TPythonKnownTypes& known = PythonKnownTypes();
  if (Py_TYPE(v) != known.Date && Py_TYPE(v) != known.DateTime && PyDateTime_GET_YEAR(v) == 1) {
    PyObject* same = PyObject_RichCompare(v, v, Py_EQ);
    const int truth = same ? PyObject_IsTrue(same) : -1;
    Py_XDECREF(same);
    if (truth < 0) RaisePythonError();
    if (truth == 0)
      throw EDataValueError("the " + std::string(Py_TYPE(v)->tp_name) + " value names no date: it is not equal to itself");
  }
  return static_cast<uint16_t>(PyDateTime_GET_YEAR(v));
}

// The text of a time or date-time value, its wall-clock fields.
std::string DateTimeText(PyObject* value, TPythonType kind) {
  if (kind == ptDateTime)
    return BoundDateTimeText(true, DateYear(value), PyDateTime_GET_MONTH(value), PyDateTime_GET_DAY(value),
                             PyDateTime_DATE_GET_HOUR(value), PyDateTime_DATE_GET_MINUTE(value),
                             PyDateTime_DATE_GET_SECOND(value), PyDateTime_DATE_GET_MICROSECOND(value));
  return BoundDateTimeText(false, 0, 0, 0, PyDateTime_TIME_GET_HOUR(value), PyDateTime_TIME_GET_MINUTE(value),
                           PyDateTime_TIME_GET_SECOND(value), PyDateTime_TIME_GET_MICROSECOND(value));
}

// A value in the storage form of its own data type, for the converter registry.
struct TRawValue {
  DataType Type = dtUnknown;
  std::string Bytes;
};

// The data type a value is bound as and its Variant. Dates are day counts; times and
// date-times their text (DateTimeText), which keeps their microseconds.
DataType ValueDataType(TPythonType kind, int64_t length) {
  if (kind == ptBinary) return dtBytes;
  if (kind == ptTime || kind == ptDateTime) return dtString;
  return TPythonModule::PythonTypeToDataType(kind, length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length));
}

Variant ValueToVariant(PyObject* value, TPythonType kind) {
  switch (kind) {
    case ptLong: {
      const long long v = PyLong_AsLongLong(value);
      if (v == -1 && PyErr_Occurred()) RaisePythonError();
      return Variant::FromInt64(v);
    }
    case ptBool:
      return Variant::FromBoolean(value == Py_True);
    case ptFloat:
      return Variant::FromDouble(PyFloat_AsDouble(value));
    case ptUnicode: {
      Py_ssize_t size;
      const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
      if (!utf8) RaisePythonError();
      return Variant::FromAnsiString(std::string_view(utf8, static_cast<size_t>(size)));
    }
    case ptBytes:
      return Variant::FromBytes(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(value)),
                                static_cast<size_t>(PyBytes_GET_SIZE(value)));
    case ptBinary: {
      PyObject* bytes = reinterpret_cast<TPyBinaryObject*>(value)->value;
      if (!bytes) return Variant::FromBytes(nullptr, 0);
      return Variant::FromBytes(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(bytes)),
                                static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    }
    case ptDate: {
      double date;
      if (!TryEncodeDateDays(DateYear(value), static_cast<uint16_t>(PyDateTime_GET_MONTH(value)),
                             static_cast<uint16_t>(PyDateTime_GET_DAY(value)), date))
        throw Exception("cannot create value from the datetime.date object");
      return Variant::FromDate(date);
    }
    case ptTime:
    case ptDateTime:
      return Variant::FromAnsiString(DateTimeText(value, kind));
    default:
      throw Exception("unsupported value type");
  }
}

// The storage form of a value for the converters (dates as day numbers from 0001-01-01 = 1).
TRawValue RawOf(PyObject* value, TPythonType kind, DataType type) {
  TRawValue raw;
  raw.Type = type;
  auto put = [&](const auto& v) { raw.Bytes.assign(reinterpret_cast<const char*>(&v), sizeof v); };
  switch (type) {
    case dtInt64: {
      const long long v = PyLong_AsLongLong(value);
      if (v == -1 && PyErr_Occurred()) RaisePythonError();
      put(static_cast<int64_t>(v));
      break;
    }
    case dtBool:
      put(static_cast<uint16_t>(value == Py_True ? 1 : 0));
      break;
    case dtFloat:
      put(PyFloat_AsDouble(value));
      break;
    case dtString:
    case dtMemo: {
      raw.Type = dtString;
      if (kind == ptTime || kind == ptDateTime) {
        raw.Bytes = DateTimeText(value, kind);
        break;
      }
      Py_ssize_t size;
      const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
      if (!utf8) RaisePythonError();
      raw.Bytes.assign(utf8, static_cast<size_t>(size));
      break;
    }
    case dtDate: {
      const double date = ValueToVariant(value, kind).AsDouble();
      put(static_cast<int32_t>(date) + kDateDelta);
      break;
    }
    default:
      throw Exception("invalid param type");
  }
  return raw;
}

bool SameFamily(DataType a, DataType b) {
  auto family = [](DataType t) {
    switch (t) {
      case dtString:
      case dtMemo:
        return 1;
      case dtBytes:
      case dtBlob:
        return 2;
      default:
        return 100 + int(t);
    }
  };
  return family(a) == family(b);
}

Variant RawToVariant(DataType type, const uint8_t* data, int32_t length) {
  switch (type) {
    case dtInt64: {
      int64_t v;
      std::memcpy(&v, data, sizeof v);
      return Variant::FromInt64(v);
    }
    case dtFloat: {
      double v;
      std::memcpy(&v, data, sizeof v);
      return Variant::FromDouble(v);
    }
    case dtBool: {
      uint16_t v;
      std::memcpy(&v, data, sizeof v);
      return Variant::FromBoolean(v != 0);
    }
    case dtDate: {
      int32_t v;
      std::memcpy(&v, data, sizeof v);
      return Variant::FromDate(double(v - kDateDelta));
    }
    case dtBytes:
      return Variant::FromBytes(data, static_cast<size_t>(length));
    default:
      return Variant::FromAnsiString(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
  }
}

// Whether the parameter is a "?" mark, which has no name of the caller's.
bool IsPositional(const TParamDesc& param) {
  const auto* lite = dynamic_cast<const TSQLiteParamDesc*>(&param);
  return lite != nullptr && lite->Positional;
}

// Whether an int lies beyond 64 bits: it is bound as its decimal text, SQLite having no wider
// integer (a wide N field takes the digits as they are).
bool IsWideInt(PyObject* value) {
  int overflow = 0;
  if (PyLong_AsLongLongAndOverflow(value, &overflow) == -1 && PyErr_Occurred()) RaisePythonError();
  return overflow != 0;
}

// The value an int beyond 64 bits binds, from its decimal text `digits`: a decimal, which binds
// as that text and counts as a number (a character field refuses it, as any int); the text itself
// where no decimal holds that many digits.
Variant WideIntVariant(PyObject* digits, TPythonType kind) {
  Variant text = ValueToVariant(digits, kind);
  Bcd number{};
  if (TryParseDecimalText(VarToAnsiText(text), number, u'.', u'\0')) return VarFMTBcdCreate(number);
  return text;
}

// The kind a value is bound as: its own, text for an int beyond 64 bits.
TPythonType BoundKind(PyObject* value) {
  const TPythonType kind = GetPythonType(value);
  return kind == ptLong && IsWideInt(value) ? ptUnicode : kind;
}

// Whether the values of some parameter, None aside, are bound as more than one kind (an int, then
// a float or an int beyond 64 bits): its rows cannot share one bound type.
bool MixesKinds(const std::vector<TParamSet>& sets) {
  for (size_t i = 0; !sets.empty() && i < sets.front().size(); ++i) {
    TPythonType seen = ptNone;
    for (const TParamSet& row : sets) {
      const TPythonType kind = BoundKind(row[i].Get());
      if (kind == ptNone) continue;
      if (seen != ptNone && kind != seen) return true;
      seen = kind;
    }
  }
  return false;
}

// The value a mapping gives for the parameter `name` (a new reference): its key of that name, else
// a key of the same name in another letter case; null when it has none. A key that is no str is
// passed over. An error of the caller's code (a key's __eq__) stays pending.
PyObject* LookUpParamValue(PyObject* mapping, const std::string& name) {
  PyObject* key = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr);
  if (!key) RaisePythonError();
  PyObject* value = Py_XNewRef(PyDict_GetItemWithError(mapping, key));
  Py_DECREF(key);
  if (value) return value;
  if (PyErr_Occurred()) throw EPythonError();
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(mapping, &pos, &k, &v)) {
    if (!PyUnicode_Check(k)) continue;
    Py_ssize_t size;
    const char* text = PyUnicode_AsUTF8AndSize(k, &size);
    if (!text) RaisePythonError();
    if (EqualsNoCase(std::string_view(text, static_cast<size_t>(size)), name)) return Py_NewRef(v);
  }
  return nullptr;
}

std::string WrongCount(int32_t expected, Py_ssize_t given) {
  return "incorrect number of parameter values, expected " + std::to_string(expected) + ", got " +
         std::to_string(given);
}

// The value a parameter binds (a new reference): bytes for a bytearray or a memoryview (as Python's
// sqlite3 binds them as blobs); with `stored` (a statement reading tables of SQLite's own and
// writing none of the folder's), the stored form of a value read that carries one, which finds the
// same stored value there (elsewhere the plain value it reads as); any other value itself.
TPyRef BoundValue(PyObject* value, bool stored) {
  if (PyObject* form = stored ? StoredValueOf(value) : nullptr) return TPyRef(form);
  if (!PyByteArray_Check(value) && !PyMemoryView_Check(value)) return TPyRef(Py_NewRef(value));
  PyObject* bytes = PyBytes_FromObject(value);
  if (!bytes) RaisePythonError();
  return TPyRef(bytes);
}

// The sets executemany reads, binds and writes at a time: memory stays flat in the number of sets
// (a generator of millions), and each batch's rows go to the tables before the next is read.
constexpr size_t kParamBatch = 10000;

}  // namespace

// ---------------------------------------------------------------------------------------

TPythonCursor::~TPythonCursor() {
  ClearColumns();
  if (HoldsInterpreterLock()) Py_CLEAR(description_);
}

PyObject* TPythonCursor::ReportedConnection() const { return ConnectionObject; }

const char* TPythonCursor::CallStopped() const {
  if (ConnectionClosed) return kClosedDuringCall;
  if (Connection && Connection->OpenedInAnotherProcess()) return kOpenedInAnotherProcess;
  return nullptr;
}

void TPythonCursor::Attach(TPythonConnection* connection, PyObject* connectionObject, std::string_view name) {
  Name = name;
  rowCount_ = -1;
  RowNumber = 0;
  Connection = connection;
  ConnectionObject = connectionObject;
  connection->AddCursor(this);
  ErrorHandler.SetHandler(connection->ErrorHandler.Handler());
  State = pcsNew;
}

std::unique_ptr<TCRRecordSet> TPythonCursor::NewRecordSet() const {
  TCRConnection* database = Connection->Database();
  std::unique_ptr<TCRRecordSet> recordSet = database->ClassType().GetRecordSetClass().Create();
  recordSet->SetConnection(database);
  recordSet->SetTrimFixedChar(true);
  recordSet->SetProp(prInlineValues, Variant::FromBoolean(false));
  recordSet->SetProp(prKeepLongStrings, Variant::FromBoolean(true));
  recordSet->SetProp(prFetchAll, Variant::FromBoolean(true));
  // A lookup's row or two fill a small first block; the blocks after it have the usual size.
  recordSet->FirstBlockRows = 4;
  // Rows are read here null indicator first: a NULL long value needs no object. Timestamps keep
  // a text's microseconds, which Python's values hold.
  if (auto* lite = dynamic_cast<TSQLiteRecordSet*>(recordSet.get())) {
    lite->LazyLongValues = true;
    lite->SubMilliseconds = TSubMilliseconds::Keep;
    lite->HoldReadBack = true;
    lite->KeepStoredForms = true;
    // An attached DATE column a type cast reads by its type keeps the time of day a value names.
    lite->DatesKeepTimes = true;
  }
  if (HasOwnCasts())
    for (int32_t i = 0; i < castRules_->Count(); ++i) {
      const TCRMapRule& rule = *castRules_->Items(i);
      recordSet->MapRules->AddRule(rule.FieldName, rule.DBType, rule.DBLengthMin, rule.DBLengthMax, rule.DBScaleMin,
                                   rule.DBScaleMax, rule.FieldType, rule.FieldLength, rule.FieldScale,
                                   rule.IgnoreErrors, rule.Format);
    }
  return recordSet;
}

TCRRecordSet* TPythonCursor::RecordSet() {
  if (!recordSet_) recordSet_ = NewRecordSet();
  return recordSet_.get();
}

bool TPythonCursor::HasOwnCasts() const { return castRules_ && castRules_->Count() > 0; }

bool TPythonCursor::CheckState(TCursorOperation operation) {
  const char* message = nullptr;
  if (State == pcsClosed) {
    RaiseError(&ErrorHandler, DbApiError::Interface, "the cursor already closed");
    return false;
  }
  if (!Connection) {
    // Made without its initialisation (a subclass whose __init__ skips the cursor's).
    RaiseError(&ErrorHandler, DbApiError::Interface, "the cursor is not initialized");
    return false;
  }
  if (Connection->OpenedInAnotherProcess()) {
    RaiseError(&ErrorHandler, DbApiError::Programming, kOpenedInAnotherProcess);
    return false;
  }
  if (Busy) {
    // A call from the running call's Python code (a parameter generator, a finaliser) or from
    // another thread meanwhile.
    RaiseError(&ErrorHandler, DbApiError::Programming, "the cursor is in use");
    return false;
  }
  if (operation == opExecute && !Name.empty() && State >= pcsExecuted)
    message = "named cursor can not be executed more than once";
  else if (operation == opFetch && State < pcsExecuted)
    message = "cannot fetch from a cursor which is not executed yet";
  else if (operation == opFetch && !HasResultSet())
    message = "the cursor does not return rows";
  if (!message) return true;
  RaiseError(&ErrorHandler, DbApiError::Programming, message);
  return false;
}

bool TPythonCursor::HasResultSet() const {
  if (!recordSet_) return false;
  TCRCommand* command = recordSet_->GetCommand();
  // A statement SQLite prepared says itself whether it gives rows: a PRAGMA that reports and
  // INSERT ... RETURNING do, WITH ... INSERT does not. executemany keeps no rows of a write.
  auto* lite = command->AsSQLiteCommand();
  if (lite && lite->GetStatement() != nullptr && lite->ResultKind != rkNone)
    return lite->ResultKind == rkColumns && !(runsMany_ && Writes());
  if (command->StatementType == stNotDetected && !command->SQL.empty()) command->DetectStatementType();
  const TCRStatementType type = command->StatementType;
  return type == stSelect || type == stEngineSpecific || type == stSelectNoFrom;
}

bool TPythonCursor::Writes() const {
  auto* command = recordSet_ && recordSet_->GetCommand() ? recordSet_->GetCommand()->AsSQLiteCommand() : nullptr;
  sqlite3_stmt* statement = command ? command->GetStatement() : nullptr;
  return statement && command->GetLiteConnection()->API->Writes(statement);
}

bool TPythonCursor::ChangesRows() const {
  auto* command = recordSet_ && recordSet_->GetCommand() ? recordSet_->GetCommand()->AsSQLiteCommand() : nullptr;
  return command && command->GetStatement() != nullptr && command->RowChange;
}

bool TPythonCursor::WorksOnRows() const {
  // A DBF statement has no SQLite statement; SQLite's own others (a pragma, a transaction, a
  // definition) may change what statements mean.
  auto* command = recordSet_ && recordSet_->GetCommand() ? recordSet_->GetCommand()->AsSQLiteCommand() : nullptr;
  if (!command || command->GetStatement() == nullptr || command->RowsReturningPragma) return false;
  const TCRStatementType type = command->StatementType;
  return type == stSelect || type == stSelectNoFrom || (type >= stInsert && type <= stUpdateReturning);
}

bool TPythonCursor::IsCacheable() const {
  if (!recordSet_ || !prepared_ || !Connection || Connection->Statements.Capacity() == 0) return false;
  return recordSet_->MapRules->Count() == 0 && conditions_ == Connection->StatementConditions() && WorksOnRows();
}

void TPythonCursor::ReleaseStatement() {
  if (!recordSet_) {
    ClearColumns();
    Py_CLEAR(description_);
    return;
  }
  recordSet_->Close();
  const bool cacheable = IsCacheable();
  if (!cacheable) {
    ClearColumns();
    Py_CLEAR(description_);
  }
  prepared_ = false;
  if (cacheable) {
    TCachedStatement statement{std::move(recordSet_), TResultColumns()};
    statement.Columns.Columns = std::move(columns_);
    statement.Columns.Shapes = std::move(shapes_);
    statement.Columns.Description = std::exchange(description_, nullptr);
    columns_.clear();
    shapes_.clear();
    Connection->Statements.Give(sql_, conditions_, std::move(statement));
    return;
  }
  recordSet_->UnPrepare();
  if (recordSet_->MapRules->Count() != 0) recordSet_.reset();
}

void TPythonCursor::PrepareStatement(std::string_view text) {
  // The result held goes below (closed, or freed with its record set), whether the new statement
  // prepares or not: nothing of it is fetched again, and a fetch before the next run is refused.
  position_ = nullptr;
  RowNumber = 0;
  if (State > pcsPrepared) State = pcsPrepared;
  // A statement the SQL engine did not prepare (a DBF statement) is recognised anew each time.
  // A change of the type casts or of a table's columns applies to the next execute, whatever
  // its text.
  const bool castsChanged = describedCasts_ != typeCastChanges_;
  describedCasts_ = typeCastChanges_;
  const TStatementConditions conditions = Connection->StatementConditions();
  if (recordSet_ && prepared_ && text == sql_ && !castsChanged && conditions == conditions_ &&
      recordSet_->GetCommand()->GetPrepared()) {
    // The same query again: the prepared statement is kept, its result closed.
    if (HasResultSet()) recordSet_->Close();
  } else {
    ReleaseStatement();
    sql_ = text;
    conditions_ = conditions;
    if (recordSet_ && HasOwnCasts()) recordSet_.reset();
    if (!recordSet_ && !HasOwnCasts()) {
      TCachedStatement statement = Connection->Statements.Take(text, conditions);
      recordSet_ = std::move(statement.RecordSet);
      prepared_ = recordSet_ != nullptr;
      if (prepared_) {
        // The readers and description of its last result, for a result that comes out the same.
        columns_ = std::move(statement.Columns.Columns);
        shapes_ = std::move(statement.Columns.Shapes);
        description_ = std::exchange(statement.Columns.Description, nullptr);
      }
    }
    if (!recordSet_) recordSet_ = NewRecordSet();
    if (!prepared_) recordSet_->SetSQL(text);
  }
  // One statement per execute, as Python's sqlite3: the statements after the first would run
  // unseen (their rows lost, a DBF table dropped behind the DBF engine's back).
  if (TCRCommand* command = recordSet_->GetCommand(); command && command->AsSQLiteCommand())
    command->AsSQLiteCommand()->SingleStatement = true;
  if (!prepared_) {
    recordSet_->Prepare();
    prepared_ = true;
    // Read after the prepare, which may declare tables again.
    conditions_ = Connection->StatementConditions();
  }
  State = pcsPrepared;
}

void TPythonCursor::SetInputSizes(PyObject* sizes) {
  inputSizes_.reset();
  if (sizes) inputSizes_ = TPythonSequence::CreateFrom(sizes);
}

TParamSource::TParamSource(PyObject* params, bool many) : Many(many) {
  // executemany takes any iterable, as Python's sqlite3: a tuple or list by index, an array
  // through its list, anything else through its iterator, a set at a time.
  const TPythonType kind = GetPythonType(params);
  if (!many || kind == ptTuple || kind == ptList || kind == ptArray) {
    Params = TPyRef(Py_NewRef(params));
    if (many) Sets = TPythonSequence::CreateFrom(params);
    return;
  }
  if (Py_TYPE(params)->tp_iter == nullptr && !PySequence_Check(params))
    throw EParameterError("executemany takes an iterable of parameter sets; '" +
                          std::string(Py_TYPE(params)->tp_name) + "' is not iterable");
  Params = TPyRef(PyObject_GetIter(params));
  if (!Params.Get()) throw EPythonError();
}

bool TPythonCursor::ReadParamSets(TParamSource& source, std::vector<TParamSet>& sets) {
  sets.clear();
  if (source.Done) return false;
  TParamDescs& descs = recordSet_->GetCommand()->Params;
  const int32_t count = descs.Count();
  const bool stored = BindsStoredForms(*recordSet_->GetCommand());
  // The next set object (a new reference), null at the end.
  const auto next = [&]() -> PyObject* {
    if (!source.Many) {
      source.Done = true;
      return Py_NewRef(source.Params.Get());
    }
    if (!source.Sets) {
      PyObject* item = PyIter_Next(source.Params.Get());  // the iterator
      if (!item && PyErr_Occurred()) throw EPythonError();
      return item;
    }
    TPythonSequence& outer = *source.Sets;
    if (source.Next >= outer.Count()) return nullptr;
    PyObject* item = outer.GetItem(source.Next++);
    if (!item) RaisePythonError();
    // The None kind's item is a new reference already.
    return outer.Kind() == ptNone ? item : Py_NewRef(item);
  };
  while (sets.size() < (source.Many ? kParamBatch : 1)) {
    const TPyRef item(next());
    if (!item.Get()) {
      source.Done = true;
      break;
    }
    // A sequence read by its length is measured first: one of another length reads none of its
    // items (as Python's sqlite3 compares len() first).
    if (TPythonSequence::ReadsByLength(item.Get())) {
      const Py_ssize_t length = PySequence_Size(item.Get());
      if (length < 0) throw EPythonError();
      if (length != count) throw EParameterError(WrongCount(count, length));
    }
    const std::unique_ptr<TPythonSequence> row = TPythonSequence::CreateFrom(item.Get());
    TParamSet& set = sets.emplace_back();
    set.reserve(static_cast<size_t>(count));
    if (row->Kind() == ptDict) {
      // By name, as in Python's sqlite3: each placeholder takes its name's value (a key of another
      // letter case where none is the same); keys no placeholder names are left alone.
      for (int32_t i = 0; i < count; ++i) {
        const TParamDesc& param = *descs.GetItem(i);
        if (IsPositional(param))
          throw EParameterError("parameter " + std::to_string(i + 1) +
                                " is a \"?\" and has no name, but the values are given by name (a mapping)");
        TPyRef value(LookUpParamValue(row->Object(), param.Name));
        if (!value.Get()) throw EParameterError("no value is given for the parameter :" + param.Name);
        set.push_back(BoundValue(value.Get(), stored));
      }
      continue;
    }
    if (row->Count() != count) throw EParameterError(WrongCount(count, row->Count()));
    for (Py_ssize_t i = 0; i < row->Count(); ++i) {
      PyObject* value = row->GetItem(i);
      if (!value) RaisePythonError();
      set.push_back(BoundValue(value, stored));
      if (row->Kind() == ptNone) Py_DECREF(value);
    }
  }
  return !sets.empty();
}

void TPythonCursor::ApplyParams(const std::vector<TParamSet>& sets, int32_t row) {
  TParamDescs& descs = recordSet_->GetCommand()->Params;
  const int32_t first = row < 0 ? 0 : row;
  const int32_t count = row < 0 ? static_cast<int32_t>(sets.size()) : 1;
  for (int32_t i = 0; i < descs.Count(); ++i) {
    TParamDesc* param = descs.GetItem(i);
    try {
      ApplyParam(param, i, sets, first, count);
    } catch (Exception& e) {
      // Named for the caller as Python's sqlite3 names it: by its place, and by its name.
      const std::string name = IsPositional(*param) ? std::string() : " (:" + param->Name + ")";
      e.SetMessage("parameter " + std::to_string(i + 1) + name + ": " + e.Message());
      throw;
    }
  }
}

void TPythonCursor::ApplyParam(TParamDesc* param, int32_t i, const std::vector<TParamSet>& sets, int32_t first,
                               int32_t count) {
  // The declared input size, then the first value that is not None, decide the type.
  TPythonType kind = ptUnknown;
  int64_t length = 0;
  if (inputSizes_) {
    PyObject* size = inputSizes_->GetItem(i);
    const TPythonType sizeKind = GetPythonType(size);
    if (sizeKind == ptLong) {
      kind = ptUnicode;
      length = PyLong_AsLongLong(size);
      if (length == -1 && PyErr_Occurred()) RaisePythonError();
    } else if (sizeKind == ptType) {
      kind = GetPythonTypeOfType(reinterpret_cast<PyTypeObject*>(size));
    } else if (sizeKind != ptNone) {
      throw Exception("invalid inputsize, must be an `int` or Type Object");
    }
  }
  std::vector<TPythonType> kinds(static_cast<size_t>(count));
  // An int beyond 64 bits goes as its decimal text; the rows share a parameter's type only where
  // its other ints are wide too (MixesKinds), or where an input size declared the type: a
  // declared int then takes the text as well.
  bool wideInt = false;
  std::vector<TPyRef> wideTexts(static_cast<size_t>(count));
  const auto valueOf = [&](int32_t j) {
    PyObject* text = wideTexts[static_cast<size_t>(j)].Get();
    return text != nullptr ? text : sets[static_cast<size_t>(first + j)][static_cast<size_t>(i)].Get();
  };
  for (int32_t j = 0; j < count; ++j) {
    PyObject* value = sets[static_cast<size_t>(first + j)][static_cast<size_t>(i)].Get();
    TPythonType valueKind = GetPythonType(value);
    if (valueKind == ptLong && IsWideInt(value)) {
      // The int's own digits: an int subclass's __str__ is the caller's code, not the value.
      wideTexts[static_cast<size_t>(j)] = TPyRef(PyNumber_ToBase(value, 10));
      value = wideTexts[static_cast<size_t>(j)].Get();
      if (value == nullptr) RaisePythonError();
      valueKind = ptUnicode;
      wideInt = true;
    }
    kinds[static_cast<size_t>(j)] = valueKind;
    if (kind == ptUnknown || (kind == ptNone && valueKind != ptUnknown)) kind = valueKind;
    length = std::max(length, ValueLength(value, valueKind));
  }
  if (wideInt && kind == ptLong) kind = ptUnicode;
  // A time or date-time parameter binds its text; a value of another kind (only a declared input
  // size gives one) is converted to the timestamp first, as the declared type.
  const bool stampText = kind == ptTime || kind == ptDateTime;
  const DataType dataType = ValueDataType(kind == ptBinary ? ptBytes : kind, length);
  param->SetDataType(dataType == dtBytes && kind == ptBinary ? dtBlob : dataType);
  // A date-time binds its text: the sub type tells what the text is (CREATE TABLE ... AS SELECT
  // types a column that is the parameter alone by it).
  param->SetSubDataType(kind == ptDateTime ? dtDateTime : dtUnknown);
  if (param->GetArraySize() != count) param->SetArraySize(count);
  for (int32_t j = 0; j < count; ++j) {
    PyObject* value = valueOf(j);
    const TPythonType valueKind = kinds[static_cast<size_t>(j)];
    const int32_t index = count > 1 ? j : 0;
    if (valueKind == ptNone) {
      param->SetItemValue(index, Variant::Null());
      continue;
    }
    const DataType valueType = ValueDataType(valueKind, ValueLength(value, valueKind));
    if (valueType == dtUnknown)
      throw EParameterError("type '" + std::string(Py_TYPE(value)->tp_name) + "' is not supported");
    if (stampText ? valueKind == kind : SameFamily(valueType, param->GetDataType())) {
      param->SetItemValue(index, wideTexts[static_cast<size_t>(j)].Get() != nullptr ? WideIntVariant(value, valueKind)
                                                                                  : ValueToVariant(value, valueKind));
      continue;
    }
    // Another kind than the parameter's: converted through the converter registry.
    const TRawValue raw = RawOf(value, valueKind, valueType);
    DataType target = stampText ? TPythonModule::PythonTypeToDataType(kind, 0) : param->GetDataType();
    if (target == dtMemo) target = dtString;
    if (target == dtBlob) target = dtBytes;
    TOnDemandConverter* converter =
        recordSet_->MapRules->GetConverterManager().GetOnDemandConverter(raw.Type, target);
    // Only a declared input size gives a row's value another type than its own.
    const auto refuse = [&] {
      throw EDataValueError("the " + std::string(Py_TYPE(value)->tp_name) + " value of row " +
                            std::to_string(first + j + 1) + " does not convert to the declared " +
                            (kind == ptUnicode ? "str" : PythonTypeNames[kind]));
    };
    if (!converter || !converter->ForwardConverter) refuse();
    Buffer.assign(std::max<size_t>(1024, raw.Bytes.size() * 4 + 64), 0);
    TConvertInfo info;
    info.StringHeap = recordSet_->StringHeap.Get();
    info.Source = raw.Bytes.data();
    info.SourceLength = static_cast<int32_t>(raw.Bytes.size());
    info.Dest = Buffer.data();
    info.DestLength = static_cast<int32_t>(Buffer.size());
    info.FormatSettings = &DefaultFormatSettings();
    if (converter->ForwardConverter(info) != csSuccess) refuse();
    if (!stampText) {
      param->SetItemValue(index, RawToVariant(target, Buffer.data(), info.DestLength));
      continue;
    }
    TSQLTimeStamp ts;
    std::memcpy(&ts, Buffer.data(), sizeof ts);
    param->SetItemValue(index, Variant::FromAnsiString(BoundDateTimeText(kind == ptDateTime, ts.Year, ts.Month,
                                                                         ts.Day, ts.Hour, ts.Minute, ts.Second,
                                                                         static_cast<int>(ts.Fractions) * 1000)));
  }
}

void TPythonCursor::ExecuteWithParams(const std::vector<TParamSet>& sets, bool first) {
  rowCount_ = -1;
  RowNumber = 0;
  position_ = nullptr;
  setsDone_ = 0;
  if (first) affected_ = 0;
  TCRCommand* command = recordSet_->GetCommand();
  auto rowsAffected = [&] {
    Variant value;
    command->GetProp(prRowsAffected, value);
    return value.IsEmpty() || value.IsNull() ? 0 : VarToInt64(value);
  };
  if (HasResultSet()) {
    try {
      if (!sets.empty()) ApplyParams(sets, static_cast<int32_t>(sets.size()) - 1);
      recordSet_->Open();
      // Columns typed by their values may differ from the last run's: made again when they do.
      BuildColumns();
      ConfirmReadBack();
    } catch (...) {
      if (auto* lite = recordSet_->AsSQLiteRecordSet()) lite->EndReadBack(false);
      ClearColumns();
      Py_CLEAR(description_);
      throw;
    }
  } else {
    ClearColumns();
    Py_CLEAR(description_);
    // Rows go to the statement together where every parameter binds one type for all of them;
    // else one by one, each value as its own type (as Python's sqlite3 binds them).
    if (sets.size() >= 2 && command->StatementType >= stInsert && command->StatementType <= stUpdateReturning &&
        (inputSizes_ || !MixesKinds(sets))) {
      ApplyParams(sets, -1);
      // The engine counts the rows of the batch it ran; each ran as a statement of its own, and
      // a failing one leaves the rows before it written (undone only with the transaction).
      command->BatchRowsDone = 0;
      try {
        recordSet_->ExecCommand(static_cast<int32_t>(sets.size()), 0);
      } catch (...) {
        // A database the connection attached undoes the batch's rows whole (SQLite's own
        // rollback): with one attached, which of them stay is not known.
        const size_t done = std::min(static_cast<size_t>(std::max(command->BatchRowsDone, 0)), sets.size());
        TCRConnection* database = Connection->Database();
        setsDone_ = done > 0 && (database == nullptr || AttachesDatabases(*database)) ? kSetsUnknown : done;
        affected_ += rowsAffected();
        throw;
      }
      setsDone_ = sets.size();
      affected_ += rowsAffected();
    } else {
      if (sets.empty()) {
        recordSet_->ExecCommand(1, 0);
        affected_ += rowsAffected();
      }
      for (size_t i = 0; i < sets.size(); ++i) {
        ApplyParams(sets, static_cast<int32_t>(i));
        recordSet_->ExecCommand(1, 0);
        setsDone_ = i + 1;
        affected_ += rowsAffected();
      }
    }
    // A statement with result columns run as a command (executemany of INSERT ... RETURNING)
    // stops at its first row, its writes done.
    auto* lite = command ? command->AsSQLiteCommand() : nullptr;
    if (lite) lite->ResetRows();
    // A statement of SQLite that changes no rows (a PRAGMA, a definition, a transaction
    // statement) has no count of them, as in Python's sqlite3; a DBF statement counts 0.
    rowCount_ = lite && lite->GetStatement() != nullptr && !lite->RowChange ? -1 : affected_;
  }
  State = pcsExecuted;
}

void TPythonCursor::ConfirmReadBack() {
  auto* lite = recordSet_ ? recordSet_->AsSQLiteRecordSet() : nullptr;
  if (!lite || !lite->ReadBackHeld()) return;
  // RowNumber counts the rows for the message of a value that cannot be decoded.
  try {
    for (TItemHeader* item = recordSet_->FirstItem; item; item = item->Next, ++RowNumber)
      if (!TPyRef(BuildRow(recordSet_->ItemRecord(item))).Get()) throw EPythonError();
  } catch (...) {
    RowNumber = 0;
    throw;
  }
  RowNumber = 0;
  lite->EndReadBack(true);
}

PyObject* TPythonCursor::ExecuteStatement(std::string_view text, PyObject* params, bool many) {
  // A statement that fails counts no rows (PEP 249, as Python's sqlite3), also one that fails
  // before it runs: never the count of the cursor's statement before.
  rowCount_ = -1;
  if (!CatchNative(&ErrorHandler, DbApiError::Operational, [&] { PrepareStatement(text); })) return nullptr;
  runsMany_ = many;
  // A query gives one result, which a run per parameter set would replace (Python's sqlite3
  // refuses it too); INSERT ... RETURNING and the other writes run.
  if (many && HasResultSet()) {
    RaiseError(&ErrorHandler, DbApiError::Programming, "executemany() can only execute DML statements.");
    return nullptr;
  }
  std::vector<TParamSet> sets;
  std::optional<TParamSource> source;
  if (params && !CatchNative(&ErrorHandler, DbApiError::Operational, [&] {
        const int32_t count = recordSet_->GetCommand()->Params.Count();
        if (inputSizes_ && inputSizes_->Count() != count)
          throw Exception("incorrect number of inputsizes, expected " + std::to_string(count));
        source.emplace(params, many);
        ReadParamSets(*source, sets);
      }))
    return nullptr;
  // The parameters' Python code, or another thread meanwhile, may have closed the connection (or
  // forked, and this is the child): nothing runs then.
  if (const char* stopped = CallStopped()) {
    RaiseError(&ErrorHandler, DbApiError::Programming, stopped);
    return nullptr;
  }
  if (!params) {
    // Placeholders with no parameter argument at all would bind NULL silently.
    const int32_t expected = recordSet_->GetCommand()->Params.Count();
    if (expected > 0) {
      RaiseError(&ErrorHandler, DbApiError::Programming,
                 "incorrect number of parameter values, expected " + std::to_string(expected) + ", got none");
      return nullptr;
    }
  }
  if (many && sets.empty()) {
    // executemany with no parameter sets runs nothing.
    rowCount_ = 0;
    affected_ = 0;
    State = pcsExecuted;
    return Py_NewRef(Object);
  }
  bool started = false;
  // The connection was closed (or the process forked) while later sets were read: the sets before
  // them stay written.
  const char* stoppedMidway = nullptr;
  // A statement other than a query or a change of rows (a definition, PACK ...) may change what
  // the cached statements mean: they go, whether it succeeds or not.
  const bool worksOnRows = WorksOnRows();
  bool ok = CatchNative(&ErrorHandler, DbApiError::Operational, [&] {
    if (!HasResultSet() || Writes()) started = Connection->BeginStatement();
    // executemany's sets a batch at a time: each batch is written before the next is read.
    // `wrote`: sets of the call went through.
    for (bool wrote = false;; wrote = true) {
      TColumnsChangedRetry changes;
      for (;;) {
        try {
          ExecuteWithParams(sets, !wrote);
          break;
        } catch (const EColumnsChanged&) {
          // Another program altered a table since the statement was prepared; nothing of the
          // failing set went through the old columns, and the sets before it (each run as a
          // statement of its own) stay written. The statement is prepared again (the table
          // declared again with the new columns) and runs the sets from the failing one on; again
          // while the program keeps altering it, for a while. Where it is not known which sets
          // stay, the change reaches the caller.
          prepared_ = false;
          if ((!sets.empty() && setsDone_ >= sets.size()) || !changes.Again()) throw;
          if (setsDone_ > 0) {
            sets.erase(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(setsDone_));
            wrote = true;
            // The values let go may run a finaliser that closed the connection.
            if ((stoppedMidway = CallStopped())) return;
          }
          // A transaction the call began holds nothing yet: it goes, and begins again. One that
          // holds sets of the call stays.
          if (started && !wrote) {
            started = false;
            Connection->EndStatement(false);
          }
          PrepareStatement(text);
          if (!started && (!HasResultSet() || Writes())) started = Connection->BeginStatement();
        }
      }
      if (!source || !ReadParamSets(*source, sets)) break;
      if ((stoppedMidway = CallStopped())) return;
    }
  });
  // The values go while the call still holds the cursor: a finaliser they run meets a busy one.
  sets.clear();
  source.reset();
  if (stoppedMidway) {
    RaiseError(&ErrorHandler, DbApiError::Programming, stoppedMidway);
    // The child of a fork touches nothing of the connection: its transaction is the parent's.
    if (stoppedMidway == kOpenedInAnotherProcess) return nullptr;
    ok = false;
  }
  if (!worksOnRows && Connection) Connection->Statements.Clear();
  if (ok && ChangesRows()) {
    Variant value;
    recordSet_->GetCommand()->GetProp(prLastInsertId, value);
    if (!value.IsEmpty() && !value.IsNull()) lastRowId_ = VarToInt64(value);
  }
  // A failing statement was undone, so the transaction it began holds nothing of it: it goes. That
  // of an executemany holds the sets before the failing one and stays, as one begun earlier would.
  if (started && !ok && !many) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    try {
      Connection->EndStatement(false);
    } catch (...) {
    }
    PyErr_Restore(type, value, traceback);
  }
  if (!ok) return nullptr;
  // A close while the result was described (a finaliser the collector ran) leaves no rows to
  // fetch; a statement that wrote keeps its success.
  if (ConnectionClosed && HasResultSet() && !Writes()) {
    RaiseError(&ErrorHandler, DbApiError::Programming, kClosedDuringCall);
    return nullptr;
  }
  return Py_NewRef(Object);
}

int64_t TPythonCursor::GetRowCount() const {
  if (HasResultSet() && State >= pcsExecuted && recordSet_->Active) {
    // A PRAGMA counts no rows, also one that reports some (as in Python's sqlite3).
    const TCRCommand* command = recordSet_->GetCommand();
    const auto* lite = command ? command->AsSQLiteCommand() : nullptr;
    return lite && lite->Pragma ? -1 : recordSet_->RecordCount;
  }
  return rowCount_;
}

PyObject* TPythonCursor::GetLastRowId() {
  if (!recordSet_) Py_RETURN_NONE;
  return PyLong_FromLongLong(lastRowId_);
}

void TPythonCursor::Close() {
  if (State == pcsClosing || State == pcsClosed) return;
  State = pcsClosing;
  inputSizes_.reset();
  try {
    // The statement goes back to the connection's cache while the cursor is still its cursor.
    if (Connection) ReleaseStatement();
  } catch (...) {
    recordSet_.reset();
    if (Connection) Connection->RemoveCursor(this);
    Connection = nullptr;
    State = pcsClosed;
    throw;
  }
  if (Connection) Connection->RemoveCursor(this);
  Connection = nullptr;
  std::unique_ptr<TCRRecordSet> recordSet = std::move(recordSet_);
  ClearColumns();
  Py_CLEAR(description_);
  State = pcsClosed;
  if (recordSet) {
    recordSet->Close();
    recordSet->UnPrepare();
  }
}

void TPythonCursor::AddTypeCast(int32_t dbType, DataType dataType, int32_t size) {
  if (!castRules_) castRules_ = Connection->Database()->ClassType().GetMapRulesClass()();
  ++typeCastChanges_;
  castRules_->AddRule("", static_cast<uint16_t>(dbType), -1, -1, -1, -1, dataType, size, -1, true, "");
}

void TPythonCursor::AddTypeCast(std::string_view fieldName, DataType dataType, int32_t size) {
  if (!castRules_) castRules_ = Connection->Database()->ClassType().GetMapRulesClass()();
  ++typeCastChanges_;
  castRules_->AddRule(fieldName, 0, -1, -1, -1, -1, dataType, size, -1, true, "");
}

void TPythonCursor::ClearTypeCast() {
  ++typeCastChanges_;
  if (castRules_) castRules_->Clear();
}

}  // namespace zbx
