// A pool of closed-but-connected connections with the same parameters. Used by the data-access framework and the
// Python binding.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "access/connection_parameters.h"
#include "platform/event.h"

namespace zbx {

class TCRConnection;
class TCRConnectionClass;
class TCRConnectionPoolManager;

// Process-wide pool settings in milliseconds, 30000 by default: how long GetConnection waits for a
// free slot of a full local pool, and the interval between two validation passes of a manager.
int32_t GetConnectionPoolWaitTimeout();
void SetConnectionPoolWaitTimeout(int32_t milliseconds);
int32_t GetConnectionPoolValidateInterval();
void SetConnectionPoolValidateInterval(int32_t milliseconds);

// A pool of closed-but-connected connections with the same parameters. The pool owns its idle
// connections; a handed-out connection belongs to the caller, who gives it back with
// TCRConnection::ReturnToPool (or, when it cannot use it, DetachConnection and frees it).
class TCRConnectionPool {
public:
  TCRConnectionPool(TCRConnectionPoolManager& manager, const TCRConnectionParameters& params);
  virtual ~TCRConnectionPool();
  TCRConnectionPool(const TCRConnectionPool&) = delete;
  TCRConnectionPool& operator=(const TCRConnectionPool&) = delete;

  // One maintenance step of a validation pass.
  virtual void Maintain() {}
  // Closes the idle connections.
  virtual void Clear() {}
  // Connections made before the call are closed when next taken or given back.
  virtual void InvalidateAll() {}
  // Taken and idle connections.
  virtual int32_t GetCount() { return TakenCount; }
  // Takes `connection` (whose Pool must be this pool) back: true when it is kept idle; false when it
  // was disconnected and freed.
  virtual bool PutConnection(TCRConnection* connection) = 0;
  // An idle or new connection with Pool set to this pool, or null when the caller must open its own.
  virtual std::unique_ptr<TCRConnection> GetConnection() = 0;
  // Connections made before the call are validated when next taken or given back.
  virtual void Invalidate() {}
  // For a caller that cannot use a connection attached to this pool (its own connect failed): the
  // connection leaves the pool (Pool cleared) and its slot is given back; the caller frees it.
  virtual void DetachConnection(TCRConnection& connection);

  // The give-back (TCRConnection::ReturnToPool comes here): the connection's PrepareGiveBack (its
  // user's transaction rolled back, its transaction objects left), the manager's PrepareReturn, then
  // PutConnection. After it the caller must not touch the connection: the pool owns it, or has freed
  // it. Where the rollback cannot be written now it raises, and the connection stays the caller's.
  bool ReturnConnection(TCRConnection* connection);

  TCRConnectionPoolManager& Manager;
  std::unique_ptr<TCRConnectionParameters> Params;  // a copy of the parameters the pool was made for
  std::recursive_mutex Lock;  // serialises the taking of a free slot (never held for the wait, a check or a connect)
  int32_t RefCount = 0;       // lookups in progress; guarded by the manager's Lock
  bool Overflow = false;
  int32_t TakenCount = 0;  // connections out of the idle ring (handed out or reserved)
};

// A pool that opens connections of its connector class when it has no idle one, up to MaxPoolSize
// connections; a caller beyond that waits for a slot (the wait setting) and then fails with
// "Maximum connections reached in pool". A slot that a validation pass holds for a moment does not
// make a caller fail: it waits on within its time.
//
// Idle connections wait in a ring, oldest first, each with the stamp it was given back with. A
// validation pass (Maintain) closes idle connections that were not given back during the last 8
// passes (unless MinPoolSize is above 0: then they are restamped), outlived their lifetime, belong
// to an invalidated version or fail their validity check, and closes about an eighth of the idle
// connections above MinPoolSize per pass.
//
// Locks: RingLock guards the ring, TakenLock TakenCount and SlotFreed, StampLock Stamp; RingLock is
// always taken before TakenLock. No connection is disconnected while RingLock is held.
class TCRLocalConnectionPool : public TCRConnectionPool {
public:
  TCRLocalConnectionPool(TCRConnectionPoolManager& manager, const TCRConnectionParameters& params);
  ~TCRLocalConnectionPool() override;

  void Maintain() override;
  void Clear() override;
  void InvalidateAll() override;
  int32_t GetCount() override;
  bool PutConnection(TCRConnection* connection) override;
  std::unique_ptr<TCRConnection> GetConnection() override;
  void Invalidate() override;
  void DetachConnection(TCRConnection& connection) override;

  // The class of the connections the pool opens; the base raises "The
  // TCRLocalConnectionPool.GetConnectorClass function must be overriden".
  virtual const TCRConnectionClass& GetConnectorClass() const;
  // A prepared, unconnected connection of the connector class.
  virtual std::unique_ptr<TCRConnection> CreateNewConnection();
  // Connects it; on failure frees it (the caller gives the slot back) and passes the error on.
  virtual void OpenNewConnection(std::unique_ptr<TCRConnection>& connection);
  // Server, user name and password from Params, then InitConnection.
  virtual void PrepareConnection(TCRConnection& connection);
  // The I/O handler and the transport options of Params.
  virtual void InitConnection(TCRConnection& connection);
  // Puts a connection into the ring with its stamp and gives its slot back.
  virtual void Enqueue(std::unique_ptr<TCRConnection> connection, int64_t stamp);

  // Idle connections (the ring's length) and taken ones.
  int32_t GetFreeCount();
  int32_t GetTakenCount();

  // Test hook: runs whenever GetConnection is about to wait for a free slot.
  std::function<void()> OnSlotWait;

  struct TRingEntry {
    std::unique_ptr<TCRConnection> Connection;
    int64_t Stamp = 0;
  };
  std::deque<TRingEntry> FreeConnections;  // the ring of idle connections, oldest first
  uint64_t Head = 0;  // entries ever taken out of the ring
  uint64_t Tail = 0;  // entries ever put into it
  int64_t Stamp = 0;  // incremented whenever a connection is put back
  std::array<int64_t, 8> StampHistory{};  // Stamp at the last 8 passes, newest first
  int32_t Surplus = 0;
  std::atomic<int32_t> Version{0};
  std::atomic<int32_t> HardVersion{0};
  platform::TEvent SlotFreed{true};
  std::recursive_mutex RingLock;
  std::recursive_mutex TakenLock;
  std::recursive_mutex StampLock;

protected:
  // The idle connection at the head of the ring; with `reserve` only while a slot is free, and
  // taking it.
  bool Dequeue(std::unique_ptr<TCRConnection>& connection, int64_t& stamp, bool reserve);
  // Disconnects and frees a connection, errors ignored; unless it was idle, gives its slot back.
  void ReleaseConnection(std::unique_ptr<TCRConnection>& connection, bool wasFree);
  // Within its lifetime (ticks since its connect, modulo 2^32).
  bool IsAlive(const TCRConnection& connection) const;
  // The connection's validity check (a check that raises counts as failed); the connection's
  // PoolVersion becomes the pool's Version.
  bool ValidateConnection(TCRConnection& connection);
  int64_t NextStamp();
  void TakeSlot();      // under TakenLock
  void GiveSlotBack();  // takes TakenLock
};

// A pool that never opens connections: on a miss GetConnection answers null and counts the slot as
// taken by the caller's own connection, which the caller attaches to the pool (Pool and
// PoolVersion from the lookup's parameters). It never refuses a caller; idle connections beyond
// MaxPoolSize are closed when given back.
class TCROverflowConnectionPool : public TCRLocalConnectionPool {
public:
  TCROverflowConnectionPool(TCRConnectionPoolManager& manager, const TCRConnectionParameters& params);

  std::unique_ptr<TCRConnection> CreateNewConnection() override { return nullptr; }
  void OpenNewConnection(std::unique_ptr<TCRConnection>& connection) override {}
  void PrepareConnection(TCRConnection& connection) override {}
};

}  // namespace zbx
