#pragma once
// Pool managers, pools and connections for the pool tests: connections of the recording engine that
// report what the pool does to them (checks, disconnects, destruction) to a probe on which a test
// can wait without sleeping.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "access/connection_pool.h"
#include "access/connection_pool_manager.h"
#include "foundation/errors.h"
#include "platform/ticks.h"
#include "recording_engine.h"

namespace zbx::testing {

// What happened to the pooled test connections, with a wait for a condition on it.
class TPoolProbe {
public:
  static TPoolProbe& Instance() {
    static TPoolProbe probe;
    return probe;
  }

  void Count(int TPoolProbe::*counter) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++(this->*counter);
    }
    changed_.notify_all();
  }
  template <class F>
  auto Read(F&& f) {
    std::lock_guard<std::mutex> guard(lock_);
    return f(*this);
  }
  // Waits until `pred` holds; a watchdog (not a timing) fails the test when it never does.
  template <class Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return pred(*this); });
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    created = destroyed = checks = maintained = disconnected = 0;
  }

  int created = 0;
  int destroyed = 0;
  int checks = 0;
  int maintained = 0;
  int disconnected = 0;

private:
  std::mutex lock_;
  std::condition_variable changed_;
};

enum class TValidity { NoCheck, Valid, Invalid, Raises };

class TPoolTestConnection : public TRecordingConnection {
public:
  explicit TPoolTestConnection(CreateKey key) : TRecordingConnection(key) {
    TPoolProbe::Instance().Count(&TPoolProbe::created);
  }
  ~TPoolTestConnection() override {
    CloseForDestruction();
    TPoolProbe::Instance().Count(&TPoolProbe::destroyed);
  }
  bool CheckIsValid() override {
    TPoolProbe::Instance().Count(&TPoolProbe::checks);
    if (OnCheck) std::exchange(OnCheck, nullptr)();
    switch (Validity.load()) {
      case TValidity::NoCheck: return TRecordingConnection::CheckIsValid();
      case TValidity::Valid: return true;
      case TValidity::Invalid: return false;
      case TValidity::Raises: throw ECRError(4, "connection lost");
    }
    return false;
  }

  std::atomic<TValidity> Validity{TValidity::NoCheck};
  // Runs once, at the next check.
  std::function<void()> OnCheck;
  // Connects fail while set (process-wide, since the pool makes the connections).
  static inline std::atomic<bool> FailNextConnects{false};
  // Runs at every connect, on the connecting thread, when set (set it while no connect runs).
  static inline std::function<void()> OnConnect;

  void Connect(std::string_view connectString) override {
    if (OnConnect) OnConnect();
    if (FailNextConnects) FailConnect = true;
    TRecordingConnection::Connect(connectString);
  }
};

class TPoolTestConnectionClass : public TRecordingConnectionClass {
public:
  static const TPoolTestConnectionClass& Instance() {
    static const TPoolTestConnectionClass instance;
    return instance;
  }
  const char* ClassName() const override { return "TPoolTestConnection"; }
  std::unique_ptr<TCRConnection> Create() const override { return Construct<TPoolTestConnection>(); }
};

// A local pool of test connections; its Maintain can be made to fail.
class TTestLocalPool : public TCRLocalConnectionPool {
public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;
  using TCRLocalConnectionPool::Dequeue;
  const TCRConnectionClass& GetConnectorClass() const override { return TPoolTestConnectionClass::Instance(); }
  void Maintain() override {
    TPoolProbe::Instance().Count(&TPoolProbe::maintained);
    if (FailMaintain.exchange(false)) throw ECRError(5, "maintenance failed");
    TCRLocalConnectionPool::Maintain();
  }
  static inline std::atomic<bool> FailMaintain{false};
};

class TTestLocalManager : public TCRConnectionPoolManager {
public:
  std::unique_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& params) override {
    if (PlainLocalPools) return std::make_unique<TCRLocalConnectionPool>(*this, params);
    return std::make_unique<TTestLocalPool>(*this, params);
  }
  // Pools of the base local class, which has no connector class.
  static inline bool PlainLocalPools = false;
};

// Keeps the index of its manager, as every usable manager class does.
template <class Base, class Manager>
class TIndexedManagerClass : public Base {
public:
  static const TIndexedManagerClass& Instance() {
    static const TIndexedManagerClass instance;
    return instance;
  }
  std::unique_ptr<TCRConnectionPoolManager> Create() const override { return std::make_unique<Manager>(); }
  int32_t GetPoolManagerIndex() const override { return index_; }
  void SetPoolManagerIndex(int32_t index) const override { index_ = index; }

private:
  mutable std::atomic<int32_t> index_{-1};
};

using TLocalManagerClass = TIndexedManagerClass<TCRConnectionPoolManagerClass, TTestLocalManager>;
using TOverflowManagerClass =
    TIndexedManagerClass<TCROverflowConnectionPoolManagerClass, TCROverflowConnectionPoolManager>;

inline TPoolTestConnection* AsTest(TCRConnection* connection) {
  return static_cast<TPoolTestConnection*>(connection);
}

// Every pool test starts with a fresh manager list, the default wait, no validation pass of the
// thread (the tests drive the passes) and the system's ticks, and ends with the list freed.
class PoolTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitConnectionPoolManagers();
    SetConnectionPoolWaitTimeout(30000);
    SetConnectionPoolValidateInterval(INT32_MAX);
    TPoolTestConnection::FailNextConnects = false;
    TPoolTestConnection::OnConnect = nullptr;
    TTestLocalPool::FailMaintain = false;
    TTestLocalManager::PlainLocalPools = false;
    TPoolProbe::Instance().Reset();
  }
  void TearDown() override {
    FreeConnectionPoolManagers();
    platform::SetTickOverride(nullptr);
    SetConnectionPoolWaitTimeout(30000);
    SetConnectionPoolValidateInterval(30000);
    // Every connection the tests or the pools made is gone.
    EXPECT_EQ(TPoolProbe::Instance().Read([](TPoolProbe& p) { return p.created - p.destroyed; }), 0);
  }

  // A connection from the local pool of `params`.
  std::unique_ptr<TPoolTestConnection> Take(TCRConnectionParameters& params) {
    std::unique_ptr<TCRConnection> got = TCRConnectionPoolManager::GetConnection(TLocalManagerClass::Instance(), params, nullptr);
    return std::unique_ptr<TPoolTestConnection>(AsTest(got.release()));
  }
  // Gives a connection back: whether the pool kept it.
  static bool Give(std::unique_ptr<TPoolTestConnection>& connection) {
    TCRConnectionPool* pool = connection->Pool;
    return pool->ReturnConnection(connection.release());
  }
  TCRConnectionPoolManager& LocalManager() { return *FindConnectionPoolManager(TLocalManagerClass::Instance()); }
  TTestLocalPool& OnlyLocalPool() { return static_cast<TTestLocalPool&>(*LocalManager().Pools.Items(0)); }
  int Created() { return TPoolProbe::Instance().Read([](TPoolProbe& p) { return p.created; }); }
  int Destroyed() { return TPoolProbe::Instance().Read([](TPoolProbe& p) { return p.destroyed; }); }
  int Checks() { return TPoolProbe::Instance().Read([](TPoolProbe& p) { return p.checks; }); }
};

// The wait status of the forked `child` once it ends, within a minute; a child still running then
// is killed, and nothing is answered (it hangs).
inline std::optional<int> WaitForChild(pid_t child) {
  int status = 0;
  for (int tick = 0; tick < 6000; ++tick) {
    if (::waitpid(child, &status, WNOHANG) != 0) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return std::nullopt;
}

}  // namespace zbx::testing
