// The connection-pool settings of the Python module: one numbered pool's sizes and lifetime, and the list of pools.
// Used by the Python connection and module.
#pragma once
#include "python/python_api.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "access/connection_pool_manager.h"
#include "python/python_object.h"

namespace zbx {

constexpr bool kDefaultPoolingEnabled = false;
constexpr bool kDefaultDisablePooling = false;
constexpr int32_t kDefaultPoolId = 0;
constexpr int32_t kDefaultMinPoolSize = 0;
constexpr int32_t kDefaultMaxPoolSize = 100;
constexpr int32_t kDefaultConnectionLifetime = 0;
constexpr bool kDefaultPoolValidate = false;

// The settings of one numbered pool. The sizes and the lifetime (milliseconds, 0 unlimited) refuse
// negative values; the minimum is not compared with the maximum.
class TPythonConnectionPool {
public:
  explicit TPythonConnectionPool(int32_t poolId) : poolId_(poolId) {}

  int32_t PoolId() const { return poolId_; }
  int32_t MinPoolSize() const { return minPoolSize_; }
  int32_t MaxPoolSize() const { return maxPoolSize_; }
  int32_t ConnectionLifetime() const { return connectionLifetime_; }
  bool Validate() const { return validate_; }

  void SetMinPoolSize(int32_t value);          // "Invalid pool size"
  void SetMaxPoolSize(int32_t value);          // "Invalid value"
  void SetConnectionLifetime(int32_t value);   // "Invalid connection lifetime"
  void SetValidate(bool value) { validate_ = value; }

private:
  int32_t poolId_;
  int32_t minPoolSize_ = kDefaultMinPoolSize;
  int32_t maxPoolSize_ = kDefaultMaxPoolSize;
  int32_t connectionLifetime_ = kDefaultConnectionLifetime;
  bool validate_ = kDefaultPoolValidate;
};

// The settings of all pools, found by pool id.
class TPythonConnectionPools {
public:
  TPythonConnectionPool* FindPool(int32_t poolId) const;
  // The settings of a pool, added with the defaults when missing.
  TPythonConnectionPool& GetPool(int32_t poolId);
  // Raises "A pool with PoolId = %d already exists" when the id is taken.
  TPythonConnectionPool& AddPool(int32_t poolId, int32_t minPoolSize, int32_t maxPoolSize, int32_t lifetime,
                                 bool validate);
  size_t Count() const { return items_.size(); }

private:
  std::vector<std::unique_ptr<TPythonConnectionPool>> items_;
};

// The native side of the module's `connection_pool` object: whether connections use pools, and
// the settings of each pool (the default pool is there from the start).
class TPythonConnectionPooling : public TPythonObject {
public:
  TPythonConnectionPooling();

  bool Enabled = kDefaultPoolingEnabled;
  TPythonConnectionPools Pools;
};

// A pool object and the pooling object share this layout. `pooling` is null for an object made by
// calling its type directly; a pool object holds a reference to the pooling object (`owner`), so
// the settings live as long as any view of them.
struct TPyConnectionPoolObject {
  PyObject_HEAD
  int32_t poolid;
  TPythonConnectionPooling* pooling;
  PyObject* owner;
};

// The type of pool objects (views of one pool's settings).
class TPythonConnectionPoolType : public TPythonSequenceType {
public:
  explicit TPythonConnectionPoolType(TPythonModuleType* owner);
  // A pool object for `poolId` of the pooling object `pooling`.
  PyObject* CreatePoolObject(PyObject* pooling, int32_t poolId);

protected:
  void FillType(PyTypeObject& type) override;
  void AddSettings();
};

// The type of the module's pooling object: the pool object's attributes plus `enabled`, and
// indexing by pool id.
class TPythonConnectionPoolingType : public TPythonConnectionPoolType {
public:
  explicit TPythonConnectionPoolingType(TPythonModuleType* owner);
  // The module's pooling object, owning a new native pooling state.
  PyObject* CreatePoolingObject();

protected:
  void FillType(PyTypeObject& type) override;
};

// The binding's pool manager: all Python connections share one, found through a variable of this
// module (-1 until the first pooled connect).
class TPythonConnectionPoolManager : public TCROverflowConnectionPoolManager {};

class TPythonConnectionPoolManagerClass : public TCROverflowConnectionPoolManagerClass {
public:
  static const TPythonConnectionPoolManagerClass& Instance();
  const char* ClassName() const override { return "TPythonConnectionPoolManager"; }
  std::unique_ptr<TCRConnectionPoolManager> Create() const override;
  int32_t GetPoolManagerIndex() const override;
  void SetPoolManagerIndex(int32_t index) const override;
};

// The pooling state of the module object, or null before the first import and after finalisation.
TPythonConnectionPooling* PythonConnectionPooling();

// Start and stop of the process-wide pool managers with the module object. Stopping detaches the
// database connections that open Python connections took from pools (they are disconnected when
// their connection closes), then frees every manager: the validation thread is woken and joined
// and idle connections are disconnected. Both may run more than once.
void StartPythonConnectionPools();
void StopPythonConnectionPools();

// The module's private test hooks of the pools (names starting with "_pool").
void AddConnectionPoolTestHooks(TPythonCustomType& module);

}  // namespace zbx
