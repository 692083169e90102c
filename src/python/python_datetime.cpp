// The code of python_datetime.h: the datetime module's classes, through its C interface (the same objects as
// calling the classes, without a call per value). Used by python_module.h.
#include "python/python_datetime.h"

#include <datetime.h>

namespace zbx {

bool TPythonDateTime_CAPI::Create() {
  // PyDateTime_IMPORT fills the shared PyDateTimeAPI pointer. It runs only while that pointer is
  // null, so repeated Create calls do not import again.
  if (!PyDateTimeAPI) PyDateTime_IMPORT;
  if (PyDateTimeAPI) return true;
  // A failed import leaves an exception pending; it is cleared so the caller sees only false.
  PyErr_Clear();
  return false;
}

bool TPythonDateTime_CAPI::Loaded() const { return PyDateTimeAPI != nullptr; }
// Each type accessor returns null instead of dereferencing when the import has not succeeded.
PyTypeObject* TPythonDateTime_CAPI::DateType() const { return PyDateTimeAPI ? PyDateTimeAPI->DateType : nullptr; }
PyTypeObject* TPythonDateTime_CAPI::DateTimeType() const {
  return PyDateTimeAPI ? PyDateTimeAPI->DateTimeType : nullptr;
}
PyTypeObject* TPythonDateTime_CAPI::TimeType() const { return PyDateTimeAPI ? PyDateTimeAPI->TimeType : nullptr; }

namespace {

bool CheckLoaded() {
  if (PyDateTimeAPI) return true;
  // ImportError is set so the constructors below return null with an exception pending, as the C
  // API convention expects.
  PyErr_SetString(PyExc_ImportError, "the datetime module is not available");
  return false;
}

}  // namespace

PyObject* TPythonDateTime_CAPI::MakeDate(int year, int month, int day) const {
  if (!CheckLoaded()) return nullptr;
  return PyDateTimeAPI->Date_FromDate(year, month, day, PyDateTimeAPI->DateType);
}

PyObject* TPythonDateTime_CAPI::MakeTime(int hour, int minute, int second, int microsecond, PyObject* tzinfo) const {
  if (!CheckLoaded()) return nullptr;
  // A null tzinfo means a naive value; Py_None is passed because the C interface needs an object.
  return PyDateTimeAPI->Time_FromTime(hour, minute, second, microsecond, tzinfo ? tzinfo : Py_None,
                                      PyDateTimeAPI->TimeType);
}

PyObject* TPythonDateTime_CAPI::MakeDateTime(int year, int month, int day, int hour, int minute, int second,
                                             int microsecond, PyObject* tzinfo) const {
  if (!CheckLoaded()) return nullptr;
  return PyDateTimeAPI->DateTime_FromDateAndTime(year, month, day, hour, minute, second, microsecond,
                                                 tzinfo ? tzinfo : Py_None, PyDateTimeAPI->DateTimeType);
}

PyObject* TPythonDateTime_CAPI::AddSeconds(PyObject* value, int seconds) const {
  if (!value || !CheckLoaded()) return value;
  // The arguments are days, seconds, microseconds and normalise=1. Normalising folds the seconds
  // into days, so -60 becomes -1 day plus 86340 seconds.
  PyObject* delta = PyDateTimeAPI->Delta_FromDelta(0, seconds, 0, 1, PyDateTimeAPI->DeltaType);
  PyObject* sum = delta ? PyNumber_Add(value, delta) : nullptr;
  Py_XDECREF(delta);
  // Ownership of value was taken over, so its reference is released on every path past the first
  // check, including a failed addition.
  Py_DECREF(value);
  return sum;
}

}  // namespace zbx
