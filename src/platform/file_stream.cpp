#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zbx::platform {
namespace {

// The private lock range: far above any offset a table, memo or index file reaches.
constexpr off_t kLockBase = (off_t{1} << 40) + 0x1000;
enum LockByte : off_t { kHoldsRead = 0, kHoldsWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };
constexpr int kShareAttempts = 3;

bool Lock(int fd, int command, short type, off_t byte, short* heldType = nullptr) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + byte;
  fl.l_len = 1;
  if (fcntl(fd, command, &fl) != 0) return false;
  if (heldType) *heldType = fl.l_type;
  return true;
}

// Whether another open holds a lock on the byte (an exclusive test lock would conflict).
bool HeldByOther(int fd, off_t byte) {
  short held = F_UNLCK;
  return !Lock(fd, F_OFD_GETLK, F_WRLCK, byte, &held) || held != F_UNLCK;
}

void ReleaseAll(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase;
  fl.l_len = 4;
  fcntl(fd, F_OFD_SETLK, &fl);
}

void PauseBriefly() {
  uint8_t r = 0;
  if (getrandom(&r, 1, 0) != 1) r = 0;
  usleep(500 + (r % 8) * 250);
}

// Takes the locks of this open's rights and denials, then looks for a holder they conflict
// with. Each open marks itself before it looks, so of two conflicting opens racing each
// other at least one sees the other; both back off and try again after a short random pause,
// and a holder that stays refuses the open.
bool AcquireShare(int fd, FileAccess access, FileShare share) {
  const bool writes = access == FileAccess::ReadWrite;
  const bool deniesRead = share == FileShare::Exclusive;
  const bool deniesWrite = share != FileShare::DenyNone;
  for (int attempt = 0; attempt < kShareAttempts; ++attempt) {
    if (attempt > 0) PauseBriefly();
    bool taken = Lock(fd, F_OFD_SETLK, F_RDLCK, kHoldsRead) &&
                 (!writes || Lock(fd, F_OFD_SETLK, F_RDLCK, kHoldsWrite)) &&
                 (!deniesRead || Lock(fd, F_OFD_SETLK, F_RDLCK, kDeniesRead)) &&
                 (!deniesWrite || Lock(fd, F_OFD_SETLK, F_RDLCK, kDeniesWrite));
    bool conflict = !taken || HeldByOther(fd, kDeniesRead) || (writes && HeldByOther(fd, kDeniesWrite)) ||
                    (deniesRead && HeldByOther(fd, kHoldsRead)) || (deniesWrite && HeldByOther(fd, kHoldsWrite));
    if (!conflict) return true;
    ReleaseAll(fd);
  }
  return false;
}

[[noreturn]] void RaiseOpen(bool create, const std::string& path, int code) {
  std::string message = std::string(create ? "Cannot create file \"" : "Cannot open file \"") + path + "\". " +
                        SystemErrorText(code);
  if (create) throw EFCreateError(code, message);
  throw EFOpenError(code, message);
}

// A missing file is "file not found" only when its folder exists.
int OpenErrorCode(const std::string& path, int err) {
  if (err != ENOENT) return ErrorFromErrno(err);
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return kErrorFileNotFound;
  struct stat st;
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kErrorFileNotFound : kErrorPathNotFound;
}

[[noreturn]] void RaiseErrno(int err) { EOSError::Raise(ErrorFromErrno(err)); }

}  // namespace

FileStream::FileStream(std::string path, FileAccess access, FileShare share, FileCreation creation)
    : path_(std::move(path)), access_(access), share_(share) {
  const bool create = creation != FileCreation::OpenExisting;
  int flags = O_CLOEXEC | (access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY);
  if (creation == FileCreation::CreateNew) flags |= O_CREAT | O_EXCL;
  if (creation == FileCreation::CreateAlways) flags |= O_CREAT;
  do {
    fd_ = ::open(path_.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) RaiseOpen(create, path_, OpenErrorCode(path_, errno));
  struct stat st;
  int code = 0;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
    code = kErrorAccessDenied;
  else if (!AcquireShare(fd_, access, share))
    code = kErrorSharingViolation;
  else if (creation == FileCreation::CreateAlways && ftruncate(fd_, 0) != 0)
    code = ErrorFromErrno(errno);
  if (code != 0) {
    ::close(fd_);
    fd_ = -1;
    RaiseOpen(create, path_, code);
  }
}

FileStream::~FileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t FileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done), position_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno);
    if (n == 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, in + done, static_cast<size_t>(count - done), position_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno);
    if (n == 0) RaiseErrno(ENOSPC);
    done += n;
  }
  position_ += done;
  return done;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : GetSize();
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) EOSError::Raise(kErrorInvalidParameter);
  position_ = base + offset;
  return position_;
}

int64_t FileStream::GetSize() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) RaiseErrno(errno);
  return st.st_size;
}

void FileStream::SetSize(int64_t size) {
  if (size < 0) EOSError::Raise(kErrorInvalidParameter);
  int rc;
  do {
    rc = ftruncate(fd_, size);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) RaiseErrno(errno);
}

void FileStream::Flush() {
  if (fsync(fd_) != 0) RaiseErrno(errno);
}

}  // namespace zbx::platform
