// Owns the pools of one manager class and their validation thread. Used by the data-access framework and the Python
// binding.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "access/connection_parameters.h"
#include "foundation/object_list.h"
#include "platform/event.h"

namespace zbx {

class TCRConnection;
class TCRConnectionPool;
class TCRConnectionPoolManager;

// The class reference of pool managers: makes a manager and keeps the index of its manager in the
// process-wide list (-1: none yet). A manager class derives from its parent's metaclass, overrides
// Create and keeps the index in a member of its own:
//
//   class TMyManagerClass : public TCROverflowConnectionPoolManagerClass {
//   public:
//     static const TMyManagerClass& Instance();
//     std::unique_ptr<TCRConnectionPoolManager> Create() const override;
//     int32_t GetPoolManagerIndex() const override { return index_; }
//     void SetPoolManagerIndex(int32_t index) const override { index_ = index; }
//   private:
//     mutable std::atomic<int32_t> index_{-1};
//   };
class TCRConnectionPoolManagerClass {
public:
  TCRConnectionPoolManagerClass() = default;
  virtual ~TCRConnectionPoolManagerClass() = default;
  TCRConnectionPoolManagerClass(const TCRConnectionPoolManagerClass&) = delete;
  TCRConnectionPoolManagerClass& operator=(const TCRConnectionPoolManagerClass&) = delete;

  virtual const char* ClassName() const { return "TCRConnectionPoolManager"; }
  virtual std::unique_ptr<TCRConnectionPoolManager> Create() const;  // abstract
  // "The TCRConnectionPoolManager.GetPoolManagerIndex function must be overriden" in the base.
  virtual int32_t GetPoolManagerIndex() const;
  // "The TCRConnectionPoolManager.SetPoolManagerIndex procedure must be overriden" in the base.
  virtual void SetPoolManagerIndex(int32_t index) const;
};

// The thread of a pool manager that runs a validation pass every interval (the validate-interval
// setting less the length of the previous pass). It is woken at once for shutdown. A fork() waits for
// a pass under way to end and holds the next ones out until it is made (a child finds no lock that a
// pass held).
class TValidateThread {
public:
  explicit TValidateThread(TCRConnectionPoolManager& manager) : Manager(manager) {}
  ~TValidateThread();  // terminates and joins
  TValidateThread(const TValidateThread&) = delete;
  TValidateThread& operator=(const TValidateThread&) = delete;

  void Start();
  // Tells the thread to stop and wakes it.
  void Terminate();
  // Waits for the thread to end.
  void WaitFor();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

  TCRConnectionPoolManager& Manager;
  platform::TEvent WakeEvent{false};

private:
  void Execute();

  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

// Owns the pools of one manager class and their validation thread. Callers obtain pooled
// connections through the class-level GetConnection.
//
// Lifetime: managers live from the first GetConnection of their class until
// FreeConnectionPoolManagers, which must run after every handed-out connection was given back or
// freed (a handed-out connection points at its pool).
class TCRConnectionPoolManager {
public:
  TCRConnectionPoolManager() = default;
  virtual ~TCRConnectionPoolManager();
  TCRConnectionPoolManager(const TCRConnectionPoolManager&) = delete;
  TCRConnectionPoolManager& operator=(const TCRConnectionPoolManager&) = delete;

  // A pooled connection for `params` from the manager of `managerClass` (made on first use, with
  // `owner`), or null: with an overflow manager the caller then opens its own connection and
  // attaches it with the Pool and PoolVersion that the lookup wrote into `params`.
  static std::unique_ptr<TCRConnection> GetConnection(const TCRConnectionPoolManagerClass& managerClass,
                                                      TCRConnectionParameters& params, void* owner);

  virtual std::unique_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& params) = 0;
  // The pool's GetConnection, which takes the pool's Lock itself once a slot is free: a caller
  // waiting for a slot of a full pool holds no lock, and keeps no other caller from its own wait.
  virtual std::unique_ptr<TCRConnection> GetConnectionFromPool(TCRConnectionPool& pool,
                                                               TCRConnectionParameters& params);
  // The connection to put back in place of `connection`.
  virtual TCRConnection* PrepareReturn(TCRConnection* connection) { return connection; }

  // One validation pass: under Lock, from the last pool to the first, each pool's Maintain, then the
  // pool is freed when no lookup holds it and it has no connection. A failing step ends that step
  // only. Stops early when `stop` is set. A pool freed meanwhile (by a pass that a connection's check
  // ran) is skipped.
  void MaintainPools(const std::atomic<bool>* stop = nullptr);

  // The pool whose parameters equal `params` (made when there is none), held for a lookup
  // (RefCount); ReleaseConnectionPool lets it go.
  TCRConnectionPool& GetConnectionPool(const TCRConnectionParameters& params);
  void ReleaseConnectionPool(TCRConnectionPool& pool);
  int32_t PoolCount();

  TCRObjectList<TCRConnectionPool> Pools;
  std::unique_ptr<TValidateThread> ValidateThread;
  std::recursive_mutex Lock;  // guards Pools and every pool's RefCount; held for a whole pass
  void* Owner = nullptr;      // not used by the pooling

  // The class the manager was made for (null once it is shutting down).
  const TCRConnectionPoolManagerClass* ClassType() const { return class_; }

  // fork()'s child handler: the child starts without the parent's managers (see the code).
  static void LeaveInheritedManagers() noexcept;

private:
  friend void FreeConnectionPoolManagers();
  // Stops the validation thread and frees the pools once no lookup holds them.
  void Shutdown() noexcept;
  // The class no longer finds this manager (its index becomes -1).
  void LeaveClass() noexcept;

  const TCRConnectionPoolManagerClass* class_ = nullptr;
  std::condition_variable_any released_;  // signalled when a RefCount drops
};

class TCROverflowConnectionPoolManager : public TCRConnectionPoolManager {
public:
  std::unique_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& params) override;
  // The base lookup, then `params`.Pool and PoolVersion (0 for a pool that is not a local pool).
  std::unique_ptr<TCRConnection> GetConnectionFromPool(TCRConnectionPool& pool,
                                                       TCRConnectionParameters& params) override;
};

class TCROverflowConnectionPoolManagerClass : public TCRConnectionPoolManagerClass {
public:
  const char* ClassName() const override { return "TCROverflowConnectionPoolManager"; }
  std::unique_ptr<TCRConnectionPoolManager> Create() const override;
};

// The process-wide list of managers: made by InitConnectionPoolManagers (when there is none) and
// freed, with every manager, its thread and its pools, by FreeConnectionPoolManagers. The managers
// leave the list under its lock and are freed after it is released: a validation pass may be in a
// connection's check that looks a pool up, and the freeing waits for that pass. The child of a fork
// starts with an empty list under a new lock and no validation thread; the parent's managers, pools
// and the connections handed out of them stay the parent's (nothing in the child frees or locks
// them).
void InitConnectionPoolManagers();
void FreeConnectionPoolManagers();
// The manager of a class, or null (for tests and diagnostics).
TCRConnectionPoolManager* FindConnectionPoolManager(const TCRConnectionPoolManagerClass& managerClass);

// Start-up step: the lock of the manager list (finalisation frees managers still alive first).
void InitConnectionPoolManagersLock();
void FiniConnectionPoolManagersLock();

}  // namespace zbx
