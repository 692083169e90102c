// Creates and holds the ten DB-API exception classes (Warning, Error, InterfaceError, DatabaseError and its six
// subclasses). Used by python_connection.cpp, python_module.h and python_object.cpp.
#pragma once
#include "python/python_api.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "python/python_error_kind.h"
#include "python/python_object.h"

namespace zbx {

// Creates and holds the ten DB-API exception classes (Warning, Error, InterfaceError,
// DatabaseError and its six subclasses): the module state through which every binding error is
// raised, looked up by kind. Its own type object is never used as a type.
class TPythonErrorType : public TPythonObjectType {
public:
  using TPythonObjectType::TPythonObjectType;
  ~TPythonErrorType() override;

  // An instance of the class for a native exception, its args the one message; an ECRError
  // gives it the attribute error_code, the code in decimal. Null with the error pending when
  // calling the class fails.
  virtual PyObject* CreateException(PyObject* exceptionClass, const std::exception& error);

  bool InitType() override;

  PyObject* Class(DbApiError kind) const { return byKind_[static_cast<size_t>(kind)]; }  // borrowed, or null
  Py_ssize_t GetCount() const { return static_cast<Py_ssize_t>(order_.size()); }
  PyObject* GetClass(Py_ssize_t index) const { return order_[index].second; }
  const std::string& GetClassName(Py_ssize_t index) const { return order_[index].first; }

protected:
  void FillType(PyTypeObject& type) override;

private:
  std::array<PyObject*, kDbApiErrorCount> byKind_{};  // one reference each
  std::vector<std::pair<std::string, PyObject*>> order_;
};

// The module's DB-API exception class of a kind (borrowed), or null before the module is made.
PyObject* PythonErrorClass(DbApiError kind);
// An instance of the class for a native exception (TPythonErrorType::CreateException).
PyObject* CreatePythonException(PyObject* exceptionClass, const std::exception& error);
// The whole message of a native exception: a library exception's text may hold a NUL (a value
// named in it), where what() would end.
std::string NativeErrorText(const std::exception& error);

}  // namespace zbx
