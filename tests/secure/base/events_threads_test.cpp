// CreateEventObject, the main-thread identity and calls handed to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/main_thread.h"
#include "secure/base/events_threads.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

TEST(EventsThreads, CreateEventObjectInTheAskedState) {
  auto set = CreateEventObject(true);
  EXPECT_TRUE(set->WaitFor(0));
  auto clear = CreateEventObject(false);
  EXPECT_FALSE(clear->WaitFor(0));
  clear->SetEvent();
  EXPECT_TRUE(clear->WaitFor(0));
}

TEST(EventsThreads, IsMainThreadOnlyOnTheStartUpThread) {
  EXPECT_TRUE(IsMainThread());
  bool onWorker = true;
  std::thread([&] { onWorker = IsMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

struct Job {
  std::thread::id ranOn;
  int runs = 0;
  void Run() {
    ranOn = std::this_thread::get_id();
    ++runs;
  }
  void Fail() { throw EScError(seObjectNotFound); }
};

TEST(EventsThreads, RunInMainThreadOnTheMainThreadRunsAtOnce) {
  Job job;
  RunInMainThread(MakeMethod<&Job::Run>(&job));
  EXPECT_EQ(job.runs, 1);
  EXPECT_EQ(job.ranOn, std::this_thread::get_id());
}

TEST(EventsThreads, RunInMainThreadFromWorkerWaitsForCheckSynchronize) {
  Job job;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    RunInMainThread(MakeMethod<&Job::Run>(&job));
    returned = true;
  });
  // The worker waits until the main thread drains the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  EXPECT_EQ(job.runs, 0);
  while (!platform::CheckSynchronize()) std::this_thread::yield();
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(job.runs, 1);
  EXPECT_EQ(job.ranOn, std::this_thread::get_id());
  EXPECT_FALSE(platform::CheckSynchronize());  // nothing left
}

TEST(EventsThreads, RunInMainThreadCarriesTheExceptionToTheWorker) {
  Job job;
  int code = -1;
  std::string message;
  std::thread worker([&] {
    try {
      RunInMainThread(MakeMethod<&Job::Fail>(&job));
    } catch (const EScError& e) {
      code = e.ErrorCode();
      message = e.Message();
    }
  });
  while (!platform::CheckSynchronize()) std::this_thread::yield();
  worker.join();
  EXPECT_EQ(code, seObjectNotFound);
  EXPECT_EQ(message, "Object not found");
}

// A call that may be given up: abandoned before the main thread takes it, it is withdrawn and
// never runs (the worker returns false without the main thread's help); abandoned while the main
// thread runs it (the call itself abandons it here), the worker waits for its end.
TEST(EventsThreads, RunInMainThreadGivesUpACallNotTakenYet) {
  static std::atomic<bool> abandoned{false};
  const auto isAbandoned = [] { return abandoned.load(); };
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken" : "not taken");
    abandoned = false;
    struct AbandoningJob {
      int runs = 0;
      void Run() {
        ++runs;
        abandoned = true;
        platform::WakeSynchronizeWaiters();
      }
    } job;
    std::atomic<int> result{-1};
    std::thread worker([&] { result = RunInMainThread(MakeMethod<&AbandoningJob::Run>(&job), isAbandoned) ? 1 : 0; });
    if (taken) {
      while (!platform::CheckSynchronize()) std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the call is queued meanwhile, or not yet
      abandoned = true;
      platform::WakeSynchronizeWaiters();
    }
    worker.join();
    EXPECT_EQ(result.load(), taken ? 1 : 0);
    EXPECT_EQ(job.runs, taken ? 1 : 0);
    EXPECT_FALSE(platform::CheckSynchronize());  // nothing left queued
  }
  // Abandoned already: a worker's call is not queued at all; the main thread's own runs at once.
  Job job;
  bool ran = true;
  std::thread([&] { ran = RunInMainThread(MakeMethod<&Job::Run>(&job), [] { return true; }); }).join();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(platform::CheckSynchronize());
  EXPECT_TRUE(RunInMainThread(MakeMethod<&Job::Run>(&job), [] { return true; }));
  EXPECT_EQ(job.runs, 1);
}

}  // namespace
}  // namespace zbx::secure
