// The code of python_helpers.h: the module's own types and objects and the library types that the classification
// recognises. Used within the Python binding.
#include "python/python_helpers.h"

namespace zbx {

TPythonKnownTypes& PythonKnownTypes() {
  static TPythonKnownTypes types;
  return types;
}

bool HoldsInterpreterLock() { return Py_IsInitialized() && PyGILState_Check(); }

void ReleaseRef(PyObject* object) {
  if (object && HoldsInterpreterLock()) Py_DECREF(object);
}

bool IsPythonList(PyObject* object) { return object && PyList_Check(object); }

namespace {

bool Is(PyTypeObject* type, PyTypeObject* base) { return base && PyType_IsSubtype(type, base); }

}  // namespace

TPythonType GetPythonTypeOfType(PyTypeObject* type) {
  // The commonest parameter types by identity first (a date-time is a date too, but not the date type
  // itself): each answers what its subtype test below would.
  if (type == &PyLong_Type) return ptLong;
  if (type == &PyUnicode_Type) return ptUnicode;
  if (type == &PyFloat_Type) return ptFloat;
  if (type == &PyBool_Type) return ptBool;
  const TPythonKnownTypes& k = PythonKnownTypes();
  if (k.DateTime && type == k.DateTime) return ptDateTime;
  if (k.Date && type == k.Date) return ptDate;
  if (Is(type, &PyType_Type)) return ptType;
  if (Is(type, &PyBool_Type)) return ptBool;
  if (Is(type, &PyLong_Type)) return ptLong;
  if (Is(type, &PyUnicode_Type)) return ptUnicode;
  if (Is(type, &PyFloat_Type)) return ptFloat;
  if (Is(type, &PyTuple_Type)) return ptTuple;
  if (Is(type, &PyList_Type)) return ptList;
  if (Is(type, &PyDict_Type)) return ptDict;
  if (Is(type, &PyBytes_Type)) return ptBytes;
  if (Is(type, k.Binary)) return ptBinary;
  if (Is(type, k.Array)) return ptArray;
  if (Is(type, k.DateTime)) return ptDateTime;
  if (Is(type, k.Date)) return ptDate;
  if (Is(type, k.Time)) return ptTime;
  if (Is(type, k.DbType)) return ptDbType;
  if (Is(type, k.Description)) return ptDescription;
  if (Is(type, k.Specific)) return ptSpecific;
  if (k.NaN && type == k.NaN) return ptNaN;
  if (k.Infinity && type == k.Infinity) return ptInfinity;
  if (k.NegInfinity && type == k.NegInfinity) return ptNegInfinity;
  if (type->tp_iternext) return ptIterator;
  return ptUnknown;
}

TPythonType GetPythonType(PyObject* object) {
  if (!object) return ptUnknown;
  if (object == Py_None) return ptNone;
  const TPythonKnownTypes& k = PythonKnownTypes();
  if (object == k.NaNObject) return ptNaN;
  if (object == k.InfinityObject) return ptInfinity;
  if (object == k.NegInfinityObject) return ptNegInfinity;
  const TPythonType kind = GetPythonTypeOfType(Py_TYPE(object));
  // The type's call slot, not an attribute lookup: classifying a value runs none of its code.
  if (kind == ptUnknown && PyCallable_Check(object)) return ptCallable;
  return kind;
}

std::string PyObjectToAnsi(PyObject* object) {
  if (!object || object == Py_None) return {};
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (!utf8) {
      PyErr_Clear();  // lone surrogates: no UTF-8 form
      return {};
    }
    return std::string(utf8, static_cast<size_t>(size));
  }
  if (PyBytes_Check(object)) return std::string(PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object)));
  return {};
}

void SetAttrText(PyObject* object, const char* name, std::string_view text) {
  PyObject* value = TextToPython(text);
  if (!value) {
    PyErr_Clear();
    return;
  }
  if (PyObject_SetAttrString(object, name, value) < 0) PyErr_Clear();
  Py_DECREF(value);
}

Py_ssize_t CountArgs(PyObject* args, PyObject* kwds) {
  Py_ssize_t n = 0;
  if (args && args != Py_None && PyTuple_Check(args)) n += PyTuple_GET_SIZE(args);
  if (kwds && kwds != Py_None && PyDict_Check(kwds)) n += PyDict_Size(kwds);
  return n;
}

PyObject* TextToPython(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace zbx
