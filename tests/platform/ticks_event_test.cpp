/*
 * Checks that a tick override feeds both the 64-bit and the 32-bit counter, and that a
 * manual-reset TEvent stays set until ResetEvent and wakes every waiter with one SetEvent.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/event.h"
#include "platform/ticks.h"

namespace zbx::platform {
namespace {

TEST(Ticks, OverrideFeedsBothCounters) {
  // 2^32 + 5 puts a 1 above the low 32 bits, so the 32-bit counter must show only the low word, 5.
  SetTickOverride([] { return (uint64_t{1} << 32) + 5; });
  EXPECT_EQ(GetTickCount64(), (uint64_t{1} << 32) + 5);
  EXPECT_EQ(GetTickCount32(), 5u);
  // Clearing the override returns to the real counter, which must differ from the forced value and
  // must not go backwards between two reads.
  SetTickOverride(nullptr);
  uint64_t first = GetTickCount64();
  EXPECT_NE(first, (uint64_t{1} << 32) + 5);
  EXPECT_GE(GetTickCount64(), first);
}

TEST(Event, ManualReset) {
  TEvent event(true);
  // A zero timeout only polls, so this passes only because the event was created set.
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_TRUE(event.WaitFor(0));  // stays set
  event.ResetEvent();
  EXPECT_FALSE(event.WaitFor(0));
  EXPECT_FALSE(event.WaitFor(1));

  // Every waiter is released by one SetEvent.
  bool released[2] = {false, false};
  std::thread waiters[2];
  // WaitFor(-1) waits with no timeout; each thread records its own result, and the joins below
  // come before the flags are read.
  for (int i = 0; i < 2; ++i) waiters[i] = std::thread([&, i] { released[i] = event.WaitFor(-1); });
  event.SetEvent();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_TRUE(released[0]);
  EXPECT_TRUE(released[1]);
}

}  // namespace
}  // namespace zbx::platform
