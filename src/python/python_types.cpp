// The code of python_types.h: the kinds into which the binding classifies Python values. Used within the Python
// binding.
#include "python/python_types.h"

namespace zbx {

const char* const PythonTypeNames[kPythonTypeCount] = {
    "Unknown",     "None",     "type",          "int",      "float",       "Unicode",  "bytes",
    "binary",      "datetime.date", "datetime.time", "datetime.datetime", "bool", "tuple",
    "list",        "dict",     "array.array",   "dbtype",   "description", "callable", "iterator",
    "specific",    "NaN",      "Infinity",      "-Infinity", "Object",
};

}  // namespace zbx
