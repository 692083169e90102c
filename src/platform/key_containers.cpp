// Key container folders and the provider table.
#include "platform/key_containers.h"

#include <dirent.h>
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

std::vector<uint8_t> KeyContainers::ReadKey(std::string_view container, KeySpec spec) const {
  const std::string folder = ContainerFolder(container);
  if (!DirectoryExists(folder)) RaiseCertStoreError(kNteBadKeyset);
  const std::string path = JoinPath(folder, KeyFileName(spec));
  if (!FileExists(path)) RaiseCertStoreError(kNteNoKey);
  return LoadFile(path);
}

bool KeyContainers::Exportable(std::string_view container) const {
  return !FileExists(JoinPath(ContainerFolder(container), kNotExportable));
}

void KeyContainers::WriteKey(std::string_view container, KeySpec spec, std::span<const uint8_t> blob) {
  const std::string folder = ContainerFolder(container);
  Lock();
  const bool made = !DirectoryExists(folder);
  MakeFolders(folder, 0700);
  const std::string path = JoinPath(folder, KeyFileName(spec));
  const std::string temporary = UniqueSiblingName(path, kTemporaryExt);
  try {
    WriteNewFile(temporary, blob, 0600);
    if (const int refused = CheckFileOperation(FileOperation::Rename, path)) {
      unlink(temporary.c_str());
      RaiseCertStoreError(ErrorFromErrno(refused));
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
      const int saved = errno;
      unlink(temporary.c_str());
      RaiseCertStoreError(ErrorFromErrno(saved));
    }
  } catch (...) {
    if (made) rmdir(folder.c_str());  // the container of a key that was not written
    throw;
  }
  FlushFolderOf(path);
  if (made) FlushFolderOf(folder);
}

void KeyContainers::Rename(std::string_view container, std::string_view newName) {
  const std::string from = ContainerFolder(container);
  const std::string to = ContainerFolder(newName);
  Lock();
  if (!DirectoryExists(from)) RaiseCertStoreError(kNteBadKeyset);
  const int code = RenameFile(from, to);
  if (code == kErrorFileExists) RaiseCertStoreError(kNteExists);
  if (code != 0) RaiseCertStoreError(code);
  FlushFolderOf(to);
}

void KeyContainers::Delete(std::string_view container) {
  const std::string folder = ContainerFolder(container);
  Lock();
  if (!DirectoryExists(folder)) RaiseCertStoreError(kNteBadKeyset);
  for (const std::string& name : EntriesOf(folder)) unlink(JoinPath(folder, name).c_str());
  if (rmdir(folder.c_str()) != 0) RaiseCertStoreError(ErrorFromErrno(errno));
  FlushFolderOf(folder);
}

void KeyContainers::RemoveDeadWritersFiles() {
  std::vector<std::pair<std::string, std::vector<std::string>>> left;
  for (const std::string& container : Names()) {
    const std::string folder = JoinPath(folder_, container);
    std::vector<std::string> temporaries = EntriesOf(folder);
    std::erase_if(temporaries, [](const std::string& name) { return !IsTemporaryBlob(name); });
    if (!temporaries.empty()) left.emplace_back(folder, std::move(temporaries));
  }
  if (left.empty()) return;
  // A file listed before the lock and still there under it belongs to no live writer: a writer
  // holds the lock while its temporary file exists.
  std::unique_ptr<FolderLock> held;
  if (!lock_) {
    held = std::make_unique<FolderLock>(folder_, kLockFileName, FolderLock::Mode::TryExclusive);
    if (!held->Held()) return;
  }
  for (const auto& [folder, temporaries] : left) {
    for (const std::string& name : temporaries) DeleteFile(JoinPath(folder, name));
    // A container its writer made for the key it did not write.
    if (EntriesOf(folder).empty()) rmdir(folder.c_str());
  }
}

}  // namespace zbx::platform
