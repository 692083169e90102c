// The code of connection_pool_manager.h: owns the pools of one manager class and their validation thread. Used by
// the data-access framework and the Python binding.
#include "access/connection_pool_manager.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "access/connection_pool.h"
#include "access/cr_connection.h"
#include "access/cr_errors.h"
#include "foundation/common_routines.h"
#include "foundation/errors.h"
#include "platform/process_fork.h"
#include "platform/ticks.h"

namespace zbx {
namespace {

std::unique_ptr<std::recursive_mutex> managersLock;
std::unique_ptr<TCRObjectList<TCRConnectionPoolManager>> managers;

std::recursive_mutex& ManagersLock() {
  ZBX_ASSERT(managersLock != nullptr, "CRConnectionPool");
  return *managersLock;
}

// The validation threads' passes and fork(): a fork waits for the pass under way to end and holds the
// next ones out until it is made, so that at the fork no thread of the pools is inside the engine (a
// pass closes idle connections: SQLite's global mutexes, a pool's lock) with a lock the child would
// find held and wait for for ever.
std::mutex& PassGate() {
  static std::mutex* const gate = new std::mutex();  // never freed: a pass may run at the process's end
  return *gate;
}
void HoldPassesOut() { PassGate().lock(); }
// In the parent and in the child (whose one thread is the one that took the gate).
void LetPassesIn() { PassGate().unlock(); }

}  // namespace

// ---- TCRConnectionPoolManagerClass ---------------------------------------------------------

std::unique_ptr<TCRConnectionPoolManager> TCRConnectionPoolManagerClass::Create() const { RaiseAbstractError(); }

int32_t TCRConnectionPoolManagerClass::GetPoolManagerIndex() const {
  RaiseFunctionNotOverridden("TCRConnectionPoolManager.GetPoolManagerIndex");
}

void TCRConnectionPoolManagerClass::SetPoolManagerIndex(int32_t) const {
  RaiseProcedureNotOverridden("TCRConnectionPoolManager.SetPoolManagerIndex");
}

std::unique_ptr<TCRConnectionPoolManager> TCROverflowConnectionPoolManagerClass::Create() const {
  return std::make_unique<TCROverflowConnectionPoolManager>();
}

// ---- TValidateThread -----------------------------------------------------------------------

TValidateThread::~TValidateThread() {
  Terminate();
  WaitFor();
}

void TValidateThread::Start() { thread_ = std::thread([this] { Execute(); }); }

void TValidateThread::Terminate() {
  terminated_.store(true, std::memory_order_release);
  WakeEvent.SetEvent();
}

void TValidateThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TValidateThread::Execute() {
  uint32_t elapsed = 0;
  while (!Terminated()) {
    int64_t interval = std::max(GetConnectionPoolValidateInterval(), 1);
    if (elapsed < interval && WakeEvent.WaitFor(interval - elapsed)) break;
    uint32_t start = platform::GetTickCount32();
    {
      std::lock_guard<std::mutex> pass(PassGate());
      Manager.MaintainPools(&terminated_);
    }
    elapsed = GetTickDiff(start, platform::GetTickCount32());
  }
}

// ---- TCRConnectionPoolManager --------------------------------------------------------------

TCRConnectionPoolManager::~TCRConnectionPoolManager() { Shutdown(); }

void TCRConnectionPoolManager::LeaveClass() noexcept {
  if (!class_) return;
  try {
    class_->SetPoolManagerIndex(-1);
  } catch (...) {
  }
  class_ = nullptr;
}

void TCRConnectionPoolManager::Shutdown() noexcept {
  LeaveClass();
  ValidateThread.reset();  // terminates, wakes and joins
  std::unique_lock<std::recursive_mutex> lock(Lock);
  for (;;) {
    for (int32_t i = Pools.Count() - 1; i >= 0; --i)
      if (Pools.Items(i)->RefCount == 0) Pools.Delete(i);
    if (Pools.Empty()) break;
    released_.wait(lock);
  }
}

std::unique_ptr<TCRConnection> TCRConnectionPoolManager::GetConnection(
    const TCRConnectionPoolManagerClass& managerClass, TCRConnectionParameters& params, void* owner) {
  TCRConnectionPoolManager* manager;
  {
    std::lock_guard<std::recursive_mutex> guard(ManagersLock());
    ZBX_ASSERT(managers != nullptr, "CRConnectionPool");
    int32_t index = managerClass.GetPoolManagerIndex();
    if (index == -1) {
      std::unique_ptr<TCRConnectionPoolManager> made = managerClass.Create();
      made->Owner = owner;
      manager = made.get();
      index = managers->Add(std::move(made));
      manager->class_ = &managerClass;
      managerClass.SetPoolManagerIndex(index);
      manager->ValidateThread = std::make_unique<TValidateThread>(*manager);
      manager->ValidateThread->Start();
    } else {
      manager = managers->Items(index);
    }
  }
  TCRConnectionPool& pool = manager->GetConnectionPool(params);
  struct Release {
    TCRConnectionPoolManager* manager;
    TCRConnectionPool& pool;
    ~Release() { manager->ReleaseConnectionPool(pool); }
  } release{manager, pool};
  return manager->GetConnectionFromPool(pool, params);
}

TCRConnectionPool& TCRConnectionPoolManager::GetConnectionPool(const TCRConnectionParameters& params) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  TCRConnectionPool* found = nullptr;
  for (const auto& pool : Pools) {
    if (pool->Params->IsEqual(params)) {
      found = pool.get();
      break;
    }
  }
  if (!found) {
    std::unique_ptr<TCRConnectionPool> made = CreateConnectionPool(params);
    found = made.get();
    Pools.Add(std::move(made));
  }
  ++found->RefCount;
  return *found;
}

void TCRConnectionPoolManager::ReleaseConnectionPool(TCRConnectionPool& pool) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (--pool.RefCount == 0) released_.notify_all();
}

int32_t TCRConnectionPoolManager::PoolCount() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  return Pools.Count();
}

std::unique_ptr<TCRConnection> TCRConnectionPoolManager::GetConnectionFromPool(TCRConnectionPool& pool,
                                                                              TCRConnectionParameters&) {
  return pool.GetConnection();
}

void TCRConnectionPoolManager::MaintainPools(const std::atomic<bool>* stop) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  // A pool's Maintain calls its connections' checks and disconnects, which may look pools up or
  // run a pass of their own on this thread: the list may change meanwhile, so each pool of the
  // pass is found again by its address.
  std::vector<TCRConnectionPool*> pools;
  for (int32_t i = Pools.Count() - 1; i >= 0; --i) pools.push_back(Pools.Items(i));
  for (TCRConnectionPool* pool : pools) {
    if (stop && stop->load(std::memory_order_acquire)) break;
    if (Pools.IndexOf(pool) < 0) continue;  // freed meanwhile
    try {
      pool->Maintain();
    } catch (...) {
      // This pool is maintained again in the next pass.
    }
    try {
      if (pool->RefCount == 0 && pool->GetCount() == 0) Pools.Remove(pool);
    } catch (...) {
    }
  }
}

// ---- TCROverflowConnectionPoolManager ------------------------------------------------------

std::unique_ptr<TCRConnectionPool> TCROverflowConnectionPoolManager::CreateConnectionPool(
    const TCRConnectionParameters& params) {
  return std::make_unique<TCROverflowConnectionPool>(*this, params);
}

std::unique_ptr<TCRConnection> TCROverflowConnectionPoolManager::GetConnectionFromPool(
    TCRConnectionPool& pool, TCRConnectionParameters& params) {
  std::unique_ptr<TCRConnection> connection = TCRConnectionPoolManager::GetConnectionFromPool(pool, params);
  params.Pool = &pool;
  auto* local = dynamic_cast<TCRLocalConnectionPool*>(&pool);
  params.PoolVersion = local ? local->Version.load() : 0;
  return connection;
}

// ---- process-wide list ---------------------------------------------------------------------

void InitConnectionPoolManagers() {
  std::lock_guard<std::recursive_mutex> guard(ManagersLock());
  if (!managers) managers = std::make_unique<TCRObjectList<TCRConnectionPoolManager>>();
}

void FreeConnectionPoolManagers() {
  std::unique_ptr<TCRObjectList<TCRConnectionPoolManager>> freed;
  {
    std::lock_guard<std::recursive_mutex> guard(ManagersLock());
    if (managers)
      for (const auto& manager : *managers) manager->LeaveClass();
    freed = std::move(managers);
  }
  freed.reset();
}

TCRConnectionPoolManager* FindConnectionPoolManager(const TCRConnectionPoolManagerClass& managerClass) {
  std::lock_guard<std::recursive_mutex> guard(ManagersLock());
  if (!managers) return nullptr;
  for (const auto& manager : *managers)
    if (manager->ClassType() == &managerClass) return manager.get();
  return nullptr;
}

void TCRConnectionPoolManager::LeaveInheritedManagers() noexcept {
  // The child of a fork has none of the parent's threads, and any lock of the managers, their pools
  // and their connections may have been held by one of them: the parent's managers are left as they
  // are (never locked, stopped or freed here), their classes find none, and the child starts with an
  // empty list under a new lock. Connections handed out before the fork belong to the parent.
  if (managers) {
    for (const auto& manager : *managers) manager->LeaveClass();
    (void)managers.release();
    managers = std::make_unique<TCRObjectList<TCRConnectionPoolManager>>();
  }
  if (managersLock) {
    (void)managersLock.release();
    managersLock = std::make_unique<std::recursive_mutex>();
  }
}

void InitConnectionPoolManagersLock() {
  managersLock = std::make_unique<std::recursive_mutex>();
  static const bool forks =
      (platform::AtFork(nullptr, nullptr, TCRConnectionPoolManager::LeaveInheritedManagers),
       platform::AtFork(HoldPassesOut, LetPassesIn, LetPassesIn), true);
  (void)forks;
}

void FiniConnectionPoolManagersLock() {
  FreeConnectionPoolManagers();
  managersLock.reset();
}

}  // namespace zbx
