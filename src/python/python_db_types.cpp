// The code of python_db_types.h: dbtype: a sequence of (code, name) tuples answering `in` with a code or a name.
// Used by python_module.h.
#include "python/python_db_types.h"

#include <cstring>

#include "python/python_consts.h"
#include "python/python_helpers.h"
#include "python/python_module.h"
#include "python/python_type_codes.h"

namespace zbx {
namespace {

TPyDbTypesObject* AsDbType(PyObject* self) { return reinterpret_cast<TPyDbTypesObject*>(self); }

// The allocation is zeroed, so name and values start null; such an instance has length 0 and
// prints as None.
PyObject* NewInstance(PyTypeObject* type, PyObject*, PyObject*) { return PyType_GenericAlloc(type, 0); }

void DeallocDbType(PyObject* self) {
  TPyDbTypesObject* o = AsDbType(self);
  // name is released with PyMem_Free to match the PyMem_Malloc in CreateDbType.
  Py_CLEAR(o->values);
  PyMem_Free(o->name);
  o->name = nullptr;
  Py_TYPE(self)->tp_free(self);
}

Py_ssize_t DbTypeLength(PyObject* self) {
  PyObject* values = AsDbType(self)->values;
  return values ? PyDict_Size(values) : 0;
}

PyObject* DbTypeItem(PyObject* self, Py_ssize_t index) {
  PyObject* values = AsDbType(self)->values;
  if (values && index >= 0) {
    // Dict order is insertion order, so the loop walks to the index-th inserted code, in time
    // linear in the index. With {1: 'A', 5: 'B'}, index 1 gives (5, 'B').
    Py_ssize_t pos = 0, i = 0;
    PyObject *code, *name;
    while (PyDict_Next(values, &pos, &code, &name))
      if (i++ == index) return PyTuple_Pack(2, code, name);
  }
  // Negative indexes, indexes past the end and objects with no dict all end here with IndexError.
  RaiseClassText(PythonModuleErrorHandler(), PyExc_IndexError, "index out of range");
  return nullptr;
}

int DbTypeContains(PyObject* self, PyObject* value) {
  PyObject* values = AsDbType(self)->values;
  // An int is looked up directly as a key, a str is compared with every name, and any other
  // argument type raises NotSupported.
  switch (GetPythonType(value)) {
    case ptLong:
      // GetItemWithError returns null both for a missing key and for a failed lookup;
      // PyErr_Occurred tells them apart, so a failure gives -1 and not "absent".
      return values && PyDict_GetItemWithError(values, value) ? 1 : (PyErr_Occurred() ? -1 : 0);
    case ptUnicode: {
      Py_ssize_t pos = 0;
      PyObject *code, *name;
      while (values && PyDict_Next(values, &pos, &code, &name))
        if (PyUnicode_Check(name) && PyUnicode_Compare(name, value) == 0) return 1;
      return PyErr_Occurred() ? -1 : 0;
    }
    default:
      RaiseError(PythonModuleErrorHandler(), DbApiError::NotSupported, "incorrect argument type");
      return -1;
  }
}

// A type code (or type name) equals the type object that holds it; a type object equals only
// itself. Like a Python class that defines equality only, a type object has no hash.
PyObject* DbTypeCompare(PyObject* self, PyObject* other, int op) {
  // Orderings are left to Python, which raises TypeError for them when neither side implements
  // them.
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  int equal;
  const TPythonType kind = GetPythonType(other);
  if (kind == ptLong || kind == ptUnicode) {
    // Equality with a code or a name is membership, so a dbtype that holds code 5 compares equal
    // to 5.
    equal = DbTypeContains(self, other);
    if (equal < 0) return nullptr;
  } else if (kind == ptDbType) {
    equal = self == other;
  } else {
    Py_RETURN_NOTIMPLEMENTED;
  }
  // For Py_NE the membership result is inverted.
  return PyBool_FromLong((op == Py_EQ) == (equal != 0));
}

PyObject* DbTypeStr(PyObject* self) {
  PyObject* values = AsDbType(self)->values;
  return PyObject_Str(values ? values : Py_None);
}

// NaN equals only NaN objects of the module; orderings are False.
PyObject* NaNCompare(PyObject*, PyObject* other, int op) {
  const bool isNaN = GetPythonType(other) == ptNaN;
  // Only another object of the module's NaN type compares equal, so NaN == NaN is True here,
  // unlike a float nan.
  if (op == Py_EQ) return PyBool_FromLong(isNaN);
  if (op == Py_NE) return PyBool_FromLong(!isNaN);
  Py_RETURN_FALSE;
}

PyObject* InfinityNegative(PyObject*) {
  PyObject* negative = PythonKnownTypes().NegInfinityObject;
  // Until the NegInfinity object exists, unary minus raises the same TypeError Python gives for an
  // unsupported operand.
  if (!negative) {
    PyErr_SetString(PyExc_TypeError, "bad operand type for unary -");
    return nullptr;
  }
  return Py_NewRef(negative);
}

}  // namespace

void TPythonDbTypesType::FillType(PyTypeObject& type) {
  FillCommon(type, ModuleName() + ".dbtype", sizeof(TPyDbTypesObject), kDbTypeDoc);
  AddMember("name", T_STRING, offsetof(TPyDbTypesObject, name), READONLY, "The name of the type object.");
  AddMember("values", T_OBJECT, offsetof(TPyDbTypesObject, values), READONLY,
            "The database type codes of the type object with their names.");
  // These slots provide len(), indexing (and with it iteration) and the `in` operator.
  Sequence.sq_length = DbTypeLength;
  Sequence.sq_item = DbTypeItem;
  Sequence.sq_contains = DbTypeContains;
  type.tp_as_sequence = &Sequence;
  type.tp_new = NewInstance;
  type.tp_dealloc = DeallocDbType;
  type.tp_str = DbTypeStr;
  type.tp_richcompare = DbTypeCompare;
  // The type is made unhashable, so dbtype objects cannot be set members or dict keys; equality
  // with ints would otherwise clash with the int hashes.
  type.tp_hash = PyObject_HashNotImplemented;
}

PyObject* TPythonDbTypesType::CreateDbType(std::string_view name, const TPythonDbTypeArray& codes) {
  const std::vector<TPythonDbTypeName> names = FindDbTypeNames(TPythonModule::GetDbTypeRegistry(), codes);
  // The object is made by calling the type, so it goes through NewInstance like a user-made one
  // and is then filled in.
  PyObject* object = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(Type()));
  if (!object) return nullptr;
  TPyDbTypesObject* o = AsDbType(object);
  o->values = PyDict_New();
  o->name = static_cast<char*>(PyMem_Malloc(name.size() + 1));
  // On an allocation failure the half-built object is dropped, and its dealloc frees whichever of
  // name and values exists.
  if (!o->values || !o->name) {
    Py_DECREF(object);
    return PyErr_NoMemory();
  }
  std::memcpy(o->name, name.data(), name.size());
  o->name[name.size()] = 0;
  // Codes are inserted in the order FindDbTypeNames returns them, which fixes the order the
  // sequence and str show.
  for (const TPythonDbTypeName& entry : names) {
    PyObject* key = PyLong_FromLong(entry.Code);
    PyObject* value = TextToPython(entry.Name);
    // A failed key or value conversion counts as a failure without calling SetItem. Both are
    // released in every case because SetItem takes its own references.
    const int rc = key && value ? PyDict_SetItem(o->values, key, value) : -1;
    Py_XDECREF(key);
    Py_XDECREF(value);
    if (rc < 0) {
      Py_DECREF(object);
      return nullptr;
    }
  }
  return object;
}

PyObject* DbTypeValues(PyObject* dbType) {
  // The returned reference is borrowed; anything that is not a dbtype gives null.
  return dbType && GetPythonType(dbType) == ptDbType ? AsDbType(dbType)->values : nullptr;
}

void TPythonCustomSpecificType::FillType(PyTypeObject& type) {
  FillCommon(type, ModuleName() + "." + GetTypeName(), GetInstanceSize(),
             "Description of the `specific` class is not available yet.");
}

void TPythonSpecialNumberType::FillType(PyTypeObject& type) {
  static const char* const kDocs[] = {"Description of the `NaN` type is not available yet.",
                                      "Description of the `Infinity` type is not available yet.",
                                      "Description of the `NegInfinity` type is not available yet."};
  const TPythonType kind = GetKind();
  // kind - ptNaN indexes kDocs, so ptNaN, ptInfinity and ptNegInfinity must be consecutive in that
  // order. Instances carry no data beyond the object header.
  FillCommon(type, ModuleName() + "." + PythonTypeNames[kind], sizeof(PyObject), kDocs[kind - ptNaN]);
  type.tp_new = NewInstance;
}

void TPythonNaNType::FillType(PyTypeObject& type) {
  TPythonSpecialNumberType::FillType(type);
  type.tp_richcompare = NaNCompare;
}

void TPythonInfinityType::FillType(PyTypeObject& type) {
  TPythonSpecialNumberType::FillType(type);
  // The number table is a member of this wrapper and the type object points at it; only unary
  // minus is defined.
  number_.nb_negative = InfinityNegative;
  type.tp_as_number = &number_;
}

}  // namespace zbx
