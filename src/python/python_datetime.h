// The datetime module's classes, through its C interface (the same objects as calling the classes, without a call
// per value). Used by python_module.h.
#pragma once
#include "python/python_api.h"

namespace zbx {

// The datetime module's classes, through its C interface (the same objects as calling the
// classes, without a call per value). Empty when the import fails.
class TPythonDateTime_CAPI {
public:
  // Imports datetime; false (with the import error cleared) when it fails.
  bool Create();

  PyTypeObject* DateType() const;
  PyTypeObject* DateTimeType() const;
  PyTypeObject* TimeType() const;
  bool Loaded() const;

  // New values, or null with the class's error (out-of-range parts, a tzinfo of another type).
  PyObject* MakeDate(int year, int month, int day) const;
  PyObject* MakeTime(int hour, int minute, int second, int microsecond, PyObject* tzinfo) const;
  PyObject* MakeDateTime(int year, int month, int day, int hour, int minute, int second, int microsecond,
                         PyObject* tzinfo) const;
  // `value` (a new reference, taken over; null passes) plus whole seconds, or null with the error.
  PyObject* AddSeconds(PyObject* value, int seconds) const;
};

}  // namespace zbx
