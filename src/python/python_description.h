// The type `description`: a sequence of seven items. Used by python_cursor_fetch.cpp and python_module.h.
#pragma once
#include "python/python_api.h"

#include <vector>

#include "python/python_object.h"

namespace zbx {

class TPythonCursor;
struct TColumnReader;

// A description object: one column of a result.
struct TPyDescriptionObject {
  PyObject_HEAD
  char* name;
  int type_code;
  PyObject* display_size;
  PyObject* internal_size;
  PyObject* precision;
  PyObject* scale;
  PyObject* null_ok;
};

// The type `description`: a sequence of seven items.
class TPythonDescriptionType : public TPythonSequenceType {
public:
  explicit TPythonDescriptionType(TPythonModuleType* owner);

protected:
  void FillType(PyTypeObject& type) override;
};

// The description tuple of a result's visible columns (new reference); raises on failure.
PyObject* BuildDescription(TPythonCursor& cursor, const std::vector<TColumnReader>& columns);

}  // namespace zbx
