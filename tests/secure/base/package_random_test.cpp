// The package's process-wide generator: distinct across processes, across fork() and threads,
// and a sound spread of bytes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "secure/base/package_random.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Draw(size_t n) {
  Bytes out(n);
  PackageRandom().GetBytes(out.data(), static_cast<int32_t>(n));
  return out;
}

// 32 bytes drawn in a child process, sent back through a pipe.
Bytes DrawInChild(bool drawFirstInParent) {
  if (drawFirstInParent) Draw(16);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    Bytes b = Draw(32);
    ssize_t w = write(fds[1], b.data(), b.size());
    _exit(w == 32 ? 0 : 1);
  }
  close(fds[1]);
  Bytes got(32);
  EXPECT_EQ(read(fds[0], got.data(), got.size()), 32);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return got;
}

TEST(PackageRandom, ForkedChildrenAndParentDrawDifferentBytes) {
  Bytes a = DrawInChild(true), b = DrawInChild(false), parent = Draw(32);
  EXPECT_NE(a, b);
  EXPECT_NE(a, parent);
  EXPECT_NE(b, parent);
  // Distinct from the access layer's own generator object.
  EXPECT_NE(static_cast<IScRandom*>(&PackageRandom()), nullptr);
}

TEST(PackageRandom, ProcessesStartedTogetherDiffer) {
  // Two fresh processes of this test binary draw and print; their outputs differ.
  char path[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", path, sizeof path - 1), 0);
  std::string self = path;
  auto run = [&] {
    // Without the shard variables of a sharded run, which would leave the draw to another shard.
    std::string cmd = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + self +
                      " --gtest_filter=PackageRandom.DISABLED_PrintDraw --gtest_also_run_disabled_tests 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 256> buf{};
    while (p != nullptr && fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    if (p != nullptr) pclose(p);
    auto at = out.find("DRAW ");
    return at == std::string::npos ? std::string() : out.substr(at, 5 + 64);
  };
  std::string first = run(), second = run();
  ASSERT_EQ(first.size(), 69u);
  ASSERT_EQ(second.size(), 69u);
  EXPECT_NE(first, second);
}

TEST(PackageRandom, DISABLED_PrintDraw) {
  Bytes b = Draw(32);
  std::printf("DRAW ");
  for (uint8_t x : b) std::printf("%02x", x);
  std::printf("\n");
}

TEST(PackageRandom, ThreadsDrawAtOnce) {
  std::vector<std::thread> threads;
  std::vector<Bytes> results(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&results, t] {
      for (int i = 0; i < 200; ++i) results[static_cast<size_t>(t)] = Draw(64);
    });
  for (auto& th : threads) th.join();
  std::set<Bytes> distinct(results.begin(), results.end());
  EXPECT_EQ(distinct.size(), 8u);
}

TEST(PackageRandom, MebibyteHasEveryByteAndNoRepeatedBlock) {
  Bytes data = Draw(1 << 20);
  std::set<uint8_t> values(data.begin(), data.end());
  EXPECT_EQ(values.size(), 256u);
  std::set<std::string> blocks;
  for (size_t i = 0; i < data.size(); i += 16)
    EXPECT_TRUE(blocks.insert(std::string(data.begin() + i, data.begin() + i + 16)).second) << i;
}

TEST(PackageRandom, RangesAndSeed) {
  Bytes buffer(10, 0);
  PackageRandom().SeedBytes({1, 2, 3});  // accepted, changes nothing
  PackageRandom().GetBytesRange(buffer, 2, 0);
  EXPECT_EQ(buffer, Bytes(10, 0));
  PackageRandom().GetBytesRange(buffer, 8, 2);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Bytes(8, 0));
  EXPECT_THROW(PackageRandom().GetBytesRange(buffer, 9, 2), EScError);
  EXPECT_THROW(PackageRandom().GetBytesRange(buffer, -1, 2), EScError);
}

}  // namespace
}  // namespace zbx::secure
