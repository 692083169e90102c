#pragma once
#include "python/python_api.h"

#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "python/python_object.h"

namespace zbx {

// Creates and holds the ten DB-API exception classes (Warning, Error, InterfaceError,
// DatabaseError and its six subclasses), looked up by name without regard to case. Its own
// type object is never used as a type.
class TPythonErrorType : public TPythonObjectType {
public:
  using TPythonObjectType::TPythonObjectType;
  ~TPythonErrorType() override;

  // A text put before a class name when a class is looked up (none in this module).
  virtual std::string GetClassPrefix() const { return {}; }
  // An instance of the class for a native exception, its args the one message; an ECRError
  // gives it the attribute error_code, the code in decimal. Null with the error pending when
  // calling the class fails.
  virtual PyObject* CreateException(PyObject* exceptionClass, const std::exception& error);

  bool InitType() override;

  PyObject* FindClass(std::string_view name) const;  // borrowed, or null
  Py_ssize_t GetCount() const { return static_cast<Py_ssize_t>(order_.size()); }
  PyObject* GetClass(Py_ssize_t index) const { return order_[index].second; }
  const std::string& GetClassName(Py_ssize_t index) const { return order_[index].first; }

  PyObject* AddException(std::string_view name, PyObject* base, std::string_view doc);
  PyObject* AddExceptionWithBase(std::string_view name, std::string_view baseName, std::string_view doc);

protected:
  void FillType(PyTypeObject& type) override;

private:
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::map<std::string, PyObject*, NoCase> classes_;  // one reference each
  std::vector<std::pair<std::string, PyObject*>> order_;
};

// The module's DB-API exception class of a name (borrowed), or null.
PyObject* PythonErrorClass(std::string_view name);
// An instance of the class for a native exception (TPythonErrorType::CreateException).
PyObject* CreatePythonException(PyObject* exceptionClass, const std::exception& error);

}  // namespace zbx
