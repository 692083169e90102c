#include "python/python_error.h"

#include <cctype>

#include "foundation/errors.h"
#include "python/python_consts.h"
#include "python/python_helpers.h"
#include "python/python_module.h"

namespace zbx {

bool TPythonErrorType::NoCase::operator()(const std::string& a, const std::string& b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

TPythonErrorType::~TPythonErrorType() {
  if (Py_IsInitialized())
    for (auto& [name, cls] : classes_) Py_DECREF(cls);
}

void TPythonErrorType::FillType(PyTypeObject& type) {
  FillCommon(type, ModuleName() + ".Error", sizeof(PyObject), {});
}

bool TPythonErrorType::InitType() {
  for (const TPythonExceptionDoc& e : PythonExceptionDocs())
    if (!(e.base ? AddExceptionWithBase(e.name, e.base, e.doc) : AddException(e.name, PyExc_Exception, e.doc)))
      return false;
  return true;
}

PyObject* TPythonErrorType::AddException(std::string_view name, PyObject* base, std::string_view doc) {
  const std::string key(name);
  if (classes_.count(key)) throw Exception("String \"" + key + "\" is already in the list");
  const std::string qualified = ModuleName() + "." + key;
  const std::string text(doc);
  PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), text.c_str(), base, nullptr);
  if (!cls) return nullptr;
  classes_.emplace(key, cls);
  order_.emplace_back(key, cls);
  return cls;
}

PyObject* TPythonErrorType::AddExceptionWithBase(std::string_view name, std::string_view baseName,
                                                 std::string_view doc) {
  PyObject* base = FindClass(baseName);
  return base ? AddException(name, base, doc) : nullptr;
}

PyObject* TPythonErrorType::FindClass(std::string_view name) const {
  const auto it = classes_.find(GetClassPrefix() + std::string(name));
  return it == classes_.end() ? nullptr : it->second;
}

PyObject* TPythonErrorType::CreateException(PyObject* exceptionClass, const std::exception& error) {
  PyObject* message = TextToPython(error.what());
  if (!message) return nullptr;
  PyObject* instance = PyObject_CallOneArg(exceptionClass, message);
  Py_DECREF(message);
  if (!instance) return nullptr;
  if (const auto* crError = dynamic_cast<const ECRError*>(&error))
    SetAttrText(instance, "error_code", std::to_string(crError->ErrorCode()));
  return instance;
}

PyObject* PythonErrorClass(std::string_view name) {
  TPythonErrorType* errors = PythonModuleType() ? PythonModuleType()->ErrorType() : nullptr;
  return errors ? errors->FindClass(name) : nullptr;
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
