// The timer component on its timer thread, and stopping the transport's threads at exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/event.h"
#include "platform/exception.h"
#include "platform/timer_thread.h"
#include "secure/transport/application_exception.h"
#include "secure/transport/async_event_processor.h"
#include "secure/transport/timer.h"
#include "secure/transport/transport_startup.h"

namespace zbx::secure {
namespace {

constexpr int64_t kHangGuardMs = 20000;

// Long enough for a timer of 50 ms to fire several times if it still ran.
void SleepSeveralIntervals() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

// Counts calls and signals when `target` is reached.
struct Ticks {
  std::atomic<int> count{0};
  int target = 3;
  platform::TEvent reached{false};
  TScTimerEvent Handler() {
    return [this](TScTimer*) {
      if (++count == target) reached.SetEvent();
    };
  }
};

TEST(ScTimer, ThreadExistsOnlyWhenItCanFire) {
  Ticks ticks;
  struct Case {
    uint32_t interval;
    bool handler, enabled, active;
  } cases[] = {{0, true, true, false}, {1000, false, true, false}, {50, true, false, false}, {50, true, true, true}};
  int before = platform::TimerThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.interval << c.handler << c.enabled);
    TScTimer timer;
    EXPECT_TRUE(timer.GetEnabled());
    EXPECT_EQ(timer.GetInterval(), 1000u);
    timer.SetEnabled(c.enabled);
    timer.SetInterval(c.interval);
    if (c.handler) timer.SetOnTimer(ticks.Handler());
    EXPECT_EQ(timer.Active(), c.active);
    EXPECT_EQ(platform::TimerThreadCount(), before + (c.active ? 1 : 0));
  }
  EXPECT_EQ(platform::TimerThreadCount(), before);
}

TEST(ScTimer, FiresWhileEnabledAndNeverAfterDisablingOrDestruction) {
  Ticks ticks;
  auto timer = std::make_unique<TScTimer>();
  timer->SetInterval(50);
  timer->SetOnTimer(ticks.Handler());
  ASSERT_TRUE(ticks.reached.WaitFor(kHangGuardMs));

  timer->SetEnabled(false);
  int stopped = ticks.count;
  SleepSeveralIntervals();
  EXPECT_EQ(ticks.count, stopped);
  EXPECT_FALSE(timer->Active());

  ticks.target = stopped + 2;
  ticks.reached.ResetEvent();
  timer->SetEnabled(true);
  ASSERT_TRUE(ticks.reached.WaitFor(kHangGuardMs));
  timer.reset();
  int destroyed = ticks.count;
  SleepSeveralIntervals();
  EXPECT_EQ(ticks.count, destroyed);
}

TEST(ScTimer, DestructionWaitsForARunningCall) {
  platform::TEvent entered(false), release(false);
  std::atomic<bool> finished{false};
  auto timer = std::make_unique<TScTimer>();
  timer->SetInterval(10);
  timer->SetOnTimer([&](TScTimer*) {
    if (finished) return;
    entered.SetEvent();
    release.WaitFor(-1);
    finished = true;
  });
  ASSERT_TRUE(entered.WaitFor(kHangGuardMs));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.SetEvent();
  });
  timer.reset();
  EXPECT_TRUE(finished);  // the call ended before destruction returned
  releaser.join();
}

TEST(ScTimer, DisablingFromInsideOnTimerStopsIt) {
  std::atomic<int> calls{0};
  platform::TEvent called(false);
  TScTimer timer;
  timer.SetInterval(10);
  timer.SetOnTimer([&](TScTimer* sender) {
    ++calls;
    sender->SetEnabled(false);  // must not wait for this very call
    called.SetEvent();
  });
  ASSERT_TRUE(called.WaitFor(kHangGuardMs));
  SleepSeveralIntervals();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(timer.Active());
}

// OnTimer that turns on its own timer: a change of its interval or handler restarts the timer from
// inside the call (a new timer thread), and the call may outlast the new interval. Calls still come
// one at a time, and disabling or destroying the timer from another thread waits for that call too;
// a call may also destroy its timer.
TEST(ScTimer, OnTimerThatRestartsOrDestroysItsTimer) {
  {  // restarted from inside: no second call while the first runs
    std::atomic<int> running{0}, most{0}, calls{0};
    platform::TEvent thrice(false);
    TScTimer timer;
    timer.SetInterval(10);
    timer.SetOnTimer([&](TScTimer* sender) {
      most = std::max(most.load(), ++running);
      if (calls == 0) {
        sender->SetInterval(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // twenty new intervals
      }
      --running;
      if (++calls == 3) thrice.SetEvent();
    });
    ASSERT_TRUE(thrice.WaitFor(kHangGuardMs));
    timer.SetEnabled(false);
    EXPECT_EQ(most, 1);
  }
  for (bool destroy : {true, false}) {  // the replaced thread's call ends before the owner goes on
    SCOPED_TRACE(destroy ? "destroyed" : "disabled");
    platform::TEvent entered(false);
    std::atomic<bool> finished{false};
    auto timer = std::make_unique<TScTimer>();
    timer->SetInterval(10);
    timer->SetOnTimer([&](TScTimer* sender) {
      if (entered.WaitFor(0)) return;
      sender->SetInterval(60000);  // a new thread that does not fire meanwhile
      entered.SetEvent();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      finished = true;
    });
    ASSERT_TRUE(entered.WaitFor(kHangGuardMs));
    if (destroy)
      timer.reset();
    else
      timer->SetEnabled(false);
    EXPECT_TRUE(finished);
  }
  {  // destroyed by its own call
    platform::TEvent called(false);
    std::atomic<int> calls{0};
    auto* timer = new TScTimer();
    timer->SetInterval(10);
    timer->SetOnTimer([&](TScTimer* sender) {
      ++calls;
      delete sender;
      called.SetEvent();
    });
    ASSERT_TRUE(called.WaitFor(kHangGuardMs));
    SleepSeveralIntervals();
    EXPECT_EQ(calls, 1);
  }
}

// A call that turns its timer on again while another thread destroys the timer (pausing and
// resuming it, or changing its interval or handler) starts no thread: the destruction has taken the
// running one and waits for this call, and no call comes after it.
TEST(ScTimer, TurnedOnByItsCallDuringDestruction) {
  const char* actions[] = {"SetEnabled", "SetInterval", "SetOnTimer"};
  for (const std::string action : actions) {
    SCOPED_TRACE(action);
    platform::TEvent entered(false);
    std::atomic<int> calls{0};
    std::atomic<bool> destroying{false}, activeAfter{false};
    auto timer = std::make_unique<TScTimer>();
    timer->SetInterval(5);
    TScTimerEvent onTimer = [&](TScTimer* sender) {
      if (++calls > 1) return;
      entered.SetEvent();
      // The destruction has begun once the timer has no thread (nothing here disables it).
      for (int i = 0; i < kHangGuardMs && sender->Active(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      destroying = !sender->Active();
      if (action == "SetEnabled") {
        sender->SetEnabled(false);
        sender->SetEnabled(true);
      } else if (action == "SetInterval") {
        sender->SetInterval(1);
      } else {
        sender->SetOnTimer(sender->GetOnTimer());
      }
      activeAfter = sender->Active();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // four intervals of a new thread
    };
    timer->SetOnTimer(onTimer);
    ASSERT_TRUE(entered.WaitFor(kHangGuardMs));
    timer.reset();
    EXPECT_TRUE(destroying);
    EXPECT_FALSE(activeAfter);
    EXPECT_EQ(calls, 1);
  }
}

TEST(ScTimer, FailureReachesTheHookWithTheTimer) {
  void* sender = nullptr;
  std::string message;
  platform::TEvent hooked(false);
  SetApplicationExceptionHook([&](void* s, const std::exception& e) {
    if (hooked.WaitFor(0)) return;
    sender = s;
    message = e.what();
    hooked.SetEvent();
  });
  {
    TScTimer timer;
    timer.SetInterval(10);
    timer.SetOnTimer([](TScTimer*) { throw Exception("tick failed"); });
    ASSERT_TRUE(hooked.WaitFor(kHangGuardMs));
    EXPECT_EQ(sender, &timer);
  }
  SetApplicationExceptionHook(nullptr);
  EXPECT_EQ(message, "tick failed");
}

// What the Python module's exit hook does: the processor's worker and every timer thread end.
TEST(TransportThreads, StopAtExitEndsWorkerAndTimers) {
  StartAsyncEventProcessor();
  ASSERT_NE(AsyncEventProcessor(), nullptr);
  Ticks ticks;
  TScTimer timer;
  timer.SetInterval(20);
  timer.SetOnTimer(ticks.Handler());
  ASSERT_TRUE(ticks.reached.WaitFor(kHangGuardMs));
  EXPECT_GE(platform::TimerThreadCount(), 1);

  StopSecureTransportThreads();
  EXPECT_EQ(AsyncEventProcessor(), nullptr);
  EXPECT_EQ(platform::TimerThreadCount(), 0);
  int stopped = ticks.count;
  SleepSeveralIntervals();
  EXPECT_EQ(ticks.count, stopped);
  StartAsyncEventProcessor();  // the library may start it again
  EXPECT_NE(AsyncEventProcessor(), nullptr);
}

}  // namespace
}  // namespace zbx::secure
