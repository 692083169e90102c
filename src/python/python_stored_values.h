// Values read from a table of SQLite's own that carry the value as SQLite keeps it, and the text a
// time or date-time parameter binds as. Used by the cursor's fetch and parameter binding.
#pragma once
#include "python/python_api.h"

#include <string>

namespace zbx {

// A date, time, date-time or GUID read from a column of an attached database whose Python value
// would not bind back as the value stored (a date-time text with a "T" or written '.250', a
// Julian day, a GUID's 16 bytes) comes as an instance of a subclass of its class (`stored_date`,
// `stored_datetime`, `stored_time`, `stored_str`) whose attribute `stored` holds the value as
// SQLite keeps it (a str, a float, an int or bytes); a parameter binds that value in its place, so
// that the value read finds its row. Values made from it (by arithmetic, replace()) carry none.

// Makes the classes and adds them to the module; false with the Python error set.
bool AddStoredValueClasses(PyObject* module);
// `plain` (a date, datetime, time or str, taken over) as an instance of its stored-value class
// carrying `stored` (taken over): a new reference, or null with the error set.
PyObject* WithStoredValue(PyObject* plain, PyObject* stored);
// The value a parameter binds for `value`: a new reference to the stored value of an instance of
// these classes that carries one; null (no error set) for any other value.
PyObject* StoredValueOf(PyObject* value);

// The text a time or date-time parameter binds (the form SQLite's date functions take): the
// fields, and the fraction of the second to the microsecond without trailing zeros, as a DBF
// date-time field gives its milliseconds (12:30:00.5, 12:30:00.000006).
std::string BoundDateTimeText(bool withDate, int year, int month, int day, int hour, int minute, int second,
                              int microsecond);

}  // namespace zbx
