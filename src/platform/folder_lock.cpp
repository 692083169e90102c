// Lock files of folders.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/lock_wait.h"

namespace zbx::platform {
namespace {

std::atomic<int> waitLimitMs{10000};

}  // namespace

FolderLock::FolderLock(const std::string& folder, std::string_view fileName, Mode mode) {
  const bool exclusive = mode != Mode::Shared;
  const bool raise = mode != Mode::TryExclusive;
  const std::string path = JoinPath(folder, fileName);
  fd_ = exclusive ? open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    if (!raise || (!exclusive && errno == ENOENT)) return;
    EOSError::Raise(ErrorFromErrno(errno));
  }
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitLimitMs.load());
  while (fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
    const int saved = errno;
    const bool held = saved == EAGAIN || saved == EACCES;
    if (saved == EINTR || (raise && held && std::chrono::steady_clock::now() < deadline)) {
      if (held) PauseForLock(std::chrono::milliseconds(2));
      continue;
    }
    close(fd_);
    fd_ = -1;
    if (raise) EOSError::Raise(held ? kErrorSharingViolation : ErrorFromErrno(saved));
    return;
  }
}

int FolderLock::SetWaitLimitMs(int milliseconds) { return waitLimitMs.exchange(milliseconds); }

FolderLock::~FolderLock() {
  if (fd_ < 0) return;
  // Let go before the close: a forked child's copy of the descriptor would keep the lock.
  struct flock unlock {};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  fcntl(fd_, F_OFD_SETLK, &unlock);
  close(fd_);
}

}  // namespace zbx::platform
