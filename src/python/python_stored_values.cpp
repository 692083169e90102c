// The code of python_stored_values.h: values that carry the value as SQLite keeps it, and the text of time and
// date-time parameters. Used within the Python binding.
#include "python/python_stored_values.h"

#include <datetime.h>

#include <cstdio>

namespace zbx {
namespace {

// The classes (subclasses of date, datetime, time and str), made once with the module.
PyObject* storedDate = nullptr;
PyObject* storedDateTime = nullptr;
PyObject* storedTime = nullptr;
PyObject* storedText = nullptr;
PyObject* storedName = nullptr;  // "stored"

constexpr const char* kClassDoc =
    "A value read from a column of an attached database whose plain value would not bind back as\n"
    "the value stored there. `stored` is that value as SQLite keeps it, which a parameter binds.";

// The value an instance carries, kept in its __dict__ under "stored" (a str subclass has no
// room for slots); nullptr (no error set) where it carries none.
PyObject* CarriedValue(PyObject* value) {
  PyObject* dict = PyObject_GenericGetDict(value, nullptr);
  if (!dict) {
    PyErr_Clear();
    return nullptr;
  }
  PyObject* stored = PyDict_Check(dict) ? PyDict_GetItemWithError(dict, storedName) : nullptr;
  Py_XINCREF(stored);
  Py_DECREF(dict);
  if (!stored) PyErr_Clear();
  return stored;
}

// The getter of the read-only property `stored`: what the instance carries, else None.
PyObject* GetStored(PyObject*, PyObject* self) {
  PyObject* stored = CarriedValue(self);
  return stored ? stored : Py_NewRef(Py_None);
}

PyMethodDef storedGetter = {"stored", GetStored, METH_O, nullptr};

// A class `name` deriving from `base`, of the module zibex, whose `stored` is a read-only
// property (None where the instance carries nothing).
PyObject* MakeClass(const char* name, PyTypeObject* base) {
  PyObject* getter = PyCFunction_New(&storedGetter, nullptr);
  PyObject* property = getter ? PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyProperty_Type), "OOOs", getter,
                                                      Py_None, Py_None,
                                                      "The value as SQLite keeps it, which a parameter binds.")
                              : nullptr;
  Py_XDECREF(getter);
  if (!property) return nullptr;
  PyObject* cls = PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O){sOssss}", name, base,
                                        "stored", property, "__module__", "zibex", "__doc__", kClassDoc);
  Py_DECREF(property);
  return cls;
}

bool IsStoredValue(PyObject* value) {
  // The classes are heap types: a value of a built-in type is none of them.
  if (!PyType_HasFeature(Py_TYPE(value), Py_TPFLAGS_HEAPTYPE)) return false;
  for (PyObject* cls : {storedDate, storedDateTime, storedTime, storedText})
    if (cls && PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(cls))) return true;
  return false;
}

}  // namespace

bool AddStoredValueClasses(PyObject* module) {
  if (!storedDate) {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    if (!PyDateTimeAPI) return false;
    storedName = PyUnicode_InternFromString("stored");
    storedDate = MakeClass("stored_date", PyDateTimeAPI->DateType);
    storedDateTime = MakeClass("stored_datetime", PyDateTimeAPI->DateTimeType);
    storedTime = MakeClass("stored_time", PyDateTimeAPI->TimeType);
    storedText = MakeClass("stored_str", &PyUnicode_Type);
    if (!storedName || !storedDate || !storedDateTime || !storedTime || !storedText) {
      for (PyObject** made : {&storedName, &storedDate, &storedDateTime, &storedTime, &storedText}) Py_CLEAR(*made);
      return false;
    }
  }
  return PyModule_AddObjectRef(module, "stored_date", storedDate) == 0 &&
         PyModule_AddObjectRef(module, "stored_datetime", storedDateTime) == 0 &&
         PyModule_AddObjectRef(module, "stored_time", storedTime) == 0 &&
         PyModule_AddObjectRef(module, "stored_str", storedText) == 0;
}

PyObject* WithStoredValue(PyObject* plain, PyObject* stored) {
  PyObject* result = nullptr;
  if (plain && stored) {
    if (PyDateTime_CheckExact(plain)) {
      result = PyDateTimeAPI->DateTime_FromDateAndTime(
          PyDateTime_GET_YEAR(plain), PyDateTime_GET_MONTH(plain), PyDateTime_GET_DAY(plain),
          PyDateTime_DATE_GET_HOUR(plain), PyDateTime_DATE_GET_MINUTE(plain), PyDateTime_DATE_GET_SECOND(plain),
          PyDateTime_DATE_GET_MICROSECOND(plain), Py_None, reinterpret_cast<PyTypeObject*>(storedDateTime));
    } else if (PyDate_CheckExact(plain)) {
      result = PyDateTimeAPI->Date_FromDate(PyDateTime_GET_YEAR(plain), PyDateTime_GET_MONTH(plain),
                                            PyDateTime_GET_DAY(plain), reinterpret_cast<PyTypeObject*>(storedDate));
    } else if (PyTime_CheckExact(plain)) {
      result = PyDateTimeAPI->Time_FromTime(PyDateTime_TIME_GET_HOUR(plain), PyDateTime_TIME_GET_MINUTE(plain),
                                            PyDateTime_TIME_GET_SECOND(plain), PyDateTime_TIME_GET_MICROSECOND(plain),
                                            Py_None, reinterpret_cast<PyTypeObject*>(storedTime));
    } else if (PyUnicode_CheckExact(plain)) {
      result = PyObject_CallOneArg(storedText, plain);
    } else {
      PyErr_SetString(PyExc_TypeError, "no stored-value class for the value");
    }
    if (result) {
      PyObject* dict = PyObject_GenericGetDict(result, nullptr);
      if (!dict || PyDict_SetItem(dict, storedName, stored) < 0) Py_CLEAR(result);
      Py_XDECREF(dict);
    }
  }
  Py_XDECREF(plain);
  Py_XDECREF(stored);
  return result;
}

PyObject* StoredValueOf(PyObject* value) {
  if (!IsStoredValue(value)) return nullptr;
  // The value as the instance holds it: no code of a subclass runs.
  PyObject* stored = CarriedValue(value);
  if (stored == Py_None) Py_CLEAR(stored);
  return stored;
}

namespace {

// Writes `value` (0 <= value < 10^digits) in `digits` decimal digits with leading zeros.
char* PutDigits(char* out, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + digits;
}

}  // namespace

std::string BoundDateTimeText(bool withDate, int year, int month, int day, int hour, int minute, int second,
                              int microsecond) {
  char text[40];
  const auto inRange = [](int v, int below) { return v >= 0 && v < below; };
  if (!(inRange(year, 10000) && inRange(month, 100) && inRange(day, 100) && inRange(hour, 100) &&
        inRange(minute, 100) && inRange(second, 100) && inRange(microsecond, 1000000))) {
    int n = withDate ? std::snprintf(text, sizeof text, "%04d-%02d-%02d ", year, month, day) : 0;
    n += std::snprintf(text + n, sizeof text - size_t(n), "%02d:%02d:%02d", hour, minute, second);
    if (microsecond != 0) {
      n += std::snprintf(text + n, sizeof text - size_t(n), ".%06d", microsecond);
      while (text[n - 1] == '0') --n;
    }
    return std::string(text, size_t(n));
  }
  // The same text as "%04d-%02d-%02d %02d:%02d:%02d.%06d" without the fraction's trailing zeros.
  char* out = text;
  if (withDate) {
    out = PutDigits(out, year, 4);
    *out++ = '-';
    out = PutDigits(out, month, 2);
    *out++ = '-';
    out = PutDigits(out, day, 2);
    *out++ = ' ';
  }
  out = PutDigits(out, hour, 2);
  *out++ = ':';
  out = PutDigits(out, minute, 2);
  *out++ = ':';
  out = PutDigits(out, second, 2);
  if (microsecond != 0) {
    *out++ = '.';
    out = PutDigits(out, microsecond, 6);
    while (out[-1] == '0') --out;
  }
  return std::string(text, out);
}

}  // namespace zbx
