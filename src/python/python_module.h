// The native module object: the Python module, its special-number objects, the pooling object and the imported
// datetime and array classes. Used within the Python binding.
#pragma once
#include "python/python_api.h"

#include <memory>

#include "foundation/data_type.h"
#include "python/python_array.h"
#include "python/python_binary.h"
#include "python/python_connection.h"
#include "python/python_connection_pool.h"
#include "python/python_cursor.h"
#include "python/python_datetime.h"
#include "python/python_db_types.h"
#include "python/python_description.h"
#include "python/python_error.h"
#include "python/python_object.h"
#include "python/python_types.h"

namespace zbx {

class TDBTypeInfos;

// Owns the module definition, the module functions' table and one type-object class per
// Python type of the module. Made once per process on the first import; never freed (the
// interpreter keeps extension modules loaded, and instances may outlive any finalisation).
class TPythonModuleType : public TPythonCustomType {
public:
  // Creates the types and the method table and fills the module definition.
  TPythonModuleType();

  // Readies every type; raises "`<name>` type object initialization failed".
  void InitTypes();

  PyModuleDef* ModuleDef() { return &moduleDef_; }
  TPythonErrorType* ErrorType() const { return errorType_.get(); }
  TPythonBinaryType* BinaryType() const { return binaryType_.get(); }
  TPythonDbTypesType* DbTypesType() const { return dbTypesType_.get(); }
  TPythonSpecificType* SpecificType() const { return specificType_.get(); }
  TPythonNaNType* NaNType() const { return nanType_.get(); }
  TPythonInfinityType* InfinityType() const { return infinityType_.get(); }
  TPythonNegInfinityType* NegInfinityType() const { return negInfinityType_.get(); }
  TPythonConnectionType* ConnectionType() const { return connectionType_.get(); }
  TPythonCursorType* CursorType() const { return cursorType_.get(); }
  TPythonDescriptionType* DescriptionType() const { return descriptionType_.get(); }
  TPythonConnectionPoolType* ConnectionPoolType() const { return connectionPoolType_.get(); }
  TPythonConnectionPoolingType* ConnectionPoolingType() const { return connectionPoolingType_.get(); }

private:
  void BuildMethods();

  PyModuleDef moduleDef_{};
  std::string moduleDoc_;
  std::unique_ptr<TPythonErrorType> errorType_;
  std::unique_ptr<TPythonBinaryType> binaryType_;
  std::unique_ptr<TPythonDbTypesType> dbTypesType_;
  std::unique_ptr<TPythonSpecificType> specificType_;
  std::unique_ptr<TPythonNaNType> nanType_;
  std::unique_ptr<TPythonInfinityType> infinityType_;
  std::unique_ptr<TPythonNegInfinityType> negInfinityType_;
  std::unique_ptr<TPythonConnectionType> connectionType_;
  std::unique_ptr<TPythonCursorType> cursorType_;
  std::unique_ptr<TPythonDescriptionType> descriptionType_;
  std::unique_ptr<TPythonConnectionPoolType> connectionPoolType_;
  std::unique_ptr<TPythonConnectionPoolingType> connectionPoolingType_;
};

// The groups of database type codes the module's type objects hold.
enum TPythonTypeCodeGroup { tgString, tgBinary, tgNumber, tgDateTime, tgRowId, tgSpecific };

// The native module object: the Python module, its special-number objects, the pooling object
// and the imported datetime and array classes. The current module object starts the pool managers
// and stops them when it is destroyed.
class TPythonModule : public TPythonInformativeObject {
public:
  explicit TPythonModule(TPythonModuleType& moduleType);
  ~TPythonModule() override;

  // Creates the Python module with its exceptions, type objects and constants (null with
  // the error set when the interpreter refuses).
  PyObject* CreateModule();

  static TDBTypeInfos& GetDbTypeRegistry();
  static TPythonDbTypeArray GetTypeCodes(TPythonTypeCodeGroup group);
  static int GetParamStyleIndex() { return 0; }
  static DataType GetTimeDataType() { return dtInternal252; }
  // The data type a Python kind is bound as (0: none); str over 65535 characters is a memo.
  static DataType PythonTypeToDataType(TPythonType kind, int32_t size);
  static void SpecificTypeToDataType(PyTypeObject* type, DataType& dataType, DataType& subType);
  // The Python kind a field of a data type is fetched as.
  static TPythonType DataTypeToPythonType(DataType dataType, DataType subType);

  const TPythonDateTime_CAPI& DateTime() const { return dateTime_; }

  PyObject* NaN = nullptr;
  PyObject* Infinity = nullptr;
  PyObject* NegInfinity = nullptr;
  PyObject* Pooling = nullptr;  // the module's `connection_pool`

private:
  bool AddExceptions(PyObject* module);
  bool AddTypeObjects(PyObject* module);
  bool AddConstants(PyObject* module);

  TPythonModuleType& moduleType_;
  TPythonDateTime_CAPI dateTime_;
  TPythonArray_CAPI array_;
};

// The process-wide module type and module object; null before the first import.
TPythonModuleType* PythonModuleType();
TPythonModule* PythonModuleObject();
// The module object's error handler (null before the first import).
TPythonErrorHandler* PythonModuleErrorHandler();

// The module's entry point: starts the library, registers the binding's converters, builds
// the module type and types once, and creates a module object. Null with a Python error set
// when that fails.
PyObject* InitPythonModule();

}  // namespace zbx
