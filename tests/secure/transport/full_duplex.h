#pragma once
// One connection written by one thread and read by another at once through an echo peer, with a
// disconnect from a third thread: the writer sends a block twice, each in one call, while the
// reader (a thread of its own, or the receive handler) takes the echo; once the first block and a
// byte of the second came back the third thread disconnects. A write larger than every buffer on
// the way is still being sent while its echo must be read, so a read that waits for the send ends
// the exchange for good (a watchdog ends the program then).
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "transport_test_support.h"

namespace zbx::secure::testing {

class TFullDuplex {
public:
  // A write of all the bytes in one call; a read of at most count bytes that blocks until some
  // came (empty when a receive handler reads, calling Take); a disconnect.
  struct TEnds {
    std::function<void(const std::string&)> write;
    std::function<int32_t(uint8_t*, int32_t)> read;
    std::function<void()> disconnect;
  };

  explicit TFullDuplex(std::string block) : block_(std::move(block)) {}

  // What a reader took, in its order; from any thread.
  void Take(const uint8_t* bytes, int32_t count) {
    if (count <= 0) return;
    std::lock_guard guard(lock_);
    received_.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    if (received_.size() > block_.size()) firstBack_.notify_all();
  }

  // Runs the exchange and checks it: the first block came back whole, then a prefix of the second;
  // nothing failed before the disconnect, which returned.
  void Run(const TEnds& ends) {
    TDeadlockWatchdog watchdog("the full-duplex exchange");
    std::string disconnectFailure;
    std::thread writer([&] {
      try {
        ends.write(block_);
        ends.write(block_);
      } catch (const std::exception& e) {
        Ended(writeFailure_, e.what());
      }
    });
    std::thread reader;
    if (ends.read)
      reader = std::thread([&] {
        try {
          uint8_t buffer[16384];
          for (int32_t n; (n = ends.read(buffer, sizeof buffer)) > 0;) Take(buffer, n);
          Ended(readFailure_, "the stream ended");
        } catch (const std::exception& e) {
          Ended(readFailure_, e.what());
        }
      });
    std::thread disconnector([&] {
      {
        std::unique_lock guard(lock_);
        firstBack_.wait(guard, [&] {
          return received_.size() > block_.size() || !readFailure_.empty() || !writeFailure_.empty();
        });
        disconnecting_ = true;
      }
      try {
        ends.disconnect();
      } catch (const std::exception& e) {
        disconnectFailure = e.what();
      }
    });
    disconnector.join();
    writer.join();
    if (reader.joinable()) reader.join();
    std::lock_guard guard(lock_);
    EXPECT_EQ(writeFailure_, "") << "before the disconnect";
    EXPECT_EQ(readFailure_, "") << "before the disconnect";
    EXPECT_EQ(disconnectFailure, "");
    ASSERT_GT(received_.size(), block_.size());
    ASSERT_LE(received_.size(), 2 * block_.size());
    EXPECT_TRUE(received_.compare(0, block_.size(), block_) == 0) << "the first block's echo differs";
    EXPECT_TRUE(block_.compare(0, received_.size() - block_.size(), received_, block_.size()) == 0)
        << "the second block's echo differs";
  }

private:
  // A read's or write's end before the disconnect began is kept (one after it is how they end).
  void Ended(std::string& slot, const std::string& how) {
    std::lock_guard guard(lock_);
    if (!disconnecting_) slot = how;
    firstBack_.notify_all();
  }

  const std::string block_;
  std::mutex lock_;
  std::condition_variable firstBack_;
  std::string received_;
  std::string writeFailure_, readFailure_;
  bool disconnecting_ = false;
};

}  // namespace zbx::secure::testing
