// The native side of one Python object. Used within the Python binding.
#pragma once
#include "python/python_api.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/data_type.h"
#include "foundation/errors.h"
#include "python/python_error_kind.h"
#include "python/python_types.h"

namespace zbx {

class TPythonInformativeObject;
class TPythonModuleType;

// The native side of one Python object; Object is borrowed (the Python object owns the
// native one and frees it in its tp_dealloc, or when it is closed).
class TPythonObject {
public:
  TPythonObject() = default;
  virtual ~TPythonObject() = default;
  TPythonObject(const TPythonObject&) = delete;
  TPythonObject& operator=(const TPythonObject&) = delete;

  PyObject* Object = nullptr;
};

// Reports errors of its owner: with no handler (None, the only state the module's
// attributes give) each error is raised as a Python exception; a callable handler receives
// (connection, cursor, exception class, message or instance) instead.
class TPythonErrorHandler {
public:
  explicit TPythonErrorHandler(TPythonInformativeObject* owner);
  ~TPythonErrorHandler();
  TPythonErrorHandler(const TPythonErrorHandler&) = delete;
  TPythonErrorHandler& operator=(const TPythonErrorHandler&) = delete;

  TPythonInformativeObject* Owner() const { return owner_; }
  PyObject* Handler() const { return handler_; }
  // Takes a new reference to the handler (a cursor copies its connection's).
  void SetHandler(PyObject* handler);

  void RaiseMessage(PyObject* exceptionClass, std::string_view message);
  void RaiseObject(PyObject* exceptionClass, PyObject* instance);

private:
  TPythonInformativeObject* owner_;
  PyObject* handler_;
};

// A native object that reports errors through its own handler. A connection answers its
// Python object as the reported connection; a cursor its own object and its connection's.
class TPythonInformativeObject : public TPythonObject {
public:
  TPythonInformativeObject() : ErrorHandler(this) {}

  virtual PyObject* ReportedConnection() const { return nullptr; }
  virtual PyObject* ReportedCursor() const { return nullptr; }

  TPythonErrorHandler ErrorHandler;
};

// A native object that keeps type-cast rules (connections and cursors override all three).
class TPythonDbObject : public TPythonInformativeObject {
public:
  virtual void AddTypeCast(int32_t dbType, DataType dataType, int32_t size);
  virtual void AddTypeCast(std::string_view fieldName, DataType dataType, int32_t size);
  virtual void ClearTypeCast();
};

// The method table of a module or type. Names and docs are owned copies; the table always
// ends with one all-zero entry, so its address changes as entries are added.
class TPythonCustomType {
public:
  TPythonCustomType() : methods_(1) {}
  virtual ~TPythonCustomType() = default;
  TPythonCustomType(const TPythonCustomType&) = delete;
  TPythonCustomType& operator=(const TPythonCustomType&) = delete;

  void AddMethod(std::string_view name, PyCFunction function, int flags, std::string_view doc);
  PyMethodDef* Methods() { return methods_.data(); }

protected:
  // An owned zero-terminated copy, or null for an empty text.
  const char* CopyCString(std::string_view text);

private:
  std::deque<std::string> strings_;
  std::vector<PyMethodDef> methods_;
};

// One Python type of the module. The type object is allocated zero-filled, holds one reference
// of its own like a statically declared type, and lives as long as the process (the interpreter
// never frees it, and instances may outlive any finalisation of ours).
class TPythonObjectType : public TPythonCustomType {
public:
  explicit TPythonObjectType(TPythonModuleType* owner);

  TPythonModuleType* Owner() const { return owner_; }
  PyTypeObject* Type() const { return type_; }

  void AddMember(std::string_view name, int memberType, Py_ssize_t offset, int flags, std::string_view doc);
  void AddGetSet(std::string_view name, getter get, setter set, std::string_view doc, void* closure);

  // Fills the type object (FillType) with the three tables and readies it.
  virtual bool InitType();
  // A new instance of `type` (this type or a Python subtype); the base allocates it with
  // PyType_GenericAlloc. Types whose objects point at a native object store it here.
  virtual PyObject* CreateInstance(PyTypeObject* type, PyObject* args, PyObject* kwds);

protected:
  // Name, size, doc, and the type's slots; the flags are DEFAULT | BASETYPE unless changed.
  virtual void FillType(PyTypeObject& type) = 0;
  void FillCommon(PyTypeObject& type, std::string_view name, Py_ssize_t basicSize, std::string_view doc);

private:
  TPythonModuleType* owner_;
  PyTypeObject* type_;
  std::vector<PyMemberDef> members_;
  std::vector<PyGetSetDef> getSets_;
};

// A type with sequence slots: FillType points tp_as_sequence at Sequence.
class TPythonSequenceType : public TPythonObjectType {
public:
  using TPythonObjectType::TPythonObjectType;

protected:
  PySequenceMethods Sequence{};
};

// Builds or walks a tuple, list or dict: rows, parameter sets, results. Holds one reference
// to the container; a caller that hands the container on takes its own reference first.
class TPythonSequence {
public:
  // A new container of `kind` (ptTuple, ptList, ptDict) with count items (at least 1), each
  // None, or a new tuple of itemSize items when itemSize > 0. Other kinds raise
  // "unsupported seqence type".
  static std::unique_ptr<TPythonSequence> CreateNew(TPythonType kind, Py_ssize_t count, Py_ssize_t itemSize);
  // Wraps an object: tuples, lists and dicts by their size, an array through its list, a
  // sequence with a length of another type (a class of the caller's, a deque) by its len() items,
  // an iterator drained into a list, None, bytes of any type or any other single object as one
  // item. An iterable that is no sequence (a set, a dict view) raises EParameterError.
  static std::unique_ptr<TPythonSequence> CreateFrom(PyObject* object);
  // Whether CreateFrom reads the object item by item up to its len().
  static bool ReadsByLength(PyObject* object);
  ~TPythonSequence();
  TPythonSequence(const TPythonSequence&) = delete;
  TPythonSequence& operator=(const TPythonSequence&) = delete;

  TPythonType Kind() const { return kind_; }
  PyObject* Object() const { return object_; }
  Py_ssize_t Count() const { return count_; }
  Py_ssize_t Position() const { return position_; }

  // The storing operations take over the caller's reference to the value.
  void Add(PyObject* value);
  void SetItem(Py_ssize_t row, Py_ssize_t column, PyObject* value);
  void SetItemString(const char* key, PyObject* value);
  // Borrowed items (a new reference for the None kind, which the caller releases).
  PyObject* GetItem(Py_ssize_t index);
  PyObject* GetItemWithKey(Py_ssize_t index, std::string& key);

private:
  TPythonSequence(TPythonType kind, PyObject* object) : kind_(kind), object_(object) {}
  [[noreturn]] void RaiseAddFailed() const;
  PyObject* ItemOf(Py_ssize_t index, std::string* key);

  TPythonType kind_;
  PyObject* object_;
  Py_ssize_t count_ = 0;
  Py_ssize_t itemSize_ = 0;
  Py_ssize_t position_ = 0;
};

// Parameters the statement cannot take as given (a count or a name that does not match, a value
// of a type no parameter takes): the DB-API's ProgrammingError, as in Python's sqlite3.
ZBX_DECLARE_EXCEPTION(EParameterError, Exception);

// Thrown where a Python error that the caller's code raised is to reach the caller as it is:
// RaiseNativeError (and CatchNative) leave it pending.
class EPythonError : public std::exception {
public:
  const char* what() const noexcept override { return "Python error"; }
};

// The text of the pending Python error (the str of its value), `otherwise` where there is none or it
// gives none; the error is cleared.
std::string TakePythonErrorText(std::string otherwise = "");

// The paths by which binding functions report errors. A null handler raises directly. The class
// is the module's DB-API exception of the kind given; a native exception that is a value its
// target cannot hold raises DataError, and more than one statement ProgrammingError, whatever
// kind the caller gave.
void RaiseError(TPythonErrorHandler* handler, DbApiError kind, std::string_view message);
void RaiseNativeError(TPythonErrorHandler* handler, DbApiError kind, const std::exception& error);
void RaiseClassText(TPythonErrorHandler* handler, PyObject* exceptionClass, std::string_view message);
void RaiseClassObject(TPythonErrorHandler* handler, PyObject* exceptionClass, PyObject* value);
// Runs a native action at a Python entry point: a native exception becomes the DB-API class of
// the kind given, a pending Python error passes. True when the action returned normally.
template <class F>
bool CatchNative(TPythonErrorHandler* handler, DbApiError kind, F&& action) {
  try {
    action();
    return true;
  } catch (const std::exception& e) {
    RaiseNativeError(handler, kind, e);
    return false;
  }
}

// The body of addtypecast of connections and cursors: new reference to None, or null with
// the error reported through the object's handler.
PyObject* AddTypeCastFromArgs(TPythonDbObject& object, PyObject* args);

}  // namespace zbx
