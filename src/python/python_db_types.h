// dbtype: a sequence of (code, name) tuples answering `in` with a code or a name. Used by python_module.h.
#pragma once
#include "python/python_api.h"

#include <string>
#include <string_view>

#include "python/python_object.h"
#include "python/python_types.h"

namespace zbx {

// A DB-API type object (instance of dbtype): its name and a dict of database type code (int)
// to type name (str). An instance made by calling the type has neither.
struct TPyDbTypesObject {
  PyObject_HEAD
  char* name;        // PyMem allocation, or null
  PyObject* values;  // or null
};

// dbtype: a sequence of (code, name) tuples answering `in` with a code or a name.
class TPythonDbTypesType : public TPythonSequenceType {
public:
  using TPythonSequenceType::TPythonSequenceType;

  // A new dbtype object named `name` holding the codes with the names the database-type
  // registry knows them by; raises "cannot find type info for <code>" for a code it does not know.
  PyObject* CreateDbType(std::string_view name, const TPythonDbTypeArray& codes);

protected:
  void FillType(PyTypeObject& type) override;
};

// The code dictionary of a dbtype object (borrowed), or null.
PyObject* DbTypeValues(PyObject* dbType);

// specific: the type of database-specific values.
class TPythonCustomSpecificType : public TPythonObjectType {
public:
  using TPythonObjectType::TPythonObjectType;
  virtual Py_ssize_t GetInstanceSize() const { return sizeof(PyTypeObject); }
  virtual std::string GetTypeName() const { return "specific"; }

protected:
  void FillType(PyTypeObject& type) override;
};
class TPythonSpecificType : public TPythonCustomSpecificType {
public:
  using TPythonCustomSpecificType::TPythonCustomSpecificType;
};

// The types of the module's NaN, Infinity and -Infinity objects.
class TPythonSpecialNumberType : public TPythonObjectType {
public:
  using TPythonObjectType::TPythonObjectType;
  virtual TPythonType GetKind() const = 0;

protected:
  void FillType(PyTypeObject& type) override;
};
class TPythonNaNType : public TPythonSpecialNumberType {
public:
  using TPythonSpecialNumberType::TPythonSpecialNumberType;
  TPythonType GetKind() const override { return ptNaN; }

protected:
  void FillType(PyTypeObject& type) override;
};
class TPythonInfinityType : public TPythonSpecialNumberType {
public:
  using TPythonSpecialNumberType::TPythonSpecialNumberType;
  TPythonType GetKind() const override { return ptInfinity; }

protected:
  void FillType(PyTypeObject& type) override;

private:
  PyNumberMethods number_{};
};
class TPythonNegInfinityType : public TPythonSpecialNumberType {
public:
  using TPythonSpecialNumberType::TPythonSpecialNumberType;
  TPythonType GetKind() const override { return ptNegInfinity; }
};

}  // namespace zbx
