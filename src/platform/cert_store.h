#pragma once
// The certificate stores: one folder per store under a folder per location, one file per
// certificate. The layer knows folders, files, locks and permissions only; the bytes of the
// files are the caller's to read. "Root" also holds the system's CA bundle and, for the
// current user, the machine-wide Root folder.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_lock.h"

namespace zbx::platform {

enum class CertStoreLocation : uint8_t {
  CurrentUser,
  CurrentUserGroupPolicy,
  LocalMachine,
  LocalMachineEnterprise,
  LocalMachineGroupPolicy,
  CurrentService,
  Services,
  Users,
};

// The folder that holds the machine-wide locations when ZIBEX_CERTSTORE_ROOT is unset.
constexpr const char* kMachineCertStoreRoot = "/etc/zibex/certstores";
// The system's CA bundle when ZIBEX_CA_BUNDLE is unset.
constexpr const char* kSystemCABundle = "/etc/ssl/certs/ca-certificates.crt";

// "CurrentUser", "LocalMachine", ...: the location's folder name.
const char* CertStoreLocationName(CertStoreLocation location);
bool IsCurrentUserLocation(CertStoreLocation location);
// ZIBEX_CERTSTORE_ROOT, else $XDG_CONFIG_HOME/zibex/certstores ($HOME/.config when unset). It
// also holds Registry/ and Keys/.
std::string CertStoreUserRoot();
// <root>/<Location> with ZIBEX_CERTSTORE_ROOT; else the current-user locations below the user
// root and the others below kMachineCertStoreRoot.
std::string CertStoreLocationRoot(CertStoreLocation location);
std::string CABundlePath();

// A name used as one folder or file component: refuses (EOSError kErrorInvalidName) an empty name, "." and
// "..", and a name holding "/" or NUL.
void CheckPathComponent(std::string_view name);
// Writes data as a new file created exclusively with mode (under the umask's reach only for
// bits it leaves), flushed to the disk. An existing file is kErrorFileExists. A failure of the
// write, the mode, the flush or the close raises and removes the new file. The file operations
// are reported to the test hook of file_system.h (a create, a write, a flush).
void WriteNewFile(const std::string& path, std::span<const uint8_t> data, unsigned mode);
// The directories a path needs, made with mode.
void MakeFolders(const std::string& path, unsigned mode);

struct CertStoreEntry {
  std::string path;
  std::vector<uint8_t> content;
  bool fixed = false;  // the system bundle: never changed or removed (kErrorAccessDenied)
};

// Holds a store folder's lock file ".lock" locked (shared to read, exclusive to change) while
// alive; FolderLock's waiting and errors.
class CertStoreLock : public FolderLock {
public:
  // A shared lock on a folder without a lock file holds nothing.
  CertStoreLock(const std::string& folder, bool exclusive)
      : FolderLock(folder, ".lock", exclusive ? Mode::Exclusive : Mode::Shared) {}
};

class CertStoreFolder {
public:
  // The system store `name` of the location (letter case ignored against existing folders).
  // Nothing is made on disk before the first addition.
  CertStoreFolder(CertStoreLocation location, std::string_view name, bool readOnly);
  // A store kept in the folder itself (registry keys).
  CertStoreFolder(std::string folder, bool readOnly);

  // Store names are compared without regard to ASCII case.
  static bool SameName(std::string_view a, std::string_view b);

  const std::string& GetFolder() const { return folder_; }
  // Every certificate file (".crt", ".pem", ".cer", ".der") of the store's folders in file-name
  // order per folder, after the bundle entry of "Root".
  std::vector<CertStoreEntry> ReadEntries() const;
  // Under the folder's exclusive lock: raises kCryptExists when present(entries) holds (entries as
  // ReadEntries gives them, read under the lock; present may raise too), else writes content as
  // the new file fileName. Answers its path.
  std::string Add(std::string_view fileName, std::span<const uint8_t> content,
                  const std::function<bool(const std::vector<CertStoreEntry>&)>& present);
  // The new content of an entry's file, made of the entry and all the store's entries as they are
  // under the lock; it may raise to refuse the change.
  using RewriteContent =
      std::function<std::vector<uint8_t>(const CertStoreEntry& current, const std::vector<CertStoreEntry>& entries)>;
  // Replaces an entry's file in one step with content(...), under the lock of the entry's folder, so
  // that a change another process made to the file meanwhile is not lost; an entry whose file is
  // gone raises kCryptNotFound.
  void Rewrite(const CertStoreEntry& entry, const RewriteContent& content);
  void Remove(const CertStoreEntry& entry);
  // Removes the store folder with its files.
  void Delete();

private:
  void CheckWritable(const CertStoreEntry* entry) const;
  // The certificate files of one folder, under its shared lock when lock is set.
  std::vector<CertStoreEntry> ReadFolder(const std::string& folder, bool lock) const;
  // ReadEntries while this object holds the exclusive lock of the folder held.
  std::vector<CertStoreEntry> EntriesHolding(const std::string& held) const;

  std::string folder_;
  std::vector<std::string> joined_;  // further folders read with this one (Root)
  std::string bundle_;
  bool readOnly_;
};

}  // namespace zbx::platform
