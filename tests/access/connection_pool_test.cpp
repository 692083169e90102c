#include "access/connection_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "access/connection_parameters.h"
#include "access/connection_pool_manager.h"
#include "access/cr_io_handler.h"
#include "error_message.h"
#include "foundation/variant_convert.h"
#include "pool_test_support.h"

namespace zbx {
namespace {

using testing::AsTest;
using testing::PoolTest;
using testing::TLocalManagerClass;
using testing::TOverflowManagerClass;
using testing::TPoolProbe;
using testing::TPoolTestConnection;
using testing::TPoolTestConnectionClass;
using testing::TTestLocalManager;
using testing::TTestLocalPool;
using testing::TValidity;

// ---- parameters ----------------------------------------------------------------------------

TEST(ConnectionParameters, IsEqual) {
  TCRIOHandler handler;
  struct Case {
    const char* what;
    std::function<void(TCRConnectionParameters&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"nothing", [](auto&) {}, true},
      {"user name case", [](auto& p) { p.Username = "SCOTT"; }, true},
      {"server case", [](auto& p) { p.Server = "HOST"; }, true},
      {"password case", [](auto& p) { p.Password = "Tiger"; }, false},
      {"connection string case", [](auto& p) { p.ConnectionString = "DATABASE=x"; }, false},
      {"pool id", [](auto& p) { p.PoolId = 1; }, false},
      {"min size", [](auto& p) { p.MinPoolSize = 1; }, false},
      {"max size", [](auto& p) { p.MaxPoolSize = 99; }, false},
      {"lifetime", [](auto& p) { p.ConnectionLifeTime = 1; }, false},
      {"validate", [](auto& p) { p.Validate = true; }, false},
      {"I/O handler", [&](auto& p) { p.IOHandler = &handler; }, false},
      {"an SSL set on one side", [](auto& p) { p.SSLOptions = std::make_unique<TSSLOptions>(); }, false},
      {"HTTP sets differing only in Enabled",
       [](auto& p) {
         p.HttpOptions->Enabled = true;
       },
       true},
      {"HTTP sets differing in the URL", [](auto& p) { p.HttpOptions->Url = "u"; }, false},
      {"proxy sets differing only in ResolveDNS", [](auto& p) { p.ProxyOptions->ResolveDNS = false; }, true},
  };
  for (const Case& c : cases) {
    TCRConnectionParameters a, b;
    for (TCRConnectionParameters* p : {&a, &b}) {
      p->Username = "scott";
      p->Server = "host";
      p->Password = "tiger";
      p->ConnectionString = "Database=x";
      p->HttpOptions = std::make_unique<THttpOptions>();
      p->ProxyOptions = std::make_unique<TProxyOptions>();
    }
    c.change(b);
    EXPECT_EQ(a.IsEqual(b), c.equal) << c.what;
    EXPECT_EQ(b.IsEqual(a), c.equal) << c.what;
  }
}

TEST(ConnectionParameters, TextsPropertiesAndCopies) {
  TCRConnectionParameters params;
  EXPECT_EQ(params.MaxPoolSize, 100);
  params.Username = "scott";
  params.Server = "host";
  params.Password = "tiger";
  params.PoolId = 3;
  params.MinPoolSize = 1;
  params.MaxPoolSize = 5;
  params.ConnectionLifeTime = 60000;
  params.Validate = true;
  EXPECT_EQ(params.LoginText(), "Username=scott\rServer=host\r");
  EXPECT_EQ(params.PoolSettingsText(),
            "PoolId=3\rMinPoolSize=1\rMaxPoolSize=5\rConnectionLifeTime=60000\rValidate=True\r");
  EXPECT_EQ(params.AsString(), params.LoginText() + params.PoolSettingsText());
  EXPECT_EQ(params.AsString().find("tiger"), std::string::npos);

  EXPECT_EQ(MessageOf([&] { params.SetProp(prSSLEnabled, Variant::FromBoolean(true)); }),
            "Internal error in TCRConnectionParameters.SetProp.\r\nInvalid Prop: 64");
  // A write to an option set that does not exist yet makes it and keeps the value.
  ASSERT_EQ(params.SSLOptions, nullptr);
  params.SetProp(prSSLCipher, Variant::FromAnsiString("AES"));
  params.SetProp(prProxyPort, Variant::FromInteger(8080));
  params.SetProp(prHttpUrl, Variant::FromAnsiString("http://h"));
  ASSERT_NE(params.SSLOptions, nullptr);
  EXPECT_EQ(params.SSLOptions->Cipher, "AES");
  EXPECT_EQ(params.ProxyOptions->Port, 8080);
  EXPECT_EQ(params.HttpOptions->Url, "http://h");

  // A copy is equal to its source (option sets included) but takes no lookup output.
  TCRConnectionPool* somePool = reinterpret_cast<TCRConnectionPool*>(&params);
  params.Pool = somePool;
  params.PoolVersion = 4;
  std::unique_ptr<TCRConnectionParameters> copy = params.NewInstance();
  copy->Assign(params);
  EXPECT_TRUE(copy->IsEqual(params));
  EXPECT_EQ(copy->SSLOptions->Cipher, "AES");
  EXPECT_EQ(copy->Pool, nullptr);
  EXPECT_EQ(copy->PoolVersion, 0);
}

// ---- local pools ---------------------------------------------------------------------------

TEST_F(PoolTest, LocalPoolReusesAndSharesByParameters) {
  TCRConnectionParameters params;
  params.Username = "scott";
  params.Server = "host";
  params.Password = "tiger";
  params.SetProp(prSSLCipher, Variant::FromAnsiString("AES"));
  params.SetProp(prHttpUrl, Variant::FromAnsiString("http://h"));
  params.SetProp(prProxyPort, Variant::FromInteger(8080));
  auto first = Take(params);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Connected);
  EXPECT_FALSE(first->TakenFromPool);
  // A new connection gets the login and the transport settings of the pool.
  EXPECT_EQ(first->Server, "host");
  EXPECT_EQ(first->Username, "scott");
  EXPECT_EQ(first->Password, "tiger");
  EXPECT_EQ(first->SslOptions->Cipher, "AES");
  EXPECT_EQ(first->HttpOptions->Url, "http://h");
  EXPECT_EQ(first->ProxyOptions->Port, 8080);
  TCRConnection* raw = first.get();
  EXPECT_TRUE(Give(first));

  params.Username = "SCOTT";  // same pool
  auto again = Take(params);
  EXPECT_EQ(again.get(), raw);
  EXPECT_TRUE(again->TakenFromPool);
  EXPECT_EQ(LocalManager().PoolCount(), 1);
  params.Password = "TIGER";  // another pool
  auto other = Take(params);
  EXPECT_NE(other.get(), raw);
  EXPECT_EQ(LocalManager().PoolCount(), 2);
  EXPECT_TRUE(Give(again));
  EXPECT_TRUE(Give(other));
}

TEST_F(PoolTest, FullLocalPoolWaitsForASlot) {
  TCRConnectionParameters params;
  params.MaxPoolSize = 2;
  auto a = Take(params);
  auto b = Take(params);
  SetConnectionPoolWaitTimeout(0);
  EXPECT_EQ(MessageOf([&] { Take(params); }), "Maximum connections reached in pool");
  EXPECT_EQ(OnlyLocalPool().GetCount(), 2);

  // A connection given back from another thread while the third caller waits lets it through.
  SetConnectionPoolWaitTimeout(30000);
  std::promise<void> waiting;
  bool told = false;
  OnlyLocalPool().OnSlotWait = [&] {
    if (!std::exchange(told, true)) waiting.set_value();
  };
  TCRConnection* given = b.get();
  std::thread giver([&] {
    waiting.get_future().wait();
    EXPECT_TRUE(Give(b));
  });
  auto c = Take(params);
  giver.join();
  EXPECT_EQ(c.get(), given);
  EXPECT_EQ(OnlyLocalPool().GetCount(), 2);
  OnlyLocalPool().OnSlotWait = nullptr;
  EXPECT_TRUE(Give(a));
  EXPECT_TRUE(Give(c));
}

TEST_F(PoolTest, ASlotHeldByAPassDoesNotFailAWaitingCaller) {
  TCRConnectionParameters params;
  params.MaxPoolSize = 1;
  auto out = Take(params);
  TTestLocalPool& pool = OnlyLocalPool();
  std::unique_ptr<TCRConnection> held;
  int waits = 0;
  pool.OnSlotWait = [&] {
    if (++waits == 1) {
      // The caller is woken by a connection coming back, but a validation pass takes the slot first.
      EXPECT_TRUE(Give(out));
      int64_t stamp;
      ASSERT_TRUE(pool.Dequeue(held, stamp, true));
      pool.SlotFreed.SetEvent();
    } else if (waits == 2) {
      pool.Enqueue(std::move(held), 1);  // the pass puts it back
    }
  };
  auto c = Take(params);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->TakenFromPool);
  EXPECT_EQ(waits, 2);
  pool.OnSlotWait = nullptr;
  EXPECT_TRUE(Give(c));
}

// Callers of a full pool wait for a slot side by side: none holds a lock while it waits, so each
// starts its own wait at once. (Waiting under the pool's lock, the k-th caller gave up only after
// k time-outs.) The time-out is far beyond the watchdog: only callers that queue behind one
// another's wait fail to be all waiting within it.
TEST_F(PoolTest, CallersOfAFullPoolWaitSideBySide) {
  constexpr int kCallers = 4;
  TCRConnectionParameters params;
  params.MaxPoolSize = 1;
  auto held = Take(params);
  SetConnectionPoolWaitTimeout(600000);
  std::mutex lock;
  std::condition_variable changed;
  std::set<std::thread::id> waiting;
  OnlyLocalPool().OnSlotWait = [&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      waiting.insert(std::this_thread::get_id());
    }
    changed.notify_all();
  };
  std::atomic<int> served{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&] {
      auto c = Take(params);
      ASSERT_NE(c, nullptr);
      ++served;
      EXPECT_TRUE(Give(c));
    });
  bool allWaiting;
  {
    std::unique_lock<std::mutex> guard(lock);
    allWaiting = changed.wait_for(guard, std::chrono::seconds(60), [&] { return waiting.size() == kCallers; });
  }
  EXPECT_TRUE(allWaiting) << "callers waiting at once: " << waiting.size();
  // The slot goes round: every caller is served.
  EXPECT_TRUE(Give(held));
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(served, kCallers);
  EXPECT_EQ(OnlyLocalPool().GetTakenCount(), 0);
  OnlyLocalPool().OnSlotWait = nullptr;
}

// A connect that takes long holds no lock of the pool: another caller, whose slot is free, gets its
// connection meanwhile. (Connecting under the pool's lock, every other caller waited for the connect,
// past any wait time-out.) The first connect ends only when the second caller has its connection; a
// watchdog ends the test, not a timing.
TEST_F(PoolTest, ASlowConnectKeepsNoOtherCallerWaiting) {
  TCRConnectionParameters params;
  params.MaxPoolSize = 2;
  SetConnectionPoolWaitTimeout(0);
  std::promise<void> connecting;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> connects{0};
  TPoolTestConnection::OnConnect = [&] {
    if (connects++ > 0) return;
    connecting.set_value();
    released.wait();
  };
  std::thread slow([&] {
    auto c = Take(params);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Give(c));
  });
  connecting.get_future().wait();
  std::promise<bool> served;
  std::future<bool> answer = served.get_future();
  std::thread quick([&] {
    auto c = Take(params);
    served.set_value(c != nullptr);
    if (c) EXPECT_TRUE(Give(c));
  });
  const bool servedDuringTheConnect = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  slow.join();
  quick.join();
  EXPECT_TRUE(servedDuringTheConnect) << "the second caller waited for the first one's connect";
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(OnlyLocalPool().GetTakenCount(), 0);
  TPoolTestConnection::OnConnect = nullptr;
}

TEST_F(PoolTest, FailedOpenGivesTheSlotBack) {
  TCRConnectionParameters params;
  params.MaxPoolSize = 1;
  SetConnectionPoolWaitTimeout(0);
  TPoolTestConnection::FailNextConnects = true;
  EXPECT_EQ(MessageOf([&] { Take(params); }), "cannot connect");
  EXPECT_EQ(OnlyLocalPool().GetCount(), 0);
  EXPECT_EQ(Created(), Destroyed());
  TPoolTestConnection::FailNextConnects = false;
  auto only = Take(params);
  EXPECT_EQ(OnlyLocalPool().GetCount(), 1);
  EXPECT_EQ(MessageOf([&] { Take(params); }), "Maximum connections reached in pool");
  EXPECT_TRUE(Give(only));
}

TEST_F(PoolTest, ClassesWithoutAConnectorOrAManagerIndex) {
  TTestLocalManager::PlainLocalPools = true;
  TCRConnectionParameters params;
  EXPECT_EQ(MessageOf([&] { Take(params); }), "The TCRLocalConnectionPool.GetConnectorClass function must be overriden");
  EXPECT_EQ(LocalManager().Pools.Items(0)->GetCount(), 0);

  class TNoIndexClass : public TCROverflowConnectionPoolManagerClass {};
  TNoIndexClass noIndex;
  EXPECT_EQ(MessageOf([&] { TCRConnectionPoolManager::GetConnection(noIndex, params, nullptr); }),
            "The TCRConnectionPoolManager.GetPoolManagerIndex function must be overriden");
  EXPECT_EQ(MessageOf([&] { noIndex.SetPoolManagerIndex(0); }),
            "The TCRConnectionPoolManager.SetPoolManagerIndex procedure must be overriden");
}

TEST_F(PoolTest, ValidityOnTheWayOutAndBack) {
  TCRConnectionParameters params;
  params.Validate = true;
  // A class without a check of its own counts as valid.
  auto c = Take(params);
  TCRConnection* raw = c.get();
  EXPECT_TRUE(Give(c));
  c = Take(params);
  EXPECT_EQ(c.get(), raw);
  EXPECT_EQ(Checks(), 1);

  // A failing check, or one that raises, closes the idle connection; a new one is made.
  for (TValidity validity : {TValidity::Invalid, TValidity::Raises}) {
    c->Validity = validity;
    EXPECT_TRUE(Give(c));
    int created = Created();
    c = Take(params);
    EXPECT_EQ(Created(), created + 1);
    EXPECT_FALSE(c->TakenFromPool);
    EXPECT_EQ(OnlyLocalPool().GetCount(), 1);
  }
  // A connection that is no longer connected, or not fit for the pool, is not kept.
  c->Disconnect();
  EXPECT_FALSE(Give(c));
  c = Take(params);
  c->PoolValid = false;
  EXPECT_FALSE(Give(c));
  EXPECT_EQ(OnlyLocalPool().GetCount(), 0);
}

TEST_F(PoolTest, Lifetime) {
  struct Case {
    int32_t lifetime;
    uint64_t connectedAt;
    uint64_t givenBackAt;
    bool kept;
  };
  constexpr uint64_t kWrap = uint64_t{1} << 32;
  const Case cases[] = {
      {0, 0, kWrap * 3, true},
      {1000, 5, 1005, true},
      {1000, 5, 1006, false},
      {1000, kWrap - 100, kWrap + 50, true},    // across the wrap of the 32-bit count
      {100, kWrap - 100, kWrap + 50, false},
      {100, kWrap + 10, kWrap + 100, true},     // after the wrap
      {100, 2 * kWrap + 10, 2 * kWrap + 200, false},
  };
  for (const Case& c : cases) {
    std::atomic<uint64_t> now{c.connectedAt};
    platform::SetTickOverride([&] { return now.load(); });
    TCRConnectionParameters params;
    params.PoolId = static_cast<int32_t>(&c - cases);  // a pool of its own
    params.ConnectionLifeTime = c.lifetime;
    auto connection = Take(params);
    now = c.givenBackAt;
    EXPECT_EQ(Give(connection), c.kept) << c.lifetime << " " << c.connectedAt << " " << c.givenBackAt;
    platform::SetTickOverride(nullptr);
  }
}

TEST_F(PoolTest, InvalidateAllClosesAndInvalidateChecks) {
  TCRConnectionParameters params;
  auto idle = Take(params);
  auto out = Take(params);
  TCRConnection* idleRaw = idle.get();
  EXPECT_TRUE(Give(idle));
  TTestLocalPool& pool = OnlyLocalPool();

  pool.Invalidate();
  AsTest(pool.FreeConnections.front().Connection.get())->Validity = TValidity::Valid;
  out->Validity = TValidity::Invalid;
  EXPECT_FALSE(Give(out));  // checked, and refused
  EXPECT_EQ(Checks(), 1);
  idle = Take(params);  // checked, and kept
  EXPECT_EQ(idle.get(), idleRaw);
  EXPECT_EQ(Checks(), 2);
  EXPECT_EQ(idle->PoolVersion, pool.Version.load());

  out = Take(params);
  EXPECT_TRUE(Give(idle));
  pool.InvalidateAll();
  out->Validity = TValidity::Valid;
  EXPECT_FALSE(Give(out));  // closed without a check
  int created = Created();
  idle = Take(params);
  EXPECT_EQ(Created(), created + 1);
  EXPECT_EQ(Checks(), 2);
  EXPECT_TRUE(Give(idle));
}

// ---- overflow pools ------------------------------------------------------------------------

TEST_F(PoolTest, OverflowPool) {
  TCRConnectionParameters params;
  params.MaxPoolSize = 1;
  auto get = [&] { return TCRConnectionPoolManager::GetConnection(TOverflowManagerClass::Instance(), params, nullptr); };
  // A caller's own connection, attached to the pool of the lookup.
  auto own = [&] {
    auto connection = std::unique_ptr<TPoolTestConnection>(
        AsTest(TPoolTestConnectionClass::Instance().Create().release()));
    connection->Pool = params.Pool;
    connection->PoolVersion = params.PoolVersion;
    return connection;
  };

  EXPECT_EQ(get(), nullptr);
  ASSERT_NE(params.Pool, nullptr);
  auto& pool = static_cast<TCROverflowConnectionPool&>(*params.Pool);
  EXPECT_TRUE(pool.Overflow);
  pool.Invalidate();
  params.Pool = nullptr;
  EXPECT_EQ(get(), nullptr);
  EXPECT_EQ(params.Pool, &pool);
  EXPECT_EQ(params.PoolVersion, 1);
  EXPECT_EQ(pool.GetCount(), 2);  // never refuses; both slots are the callers'

  auto first = own();
  auto second = own();
  first->Connect("");
  second->Connect("");
  TCRConnection* kept = first.get();
  EXPECT_TRUE(pool.ReturnConnection(first.release()));
  EXPECT_FALSE(pool.ReturnConnection(second.release()));  // the ring is full: closed and freed
  EXPECT_EQ(pool.GetCount(), 1);
  auto again = get();
  EXPECT_EQ(again.get(), kept);
  again.release()->ReturnToPool();

  // A caller whose own connect fails gives its slot back; the empty pool then goes.
  params.MaxPoolSize = 2;
  EXPECT_EQ(get(), nullptr);
  auto failing = own();
  failing->FailConnect = true;
  EXPECT_THROW(failing->Connect(""), ECRError);
  TCRConnectionPool* other = params.Pool;
  other->DetachConnection(*failing);
  EXPECT_EQ(failing->Pool, nullptr);
  failing.reset();
  EXPECT_EQ(other->GetCount(), 0);
  TCRConnectionPoolManager& manager = *FindConnectionPoolManager(TOverflowManagerClass::Instance());
  EXPECT_EQ(manager.PoolCount(), 2);
  manager.MaintainPools();
  EXPECT_EQ(manager.PoolCount(), 1);
}

// A connection given back leaves the transaction objects that list it, which would reach the next
// user's connection, and its own transaction lets go of the connections its user added to it; it
// keeps the connection alone.
TEST_F(PoolTest, AConnectionGivenBackLeavesTransactionObjects) {
  TCRConnectionParameters params;
  params.MaxPoolSize = 1;
  auto c = Take(params);
  auto added = testing::MakeConnection();
  TCRTransaction object;
  object.AddConnection(c.get());
  TCRTransaction* own = c->GetInternalTransaction();
  own->AddConnection(added.get());
  c.release()->ReturnToPool();
  EXPECT_EQ(object.Connections.Count(), 0);
  EXPECT_EQ(own->Connections.Count(), 1);
  EXPECT_EQ(own->Connections.IndexOf(added.get()), -1);
  c = Take(params);
  EXPECT_TRUE(c->TakenFromPool);
  ASSERT_EQ(c->GetInternalTransaction(), own);
  EXPECT_EQ(own->Connections.Count(), 1);
  EXPECT_EQ(own->Connections.GetItem(0), c.get());
  c.release()->ReturnToPool();
}

TEST_F(PoolTest, ReturnToPoolRegistersWithTheIOHandler) {
  class TCountingHandler : public TCRIOHandler {
  protected:
    void ClientNotify(TCRConnection*, ListNotification action) override {
      ++(action == ListNotification::Added ? added : removed);
    }

  public:
    int added = 0;
    int removed = 0;
  } handler;
  TCRConnectionParameters params;
  params.IOHandler = &handler;
  params.MaxPoolSize = 1;
  auto c = Take(params);
  EXPECT_EQ(c->IOHandler, &handler);
  c->OnError = [](const Exception&, bool&, bool&, bool&, int32_t, bool&) {};
  TPoolTestConnection* raw = c.get();
  c.release()->ReturnToPool();
  EXPECT_TRUE(handler.HasClient(raw));
  EXPECT_EQ(handler.added, 1);
  c = Take(params);
  EXPECT_FALSE(static_cast<bool>(c->OnError));
  c->Disconnect();
  c.release()->ReturnToPool();  // refused: freed, never registered again
  EXPECT_EQ(handler.added, 1);
  EXPECT_EQ(handler.removed, 1);
  EXPECT_EQ(handler.ClientCount(), 0);
}

TEST_F(PoolTest, ConcurrentCallersStayWithinTheMaximum) {
  SetConnectionPoolValidateInterval(1);  // passes run beside the callers
  for (bool overflow : {false, true}) {
    TCRConnectionParameters params;
    params.MaxPoolSize = 3;
    params.ConnectionLifeTime = overflow ? 0 : 5;  // some connections expire on the way back
    std::atomic<int> beyond{0};
    std::atomic<int> kept{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
      callers.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) try {
          TCRConnectionParameters mine;
          mine.Assign(params);
          std::unique_ptr<TCRConnection> c = TCRConnectionPoolManager::GetConnection(
              overflow ? static_cast<const TCRConnectionPoolManagerClass&>(TOverflowManagerClass::Instance())
                       : TLocalManagerClass::Instance(),
              mine, nullptr);
          if (!c) {
            c = TPoolTestConnectionClass::Instance().Create();
            c->Pool = mine.Pool;
            c->PoolVersion = mine.PoolVersion;
            c->Connect("");
          }
          auto* pool = static_cast<TCRLocalConnectionPool*>(c->Pool);
          if (!overflow && (pool->GetCount() > params.MaxPoolSize ||
                            TPoolProbe::Instance().Read([](TPoolProbe& p) { return p.created - p.destroyed; }) >
                                params.MaxPoolSize))
            ++beyond;
          if (overflow && pool->GetFreeCount() > params.MaxPoolSize) ++beyond;
          if ((t + i) % 17 == 0) pool->Invalidate();
          if (pool->ReturnConnection(c.release())) ++kept;
        } catch (const Exception& e) {
          ADD_FAILURE() << e.Message();
        }
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(beyond, 0) << overflow;
    EXPECT_GT(kept, 0) << overflow;
  }
}

// A validation pass takes an idle connection of an overflow pool out of the ring while it checks
// it; a caller that returns another meanwhile fills the ring, and the checked one then goes.
TEST_F(PoolTest, OverflowRingStaysWithinTheMaximumThroughAPass) {
  TCRConnectionParameters params;
  params.MaxPoolSize = 2;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(TCRConnectionPoolManager::GetConnection(TOverflowManagerClass::Instance(), params, nullptr), nullptr);
  auto& pool = static_cast<TCROverflowConnectionPool&>(*params.Pool);
  std::vector<TPoolTestConnection*> own;
  for (int i = 0; i < 3; ++i) {
    auto* connection = AsTest(TPoolTestConnectionClass::Instance().Create().release());
    connection->Pool = params.Pool;
    connection->PoolVersion = params.PoolVersion;
    connection->Connect("");
    connection->Validity = TValidity::Valid;
    own.push_back(connection);
  }
  own[0]->OnCheck = [&] { EXPECT_TRUE(pool.ReturnConnection(own[2])); };
  EXPECT_TRUE(pool.ReturnConnection(own[0]));
  EXPECT_TRUE(pool.ReturnConnection(own[1]));
  pool.Invalidate();  // the pass checks every idle connection
  FindConnectionPoolManager(TOverflowManagerClass::Instance())->MaintainPools();
  EXPECT_EQ(pool.GetFreeCount(), 2);
}

// ---- checks that turn on their pool ---------------------------------------------------------

// A connection's check is code of the connection's class, which may turn on the pool that called
// it: clear the pool, invalidate it, take another of its connections and give it back, run a
// validation pass of its own. From a pass (on the caller's thread and on the validation thread) and
// from a lookup that validates, the pool stays whole: no connection used after its free or freed
// twice (the sanitizers watch), no slot lost (the pool still hands out its maximum afterwards) and
// every connection freed at the end (TearDown).
TEST_F(PoolTest, ACheckThatTurnsOnItsPool) {
  struct Action {
    const char* name;
    std::function<void(TCRConnectionParameters& params)> run;
  };
  const Action actions[] = {
      {"clears the pool", [&](TCRConnectionParameters&) { OnlyLocalPool().Clear(); }},
      {"invalidates every connection", [&](TCRConnectionParameters&) { OnlyLocalPool().InvalidateAll(); }},
      {"takes another connection and gives it back",
       [&](TCRConnectionParameters& params) {
         auto other = Take(params);
         ASSERT_NE(other, nullptr);
         Give(other);
       }},
      {"runs a validation pass", [&](TCRConnectionParameters&) { LocalManager().MaintainPools(); }},
  };
  enum class Caller { kPass, kValidationThread, kLookup };
  for (Caller caller : {Caller::kPass, Caller::kValidationThread, Caller::kLookup}) {
    for (const Action& action : actions) {
      SCOPED_TRACE(std::string(action.name) + ", caller " + std::to_string(static_cast<int>(caller)));
      TCRConnectionParameters params;
      params.MaxPoolSize = 3;
      params.Validate = caller == Caller::kLookup;
      // The thread reads the interval when it starts a wait: set before its manager is made.
      if (caller == Caller::kValidationThread) SetConnectionPoolValidateInterval(1);
      std::vector<std::unique_ptr<TPoolTestConnection>> taken;
      for (int i = 0; i < 3; ++i) taken.push_back(Take(params));
      std::atomic<bool> ran{false};
      taken[0]->OnCheck = [&] {
        action.run(params);
        ran = true;
      };
      for (auto& c : taken) EXPECT_TRUE(Give(c));
      if (caller == Caller::kLookup) {
        taken[0] = Take(params);
        ASSERT_NE(taken[0], nullptr);
        EXPECT_TRUE(Give(taken[0]));
      } else {
        OnlyLocalPool().Invalidate();  // a pass checks every idle connection
        if (caller == Caller::kPass) {
          LocalManager().MaintainPools();
        } else {
          for (int i = 0; i < 60000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          SetConnectionPoolValidateInterval(INT32_MAX);
        }
      }
      EXPECT_TRUE(ran);
      taken.clear();
      for (int i = 0; i < 3; ++i) {
        taken.push_back(Take(params));  // a pass of the thread may hold a slot a moment
        ASSERT_NE(taken.back(), nullptr);
      }
      EXPECT_EQ(OnlyLocalPool().GetTakenCount(), 3);
      for (auto& c : taken) Give(c);
      FreeConnectionPoolManagers();
      InitConnectionPoolManagers();
    }
  }
}

// A pass run by a connection's check frees an empty pool, which moves the pools after it in the
// list: the outer pass then frees the pool it maintained, emptied by its check, and no other (here
// one whose connection is still handed out).
TEST_F(PoolTest, APassWithinAPassFreesOnlyEmptyPools) {
  TCRConnectionParameters emptied, checked, lent;
  emptied.Username = "emptied";
  checked.Username = "checked";
  lent.Username = "lent";
  auto e = Take(emptied);
  e->PoolValid = false;
  EXPECT_FALSE(Give(e));  // its pool is left empty
  auto c = Take(checked);
  auto out = Take(lent);
  TCRConnectionPool* lentPool = out->Pool;
  c->Validity = TValidity::Invalid;
  c->OnCheck = [&] { LocalManager().MaintainPools(); };
  EXPECT_TRUE(Give(c));
  TCRConnectionPoolManager& manager = LocalManager();
  ASSERT_EQ(manager.PoolCount(), 3);
  static_cast<TCRLocalConnectionPool*>(manager.Pools.Items(1))->Invalidate();
  manager.MaintainPools();
  ASSERT_EQ(manager.PoolCount(), 1);
  EXPECT_EQ(manager.Pools.Items(0), lentPool);
  EXPECT_TRUE(Give(out));
}

// ---- maintenance ---------------------------------------------------------------------------

TEST_F(PoolTest, IdleConnectionsAgeOutUnlessKeptByTheMinimum) {
  for (int32_t minimum : {0, 1}) {
    TCRConnectionParameters params;
    params.MinPoolSize = minimum;
    auto c = Take(params);
    EXPECT_TRUE(Give(c));
    TCRConnectionPoolManager& manager = LocalManager();
    TTestLocalPool& pool = OnlyLocalPool();
    int64_t stamp = pool.FreeConnections.front().Stamp;
    for (int pass = 1; pass <= 8; ++pass) manager.MaintainPools();
    EXPECT_EQ(pool.GetFreeCount(), 1) << minimum;
    manager.MaintainPools();  // the ninth pass
    if (minimum == 0) {
      EXPECT_EQ(manager.PoolCount(), 0);  // closed, and the empty pool freed
    } else {
      for (int pass = 0; pass < 20; ++pass) manager.MaintainPools();
      EXPECT_EQ(pool.GetFreeCount(), 1);
      EXPECT_GT(pool.FreeConnections.front().Stamp, stamp);  // restamped
      pool.InvalidateAll();
      manager.MaintainPools();
      EXPECT_EQ(manager.PoolCount(), 0);
    }
  }
}

TEST_F(PoolTest, SurplusShrinksByAnEighthPerPass) {
  TCRConnectionParameters params;
  params.MinPoolSize = 1;
  std::vector<std::unique_ptr<TPoolTestConnection>> taken;
  for (int i = 0; i < 20; ++i) taken.push_back(Take(params));
  for (auto& c : taken) EXPECT_TRUE(Give(c));
  TTestLocalPool& pool = OnlyLocalPool();
  std::vector<int32_t> counts;
  for (int pass = 0; pass < 16; ++pass) {
    LocalManager().MaintainPools();
    counts.push_back(pool.GetFreeCount());
  }
  // Quota (Surplus + 6) div 8 but at least 1 while Surplus > 0, then Surplus := idle - minimum -
  // quota: the pool settles at its minimum.
  EXPECT_EQ(counts, (std::vector<int32_t>{20, 17, 15, 13, 11, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 1}));
  EXPECT_EQ(Checks(), 0);  // restamped every pass: never idle for a whole interval
}

TEST_F(PoolTest, APassExaminesEveryIdleConnectionOnce) {
  for (int idle : {2, 3}) {  // a ring with room, and a full ring
    TCRConnectionParameters params;
    params.MaxPoolSize = 3;
    std::vector<std::unique_ptr<TPoolTestConnection>> taken;
    for (int i = 0; i < idle; ++i) taken.push_back(Take(params));
    for (auto& c : taken) EXPECT_TRUE(Give(c));
    TTestLocalPool& pool = OnlyLocalPool();
    pool.Invalidate();
    int before = Checks();
    LocalManager().MaintainPools();
    EXPECT_EQ(Checks() - before, idle) << idle;
    EXPECT_EQ(pool.GetFreeCount(), idle);
    FreeConnectionPoolManagers();
    InitConnectionPoolManagers();
  }
}

TEST_F(PoolTest, ValidationThreadSurvivesFailures) {
  SetConnectionPoolValidateInterval(1);
  TTestLocalPool::FailMaintain = true;  // the first maintenance step raises
  TCRConnectionParameters params;
  params.MinPoolSize = 1;  // the kept connection stays
  auto raising = Take(params);
  auto valid = Take(params);
  raising->Validity = TValidity::Raises;
  valid->Validity = TValidity::Valid;
  EXPECT_TRUE(Give(raising));
  EXPECT_TRUE(Give(valid));
  OnlyLocalPool().Invalidate();
  // Later passes check both idle connections: the one whose check raises is closed, the other kept.
  TPoolProbe& probe = TPoolProbe::Instance();
  ASSERT_TRUE(probe.WaitUntil([](TPoolProbe& p) { return p.maintained >= 2 && p.destroyed >= 1; }));
  // Once a further pass has begun, the one that closed the connection is over.
  int maintained = probe.Read([](TPoolProbe& p) { return p.maintained; });
  ASSERT_TRUE(probe.WaitUntil([&](TPoolProbe& p) { return p.maintained > maintained; }));
  EXPECT_FALSE(TTestLocalPool::FailMaintain);
  EXPECT_EQ(OnlyLocalPool().GetCount(), 1);  // idle, or in the hands of a pass
  EXPECT_EQ(Destroyed(), 1);
}

TEST_F(PoolTest, FreeingTheManagersWakesAndJoinsTheThread) {
  TCRConnectionParameters params;
  auto c = Take(params);
  EXPECT_TRUE(Give(c));
  // The thread is in a wait of about 24 days; freeing must not wait for it.
  auto freed = std::async(std::launch::async, [] { FreeConnectionPoolManagers(); });
  if (freed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the validation thread was not woken";
    std::_Exit(1);
  }
  EXPECT_EQ(FindConnectionPoolManager(TLocalManagerClass::Instance()), nullptr);
  EXPECT_EQ(Destroyed(), 1);  // the idle connection was closed
  EXPECT_EQ(TLocalManagerClass::Instance().GetPoolManagerIndex(), -1);
  InitConnectionPoolManagers();
}

// The child of a fork has none of its parent's threads, and a lock one of them held at the fork
// stays held there (a validation pass holds the manager's lock): the child starts without managers,
// makes its own on its first lookup (a new connection: the parent's idle one stays the parent's) and
// frees it, joining its own validation thread, as a process that never forked. A watchdog ends a
// child that hangs. (A suite of its own, out of the thread sanitizer's PoolTest runs: that sanitizer
// refuses a thread started after a fork of a process with threads.)
class PoolsAcrossFork : public PoolTest {};

TEST_F(PoolsAcrossFork, AChildStartsWithoutItsParentsManagers) {
  TCRConnectionParameters params;
  auto idle = Take(params);
  EXPECT_TRUE(Give(idle));
  std::promise<void> holding, released;
  std::thread pass([&] {
    std::lock_guard<std::recursive_mutex> guard(LocalManager().Lock);
    holding.set_value();
    released.get_future().wait();
  });
  holding.get_future().wait();
  const pid_t child = ::fork();
  if (child == 0) {
    int failures = FindConnectionPoolManager(TLocalManagerClass::Instance()) != nullptr ? 1 : 0;
    failures += TLocalManagerClass::Instance().GetPoolManagerIndex() != -1 ? 2 : 0;
    auto own = Take(params);
    failures += own->TakenFromPool ? 4 : 0;
    failures += Give(own) ? 0 : 8;
    FreeConnectionPoolManagers();
    ::_exit(failures);
  }
  released.set_value();
  pass.join();
  ASSERT_GT(child, 0);
  const std::optional<int> status = testing::WaitForChild(child);
  ASSERT_TRUE(status) << "the child hangs";
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace zbx
