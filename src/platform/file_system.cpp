// The code of file_system.h over POSIX calls. Used by the platform layer and the DBF engine.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/case_map.h"

namespace zbx::platform {
namespace {

// Process-wide hook that ReportReplaceStep forwards each replace step to; while it is null, steps
// are not reported at all.
ReplaceStepHook replaceHook = nullptr;
// Process-wide hook asked before each checked file operation; while it is null, every check
// returns 0 and the real call runs unrefused.
FileOperationHook operationHook = nullptr;
// The write the hook is asked about on this thread: its byte count, and the part it is to store
// before failing.
thread_local int64_t hookedWriteBytes = 0;
// Set through StorePartOfFailingWrite during the hook call; CheckFileWrite clamps it below the
// write's byte count.
thread_local int64_t hookedWritePart = 0;
// How far the checked write or resize grows the file, never negative; the hook reads it through
// FileOperationGrowth, and it is reset to 0 after each check.
thread_local int64_t hookedGrowth = 0;
// Set by FailPutBackOfFailingWrite during the hook call; CheckFileWrite passes it on only when
// some bytes were stored.
thread_local bool hookedPutBackFails = false;
// Set by StoreWholeOfFailingWrite: the failing write stores every byte yet still reports failure.
thread_local bool hookedWholeUnreported = false;
// Set by ApplyFailingOperation inside the hook; CheckFileOperation reads it right after the hook
// returns and clears it, so it cannot carry over into the next check on this thread.
thread_local bool hookedApplyFirst = false;

void Report(ReplaceStep step) { ReportReplaceStep(step); }

// Converts a raw errno into the platform error code and throws it through EOSError::Raise.
[[noreturn]] void RaiseErrno(int err) { EOSError::Raise(ErrorFromErrno(err)); }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

[[noreturn]] void RaiseBadName(std::string_view name) {
  throw EOSError(kErrorInvalidName, "The file name \"" + std::string(name) + "\" does not name a file in the folder");
}

// Canonical path with every symbolic link resolved, or empty when realpath fails; the buffer
// realpath allocates is freed here.
std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// Trusts d_type where the file system fills it in; DT_UNKNOWN falls back to lstat, which does not
// follow links, so a link to a regular file is not counted.
bool IsRegularEntry(const std::string& folder, const dirent* entry) {
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::lstat(JoinPath(folder, entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Calls `visit` with the name of every regular file of the folder, in directory order.
template <class Visit>
void ForEachRegularFile(const std::string& folder, Visit visit) {
  // DirCloser closes the directory even when `visit` throws.
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) RaiseErrno(errno);
  while (const dirent* entry = ::readdir(dir.get()))
    if (IsRegularEntry(folder, entry)) visit(std::string(entry->d_name));
}

// Only ASCII letters compare without case; other bytes, including those of UTF-8 sequences, must
// match exactly. "DATA.DBF" ends with ".dbf".
bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i)
    if (lower(tail[i]) != lower(suffix[i])) return false;
  return true;
}

// Must be called straight after the system call, before anything else can change errno.
int Call(int rc) { return rc == 0 ? 0 : ErrorFromErrno(errno); }

// Writes all of `data` to a descriptor of the file `path` (a new file: a write that fails part-way
// leaves it to the caller to remove).
void WriteAll(int fd, const std::string& path, const uint8_t* data, size_t size) {
  // When the hook refuses the write after `stored` bytes, only that prefix is written and the
  // refusal is raised afterwards, so the file ends up as after a real partial write: size 100 with
  // 40 stored writes 40 bytes, then throws.
  int64_t stored = 0;
  const int refused = CheckFileWrite(path, static_cast<int64_t>(size), stored, static_cast<int64_t>(size));
  if (refused != 0) size = static_cast<size_t>(stored);
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    // EINTR retries the same write; a short write advances `data` and loops until everything is
    // written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
  if (refused != 0) RaiseErrno(refused);
}

}  // namespace

// Makes a rename or creation in the folder durable; a path without a slash uses "."; failures to
// open or sync are ignored.
void FlushFolderOf(const std::string& path) {
  std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The hook can refuse the sync outright, or with applyFirst let the fsync run and still report its
// error afterwards: a flush that happened but was reported as failed.
void FlushFile(const std::string& path) {
  bool applyFirst = false;
  const int refused = CheckFileOperation(FileOperation::Sync, path, applyFirst);
  if (refused != 0 && !applyFirst) RaiseErrno(refused);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseErrno(errno);
  int rc = ::fsync(fd);
  // errno is saved first because close may overwrite it.
  int err = errno;
  ::close(fd);
  if (rc != 0) RaiseErrno(err);
  if (refused != 0) RaiseErrno(refused);
}

std::string UniqueSiblingName(const std::string& path, const std::string& extension) {
  uint64_t r = 0;
  // When getrandom cannot fill all eight bytes, a value derived from the process id is used.
  if (getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull;
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  char suffix[24];
  // %016llx always yields exactly 16 lowercase hex digits, the form IsUniqueSiblingName requires.
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(r));
  return folder + "." + file + suffix + extension;
}

// Checks a bare name (no folder) against UniqueSiblingName's form: the exact length 1 + file name
// + 1 + 16 + extension, the same file name with matching case, then lowercase hex digits only.
bool IsUniqueSiblingName(std::string_view name, std::string_view fileName, std::string_view extension) {
  constexpr size_t kDigits = 16;
  if (name.size() != 1 + fileName.size() + 1 + kDigits + extension.size() || name[0] != '.' ||
      name.substr(1, fileName.size()) != fileName || name[1 + fileName.size()] != '.' || !name.ends_with(extension))
    return false;
  const std::string_view digits = name.substr(2 + fileName.size(), kDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// A name beside `path` that no other replace uses: ".<file name>.<random>.tmp".
std::string TemporaryName(const std::string& path) { return UniqueSiblingName(path, ".tmp"); }

}  // namespace

// A slash is added only where the folder is non-empty and lacks one; an empty folder gives `name`
// unchanged.
std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// Prefixes the working directory without resolving ".." or links; the getcwd buffer doubles on
// ERANGE, and any other getcwd failure returns `path` unchanged.
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::string folder(PATH_MAX, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  // Trims the buffer to the string getcwd wrote.
  folder.resize(std::char_traits<char>::length(folder.c_str()));
  // "./x" and "." name the working directory's x and the directory itself.
  std::string_view rest(path);
  while (rest.starts_with("./")) rest.remove_prefix(2);
  // "././." loses two "./" prefixes, leaves ".", and so gives the working directory itself.
  if (rest == ".") rest = {};
  return rest.empty() ? folder : JoinPath(folder, rest);
}

// stat follows links, so a link to a regular file counts; missing files and directories give
// false.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Rejects names that could leave the folder: empty, "." or "..", or containing '/', '\\' or NUL. A
// symbolic link passes only when its resolved target lies strictly inside the resolved folder;
// other names pass unresolved, even missing ones.
std::string ResolveNameInFolder(const std::string& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != name.npos)
    RaiseBadName(name);
  std::string path = JoinPath(folder, name);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::string realFolder = RealPath(folder);
    std::string target = RealPath(path);
    // The target must begin with the real folder followed by '/': for folder "/data", "/data2/x"
    // fails, and so does "/data" itself.
    if (realFolder.empty() || target.empty() || target.compare(0, realFolder.size(), realFolder) != 0 ||
        target.size() <= realFolder.size() || target[realFolder.size()] != '/')
      RaiseBadName(name);
  }
  return path;
}

// FNM_CASEFOLD matches a pattern such as "*.dbf" without regard to case; names come back in
// directory order.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern) {
  std::string mask(pattern);
  std::vector<std::string> names;
  ForEachRegularFile(folder, [&](std::string name) {
    if (::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0) names.push_back(std::move(name));
  });
  return names;
}

std::vector<std::string> ListFilesEndingWith(const std::string& folder, std::string_view suffix) {
  std::vector<std::string> names;
  ForEachRegularFile(folder, [&](std::string name) {
    // A file named exactly the suffix, with nothing before it, is skipped.
    if (name.size() > suffix.size() && EndsWithIgnoringAsciiCase(name, suffix)) names.push_back(std::move(name));
  });
  return names;
}

// The exact spelling goes to the front and other names whose case-folded UTF-8 form matches
// follow, so front() prefers the exact name.
std::vector<std::string> FindFileNames(const std::string& folder, std::string_view name) {
  const std::string wanted = FoldCaseUtf8(name);
  std::vector<std::string> names;
  ForEachRegularFile(folder, [&](std::string entry) {
    if (entry == name)
      names.insert(names.begin(), std::move(entry));
    else if (FoldCaseUtf8(entry) == wanted)
      names.push_back(std::move(entry));
  });
  return names;
}

// Matches symbolic links, found by d_type or lstat, by case-folded name; unlike FindFileNames,
// there is no exact-spelling-first order.
std::vector<std::string> FindLinkNames(const std::string& folder, std::string_view name) {
  const std::string wanted = FoldCaseUtf8(name);
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) RaiseErrno(errno);
  while (const dirent* entry = ::readdir(dir.get())) {
    struct stat st;
    if ((entry->d_type == DT_LNK ||
         (entry->d_type == DT_UNKNOWN && ::lstat(JoinPath(folder, entry->d_name).c_str(), &st) == 0 &&
          S_ISLNK(st.st_mode))) &&
        FoldCaseUtf8(entry->d_name) == wanted)
      names.emplace_back(entry->d_name);
  }
  return names;
}

// Returns `path` as given when it exists, when its folder is missing, or when nothing matches;
// otherwise the first match, with the exact spelling first.
std::string FindFileIgnoringCase(const std::string& path) {
  if (FileExists(path)) return path;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (!DirectoryExists(folder)) return path;
  // Without a slash, npos + 1 wraps to 0, so the whole path is the name looked up in ".".
  std::vector<std::string> names = FindFileNames(folder, std::string_view(path).substr(slash + 1));
  return names.empty() ? path : JoinPath(folder, names.front());
}

// Returns a code instead of throwing. With applyFirst, unlink still runs, and the hook's error is
// returned even though it succeeded: the file is gone but the call reports failure.
int DeleteFile(const std::string& path) {
  bool applyFirst = false;
  const int refused = CheckFileOperation(FileOperation::Remove, path, applyFirst);
  if (refused != 0 && !applyFirst) return ErrorFromErrno(refused);
  const int code = Call(::unlink(path.c_str()));
  return refused != 0 && code == 0 ? ErrorFromErrno(refused) : code;
}

namespace {

// rename(2) without replacing `to`: 0 or the system error code.
int RenameWithoutReplacing(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the existence check and the rename one atomic step.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return kErrorFileExists;
  // EINVAL or ENOSYS means the kernel or file system lacks the flag; any other error is final.
  if (errno != EINVAL && errno != ENOSYS) return ErrorFromErrno(errno);
  // A file system without the no-replace rename.
  struct stat st;
  // lstat does not follow links, so even a dangling link at `to` counts as existing.
  if (::lstat(to.c_str(), &st) == 0) return kErrorFileExists;
  return Call(::rename(from.c_str(), to.c_str()));
}

// A rename of `from` (whose identity was `moved`) to `to` through the hook, which may have the call
// run before it reports its failure (ApplyFailingOperation): a failure is judged by the folder, and
// where `from` is gone and `to` is the file that was moved the rename is done.
template <class Rename>
int RenameJudgedByTheFolder(const std::string& from, const std::string& to, Rename rename) {
  bool applyFirst = false;
  const int refused = CheckFileOperation(FileOperation::Rename, to, applyFirst);
  if (refused != 0 && !applyFirst) return ErrorFromErrno(refused);
  struct stat moved;
  // from's identity is taken before the rename, so afterwards the code can tell whether `to` is
  // the very file that was moved.
  const bool known = ::lstat(from.c_str(), &moved) == 0;
  int code = rename();
  if (code == 0 && refused != 0) code = ErrorFromErrno(refused);
  struct stat st;
  // A failure, real or from the hook, counts as success only where `from` is gone with ENOENT and
  // `to` has the same device and inode: a rename done but reported failed returns 0.
  if (code != 0 && known && ::lstat(from.c_str(), &st) != 0 && errno == ENOENT && ::lstat(to.c_str(), &st) == 0 &&
      st.st_dev == moved.st_dev && st.st_ino == moved.st_ino)
    return 0;
  return code;
}

}  // namespace

// Fails with kErrorFileExists rather than replace `to`; ReplaceName, below, replaces it.
int RenameFile(const std::string& from, const std::string& to) {
  return RenameJudgedByTheFolder(from, to, [&] { return RenameWithoutReplacing(from, to); });
}

int ReplaceName(const std::string& from, const std::string& to) {
  return RenameJudgedByTheFolder(from, to, [&] { return Call(::rename(from.c_str(), to.c_str())); });
}

// Reads up to the size taken at open and shrinks the buffer when Read returns fewer bytes because
// the file got shorter.
std::vector<uint8_t> LoadFile(const std::string& path, FileShare share) {
  FileStream file(path, FileAccess::Read, share);
  int64_t size = file.GetSize();
  std::vector<uint8_t> data(static_cast<size_t>(size));
  data.resize(static_cast<size_t>(file.Read(data.data(), size)));
  return data;
}

// Writes straight into `path` through one stream, with no temporary and no rename, unlike
// ReplaceFile.
void SaveFile(const std::string& path, std::span<const uint8_t> data) {
  FileStream file(path, FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::CreateAlways);
  file.Write(data.data(), static_cast<int64_t>(data.size()));
}

namespace {

// The process's file-creation mask, read without changing it (umask(2) can only swap it).
mode_t CurrentUmask() {
  // "re" opens with close-on-exec; without a readable Umask line, the usual 022 is assumed.
  if (FILE* status = ::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && ::fgets(line, sizeof line, status)) found = ::sscanf(line, "Umask: %o", &mask) == 1;
    ::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  return 022;
}

}  // namespace

// Holds the old file open with exclusive sharing for the whole replace. The temporary is written
// in two halves with a step reported between them, given its final mode, synced, renamed over
// `path`, and the folder is flushed.
void ReplaceFile(const std::string& path, std::span<const uint8_t> data, int newMode) {
  std::unique_ptr<FileStream> old;
  // The replaced file's permissions, or a new file's as an open would give them.
  mode_t mode = 0666 & ~CurrentUmask();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    old = std::make_unique<FileStream>(path, FileAccess::Read, FileShare::Exclusive);
    mode = st.st_mode & 07777;
  }
  if (newMode >= 0) mode = static_cast<mode_t>(newMode & 07777);
  std::string temporary = TemporaryName(path);
  ThrowIfFailing(FileOperation::Create, temporary);
  // O_EXCL never reuses a leftover with the same name; 0600 keeps the file private until fchmod
  // gives it its mode.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) RaiseErrno(errno);
  try {
    Report(ReplaceStep::Created);
    // Seven bytes are written as 3 then 4, so the replace-step hook sees HalfWritten between them.
    const size_t half = data.size() / 2;
    WriteAll(fd, temporary, data.data(), half);
    Report(ReplaceStep::HalfWritten);
    WriteAll(fd, temporary, data.data() + half, data.size() - half);
    ThrowIfFailing(FileOperation::Sync, temporary);
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) RaiseErrno(errno);
    Report(ReplaceStep::Flushed);
    // The rename is the commit point: before it `path` is untouched, and any failure up to here
    // closes and unlinks the temporary.
    if (const int code = ReplaceName(temporary, path)) EOSError::Raise(code);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  // Renamed is reported before the folder flush; the old file's stream is released only on return.
  Report(ReplaceStep::Renamed);
  FlushFolderOf(path);
}

void CopyFileContents(const std::string& from, const std::string& to) {
  // Each refusal names its file, as a refused open, read or write of a file stream does.
  if (const int err = CheckFileOperation(FileOperation::Create, to)) RaiseOpen(true, to, ErrorFromErrno(err));
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) RaiseOpen(false, from, ErrorFromErrno(errno));
  struct stat st;
  // `to` must not exist; it takes from's permission bits within 0666, further limited by the
  // umask.
  int out = ::fstat(in, &st) == 0 ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0666) : -1;
  if (out < 0) {
    int err = errno;
    ::close(in);
    RaiseOpen(true, to, ErrorFromErrno(err));
  }
  // The copy is one write to the hook (a failure stores nothing of it).
  int64_t stored = 0;
  // The hook sees the whole copy as one write; a refusal leaves err set, so nothing is copied and
  // `to` is removed.
  int err = CheckFileWrite(to, st.st_size, stored, st.st_size);
  while (err == 0) {
    // With null offsets, copy_file_range advances both file offsets, so the read/write fallback
    // resumes where it stopped; the loop asks for at most 1 GiB per call.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EXDEV)) {
      // A file system without the copy call: plain reads and writes from where it stopped.
      std::vector<uint8_t> buffer(1 << 20);
      try {
        for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) != 0;) {
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) RaiseErrno(errno);
          WriteAll(out, to, buffer.data(), static_cast<size_t>(got));
        }
      } catch (const EOSError&) {
        // Any failure of the fallback is reported as EIO.
        err = EIO;
      }
      break;
    }
    if (n < 0) err = errno;
    // A zero return means the input is exhausted.
    if (n <= 0) break;
  }
  ::close(in);
  ::close(out);
  // Every failure removes the partly written copy before raising.
  if (err != 0) {
    ::unlink(to.c_str());
    RaiseFileError(true, to, err);
  }
}

void SetReplaceStepHook(ReplaceStepHook hook) { replaceHook = hook; }

void SetFileOperationHook(FileOperationHook hook) { operationHook = hook; }

int CheckFileOperation(FileOperation operation, const std::string& path) {
  bool applyFirst = false;
  return CheckFileOperation(operation, path, applyFirst);
}

// applyFirst is honoured only for Rename, Remove and Sync; for every other operation a refusal
// means the call is not made at all.
int CheckFileOperation(FileOperation operation, const std::string& path, bool& applyFirst) {
  applyFirst = false;
  if (!operationHook) return 0;
  hookedApplyFirst = false;
  const int err = operationHook(operation, path);
  applyFirst = err != 0 && hookedApplyFirst &&
               (operation == FileOperation::Rename || operation == FileOperation::Remove ||
                operation == FileOperation::Sync);
  hookedApplyFirst = false;
  return err;
}

void ApplyFailingOperation() { hookedApplyFirst = true; }

int64_t FileOperationBytes() { return hookedWriteBytes; }

void StorePartOfFailingWrite(int64_t bytes) { hookedWritePart = bytes; }

void StoreWholeOfFailingWrite() { hookedWholeUnreported = true; }

void FailPutBackOfFailingWrite() { hookedPutBackFails = true; }

int64_t FileOperationGrowth() { return hookedGrowth; }

// Clears every output first, so the answers are 0 and false when no hook is set or the hook allows
// the write.
int CheckFileWrite(const std::string& path, int64_t count, int64_t& stored, int64_t growth, bool* putBackFails,
                   bool* unreported) {
  stored = 0;
  if (putBackFails) *putBackFails = false;
  if (unreported) *unreported = false;
  if (!operationHook) return 0;
  hookedWriteBytes = count;
  hookedWritePart = 0;
  hookedGrowth = std::max<int64_t>(growth, 0);
  hookedPutBackFails = hookedWholeUnreported = false;
  const int err = CheckFileOperation(FileOperation::Write, path);
  // A writer that cannot be told of a whole write reported as failed (no put-back) is told of none.
  const bool whole = err != 0 && hookedWholeUnreported && unreported && count > 0;
  // A partial store is clamped to [0, count - 1]: count 10 with part 25 stores 9, and a count of 0
  // stores 0.
  stored = whole ? count : err != 0 ? std::clamp<int64_t>(hookedWritePart, 0, std::max<int64_t>(count - 1, 0)) : 0;
  if (putBackFails) *putBackFails = stored > 0 && hookedPutBackFails;
  if (unreported) *unreported = whole;
  // Resets all hook state so the next check on this thread starts clean.
  hookedWriteBytes = hookedWritePart = hookedGrowth = 0;
  hookedPutBackFails = hookedWholeUnreported = false;
  return err;
}

int CheckFileResize(const std::string& path, int64_t growth) {
  if (!operationHook) return 0;
  // Exposes the growth to the hook through FileOperationGrowth only while it is asked, then clears
  // it.
  hookedGrowth = std::max<int64_t>(growth, 0);
  const int err = CheckFileOperation(FileOperation::Truncate, path);
  hookedGrowth = 0;
  return err;
}

// Throws on any refusal; there is no apply-first path here, so the refused operation is never run.
void ThrowIfFailing(FileOperation operation, const std::string& path) {
  if (const int err = CheckFileOperation(operation, path)) RaiseErrno(err);
}

void ReportReplaceStep(ReplaceStep step) {
  if (replaceHook) replaceHook(step);
}

}  // namespace zbx::platform
