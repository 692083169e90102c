// Lock files of folders.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// The lock file opened to change the folder; made when missing with the read and write bits of the
// folder's permissions (a folder the group or everyone may change gives a lock file they may
// open: 0600 would shut every later writer of another user out for good).
int OpenForWriting(const std::string& folder, const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    struct stat st {};
    const mode_t mode = stat(folder.c_str(), &st) == 0 ? (st.st_mode & 0666) | 0600 : 0600;
    const int made = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (made >= 0) {
      fchmod(made, mode);  // the umask does not narrow it
      return made;
    }
    if (errno != EEXIST) return made;
    const int existing = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (existing >= 0 || errno != ENOENT || attempt > 0) return existing;
    // A link to nothing in the lock file's place (planted, or its target gone): no one can hold a
    // lock through it, and it would refuse every change. It makes way for a lock file, once.
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || (unlink(path.c_str()) != 0 && errno != ENOENT)) {
      errno = ENOENT;
      return -1;
    }
  }
}

}  // namespace

FolderLock::FolderLock(const std::string& folder, std::string_view fileName, Mode mode) {
  const bool exclusive = mode != Mode::Shared;
  const bool raise = mode != Mode::TryExclusive;
  const std::string path = JoinPath(folder, fileName);
  fd_ = exclusive ? OpenForWriting(folder, path) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
    if (saved == EINTR) continue;
    if (raise && held && std::chrono::steady_clock::now() < deadline && PauseForLock(std::chrono::milliseconds(2)))
      continue;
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
