// CancellationToken's callback list, cancellation and its use from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "error_message.h"
#include "platform/event.h"
#include "secure/base/cancellation_token.h"
#include "secure/base/exceptions.h"

namespace zbx::secure {
namespace {

struct Counter {
  std::atomic<int> calls{0};
  void Hit() { ++calls; }
  void Other() { calls += 100; }
};

TEST(CancellationToken, RegisterKeepsOneEntryPerMethod) {
  CancellationToken token;
  Counter a, b;
  token.Register(MakeMethod<&Counter::Hit>(&a));
  token.Register(MakeMethod<&Counter::Hit>(&a));
  EXPECT_EQ(token.GetCallbackCount(), 1);
  token.Register(MakeMethod<&Counter::Hit>(&b));    // another object
  token.Register(MakeMethod<&Counter::Other>(&a));  // another method
  EXPECT_EQ(token.GetCallbackCount(), 3);
  token.Register(TMethod{});  // no code: ignored
  EXPECT_EQ(token.GetCallbackCount(), 3);

  Counter absent;
  token.Unregister(MakeMethod<&Counter::Hit>(&absent));
  EXPECT_EQ(token.GetCallbackCount(), 3);
  token.Unregister(MakeMethod<&Counter::Hit>(&a));
  EXPECT_EQ(token.GetCallbackCount(), 2);

  EXPECT_TRUE(token.CanBeCanceled());
  EXPECT_FALSE(token.IsCancellationRequested());
  token.Cancel();
  EXPECT_EQ(a.calls, 100);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(token.GetCallbackCount(), 0);
  token.Cancel();  // once only
  EXPECT_EQ(b.calls, 1);
}

TEST(CancellationToken, RegisterOnCancelledTokenCallsAtOnce) {
  CancellationToken token;
  EXPECT_NO_THROW(token.ThrowIfCancellationRequested());
  token.Cancel();
  Counter c;
  token.Register(MakeMethod<&Counter::Hit>(&c));
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(token.GetCallbackCount(), 0);
  EXPECT_EQ(MessageOf<OperationCanceledException>([&] { token.ThrowIfCancellationRequested(); }),
            "Operation canceled");
}

// Eight threads register and unregister while another cancels; run in the sanitizer trees.
TEST(CancellationToken, ConcurrentRegistration) {
  for (int round = 0; round < 20; ++round) {
    CancellationToken token;
    std::vector<Counter> counters(8);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (auto& counter : counters)
      threads.emplace_back([&token, &counter, &go] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
          token.Register(MakeMethod<&Counter::Hit>(&counter));
          if (i % 2 == 0) token.Unregister(MakeMethod<&Counter::Hit>(&counter));
        }
      });
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      token.Cancel();
    });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_TRUE(token.IsCancellationRequested());
    EXPECT_EQ(token.GetCallbackCount(), 0);
    // Each thread's last registration (i = 199) came after or before the cancel: either the
    // cancel or the registration itself called the method, so every counter saw a call.
    for (auto& counter : counters) EXPECT_GE(counter.calls, 1);
  }
}

// The longest wait for another thread's step: a fault fails the test instead of hanging it.
constexpr int64_t kHangGuardMs = 10000;

// The owner unregisters while another thread's Cancel is inside the callback: Unregister returns
// only after the callback did, so the owner may free the callback's object at once.
TEST(CancellationToken, UnregisterWaitsForTheRunningCallback) {
  struct Owner {
    platform::TEvent entered{false}, unregistering{false};
    std::atomic<bool> finished{false};
    void Callback() {
      entered.SetEvent();
      unregistering.WaitFor(kHangGuardMs);
      // The owner is in Unregister now: give a return that did not wait time to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    }
  };
  CancellationToken token;
  auto owner = std::make_unique<Owner>();
  const TMethod method = MakeMethod<&Owner::Callback>(owner.get());
  token.Register(method);
  std::thread canceller([&] { token.Cancel(); });
  ASSERT_TRUE(owner->entered.WaitFor(kHangGuardMs));
  owner->unregistering.SetEvent();
  token.Unregister(method);
  EXPECT_TRUE(owner->finished);
  owner.reset();
  canceller.join();
}

// Many rounds of an owner that unregisters and frees its object while another thread cancels; the
// sanitizers report a callback that ran on the freed object.
TEST(CancellationToken, OwnerFreesItsObjectAfterUnregister) {
  struct Owner {
    std::vector<int> state = std::vector<int>(16, 0);
    void Callback() {
      for (int& value : state) ++value;
    }
  };
  for (int round = 0; round < 300; ++round) {
    CancellationToken token;
    auto owner = std::make_unique<Owner>();
    const TMethod method = MakeMethod<&Owner::Callback>(owner.get());
    token.Register(method);
    std::thread canceller([&] { token.Cancel(); });
    if (round % 2) std::this_thread::yield();
    token.Unregister(method);
    owner.reset();
    canceller.join();
  }
}

// Calls from inside a callback on the cancelling thread never wait for themselves: a callback
// unregisters itself and a later one (which is then not called), registers on the cancelled token
// (called at once), cancels the token again (nothing happens) and cancels another token whose
// callback unregisters from the first.
TEST(CancellationToken, CallsFromInsideACallback) {
  struct Recorder {
    CancellationToken* token = nullptr;
    CancellationToken* other = nullptr;
    std::vector<std::string> calls;
    void First() {
      calls.push_back("first");
      token->Unregister(MakeMethod<&Recorder::First>(this));
      token->Unregister(MakeMethod<&Recorder::Second>(this));
      token->Register(MakeMethod<&Recorder::Late>(this));
      token->Cancel();
      other->Cancel();
    }
    void Second() { calls.push_back("second"); }
    void Late() { calls.push_back("late"); }
    void Third() { calls.push_back("third"); }
    void FromOther() {
      calls.push_back("from other");
      token->Unregister(MakeMethod<&Recorder::Third>(this));
    }
  };
  CancellationToken token, other;
  Recorder recorder;
  recorder.token = &token;
  recorder.other = &other;
  token.Register(MakeMethod<&Recorder::First>(&recorder));
  token.Register(MakeMethod<&Recorder::Second>(&recorder));
  token.Register(MakeMethod<&Recorder::Third>(&recorder));
  other.Register(MakeMethod<&Recorder::FromOther>(&recorder));
  std::thread canceller([&] { token.Cancel(); });
  canceller.join();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"first", "late", "from other"}));
  EXPECT_EQ(token.GetCallbackCount(), 0);
  EXPECT_TRUE(other.IsCancellationRequested());
}

// A callback unregistered by its owner while Cancel calls an earlier one is not called; a callback
// that throws does not keep the later ones from being called, and Cancel raises its exception.
TEST(CancellationToken, UnregisteredDuringCancelAndThrowingCallbacks) {
  struct Callbacks {
    platform::TEvent entered{false}, unregistered{false};
    std::atomic<int> later{0}, after{0};
    void Slow() {
      entered.SetEvent();
      unregistered.WaitFor(kHangGuardMs);
    }
    void Later() { ++later; }
    void Throws() { throw std::runtime_error("callback failed"); }
    void After() { ++after; }
  };
  {
    CancellationToken token;
    Callbacks c;
    token.Register(MakeMethod<&Callbacks::Slow>(&c));
    token.Register(MakeMethod<&Callbacks::Later>(&c));
    std::thread canceller([&] { token.Cancel(); });
    ASSERT_TRUE(c.entered.WaitFor(kHangGuardMs));
    token.Unregister(MakeMethod<&Callbacks::Later>(&c));
    c.unregistered.SetEvent();
    canceller.join();
    EXPECT_EQ(c.later, 0);
  }
  {
    CancellationToken token;
    Callbacks c;
    token.Register(MakeMethod<&Callbacks::Throws>(&c));
    token.Register(MakeMethod<&Callbacks::After>(&c));
    EXPECT_THROW(token.Cancel(), std::runtime_error);
    EXPECT_EQ(c.after, 1);
    EXPECT_EQ(token.GetCallbackCount(), 0);
  }
}

}  // namespace
}  // namespace zbx::secure
