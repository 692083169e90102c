// Key container folders and the provider table.
#include "platform/key_containers.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cert_store.h"
#include "platform/cert_store_errors.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"

namespace zbx::platform {
namespace {

constexpr CryptProvider kProviders[] = {
    {"Microsoft Base Cryptographic Provider v1.0", 1},
    {"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", 13},
    {"Microsoft Base DSS Cryptographic Provider", 3},
    {"Microsoft Base Smart Card Crypto Provider", 1},
    {"Microsoft Enhanced Cryptographic Provider v1.0", 1},
    {"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", 13},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24},
    {"Microsoft Strong Cryptographic Provider", 1},
};

constexpr const char* kNotExportable = "not-exportable";
constexpr const char* kLockFileName = ".lock";
constexpr const char* kTemporaryExt = ".tmp";

const char* KeyFileName(KeySpec spec) { return spec == KeySpec::Exchange ? "exchange.blob" : "signature.blob"; }
KeySpec OtherSpec(KeySpec spec) { return spec == KeySpec::Exchange ? KeySpec::Signature : KeySpec::Exchange; }

// The marker a replacement without the folder exchange leaves in the container while it puts the new
// blob beside the old one ("." + the replaced blob's name + ".replaced"): where both blobs are there,
// the marked one is the replaced key.
std::string ReplacedMarkerName(KeySpec spec) { return std::string(".") + KeyFileName(spec) + ".replaced"; }
bool IsReplacedMarker(std::string_view name) {
  return name == ReplacedMarkerName(KeySpec::Exchange) || name == ReplacedMarkerName(KeySpec::Signature);
}

// Whether the container's blob of spec is a replaced key that its replacement left beside the new one.
bool IsReplacedBlob(const std::string& folder, KeySpec spec) {
  return FileExists(JoinPath(folder, ReplacedMarkerName(spec))) &&
         FileExists(JoinPath(folder, KeyFileName(OtherSpec(spec))));
}

// The folder beside the containers in which a key's save that changes the key's kind builds the
// container's new content (".swap.<16 hex>.tmp"): short, so that a container of any name gets one.
constexpr const char* kSwapName = "swap";

// The names of a folder's entries but "." and "..".
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

// Whether name is the temporary file of a writer of a key blob.
bool IsTemporaryBlob(std::string_view name) {
  return IsUniqueSiblingName(name, KeyFileName(KeySpec::Exchange), kTemporaryExt) ||
         IsUniqueSiblingName(name, KeyFileName(KeySpec::Signature), kTemporaryExt);
}

bool IsSwapFolder(std::string_view name) { return IsUniqueSiblingName(name, kSwapName, kTemporaryExt); }

// Whether a container folder holds a key blob of either kind.
bool HoldsKeyBlob(const std::string& folder) {
  return FileExists(JoinPath(folder, KeyFileName(KeySpec::Exchange))) ||
         FileExists(JoinPath(folder, KeyFileName(KeySpec::Signature)));
}

// Removes a folder of the provider with what it holds (its files: containers hold no folders); the
// key blobs go first, so that a removal cut short leaves a container without a key, which is none.
// Answers 0 when removed, else the error of the first blob removal that failed, or the rmdir's.
int RemoveContainerFolder(const std::string& folder) {
  int code = 0;
  for (KeySpec spec : {KeySpec::Exchange, KeySpec::Signature}) {
    const int removed = DeleteFile(JoinPath(folder, KeyFileName(spec)));
    if (code == 0 && removed != 0 && removed != kErrorFileNotFound) code = removed;
  }
  for (const std::string& name : EntriesOf(folder)) DeleteFile(JoinPath(folder, name));
  if (rmdir(folder.c_str()) == 0) return 0;
  return code != 0 ? code : ErrorFromErrno(errno);
}

// The identity of what is at path (not followed), or none.
bool IdentityOf(const std::string& path, struct stat& st) { return lstat(path.c_str(), &st) == 0; }

// With the lock held: ends a replacement without the exchange that its writer did not end (killed
// between its steps): the replaced blob goes where the new one is beside it, then the markers.
void SettleReplacement(const std::string& folder) {
  for (KeySpec spec : {KeySpec::Exchange, KeySpec::Signature}) {
    const std::string marker = JoinPath(folder, ReplacedMarkerName(spec));
    if (!FileExists(marker)) continue;
    // With the new blob beside it the marked one goes, and the marker only with it (a removal that
    // failed leaves both for later); without the new blob the marked one is the key.
    const std::string replaced = JoinPath(folder, KeyFileName(spec));
    if (IsReplacedBlob(folder, spec) && FileExists(replaced) && DeleteFile(replaced) != 0 && FileExists(replaced))
      continue;
    DeleteFile(marker);
    FlushFolderOf(marker);
  }
}

}  // namespace

std::span<const CryptProvider> InstalledCryptProviders() { return kProviders; }

KeyContainers::KeyContainers(std::string_view providerName) {
  const std::string provider = providerName.empty() ? "Default" : std::string(providerName);
  CheckPathComponent(provider);
  folder_ = JoinPath(JoinPath(CertStoreUserRoot(), "Keys"), provider);
}

KeyContainers::~KeyContainers() = default;

void KeyContainers::Lock() {
  if (lock_) return;
  MakeFolders(folder_, 0700);
  lock_ = std::make_unique<FolderLock>(folder_, kLockFileName, FolderLock::Mode::Exclusive);
}

std::string KeyContainers::ContainerFolder(std::string_view container) const {
  CheckPathComponent(container);
  return JoinPath(folder_, container);
}

std::vector<std::string> KeyContainers::Names() const {
  std::vector<std::string> names;
  DIR* dir = opendir(folder_.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && DirectoryExists(JoinPath(folder_, name))) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool KeyContainers::Exists(std::string_view container) const {
  return DirectoryExists(ContainerFolder(container));
}

bool KeyContainers::HoldsKey(std::string_view container) const { return HoldsKeyBlob(ContainerFolder(container)); }

bool KeyContainers::RemoveDeadContainer(const std::string& folder) {
  if (!DirectoryExists(folder) || HoldsKeyBlob(folder)) return false;
  // Under the lock no writer is making it: a writer killed made it, or a removal killed left it.
  RemoveContainerFolder(folder);
  FlushFolderOf(folder);
  return true;
}

std::unique_ptr<FolderLock> KeyContainers::ReadLock() const {
  if (lock_) return nullptr;  // this object's own writer's lock holds the others off already
  return std::make_unique<FolderLock>(folder_, kLockFileName, FolderLock::Mode::Shared);
}

std::vector<uint8_t> KeyContainers::ReadKey(std::string_view container, KeySpec spec) const {
  const std::string folder = ContainerFolder(container);
  const std::unique_ptr<FolderLock> lock = ReadLock();
  if (!DirectoryExists(folder)) RaiseCertStoreError(kNteBadKeyset);
  const std::string path = JoinPath(folder, KeyFileName(spec));
  if (!FileExists(path) || IsReplacedBlob(folder, spec)) RaiseCertStoreError(kNteNoKey);
  return LoadFile(path);
}

ContainerKey KeyContainers::ReadContainerKey(std::string_view container) const {
  const std::string folder = ContainerFolder(container);
  const std::unique_ptr<FolderLock> lock = ReadLock();
  if (!DirectoryExists(folder)) RaiseCertStoreError(kNteBadKeyset);
  for (KeySpec spec : {KeySpec::Exchange, KeySpec::Signature}) {
    const std::string path = JoinPath(folder, KeyFileName(spec));
    if (!FileExists(path) || IsReplacedBlob(folder, spec)) continue;
    return {LoadFile(path), spec, !FileExists(JoinPath(folder, kNotExportable))};
  }
  RaiseCertStoreError(kNteNoKey);
}

bool KeyContainers::Exportable(std::string_view container) const {
  return !FileExists(JoinPath(ContainerFolder(container), kNotExportable));
}

void KeyContainers::WriteKey(std::string_view container, KeySpec spec, std::span<const uint8_t> blob) {
  const std::string folder = ContainerFolder(container);
  Lock();
  RemoveDeadContainer(folder);
  SettleReplacement(folder);
  const std::string other = JoinPath(folder, KeyFileName(OtherSpec(spec)));
  if (FileExists(other)) {
    ReplaceContainerKey(folder, spec, blob);
    return;
  }
  const bool made = !DirectoryExists(folder);
  MakeFolders(folder, 0700);
  const std::string path = JoinPath(folder, KeyFileName(spec));
  const std::string temporary = UniqueSiblingName(path, kTemporaryExt);
  try {
    WriteNewFile(temporary, blob, 0600);
    if (const int code = ReplaceName(temporary, path)) {
      unlink(temporary.c_str());
      RaiseCertStoreError(code);
    }
  } catch (...) {
    if (made) rmdir(folder.c_str());  // the container of a key that was not written
    throw;
  }
  FlushFolderOf(path);
  if (made) FlushFolderOf(folder);
}

void KeyContainers::ReplaceContainerKey(const std::string& folder, KeySpec spec, std::span<const uint8_t> blob) {
  // The new content is made whole in a folder beside the containers: the blob, and links to the
  // container's other files (its not-exportable marker), but not the replaced key's blob.
  const std::string swap = UniqueSiblingName(JoinPath(folder_, kSwapName), kTemporaryExt);
  if (mkdir(swap.c_str(), 0700) != 0) RaiseCertStoreError(ErrorFromErrno(errno));
  struct stat made {};
  try {
    for (const std::string& name : EntriesOf(folder)) {
      if (name == KeyFileName(KeySpec::Exchange) || name == KeyFileName(KeySpec::Signature) || IsTemporaryBlob(name) ||
          IsReplacedMarker(name))
        continue;
      if (link(JoinPath(folder, name).c_str(), JoinPath(swap, name).c_str()) != 0)
        RaiseCertStoreError(ErrorFromErrno(errno));
    }
    WriteNewFile(JoinPath(swap, KeyFileName(spec)), blob, 0600);
    FlushFolderOf(JoinPath(swap, KeyFileName(spec)));
    if (!IdentityOf(swap, made)) RaiseCertStoreError(ErrorFromErrno(errno));
    // One step: the container's name takes the new content, the swap folder's the old. A refusal
    // before the call stands for the call's error (a file system without the exchange among them).
    bool applyFirst = false;
    const int refused = CheckFileOperation(FileOperation::Rename, folder, applyFirst);
    int err = refused;
    bool exchanged = false;
    if (refused == 0 || applyFirst) {
      exchanged = renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0;
      if (!exchanged) err = errno;
    }
    if (!exchanged && (err == EINVAL || err == ENOSYS)) {
      // A file system without the exchange: the new blob into the container, then the old one out,
      // the old one marked first, so that a writer killed between the steps leaves readers and the
      // next change or listing the new key (SettleReplacement).
      const std::string marker = JoinPath(folder, ReplacedMarkerName(OtherSpec(spec)));
      const std::string path = JoinPath(folder, KeyFileName(spec));
      WriteNewFile(marker, {}, 0600);
      FlushFolderOf(marker);
      if (const int code = ReplaceName(JoinPath(swap, KeyFileName(spec)), path)) {
        DeleteFile(marker);
        RaiseCertStoreError(code);
      }
      // The new key is the container's from here. Where the old blob's removal failed, the marker
      // stays beside it and keeps it from loading until a later change or writable listing removes
      // both (SettleReplacement).
      const std::string replaced = JoinPath(folder, KeyFileName(OtherSpec(spec)));
      DeleteFile(replaced);
      FlushFolderOf(path);
      if (!FileExists(replaced)) {
        DeleteFile(marker);
        FlushFolderOf(marker);
      }
      RemoveContainerFolder(swap);
      return;
    }
    // An exchange reported failed is judged by the folder: the container's name holds the new content.
    struct stat now {};
    if (err != 0 && !(IdentityOf(folder, now) && now.st_dev == made.st_dev && now.st_ino == made.st_ino))
      RaiseCertStoreError(ErrorFromErrno(err));
  } catch (...) {
    struct stat now {};
    // Not exchanged: the swap folder holds the new content alone.
    if (!(IdentityOf(folder, now) && now.st_dev == made.st_dev && now.st_ino == made.st_ino)) RemoveContainerFolder(swap);
    throw;
  }
  FlushFolderOf(folder);
  // The old content, the replaced key among it; a writer killed before this leaves it to the next
  // RemoveDeadWritersFiles.
  RemoveContainerFolder(swap);
  FlushFolderOf(swap);
}

void KeyContainers::Rename(std::string_view container, std::string_view newName) {
  const std::string from = ContainerFolder(container);
  const std::string to = ContainerFolder(newName);
  Lock();
  if (!DirectoryExists(from)) RaiseCertStoreError(kNteBadKeyset);
  RemoveDeadContainer(to);
  const int code = RenameFile(from, to);
  if (code == kErrorFileExists) RaiseCertStoreError(kNteExists);
  if (code != 0) RaiseCertStoreError(code);
  FlushFolderOf(to);
}

void KeyContainers::Delete(std::string_view container) {
  const std::string folder = ContainerFolder(container);
  Lock();
  if (!DirectoryExists(folder)) RaiseCertStoreError(kNteBadKeyset);
  // A container left without a key blob is no key (a writable listing removes the rest): the removal
  // is done once the blobs are gone, whatever the folder's own removal answered.
  if (const int code = RemoveContainerFolder(folder); code != 0 && HoldsKeyBlob(folder)) RaiseCertStoreError(code);
  FlushFolderOf(folder);
}

void KeyContainers::RemoveDeadWritersFiles() {
  // Temporary blobs, containers without a key, swap folders and replaced blobs left beside the new
  // one: what writers and removals killed part-way left (a blob they were writing, a replaced key, a
  // private key either way).
  std::vector<std::pair<std::string, std::vector<std::string>>> left;
  std::vector<std::string> dead;
  for (const std::string& name : Names()) {
    const std::string folder = JoinPath(folder_, name);
    if (IsSwapFolder(name) || !HoldsKeyBlob(folder)) {
      dead.push_back(name);
      continue;
    }
    std::vector<std::string> temporaries = EntriesOf(folder);
    std::erase_if(temporaries,
                  [](const std::string& entry) { return !IsTemporaryBlob(entry) && !IsReplacedMarker(entry); });
    if (!temporaries.empty()) left.emplace_back(folder, std::move(temporaries));
  }
  if (left.empty() && dead.empty()) return;
  // What is listed before the lock and still there under it belongs to no live writer: a writer
  // holds the lock while its temporary file, its swap folder or its container without a key exists.
  std::unique_ptr<FolderLock> held;
  if (!lock_) {
    held = std::make_unique<FolderLock>(folder_, kLockFileName, FolderLock::Mode::TryExclusive);
    if (!held->Held()) return;
  }
  for (const auto& [folder, temporaries] : left) {
    SettleReplacement(folder);
    for (const std::string& name : temporaries)
      if (!IsReplacedMarker(name)) DeleteFile(JoinPath(folder, name));
    // A container its writer made for the key it did not write.
    if (!HoldsKeyBlob(folder)) RemoveContainerFolder(folder);
  }
  for (const std::string& name : dead) {
    const std::string folder = JoinPath(folder_, name);
    if (IsSwapFolder(name) || !HoldsKeyBlob(folder)) RemoveContainerFolder(folder);
  }
}

}  // namespace zbx::platform
