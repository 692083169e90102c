// The code of python_error.h: creates and holds the ten DB-API exception classes (Warning, Error, InterfaceError,
// DatabaseError and its six subclasses). Used by python_connection.cpp, python_module.h and python_object.cpp.
#include "python/python_error.h"

#include "foundation/errors.h"
#include "python/python_consts.h"
#include "python/python_helpers.h"
#include "python/python_module.h"

namespace zbx {

TPythonErrorType::~TPythonErrorType() {
  // References are released only while the interpreter is still initialised; after finalisation
  // they are left alone.
  if (Py_IsInitialized())
    for (PyObject* cls : byKind_) Py_XDECREF(cls);
}

void TPythonErrorType::FillType(PyTypeObject& type) {
  // The wrapper's own type gets no doc; the exception classes themselves are created in InitType.
  FillCommon(type, ModuleName() + ".Error", sizeof(PyObject), {});
}

bool TPythonErrorType::InitType() {
  for (const TPythonExceptionDoc& e : PythonExceptionDocs()) {
    // Each class needs its base to exist already, so PythonExceptionDocs must list a base before
    // its subclasses. A class with no base derives from Exception.
    PyObject* base = e.base ? Class(*e.base) : PyExc_Exception;
    if (!base) return false;
    const std::string qualified = ModuleName() + "." + e.name;
    PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), e.doc, base, nullptr);
    if (!cls) return false;
    // byKind_ serves lookups by DbApiError, and order_ keeps the names in creation order.
    byKind_[static_cast<size_t>(e.kind)] = cls;
    order_.emplace_back(e.name, cls);
  }
  return true;
}

PyObject* TPythonErrorType::CreateException(PyObject* exceptionClass, const std::exception& error) {
  PyObject* message = TextToPython(NativeErrorText(error));
  if (!message) return nullptr;
  // The exception is built with the native message as its only argument.
  PyObject* instance = PyObject_CallOneArg(exceptionClass, message);
  Py_DECREF(message);
  if (!instance) return nullptr;
  // ECRError exceptions also get an error_code attribute that holds the code as text.
  if (const auto* crError = dynamic_cast<const ECRError*>(&error))
    SetAttrText(instance, "error_code", std::to_string(crError->ErrorCode()));
  return instance;
}

std::string NativeErrorText(const std::exception& error) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  // The library's own exceptions give Message(); any other std::exception falls back to what().
  return own ? own->Message() : std::string(error.what());
}

PyObject* PythonErrorClass(DbApiError kind) {
  TPythonErrorType* errors = PythonModuleType() ? PythonModuleType()->ErrorType() : nullptr;
  // Null when the module or its error type does not exist yet.
  return errors ? errors->Class(kind) : nullptr;
}

PyObject* CreatePythonException(PyObject* exceptionClass, const std::exception& error) {
  TPythonErrorType* errors = PythonModuleType() ? PythonModuleType()->ErrorType() : nullptr;
  if (!errors) {
    PyErr_SetString(PyExc_ImportError, "the module is not initialised");
    return nullptr;
  }
  return errors->CreateException(exceptionClass, error);
}

}  // namespace zbx
