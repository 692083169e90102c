// The Python surface of the cursor: the type `cursor`, its methods and attributes.
#include "python/python_api.h"


#include "access/cr_command.h"
#include "python/python_connection.h"
#include "python/python_cursor.h"
#include "python/python_helpers.h"
#include "python/python_lock_wait.h"
#include "python/python_module.h"

namespace zbx {
namespace {

TPyCursorObject* AsCursor(PyObject* self) { return reinterpret_cast<TPyCursorObject*>(self); }

// The native connection of a cursor object's native cursor (null: none), for TConnectionUse.
TPythonConnection* ConnectionOfCursor(PyObject* self) {
  TPythonCursor* native = AsCursor(self)->native;
  return native ? native->Connection : nullptr;
}

// In the child of a fork, for the close or freeing of a cursor of a connection opened before it: the
// native cursor is left as the fork found it, never freed (its statement and its connection are the
// parent's), and the object is closed. False for any other cursor.
bool AbandonedInChild(PyObject* self) {
  TPythonCursor* native = AsCursor(self)->native;
  if (!native || !native->Connection || !native->Connection->OpenedInAnotherProcess()) return false;
  AsCursor(self)->native = nullptr;
  AsCursor(self)->closed = 1;
  return true;
}

// The native cursor when the state allows the operation; null with the error raised.
TPythonCursor* Checked(PyObject* self, TCursorOperation operation) {
  TPythonCursor* native = AsCursor(self)->native;
  if (!native) {
    RaiseError(PythonModuleErrorHandler(), DbApiError::Interface, "the cursor already closed");
    return nullptr;
  }
  return native->CheckState(operation) ? native : nullptr;
}

// One call of a cursor that may run the caller's Python code (a parameter generator, an
// argument's __index__, a finaliser the collector runs while a row is made, and other threads
// meanwhile): the cursor refuses other calls and its connection stays whole until the call
// ends; a connection closed meanwhile closes the cursor then.
class TCursorCall {
public:
  explicit TCursorCall(TPythonCursor* cursor) : cursor_(cursor), connection_(cursor->Connection) {
    cursor_->Busy = true;
    if (connection_) connection_->EnterCall();
  }
  ~TCursorCall() {
    // Unwound without the interpreter lock (a daemon thread ended during finalisation): the cursor
    // and its connection are left as they are.
    if (!HoldsInterpreterLock()) return;
    cursor_->Busy = false;
    if (cursor_->ConnectionClosed) CloseCursorObject(cursor_);
    if (connection_) TPythonConnection::LeaveCall(connection_);
  }
  TCursorCall(const TCursorCall&) = delete;
  TCursorCall& operator=(const TCursorCall&) = delete;

  // The rows a fetch made, or null with ProgrammingError when the connection was closed
  // meanwhile (or the process forked, and this is the child).
  PyObject* Rows(PyObject* rows) {
    if (!rows || StillOpen()) return rows;
    Py_DECREF(rows);
    return nullptr;
  }
  // False with ProgrammingError when the connection was closed meanwhile (or the process forked).
  bool StillOpen() {
    const char* stopped = cursor_->CallStopped();
    if (!stopped) return true;
    RaiseError(&cursor_->ErrorHandler, DbApiError::Programming, stopped);
    return false;
  }

private:
  TPythonCursor* cursor_;
  TPythonConnection* connection_;
};

// The text of a statement argument trimmed of characters below 33.
std::string TrimmedText(std::string text) {
  // Trims both ends; for example "  select 1\n" has size 11, so begin stops at 2 and end at 10,
  // leaving "select 1". A text of nothing but blanks comes out empty.
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) < 33) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) < 33) --end;
  // The tail is erased first so that the begin offset still points at the same character when the
  // head is erased.
  text.erase(end);
  text.erase(0, begin);
  return text;
}

// Py_XSETREF stores the new reference before it drops the old one, so description reads None from
// here until Finish sets a new value.
void ClearDescription(PyObject* self) { Py_XSETREF(AsCursor(self)->description, Py_NewRef(Py_None)); }

PyObject* Finish(PyObject* self, PyObject* result) {
  TPythonCursor* native = AsCursor(self)->native;
  // Description is replaced only when the execution succeeded and produced a result set; otherwise
  // it keeps the None that ClearDescription stored before the execution.
  if (result && native->HasResultSet()) Py_XSETREF(AsCursor(self)->description, native->Description());
  return result;
}

// execute and callproc: the first argument is the text, the rest the parameters.
PyObject* ExecuteArgs(PyObject* self, PyObject* args, bool procedure) {
  // The connection use covers the whole function, including the destructor of the call mark below,
  // which runs first.
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = Checked(self, opExecute);
  if (!native) return nullptr;
  // The busy mark is set before any argument is checked, so its destructor runs on every return
  // path below, the error paths included.
  TCursorCall call(native);
  const Py_ssize_t count = PyTuple_GET_SIZE(args);
  if (count == 0) {
    RaiseError(&native->ErrorHandler, DbApiError::Programming,
               procedure ? "no procedure specified" : "no query specified");
    return nullptr;
  }
  const char* invalid = procedure ? "invalid procedure specified" : "invalid query specified";
  PyObject* query = PyTuple_GET_ITEM(args, 0);
  // A first argument that is not a str is refused before the description is cleared, so the
  // previous result's description survives the error.
  if (GetPythonType(query) != ptUnicode) {
    RaiseError(&native->ErrorHandler, DbApiError::Programming, invalid);
    return nullptr;
  }
  ClearDescription(self);
  std::string text = TrimmedText(PyObjectToAnsi(query));
  if (text.empty()) {
    RaiseError(&native->ErrorHandler, DbApiError::Programming, invalid);
    return nullptr;
  }
  // For callproc the trimmed name is turned into the call text by the record set's command; a
  // native failure there becomes OperationalError.
  if (procedure &&
      !CatchNative(&native->ErrorHandler, DbApiError::Operational,
                   [&] { text = native->RecordSet()->GetCommand()->GetProcCallText(text); }))
    return nullptr;
  PyObject* params = nullptr;
  PyObject* rest = nullptr;
  // One parameter is passed as it is. Two or more are packed into a new tuple, so execute(q, 1, 2)
  // passes (1, 2). With only the text, params stays null.
  if (count == 2) {
    params = PyTuple_GET_ITEM(args, 1);
  } else if (count > 2) {
    // The slice is a new reference; it is released after ExecuteStatement returns, whether or not
    // that call succeeds.
    rest = PyTuple_GetSlice(args, 1, count);
    if (!rest) return nullptr;
    params = rest;
  }
  PyObject* result = native->ExecuteStatement(text, params, false);
  Py_XDECREF(rest);
  return Finish(self, result);
}

PyObject* CursorExecute(PyObject* self, PyObject* args) { return ExecuteArgs(self, args, false); }

PyObject* CursorCallProc(PyObject* self, PyObject* args) { return ExecuteArgs(self, args, true); }

PyObject* CursorExecuteMany(PyObject* self, PyObject* args) {
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = Checked(self, opExecute);
  if (!native) return nullptr;
  TCursorCall call(native);
  PyObject *query, *sets;
  // Unlike execute, the whole second argument goes to ExecuteStatement as one sequence of
  // parameter sets, with the many flag set.
  if (!PyArg_ParseTuple(args, "OO", &query, &sets)) return nullptr;
  ClearDescription(self);
  const std::string text = TrimmedText(PyObjectToAnsi(query));
  if (text.empty()) {
    RaiseError(&native->ErrorHandler, DbApiError::Programming, "cannot execute a cursor with an empty query");
    return nullptr;
  }
  return Finish(self, native->ExecuteStatement(text, sets, true));
}

PyObject* CursorSetInputSizes(PyObject* self, PyObject* args) {
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = Checked(self, opSetSizes);
  if (!native) return nullptr;
  const Py_ssize_t count = PyTuple_GET_SIZE(args);
  PyObject* sizes = nullptr;
  // A tuple first argument is taken as the sizes; otherwise the whole argument tuple is. Thus
  // setinputsizes((a, b)) and setinputsizes(a, b) hand over the same shape. With no arguments,
  // sizes stays null.
  if (count > 0) sizes = PyTuple_Check(PyTuple_GET_ITEM(args, 0)) ? PyTuple_GET_ITEM(args, 0) : args;
  if (!CatchNative(&native->ErrorHandler, DbApiError::Operational, [&] { native->SetInputSizes(sizes); }))
    return nullptr;
  Py_RETURN_NONE;
}

PyObject* CursorSetOutputSize(PyObject* self, PyObject* args) {
  TConnectionUse use(self, ConnectionOfCursor);
  if (!Checked(self, opSetSizes)) return nullptr;
  int size, column = 0;
  // The size and the optional column are parsed only to check their types. Neither value is used,
  // and None is returned.
  if (!PyArg_ParseTuple(args, "i|i", &size, &column)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* CursorClose(PyObject* self, PyObject*) {
  TConnectionUse use(self, ConnectionOfCursor);
  // In a fork child, close succeeds without a state check and without touching the parent's
  // statement.
  if (AbandonedInChild(self)) Py_RETURN_NONE;
  TPythonCursor* native = Checked(self, opClose);
  if (!native) return nullptr;
  // A native failure while closing becomes ProgrammingError. The object's closed flag is set only
  // when Close returned normally.
  if (!CatchNative(&native->ErrorHandler, DbApiError::Programming, [&] { native->Close(); })) return nullptr;
  AsCursor(self)->closed = 1;
  Py_RETURN_NONE;
}

PyObject* CursorFetchOne(PyObject* self, PyObject*) {
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = Checked(self, opFetch);
  if (!native) return nullptr;
  TCursorCall call(native);
  // The same single-row fetch backs fetchone and the iterator. Rows discards the row if the
  // connection was closed during the fetch.
  return call.Rows(native->Fetch(0, 1));
}

PyObject* CursorFetchMany(PyObject* self, PyObject* args, PyObject* kwds) {
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = Checked(self, opFetch);
  if (!native) return nullptr;
  TCursorCall call(native);
  static const char* keywords[] = {"size", nullptr};
  int size = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|i", const_cast<char**>(keywords), &size)) return nullptr;
  TPyCursorObject* o = AsCursor(self);
  // A missing or zero size falls back to arraysize. A non-positive arraysize is repaired to 1 in
  // the object itself, so it stays 1 afterwards. An explicit negative size reads one row; for
  // example, fetchmany(-3) returns at most one row.
  if (size == 0) {
    if (o->arraysize <= 0) o->arraysize = 1;
    size = o->arraysize;
  }
  if (size < 1) size = 1;
  return call.Rows(native->Fetch(1, size));
}

PyObject* CursorFetchAll(PyObject* self, PyObject*) {
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = Checked(self, opFetch);
  if (!native) return nullptr;
  TCursorCall call(native);
  return call.Rows(native->Fetch(2, 0));
}

PyObject* CursorIter(PyObject* self) {
  TConnectionUse use(self, ConnectionOfCursor);
  // Iteration returns the cursor itself after the fetch-state check; the rows then come from
  // tp_iternext.
  if (!Checked(self, opFetch)) return nullptr;
  return Py_NewRef(self);
}

PyObject* CursorIterNext(PyObject* self) {
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = Checked(self, opFetch);
  if (!native) return nullptr;
  TCursorCall call(native);
  PyObject* row = call.Rows(native->Fetch(0, 1));
  // A None row marks the end. Returning null with no exception set is how tp_iternext reports
  // exhaustion.
  if (row == Py_None) {
    Py_DECREF(row);
    return nullptr;
  }
  return row;
}

PyObject* CursorNext(PyObject* self, PyObject*) {
  TPythonCursor* native = AsCursor(self)->native;
  PyObject* row = CursorIterNext(self);
  // A row or a raised error passes through as it is. A null with no error means the rows ran out,
  // which next() turns into StopIteration.
  if (row || PyErr_Occurred()) return row;
  RaiseClassObject(native ? &native->ErrorHandler : nullptr, PyExc_StopIteration, self);
  return nullptr;
}

PyObject* CursorScroll(PyObject* self, PyObject* args, PyObject* kwds) {
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = Checked(self, opFetch);
  if (!native) return nullptr;
  // The value's __index__ runs with the cursor marked busy, as a fetch's size does.
  TCursorCall call(native);
  static const char* keywords[] = {"value", "mode", nullptr};
  int value;
  const char* mode = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "i|s", const_cast<char**>(keywords), &value, &mode)) return nullptr;
  // Parsing may have run the value's __index__, so the connection is checked again before the
  // cursor moves.
  if (!call.StillOpen()) return nullptr;
  // The mode is case-insensitive and defaults to relative; for example, "ABSOLUTE" selects
  // absolute positioning.
  std::string m = mode ? mode : "relative";
  for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (m != "relative" && m != "absolute") {
    RaiseError(&native->ErrorHandler, DbApiError::Programming, "invalid scroll mode");
    return nullptr;
  }
  bool ok = false;
  if (!CatchNative(&native->ErrorHandler, DbApiError::Operational,
                   [&] { ok = native->Scroll(value, m == "absolute"); }))
    return nullptr;
  // A native failure becomes OperationalError, while a false return from Scroll is reported as
  // IndexError.
  if (!ok) {
    RaiseClassText(&native->ErrorHandler, PyExc_IndexError, "invalid scroll value");
    return nullptr;
  }
  return Py_NewRef(self);
}

PyObject* CursorAddTypeCast(PyObject* self, PyObject* args) {
  TConnectionUse use(self, ConnectionOfCursor);
  // The add and clear type-cast methods use the same state check as close.
  TPythonCursor* native = Checked(self, opClose);
  if (!native) return nullptr;
  // The busy mark covers the argument handling inside AddTypeCastFromArgs, which receives the raw
  // argument tuple.
  TCursorCall call(native);
  return AddTypeCastFromArgs(*native, args);
}

PyObject* CursorClearTypeCast(PyObject* self, PyObject*) {
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = Checked(self, opClose);
  if (!native) return nullptr;
  if (!CatchNative(&native->ErrorHandler, DbApiError::Operational, [&] { native->ClearTypeCast(); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* GetConnection(PyObject* self, void*) {
  PyObject* connection = AsCursor(self)->connection;
  // Until CursorInit stores a connection, the field is null and the property reads None.
  return Py_NewRef(connection ? connection : Py_None);
}

PyObject* GetRowNumber(PyObject* self, void*) {
  TPythonCursor* native = AsCursor(self)->native;
  // rownumber is None when the cursor is closed or new. It is 0 after an execution whose rows are
  // not yet being fetched, and RowNumber once fetching has begun.
  if (!native || native->State == pcsClosed || native->State == pcsNew) Py_RETURN_NONE;
  const bool fetching = native->State == pcsFetching || native->State == pcsFetched;
  return PyLong_FromLongLong(fetching ? native->RowNumber : 0);
}

PyObject* GetRowCount(PyObject* self, void*) {
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = AsCursor(self)->native;
  // With no native cursor or a closed one, rowcount reads -1, the DB-API value for an unknown
  // count.
  if (!native || native->State == pcsClosed) return PyLong_FromLong(-1);
  return PyLong_FromLongLong(native->GetRowCount());
}

PyObject* GetLastRowId(PyObject* self, void*) {
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = AsCursor(self)->native;
  // lastrowid is None before any execution or after closing; a native failure while reading it
  // becomes OperationalError.
  if (!native || native->State == pcsClosed || native->State == pcsNew) Py_RETURN_NONE;
  PyObject* result = nullptr;
  if (!CatchNative(&native->ErrorHandler, DbApiError::Operational, [&] { result = native->GetLastRowId(); }))
    return nullptr;
  return result;
}

PyObject* GetRowType(PyObject* self, void*) {
  TPythonCursor* native = AsCursor(self)->native;
  // A cursor with no native part, such as one abandoned in a fork child, reports tuple.
  const TCursorRowType type = native ? native->RowType : rtTuple;
  switch (type) {
    case rtList:
      return Py_NewRef(reinterpret_cast<PyObject*>(&PyList_Type));
    case rtDict:
      return Py_NewRef(reinterpret_cast<PyObject*>(&PyDict_Type));
    case rtTuple:
      return Py_NewRef(reinterpret_cast<PyObject*>(&PyTuple_Type));
    default:
      RaiseError(native ? &native->ErrorHandler : nullptr, DbApiError::Programming, "invalid row type");
      return nullptr;
  }
}

int SetRowType(PyObject* self, PyObject* value, void*) {
  TConnectionUse use(self, ConnectionOfCursor);
  TPythonCursor* native = Checked(self, opClose);
  if (!native) return -1;
  std::string text;
  // A type object is matched by its tp_name, and a string is trimmed; both are compared
  // case-insensitively, so " Dict " selects dict. Any other value, including deletion (value
  // null), leaves text empty and raises.
  if (value && PyType_Check(value)) text = reinterpret_cast<PyTypeObject*>(value)->tp_name;
  else if (value && PyUnicode_Check(value)) text = TrimmedText(PyObjectToAnsi(value));
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text == "tuple") native->RowType = rtTuple;
  else if (text == "list") native->RowType = rtList;
  else if (text == "dict") native->RowType = rtDict;
  else {
    RaiseError(&native->ErrorHandler, DbApiError::Programming, "invalid row type");
    return -1;
  }
  return 0;
}

PyObject* CursorNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  // The module type is null until the module is initialised, so creating a cursor before then
  // raises ImportError.
  TPythonModuleType* moduleType = PythonModuleType();
  if (!moduleType) {
    PyErr_SetString(PyExc_ImportError, "the module is not initialised");
    return nullptr;
  }
  PyObject* result = nullptr;
  // If CreateInstance throws, CatchNative converts the exception into a Python error and result
  // stays null.
  CatchNative(PythonModuleErrorHandler(), DbApiError::Operational,
              [&] { result = moduleType->CursorType()->CreateInstance(type, args, kwds); });
  return result;
}

int CursorInit(PyObject* self, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"conn", "name", nullptr};
  PyObject* connection;
  PyObject* name = Py_None;
  PyTypeObject* connectionType = PythonModuleType()->ConnectionType()->Type();
  // "O!" requires the first argument to be an instance of the module's connection type.
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|O", const_cast<char**>(keywords), connectionType, &connection,
                                   &name))
    return -1;
  TPyCursorObject* o = AsCursor(self);
  TPythonCursor* native = o->native;
  // Only a fresh native cursor, still new and not attached to a connection, may be initialised, so
  // a second __init__ call raises.
  if (!native || native->State != pcsNew || native->Connection) {
    RaiseError(PythonModuleErrorHandler(), DbApiError::Programming, "the cursor is already initialized");
    return -1;
  }
  // A null connection ends init with -1 before any field of the object changes.
  TPythonConnection* conn = OpenConnectionOf(connection);
  if (!conn) return -1;
  // The description, connection and arraysize are set before Attach, so they stay set even if
  // Attach fails.
  Py_XSETREF(o->description, Py_NewRef(Py_None));
  Py_XSETREF(o->connection, Py_NewRef(connection));
  o->arraysize = 1;
  return CatchNative(&conn->ErrorHandler, DbApiError::Operational,
                     [&] { native->Attach(conn, connection, PyObjectToAnsi(name)); })
             ? 0
             : -1;
}

void CursorDealloc(PyObject* self) {
  TPyCursorObject* o = AsCursor(self);
  PyObject *type, *value, *traceback;
  // Any pending exception is saved, because clearing weak references or closing the cursor could
  // replace or clear it while the object is freed.
  PyErr_Fetch(&type, &value, &traceback);
  if (o->weakreflist) PyObject_ClearWeakRefs(self);
  {
    TConnectionUse use(self, ConnectionOfCursor);
    // After abandonment the native pointer is null, so the block below neither closes nor deletes
    // the parent's cursor.
    AbandonedInChild(self);
    if (TPythonCursor* native = o->native) {
      // The object drops the pointer before closing, so it never holds a cursor that is being
      // freed.
      o->native = nullptr;
      try {
        // Deallocation cannot report a failure, so any exception from Close is swallowed and the
        // native cursor is deleted regardless.
        native->Close();
      } catch (...) {
      }
      delete native;
    }
  }
  Py_CLEAR(o->description);
  Py_CLEAR(o->connection);
  // The saved exception is restored before the memory is freed, leaving the caller's error state
  // as it was on entry.
  PyErr_Restore(type, value, traceback);
  Py_TYPE(self)->tp_free(self);
}

PyObject* CursorRepr(PyObject* self) {
  TPythonCursor* native = AsCursor(self)->native;
  const TPythonCursorState state = native ? native->State : pcsClosed;
  // The state indexes the name table; a cursor without a native part shows as closed.
  return PyUnicode_FromFormat("<cursor object at %p; cursor state: %s>", self, PythonCursorStateNames[state]);
}

const char* const kCursorDoc =
    "The cursor class runs statements on a connection and hands out the rows of their results.\r\n"
    "Cursors are created with the connection's cursor() method.";

}  // namespace

void CloseCursorObject(TPythonCursor* cursor) {
  // While a call holds the cursor busy, the close is only recorded; the call's destructor performs
  // it once Busy is cleared.
  if (cursor->Busy) {
    cursor->ConnectionClosed = true;
    return;
  }
  try {
    cursor->Close();
  } catch (...) {
  }
  // Object may be null for a native cursor with no Python object, in which case only the native
  // close happens.
  if (cursor->Object) AsCursor(cursor->Object)->closed = 1;
}

TPythonCursorType::TPythonCursorType(TPythonModuleType* owner) : TPythonObjectType(owner) {
  AddMethod("callproc", CursorCallProc, METH_VARARGS,
            "Calls a stored procedure: DBF folders and SQLite have none, so it always raises.\r\n\r\nSYNTAX\r\n"
            "    callproc(procname[, parameters...])\r\n\r\nRETURN VALUE\r\n"
            "    None: raises OperationalError (ProgrammingError without a name).\r\n");
  AddMethod("setinputsizes", CursorSetInputSizes, METH_VARARGS,
            "Declares the types or sizes of the next statement's parameters.\r\n\r\nSYNTAX\r\n"
            "    setinputsizes(sizes)\r\n\r\nRETURN VALUE\r\n    None.\r\n");
  AddMethod("execute", CursorExecute, METH_VARARGS,
            "Prepares and executes a statement.\r\n\r\nSYNTAX\r\n    execute(operation[, parameters...])\r\n\r\n"
            "RETURN VALUE\r\n    The cursor.\r\n");
  AddMethod("executemany", CursorExecuteMany, METH_VARARGS,
            "Executes a statement once for every parameter set.\r\n\r\nSYNTAX\r\n"
            "    executemany(operation, seq_of_parameters)\r\n\r\nRETURN VALUE\r\n    The cursor.\r\n");
  AddMethod("close", CursorClose, METH_NOARGS,
            "Closes the cursor.\r\n\r\nSYNTAX\r\n    close()\r\n\r\nRETURN VALUE\r\n    None.\r\n");
  AddMethod("fetchone", CursorFetchOne, METH_NOARGS,
            "Fetches the next row.\r\n\r\nSYNTAX\r\n    fetchone()\r\n\r\nRETURN VALUE\r\n"
            "    The row, or None at the end.\r\n");
  // The keyword-taking function is cast through a plain function pointer to fit PyCFunction;
  // METH_KEYWORDS makes Python call it with the keyword dictionary.
  AddMethod("fetchmany", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CursorFetchMany)),
            METH_VARARGS | METH_KEYWORDS,
            "Fetches the next rows.\r\n\r\nSYNTAX\r\n    fetchmany([size])\r\n\r\nRETURN VALUE\r\n"
            "    A list of up to size rows (arraysize when size is not given).\r\n");
  AddMethod("fetchall", CursorFetchAll, METH_NOARGS,
            "Fetches every remaining row.\r\n\r\nSYNTAX\r\n    fetchall()\r\n\r\nRETURN VALUE\r\n"
            "    A list of rows.\r\n");
  AddMethod("next", CursorNext, METH_NOARGS,
            "Fetches the next row.\r\n\r\nSYNTAX\r\n    next()\r\n\r\nRETURN VALUE\r\n"
            "    The row; StopIteration at the end.\r\n");
  AddMethod("scroll", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CursorScroll)),
            METH_VARARGS | METH_KEYWORDS,
            "Moves within the result.\r\n\r\nSYNTAX\r\n    scroll(value[, mode])\r\n\r\nARGUMENTS\r\n"
            "    mode\r\n        \"relative\" (the default) or \"absolute\".\r\n\r\nRETURN VALUE\r\n    The cursor.\r\n");
  AddMethod("setoutputsize", CursorSetOutputSize, METH_VARARGS,
            "Does nothing.\r\n\r\nSYNTAX\r\n    setoutputsize(size[, column])\r\n\r\nRETURN VALUE\r\n    None.\r\n");
  AddMethod("addtypecast", CursorAddTypeCast, METH_VARARGS,
            "Adds type-cast rules for the cursor's next results.\r\n\r\nSYNTAX\r\n"
            "    addtypecast(source[, target])\r\n\r\nRETURN VALUE\r\n    None.\r\n");
  AddMethod("cleartypecast", CursorClearTypeCast, METH_NOARGS,
            "Removes the cursor's type-cast rules.\r\n\r\nSYNTAX\r\n    cleartypecast()\r\n\r\nRETURN VALUE\r\n"
            "    None.\r\n");
  // arraysize is writable from Python with any int; fetchmany repairs a non-positive value when it
  // reads it.
  AddMember("arraysize", T_INT, offsetof(TPyCursorObject, arraysize), 0, "The number of rows fetchmany() reads.");
  // description is read-only to Python and is changed only by the execute paths.
  AddMember("description", T_OBJECT, offsetof(TPyCursorObject, description), READONLY,
            "The descriptions of the result's columns, or None.");
  AddGetSet("connection", GetConnection, nullptr, "The cursor's connection.", nullptr);
  AddGetSet("rownumber", GetRowNumber, nullptr, "The index of the next row in the result.", nullptr);
  AddGetSet("rowcount", GetRowCount, nullptr, "The rows of the result or the rows the statement changed.", nullptr);
  AddGetSet("lastrowid", GetLastRowId, nullptr, "The row id of the last inserted row.", nullptr);
  // rowtype is the only attribute here with a setter; the others are computed on every read.
  AddGetSet("rowtype", GetRowType, SetRowType, "The type of the rows: tuple, list or dict.", nullptr);
}

void TPythonCursorType::FillType(PyTypeObject& type) {
  FillCommon(type, "cursor", sizeof(TPyCursorObject), kCursorDoc);
  type.tp_new = CursorNew;
  type.tp_init = CursorInit;
  type.tp_dealloc = CursorDealloc;
  type.tp_repr = CursorRepr;
  type.tp_iter = CursorIter;
  type.tp_iternext = CursorIterNext;
  // The weak-reference list offset lets Python create weak references to cursors; CursorDealloc
  // clears them.
  type.tp_weaklistoffset = offsetof(TPyCursorObject, weakreflist);
}

PyObject* TPythonCursorType::CreateInstance(PyTypeObject* type, PyObject*, PyObject*) {
  // The unique_ptr owns the native cursor until the Python object exists, so a failed allocation
  // frees it.
  auto native = std::make_unique<TPythonCursor>();
  PyObject* object = PyType_GenericAlloc(type, 0);
  if (!object) return nullptr;
  // The back pointer lets CloseCursorObject mark the Python object closed when the connection
  // closes the cursor.
  native->Object = object;
  AsCursor(object)->native = native.release();
  return object;
}

}  // namespace zbx
