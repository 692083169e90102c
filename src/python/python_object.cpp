// The code of python_object.h: the native side of one Python object. Used within the Python binding.
#include "python/python_object.h"

#include <sqlite3.h>

#include <cstdlib>

#include "access/connection_string.h"
#include "foundation/errors.h"
#include "python/python_error.h"
#include "python/python_helpers.h"
#include "python/python_module.h"
#include "sqlengine/sqlite_error.h"
#include "typemap/db_type_info.h"

namespace zbx {

// ---------------------------------------------------------------------------------------
// Native objects and the error handler.

TPythonErrorHandler::TPythonErrorHandler(TPythonInformativeObject* owner) : owner_(owner), handler_(Py_NewRef(Py_None)) {}

// handler_ always holds an owned reference, at least to None, so it is released unconditionally
// here.
TPythonErrorHandler::~TPythonErrorHandler() { ReleaseRef(handler_); }

void TPythonErrorHandler::SetHandler(PyObject* handler) {
  // A null handler is stored as None, so handler_ is never null. The new reference is taken before
  // Py_XSETREF drops the old one, so setting the handler that is already set cannot free it.
  Py_XSETREF(handler_, Py_NewRef(handler ? handler : Py_None));
}

namespace {

// The connection and cursor objects an error is reported with (new references).
void ReportedObjects(const TPythonInformativeObject* owner, PyObject*& connection, PyObject*& cursor) {
  // A missing owner or missing reported object becomes None, and each result gets its own new
  // reference. The handler therefore always receives four non-null arguments, and the caller must
  // drop both references.
  connection = owner ? owner->ReportedConnection() : nullptr;
  cursor = owner ? owner->ReportedCursor() : nullptr;
  connection = Py_NewRef(connection ? connection : Py_None);
  cursor = Py_NewRef(cursor ? cursor : Py_None);
}

// Calls handler(connection, cursor, exceptionClass, value). Whether an exception ends up set is
// the handler's choice: it may raise, or return and leave none.
void CallHandler(PyObject* handler, const TPythonInformativeObject* owner, PyObject* exceptionClass,
                 PyObject* value) {
  PyObject *connection, *cursor;
  ReportedObjects(owner, connection, cursor);
  PyObject* result = PyObject_CallFunctionObjArgs(handler, connection, cursor, exceptionClass, value, nullptr);
  // The result is discarded. When the handler raised, result is null and its exception stays set
  // for the caller to see.
  Py_XDECREF(result);
  Py_DECREF(connection);
  Py_DECREF(cursor);
}

}  // namespace

// If the message cannot be converted, the conversion's own Python error is left set and neither
// the class nor the handler is used.
void TPythonErrorHandler::RaiseMessage(PyObject* exceptionClass, std::string_view message) {
  PyObject* text = TextToPython(message);
  if (!text) return;
  // With no handler the exception is set directly. Otherwise the handler gets the class and the
  // text instead of the exception being set.
  if (handler_ == Py_None) PyErr_SetObject(exceptionClass, text);
  else CallHandler(handler_, owner_, exceptionClass, text);
  Py_DECREF(text);
}

// The instance is borrowed: PyErr_SetObject and the handler call take their own references, so the
// caller still drops its own.
void TPythonErrorHandler::RaiseObject(PyObject* exceptionClass, PyObject* instance) {
  if (handler_ == Py_None) PyErr_SetObject(exceptionClass, instance);
  else CallHandler(handler_, owner_, exceptionClass, instance);
}

// The base versions refuse every cast; only objects that override them can take addtypecast.
void TPythonDbObject::AddTypeCast(int32_t, DataType, int32_t) {
  throw Exception("The AddTypeCast procedure must be overriden");
}

void TPythonDbObject::AddTypeCast(std::string_view, DataType, int32_t) {
  throw Exception("The AddTypeCast procedure must be overriden");
}

void TPythonDbObject::ClearTypeCast() { throw Exception("The ClearTypeCast procedure must be overriden"); }

// ---------------------------------------------------------------------------------------
// Type objects.

const char* TPythonCustomType::CopyCString(std::string_view text) {
  // Empty text yields null, which Python's definition tables read as no name or no doc. Otherwise
  // the copy is kept in strings_ and the tables point at it.
  if (text.empty()) return nullptr;
  return strings_.emplace_back(text).c_str();
}

// The last entry of methods_ is the zeroed terminator Python's tables need. It is overwritten with
// the new definition and a fresh terminator is appended.
void TPythonCustomType::AddMethod(std::string_view name, PyCFunction function, int flags, std::string_view doc) {
  methods_.back() = PyMethodDef{CopyCString(name), function, flags, CopyCString(doc)};
  methods_.emplace_back();
}

// calloc leaves every slot of the type object null, so only slots that FillType sets take effect.
// members_ and getSets_ start with one zeroed terminator each.
TPythonObjectType::TPythonObjectType(TPythonModuleType* owner)
    : owner_(owner), type_(static_cast<PyTypeObject*>(std::calloc(1, sizeof(PyTypeObject)))), members_(1),
      getSets_(1) {
  if (!type_) throw std::bad_alloc();
  // Raw memory has no object header, so the metatype and a reference count of 1 are written here
  // before PyType_Ready may see the object.
  Py_SET_TYPE(reinterpret_cast<PyObject*>(type_), &PyType_Type);
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(type_), 1);
}

// Same terminator pattern as AddMethod: the new entry replaces the trailing zeroed entry and a new
// one is appended.
void TPythonObjectType::AddMember(std::string_view name, int memberType, Py_ssize_t offset, int flags,
                                  std::string_view doc) {
  members_.back() = PyMemberDef{CopyCString(name), memberType, offset, flags, CopyCString(doc)};
  members_.emplace_back();
}

void TPythonObjectType::AddGetSet(std::string_view name, getter get, setter set, std::string_view doc,
                                  void* closure) {
  getSets_.back() = PyGetSetDef{CopyCString(name), get, set, CopyCString(doc), closure};
  getSets_.emplace_back();
}

// Py_TPFLAGS_BASETYPE lets Python code subclass the type.
void TPythonObjectType::FillCommon(PyTypeObject& type, std::string_view name, Py_ssize_t basicSize,
                                   std::string_view doc) {
  type.tp_name = CopyCString(name);
  type.tp_basicsize = basicSize;
  type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  type.tp_doc = CopyCString(doc);
}

// Runs after all AddMember and AddGetSet calls, because the type keeps pointers into these
// vectors. They must not grow afterwards, since growing could move their storage. On false,
// PyType_Ready's error is left set.
bool TPythonObjectType::InitType() {
  FillType(*type_);
  type_->tp_methods = Methods();
  type_->tp_members = members_.data();
  type_->tp_getset = getSets_.data();
  return PyType_Ready(type_) >= 0;
}

// Constructor arguments are ignored; PyType_GenericAlloc returns a zero-filled instance of the
// possibly derived type.
PyObject* TPythonObjectType::CreateInstance(PyTypeObject* type, PyObject*, PyObject*) {
  return PyType_GenericAlloc(type, 0);
}

// ---------------------------------------------------------------------------------------
// Sequences.

std::unique_ptr<TPythonSequence> TPythonSequence::CreateNew(TPythonType kind, Py_ssize_t count,
                                                            Py_ssize_t itemSize) {
  // Counts below one become one, so CreateNew(ptList, 0, 0) yields [None]. A negative itemSize is
  // treated as 0.
  if (count < 1) count = 1;
  if (itemSize < 0) itemSize = 0;
  PyObject* object;
  switch (kind) {
    case ptTuple:
      object = PyTuple_New(count);
      break;
    case ptList:
      object = PyList_New(count);
      break;
    case ptDict:
      object = PyDict_New();
      break;
    default:
      throw Exception("unsupported seqence type");
  }
  if (!object) throw EOutOfMemory("Out of memory");
  std::unique_ptr<TPythonSequence> s(new TPythonSequence(kind, object));
  // A dict starts empty and is filled by key through SetItemString, so its count is 0.
  s->count_ = kind == ptDict ? 0 : count;
  s->itemSize_ = itemSize;
  if (kind != ptDict) {
    for (Py_ssize_t i = 0; i < count; ++i) {
      // With itemSize 0 each slot is None. Otherwise each slot is a tuple of itemSize empty slots
      // for SetItem to fill, so CreateNew(ptList, 2, 3) gives a list of two 3-tuples.
      PyObject* item = itemSize == 0 ? Py_NewRef(Py_None) : PyTuple_New(itemSize);
      // On failure, s's destructor releases the partly filled container, including the items
      // already stored.
      if (!item) throw EOutOfMemory("Out of memory");
      if (kind == ptTuple) PyTuple_SET_ITEM(object, i, item);
      else PyList_SET_ITEM(object, i, item);
    }
  }
  return s;
}

namespace {

// A sequence with a length: a __getitem__ and a __len__ (a class of the caller's own, a deque).
bool HasLength(PyObject* object) {
  // Both checks are needed: a type with only a mapping length (mp_length) has no sq_length and is
  // not read by index.
  const PySequenceMethods* methods = Py_TYPE(object)->tp_as_sequence;
  return PySequence_Check(object) && methods != nullptr && methods->sq_length != nullptr;
}

// Bytes of another type (bytearray, memoryview): one value, as bytes are.
bool IsBytesLike(PyObject* object) { return PyByteArray_Check(object) || PyMemoryView_Check(object); }

// A new list of the len() items of a sequence, each by its index (as Python's sqlite3 reads a
// parameter sequence: items past the length are never asked for); null with the Python error set.
PyObject* ItemsByLength(PyObject* object) {
  // The length is read once, and items 0 to count-1 are then fetched by index. If any fetch fails,
  // the partial list is released and the error stays set.
  const Py_ssize_t count = PySequence_Size(object);
  if (count < 0) return nullptr;
  PyObject* list = PyList_New(count);
  if (!list) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PySequence_GetItem(object, i);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, i, item);
  }
  return list;
}

}  // namespace

// Only objects not classified as tuple, list, dict or array qualify, and bytes-like values are
// excluded because each is a single value.
bool TPythonSequence::ReadsByLength(PyObject* object) {
  const TPythonType kind = GetPythonType(object);
  return (kind == ptIterator || kind == ptUnknown) && !IsBytesLike(object) && HasLength(object);
}

std::unique_ptr<TPythonSequence> TPythonSequence::CreateFrom(PyObject* object) {
  // The sequence holds its own reference to object; Py_XNewRef passes null through.
  const TPythonType kind = GetPythonType(object);
  std::unique_ptr<TPythonSequence> s(new TPythonSequence(kind, Py_XNewRef(object)));
  switch (kind) {
    case ptUnknown:
      // A null object gives zero items; a bytearray or memoryview is one item, itself.
      if (!object || IsBytesLike(object)) {
        s->count_ = object ? 1 : 0;
      } else if (HasLength(object)) {
        // A sequence of another type (a deque, a row of a 2-D array): its len() items by index,
        // as a list.
        PyObject* list = ItemsByLength(object);
        if (!list) s->RaiseAddFailed();
        // RaiseAddFailed above throws on a null list, so only a real list replaces the original
        // here, and the original's reference is dropped.
        Py_SETREF(s->object_, list);
        s->kind_ = ptList;
        s->count_ = PyList_GET_SIZE(list);
      } else if (Py_TYPE(object)->tp_iter != nullptr) {
        // A set, a dict view: no order by which its items could be parameters.
        throw EParameterError("the parameters are a '" + std::string(Py_TYPE(object)->tp_name) +
                              "', which is no sequence: give them as a sequence (a tuple, a list) or a mapping");
      } else {
        s->count_ = 1;  // one value of a type a parameter may not take: refused by its type
      }
      break;
    case ptTuple:
      s->count_ = PyTuple_GET_SIZE(object);
      break;
    case ptList:
      s->count_ = PyList_GET_SIZE(object);
      break;
    case ptDict:
      // A dict's count is its number of pairs; items are then reached by position through ItemOf.
      s->count_ = PyDict_Size(object);
      break;
    case ptArray: {
      // An array's tolist() copies its values into a new list. A result that is not a list is
      // refused and dropped.
      PyObject* list = PyObject_CallMethod(object, "tolist", nullptr);
      if (!list) s->RaiseAddFailed();
      if (!PyList_Check(list)) {
        Py_XDECREF(list);
        throw Exception("cannot add an item to the " + std::string(PythonTypeNames[kind]));
      }
      Py_SETREF(s->object_, list);
      s->count_ = PyList_GET_SIZE(list);
      break;
    }
    case ptIterator: {
      // An iterator with a length is read by index. Otherwise PySequence_List consumes it, so a
      // generator is exhausted by this call.
      PyObject* list = HasLength(object) ? ItemsByLength(object) : PySequence_List(object);
      if (!list) s->RaiseAddFailed();
      Py_SETREF(s->object_, list);
      s->count_ = PyList_GET_SIZE(list);
      break;
    }
    default:
      // Any other single value counts as one item, and ItemOf returns the object itself.
      s->count_ = 1;
      break;
  }
  return s;
}

TPythonSequence::~TPythonSequence() { ReleaseRef(object_); }

void TPythonSequence::RaiseAddFailed() const {
  // An exception that the caller's code raised while the items were read (a generator's error,
  // KeyboardInterrupt, a refusal of the module's own) reaches the caller as it is.
  if (PyErr_Occurred()) throw EPythonError();
  // No Python error is pending, so a native exception naming the kind is thrown instead.
  throw Exception("cannot add an item to the " + std::string(PythonTypeNames[kind_]));
}

void TPythonSequence::Add(PyObject* value) {
  switch (kind_) {
    case ptTuple:
      // PyTuple_SetItem takes the reference to value even when it fails, so nothing is released
      // here. position_ is the next tuple slot and advances only on success.
      if (PyTuple_SetItem(object_, position_, value) < 0) RaiseAddFailed();
      break;
    case ptList:
    case ptArray:
    case ptIterator: {
      // PyList_Append does not take the reference, so it is dropped afterwards. Add takes
      // ownership of value in every branch.
      const int rc = PyList_Append(object_, value);
      Py_DECREF(value);
      if (rc < 0) RaiseAddFailed();
      break;
    }
    default:
      // For dicts and single values the value is discarded and position_ stays put.
      Py_XDECREF(value);
      return;
  }
  ++position_;
}

void TPythonSequence::SetItem(Py_ssize_t row, Py_ssize_t column, PyObject* value) {
  // Rows made by CreateNew are tuples, in a tuple or a list.
  int rc;
  // Rows made by CreateNew hold inner tuples: row picks the tuple, column its slot, so SetItem(1,
  // 2, v) on a list of 3-tuples fills list[1][2].
  if (itemSize_ != 0 && (kind_ == ptTuple || kind_ == ptList)) {
    PyObject* target = kind_ == ptTuple ? PyTuple_GetItem(object_, row) : PyList_GetItem(object_, row);
    // An out-of-range row leaves IndexError set and rc at -1, and value is released because
    // nothing took it. RaiseAddFailed then throws EPythonError.
    rc = target ? PyTuple_SetItem(target, column, value) : (Py_XDECREF(value), -1);
  } else if (kind_ == ptTuple) {
    // In a flat tuple or list, column is the index and row is ignored.
    rc = PyTuple_SetItem(object_, column, value);
  } else if (kind_ == ptList || kind_ == ptIterator || kind_ == ptArray) {
    rc = PyList_SetItem(object_, column, value);
  } else {
    Py_XDECREF(value);
    return;
  }
  if (rc < 0) RaiseAddFailed();
  ++position_;
}

void TPythonSequence::SetItemString(const char* key, PyObject* value) {
  if (kind_ != ptDict) {
    Py_XDECREF(value);
    return;
  }
  // PyDict_SetItemString does not take value's reference, so it is dropped whether the call
  // succeeds or not.
  const int rc = PyDict_SetItemString(object_, key, value);
  Py_DECREF(value);
  if (rc < 0) RaiseAddFailed();
}

// Tuple, list and dict items are returned as borrowed references owned by the container.
PyObject* TPythonSequence::ItemOf(Py_ssize_t index, std::string* key) {
  switch (kind_) {
    case ptNone:
      return Py_NewRef(Py_None);
    case ptTuple:
      return PyTuple_GetItem(object_, index);
    case ptList:
    case ptArray:
    case ptIterator:
      return PyList_GetItem(object_, index);
    case ptDict: {
      // A dict is walked in its own order, counting pairs until index is reached. Each call is
      // linear in the index, and the key is converted only when asked for.
      Py_ssize_t pos = 0, i = 0;
      PyObject *k, *v;
      while (PyDict_Next(object_, &pos, &k, &v)) {
        if (i++ == index) {
          if (key) *key = PyObjectToAnsi(k);
          return v;
        }
      }
      // An index past the last pair sets IndexError and returns null.
      PyErr_SetString(PyExc_IndexError, "index out of range");
      return nullptr;
    }
    default:
      // For a single value every index yields the object itself.
      return object_;
  }
}

PyObject* TPythonSequence::GetItem(Py_ssize_t index) { return ItemOf(index, nullptr); }

PyObject* TPythonSequence::GetItemWithKey(Py_ssize_t index, std::string& key) { return ItemOf(index, &key); }

// ---------------------------------------------------------------------------------------
// Raising.

namespace {

// The module's class of a kind (borrowed); ImportError with the message changed before the
// module is made.
PyObject* ClassOfKind(DbApiError kind, std::string& message) {
  // PythonErrorClass gives null until the module is made; then ImportError is used and the
  // caller's message is replaced.
  if (PyObject* cls = PythonErrorClass(kind)) return cls;
  message = "the module is not initialised";
  return PyExc_ImportError;
}

void Raise(TPythonErrorHandler* handler, PyObject* cls, std::string_view message) {
  if (handler) {
    handler->RaiseMessage(cls, message);
  } else if (PyObject* text = TextToPython(message)) {
    PyErr_SetObject(cls, text);
    Py_DECREF(text);
  }
}

}  // namespace

void RaiseError(TPythonErrorHandler* handler, DbApiError kind, std::string_view message) {
  std::string text(message);
  PyObject* cls = ClassOfKind(kind, text);
  Raise(handler, cls, text);
}

void RaiseNativeError(TPythonErrorHandler* handler, DbApiError kind, const std::exception& error) {
  // An EPythonError means a Python exception is already set, so nothing is raised over it.
  if (dynamic_cast<const EPythonError*>(&error) != nullptr) return;
  std::string text = NativeErrorText(error);
  // A value its target cannot hold is a DataError whichever call it surfaced from.
  if (dynamic_cast<const EDataValueError*>(&error) != nullptr) kind = DbApiError::Data;
  // The caller's mistakes: a parameter name no connection string takes, as a keyword argument of
  // connect() that names none.
  if (dynamic_cast<const ESeveralStatements*>(&error) != nullptr ||
      dynamic_cast<const EParameterError*>(&error) != nullptr ||
      dynamic_cast<const EUnknownConnectionParam*>(&error) != nullptr)
    kind = DbApiError::Programming;
  // A constraint of a table of SQLite's own that a change breaks (UNIQUE, NOT NULL, CHECK, a
  // foreign key, a trigger's RAISE): the relational integrity PEP 249's IntegrityError names, as in
  // Python's sqlite3. A refusal of the commit hook (a change no transaction may hold) is none.
  if (const auto* lite = dynamic_cast<const ESQLiteError*>(&error)) {
    // An extended SQLite code keeps its primary code in the low byte. SQLITE_CONSTRAINT_UNIQUE is
    // 2067, and 2067 & 0xFF is 19 (SQLITE_CONSTRAINT), so it becomes Integrity. The bare code 19
    // and the commit-hook and virtual-table constraint codes keep the kind passed in.
    const int32_t code = lite->ErrorCode();
    if ((code & 0xFF) == SQLITE_CONSTRAINT && code != SQLITE_CONSTRAINT && code != SQLITE_CONSTRAINT_COMMITHOOK &&
        code != SQLITE_CONSTRAINT_VTAB)
      kind = DbApiError::Integrity;
  }
  PyObject* cls = ClassOfKind(kind, text);
  // Before the module exists only a message can be raised, since no exception instance can be
  // built.
  if (cls == PyExc_ImportError) {
    Raise(handler, cls, text);
    return;
  }
  // If the instance cannot be built, its error is cleared and the plain message is raised under
  // the same class instead.
  PyObject* instance = CreatePythonException(cls, error);
  if (!instance) {
    PyErr_Clear();
    Raise(handler, cls, text);
    return;
  }
  RaiseClassObject(handler, cls, instance);
  Py_DECREF(instance);
}

void RaiseClassText(TPythonErrorHandler* handler, PyObject* exceptionClass, std::string_view message) {
  Raise(handler, exceptionClass, message);
}

// PyErr_Fetch takes and clears the pending error. Its str() replaces the fallback text only when
// both the conversion and the UTF-8 read succeed.
std::string TakePythonErrorText(std::string otherwise) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (PyObject* text = value ? PyObject_Str(value) : nullptr) {
    if (const char* utf8 = PyUnicode_AsUTF8(text)) otherwise = utf8;
    Py_DECREF(text);
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  // Clears any error that PyObject_Str or PyUnicode_AsUTF8 set while the text was read, so none is
  // left pending.
  PyErr_Clear();
  return otherwise;
}

void RaiseClassObject(TPythonErrorHandler* handler, PyObject* exceptionClass, PyObject* value) {
  if (handler) handler->RaiseObject(exceptionClass, value);
  else PyErr_SetObject(exceptionClass, value);
}

// ---------------------------------------------------------------------------------------
// addtypecast.

namespace {

struct CastTarget {
  DataType dataType = dtUnknown;
  int32_t size = 0;
  bool valid = false;
};

// An int N: a string of N characters; a Python type: its data type (size -1).
CastTarget ParseCastTarget(PyObject* target) {
  // Starts invalid: a missing target and any unaccepted kind stay invalid.
  CastTarget t;
  if (!target) return t;
  const TPythonType kind = GetPythonType(target);
  if (kind == ptLong) {
    // A value too large for long is cleared and gives an invalid target, not a Python error.
    const long n = PyLong_AsLong(target);
    if (n == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return t;
    }
    // Values outside int32 are refused; 20 becomes a string target of size 20.
    if (n < INT32_MIN || n > INT32_MAX) return t;
    return {dtString, static_cast<int32_t>(n), true};
  }
  if (kind == ptType) {
    // A Python type maps to its bound data type with size -1. A type with no mapping (dtUnknown)
    // is invalid.
    const DataType dataType = TPythonModule::PythonTypeToDataType(
        GetPythonTypeOfType(reinterpret_cast<PyTypeObject*>(target)), -1);
    if (dataType != dtUnknown) return {dataType, -1, true};
  }
  return t;
}

class TypeCastError : public std::exception {
public:
  // Only the pointer is kept, so the message must outlive the exception; every throw here passes a
  // string literal.
  explicit TypeCastError(const char* message) : message_(message) {}
  const char* what() const noexcept override { return message_; }

private:
  const char* message_;
};

void AddCastForCode(TPythonDbObject& object, long long code, const CastTarget& target) {
  // The code must fit in 16 bits and be registered, so -1, 70000 and unregistered codes are all
  // refused.
  if (code < 0 || code > UINT16_MAX || !DBTypeInfos().Find(static_cast<uint16_t>(code)))
    throw TypeCastError("invalid database type");
  object.AddTypeCast(static_cast<int32_t>(code), target.dataType, target.size);
}

void AddTypeCastSource(TPythonDbObject& object, PyObject* source, const CastTarget& target) {
  switch (GetPythonType(source)) {
    case ptLong: {
      // A value beyond long long is cleared and refused like an unknown code.
      const long long code = PyLong_AsLongLong(source);
      if (code == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        throw TypeCastError("invalid database type");
      }
      AddCastForCode(object, code, target);
      break;
    }
    case ptUnicode:
      // A string source names a database type; the override interprets the name.
      object.AddTypeCast(PyObjectToAnsi(source), target.dataType, target.size);
      break;
    case ptDescription:
      // The description-to-code hook may be unset, and then a description cannot be a source.
      if (!PythonKnownTypes().DescriptionDbType) throw TypeCastError("incorrect argument type");
      AddCastForCode(object, PythonKnownTypes().DescriptionDbType(source), target);
      break;
    default:
      throw TypeCastError("incorrect argument type");
  }
}

}  // namespace

PyObject* AddTypeCastFromArgs(TPythonDbObject& object, PyObject* args) {
  TPythonErrorHandler* handler = &object.ErrorHandler;
  // Accepts addtypecast(source) or addtypecast(source, target); anything else is a
  // ProgrammingError.
  const Py_ssize_t count = CountArgs(args, nullptr);
  if (count < 1 || count > 2) {
    RaiseError(handler, DbApiError::Programming, "incorrect number of arguments");
    return nullptr;
  }
  PyObject* source = PyTuple_GET_ITEM(args, 0);
  const TPythonType kind = GetPythonType(source);
  // With no second argument the target is invalid, and only a dict source is then allowed, since a
  // dict carries a target per key.
  const CastTarget target = ParseCastTarget(count == 2 ? PyTuple_GET_ITEM(args, 1) : nullptr);
  try {
    // For example, addtypecast(5) fails with "invalid python type", while addtypecast({5: 10})
    // casts code 5 to strings of 10 characters.
    if (!target.valid && kind != ptDict) throw TypeCastError("invalid python type");
    switch (kind) {
      case ptLong:
      case ptUnicode:
        AddTypeCastSource(object, source, target);
        break;
      case ptTuple:
      case ptList: {
        const std::unique_ptr<TPythonSequence> items = TPythonSequence::CreateFrom(source);
        // Every item gets the same target. A nested tuple or a float item is refused, and casts
        // already added before the failing item stay added.
        for (Py_ssize_t i = 0; i < items->Count(); ++i) AddTypeCastSource(object, items->GetItem(i), target);
        break;
      }
      case ptDict: {
        // Each pair as the dict holds it: no key is looked up, so no key's __hash__ or __eq__
        // runs (whose error a lookup would hide), and nothing here runs code that could change
        // the dict.
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(source, &pos, &key, &value)) {
          const CastTarget valueTarget = ParseCastTarget(value);
          if (!valueTarget.valid) throw TypeCastError("invalid python type");
          AddTypeCastSource(object, key, valueTarget);
        }
        break;
      }
      case ptDbType: {
        // Its pairs map codes to names; if DbTypeValues gives null, the loop is skipped and
        // nothing is added.
        PyObject* values = DbTypeValues(source);
        Py_ssize_t pos = 0;
        PyObject *code, *name;
        while (values && PyDict_Next(values, &pos, &code, &name)) {
          const long long n = PyLong_AsLongLong(code);
          // A key that is not an integer gives -1 with the error cleared, so AddCastForCode
          // refuses it as an invalid database type.
          if (n == -1 && PyErr_Occurred()) PyErr_Clear();
          AddCastForCode(object, n, target);
        }
        break;
      }
      default:
        throw TypeCastError("incorrect argument type");
    }
  } catch (const TypeCastError& e) {
    RaiseError(handler, DbApiError::Programming, e.what());
    return nullptr;
  } catch (const std::exception& e) {
    RaiseNativeError(handler, DbApiError::Operational, e);
    return nullptr;
  }
  // Success returns None, as a Python procedure does.
  Py_RETURN_NONE;
}

}  // namespace zbx
