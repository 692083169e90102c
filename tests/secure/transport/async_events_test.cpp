// The asynchronous event processor and asynchronous events: queueing, order, removal, failures of
// called methods, and the three delivery modes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "platform/event.h"
#include "platform/main_thread.h"
#include "secure/transport/application_exception.h"
#include "secure/transport/async_event.h"
#include "secure/transport/async_event_processor.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

// Bound on every wait of these tests: reached only when the code under test hangs.
constexpr int64_t kHangGuardMs = 20000;

// A queued method that blocks the worker until released.
struct Gate {
  platform::TEvent entered{false}, released{false};
  void Run() {
    entered.SetEvent();
    released.WaitFor(-1);
  }
  TMethod Method() { return MakeMethod<&Gate::Run>(this); }
  // Queues the gate and waits until the worker sits in it.
  void Close() {
    PostAsyncMethod(Method());
    ASSERT_TRUE(entered.WaitFor(kHangGuardMs));
  }
  void Open() { released.SetEvent(); }
};

// Records the calls of its methods in one shared log.
struct Recorder {
  std::mutex* logLock;
  std::vector<int>* log;
  int id;
  void Run() {
    std::lock_guard<std::mutex> guard(*logLock);
    log->push_back(id);
  }
  void Abort() {
    Run();
    throw EAbort("Operation aborted");
  }
  void Fail() {
    Run();
    throw Exception("queued method failed " + std::to_string(id));
  }
};

// Set when the worker reached it: everything queued before has run.
struct Sentinel {
  platform::TEvent reached{false};
  void Run() { reached.SetEvent(); }
  void PostAndWait() {
    PostAsyncMethod(MakeMethod<&Sentinel::Run>(this));
    ASSERT_TRUE(reached.WaitFor(kHangGuardMs));
  }
};

class AsyncEvents : public ::testing::Test {
protected:
  void SetUp() override { StartAsyncEventProcessor(); }
  void TearDown() override { SetApplicationExceptionHook(nullptr); }
  std::mutex logLock;
  std::vector<int> log;
  Recorder MakeRecorder(int id) { return Recorder{&logLock, &log, id}; }
  std::vector<int> Log() {
    std::lock_guard<std::mutex> guard(logLock);
    return log;
  }
};

TEST_F(AsyncEvents, PostingNeedsAStartedProcessor) {
  StopAsyncEventProcessor();
  Recorder recorder = MakeRecorder(1);
  try {
    PostAsyncMethod(MakeMethod<&Recorder::Run>(&recorder));
    ADD_FAILURE() << "posted without a processor";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Async event processor must be started");
  }
  RemoveAsyncMethod(MakeMethod<&Recorder::Run>(&recorder));  // nothing to remove from
  StartAsyncEventProcessor();
  ASSERT_NE(AsyncEventProcessor(), nullptr);
  Sentinel sentinel;
  sentinel.PostAndWait();
  EXPECT_TRUE(Log().empty());
}

TEST_F(AsyncEvents, QueueKeepsOrderDropsDuplicatesAndGrows) {
  Gate gate;
  gate.Close();
  std::vector<Recorder> recorders;
  for (int i = 0; i < 33; ++i) recorders.push_back(MakeRecorder(i));
  for (Recorder& r : recorders) PostAsyncMethod(MakeMethod<&Recorder::Run>(&r));
  PostAsyncMethod(MakeMethod<&Recorder::Run>(&recorders[5]));  // already queued: not again
  PostAsyncMethod(TMethod{});                                  // no code: ignored
  EXPECT_EQ(AsyncEventProcessor()->QueueCount(), 33);
  EXPECT_EQ(AsyncEventProcessor()->QueueCapacity(), 64);
  gate.Open();
  Sentinel sentinel;
  sentinel.PostAndWait();
  std::vector<int> expected;
  for (int i = 0; i < 33; ++i) expected.push_back(i);
  EXPECT_EQ(Log(), expected);
}

TEST_F(AsyncEvents, FailuresOfCalledMethods) {
  std::vector<std::string> hooked;
  std::mutex hookedLock;
  SetApplicationExceptionHook([&](void* sender, const std::exception& error) {
    std::lock_guard<std::mutex> guard(hookedLock);
    hooked.push_back(std::string(error.what()) + (sender ? " with sender" : ""));
  });
  Recorder aborting = MakeRecorder(1), failing = MakeRecorder(2), after = MakeRecorder(3);
  Gate gate;
  gate.Close();
  PostAsyncMethod(MakeMethod<&Recorder::Abort>(&aborting));
  PostAsyncMethod(MakeMethod<&Recorder::Fail>(&failing));
  PostAsyncMethod(MakeMethod<&Recorder::Run>(&after));
  gate.Open();
  Sentinel sentinel;
  sentinel.PostAndWait();
  EXPECT_EQ(Log(), (std::vector<int>{1, 2, 3}));
  std::lock_guard<std::mutex> guard(hookedLock);
  EXPECT_EQ(hooked, std::vector<std::string>{"queued method failed 2"});  // the abort is silent
}

TEST_F(AsyncEvents, WithoutAHookTheMessageGoesToStandardErrorOnce) {
  Recorder failing = MakeRecorder(7);
  ::testing::internal::CaptureStderr();
  PostAsyncMethod(MakeMethod<&Recorder::Fail>(&failing));
  Sentinel sentinel;
  sentinel.PostAndWait();
  std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "queued method failed 7\n");
}

struct SelfRemover {
  platform::TEvent done{false};
  void Run() {
    RemoveAsyncMethod(MakeMethod<&SelfRemover::Run>(this));  // waiting here would never end
    done.SetEvent();
  }
};

// A method that blocks until released, then posts another method, while a remover waits for it.
struct LongCall {
  Gate gate;
  Recorder* next;
  std::atomic<bool> finished{false};
  void Run() {
    gate.Run();
    PostAsyncMethod(MakeMethod<&Recorder::Run>(next));  // a remover waiting with the lock held blocks this
    finished = true;
  }
};

TEST_F(AsyncEvents, Removal) {
  {  // a method that removes itself returns at once
    SelfRemover remover;
    PostAsyncMethod(MakeMethod<&SelfRemover::Run>(&remover));
    EXPECT_TRUE(remover.done.WaitFor(kHangGuardMs));
  }
  {  // a queued method is dropped
    Recorder dropped = MakeRecorder(1);
    Gate gate;
    gate.Close();
    PostAsyncMethod(MakeMethod<&Recorder::Run>(&dropped));
    RemoveAsyncMethod(MakeMethod<&Recorder::Run>(&dropped));
    EXPECT_EQ(AsyncEventProcessor()->QueueCount(), 0);
    gate.Open();
    Sentinel sentinel;
    sentinel.PostAndWait();
    EXPECT_TRUE(Log().empty());
  }
  {  // removing a running method waits for its end; meanwhile it may post
    Recorder next = MakeRecorder(2);
    LongCall call;
    call.next = &next;
    PostAsyncMethod(MakeMethod<&LongCall::Run>(&call));
    ASSERT_TRUE(call.gate.entered.WaitFor(kHangGuardMs));
    // The call is released a little later, while this thread is inside the removal.
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      call.gate.Open();
    });
    RemoveAsyncMethod(MakeMethod<&LongCall::Run>(&call));
    bool finishedWhenRemoved = call.finished.load();
    releaser.join();
    EXPECT_TRUE(finishedWhenRemoved);
    Sentinel sentinel;
    sentinel.PostAndWait();
    EXPECT_EQ(Log(), std::vector<int>{2});
  }
}

// Records where and whether Execute ran, and that the event was freed.
struct Delivery {
  platform::TEvent executed{false};
  std::thread::id thread;
  std::atomic<int> runs{0}, freed{0};
};

class TTestEvent : public TScAsyncEvent {
public:
  explicit TTestEvent(Delivery* delivery) : delivery_(delivery) {}
  ~TTestEvent() override { ++delivery_->freed; }

protected:
  void Execute() override {
    delivery_->thread = std::this_thread::get_id();
    ++delivery_->runs;
    delivery_->executed.SetEvent();
  }

private:
  Delivery* delivery_;
};

TEST_F(AsyncEvents, DeliveryModes) {
  {  // directly: at once, on the caller's thread
    Delivery delivery;
    (new TTestEvent(&delivery))->Notify(ecDirectly);
    EXPECT_EQ(delivery.runs, 1);
    EXPECT_EQ(delivery.thread, std::this_thread::get_id());
    EXPECT_EQ(delivery.freed, 1);
  }
  {  // asynchronously: on the worker, while this (main) thread serves no queue
    Delivery delivery;
    (new TTestEvent(&delivery))->Notify(ecAsynchronous);
    ASSERT_TRUE(delivery.executed.WaitFor(kHangGuardMs));
    Sentinel sentinel;
    sentinel.PostAndWait();
    EXPECT_EQ(delivery.thread, AsyncEventProcessor()->WorkerThreadId());
    EXPECT_NE(delivery.thread, std::this_thread::get_id());
    EXPECT_EQ(delivery.freed, 1);
  }
  {  // synchronously from a worker: on the main thread while it waits serving calls
    ASSERT_TRUE(platform::IsMainThread());
    Delivery delivery;
    platform::TEvent notified(false);
    std::thread worker([&] {
      (new TTestEvent(&delivery))->Notify(ecSynchronous);
      notified.SetEvent();
    });
    bool served = platform::WaitForEventServingCalls(notified, kHangGuardMs);
    if (!served) platform::CheckSynchronize();  // let the worker go before failing
    worker.join();
    EXPECT_TRUE(served);
    EXPECT_EQ(delivery.runs, 1);
    EXPECT_EQ(delivery.thread, std::this_thread::get_id());
    EXPECT_EQ(delivery.freed, 1);
  }
  {  // an asynchronous event destroyed before its delivery never runs
    Delivery delivery;
    Gate gate;
    gate.Close();
    auto* event = new TTestEvent(&delivery);
    event->Notify(ecAsynchronous);
    EXPECT_EQ(AsyncEventProcessor()->QueueCount(), 1);
    delete event;
    EXPECT_EQ(AsyncEventProcessor()->QueueCount(), 0);
    gate.Open();
    Sentinel sentinel;
    sentinel.PostAndWait();
    EXPECT_EQ(delivery.runs, 0);
    EXPECT_EQ(delivery.freed, 1);
  }
}

struct Stopper {
  platform::TEvent stopped{false};
  void Run() {
    StopAsyncEventProcessor();  // from its own worker: the worker finishes this call first
    stopped.SetEvent();
  }
};

TEST_F(AsyncEvents, AQueuedMethodMayStopTheProcessor) {
  int threads = testing::ThreadCount();  // with the worker
  Stopper stopper;
  PostAsyncMethod(MakeMethod<&Stopper::Run>(&stopper));
  ASSERT_TRUE(stopper.stopped.WaitFor(kHangGuardMs));
  EXPECT_EQ(AsyncEventProcessor(), nullptr);
  // The old worker ends after the call (a processor freed under it would be used after free).
  EXPECT_EQ(testing::WaitForThreadCount(threads - 1), threads - 1);
  StartAsyncEventProcessor();
  Sentinel sentinel;
  sentinel.PostAndWait();
}

TEST(MainThreadWait, TimesOutAndAnswersTheEvent) {
  platform::TEvent event(false);
  EXPECT_FALSE(platform::WaitForEventServingCalls(event, 0));
  EXPECT_FALSE(platform::WaitForEventServingCalls(event, 30));
  event.SetEvent();
  EXPECT_TRUE(platform::WaitForEventServingCalls(event, -1));
}

}  // namespace
}  // namespace zbx::secure
