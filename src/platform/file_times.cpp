// The code of file_times.h: file times and the grain at which a file system keeps them.
#include "platform/file_times.h"

#include <sys/statfs.h>

#include <algorithm>
#include <atomic>

namespace zbx::platform {
namespace {

std::atomic<int64_t> testGrainNs{0};

constexpr int64_t kSecondNs = 1'000'000'000;

// Types (statfs's f_type) whose times the clock tick does not bound: FAT, which keeps modification
// times to two seconds whatever its other times show, and the file systems whose times another
// machine or a program sets.
int64_t GrainOfType(int64_t type) {
  switch (static_cast<uint32_t>(type)) {
    case 0x4d44:      // FAT (msdos, vfat)
      return kWholeSecondTimeGrainNs;
    case 0x6969:      // NFS
    case 0x517b:      // SMB
    case 0xff534d42:  // CIFS
    case 0xfe534d42:  // SMB2
    case 0x01021997:  // 9P
    case 0x5346414f:  // AFS
    case 0x6b414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x00c36400:  // Ceph
    case 0x65735546:  // FUSE
      return kUnboundedTimeGrainNs;
    default:
      return kTickTimeGrainNs;
  }
}

}  // namespace

int64_t FileTimeNs(const timespec& time) {
  const int64_t ns = int64_t{time.tv_sec} * kSecondNs + time.tv_nsec;
  const int64_t grain = testGrainNs.load(std::memory_order_relaxed);
  return grain > 0 ? ns - ((ns % grain) + grain) % grain : ns;
}

int64_t FileSystemTimeGrainNs(int fd) {
  struct statfs fs {};
  return fstatfs(fd, &fs) == 0 ? GrainOfType(static_cast<int64_t>(fs.f_type)) : kTickTimeGrainNs;
}

int64_t FileSystemTimeGrainNs(const char* path) {
  struct statfs fs {};
  return statfs(path, &fs) == 0 ? GrainOfType(static_cast<int64_t>(fs.f_type)) : kTickTimeGrainNs;
}

int64_t FileTimeGrainNs(int64_t modifiedNs, int64_t changedNs, int64_t fileSystemGrainNs) {
  // The status-change time cannot be set by a program: a whole second there (and in the
  // modification time) is a file system that keeps seconds, not a chance.
  const bool wholeSeconds = changedNs % kSecondNs == 0 && modifiedNs % kSecondNs == 0;
  return wholeSeconds ? std::max(fileSystemGrainNs, kWholeSecondTimeGrainNs) : fileSystemGrainNs;
}

void SetFileTimeGrainForTest(int64_t grainNs) { testGrainNs.store(grainNs, std::memory_order_relaxed); }

}  // namespace zbx::platform
