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

const char* KeyFileName(KeySpec spec) { return spec == KeySpec::Exchange ? "exchange.blob" : "signature.blob"; }

}  // namespace

std::span<const CryptProvider> InstalledCryptProviders() { return kProviders; }

KeyContainers::KeyContainers(std::string_view providerName) {
  const std::string provider = providerName.empty() ? "Default" : std::string(providerName);
  CheckPathComponent(provider);
  folder_ = JoinPath(JoinPath(CertStoreUserRoot(), "Keys"), provider);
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
  MakeFolders(folder, 0700);
  const std::string path = JoinPath(folder, KeyFileName(spec));
  const std::string temporary = UniqueSiblingName(path, ".tmp");
  WriteNewFile(temporary, blob, 0600);
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    unlink(temporary.c_str());
    RaiseCertStoreError(ErrorFromErrno(saved));
  }
  FlushFolderOf(path);
}

void KeyContainers::Delete(std::string_view container) {
  const std::string folder = ContainerFolder(container);
  if (!DirectoryExists(folder)) RaiseCertStoreError(kNteBadKeyset);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) RaiseCertStoreError(ErrorFromErrno(errno));
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : names) unlink(JoinPath(folder, name).c_str());
  if (rmdir(folder.c_str()) != 0) RaiseCertStoreError(ErrorFromErrno(errno));
}

}  // namespace zbx::platform
