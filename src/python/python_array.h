// The array module's array class (one reference), empty when the import fails. Used by python_module.h.
#pragma once
#include "python/python_api.h"

namespace zbx {

// The array module's array class (one reference), empty when the import fails.
class TPythonArray_CAPI {
public:
  ~TPythonArray_CAPI();
  bool Create();
  PyObject* Array = nullptr;
};

}  // namespace zbx
