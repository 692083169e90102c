// The code of python_connection_pool.h and the module's pooling object. Used by the Python connection and module.
#include "python/python_connection_pool.h"

#include <atomic>
#include <climits>
#include <string>

#include "access/connection_pool.h"
#include "access/cr_connection.h"
#include "platform/exception.h"
#include "python/python_connection.h"
#include "python/python_module.h"

namespace zbx {

// ---------------------------------------------------------------------------------------
// Settings.

void TPythonConnectionPool::SetMinPoolSize(int32_t value) {
  // The equality test comes first, so setting the current value never raises, even a negative one;
  // a negative new value throws and leaves the setting as it was. No check against the maximum is
  // made here.
  if (value == minPoolSize_) return;
  if (value < 0) throw Exception("Invalid pool size");
  minPoolSize_ = value;
}

void TPythonConnectionPool::SetMaxPoolSize(int32_t value) {
  // Same pattern as SetMinPoolSize: the current value returns early, and a negative value throws
  // before anything changes.
  if (value == maxPoolSize_) return;
  if (value < 0) throw Exception("Invalid value");
  maxPoolSize_ = value;
}

void TPythonConnectionPool::SetConnectionLifetime(int32_t value) {
  // The value is in milliseconds, and 0 counts as a valid lifetime.
  if (value == connectionLifetime_) return;
  if (value < 0) throw Exception("Invalid connection lifetime");
  connectionLifetime_ = value;
}

// Linear search through the pools in the order they were added; the first match is returned. Null
// means no pool has this id yet.
TPythonConnectionPool* TPythonConnectionPools::FindPool(int32_t poolId) const {
  for (const auto& item : items_)
    if (item->PoolId() == poolId) return item.get();
  return nullptr;
}

// Lookup that creates on demand: asking for an id nobody has used adds a pool with the default
// settings. Because of this, reading any setting of connection_pool[n] adds pool n.
TPythonConnectionPool& TPythonConnectionPools::GetPool(int32_t poolId) {
  if (TPythonConnectionPool* pool = FindPool(poolId)) return *pool;
  return AddPool(poolId, kDefaultMinPoolSize, kDefaultMaxPoolSize, kDefaultConnectionLifetime, kDefaultPoolValidate);
}

TPythonConnectionPool& TPythonConnectionPools::AddPool(int32_t poolId, int32_t minPoolSize, int32_t maxPoolSize,
                                                       int32_t lifetime, bool validate) {
  // A duplicate id throws before anything is made. If a setter below throws on a negative value,
  // the unique_ptr frees the new pool and items_ stays unchanged.
  if (FindPool(poolId)) throw Exception("A pool with PoolId = " + std::to_string(poolId) + " already exists");
  auto pool = std::make_unique<TPythonConnectionPool>(poolId);
  pool->SetMinPoolSize(minPoolSize);
  pool->SetMaxPoolSize(maxPoolSize);
  pool->SetConnectionLifetime(lifetime);
  pool->SetValidate(validate);
  items_.push_back(std::move(pool));
  // The reference stays valid after later additions, because items_ holds unique_ptrs and the
  // pools themselves never move.
  return *items_.back();
}

// Makes sure the pool of the default PoolId exists from the start, so the pooling object always
// has its own settings to show.
TPythonConnectionPooling::TPythonConnectionPooling() { Pools.GetPool(kDefaultPoolId); }

// ---------------------------------------------------------------------------------------
// Pool manager.

namespace {
// The index the framework gives this manager class; -1 while it has none, and
// StopPythonConnectionPools sets it back to -1.
std::atomic<int32_t> poolManagerIndex{-1};
}  // namespace

const TPythonConnectionPoolManagerClass& TPythonConnectionPoolManagerClass::Instance() {
  // A single instance for the process. BindingManager passes it to FindConnectionPoolManager to
  // find this binding's manager.
  static const TPythonConnectionPoolManagerClass instance;
  return instance;
}

std::unique_ptr<TCRConnectionPoolManager> TPythonConnectionPoolManagerClass::Create() const {
  return std::make_unique<TPythonConnectionPoolManager>();
}

int32_t TPythonConnectionPoolManagerClass::GetPoolManagerIndex() const { return poolManagerIndex.load(); }

void TPythonConnectionPoolManagerClass::SetPoolManagerIndex(int32_t index) const { poolManagerIndex.store(index); }

void StartPythonConnectionPools() {
  InitConnectionPoolManagers();
}

void StopPythonConnectionPools() {
  // The connections leave their pools before the managers are freed. Closing a connection later
  // then disconnects it instead of reaching a freed pool.
  TPythonConnection::DetachAllFromPools();
  FreeConnectionPoolManagers();
  poolManagerIndex.store(-1);
}

TPythonConnectionPooling* PythonConnectionPooling() {
  TPythonModule* module = PythonModuleObject();
  // Null when there is no module object or it has no pooling object; callers must handle that.
  PyObject* object = module ? module->Pooling : nullptr;
  return object ? reinterpret_cast<TPyConnectionPoolObject*>(object)->pooling : nullptr;
}

// ---------------------------------------------------------------------------------------
// Python surface.

namespace {

const char* const kPoolDoc =
    "The settings of the connection pools.\r\n\r\n"
    "zibex.connection_pool holds whether pooling is enabled and the settings of the pool of PoolId 0;\r\n"
    "zibex.connection_pool[n] those of the pool of PoolId n. With pooling enabled, close() gives a\r\n"
    "connection to the pool of its connection string and PoolId, and connect() with the same string\r\n"
    "takes an idle one from there. Settings take effect for the connections connect() makes or\r\n"
    "takes after they change.";
const char* const kIdDoc = "The PoolId of the connection strings whose connections this pool holds.";
const char* const kMinSizeDoc =
    "The number of idle connections the pool keeps (0 by default): the validation pass, every 30\r\n"
    "seconds, closes idle connections beyond it that were not used for a while.";
const char* const kMaxSizeDoc =
    "The number of idle connections the pool holds at most (100 by default): a connection closed\r\n"
    "while the pool holds as many is disconnected.";
const char* const kLifetimeDoc =
    "Milliseconds a connection may live, counted from when it was made (0, the default: no limit): the\r\n"
    "validation pass closes idle connections that outlived it.";
const char* const kValidateDoc =
    "Whether connect() checks an idle connection before it hands it out, making a new one in place of\r\n"
    "one that fails the check (False by default).";
const char* const kEnabledDoc =
    "Whether close() gives connections to their pools and connect() takes them from there (False by\r\n"
    "default); DisablePooling=True in a connection string bypasses the pools.";

// Both types share the TPyConnectionPoolObject layout, since the pooling type derives from the
// pool type and FillCommon sizes both with it.
TPyConnectionPoolObject* AsPool(PyObject* self) { return reinterpret_cast<TPyConnectionPoolObject*>(self); }

// The settings of the object's pool, or null with ProgrammingError raised for an object that is
// not a view of the module's pooling state.
TPythonConnectionPool* SettingsOf(PyObject* self) {
  TPyConnectionPoolObject* o = AsPool(self);
  // A bound object gets its pool through GetPool, which adds the pool if it is missing. An object
  // made by calling the type from Python has pooling null, because PyType_GenericAlloc zeroes the
  // object.
  if (o->pooling) return &o->pooling->Pools.GetPool(o->poolid);
  RaiseError(PythonModuleErrorHandler(), DbApiError::Programming,
             "the pool object is not bound to the module's connection_pool; index connection_pool to get one");
  return nullptr;
}

PyObject* GetPoolIdAttr(PyObject* self, void*) {
  // The binding check runs first, so an unbound object raises instead of reporting its id.
  return SettingsOf(self) ? PyLong_FromLong(AsPool(self)->poolid) : nullptr;
}

// AddSettings instantiates one getter per member-function pointer; the same is done for the setter
// template below.
template <int32_t (TPythonConnectionPool::*Get)() const>
PyObject* GetIntSetting(PyObject* self, void*) {
  TPythonConnectionPool* pool = SettingsOf(self);
  return pool ? PyLong_FromLong((pool->*Get)()) : nullptr;
}

template <void (TPythonConnectionPool::*Set)(int32_t)>
int SetIntSetting(PyObject* self, PyObject* value, void*) {
  TPythonConnectionPool* pool = SettingsOf(self);
  if (!pool) return -1;
  // Deletion (null value) and non-ints are rejected. Bools are rejected explicitly because bool is
  // a subclass of int and would otherwise pass PyLong_Check.
  if (!value || !PyLong_Check(value) || PyBool_Check(value)) {
    RaiseError(PythonModuleErrorHandler(), DbApiError::Programming, "invalid param type");
    return -1;
  }
  int overflow = 0;
  // The overflow flag covers values beyond a C long, and the range test covers those beyond int32
  // where long is wider. For example, 2**31 on a 64-bit long gives no overflow but fails number >
  // INT32_MAX.
  const long number = PyLong_AsLongAndOverflow(value, &overflow);
  if (number == -1 && PyErr_Occurred()) return -1;
  if (overflow || number < INT32_MIN || number > INT32_MAX) {
    RaiseError(PythonModuleErrorHandler(), DbApiError::Operational, "Python int too large to convert to C int");
    return -1;
  }
  // A negative value makes the setter throw; CatchNative turns that into OperationalError, and -1
  // tells Python the assignment failed.
  return CatchNative(PythonModuleErrorHandler(), DbApiError::Operational,
                     [&] { (pool->*Set)(static_cast<int32_t>(number)); })
             ? 0
             : -1;
}

bool IsBoolValue(PyObject* value) {
  // Only True and False are accepted, not 0 or 1; a null value (deletion) raises too.
  if (value && PyBool_Check(value)) return true;
  RaiseError(PythonModuleErrorHandler(), DbApiError::Programming, "invalid param type");
  return false;
}

PyObject* GetValidate(PyObject* self, void*) {
  TPythonConnectionPool* pool = SettingsOf(self);
  return pool ? PyBool_FromLong(pool->Validate()) : nullptr;
}

int SetValidate(PyObject* self, PyObject* value, void*) {
  TPythonConnectionPool* pool = SettingsOf(self);
  if (!pool || !IsBoolValue(value)) return -1;
  // Comparing with Py_True is enough, because the bool objects are singletons.
  pool->SetValidate(value == Py_True);
  return 0;
}

PyObject* GetEnabled(PyObject* self, void*) {
  // SettingsOf is used here only to check the binding. Enabled belongs to the shared pooling
  // state, so every view of it shows the same value.
  if (!SettingsOf(self)) return nullptr;
  return PyBool_FromLong(AsPool(self)->pooling->Enabled);
}

int SetEnabled(PyObject* self, PyObject* value, void*) {
  if (!SettingsOf(self) || !IsBoolValue(value)) return -1;
  AsPool(self)->pooling->Enabled = value == Py_True;
  return 0;
}

PyObject* PoolNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* object = PyType_GenericAlloc(type, 0);
  // PyType_GenericAlloc zeroes the object, so this one is unbound, with null pooling and owner;
  // only the id is set.
  if (object) AsPool(object)->poolid = kDefaultPoolId;
  return object;
}

void PoolDealloc(PyObject* self) {
  // Drops the reference to the pooling object that CreatePoolObject took. The pooling state itself
  // belongs to that object and is not freed here.
  Py_CLEAR(AsPool(self)->owner);
  Py_TYPE(self)->tp_free(self);
}

void PoolingDealloc(PyObject* self) {
  TPyConnectionPoolObject* o = AsPool(self);
  // Only the module's pooling object, which has no owner, owns the state and deletes it. For an
  // unbound one, pooling is null and the delete does nothing.
  if (!o->owner) delete o->pooling;
  o->pooling = nullptr;
  PoolDealloc(self);
}

PyObject* PoolRepr(PyObject* self) {
  TPyConnectionPoolObject* o = AsPool(self);
  if (!o->pooling) return PyUnicode_FromFormat("<connection_pool object at %p; unbound>", self);
  // As in SettingsOf, GetPool may add the pool being shown.
  const TPythonConnectionPool& pool = o->pooling->Pools.GetPool(o->poolid);
  return PyUnicode_FromFormat("<connection_pool object at %p; size = %d, max_connections = %d, lifetime = %d>", self,
                              pool.MinPoolSize(), pool.MaxPoolSize(), pool.ConnectionLifetime());
}

PyObject* PoolingRepr(PyObject* self) {
  TPyConnectionPoolObject* o = AsPool(self);
  // An unbound pooling object uses the plain repr, which reports it as unbound.
  if (!o->pooling) return PoolRepr(self);
  const TPythonConnectionPool& pool = o->pooling->Pools.GetPool(o->poolid);
  return PyUnicode_FromFormat(
      "<connection_pool object at %p; enabled=%s, size = %d, max_connections = %d, lifetime = %d, validate = %s>",
      self, o->pooling->Enabled ? "True" : "False", pool.MinPoolSize(), pool.MaxPoolSize(), pool.ConnectionLifetime(),
      pool.Validate() ? "True" : "False");
}

PyObject* PoolingItem(PyObject* self, Py_ssize_t index) {
  if (!SettingsOf(self)) return nullptr;
  // Py_ssize_t is wider than a PoolId, so out-of-range indexes raise IndexError instead of being
  // truncated.
  if (index < INT32_MIN || index > INT32_MAX) {
    PyErr_SetString(PyExc_IndexError, "pool id out of range");
    return nullptr;
  }
  TPythonModuleType* moduleType = PythonModuleType();
  // The view is made by the connection_pool type, so PoolDealloc frees it and it never deletes the
  // shared state.
  return moduleType->ConnectionPoolType()->CreatePoolObject(self, static_cast<int32_t>(index));
}

}  // namespace

TPythonConnectionPoolType::TPythonConnectionPoolType(TPythonModuleType* owner) : TPythonSequenceType(owner) {
  // The pooling type's constructor runs this first and then adds "enabled", so only the module's
  // pooling object shows that setting.
  AddSettings();
}

void TPythonConnectionPoolType::AddSettings() {
  AddGetSet("id", GetPoolIdAttr, nullptr, kIdDoc, nullptr);
  AddGetSet("min_size", GetIntSetting<&TPythonConnectionPool::MinPoolSize>,
            SetIntSetting<&TPythonConnectionPool::SetMinPoolSize>, kMinSizeDoc, nullptr);
  AddGetSet("max_size", GetIntSetting<&TPythonConnectionPool::MaxPoolSize>,
            SetIntSetting<&TPythonConnectionPool::SetMaxPoolSize>, kMaxSizeDoc, nullptr);
  AddGetSet("lifetime", GetIntSetting<&TPythonConnectionPool::ConnectionLifetime>,
            SetIntSetting<&TPythonConnectionPool::SetConnectionLifetime>, kLifetimeDoc, nullptr);
  AddGetSet("validate", GetValidate, SetValidate, kValidateDoc, nullptr);
}

void TPythonConnectionPoolType::FillType(PyTypeObject& type) {
  FillCommon(type, "connection_pool", sizeof(TPyConnectionPoolObject), kPoolDoc);
  type.tp_new = PoolNew;
  type.tp_dealloc = PoolDealloc;
  type.tp_repr = PoolRepr;
}

PyObject* TPythonConnectionPoolType::CreatePoolObject(PyObject* pooling, int32_t poolId) {
  // No pool is created here; GetPool adds it the first time a setting is read or written.
  PyObject* object = PyType_GenericAlloc(Type(), 0);
  if (!object) return nullptr;
  TPyConnectionPoolObject* o = AsPool(object);
  o->poolid = poolId;
  o->pooling = AsPool(pooling)->pooling;
  // The strong reference to the pooling object keeps the borrowed pooling pointer valid for as
  // long as the view lives.
  o->owner = Py_NewRef(pooling);
  return object;
}

TPythonConnectionPoolingType::TPythonConnectionPoolingType(TPythonModuleType* owner)
    : TPythonConnectionPoolType(owner) {
  AddGetSet("enabled", GetEnabled, SetEnabled, kEnabledDoc, nullptr);
}

void TPythonConnectionPoolingType::FillType(PyTypeObject& type) {
  TPythonConnectionPoolType::FillType(type);
  type.tp_dealloc = PoolingDealloc;
  type.tp_repr = PoolingRepr;
  // Sequence is a member of this type object, so the sq_item table outlives the Python type that
  // points to it. It is what makes connection_pool[n] work.
  Sequence.sq_item = PoolingItem;
  type.tp_as_sequence = &Sequence;
}

PyObject* TPythonConnectionPoolingType::CreatePoolingObject() {
  // The unique_ptr frees the state if the allocation below fails; the object takes ownership only
  // once it exists.
  auto pooling = std::make_unique<TPythonConnectionPooling>();
  PyObject* object = PyType_GenericAlloc(Type(), 0);
  if (!object) return nullptr;
  pooling->Object = object;
  TPyConnectionPoolObject* o = AsPool(object);
  o->poolid = kDefaultPoolId;
  // The owner stays null from the zeroed allocation, which is why PoolingDealloc deletes this
  // state.
  o->pooling = pooling.release();
  return object;
}

// ---------------------------------------------------------------------------------------
// Test hooks.

namespace {

TCRConnectionPoolManager* BindingManager() {
  // Null before the managers start or after StopPythonConnectionPools has freed them.
  return FindConnectionPoolManager(TPythonConnectionPoolManagerClass::Instance());
}

// [(pool id, taken, idle)] of the binding's pools.
PyObject* PoolCounts(PyObject*, PyObject*) {
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  TCRConnectionPoolManager* manager = BindingManager();
  // Without a manager, the answer is an empty list rather than an error.
  if (!manager) return list;
  // The manager's lock is held during the walk, so the pool list cannot change while it is read.
  // Only local pools are reported.
  std::lock_guard<std::recursive_mutex> guard(manager->Lock);
  for (const auto& pool : manager->Pools) {
    auto* local = dynamic_cast<TCRLocalConnectionPool*>(pool.get());
    if (!local) continue;
    PyObject* item = Py_BuildValue("(iii)", local->Params->PoolId, local->GetTakenCount(), local->GetFreeCount());
    // On any failure, both the item and the list are released, and the Python error already set is
    // passed on.
    if (!item || PyList_Append(list, item) < 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(item);
  }
  return list;
}

// One validation pass of the binding's manager, now.
PyObject* PoolMaintain(PyObject*, PyObject*) {
  // Without a manager this does nothing and still answers None.
  if (TCRConnectionPoolManager* manager = BindingManager()) manager->MaintainPools();
  Py_RETURN_NONE;
}

// _pool_settings(validate_interval=None, wait_timeout=None): sets the framework's pool settings
// (milliseconds) that are given and answers both as they are then.
PyObject* PoolSettings(PyObject*, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"validate_interval", "wait_timeout", nullptr};
  PyObject* interval = Py_None;
  PyObject* wait = Py_None;
  // Both arguments are optional; None or an omitted argument leaves that setting unchanged.
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OO", const_cast<char**>(keywords), &interval, &wait)) return nullptr;
  if (interval != Py_None) {
    const long value = PyLong_AsLong(interval);
    // -1 together with a set error marks a failed conversion; a real -1 gets through.
    if (value == -1 && PyErr_Occurred()) return nullptr;
    SetConnectionPoolValidateInterval(static_cast<int32_t>(value));
  }
  if (wait != Py_None) {
    const long value = PyLong_AsLong(wait);
    if (value == -1 && PyErr_Occurred()) return nullptr;
    SetConnectionPoolWaitTimeout(static_cast<int32_t>(value));
  }
  // Reads both settings back, so the caller sees the result whether or not anything was set.
  return Py_BuildValue("(ii)", GetConnectionPoolValidateInterval(), GetConnectionPoolWaitTimeout());
}

// What module finalisation does to the pools, then the manager list made again.
PyObject* PoolShutdown(PyObject*, PyObject*) {
  // Stopping first detaches the connections and frees the managers; starting again makes the
  // manager list anew for the tests that follow.
  StopPythonConnectionPools();
  StartPythonConnectionPools();
  Py_RETURN_NONE;
}

}  // namespace

void AddConnectionPoolTestHooks(TPythonCustomType& module) {
  module.AddMethod("_pool_counts", PoolCounts, METH_NOARGS, "");
  module.AddMethod("_pool_maintain", PoolMaintain, METH_NOARGS, "");
  // The cast through void(*)() is the usual way to store a function with a keywords parameter as a
  // PyCFunction. METH_KEYWORDS makes Python call it with args and kwds.
  module.AddMethod("_pool_settings", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PoolSettings)),
                   METH_VARARGS | METH_KEYWORDS, "");
  module.AddMethod("_pool_shutdown", PoolShutdown, METH_NOARGS, "");
}

}  // namespace zbx
