// Certificate-store folders, their locks and the files in them.
#include "platform/cert_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/cert_store_errors.h"
#include "platform/exception.h"
#include "platform/file_system.h"

namespace zbx::platform {
namespace {

// An unset variable and an empty one both give "", and callers treat "" as unset.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Only 'A'..'Z' are folded; other bytes, including those of UTF-8 sequences, must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// Names that start with '.' are refused, so the ".lock" file and the writers' temporary files are
// never listed as certificates. The name must be longer than its extension: "a.CRT" passes, and so
// does "x.pem".
bool IsCertificateFileName(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (std::string_view ext : {".crt", ".pem", ".cer", ".der"})
    if (name.size() > ext.size() && EqualsIgnoringAsciiCase(name.substr(name.size() - ext.size()), ext)) return true;
  return false;
}

constexpr std::string_view kTemporaryExt = ".tmp";

// Under a store folder's exclusive lock no writer is at work: the temporary file of a certificate
// file's add or rewrite (".<file>.<16 hex>.tmp") is a killed writer's, and goes.
void RemoveDeadWritersFiles(const std::string& folder) {
  constexpr size_t kSuffix = 1 + 16 + kTemporaryExt.size();  // ".<16 hex>.tmp"
  for (const std::string& name : ListFilesEndingWith(folder, kTemporaryExt)) {
    // kSuffix is 1 + 16 + 4 = 21. ".a.crt.0123456789abcdef.tmp" is 27 long, so file is its 5
    // characters from index 1, "a.crt". A name no longer than the dot plus the suffix has no file
    // part and is skipped.
    if (name.size() <= 1 + kSuffix) continue;
    const std::string_view file = std::string_view(name).substr(1, name.size() - 1 - kSuffix);
    // Only a temporary name that IsUniqueSiblingName accepts for a certificate file name is
    // deleted. Other dot-files ending in ".tmp" stay.
    if (IsCertificateFileName(file) && IsUniqueSiblingName(name, file, kTemporaryExt))
      DeleteFile(JoinPath(folder, name));
  }
}

// The entry of `folder` named `name` without regard to ASCII case, else `name` itself.
std::string ChildIgnoringCase(const std::string& folder, std::string_view name) {
  // An entry spelled exactly as asked is kept. Otherwise the first of the case variants in byte
  // order is used: with "ROOT" and "root" present, asking for "Root" gives "ROOT". A folder that
  // cannot be opened gives the name as asked.
  std::string found(name);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return JoinPath(folder, found);
  std::vector<std::string> matches;
  while (dirent* entry = readdir(dir))
    if (EqualsIgnoringAsciiCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  closedir(dir);
  if (!matches.empty() && std::find(matches.begin(), matches.end(), found) == matches.end()) {
    std::sort(matches.begin(), matches.end());
    found = matches.front();
  }
  return JoinPath(folder, found);
}

[[noreturn]] void RaiseErrno() { RaiseCertStoreError(ErrorFromErrno(errno)); }

// Reads to end of file in 16 KiB chunks and retries a read cut by a signal. errno is saved before
// close, which could overwrite it.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseErrno();
  std::vector<uint8_t> data;
  uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      close(fd);
      RaiseCertStoreError(ErrorFromErrno(saved));
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  close(fd);
  return data;
}

}  // namespace

// These names are also the location folder names used by CertStoreLocationRoot.
const char* CertStoreLocationName(CertStoreLocation location) {
  switch (location) {
    case CertStoreLocation::CurrentUser: return "CurrentUser";
    case CertStoreLocation::CurrentUserGroupPolicy: return "CurrentUserGroupPolicy";
    case CertStoreLocation::LocalMachine: return "LocalMachine";
    case CertStoreLocation::LocalMachineEnterprise: return "LocalMachineEnterprise";
    case CertStoreLocation::LocalMachineGroupPolicy: return "LocalMachineGroupPolicy";
    case CertStoreLocation::CurrentService: return "CurrentService";
    case CertStoreLocation::Services: return "Services";
    case CertStoreLocation::Users: return "Users";
  }
  // Reached only by a value outside the enumerators.
  return "Unknown";
}

bool IsCurrentUserLocation(CertStoreLocation location) {
  return location == CertStoreLocation::CurrentUser || location == CertStoreLocation::CurrentUserGroupPolicy;
}

std::string CertStoreUserRoot() {
  std::string root = Environment("ZIBEX_CERTSTORE_ROOT");
  if (!root.empty()) return root;
  std::string config = Environment("XDG_CONFIG_HOME");
  if (config.empty()) config = JoinPath(Environment("HOME"), ".config");
  return JoinPath(config, "zibex/certstores");
}

// With ZIBEX_CERTSTORE_ROOT set, the machine locations sit under it as well. For example, the root
// "/t" and LocalMachine give "/t/LocalMachine".
std::string CertStoreLocationRoot(CertStoreLocation location) {
  const std::string root = Environment("ZIBEX_CERTSTORE_ROOT");
  if (!root.empty()) return JoinPath(root, CertStoreLocationName(location));
  return JoinPath(IsCurrentUserLocation(location) ? CertStoreUserRoot() : kMachineCertStoreRoot,
                  CertStoreLocationName(location));
}

std::string CABundlePath() {
  std::string path = Environment("ZIBEX_CA_BUNDLE");
  return path.empty() ? kSystemCABundle : path;
}

void CheckPathComponent(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    RaiseCertStoreError(kErrorInvalidName);
}

// Calls mkdir on each prefix that ends before a '/', then on the whole path. For example, "/a/b"
// makes "/a" and then "/a/b". Starting at index 1 skips the empty prefix before a leading '/'.
// EEXIST is accepted, so folders that already exist are left alone.
void MakeFolders(const std::string& path, unsigned mode) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) RaiseErrno();
  }
}

void WriteNewFile(const std::string& path, std::span<const uint8_t> data, unsigned mode) {
  // The file_system.h hook can refuse the create, and a nonzero answer is raised as that errno's
  // error.
  if (const int refused = CheckFileOperation(FileOperation::Create, path)) RaiseCertStoreError(ErrorFromErrno(refused));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) RaiseCertStoreError(ErrorFromErrno(errno));
  // A failure leaves no file: a half-written or unflushed one would read as what it is not.
  const auto fail = [&](int err) {
    close(fd);
    unlink(path.c_str());
    RaiseCertStoreError(ErrorFromErrno(err));
  };
  int64_t stored = 0;
  const int refused = CheckFileWrite(path, static_cast<int64_t>(data.size()), stored, static_cast<int64_t>(data.size()));
  const size_t size = refused != 0 ? static_cast<size_t>(stored) : data.size();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is taken as EIO, so the loop cannot spin without making progress.
    if (n <= 0) fail(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (refused != 0) fail(refused);
  // Sets the mode on the descriptor itself. open filtered the creation mode through the umask.
  if (fchmod(fd, mode) != 0) fail(errno);
  if (const int err = CheckFileOperation(FileOperation::Sync, path)) fail(err);
  if (fsync(fd) != 0) fail(errno);
  // The descriptor is already released here, so fail (which closes it) is not used. Only the file
  // is removed.
  if (close(fd) != 0) {
    const int err = errno;
    unlink(path.c_str());
    RaiseCertStoreError(ErrorFromErrno(err));
  }
}

bool CertStoreFolder::SameName(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

// For "Root", the CA bundle is read first and the LocalMachine Root folder is joined. The folder
// is joined unless it is this store's own folder, which is the case for LocalMachine Root itself.
CertStoreFolder::CertStoreFolder(CertStoreLocation location, std::string_view name, bool readOnly)
    : readOnly_(readOnly) {
  CheckPathComponent(name);
  folder_ = ChildIgnoringCase(CertStoreLocationRoot(location), name);
  if (EqualsIgnoringAsciiCase(name, "Root")) {
    bundle_ = CABundlePath();
    const std::string machine = ChildIgnoringCase(CertStoreLocationRoot(CertStoreLocation::LocalMachine), "Root");
    if (machine != folder_) joined_.push_back(machine);
  }
}

CertStoreFolder::CertStoreFolder(std::string folder, bool readOnly) : folder_(std::move(folder)), readOnly_(readOnly) {}

// A missing folder gives an empty list without taking a lock. Names are read in byte order. A file
// removed between listing and reading is skipped, and any other read error is raised. The shared
// lock is held until the function returns.
std::vector<CertStoreEntry> CertStoreFolder::ReadFolder(const std::string& folder, bool lock) const {
  std::vector<CertStoreEntry> entries;
  if (!DirectoryExists(folder)) return entries;
  std::optional<CertStoreLock> shared;
  if (lock) shared.emplace(folder, false);
  std::vector<std::string> names;
  for (const std::string& name : ListFiles(folder))
    if (IsCertificateFileName(name)) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    CertStoreEntry entry;
    entry.path = JoinPath(folder, name);
    try {
      entry.content = ReadWholeFile(entry.path);
    } catch (const EOSError& e) {
      if (e.ErrorCode() == kErrorFileNotFound) continue;  // removed meanwhile
      throw;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<CertStoreEntry> CertStoreFolder::ReadEntries() const { return EntriesHolding({}); }

// Entries come in this order: the bundle (fixed, and skipped if the file is absent), then the
// joined folders, then this store's folder. ReadEntries passes an empty held, so every folder is
// locked while it is read.
std::vector<CertStoreEntry> CertStoreFolder::EntriesHolding(const std::string& held) const {
  std::vector<CertStoreEntry> entries;
  if (!bundle_.empty() && FileExists(bundle_)) entries.push_back({bundle_, ReadWholeFile(bundle_), true});
  std::vector<std::string> folders = joined_;
  folders.push_back(folder_);
  for (const std::string& folder : folders) {
    // A folder whose lock this object holds is read without taking it again.
    auto more = ReadFolder(folder, folder != held);
    std::move(more.begin(), more.end(), std::back_inserter(entries));
  }
  return entries;
}

void CertStoreFolder::CheckWritable(const CertStoreEntry* entry) const {
  if (readOnly_ || (entry != nullptr && entry->fixed)) RaiseCertStoreError(kErrorAccessDenied);
}

// The folder is made before the lock is taken, because the lock file lives in it. The present test
// runs under the exclusive lock, so no other writer can add the same certificate between the test
// and the write. Leftover temporary files are cleared first.
std::string CertStoreFolder::Add(std::string_view fileName, std::span<const uint8_t> content,
                                 const std::function<bool(const std::vector<CertStoreEntry>&)>& present) {
  CheckWritable(nullptr);
  CheckPathComponent(fileName);
  MakeFolders(folder_, 0755);
  CertStoreLock lock(folder_, true);
  RemoveDeadWritersFiles(folder_);
  if (present && present(EntriesHolding(folder_))) RaiseCertStoreError(kCryptExists);
  const std::string path = JoinPath(folder_, fileName);
  // Written whole beside its name, then given it: a writer killed part-way leaves a temporary file
  // (which the next change removes), not a part of a certificate under the name, which would list
  // as nothing and refuse that certificate's every later add.
  const std::string temporary = UniqueSiblingName(path, std::string(kTemporaryExt));
  WriteNewFile(temporary, content, 0644);
  // A file that already has the final name comes back as kErrorFileExists and is raised as
  // kCryptExists. The temporary copy is removed first.
  if (const int code = RenameFile(temporary, path)) {
    unlink(temporary.c_str());
    RaiseCertStoreError(code == kErrorFileExists ? kCryptExists : code);
  }
  FlushFolderOf(path);
  return path;
}

// The lock taken is that of the entry's own folder, which may be a joined folder rather than
// folder_. content receives the entry as re-read under the lock, not the caller's copy, which may
// be stale. A bundle entry is refused by CheckWritable.
void CertStoreFolder::Rewrite(const CertStoreEntry& entry, const RewriteContent& content) {
  CheckWritable(&entry);
  const std::string folder = entry.path.substr(0, entry.path.rfind('/'));
  CertStoreLock lock(folder, true);
  RemoveDeadWritersFiles(folder);
  const std::vector<CertStoreEntry> entries = EntriesHolding(folder);
  const auto current =
      std::find_if(entries.begin(), entries.end(), [&](const CertStoreEntry& e) { return e.path == entry.path; });
  if (current == entries.end()) RaiseCertStoreError(kCryptNotFound);
  ReplaceFile(entry.path, content(*current, entries));
}

void CertStoreFolder::Remove(const CertStoreEntry& entry) {
  CheckWritable(&entry);
  const std::string folder = entry.path.substr(0, entry.path.rfind('/'));
  CertStoreLock lock(folder, true);
  RemoveDeadWritersFiles(folder);
  // kErrorFileNotFound becomes kCryptNotFound. Any other error is raised only if lstat still finds
  // the path, so a failure that left the file gone counts as done.
  const int code = DeleteFile(entry.path);
  // A removal reported failed is judged by the folder: the file gone, it is done.
  if (code == kErrorFileNotFound) RaiseCertStoreError(kCryptNotFound);
  struct stat left {};
  if (code != 0 && lstat(entry.path.c_str(), &left) == 0) RaiseCertStoreError(code);
  FlushFolderOf(entry.path);
}

// Takes no lock. It unlinks every entry, the lock file included, and does not check those calls.
// Anything left, such as a subfolder, makes rmdir fail, and that failure is raised.
void CertStoreFolder::Delete() {
  CheckWritable(nullptr);
  if (!DirectoryExists(folder_)) return;
  DIR* dir = opendir(folder_.c_str());
  if (dir == nullptr) RaiseErrno();
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : names) unlink(JoinPath(folder_, name).c_str());
  if (rmdir(folder_.c_str()) != 0) RaiseErrno();
}

}  // namespace zbx::platform
