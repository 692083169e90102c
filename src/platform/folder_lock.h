#pragma once
// A folder's lock file held locked while the object lives, so that the threads and processes
// that change the folder's files take turns. Used by the certificate-store folders and the
// file storages of the secure package.
#include <cstdint>
#include <string>
#include <string_view>

namespace zbx::platform {

// An open file description lock on the whole lock file (its own open, so threads of one process
// exclude each other as processes do). The lock file stays in the folder. A holder that dies
// lets its lock go with its descriptors; one that ends lets it go before it closes its descriptor,
// so that a copy a forked child keeps holds nothing.
class FolderLock {
public:
  enum class Mode : uint8_t {
    Shared,        // to read: a folder without the lock file holds nothing
    Exclusive,     // to change: the lock file is made when missing, with the folder's read and write
                   // permissions (whatever the umask), so that whoever may change the folder may lock it
    TryExclusive,  // as Exclusive, but neither waits nor raises: Held() tells
  };

  // Another holder is waited for at most WaitLimitMs (10 s), then the sharing violation is raised,
  // so a process that hangs with the lock cannot hang this one; other failures raise EOSError.
  FolderLock(const std::string& folder, std::string_view fileName, Mode mode);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  // For the tests; answers the previous limit.
  static int SetWaitLimitMs(int milliseconds);

private:
  int fd_ = -1;
};

}  // namespace zbx::platform
