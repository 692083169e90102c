#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/errors.h"
#include "platform/ticks.h"

namespace zbx {
namespace {

// A statement whose tables another program keeps altering is prepared and run again as long as the
// changes go on, however many they are, up to a time after the first change; then the change reaches
// its caller. Each statement run counts its own time.
TEST(ColumnsChangedRetry, RetriesForATimeHoweverManyChangesCome) {
  uint64_t now = 5000;
  platform::SetTickOverride([&] { return now; });
  TColumnsChangedRetry changes;
  for (int change = 0; change < 100; ++change) {
    EXPECT_TRUE(changes.Again()) << change;
    now += (TColumnsChangedRetry::kTimeMs - 1) / 100;
  }
  now = 5000 + TColumnsChangedRetry::kTimeMs - 1;
  EXPECT_TRUE(changes.Again());
  now += 1;
  EXPECT_FALSE(changes.Again());
  EXPECT_TRUE(TColumnsChangedRetry().Again());
  platform::SetTickOverride(nullptr);
}

}  // namespace
}  // namespace zbx
