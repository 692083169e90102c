// The code of python_description.h: the type `description`: a sequence of seven items. Used by
// python_cursor_fetch.cpp and python_module.h.
#include "python/python_description.h"

#include <cstdlib>
#include <cstring>

#include "access/cr_field_desc.h"
#include "dbf/dbf_types.h"
#include "foundation/errors.h"
#include "python/python_cursor.h"
#include "python/python_helpers.h"
#include "python/python_module.h"
#include "typemap/db_type_info.h"

namespace zbx {
namespace {

TPyDescriptionObject* AsDescription(PyObject* self) { return reinterpret_cast<TPyDescriptionObject*>(self); }

// Every __init__ call resets the object: a second call frees the previous name, sets type_code to
// 0 and sets the five object members back to None.
int DescriptionInit(PyObject* self, PyObject*, PyObject*) {
  TPyDescriptionObject* d = AsDescription(self);
  std::free(d->name);
  d->name = nullptr;
  d->type_code = 0;
  for (PyObject** member : {&d->display_size, &d->internal_size, &d->precision, &d->scale, &d->null_ok})
    Py_XSETREF(*member, Py_NewRef(Py_None));
  return 0;
}

void DescriptionDealloc(PyObject* self) {
  TPyDescriptionObject* d = AsDescription(self);
  // name comes from std::malloc in FillDescription, hence std::free.
  std::free(d->name);
  for (PyObject** member : {&d->display_size, &d->internal_size, &d->precision, &d->scale, &d->null_ok})
    Py_CLEAR(*member);
  Py_TYPE(self)->tp_free(self);
}

PyObject* ObjectText(PyObject* value) {
  // Missing members and None both print as "None".
  return value && value != Py_None ? PyObject_Str(value) : PyUnicode_FromString("None");
}

PyObject* DescriptionRepr(PyObject* self) {
  TPyDescriptionObject* d = AsDescription(self);
  std::string typeName;
  // Only a code in 1..65535 is looked up, because the registry takes a uint16_t. A code the
  // registry knows adds its name in parentheses; any other code adds nothing.
  if (d->type_code > 0 && d->type_code <= UINT16_MAX)
    if (const TDBTypeInfo* info = TPythonModule::GetDbTypeRegistry().Find(static_cast<uint16_t>(d->type_code)))
      typeName = " (" + info->Name + ")";
  PyObject* display = ObjectText(d->display_size);
  PyObject* precision = ObjectText(d->precision);
  PyObject* scale = ObjectText(d->scale);
  // internal_size is shown as a C long, or 0 when it is not an int.
  const long internal = d->internal_size && PyLong_Check(d->internal_size) ? PyLong_AsLong(d->internal_size) : 0;
  // PyObject_IsTrue returns -1 on error; like a missing member, that prints as False.
  const int nullOk = d->null_ok ? PyObject_IsTrue(d->null_ok) : 0;
  PyObject* result = nullptr;
  // If any str conversion failed, the result stays null with that conversion's error pending.
  if (display && precision && scale)
    result = PyUnicode_FromFormat(
        "<description object at %p; name=\"%s\", type_code=%d%s, display_size=%U, internal_size=%ld, "
        "precision=%U, scale=%U, null_ok=%s>",
        self, d->name ? d->name : "", d->type_code, typeName.c_str(), display, internal, precision, scale,
        nullOk > 0 ? "True" : "False");
  Py_XDECREF(display);
  Py_XDECREF(precision);
  Py_XDECREF(scale);
  return result;
}

// The fixed length matches the seven-item DB-API column description: name, type_code,
// display_size, internal_size, precision, scale, null_ok.
Py_ssize_t DescriptionLength(PyObject*) { return 7; }

PyObject* DescriptionItem(PyObject* self, Py_ssize_t index) {
  TPyDescriptionObject* d = AsDescription(self);
  switch (index) {
    case 0:
      // Invalid UTF-8 in the name is replaced instead of raising.
      return PyUnicode_DecodeUTF8(d->name ? d->name : "", d->name ? Py_ssize_t(std::strlen(d->name)) : 0, "replace");
    case 1:
      return PyLong_FromLong(d->type_code);
    case 2:
      return Py_NewRef(d->display_size);
    case 3:
      return Py_NewRef(d->internal_size);
    case 4:
      return Py_NewRef(d->precision);
    case 5:
      return Py_NewRef(d->scale);
    case 6:
      return Py_NewRef(d->null_ok);
    default:
      // Negative indexes land here too.
      RaiseClassText(PythonModuleErrorHandler(), PyExc_IndexError, "index out of range");
      return nullptr;
  }
}

// FillType hooks this into the known-types table, so other code can read the type code of a
// description object.
long long DescriptionDbType(PyObject* description) { return AsDescription(description)->type_code; }

void FillDescription(const TCRFieldDesc& field, TPyDescriptionObject* d) {
  d->name = static_cast<char*>(std::malloc(field.Name.size() + 1));
  // An allocation failure is thrown as a native exception; BuildDescription releases the tuple and
  // rethrows.
  if (!d->name) throw EOutOfMemory("Out of memory");
  std::memcpy(d->name, field.Name.c_str(), field.Name.size() + 1);
  d->type_code = field.DBType;
  // A column read as SQLite keeps its values is described as its own type (a GUID's width).
  const DataType type = field.GetDataType() == dtVariant && field.GetSubDataType() == dtGuid ? dtGuid
                                                                                               : field.GetDataType();
  // Only character, byte and GUID types get a display size, and other types keep None from init. A
  // positive DBLength wins, else GetLength() is used.
  if (IsCharCode(type) || type == dtBytes || type == dtBytesByRef || type == dtGuid) {
    // The column's own length: a text slot is sized in bytes of the connection's encoding.
    Py_XSETREF(d->display_size, PyLong_FromLong(field.DBLength > 0 ? field.DBLength : field.GetLength()));
  }
  // N and F fields take precision and scale from the database definition, so NUMERIC(10,2) gives
  // 10 and 2. Other BCD types use Length and Scale, and every other type keeps None.
  if (field.DBType == dbNumeric || field.DBType == dbFloat) {
    // An N or F field's digits and decimals, as its definition gives them (NUMERIC(10,2)).
    Py_XSETREF(d->precision, PyLong_FromLong(field.DBLength));
    Py_XSETREF(d->scale, PyLong_FromLong(field.DBScale));
  } else if (type == dtBCD || type == dtFmtBCD) {
    Py_XSETREF(d->precision, PyLong_FromLong(field.Length));
    Py_XSETREF(d->scale, PyLong_FromLong(field.Scale));
  }
  // The column's width where it has one (a DBF field's bytes in its records, a declared
  // VARCHAR(40)), else the size of the value as the cursor holds it.
  Py_XSETREF(d->internal_size, PyLong_FromLong(field.DBLength > 0 ? field.DBLength : field.Size));
  // null_ok is the opposite of Required.
  Py_XSETREF(d->null_ok, PyBool_FromLong(!field.Required));
}

}  // namespace

TPythonDescriptionType::TPythonDescriptionType(TPythonModuleType* owner) : TPythonSequenceType(owner) {
  AddMember("name", T_STRING, offsetof(TPyDescriptionObject, name), READONLY, "The name of the column in the rowset.");
  AddMember("type_code", T_INT, offsetof(TPyDescriptionObject, type_code), READONLY, "The database type code.");
  AddMember("display_size", T_OBJECT, offsetof(TPyDescriptionObject, display_size), READONLY,
            "The actual length of the column in characters for a character column,\r\n`None` otherwise.");
  AddMember("internal_size", T_OBJECT, offsetof(TPyDescriptionObject, internal_size), READONLY,
            "The size in bytes used by the connector to store the column data.");
  AddMember("precision", T_OBJECT, offsetof(TPyDescriptionObject, precision), READONLY,
            "The total number of significant digits for a numeric column,\r\n`None` otherwise.");
  AddMember("scale", T_OBJECT, offsetof(TPyDescriptionObject, scale), READONLY,
            "The number of digits in the fractional part for a numeric column,\r\n`None` otherwise.");
  AddMember("null_ok", T_OBJECT, offsetof(TPyDescriptionObject, null_ok), READONLY,
            "`Py_True` if the corresponding database column accepts `NULL` values,\r\n`Py_False` otherwise.");
}

void TPythonDescriptionType::FillType(PyTypeObject& type) {
  // Unlike dbtype, this type name is not prefixed with the module name.
  FillCommon(type, "description", sizeof(TPyDescriptionObject), "Describes a column in a rowset returned by the cursor.");
  // Generic allocation zeroes every member, and tp_init then puts None into the object members.
  type.tp_new = PyType_GenericNew;
  type.tp_init = DescriptionInit;
  type.tp_dealloc = DescriptionDealloc;
  type.tp_repr = DescriptionRepr;
  Sequence.sq_length = DescriptionLength;
  Sequence.sq_item = DescriptionItem;
  type.tp_as_sequence = &Sequence;
  // Filling the type also publishes it and its type-code getter in the shared known-types table.
  PythonKnownTypes().Description = Type();
  PythonKnownTypes().DescriptionDbType = DescriptionDbType;
}

PyObject* BuildDescription(TPythonCursor&, const std::vector<TColumnReader>& columns) {
  PyObject* type = reinterpret_cast<PyObject*>(PythonModuleType()->DescriptionType()->Type());
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(columns.size()));
  if (!tuple) throw EOutOfMemory("Out of memory");
  for (size_t i = 0; i < columns.size(); ++i) {
    // Calling the type runs DescriptionInit, so each item starts with None in its optional
    // members.
    PyObject* d = PyObject_CallNoArgs(type);
    if (!d) {
      Py_DECREF(tuple);
      // The Python error is cleared and replaced by a native exception, because this function
      // reports failures as C++ exceptions.
      PyErr_Clear();
      throw Exception("cannot create a description object");
    }
    // PyTuple_SET_ITEM steals d, so the tuple owns it from here and dropping the tuple on a
    // failure frees it too.
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), d);
    try {
      FillDescription(*columns[i].Slot.Field, AsDescription(d));
    } catch (...) {
      Py_DECREF(tuple);
      throw;
    }
  }
  return tuple;
}

}  // namespace zbx
