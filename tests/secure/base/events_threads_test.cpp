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

}  // namespace
}  // namespace zbx::secure
