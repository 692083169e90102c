// TScConnectionPool and TScConnectionPoolManager: pooled HTTP connections, the registry and the
// validation thread.
#include "secure/transport/connection_pool.h"

#include <chrono>
#include <thread>

#include "foundation/errors.h"
#include "secure/base/exceptions.h"
#include "platform/ticks.h"

namespace zbx::secure {
namespace {

// The message GetConnection raises when WaitForSlot finds no free slot within the slot wait.
constexpr const char* kMaxConnections = "Maximum connections reached in pool";

// A function-local static is built on first use, so the lock exists before any registry call,
// whatever order the statics of other files are initialised in; it is recursive, so a holder may
// lock it again.
std::recursive_mutex& RegistryLock() {
  static std::recursive_mutex lock;
  return lock;
}
std::vector<std::unique_ptr<TScConnectionPoolManager>>* g_registry = nullptr;  // under the registry lock
std::atomic<bool> g_registryExists{false};
// -1 means no current manager: InitRegistry resets it, and the next CurrentManager(true) appends a
// new manager and records its index here.
int32_t g_managerIndex = -1;
// Atomic because the test hook sets it while WaitForSlot reads it without any lock.
std::atomic<int32_t> g_slotWaitMs{30000};

// Answers null before InitRegistry or after FiniRegistry, and also with `create` false while no
// manager was made; building a manager here starts its validation thread while the registry lock
// is held.
TScConnectionPoolManager* CurrentManager(bool create) {
  std::lock_guard guard(RegistryLock());
  if (!g_registry) return nullptr;
  if (g_managerIndex < 0) {
    if (!create) return nullptr;
    g_registry->push_back(std::make_unique<TScConnectionPoolManager>());
    g_managerIndex = static_cast<int32_t>(g_registry->size()) - 1;
  }
  return (*g_registry)[static_cast<size_t>(g_managerIndex)].get();
}

}  // namespace

// Pool

TScConnectionPool::TScConnectionPool(TScConnectionPoolManager* manager, const TScSecureConnectionParameters& key)
    : manager_(manager) {
  // Once the storage the key's requests trusted through is freed, its connections serve nobody: the
  // key matches no request, and the idle ones close (a server's renegotiation would read the storage).
  key_.SSLOptions.SetOnStorageFreed([this] { Clear(); });
  key_.Assign(key);
  // The key keeps no handler: they belong to the request that uses a connection, which may end
  // long before the pool (each request sets its own on the connection it gets).
  key_.SSLOptions.OnServerCertificateValidation = nullptr;
  key_.SSLOptions.OnObtainCRL = nullptr;
  // At least one entry even when MaxPoolSize is zero or negative, so the modulo in PopIdle and
  // Push never divides by zero.
  const auto size = static_cast<size_t>(std::max(key_.MaxPoolSize, 1));
  ring_.assign(size, nullptr);
  sequences_.assign(size, 0);
}

TScConnectionPool::~TScConnectionPool() { Clear(); }

int32_t TScConnectionPool::IdleCount() {
  std::lock_guard guard(ringLock_);
  return idle_;
}

int32_t TScConnectionPool::TakenCount() {
  std::lock_guard guard(takenLock_);
  return taken_;
}

// Notifying while holding takenLock_ means a waiter that has checked its predicate but not yet
// slept cannot miss the wake-up.
void TScSlotWaitCancel::Cancel() {
  std::lock_guard guard(lock_);
  canceled_ = true;
  // The pool lives while a wait runs in it (its user count holds it).
  if (waitingOn_) {
    std::lock_guard taken(waitingOn_->takenLock_);
    waitingOn_->slotFreed_.notify_all();
  }
}

// The non-blocking form used by Validate: it fails at once instead of waiting.
bool TScConnectionPool::TakeSlot() {
  std::lock_guard guard(takenLock_);
  if (taken_ >= key_.MaxPoolSize) return false;
  ++taken_;
  return true;
}

// Example: MaxPoolSize 2 with both slots taken; the wait ends when a FreeSlot drops the count to
// 1, and this call raises it back to 2; after 30000 ms with no free slot it answers false.
bool TScConnectionPool::WaitForSlot(TScSlotWaitCancel* cancel) {
  if (cancel) {
    std::lock_guard guard(cancel->lock_);
    cancel->waitingOn_ = this;
  }
  bool taken;
  {
    std::unique_lock guard(takenLock_);
    taken = slotFreed_.wait_for(guard, std::chrono::milliseconds(g_slotWaitMs.load()), [&] {
      return taken_ < key_.MaxPoolSize || (cancel && cancel->Canceled());
    });
    // A wake caused by cancellation must not count a slot, even when one happens to be free.
    if (cancel && cancel->Canceled()) taken = false;
    else if (taken) ++taken_;
  }
  if (cancel) {
    std::lock_guard guard(cancel->lock_);
    cancel->waitingOn_ = nullptr;
    // The pool is unregistered before the throw, so a later Cancel no longer touches this pool.
    if (cancel->Canceled()) throw OperationCanceledException(kOperationCanceled);
  }
  return taken;
}

void TScConnectionPool::FreeSlot() {
  std::lock_guard guard(takenLock_);
  --taken_;
  slotFreed_.notify_all();
}

// Connections leave from the head and return at the tail, so the ring is first-in, first-out: the
// one given back longest ago goes out first.
bool TScConnectionPool::PopIdle(TScSecureConnection*& connection, int32_t& sequence) {
  std::lock_guard guard(ringLock_);
  if (idle_ == 0) return false;
  connection = ring_[static_cast<size_t>(head_)];
  sequence = sequences_[static_cast<size_t>(head_)];
  ring_[static_cast<size_t>(head_)] = nullptr;
  head_ = (head_ + 1) % static_cast<int32_t>(ring_.size());
  --idle_;
  return true;
}

// The connection is in the ring before its slot is freed, so a waiter woken by that slot can find
// it idle.
void TScConnectionPool::Push(TScSecureConnection* connection, int32_t sequence) {
  {
    std::lock_guard guard(ringLock_);
    ring_[static_cast<size_t>(tail_)] = connection;
    sequences_[static_cast<size_t>(tail_)] = sequence;
    tail_ = (tail_ + 1) % static_cast<int32_t>(ring_.size());
    ++idle_;
  }
  FreeSlot();
}

// `keepTaken` is true when the slot stays with the caller (GetConnection goes on to return another
// connection) or when no slot was held (idle connections in Clear and the trim loop).
void TScConnectionPool::Discard(TScSecureConnection* connection, bool keepTaken) {
  connection->pool_ = nullptr;
  connection->Close();
  connection->CloseTransport();
  connection->Release();
  if (!keepTaken) FreeSlot();
}

// A lifetime of 0 means no limit. Example: lifetime 60000, connected at tick 1000, now 62000:
// 61000 > 60000, so the connection is too old.
bool TScConnectionPool::WithinLifeTime(const TScSecureConnection* connection) const {
  return key_.ConnectionLifeTime == 0 ||
         platform::GetTickCount64() - connection->ConnectTick() <= static_cast<uint64_t>(key_.ConnectionLifeTime);
}

// The slot taken here stays with the returned connection until PutConnection pushes or discards
// it; poolLock_ lets only one caller at a time pop and check idle connections.
TScSecureConnection* TScConnectionPool::GetConnection(TScSlotWaitCancel* cancel) {
  if (!WaitForSlot(cancel)) throw Exception(kMaxConnections);
  std::lock_guard guard(poolLock_);
  TScSecureConnection* connection = nullptr;
  int32_t sequence;
  // Every idle connection is checked before it goes out: the server may have closed it since.
  while (!connection && PopIdle(connection, sequence)) {
    // The version is recorded before CheckValid, marking the connection as checked against the
    // pool's current version.
    connection->version_ = version_;
    if (!connection->CheckValid()) {
      Discard(connection, true);
      connection = nullptr;
    }
  }
  if (!connection) {
    auto fresh = std::make_unique<TScSecureConnection>();
    try {
      fresh->Open(key_);
    } catch (...) {
      // The slot is given back when Open fails; the unique_ptr frees the unopened connection as
      // the exception leaves.
      FreeSlot();
      throw;
    }
    connection = fresh.release();
  }
  connection->pool_ = this;
  connection->version_ = version_;
  return connection;
}

void TScConnectionPool::KeepSession(const TScSSLSessionInfo& session, std::shared_ptr<const TScCertificateCheck> check) {
  std::lock_guard guard(sessionLock_);
  if (!session_) session_ = std::make_unique<TScSSLSessionInfo>();
  session.AssignTo(*session_);
  sessionCheck_ = std::move(check);
}

bool TScConnectionPool::CopySession(TScSSLSessionInfo& session, std::shared_ptr<const TScCertificateCheck>& check) {
  std::lock_guard guard(sessionLock_);
  // A session with an empty master secret cannot be resumed, so it counts as none.
  if (!session_ || session_->GetMasterSecret().empty()) return false;
  session_->AssignTo(session);
  check = sessionCheck_;
  return true;
}

bool TScConnectionPool::PutConnection(TScSecureConnection* connection) {
  ZBX_ASSERT(connection->pool_ == this, "CRSecureConnection");
  connection->pool_ = nullptr;
  // The handlers of the request that used it go with that request.
  connection->SetCertificateHandlers(nullptr, nullptr);
  // By now the response was read, so a TLS 1.3 server's tickets have arrived. A session the pool
  // cannot vouch for (no certificate check came with it) is not kept, nor its connection.
  const bool vouched = !connection->CallerVouched() &&
                       (connection->CertificateCheck() || key_.SSLOptions.TrustServerCertificate);
  // Only a running secure connection that is still connected has a session worth keeping.
  if (vouched && connection->IsSecureRunning() && connection->Connected()) {
    TScSSLSessionInfo session;
    if (connection->GetSessionInfo(session)) KeepSession(session, connection->CertificateCheck());
  }
  bool keep = WithinLifeTime(connection) && connection->Connected() && !connection->CallerVouched() &&
              !key_.SSLOptions.StorageFreed();
  // The pool's version was raised after this connection was last checked, so it must pass
  // CheckValid again before it goes idle.
  if (keep && connection->version_ < version_) {
    connection->version_ = version_;
    keep = connection->CheckValid();
  }
  if (!keep) {
    Discard(connection, false);
    return false;
  }
  // Each give-back gets the next number; Validate compares these numbers with its history to tell
  // recently used connections from stale ones.
  int32_t sequence;
  {
    std::lock_guard guard(putLock_);
    sequence = ++putCounter_;
  }
  Push(connection, sequence);
  return true;
}

void TScConnectionPool::Validate() {
  int32_t current;
  {
    std::lock_guard guard(putLock_);
    current = putCounter_;
  }
  // history_[0] is the put counter at the previous pass and history_[k] the counter k+1 passes
  // ago, so eightAgo marks the state eight passes back.
  const int32_t previous = history_[0];
  const int32_t eightAgo = history_[kHistory - 1];
  for (int k = kHistory - 1; k >= 1; --k) history_[k] = history_[k - 1];
  history_[0] = current;

  // Computed from the previous pass's surplus. Example: surplus 10 gives trim 2, surplus 2 gives
  // 1, and 0 or less gives 0. With 12 idle and MinPoolSize 2 the new surplus is 12 - 2 - 2 = 8.
  const int32_t trim = (surplus_ + 6) / 8;
  int32_t tailMark;
  bool full;
  {
    std::lock_guard guard(ringLock_);
    surplus_ = idle_ - key_.MinPoolSize - trim;
    tailMark = tail_;
    // In a full ring head equals tail, so the tail mark cannot bound a sweep; the sweep is skipped
    // and only the trim runs.
    full = idle_ == static_cast<int32_t>(ring_.size());
  }
  int32_t discarded = 0;
  // The sweep stops at the tail as it was at the start, so connections it pushes back behind that
  // mark are not visited a second time.
  auto headIsNot = [&](int32_t mark) {
    std::lock_guard guard(ringLock_);
    return idle_ > 0 && head_ != mark;
  };
  // Each swept connection holds a slot while it is out of the ring, so GetConnection counts it;
  // the sweep stops once every slot is taken.
  while (!full && headIsNot(tailMark) && TakeSlot()) {
    TScSecureConnection* connection;
    int32_t sequence;
    // GetConnection may have emptied the ring in the meantime; the slot taken for the pop is given
    // back.
    if (!PopIdle(connection, sequence)) {
      FreeSlot();
      break;
    }
    // A connection not given back since eight passes ago is dropped. One given back after the
    // previous pass at the current version skips CheckValid; every other connection is checked
    // again.
    bool keep = sequence > eightAgo && WithinLifeTime(connection);
    if (keep && !(sequence > previous && connection->version_ >= version_)) {
      connection->version_ = version_;
      keep = connection->CheckValid();
    }
    if (keep) {
      Push(connection, sequence);
    } else {
      Discard(connection, false);
      ++discarded;
    }
  }
  // Drops the oldest idle connections until `trim` is reached, counting those the sweep already
  // discarded; no slot is held here.
  while (discarded < trim) {
    TScSecureConnection* connection;
    int32_t sequence;
    if (!PopIdle(connection, sequence)) break;
    Discard(connection, true);
    ++discarded;
  }
}

// Idle connections hold no slot, so they are discarded without freeing one.
void TScConnectionPool::Clear() {
  TScSecureConnection* connection;
  int32_t sequence;
  while (PopIdle(connection, sequence)) Discard(connection, true);
  std::lock_guard guard(sessionLock_);
  session_.reset();
  sessionCheck_.reset();
}

// Manager

TScConnectionPoolManager::TScConnectionPoolManager() {
  thread_ = platform::StartThread([this] { ThreadBody(); }, kThreadStackSize);
  threadStarted_ = true;
}

// terminated_ is set before the event, so the woken thread exits. The join is skipped on the
// validation thread itself, and threadStarted_ then stays set; after a join, a second call does
// not join again.
void TScConnectionPoolManager::StopThread() {
  terminated_ = true;
  wake_.SetEvent();
  if (threadStarted_ && !platform::IsCurrentThread(thread_)) {
    platform::JoinThread(thread_);
    threadStarted_ = false;
  }
}

// Pools still in use are kept and retried every millisecond until their users release them;
// destroying a pool clears its idle connections.
TScConnectionPoolManager::~TScConnectionPoolManager() {
  StopThread();
  for (;;) {
    {
      std::lock_guard guard(lock_);
      std::erase_if(pools_, [](const std::unique_ptr<TScConnectionPool>& pool) { return pool->users_ == 0; });
      if (pools_.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TScConnectionPoolManager::ThreadBody() {
  try {
    uint64_t elapsed = 0;
    while (!terminated_) {
      // The wait is the interval minus the time the last pass took. Example: a 2000 ms pass leaves
      // 28000 ms. A pass of 30000 ms or more starts the next pass at once; a set event ends the
      // thread.
      if (elapsed < kValidateIntervalMs && wake_.WaitFor(static_cast<int64_t>(kValidateIntervalMs - elapsed))) return;
      const uint64_t start = platform::GetTickCount64();
      ValidatePass(true);
      elapsed = platform::GetTickCount64() - start;
    }
  } catch (...) {
  }
}

// Walking backwards means an erase does not shift pools still to be visited. ValidateNow passes
// false, so its pools are not removed.
void TScConnectionPoolManager::ValidatePass(bool removeEmpty) {
  std::lock_guard guard(lock_);
  for (size_t i = pools_.size(); i-- > 0;) {
    if (terminated_) return;
    TScConnectionPool& pool = *pools_[i];
    pool.Validate();
    if (removeEmpty && pool.users_ == 0 && pool.IdleCount() + pool.TakenCount() == 0)
      pools_.erase(pools_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// The user count is raised under the manager lock, so neither ValidatePass nor the destructor
// removes the pool while the caller works with it.
TScConnectionPool* TScConnectionPoolManager::GetPool(const TScSecureConnectionParameters& parameters) {
  std::lock_guard guard(lock_);
  for (auto& pool : pools_)
    if (pool->Key().Equals(parameters)) {
      ++pool->users_;
      return pool.get();
    }
  pools_.push_back(std::make_unique<TScConnectionPool>(this, parameters));
  ++pools_.back()->users_;
  return pools_.back().get();
}

void TScConnectionPoolManager::ReleasePool(TScConnectionPool* pool) {
  std::lock_guard guard(lock_);
  --pool->users_;
}

TScSecureConnection* TScConnectionPoolManager::GetConnection(const TScSecureConnectionParameters& parameters,
                                                          TScSlotWaitCancel* cancel) {
  TScConnectionPoolManager* manager = CurrentManager(true);
  if (!manager) throw Exception("The connection pools are not available");
  TScConnectionPool* pool = manager->GetPool(parameters);
  // The user count covers the whole slot wait and is dropped on both success and failure.
  try {
    TScSecureConnection* connection = pool->GetConnection(cancel);
    manager->ReleasePool(pool);
    return connection;
  } catch (...) {
    manager->ReleasePool(pool);
    throw;
  }
}

bool TScConnectionPoolManager::RegistryExists() { return g_registryExists.load(); }

// An existing registry is kept; resetting the index makes the next CurrentManager(true) append a
// fresh manager.
void TScConnectionPoolManager::InitRegistry() {
  std::lock_guard guard(RegistryLock());
  if (!g_registry) g_registry = new std::vector<std::unique_ptr<TScConnectionPoolManager>>();
  g_managerIndex = -1;
  g_registryExists = true;
}

void TScConnectionPoolManager::StopAll() {
  std::lock_guard guard(RegistryLock());
  if (!g_registry) return;
  // The pools and their connections stay usable; only the validation passes end.
  for (auto& manager : *g_registry) manager->StopThread();
}

void TScConnectionPoolManager::FiniRegistry() {
  std::vector<std::unique_ptr<TScConnectionPoolManager>>* registry;
  {
    std::lock_guard guard(RegistryLock());
    // Cleared first, so RegistryExists answers false while the managers are being freed.
    g_registryExists = false;
    registry = g_registry;
    g_registry = nullptr;
    g_managerIndex = -1;
  }
  // Freed outside the registry lock: a manager joins its thread and waits for its pools' users.
  delete registry;
}

void TScConnectionPoolManager::SetSlotWaitMs(int32_t ms) { g_slotWaitMs = ms; }
int32_t TScConnectionPoolManager::SlotWaitMs() { return g_slotWaitMs.load(); }

void TScConnectionPoolManager::ValidateNow() {
  if (TScConnectionPoolManager* manager = CurrentManager(false)) manager->ValidatePass(false);
}

void TScConnectionPoolManager::ClearPools() {
  TScConnectionPoolManager* manager = CurrentManager(false);
  if (!manager) return;
  std::lock_guard guard(manager->lock_);
  for (size_t i = manager->pools_.size(); i-- > 0;) {
    TScConnectionPool& pool = *manager->pools_[i];
    pool.Clear();
    // Pools still in use or with slots taken are kept, so no connection a caller holds loses its
    // pool.
    if (pool.users_ == 0 && pool.TakenCount() == 0)
      manager->pools_.erase(manager->pools_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

int32_t TScConnectionPoolManager::PoolCount() {
  TScConnectionPoolManager* manager = CurrentManager(false);
  if (!manager) return 0;
  std::lock_guard guard(manager->lock_);
  return static_cast<int32_t>(manager->pools_.size());
}

}  // namespace zbx::secure
