#pragma once
// The process-wide pools of HTTP connections: one manager (found through a registry created at
// start-up) keeps a pool per distinct parameter set, and a validation thread that every 30
// seconds re-checks and trims the idle connections. A pool owns one reference of each of its
// connections, handed out or idle.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event.h"
#include "platform/thread_start.h"
#include "secure/transport/secure_connection.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

class TScConnectionPoolManager;
class TScConnectionPool;

// Ends a wait for a free pool slot from another thread (a request's Abort or its token): the wait
// running now, or the next one, raises OperationCanceledException.
class TScSlotWaitCancel {
public:
  void Cancel();
  bool Canceled() const { return canceled_.load(); }

private:
  friend class TScConnectionPool;
  std::mutex lock_;
  std::atomic<bool> canceled_{false};
  TScConnectionPool* waitingOn_ = nullptr;  // under lock_
};

class TScConnectionPool {
public:
  static constexpr int32_t kHistory = 8;

  TScConnectionPool(TScConnectionPoolManager* manager, const TScSecureConnectionParameters& key);
  ~TScConnectionPool();
  TScConnectionPool(const TScConnectionPool&) = delete;
  TScConnectionPool& operator=(const TScConnectionPool&) = delete;

  const TScSecureConnectionParameters& Key() const { return key_; }
  // A free slot within the slot wait, then an idle connection that passes CheckValid, or a new
  // opened (not connected) one. "Maximum connections reached in pool" when no slot frees;
  // OperationCanceledException when `cancel` ends the wait.
  TScSecureConnection* GetConnection(TScSlotWaitCancel* cancel = nullptr);
  // Keeps the connection idle when it is young enough, connected and valid; else discards it.
  bool PutConnection(TScSecureConnection* connection);
  // One pass of the validation thread.
  void Validate();
  // Closes every idle connection and forgets the kept session.
  void Clear();
  // Every idle connection must pass CheckValid at the next validation pass or give-back.
  void RaiseVersion() { ++version_; }
  // The TLS session of the last secure connection given back, with the certificate check of its
  // handshake, handed to the pool's next new connection for resumption. CopySession answers false
  // while there is none.
  void KeepSession(const TScSSLSessionInfo& session, std::shared_ptr<const TScCertificateCheck> check);
  bool CopySession(TScSSLSessionInfo& session, std::shared_ptr<const TScCertificateCheck>& check);

  int32_t IdleCount();
  int32_t TakenCount();
  int32_t Users() const { return users_; }

private:
  friend class TScConnectionPoolManager;
  friend class TScSlotWaitCancel;
  bool TakeSlot();
  // Waits up to the slot wait for a slot and takes it; false when none freed.
  bool WaitForSlot(TScSlotWaitCancel* cancel);
  void FreeSlot();
  // The head's idle connection (raising nothing); false when the ring is empty.
  bool PopIdle(TScSecureConnection*& connection, int32_t& sequence);
  void Push(TScSecureConnection* connection, int32_t sequence);
  void Discard(TScSecureConnection* connection, bool keepTaken);
  bool WithinLifeTime(const TScSecureConnection* connection) const;

  TScConnectionPoolManager* manager_;
  TScSecureConnectionParameters key_;
  std::recursive_mutex poolLock_, ringLock_, takenLock_, putLock_;
  int32_t users_ = 0;  // under the manager lock
  std::vector<TScSecureConnection*> ring_;
  std::vector<int32_t> sequences_;
  int32_t head_ = 0, tail_ = 0, idle_ = 0;
  int32_t putCounter_ = 0;
  int32_t history_[kHistory] = {};
  int32_t surplus_ = 0;
  std::atomic<int32_t> version_{0};
  std::condition_variable_any slotFreed_;  // under takenLock_
  int32_t taken_ = 0;
  std::mutex sessionLock_;
  std::unique_ptr<TScSSLSessionInfo> session_;
  std::shared_ptr<const TScCertificateCheck> sessionCheck_;
};

class TScConnectionPoolManager {
public:
  static constexpr int32_t kValidateIntervalMs = 30000;
  static constexpr size_t kThreadStackSize = 4 * 1024 * 1024;

  TScConnectionPoolManager();
  ~TScConnectionPoolManager();
  TScConnectionPoolManager(const TScConnectionPoolManager&) = delete;
  TScConnectionPoolManager& operator=(const TScConnectionPoolManager&) = delete;

  // A connection of the pool for `parameters`; the caller adds its own reference and connects
  // it when it is new (not Connected).
  static TScSecureConnection* GetConnection(const TScSecureConnectionParameters& parameters,
                                            TScSlotWaitCancel* cancel = nullptr);
  static bool RegistryExists();

  // Start-up and unload: the registry; unload stops every validation thread first.
  static void InitRegistry();
  static void FiniRegistry();
  // Stops every validation thread; the pools stay (the Python module's exit hook).
  static void StopAll();

  // Test hooks: the wait for a free slot (30000 ms by default), one validation pass of every
  // pool of the current manager, and the number of pools.
  static void SetSlotWaitMs(int32_t ms);
  static int32_t SlotWaitMs();
  static void ValidateNow();
  static int32_t PoolCount();
  // Test hook: the idle connections of every pool of the current manager closed (their background
  // readers ended), the sessions kept for resumption forgotten and the pools left empty removed, so
  // that nothing one test pooled serves or runs into the next.
  static void ClearPools();

private:
  // Ends the validation thread and waits for it; idempotent.
  void StopThread();
  TScConnectionPool* GetPool(const TScSecureConnectionParameters& parameters);
  void ReleasePool(TScConnectionPool* pool);
  void ValidatePass(bool removeEmpty);
  void ThreadBody();

  std::recursive_mutex lock_;
  std::vector<std::unique_ptr<TScConnectionPool>> pools_;
  platform::TEvent wake_{false};
  std::atomic<bool> terminated_{false};
  platform::TThreadHandle thread_{};
  bool threadStarted_ = false;
};

}  // namespace zbx::secure
