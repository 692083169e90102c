// The code of python_module.h: the native module object: the Python module, its special-number objects, the pooling
// object and the imported datetime and array classes. Used within the Python binding.
#include "python/python_module.h"

#include <cctype>
#include <cmath>

#include "dbf/dbf_types.h"
#include "foundation/errors.h"
#include "python/local_time_rules.h"
#include "python/python_connection.h"
#include "python/python_consts.h"
#include "python/python_data_converters.h"
#include "python/python_helpers.h"
#include "python/python_lock_wait.h"
#include "python/python_stored_values.h"
#include "sqlengine/virtual_type_map.h"
#include "startup/library_startup.h"
#include "typemap/db_type_info.h"

namespace zbx {
namespace {

// Made once per process by the first import that gets through InitTypes and never freed: later
// module objects (after the first was freed) reuse the same type objects.
TPythonModuleType* moduleType = nullptr;
// Set only once CreateModule has succeeded and cleared by FreeModule; while it is null, the module
// functions here answer with an ImportError and PythonModuleErrorHandler gives null.
TPythonModule* moduleObject = nullptr;

// Indexed by GetParamStyleIndex() in AddConstants: 0 gives "named", 1 gives "qmark".
const char* const kParamStyles[] = {"named", "qmark"};

// The datetime interface of the live module object; with none, an ImportError is set and null
// returned, so each caller can return null straight away with the error pending.
const TPythonDateTime_CAPI* DateTimeApi() {
  if (moduleObject) return &moduleObject->DateTime();
  PyErr_SetString(PyExc_ImportError, "the module is not initialised");
  return nullptr;
}

// Whole seconds and microseconds of a seconds argument: the floor, and the fraction rounded
// half to even. True when the fraction rounds to a whole second (59.9999996), which the caller
// carries: the microseconds are then 0.
bool SplitSeconds(double second, int& whole, int& microsecond) {
  // 59.9999996: floor 59, fraction 0.9999996 times 1e6 is 999999.6, which rounds to 1000000, so
  // microsecond becomes 0 and true is returned while whole stays 59. For -0.5 the floor is -1 and
  // the microseconds 500000.
  const double floorSecond = std::floor(second);
  whole = static_cast<int>(floorSecond);
  microsecond = static_cast<int>(std::nearbyint((second - floorSecond) * 1e6));
  if (microsecond < 1000000) return false;
  microsecond = 0;
  return true;
}

// Refuses NaN, the infinities and values whose floor would not fit in an int, so the cast in
// SplitSeconds stays defined; the seconds' own range is left to the datetime constructors.
bool SecondsInRange(double second) {
  if (std::isfinite(second) && second > -2147483648.0 && second < 2147483647.0) return true;
  PyErr_SetString(PyExc_ValueError, "second must be in 0..59");
  return false;
}

// Three required ints; whether they make a date is left to MakeDate, which returns null with the
// error set when they do not.
PyObject* ModuleDate(PyObject*, PyObject* args) {
  int year, month, day;
  if (!PyArg_ParseTuple(args, "iii", &year, &month, &day)) return nullptr;
  const TPythonDateTime_CAPI* api = DateTimeApi();
  return api ? api->MakeDate(year, month, day) : nullptr;
}

// tzinfo is optional and stays null when absent; hour and minute are plain ints, the seconds a
// float that may carry a fraction.
PyObject* ModuleTime(PyObject*, PyObject* args) {
  int hour, minute;
  double second;
  PyObject* tzinfo = nullptr;
  if (!PyArg_ParseTuple(args, "iid|O", &hour, &minute, &second, &tzinfo)) return nullptr;
  const TPythonDateTime_CAPI* api = DateTimeApi();
  if (!api || !SecondsInRange(second)) return nullptr;
  int whole, microsecond;
  // The increment runs whenever the fraction rounds up, so 30.9999996 gives 31 seconds with 0
  // microseconds; only a result of 60 carries further. 10:59:59.9999996 becomes 11:00:00. With the
  // minute out of 0..59 the 60 is passed on to MakeTime as it is.
  if (SplitSeconds(second, whole, microsecond) && ++whole == 60 && minute >= 0 && minute < 60) {
    // Carried into the minute and the hour (23:59:59.9999996 has no time of its day).
    whole = 0;
    if (++minute == 60) {
      minute = 0;
      ++hour;
    }
  }
  return api->MakeTime(hour, minute, whole, microsecond, tzinfo);
}

// Only the date is required: hour, minute and second default to 0 and tzinfo to null.
PyObject* ModuleTimestamp(PyObject*, PyObject* args) {
  int year, month, day, hour = 0, minute = 0;
  double second = 0;
  PyObject* tzinfo = nullptr;
  if (!PyArg_ParseTuple(args, "iii|iidO", &year, &month, &day, &hour, &minute, &second, &tzinfo)) return nullptr;
  const TPythonDateTime_CAPI* api = DateTimeApi();
  if (!api || !SecondsInRange(second)) return nullptr;
  int whole, microsecond;
  // A second carried goes through the minute, the hour and the date as datetime arithmetic does.
  if (SplitSeconds(second, whole, microsecond))
    return api->AddSeconds(api->MakeDateTime(year, month, day, hour, minute, whole, microsecond, tzinfo), 1);
  return api->MakeDateTime(year, month, day, hour, minute, whole, microsecond, tzinfo);
}

// Which value FromTicks builds from the local broken-down time.
enum class TicksResult { kDate, kTime, kDateTime };

// One template for the three *FromTicks functions: the ticks go through LocalTimeFromTicks inside
// CatchNative, so a native exception from the conversion ends the call with null under the
// Programming kind instead of crossing into Python.
template <TicksResult R>
PyObject* FromTicks(PyObject*, PyObject* args) {
  double ticks;
  if (!PyArg_ParseTuple(args, "d", &ticks)) return nullptr;
  const TPythonDateTime_CAPI* api = DateTimeApi();
  if (!api) return nullptr;
  TLocalTicks t{};
  if (!CatchNative(PythonModuleErrorHandler(), DbApiError::Programming, [&] { t = LocalTimeFromTicks(ticks); }))
    return nullptr;
  // Year narrowed to int for the datetime constructors; the other parts are passed as they come.
  const int year = static_cast<int>(t.Year);
  if constexpr (R == TicksResult::kDate) return api->MakeDate(year, t.Month, t.Day);
  else if constexpr (R == TicksResult::kTime) return api->MakeTime(t.Hour, t.Minute, t.Second, t.Microsecond, nullptr);
  else return api->MakeDateTime(year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Microsecond, nullptr);
}

// Calls the connection type itself with the caller's positional and keyword arguments, so
// connect() takes exactly what the connection constructor takes.
PyObject* ModuleConnect(PyObject*, PyObject* args, PyObject* kwds) {
  if (!moduleType) {
    PyErr_SetString(PyExc_ImportError, "the module is not initialised");
    return nullptr;
  }
  return PyObject_Call(reinterpret_cast<PyObject*>(moduleType->ConnectionType()->Type()), args, kwds);
}

// Calls the binary type with the positional arguments only; Binary() takes no keywords.
PyObject* ModuleBinary(PyObject*, PyObject* args) {
  if (!moduleType) {
    PyErr_SetString(PyExc_ImportError, "the module is not initialised");
    return nullptr;
  }
  return PyObject_Call(reinterpret_cast<PyObject*>(moduleType->BinaryType()->Type()), args, nullptr);
}

// Test hook: (connections kept for a later rollback, those being tried now, tries so far).
PyObject* KeptRollbacks(PyObject*, PyObject*) {
  const TKeptRollbackCounts counts = TPythonConnection::KeptRollbackCounts();
  return Py_BuildValue("(nnK)", static_cast<Py_ssize_t>(counts.Kept), static_cast<Py_ssize_t>(counts.BeingTried),
                       static_cast<unsigned long long>(counts.Tries));
}

// The module definition's m_free: only the module object this code holds is deleted; freeing any
// other module made from the same definition leaves moduleObject as it is.
void FreeModule(void* module) {
  if (!moduleObject || moduleObject->Object != module) return;
  delete moduleObject;
  moduleObject = nullptr;
}

// After the interpreter is finalised, for a module object that was never freed: the pool managers
// and the library's background threads must not outlive the interpreter.
void StopPoolsAtExit() {
  // Registered with Py_AtExit, so it runs only after finalisation, where the destructor never ran
  // for a module object that was never freed.
  StopPythonConnectionPools();
  StopBackgroundThreads();
}

}  // namespace

// ---------------------------------------------------------------------------------------

TPythonModuleType::TPythonModuleType()
    : errorType_(std::make_unique<TPythonErrorType>(this)),
      binaryType_(std::make_unique<TPythonBinaryType>(this)),
      dbTypesType_(std::make_unique<TPythonDbTypesType>(this)),
      specificType_(std::make_unique<TPythonSpecificType>(this)),
      nanType_(std::make_unique<TPythonNaNType>(this)),
      infinityType_(std::make_unique<TPythonInfinityType>(this)),
      negInfinityType_(std::make_unique<TPythonNegInfinityType>(this)),
      connectionType_(std::make_unique<TPythonConnectionType>(this)),
      cursorType_(std::make_unique<TPythonCursorType>(this)),
      descriptionType_(std::make_unique<TPythonDescriptionType>(this)),
      connectionPoolType_(std::make_unique<TPythonConnectionPoolType>(this)),
      connectionPoolingType_(std::make_unique<TPythonConnectionPoolingType>(this)) {
  // Runs after every member type object exists, since the method table and module definition are
  // built in the constructor.
  BuildMethods();
}

// Order matters: AddMethod fills the table that Methods() gives to m_methods at the end; m_name
// takes a copy of the name because the local string dies here, and m_doc points into moduleDoc_,
// which must not change afterwards. An empty module name throws before the definition is filled.
void TPythonModuleType::BuildMethods() {
  AddMethod("Date", ModuleDate, METH_VARARGS, kDateDoc);
  AddMethod("Time", ModuleTime, METH_VARARGS, kTimeDoc);
  AddMethod("Timestamp", ModuleTimestamp, METH_VARARGS, kTimestampDoc);
  AddMethod("DateFromTicks", FromTicks<TicksResult::kDate>, METH_VARARGS, kDateFromTicksDoc);
  AddMethod("TimeFromTicks", FromTicks<TicksResult::kTime>, METH_VARARGS, kTimeFromTicksDoc);
  AddMethod("TimestampFromTicks", FromTicks<TicksResult::kDateTime>, METH_VARARGS, kTimestampFromTicksDoc);
  AddMethod("Binary", ModuleBinary, METH_VARARGS, kBinaryDoc);
  // ModuleConnect takes keywords, so its three-parameter signature is cast to the PyCFunction
  // type; METH_KEYWORDS makes the interpreter call it with the keyword dictionary as third
  // argument.
  AddMethod("connect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ModuleConnect)),
            METH_VARARGS | METH_KEYWORDS, ConnectDoc());
  AddConnectionPoolTestHooks(*this);
  AddMethod("_kept_rollbacks", KeptRollbacks, METH_NOARGS, "");
  const std::string name = TPythonModuleInfo::GetModuleName();
  if (name.empty()) throw Exception("the TPythonModuleInfo.GetModuleName method must be overriden");
  moduleDoc_ = PythonModuleDoc();
  moduleDef_.m_base = PyModuleDef_HEAD_INIT;
  moduleDef_.m_name = CopyCString(name);
  moduleDef_.m_doc = moduleDoc_.c_str();
  // 0, not -1: each import after the first calls the init function again (with -1 the interpreter would
  // copy the first module's dictionary into another one without a word to this code), so that every
  // import in a sub-interpreter is refused, whichever interpreter imported the module first.
  moduleDef_.m_size = 0;
  moduleDef_.m_methods = Methods();
  moduleDef_.m_free = FreeModule;
}

// Each type is initialised in turn and the first failure stops the rest: its Python error is
// cleared and a native exception naming the type is thrown, which InitPythonModule turns into an
// ImportError. The names in the table are used only in that message.
void TPythonModuleType::InitTypes() {
  const std::pair<TPythonObjectType*, const char*> types[] = {
      {errorType_.get(), "Error"},      {binaryType_.get(), "binary"},     {dbTypesType_.get(), "typecast"},
      {specificType_.get(), "specific"}, {nanType_.get(), "NaN"},           {infinityType_.get(), "infinity"},
      {negInfinityType_.get(), "neginfinity"}, {connectionType_.get(), "connection"},
      {cursorType_.get(), "cursor"},           {descriptionType_.get(), "description"},
      {connectionPoolType_.get(), "connection_pool"}, {connectionPoolingType_.get(), "connection_pool"}};
  for (const auto& [type, name] : types) {
    if (!type->InitType()) {
      PyErr_Clear();
      throw Exception(std::string("`") + name + "` type object initialization failed");
    }
  }
  // Recorded only once every type has been initialised, so classification never meets a half-made
  // type.
  TPythonKnownTypes& known = PythonKnownTypes();
  known.Binary = binaryType_->Type();
  known.DbType = dbTypesType_->Type();
  known.Specific = specificType_->Type();
  known.NaN = nanType_->Type();
  known.Infinity = infinityType_->Type();
  known.NegInfinity = negInfinityType_->Type();
}

// ---------------------------------------------------------------------------------------

TPythonModule::TPythonModule(TPythonModuleType& moduleType) : moduleType_(moduleType) {
  // Pools start with the module object. A datetime or array import that fails leaves its known
  // types null, and GetPythonTypeOfType then skips those kinds, since its tests check for null
  // first.
  StartPythonConnectionPools();
  TPythonKnownTypes& known = PythonKnownTypes();
  if (dateTime_.Create()) {
    known.Date = dateTime_.DateType();
    known.DateTime = dateTime_.DateTimeType();
    known.Time = dateTime_.TimeType();
  }
  // array.array is recorded only when the imported object is a type.
  if (array_.Create() && PyType_Check(array_.Array)) known.Array = reinterpret_cast<PyTypeObject*>(array_.Array);
}

// Pools and background threads stop only for the live module object. The known objects are cleared
// before their references go, so classification never compares against a freed object; after
// finalisation the references are left, not released.
TPythonModule::~TPythonModule() {
  if (moduleObject == this) {
    StopPythonConnectionPools();
    StopBackgroundThreads();
  }
  TPythonKnownTypes& known = PythonKnownTypes();
  known.NaNObject = known.InfinityObject = known.NegInfinityObject = nullptr;
  known.Array = nullptr;
  if (Py_IsInitialized()) {
    Py_CLEAR(NaN);
    Py_CLEAR(Infinity);
    Py_CLEAR(NegInfinity);
    Py_CLEAR(Pooling);
  }
}

// Object is set before the additions, which may need it; on failure or on an exception it is reset
// and the module's reference dropped, and the exception goes on to InitPythonModule.
PyObject* TPythonModule::CreateModule() {
  PyObject* module = PyModule_Create2(moduleType_.ModuleDef(), PYTHON_API_VERSION);
  if (!module) return nullptr;
  Object = module;
  auto discard = [&] {
    Object = nullptr;
    Py_DECREF(module);
  };
  try {
    if (AddExceptions(module) && AddTypeObjects(module) && AddConstants(module)) return module;
  } catch (...) {
    discard();
    throw;
  }
  discard();
  return nullptr;
}

// The classes go in the order the error type made them; PyModule_AddObjectRef adds its own
// reference, so the error type keeps its own.
bool TPythonModule::AddExceptions(PyObject* module) {
  TPythonErrorType* errors = moduleType_.ErrorType();
  for (Py_ssize_t i = 0; i < errors->GetCount(); ++i)
    if (PyModule_AddObjectRef(module, errors->GetClassName(i).c_str(), errors->GetClass(i)) < 0) return false;
  return true;
}

bool TPythonModule::AddTypeObjects(PyObject* module) {
  TPythonDbTypesType* dbTypes = moduleType_.DbTypesType();
  // PyModule_AddObject steals the reference only on success, so on failure the object is released
  // here.
  auto addDbType = [&](const std::string& name, TPythonTypeCodeGroup group) {
    PyObject* object = dbTypes->CreateDbType(name, GetTypeCodes(group));
    return object && PyModule_AddObject(module, name.c_str(), object) == 0 ? true : (Py_XDECREF(object), false);
  };
  const std::pair<const char*, TPythonTypeCodeGroup> groups[] = {
      {"STRING", tgString}, {"BINARY", tgBinary}, {"NUMBER", tgNumber}, {"DATETIME", tgDateTime}, {"ROWID", tgRowId}};
  for (const auto& [name, group] : groups)
    if (!addDbType(name, group)) return false;
  const std::pair<const char*, TPythonObjectType*> types[] = {{"binary", moduleType_.BinaryType()},
                                                                {"connection", moduleType_.ConnectionType()},
                                                                {"cursor", moduleType_.CursorType()},
                                                                {"description", moduleType_.DescriptionType()}};
  for (const auto& [typeName, type] : types)
    if (PyModule_AddObjectRef(module, typeName, reinterpret_cast<PyObject*>(type->Type())) < 0) return false;
  // The specific group's name is the type's name upper-cased, as the other group names are.
  std::string specific = moduleType_.SpecificType()->GetTypeName();
  for (char& c : specific) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!addDbType(specific, tgSpecific)) return false;
  // Made by calling the special-number types with no arguments and held by the module object until
  // its destructor; NegInfinity is recorded for classification but is added to the module under no
  // name.
  NaN = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(moduleType_.NaNType()->Type()));
  Infinity = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(moduleType_.InfinityType()->Type()));
  NegInfinity = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(moduleType_.NegInfinityType()->Type()));
  if (!NaN || !Infinity || !NegInfinity) return false;
  Pooling = moduleType_.ConnectionPoolingType()->CreatePoolingObject();
  if (!Pooling || PyModule_AddObjectRef(module, "connection_pool", Pooling) < 0) return false;
  // The known objects are set only once all three exist, so GetPythonType never compares against a
  // partly made set.
  TPythonKnownTypes& known = PythonKnownTypes();
  known.NaNObject = NaN;
  known.InfinityObject = Infinity;
  known.NegInfinityObject = NegInfinity;
  return PyModule_AddObjectRef(module, "NaN", NaN) == 0 && PyModule_AddObjectRef(module, "Infinity", Infinity) == 0 &&
         AddStoredValueClasses(module);
}

// threadsafety 2 is DB-API's level at which threads may share the module and connections but not
// cursors.
bool TPythonModule::AddConstants(PyObject* module) {
  return PyModule_AddStringConstant(module, "apilevel", "2.0") == 0 &&
         PyModule_AddIntConstant(module, "threadsafety", 2) == 0 &&
         PyModule_AddStringConstant(module, "paramstyle", kParamStyles[GetParamStyleIndex()]) == 0 &&
         PyModule_AddStringConstant(module, "version", TPythonModuleInfo::GetVersion().c_str()) == 0;
}

TDBTypeInfos& TPythonModule::GetDbTypeRegistry() { return DBTypeInfos(); }

// A group not listed here gets an empty list: tgSpecific, so the SPECIFIC object holds no codes.
// dbAutoincrement is in both NUMBER and ROWID, so such a column compares equal to either.
TPythonDbTypeArray TPythonModule::GetTypeCodes(TPythonTypeCodeGroup group) {
  switch (group) {
    // Each group holds every code a column of its kind has: the DBF field types, the SQL engine's
    // types of computed columns (an expression, a literal, a bound value), then SQLite's types of
    // the columns of an attached database.
    case tgString:
      return {dbChar, dbVarChar, dbMemo, vdbString, vdbWideString, vdbChar, vdbWideChar, vdbMemo, vdbWideMemo,
              vdbGuid, liteText, liteChar, liteVarChar, liteClob, liteGuid};
    case tgBinary:
      return {dbBlob, dbVarBinary, vdbBytes, vdbVarBytes, vdbExtVarBytes, vdbBlob, liteBlob, liteBinary, liteVarBinary};
    case tgNumber:
      // A logical reads as a bool, which Python counts among the numbers.
      return {dbInteger, dbDouble, dbNumeric, dbFloat, dbCurrency, dbAutoincrement, dbLogical,
              vdbTinyInt, vdbByte, vdbSmallInt, vdbInteger, vdbWord, vdbLongWord, vdbInt64, vdbUInt64, vdbSingle,
              vdbFloat, vdbExtended, vdbCurrency, vdbNumeric, vdbBCD, vdbFmtBCD, vdbBoolean,
              liteInteger, liteReal, liteTinyInt, liteInt2, liteSmallInt, liteInt, liteMediumInt, liteBigInt,
              liteUnsignedBigInt, liteInt8, liteInt64, liteFloat, liteDouble, liteNumeric, liteDecimal, liteNumber,
              liteMoney, liteBool, liteBit};
    case tgDateTime:
      return {dbDate, dbTime, vdbDate, vdbTime, vdbDateTime, vdbTimestamp, vdbTimestampOffset,
              liteDate, liteTime, liteDateTime, liteTimestamp};
    case tgRowId:
      // The field that numbers a table's records as they are added.
      return {dbAutoincrement};
    default:
      return {};
  }
}

// A str's length picks the field type: 65535 gives dtString, 65536 gives dtMemo. Kinds not listed
// (None, tuple, list and others) give dtUnknown.
DataType TPythonModule::PythonTypeToDataType(TPythonType kind, int32_t size) {
  switch (kind) {
    case ptLong:
      return dtInt64;
    case ptFloat:
      return dtFloat;
    case ptUnicode:
      return size < 65536 ? dtString : dtMemo;
    case ptBytes:
      return dtBytes;
    case ptBinary:
      return dtBlob;
    case ptDate:
      return dtDate;
    case ptTime:
      return GetTimeDataType();
    case ptDateTime:
      return dtSQLTimeStamp;
    case ptBool:
      return dtBool;
    default:
      return dtUnknown;
  }
}

// Any specific type maps to dtUnknown for both the type and the subtype.
void TPythonModule::SpecificTypeToDataType(PyTypeObject*, DataType& dataType, DataType& subType) {
  dataType = dtUnknown;
  subType = dtUnknown;
}

// The checks run in order and the first match wins: a SQL timestamp's time or datetime subtype is
// tested before the general ranges, which depend on the order of the DataType values.
TPythonType TPythonModule::DataTypeToPythonType(DataType dataType, DataType subType) {
  if (dataType == dtSQLTimeStamp && subType == dtTime) return ptTime;
  if (dataType == dtSQLTimeStamp && subType == dtDateTime) return ptDateTime;
  if (IsCharCode(dataType) || IsMemoCode(dataType) || dataType == dtGuid) return ptUnicode;
  if (IsIntegerCode(dataType)) return ptLong;
  if (dataType >= dtSingle && dataType <= dtFmtBCD) return ptFloat;  // binary floating point and decimals
  if (dataType == dtDate) return ptDate;
  if (dataType == dtTime || dataType == dtInternal251 || dataType == dtInternal252) return ptTime;
  if (dataType >= dtDateTime && dataType <= dtSQLTimeStampOffset) return ptDateTime;
  if (dataType == dtBool) return ptBool;
  if (IsByteCode(dataType)) return ptBytes;
  if (dataType == dtBlob) return ptBinary;
  if ((dataType >= dtReserved35 && dataType <= dtReserved38) || dataType == dtReserved40 || dataType == dtReserved41)
    return ptSpecific;
  return ptUnknown;
}

// ---------------------------------------------------------------------------------------

TPythonModuleType* PythonModuleType() { return moduleType; }
TPythonModule* PythonModuleObject() { return moduleObject; }
// Null before a module object exists, so callers such as FromTicks pass a null handler then.
TPythonErrorHandler* PythonModuleErrorHandler() { return moduleObject ? &moduleObject->ErrorHandler : nullptr; }

PyObject* InitPythonModule() {
  // The module's state is the process's (its types, the datetime interface, the exit work registered with
  // the importing interpreter's atexit, the lock waits): it works in the main interpreter only. One that
  // a sub-interpreter imported first ended the exit work of the whole process with that interpreter, and
  // left the next one a datetime interface it had freed.
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_Format(PyExc_ImportError, "module %s does not support loading in subinterpreters",
                 TPythonModuleInfo::GetModuleName().c_str());
    return nullptr;
  }
  // An import after the module left sys.modules gets it back while it lives.
  if (moduleObject && moduleObject->Object) {
    // A new reference for the import machinery, which takes it as its own.
    Py_INCREF(moduleObject->Object);
    return moduleObject->Object;
  }
  try {
    // If InitTypes throws, the unique_ptr frees the half-made type and moduleType stays null, so a
    // later import tries again from the start.
    StartLibrary();
    if (!moduleType) {
      TPythonConverterManager::RegisterConverters();
      auto created = std::make_unique<TPythonModuleType>();
      created->InitTypes();
      moduleType = created.release();
    }
    // Once per process; false with the Python error already set.
    if (!InstallLockWaits()) return nullptr;
    // moduleObject is set only after CreateModule succeeds; on failure the unique_ptr deletes the
    // module object.
    auto module = std::make_unique<TPythonModule>(*moduleType);
    PyObject* object = module->CreateModule();
    if (!object) return nullptr;
    // The static makes the registration once per process; its result is not used further.
    static const bool atExit = Py_AtExit(StopPoolsAtExit) == 0;
    (void)atExit;
    moduleObject = module.release();
    return object;
  } catch (const std::exception& e) {
    // A Python error already set is kept; otherwise the native exception's message becomes an
    // ImportError.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}

}  // namespace zbx
