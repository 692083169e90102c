// The code of python_binary.h: the native side of a binary object. Used by python_cursor_fetch.cpp and
// python_module.h.
#include "python/python_binary.h"

#include <memory>
#include <string_view>

#include "python/python_consts.h"
#include "python/python_helpers.h"
#include "python/python_module.h"

namespace zbx {
namespace {

// The cast holds because TPyBinaryObject begins with PyObject_HEAD.
TPyBinaryObject* AsBinary(PyObject* self) { return reinterpret_cast<TPyBinaryObject*>(self); }

// The module type object makes the instance; exceptions from CreateInstance are handled by
// CatchNative with DbApiError::Programming, and result then stays null.
PyObject* NewBinary(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  TPythonModuleType* moduleType = PythonModuleType();
  if (!moduleType) {
    PyErr_SetString(PyExc_ImportError, "the module is not initialised");
    return nullptr;
  }
  PyObject* result = nullptr;
  CatchNative(PythonModuleErrorHandler(), DbApiError::Programming,
              [&] { result = moduleType->BinaryType()->CreateInstance(type, args, kwds); });
  return result;
}

int InitBinary(PyObject* self, PyObject* args, PyObject* kwds) {
  // Exactly one argument is taken, positional or as value=.
  if (CountArgs(args, kwds) != 1) {
    RaiseError(PythonModuleErrorHandler(), DbApiError::Programming, "incorrect number of arguments");
    return -1;
  }
  static const char* keywords[] = {"value", nullptr};
  PyObject* value;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O", const_cast<char**>(keywords), &value)) return -1;
  TPythonBinary* native = AsBinary(self)->native;
  // The old value is dropped first, so a failed SetValue leaves the object without a value rather
  // than with the previous one.
  native->ClearValue();
  return native->SetValue(value);
}

void DeallocBinary(PyObject* self) {
  TPyBinaryObject* o = AsBinary(self);
  // The native object is deleted and the pointer nulled before the value is released and the
  // memory freed.
  delete o->native;
  o->native = nullptr;
  Py_CLEAR(o->value);
  Py_TYPE(self)->tp_free(self);
}

PyObject* BinaryRepr(PyObject* self) {
  PyObject* value = AsBinary(self)->value;
  // An object without a value shows as empty bytes, matching BinaryStr.
  if (!value) return PyUnicode_FromFormat("<%s object at %p; value=b''>", Py_TYPE(self)->tp_name, self);
  return PyUnicode_FromFormat("<%s object at %p; value=%R>", Py_TYPE(self)->tp_name, self, value);
}

PyObject* BinaryStr(PyObject* self) {
  PyObject* value = AsBinary(self)->value;
  return value ? PyObject_Repr(value) : PyUnicode_FromString("b''");
}

PyObject* GetValue(PyObject* self, void*) {
  PyObject* value = AsBinary(self)->value;
  // A new reference: the value, or None when there is none.
  return Py_NewRef(value ? value : Py_None);
}

int SetValueAttr(PyObject* self, PyObject* value, void*) {
  TPythonBinary* native = AsBinary(self)->native;
  native->ClearValue();
  // Deleting the attribute (value null) only clears it.
  return value ? native->SetValue(value) : 0;
}

// The content an operand compares with; false for an operand of another kind.
bool ComparedBytes(PyObject* operand, std::string_view& bytes) {
  if (PyUnicode_Check(operand)) {
    const char* utf8 = PyUnicode_AsUTF8(operand);
    if (!utf8) {
      PyErr_Clear();
      return false;
    }
    // Assigning a const char* stops at the first NUL, so a str "a\0b" compares equal to b"a".
    bytes = utf8;  // up to the first NUL
    return true;
  }
  if (PyBytes_Check(operand)) {
    bytes = std::string_view(PyBytes_AS_STRING(operand), static_cast<size_t>(PyBytes_GET_SIZE(operand)));
    return true;
  }
  if (GetPythonType(operand) == ptBinary && AsBinary(operand)->value)
    return ComparedBytes(AsBinary(operand)->value, bytes);
  return false;
}

PyObject* BinaryCompare(PyObject* self, PyObject* other, int op) {
  std::string_view mine, theirs;
  // Only == and != are served; any other operator, or an operand of another kind, returns
  // NotImplemented for Python to try the other side.
  if ((op != Py_EQ && op != Py_NE) || !ComparedBytes(self, mine) || !ComparedBytes(other, theirs))
    Py_RETURN_NOTIMPLEMENTED;
  return PyBool_FromLong((mine == theirs) == (op == Py_EQ));
}

int GetBuffer(PyObject* self, Py_buffer* view, int flags) {
  if (!view) {
    PyErr_SetObject(PyExc_BufferError, self);
    return -1;
  }
  PyObject* value = AsBinary(self)->value;
  if (!value) {
    view->obj = nullptr;
    PyErr_SetString(PyExc_BufferError, "the binary object has no value");
    return -1;
  }
  // The bytes are immutable: a request for a writable view is refused.
  return PyBuffer_FillInfo(view, value, PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value), 1, flags);
}

}  // namespace

int TPythonBinary::SetValue(PyObject* value) {
  TPyBinaryObject* o = AsBinary(Object);
  PyObject* bytes;
  if (PyUnicode_Check(value)) {
    const char* utf8 = PyUnicode_AsUTF8(value);
    bytes = utf8 ? PyBytes_FromString(utf8) : nullptr;
  } else {
    Py_buffer view;
    // PyBUF_ND only checks that the object exports a buffer; PyBytes_FromObject then makes the
    // bytes, and the view is released either way.
    if (PyObject_GetBuffer(value, &view, PyBUF_ND) < 0) return -1;
    bytes = PyBytes_FromObject(value);
    PyBuffer_Release(&view);
  }
  if (!bytes) return -1;
  // Stores the new bytes and then releases the previous value, if any.
  Py_XSETREF(o->value, bytes);
  return 0;
}

void TPythonBinary::ClearValue() { Py_CLEAR(AsBinary(Object)->value); }

PyObject* TPythonBinary::Value() const { return AsBinary(Object)->value; }

PyObject* TPythonBinaryType::CreateInstance(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  // The native object exists before the Python object; if that creation fails, unique_ptr deletes
  // it.
  auto native = std::make_unique<TPythonBinary>();
  PyObject* object = TPythonObjectType::CreateInstance(type, args, kwds);
  if (!object) return nullptr;
  native->Object = object;
  // Ownership passes to the object; DeallocBinary deletes it.
  AsBinary(object)->native = native.release();
  return object;
}

void TPythonBinaryType::FillType(PyTypeObject& type) {
  FillCommon(type, ModuleName() + ".binary", sizeof(TPyBinaryObject), kBinaryTypeDoc);
  AddGetSet("value", GetValue, SetValueAttr, "Description of the `binary.value` member is not available yet.",
            nullptr);
  // The buffer procedures live in this object, which must outlive the type that points to them.
  buffer_.bf_getbuffer = GetBuffer;
  type.tp_as_buffer = &buffer_;
  type.tp_new = NewBinary;
  type.tp_init = InitBinary;
  type.tp_dealloc = DeallocBinary;
  type.tp_repr = BinaryRepr;
  type.tp_str = BinaryStr;
  type.tp_richcompare = BinaryCompare;
}

}  // namespace zbx
