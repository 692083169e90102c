// File times as this layer reads them, and how finely a file system keeps them: the grain within
// which another program's write may leave a file's times as they were. Used by file_stream.h and by
// the DBF engine's checks of files it let go of between statements.
#pragma once
#include <sys/stat.h>

#include <cstdint>

namespace zbx::platform {

// The kernel stamps times from its clock tick: two writes within one tick may leave the same times.
constexpr int64_t kTickTimeGrainNs = 50'000'000;
// Times kept to the second (ext4 with 128-byte inodes, ext2 and ext3, HFS+, servers that keep
// seconds) read as whole seconds; FAT keeps its modification times to two seconds.
constexpr int64_t kWholeSecondTimeGrainNs = 2'000'000'000;
// A file system whose times come from another machine's clock (a network file system) or from a
// program (FUSE): no grain on this machine's clock bounds them.
constexpr int64_t kUnboundedTimeGrainNs = INT64_C(1) << 62;

// A time of a stat result in nanoseconds (cut down to the test grain, see SetFileTimeGrainForTest).
int64_t FileTimeNs(const timespec& time);

// How finely the file system of the open descriptor `fd` keeps times, as far as its type tells:
// kTickTimeGrainNs for a local file system with fine times, more for FAT and the network and FUSE
// file systems. Looked up once per open file.
int64_t FileSystemTimeGrainNs(int fd);
// The same for the file system that holds `path` (kTickTimeGrainNs where it cannot be looked up).
int64_t FileSystemTimeGrainNs(const char* path);

// The grain of a file's times as seen: `fileSystemGrainNs`, or kWholeSecondTimeGrainNs where both
// times are whole seconds (a file system that keeps seconds, whatever its type). A write within the
// grain of the times may leave them as they are.
int64_t FileTimeGrainNs(int64_t modifiedNs, int64_t changedNs, int64_t fileSystemGrainNs);

// Test hook: every time read through FileTimeNs is cut down to a whole multiple of `grainNs`, as a
// file system that keeps times that coarsely shows them (0 restores the times as kept).
void SetFileTimeGrainForTest(int64_t grainNs);

}  // namespace zbx::platform
