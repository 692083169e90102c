// CancellationToken's callback list, cancellation and its use from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "error_message.h"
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

}  // namespace
}  // namespace zbx::secure
