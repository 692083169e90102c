#include "platform/thread_start.h"

#include <atomic>

#include "platform/exception.h"

#include <gtest/gtest.h>

namespace zbx::platform {
namespace {

TEST(ThreadStart, RunsTheBodyWithTheStackSizeAsked) {
  // Above the default stack, so that an ignored size shows (glibc may hand out a larger cached one).
  for (size_t stack : {size_t(16) << 20, size_t(24) << 20}) {
    size_t seen = 0;
    bool current = false;
    TThreadHandle thread = StartThread(
        [&] {
          pthread_attr_t attr;
          pthread_getattr_np(pthread_self(), &attr);
          pthread_attr_getstacksize(&attr, &seen);
          pthread_attr_destroy(&attr);
          current = IsCurrentThread(pthread_self());
        },
        stack);
    EXPECT_FALSE(IsCurrentThread(thread));
    JoinThread(thread);
    EXPECT_GE(seen, stack);
    EXPECT_TRUE(current);
  }
}

TEST(ThreadStart, ARefusedStartRaisesAndNeverRunsTheBody) {
  std::atomic<bool> ran{false};
  // A stack below PTHREAD_STACK_MIN is refused.
  EXPECT_THROW(StartThread([&] { ran = true; }, 1), zbx::EOSError);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zbx::platform
