// The code of connection_pool.h: a pool of closed-but-connected connections with the same parameters. Used by the
// data-access framework and the Python binding.
#include "access/connection_pool.h"

#include <algorithm>
#include <chrono>

#include "access/connection_pool_manager.h"
#include "access/cr_connection.h"
#include "access/cr_errors.h"
#include "access/cr_io_handler.h"
#include "foundation/errors.h"
#include "platform/ticks.h"

namespace zbx {
namespace {

std::atomic<int32_t> waitTimeout{30000};
std::atomic<int32_t> validateInterval{30000};

constexpr const char* kMaximumReached = "Maximum connections reached in pool";

template <class T>
void CopyOptionProps(T* options, std::initializer_list<TPropId> props, TCRConnection& connection) {
  if (!options) return;
  for (TPropId prop : props) {
    Variant value;
    options->GetProp(prop, value);
    connection.SetProp(prop, value);
  }
}

}  // namespace

int32_t GetConnectionPoolWaitTimeout() { return waitTimeout.load(); }
void SetConnectionPoolWaitTimeout(int32_t milliseconds) { waitTimeout.store(milliseconds); }
int32_t GetConnectionPoolValidateInterval() { return validateInterval.load(); }
void SetConnectionPoolValidateInterval(int32_t milliseconds) { validateInterval.store(milliseconds); }

// ---- TCRConnectionPool ---------------------------------------------------------------------

TCRConnectionPool::TCRConnectionPool(TCRConnectionPoolManager& manager, const TCRConnectionParameters& params)
    : Manager(manager), Params(params.NewInstance()) {
  Params->Assign(params);
}

TCRConnectionPool::~TCRConnectionPool() = default;

void TCRConnectionPool::DetachConnection(TCRConnection& connection) {
  ZBX_ASSERT(connection.Pool == this, "CRConnectionPool");
  connection.Pool = nullptr;
}

bool TCRConnectionPool::ReturnConnection(TCRConnection* connection) {
  ZBX_ASSERT(connection != nullptr && connection->Pool == this, "CRConnectionPool");
  connection->PrepareGiveBack();
  return PutConnection(Manager.PrepareReturn(connection));
}

// ---- TCRLocalConnectionPool ----------------------------------------------------------------

TCRLocalConnectionPool::TCRLocalConnectionPool(TCRConnectionPoolManager& manager,
                                               const TCRConnectionParameters& params)
    : TCRConnectionPool(manager, params) {}

TCRLocalConnectionPool::~TCRLocalConnectionPool() { Clear(); }

const TCRConnectionClass& TCRLocalConnectionPool::GetConnectorClass() const {
  RaiseFunctionNotOverridden("TCRLocalConnectionPool.GetConnectorClass");
}

int32_t TCRLocalConnectionPool::GetFreeCount() {
  std::lock_guard<std::recursive_mutex> ring(RingLock);
  return static_cast<int32_t>(FreeConnections.size());
}

int32_t TCRLocalConnectionPool::GetTakenCount() {
  std::lock_guard<std::recursive_mutex> taken(TakenLock);
  return TakenCount;
}

int32_t TCRLocalConnectionPool::GetCount() {
  std::lock_guard<std::recursive_mutex> ring(RingLock);
  std::lock_guard<std::recursive_mutex> taken(TakenLock);
  return TakenCount + static_cast<int32_t>(FreeConnections.size());
}

void TCRLocalConnectionPool::TakeSlot() {
  ++TakenCount;
  if (TakenCount >= Params->MaxPoolSize && !Overflow) SlotFreed.ResetEvent();
}

void TCRLocalConnectionPool::GiveSlotBack() {
  std::lock_guard<std::recursive_mutex> taken(TakenLock);
  --TakenCount;
  SlotFreed.SetEvent();
}

int64_t TCRLocalConnectionPool::NextStamp() {
  std::lock_guard<std::recursive_mutex> stamp(StampLock);
  return ++Stamp;
}

bool TCRLocalConnectionPool::Dequeue(std::unique_ptr<TCRConnection>& connection, int64_t& stamp, bool reserve) {
  std::lock_guard<std::recursive_mutex> ring(RingLock);
  std::unique_lock<std::recursive_mutex> taken(TakenLock, std::defer_lock);
  if (reserve) taken.lock();
  if (FreeConnections.empty() || (reserve && TakenCount >= Params->MaxPoolSize)) return false;
  connection = std::move(FreeConnections.front().Connection);
  stamp = FreeConnections.front().Stamp;
  FreeConnections.pop_front();
  ++Head;
  if (reserve) TakeSlot();
  return true;
}

void TCRLocalConnectionPool::Enqueue(std::unique_ptr<TCRConnection> connection, int64_t stamp) {
  std::lock_guard<std::recursive_mutex> ring(RingLock);
  FreeConnections.push_back(TRingEntry{std::move(connection), stamp});
  ++Tail;
  GiveSlotBack();
}

void TCRLocalConnectionPool::ReleaseConnection(std::unique_ptr<TCRConnection>& connection, bool wasFree) {
  try {
    connection->Disconnect();
  } catch (...) {
  }
  connection.reset();
  if (!wasFree) GiveSlotBack();
}

bool TCRLocalConnectionPool::IsAlive(const TCRConnection& connection) const {
  int32_t lifetime = Params->ConnectionLifeTime;
  if (lifetime == 0) return true;
  uint32_t elapsed = static_cast<uint32_t>(platform::GetTickCount64()) - connection.ConnectTime;
  return static_cast<int64_t>(elapsed) <= lifetime;
}

bool TCRLocalConnectionPool::ValidateConnection(TCRConnection& connection) {
  bool valid;
  try {
    valid = connection.CheckIsValid();
  } catch (...) {
    valid = false;
  }
  connection.PoolVersion = Version;
  return valid;
}

std::unique_ptr<TCRConnection> TCRLocalConnectionPool::GetConnection() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(GetConnectionPoolWaitTimeout(), 0));
  std::unique_ptr<TCRConnection> connection;
  // Callers wait for a free slot side by side, holding no lock; Lock then serialises the taking.
  std::unique_lock<std::recursive_mutex> serial(Lock, std::defer_lock);
  for (;;) {
    if (OnSlotWait) OnSlotWait();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (!SlotFreed.WaitFor(std::max<int64_t>(left, 0))) throw Exception(kMaximumReached);
    serial.lock();
    {
      // The slot and the idle connection that fills it change hands at once, so that taken and
      // idle connections never count one twice.
      std::lock_guard<std::recursive_mutex> ring(RingLock);
      std::lock_guard<std::recursive_mutex> taken(TakenLock);
      if (TakenCount < Params->MaxPoolSize || Overflow) {
        TakeSlot();
        int64_t stamp;
        Dequeue(connection, stamp, false);
        break;
      }
      // The freed slot went to another caller or a validation pass first: wait on, within the time.
      if (left <= 0) throw Exception(kMaximumReached);
      SlotFreed.ResetEvent();
    }
    serial.unlock();
  }
  // The slot is this caller's: a check or a connect that takes long keeps no other caller waiting.
  serial.unlock();
  if (connection &&
      (connection->PoolVersion < HardVersion ||
       ((Params->Validate || connection->PoolVersion < Version) && !ValidateConnection(*connection))))
    ReleaseConnection(connection, true);  // the slot stays taken for the new one
  if (connection) {
    connection->TakenFromPool = true;
  } else {
    try {
      connection = CreateNewConnection();
      if (connection) OpenNewConnection(connection);
    } catch (...) {
      GiveSlotBack();
      throw;
    }
  }
  if (connection) {
    connection->Pool = this;
    connection->PoolVersion = Version;
  }
  return connection;
}

std::unique_ptr<TCRConnection> TCRLocalConnectionPool::CreateNewConnection() {
  std::unique_ptr<TCRConnection> connection = GetConnectorClass().Create();
  PrepareConnection(*connection);
  return connection;
}

void TCRLocalConnectionPool::OpenNewConnection(std::unique_ptr<TCRConnection>& connection) {
  try {
    connection->Connect("");
  } catch (...) {
    ReleaseConnection(connection, true);  // GetConnection gives the slot back, once
    throw;
  }
}

void TCRLocalConnectionPool::PrepareConnection(TCRConnection& connection) {
  connection.SetServer(Params->Server);
  connection.SetUsername(Params->Username);
  connection.SetPassword(Params->Password);
  InitConnection(connection);
}

void TCRLocalConnectionPool::InitConnection(TCRConnection& connection) {
  connection.IOHandler = Params->IOHandler;
  CopyOptionProps(Params->SSLOptions.get(), {prSSLCipher, prSSLCA, prSSLKey, prSSLKeyPassword, prSSLCert},
                  connection);
  CopyOptionProps(Params->HttpOptions.get(),
                  {prHttpEnabled, prHttpUrl, prHttpUsername, prHttpPassword, prHttpToken, prHttpAuthenticationType,
                   prHttpTrustServerCertificate},
                  connection);
  CopyOptionProps(Params->ProxyOptions.get(),
                  {prProxyHostname, prProxyPort, prProxyUsername, prProxyPassword, prProxySocksVersion,
                   prProxyResolveDNS, prProxyUseSystemSettings},
                  connection);
}

bool TCRLocalConnectionPool::PutConnection(TCRConnection* returned) {
  ZBX_ASSERT(returned && returned->Pool == this, "CRConnectionPool");
  std::unique_ptr<TCRConnection> connection(returned);
  connection->Pool = nullptr;
  // A connection whose user left state on it is not handed to the next one.
  bool keep = IsAlive(*connection) && connection->Connected && connection->PoolValid &&
              !connection->HoldsSessionState() &&
              connection->PoolVersion >= HardVersion &&
              (connection->PoolVersion >= Version || ValidateConnection(*connection));
  if (keep) {
    connection->ResetForNextUser();
    std::lock_guard<std::recursive_mutex> ring(RingLock);
    if (!Overflow || static_cast<int32_t>(FreeConnections.size()) < Params->MaxPoolSize) {
      // Registered while the connection is still the caller's: once in the ring, the validation
      // thread may free it at any moment.
      if (connection->IOHandler) TCRIOHandlerUtils::RegisterClient(*connection->IOHandler, connection.get());
      Enqueue(std::move(connection), NextStamp());
      return true;
    }
  }
  ReleaseConnection(connection, false);
  return false;
}

void TCRLocalConnectionPool::DetachConnection(TCRConnection& connection) {
  TCRConnectionPool::DetachConnection(connection);
  GiveSlotBack();
}

void TCRLocalConnectionPool::Maintain() {
  const int64_t previous = StampHistory[0];
  const int64_t oldest = StampHistory[7];
  for (size_t k = StampHistory.size() - 1; k > 0; --k) StampHistory[k] = StampHistory[k - 1];
  {
    std::lock_guard<std::recursive_mutex> stamp(StampLock);
    StampHistory[0] = Stamp;
  }
  // Kept connections never age out: at least one goes while there is a surplus, as rounding down
  // alone would keep one above the minimum.
  int32_t quota = (Surplus + 6) / 8;
  if (Params->MinPoolSize > 0 && Surplus > 0) quota = std::max<int32_t>(quota, 1);
  uint64_t end;
  {
    std::lock_guard<std::recursive_mutex> ring(RingLock);
    Surplus = static_cast<int32_t>(FreeConnections.size()) - Params->MinPoolSize - quota;
    end = Tail;
  }

  // The connections that were idle when the pass began, each once.
  int32_t removed = 0;
  for (;;) {
    std::unique_ptr<TCRConnection> connection;
    int64_t stamp;
    {
      std::lock_guard<std::recursive_mutex> ring(RingLock);
      if (Head >= end || !Dequeue(connection, stamp, true)) break;
    }
    bool close = stamp <= oldest || !IsAlive(*connection) || connection->PoolVersion < HardVersion ||
                 ((stamp <= previous || connection->PoolVersion < Version) && !ValidateConnection(*connection));
    if (close) {
      ReleaseConnection(connection, false);
      ++removed;
    } else {
      if (Params->MinPoolSize > 0) stamp = NextStamp();
      // An overflow pool's ring may have filled while the connection was out of it: it goes then.
      bool kept = false;
      {
        std::lock_guard<std::recursive_mutex> ring(RingLock);
        if (!Overflow || static_cast<int32_t>(FreeConnections.size()) < Params->MaxPoolSize) {
          Enqueue(std::move(connection), stamp);
          kept = true;
        }
      }
      if (!kept) {
        ReleaseConnection(connection, false);
        ++removed;
      }
    }
  }

  // About an eighth of the surplus goes in every pass.
  for (; removed < quota; ++removed) {
    std::unique_ptr<TCRConnection> connection;
    int64_t stamp;
    {
      std::lock_guard<std::recursive_mutex> ring(RingLock);
      if (static_cast<int32_t>(FreeConnections.size()) <= Params->MinPoolSize) break;
    }
    if (!Dequeue(connection, stamp, true)) break;
    ReleaseConnection(connection, false);
  }
}

void TCRLocalConnectionPool::Clear() {
  std::unique_ptr<TCRConnection> connection;
  int64_t stamp;
  while (Dequeue(connection, stamp, false)) ReleaseConnection(connection, true);
}

void TCRLocalConnectionPool::Invalidate() { ++Version; }

// Every connection made so far is below the new hard version, also one made after an Invalidate.
void TCRLocalConnectionPool::InvalidateAll() {
  HardVersion = ++Version;
}

// ---- TCROverflowConnectionPool -------------------------------------------------------------

TCROverflowConnectionPool::TCROverflowConnectionPool(TCRConnectionPoolManager& manager,
                                                     const TCRConnectionParameters& params)
    : TCRLocalConnectionPool(manager, params) {
  Overflow = true;
}

}  // namespace zbx
