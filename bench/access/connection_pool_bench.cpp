// Connection pooling: GetConnection / ReturnConnection pairs on one overflow pool from one thread and
// from 8 threads (the same pairs, in the same run: the cost of the pool's locks under contention),
// and one maintenance pass over 100 idle connections.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "access/connection_pool.h"
#include "access/connection_pool_manager.h"
#include "access/cr_connection.h"
#include "access/cr_transaction.h"

namespace {

using namespace zbx;

class TBenchConnection : public TCRConnection {
public:
  using TCRConnection::TCRConnection;
  ~TBenchConnection() override { CloseForDestruction(); }
  void Connect(std::string_view connectString) override {
    Connected = true;
    TCRConnection::Connect(connectString);
  }
  void Disconnect() override { Connected = false; }
};

class TBenchConnectionClass : public TCRConnectionClass {
public:
  static const TBenchConnectionClass& Instance() {
    static const TBenchConnectionClass instance;
    return instance;
  }
  std::unique_ptr<TCRConnection> Create() const override { return Construct<TBenchConnection>(); }
  TCRTransactionClass GetTransactionClass() const override { return &TransactionClassOf<TCRTransaction>; }
};

class TBenchOverflowManagerClass : public TCROverflowConnectionPoolManagerClass {
public:
  static const TBenchOverflowManagerClass& Instance() {
    static const TBenchOverflowManagerClass instance;
    return instance;
  }
  int32_t GetPoolManagerIndex() const override { return index_; }
  void SetPoolManagerIndex(int32_t index) const override { index_ = index; }

private:
  mutable std::atomic<int32_t> index_{-1};
};

// The pool list for a benchmark run; the validation thread stays asleep.
void StartPools() {
  SetConnectionPoolValidateInterval(INT32_MAX);
  InitConnectionPoolManagers();
}

// One pair: a pooled connection, or the caller's own attached to the pool, and its return.
void TakeAndReturn(TCRConnectionParameters& params) {
  std::unique_ptr<TCRConnection> connection =
      TCRConnectionPoolManager::GetConnection(TBenchOverflowManagerClass::Instance(), params, nullptr);
  if (!connection) {
    connection = TBenchConnectionClass::Instance().Create();
    connection->Pool = params.Pool;
    connection->PoolVersion = params.PoolVersion;
    connection->Connect("");
  }
  connection.release()->ReturnToPool();
}

void BM_GetAndReturnConnection(benchmark::State& state) {
  if (state.thread_index() == 0) StartPools();
  TCRConnectionParameters params;
  params.ConnectionString = "Database=bench";
  params.MaxPoolSize = 16;
  for (auto _ : state) TakeAndReturn(params);
  state.SetItemsProcessed(state.iterations());
  // Every thread has left the loop (a barrier) before thread 0 goes on.
  if (state.thread_index() == 0) FreeConnectionPoolManagers();
}
BENCHMARK(BM_GetAndReturnConnection)->Threads(1)->Threads(8)->UseRealTime();

void BM_MaintenancePass100Idle(benchmark::State& state) {
  StartPools();
  TCRConnectionParameters params;
  params.ConnectionString = "Database=maintained";
  params.MinPoolSize = 100;  // restamped every pass: the 100 stay idle
  std::vector<std::unique_ptr<TCRConnection>> taken;
  for (int i = 0; i < 100; ++i) {
    std::unique_ptr<TCRConnection> c =
        TCRConnectionPoolManager::GetConnection(TBenchOverflowManagerClass::Instance(), params, nullptr);
    if (!c) {
      c = TBenchConnectionClass::Instance().Create();
      c->Pool = params.Pool;
      c->Connect("");
    }
    taken.push_back(std::move(c));
  }
  TCRConnectionPool* pool = params.Pool;
  for (auto& c : taken) c.release()->ReturnToPool();
  TCRConnectionPoolManager& manager = pool->Manager;
  for (auto _ : state) manager.MaintainPools();
  state.counters["idle"] = static_cast<double>(static_cast<TCRLocalConnectionPool*>(pool)->GetFreeCount());
  state.SetItemsProcessed(state.iterations() * 100);
  FreeConnectionPoolManagers();
}
BENCHMARK(BM_MaintenancePass100Idle);

}  // namespace
