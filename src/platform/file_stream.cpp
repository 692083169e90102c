// The code of file_stream.h: an open file with a share mode. Used by the platform layer and the DBF engine.
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/file_times.h"
#include "platform/lock_wait.h"
#include "platform/process_fork.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>
#include <cerrno>
#include <cstring>

namespace zbx::platform {
namespace {

// Whether a write that failed with `err` (returning no count) may have stored some of its bytes: every
// error but those that refuse a write before it begins.
bool WriteErrorMayHaveStored(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EAGAIN:
    case EBADF:
    case EINVAL:
    case EFAULT:
    case EPERM:
    case EROFS:
      return false;
    default:
      return true;
  }
}

// The private lock range: far above any offset a table, memo or index file reaches.
constexpr off_t kLockBase = (off_t{1} << 40) + 0x1000;
constexpr off_t kHoldsRead = 0, kHoldsWrite = 1, kDeniesRead = 2, kDeniesWrite = 3, kNone = -1;
constexpr int kShareAttempts = 3;
// Opens of a name that another program keeps renaming files over, before the open gives up.
constexpr int kNameAttempts = 16;
// How long an open (or a retake of its locks) that a holder refuses is tried again, and the pause
// between tries.
constexpr auto kShareWait = std::chrono::milliseconds(500);
constexpr auto kSharePause = std::chrono::milliseconds(2);

// Outcome of a lock call: done, a conflicting holder, or a failure of the file system.
enum class LockResult { kDone, kConflict, kFailed };

LockResult Lock(int fd, int command, short type, off_t byte, short* heldType = nullptr, off_t count = 1) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + byte;
  fl.l_len = count;
  if (fcntl(fd, command, &fl) != 0)
    return errno == EAGAIN || errno == EACCES ? LockResult::kConflict : LockResult::kFailed;
  if (heldType) *heldType = fl.l_type;
  return LockResult::kDone;
}

// kConflict when another open holds a lock on one of `count` bytes from `byte` (an exclusive
// test lock would conflict).
LockResult TestHeld(int fd, off_t byte, off_t count = 1) {
  short held = F_UNLCK;
  LockResult result = Lock(fd, F_OFD_GETLK, F_WRLCK, byte, &held, count);
  return result == LockResult::kDone && held != F_UNLCK ? LockResult::kConflict : result;
}

// Tests the bytes in one call when they are a run without gaps, else one by one.
LockResult TestAnyHeld(int fd, const off_t (&bytes)[4]) {
  off_t low = 4, high = -1, count = 0;
  for (off_t byte : bytes) {
    if (byte < 0) continue;
    low = std::min(low, byte);
    high = std::max(high, byte);
    ++count;
  }
  if (count == 0) return LockResult::kDone;
  if (high - low + 1 == count) return TestHeld(fd, low, count);
  LockResult result = LockResult::kDone;
  for (off_t byte : bytes)
    if (byte >= 0 && result == LockResult::kDone) result = TestHeld(fd, byte);
  return result;
}

// Answers whether the locks were let go of.
bool ReleaseAll(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase;
  fl.l_len = 4;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// SetReleaseFailuresForTest's count of ReleaseShare's unlocks still to fail.
std::atomic<int> releaseFailures{0};

bool ReleaseAllUnlessFailing(int fd) {
  for (int left = releaseFailures.load(); left > 0;)
    if (releaseFailures.compare_exchange_weak(left, left - 1)) return false;
  return ReleaseAll(fd);
}

void PauseBriefly() {
  uint8_t r = 0;
  if (getrandom(&r, 1, 0) != 1) r = 0;
  PauseForLock(std::chrono::microseconds(500 + (r % 8) * 250));
}

// Closes a descriptor of this process, letting go of its locks first: they belong to the open file
// description, which a forked child's copy of the descriptor keeps alive past the close.
void CloseOwn(int& fd) {
  ReleaseAll(fd);
  ::close(fd);
  fd = -1;
}

// Takes the locks of this open's rights and denials, then looks for a holder they conflict
// with. Each open marks itself before it looks, so of two conflicting opens racing each
// other at least one sees the other; both back off and try again after a short random pause,
// and a holder that stays refuses the open. Answers 0 or the system error code.
int AcquireShare(int fd, FileAccess access, FileShare share) {
  const bool writes = access == FileAccess::ReadWrite;
  const bool deniesRead = share == FileShare::Exclusive;
  const bool deniesWrite = share != FileShare::DenyNone;
  const off_t marks[] = {kHoldsRead, writes ? kHoldsWrite : kNone, deniesRead ? kDeniesRead : kNone,
                         deniesWrite ? kDeniesWrite : kNone};
  // A holder of the opposite byte: a denial of what this open does, or a right it denies.
  const off_t tests[] = {kDeniesRead, writes ? kDeniesWrite : kNone, deniesRead ? kHoldsRead : kNone,
                         deniesWrite ? kHoldsWrite : kNone};
  for (int attempt = 0; attempt < kShareAttempts; ++attempt) {
    if (attempt > 0) PauseBriefly();
    // Each run of adjacent bytes in one call.
    LockResult result = LockResult::kDone;
    for (size_t i = 0; i < std::size(marks) && result == LockResult::kDone; ++i) {
      if (marks[i] < 0) continue;
      size_t end = i + 1;
      while (end < std::size(marks) && marks[end] == marks[end - 1] + 1) ++end;
      result = Lock(fd, F_OFD_SETLK, F_RDLCK, marks[i], nullptr, static_cast<off_t>(end - i));
      i = end - 1;
    }
    if (result == LockResult::kDone) result = TestAnyHeld(fd, tests);
    if (result == LockResult::kDone) return 0;
    const int err = errno;
    ReleaseAll(fd);
    if (result == LockResult::kFailed) return ErrorFromErrno(err);
  }
  return kErrorSharingViolation;
}

// Whether an open or a retake of locks that a holder refused tries again: for kShareWait from the
// first refusal, which `deadline` keeps (pausing before it answers). The holder may be a statement
// of another program or connection that ends a moment later.
bool TryAgainAfterRefusal(std::chrono::steady_clock::time_point& deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (deadline == std::chrono::steady_clock::time_point{}) deadline = now + kShareWait;
  if (now >= deadline) return false;
  return PauseForLock(kSharePause);
}

[[noreturn]] void RaiseErrno(int err) { EOSError::Raise(ErrorFromErrno(err)); }

}  // namespace

[[noreturn]] void RaiseOpen(bool create, const std::string& path, int code) {
  // A share conflict is this layer's own refusal; other codes are the system's.
  std::string message = std::string(create ? "Cannot create file \"" : "Cannot open file \"") + path + "\". " +
                        (code == kErrorSharingViolation ? SystemErrorText(code) : SystemErrorMessage(code, SystemErrorText(code)));
  if (create) throw EFCreateError(code, message);
  throw EFOpenError(code, message);
}

// "Cannot write file "<path>". System error 28 (ENOSPC): No space left on device".
[[noreturn]] void RaiseFileError(bool writing, const std::string& path, int err) {
  const int code = ErrorFromErrno(err);
  throw EOSError(code, std::string(writing ? "Cannot write file \"" : "Cannot read file \"") + path + "\". " +
                           SystemErrorMessage(code, SystemErrorText(code)));
}

FileStream::FileStream(std::string path, FileAccess access, FileShare share, FileCreation creation, int mode,
                       ShareWait wait)
    : path_(std::move(path)),
      openedAccess_(access),
      access_(access),
      share_(share),
      waits_(wait == ShareWait::Always || share == FileShare::Exclusive) {
  const bool create = creation != FileCreation::OpenExisting;
  int flags = O_CLOEXEC | (access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY);
  if (creation == FileCreation::CreateNew) flags |= O_CREAT | O_EXCL;
  if (creation == FileCreation::CreateAlways) flags |= O_CREAT;
  int code = 0;
  if (create) {
    if (const int err = CheckFileOperation(FileOperation::Create, path_)) RaiseOpen(true, path_, ErrorFromErrno(err));
  }
  // An open that waits and that a holder refuses is tried again for a short time
  // (TryAgainAfterRefusal).
  std::chrono::steady_clock::time_point shareDeadline{};
  for (int attempt = 0;;) {
    do {
      fd_ = ::open(path_.c_str(), flags, mode >= 0 ? static_cast<mode_t>(mode & 07777) : 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) RaiseOpen(create, path_, ErrorFromErrno(errno));
    struct stat st;
    if (fstat(fd_, &st) != 0)
      code = ErrorFromErrno(errno);
    else if (!S_ISREG(st.st_mode))
      code = S_ISDIR(st.st_mode) ? EISDIR : kErrorAccessDenied;
    else
      code = AcquireShare(fd_, access, share);
    if (code == kErrorSharingViolation && waits_ && creation != FileCreation::CreateNew) {
      CloseOwn(fd_);
      if (TryAgainAfterRefusal(shareDeadline)) continue;
      RaiseOpen(create, path_, code);
    }
    // The locks belong to the file the name led to when it was opened. Another program may
    // have renamed a new file over it, or removed it, while this open waited for a holder to
    // let go: the open starts again from the name, so that it never holds a file no name
    // leads to.
    if (code != 0 || creation != FileCreation::OpenExisting || NameLeadsHere()) break;
    CloseOwn(fd_);
    if (++attempt == kNameAttempts) RaiseOpen(false, path_, kErrorSharingViolation);
  }
  if (code == 0 && creation == FileCreation::CreateAlways && ftruncate(fd_, 0) != 0) code = ErrorFromErrno(errno);
  if (code == 0 && create && mode >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0)
    code = ErrorFromErrno(errno);
  if (code != 0) {
    CloseOwn(fd_);
    RaiseOpen(create, path_, code);
  }
  fileSystemTimeGrainNs_ = FileSystemTimeGrainNs(fd_);
  Register();
}

FileStream::~FileStream() {
  Unregister();
  // A stream of the process that forked this one lost its descriptor at the fork (DropInherited): it
  // writes nothing and lets go of nothing of that process's.
  if (fd_ < 0) return;
  try {
    WriteDeferred();
  } catch (...) {
  }
  CloseOwn(fd_);
}

// ---- the open streams of the process ------------------------------------------------------------
// Every stream from its open to its destruction, so that the child of a fork drops the descriptors it
// got copies of: a stream belongs to the process that opened it.

namespace {

std::mutex openStreamsLock;
FileStream* openStreams = nullptr;  // the first of the list through Register's links

void LockOpenStreams() { openStreamsLock.lock(); }
void UnlockOpenStreams() { openStreamsLock.unlock(); }

}  // namespace

void FileStream::Register() {
  static const bool forks = (AtFork(LockOpenStreams, UnlockOpenStreams, DropInherited), true);
  (void)forks;
  std::lock_guard<std::mutex> guard(openStreamsLock);
  nextOpen_ = openStreams;
  if (nextOpen_) nextOpen_->prevOpen_ = this;
  openStreams = this;
}

void FileStream::Unregister() {
  std::lock_guard<std::mutex> guard(openStreamsLock);
  if (prevOpen_) prevOpen_->nextOpen_ = nextOpen_;
  else if (openStreams == this) openStreams = nextOpen_;
  if (nextOpen_) nextOpen_->prevOpen_ = prevOpen_;
  prevOpen_ = nextOpen_ = nullptr;
}

void FileStream::DropInherited() {
  // In the child, with the list's lock taken before the fork: the copies are closed without a word to
  // their open file descriptions, whose locks stay the parent's. Every later use of such a stream
  // fails (a descriptor of -1), and its destruction does nothing.
  for (FileStream* stream = openStreams; stream; stream = stream->nextOpen_) {
    if (stream->fd_ >= 0) ::close(stream->fd_);
    stream->fd_ = -1;
  }
  openStreamsLock.unlock();
}

// The runs of deferred bytes by their start, none overlapping or touching another, and the
// file's size when the mode began (what lies past it is written first).
struct FileStream::Deferred {
  std::map<int64_t, std::vector<uint8_t>> Runs;
  int64_t FileSize = 0;
  int64_t Bytes = 0;
  bool InsideWritten = false;  // a write before FileSize was begun

  int64_t End() const { return Runs.empty() ? 0 : Runs.rbegin()->first + static_cast<int64_t>(Runs.rbegin()->second.size()); }

  void Put(int64_t position, const uint8_t* in, int64_t count) {
    int64_t start = position, end = position + count;
    // Most writes fall inside a run or go on at its end: no run is built anew for them.
    auto next = Runs.upper_bound(start);
    if (next != Runs.begin()) {
      auto run = std::prev(next);
      std::vector<uint8_t>& bytes = run->second;
      const int64_t runEnd = run->first + static_cast<int64_t>(bytes.size());
      if (end <= runEnd) {
        std::memcpy(bytes.data() + (start - run->first), in, static_cast<size_t>(count));
        return;
      }
      if (start <= runEnd && (next == Runs.end() || next->first > end)) {
        bytes.resize(static_cast<size_t>(end - run->first));
        std::memcpy(bytes.data() + (start - run->first), in, static_cast<size_t>(count));
        Bytes += end - runEnd;
        return;
      }
    }
    // Runs that overlap or touch [start, end) join the new one.
    auto first = Runs.upper_bound(start);
    if (first != Runs.begin()) {
      auto before = std::prev(first);
      if (before->first + static_cast<int64_t>(before->second.size()) >= start) first = before;
    }
    auto last = first;
    while (last != Runs.end() && last->first <= end) {
      start = std::min(start, last->first);
      end = std::max(end, last->first + static_cast<int64_t>(last->second.size()));
      ++last;
    }
    std::vector<uint8_t> run(static_cast<size_t>(end - start));
    for (auto it = first; it != last; ++it) {
      std::memcpy(run.data() + (it->first - start), it->second.data(), it->second.size());
      Bytes -= static_cast<int64_t>(it->second.size());
    }
    std::memcpy(run.data() + (position - start), in, static_cast<size_t>(count));
    Runs.erase(first, last);
    Bytes += static_cast<int64_t>(run.size());
    Runs.emplace(start, std::move(run));
  }

  // Lays the deferred bytes over [position, position + count) of `out`.
  void Overlay(uint8_t* out, int64_t position, int64_t count) const {
    auto it = Runs.upper_bound(position);
    if (it != Runs.begin()) --it;
    for (; it != Runs.end() && it->first < position + count; ++it) {
      const int64_t from = std::max(position, it->first);
      const int64_t to = std::min(position + count, it->first + static_cast<int64_t>(it->second.size()));
      if (from < to) std::memcpy(out + (from - position), it->second.data() + (from - it->first), static_cast<size_t>(to - from));
    }
  }
};

int64_t FileStream::ReadFile(uint8_t* out, int64_t count, int64_t position) const {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseFileError(false, path_, errno);
    if (n == 0) break;
    done += n;
  }
  return done;
}

void FileStream::WriteFile(const uint8_t* in, int64_t count, int64_t position) {
  // What the write goes over, and where the file ends: a write that stops part-way (a full disk, a
  // quota, a failing device) puts them back, so that a failed write leaves the file as it was. Bytes the
  // stream knows the file holds there are not read again; a read stops short only at the end of the file.
  if (overwritten_.size() < static_cast<size_t>(count)) overwritten_.resize(static_cast<size_t>(count));
  int64_t sizeBefore = position + count;
  bool known = Recall(position, count, overwritten_.data());
  if (known) {
    overwrittenLength_ = count;
  } else if (const int64_t size = KnownSize(); size >= 0 && position + count > size) {
    // Over the end: only what lies inside the file is read.
    const int64_t inside = std::max<int64_t>(0, size - position);
    overwrittenLength_ = inside == 0 || Recall(position, inside, overwritten_.data())
                             ? inside
                             : ReadFile(overwritten_.data(), inside, position);
    sizeBefore = size;
    known = overwrittenLength_ == inside;
  }
  if (!known) {
    overwrittenLength_ = ReadFile(overwritten_.data(), count, position);
    sizeBefore = position + overwrittenLength_;
    if (overwrittenLength_ == 0) {
      struct stat st;
      if (fstat(fd_, &st) != 0) RaiseFileError(true, path_, errno);
      sizeBefore = st.st_size;
    }
  }
  int64_t part = 0;
  bool putBackFails = false, unreported = false;
  const int refused =
      CheckFileWrite(path_, count, part, position + count - sizeBefore, &putBackFails, &unreported);
  if (refused != 0 && part == 0) {
    ReleaseOverwritten();
    RaiseFileError(true, path_, refused);
  }
  ++writes_;
  const int64_t limit = refused != 0 ? part : count;
  int64_t done = 0;
  int failure = refused;
  // A write reported as failed may have stored any of the bytes it was given (an EIO of a device, a
  // time-out of a network file system for a write the server applied), unless its error says that it
  // stored none: every byte it may have stored is put back.
  bool unknown = unreported;
  while (done < limit) {
    ssize_t n = ::pwrite(fd_, in + done, static_cast<size_t>(limit - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
      if (n < 0 && WriteErrorMayHaveStored(failure)) unknown = true;
      break;
    }
    done += n;
  }
  if (failure == 0) {
    ReleaseOverwritten();
    Learn(position, in, count);
    Written();
    if (knownSize_ >= 0) knownSize_ = std::max(knownSize_, position + count);
    return;
  }
  ForgetKnown();  // what the failed write left is not known
  const int64_t reach = unknown ? limit : done;  // the bytes the file may hold of this write
  if (reach == 0 || (!putBackFails && PutBack(position, reach, sizeBefore))) {
    --writes_;  // the file is as it was: no write was made
    ReleaseOverwritten();
    RaiseFileError(true, path_, failure);
  }
  ReleaseOverwritten();
  try {
    RaiseFileError(true, path_, failure);
  } catch (Exception& e) {
    e.SetMessage(e.Message() +
                 (unknown ? ". The file may hold any of the " + std::to_string(count) + " bytes written at offset " +
                                std::to_string(position)
                          : ". The file holds " + std::to_string(done) + " of the " + std::to_string(count) +
                                " bytes written at offset " + std::to_string(position)) +
                 ": what they replaced could not be put back");
    throw;
  }
}

bool FileStream::PutBack(int64_t position, int64_t done, int64_t sizeBefore) {
  const int64_t inside = std::min(done, overwrittenLength_);
  for (int64_t back = 0; back < inside;) {
    ssize_t n = ::pwrite(fd_, overwritten_.data() + back, static_cast<size_t>(inside - back), position + back);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    back += n;
  }
  if (position + done <= sizeBefore) return true;
  int rc;
  do {
    rc = ftruncate(fd_, sizeBefore);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void FileStream::Learn(int64_t position, const uint8_t* bytes, int64_t count) {
  if (access_ != FileAccess::ReadWrite || count <= 0) return;
  const int64_t end = position + count;
  std::erase_if(known_, [&](const KnownRange& r) {
    return r.Position < end && position < r.Position + static_cast<int64_t>(r.Bytes.size());
  });
  if (count > kKnownRangeBytes) return;
  // A new range comes last; where all are taken, the oldest makes way and its buffer serves the new one.
  if (known_.size() < kKnownRanges)
    known_.emplace_back();
  else
    std::rotate(known_.begin(), known_.begin() + 1, known_.end());
  KnownRange& range = known_.back();
  range.Position = position;
  range.Bytes.assign(bytes, bytes + count);
  range.Session = deferred_ ? deferredSession_ : 0;
}

bool FileStream::Recall(int64_t position, int64_t count, uint8_t* out) const {
  if (known_.empty() || count <= 0) return false;
  const bool othersKeptOut = OthersKeptOut();
  int64_t covered = position;
  const int64_t end = position + count;
  while (covered < end) {
    const KnownRange* found = nullptr;
    for (const KnownRange& r : known_) {
      const bool trusted = othersKeptOut || (deferred_ && r.Session == deferredSession_);
      if (trusted && r.Position <= covered && covered < r.Position + static_cast<int64_t>(r.Bytes.size())) {
        found = &r;
        break;
      }
    }
    if (!found) return false;
    const int64_t to = std::min(end, found->Position + static_cast<int64_t>(found->Bytes.size()));
    std::memcpy(out + (covered - position), found->Bytes.data() + (covered - found->Position),
                static_cast<size_t>(to - covered));
    covered = to;
  }
  return true;
}

void FileStream::ReleaseOverwritten() {
  overwrittenLength_ = 0;
  if (overwritten_.capacity() > kKeptOverwrittenBytes) std::vector<uint8_t>().swap(overwritten_);
}

int64_t FileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = ReadFile(out, count, position_);
  Learn(position_, out, done);
  if (deferred_ && count > 0) {
    // Up to the end of the file or of the deferred bytes; a gap between them reads as zeros.
    const int64_t end = std::max(position_ + done, std::min(position_ + count, deferred_->End()));
    if (end > position_ + done) std::memset(out + done, 0, static_cast<size_t>(end - position_ - done));
    done = std::max<int64_t>(0, end - position_);
    deferred_->Overlay(out, position_, done);
  }
  position_ += done;
  return done;
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
  if (access_ != FileAccess::ReadWrite) RaiseFileError(true, path_, EBADF);
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (deferred_) {
    if (count > 0) deferred_->Put(position_, in, count);
    ++writes_;
  } else {
    WriteFile(in, count, position_);
  }
  position_ += count;
  return count;
}

void FileStream::DeferWrites() {
  if (deferred_) return;
  auto deferred = std::make_unique<Deferred>();
  deferred->FileSize = GetSize();
  deferred_ = std::move(deferred);
  ++deferredSession_;
}

int64_t FileStream::DeferredBytes() const { return deferred_ ? deferred_->Bytes : 0; }

void FileStream::WriteDeferred() {
  if (!deferred_) return;
  Deferred& d = *deferred_;
  // What lies past the file's end (new pages) goes first: the pages already in the file that
  // point to them are written after them. A run that begins inside the file and goes on past
  // its end (a page rewritten in place, then new pages after it) is split there.
  if (auto it = d.Runs.lower_bound(d.FileSize); it != d.Runs.begin()) {
    --it;
    std::vector<uint8_t>& bytes = it->second;
    const int64_t inside = d.FileSize - it->first;
    if (inside < static_cast<int64_t>(bytes.size())) {
      std::vector<uint8_t> tail(bytes.begin() + inside, bytes.end());
      bytes.resize(static_cast<size_t>(inside));
      d.Runs.emplace(d.FileSize, std::move(tail));
    }
  }
  // Past the end in file order; then the file's own bytes from its end towards its start, so
  // that a header at its start (a count of pages, a root) goes last.
  for (auto it = d.Runs.lower_bound(d.FileSize); it != d.Runs.end();) {
    WriteFile(it->second.data(), static_cast<int64_t>(it->second.size()), it->first);
    d.Bytes -= static_cast<int64_t>(it->second.size());
    it = d.Runs.erase(it);
  }
  while (!d.Runs.empty()) {
    const auto it = std::prev(d.Runs.end());
    d.InsideWritten = true;
    WriteFile(it->second.data(), static_cast<int64_t>(it->second.size()), it->first);
    d.Bytes -= static_cast<int64_t>(it->second.size());
    d.Runs.erase(it);
  }
  deferred_.reset();
}

bool FileStream::DiscardDeferred() {
  if (!deferred_) return true;
  const bool untouched = !deferred_->InsideWritten;
  const int64_t size = deferred_->FileSize;
  deferred_.reset();
  ForgetKnown();
  try {
    if (GetSize() > size) SetSize(size);
  } catch (const std::exception&) {
  }
  return untouched;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : GetSize();
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) EOSError::Raise(kErrorInvalidParameter);
  position_ = base + offset;
  return position_;
}

FileStamp FileStream::GetStamp() const {
  const State state = GetState();
  return {state.Device, state.Inode, state.Size, state.ChangedNs};
}

bool FileStream::NextDataRun(int64_t from, int64_t& start, int64_t& end) const {
  const off_t data = ::lseek(fd_, static_cast<off_t>(from), SEEK_DATA);
  if (data < 0) {
    if (errno == ENXIO) return false;
    RaiseErrno(errno);
  }
  const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
  if (hole < 0) RaiseErrno(errno);
  start = data;
  end = hole;
  return true;
}

int64_t FileStream::GetAllocatedBytes() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) RaiseErrno(errno);
  return int64_t{st.st_blocks} * 512;
}

int64_t FileStream::GetSize() const {
  int64_t size = trusted_ ? knownSize_ : -1;
  if (size < 0) size = GetState().Size;
  return deferred_ ? std::max<int64_t>(size, deferred_->End()) : size;
}

bool FileStream::ReleaseShare() {
  if (!shareHeld_) return true;
  trusted_ = false;
  ForgetKnown();
  // An unlock that fails (an error of the file system, a network file system's lost reply) is tried
  // once more; after a second failure the locks may still be held, and the caller closes the file.
  if (!ReleaseAllUnlessFailing(fd_) && !ReleaseAllUnlessFailing(fd_)) return false;
  shareHeld_ = false;
  return true;
}

void SetReleaseFailuresForTest(int count) { releaseFailures.store(count); }

void FileStream::RetakeShare() {
  if (shareHeld_) return;
  trusted_ = false;
  ForgetKnown();
  std::chrono::steady_clock::time_point deadline{};
  int code;
  while ((code = AcquireShare(fd_, access_, share_)) == kErrorSharingViolation && waits_ &&
         TryAgainAfterRefusal(deadline)) {
  }
  if (code != 0) RaiseOpen(false, path_, code);
  shareHeld_ = true;
}

bool FileStream::SetAccess(FileAccess access) {
  if (shareHeld_ || (access == FileAccess::ReadWrite && openedAccess_ != FileAccess::ReadWrite)) return false;
  if (access == access_) return true;
  // Writes still deferred stay with a writer. What it knows of the file it knew as a writer.
  if (deferred_) return false;
  access_ = access;
  ForgetKnown();
  return true;
}

bool FileStream::NameLeadsHere() const {
  struct stat byName, open;
  if (::stat(path_.c_str(), &byName) != 0 || fstat(fd_, &open) != 0) return false;
  return byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
}

namespace {

FileStream::State StateOf(const struct stat& st, int64_t fileSystemTimeGrainNs) {
  FileStream::State state;
  state.Device = static_cast<uint64_t>(st.st_dev);
  state.Inode = static_cast<uint64_t>(st.st_ino);
  state.Links = static_cast<uint64_t>(st.st_nlink);
  state.Size = st.st_size;
  state.ModifiedNs = FileTimeNs(st.st_mtim);
  state.ChangedNs = FileTimeNs(st.st_ctim);
  state.TimeGrainNs = FileTimeGrainNs(state.ModifiedNs, state.ChangedNs, fileSystemTimeGrainNs);
  return state;
}

}  // namespace

FileStream::State FileStream::GetState() const {
  if (stateKnown_ && trusted_) return looked_;
  struct stat st;
  if (fstat(fd_, &st) != 0) RaiseErrno(errno);
  const State state = StateOf(st, fileSystemTimeGrainNs_);
  Looked(state);
  return state;
}

void FileStream::Looked(const State& state) const {
  if (!OthersKeptOut()) return;
  looked_ = state;
  knownSize_ = state.Size;
  lookedKnown_ = stateKnown_ = true;
}

bool FileStream::KnownState(State& state) const {
  state = State();
  if (!lookedKnown_ || !trusted_) return false;
  state = looked_;
  state.Size = knownSize_;
  return stateKnown_;
}

void FileStream::SetLooksTrusted(bool trusted) {
  // Trusted from here on: the first look asks the file.
  trusted_ = trusted;
  ForgetKnown();
}

namespace {

bool HasNoLink(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && st.st_nlink == 0;
}

}  // namespace

bool FileStream::IsRemoved() const { return HasNoLink(fd_); }

FileRemovalWatch::FileRemovalWatch(const FileStream& stream) {
  if (stream.fd_ < 0) return;
  // A new open file description of the same file: the stream's locks stay its own.
  const std::string self = "/proc/self/fd/" + std::to_string(stream.fd_);
  fd_ = ::open(self.c_str(), O_PATH | O_CLOEXEC);
}

FileRemovalWatch::~FileRemovalWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileRemovalWatch::IsRemoved() const { return HasNoLink(fd_); }

FileStream::State FileStream::GetStateByName() const {
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) return State();
  return StateOf(st, fileSystemTimeGrainNs_);
}

void FileStream::CheckShare() const {
  const bool writes = access_ == FileAccess::ReadWrite;
  const bool deniesRead = share_ == FileShare::Exclusive;
  const bool deniesWrite = share_ != FileShare::DenyNone;
  const off_t tests[] = {kDeniesRead, writes ? kDeniesWrite : kNone, deniesRead ? kHoldsRead : kNone,
                         deniesWrite ? kHoldsWrite : kNone};
  const LockResult result = TestAnyHeld(fd_, tests);
  if (result == LockResult::kConflict) RaiseOpen(false, path_, kErrorSharingViolation);
  if (result == LockResult::kFailed) RaiseOpen(false, path_, ErrorFromErrno(errno));
}

void FileStream::SetSize(int64_t size) {
  if (size < 0) EOSError::Raise(kErrorInvalidParameter);
  if (access_ != FileAccess::ReadWrite) RaiseFileError(true, path_, EBADF);
  WriteDeferred();
  if (const int err = CheckFileResize(path_, size - GetSize())) RaiseFileError(true, path_, err);
  int rc;
  do {
    rc = ftruncate(fd_, size);
  } while (rc != 0 && errno == EINTR);
  ForgetKnown();
  if (rc != 0) RaiseFileError(true, path_, errno);
}

void FileStream::Flush() {
  WriteDeferred();
  bool applyFirst = false;
  const int refused = CheckFileOperation(FileOperation::Sync, path_, applyFirst);
  if (refused != 0 && !applyFirst) RaiseFileError(true, path_, refused);
  if (fsync(fd_) != 0) RaiseFileError(true, path_, errno);
  if (refused != 0) RaiseFileError(true, path_, refused);
}

}  // namespace zbx::platform
