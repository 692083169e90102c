// The native side of a binary object. Used by python_cursor_fetch.cpp and python_module.h.
#pragma once
#include "python/python_api.h"

#include "python/python_object.h"

namespace zbx {

class TPythonBinary;

// A binary object: its value as a bytes object (null when it has none) and its native object.
struct TPyBinaryObject {
  PyObject_HEAD
  PyObject* value;
  TPythonBinary* native;
};

// The native side of a binary object.
class TPythonBinary : public TPythonObject {
public:
  // A str gives its UTF-8 text up to the first NUL; any other object its buffer's bytes.
  // 0, or -1 with the Python error set and no value left.
  int SetValue(PyObject* value);
  void ClearValue();
  PyObject* Value() const;  // borrowed, or null
};

// binary: a bytes value compared by content with bytes, str and binary objects and exported
// through the buffer interface.
class TPythonBinaryType : public TPythonObjectType {
public:
  using TPythonObjectType::TPythonObjectType;
  PyObject* CreateInstance(PyTypeObject* type, PyObject* args, PyObject* kwds) override;

protected:
  void FillType(PyTypeObject& type) override;

private:
  PyBufferProcs buffer_{};
};

}  // namespace zbx
