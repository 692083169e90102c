// The code of python_array.h: the array module's array class (one reference), empty when the import fails. Used by
// python_module.h.
#include "python/python_array.h"

namespace zbx {

TPythonArray_CAPI::~TPythonArray_CAPI() {
  if (Py_IsInitialized()) Py_XDECREF(Array);
}

bool TPythonArray_CAPI::Create() {
  PyObject* module = PyImport_ImportModule("array");
  if (!module) {
    PyErr_Clear();
    return false;
  }
  Array = PyObject_GetAttrString(module, "array");
  Py_DECREF(module);
  if (!Array) PyErr_Clear();
  return Array != nullptr;
}

}  // namespace zbx
