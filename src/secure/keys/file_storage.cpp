// TScFileStorage: items kept as files of one folder.
#include "secure/keys/file_storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "platform/name_identity.h"
#include "platform/secure_wipe.h"
#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/keys/crl.h"
#include "secure/keys/item_container.h"
#include "secure/keys/key.h"
#include "secure/keys/ssh_data.h"
#include "secure/keys/ssh_key_parts.h"
#include "secure/keys/startup_folder.h"
#include "secure/keys/user.h"

namespace zbx::secure {
namespace {

constexpr int kSecretFileMode = 0600;
constexpr uint8_t kContainerKeyKind = 1;
// The folder's lock file: the writes of item files hold it exclusively, so that the look-up of a
// file of the name in another letter case and the write are one step against other storage
// objects and processes, and a writer's temporary file is never taken for a dead writer's.
constexpr const char* kLockFileName = ".storage.lock";
constexpr std::string_view kTemporaryExt = ".tmp";
constexpr size_t kTemporaryDigits = 16;

std::string Trimmed(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// The index of the item kind in the extension table; -1 for none.
int KindIndex(const TClassInfo& itemClass) {
  if (itemClass.InheritsFrom(TScKey::ClassInfo)) return 0;
  if (itemClass.InheritsFrom(TScUser::ClassInfo)) return 1;
  if (itemClass.InheritsFrom(TScCertificate::ClassInfo)) return 2;
  if (itemClass.InheritsFrom(TScCRL::ClassInfo)) return 3;
  return -1;
}

std::string AsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// The folder that a save makes and DeleteStorage removes: the full path without a trailing
// delimiter or a final "." component.
std::string OwnFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!folder.empty() && folder.back() == '.') {
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  }
  return folder;
}

// The folder the item files are in, for calls that take no empty path.
std::string FolderOrCurrent(const std::string& folder) { return folder.empty() ? "." : folder; }

// Whether fileName is the temporary file of a write of an item file with the extension ext
// (platform::UniqueSiblingName's ".<name>.<ext>.<16 hex digits>.tmp").
bool IsTemporaryFileOf(std::string_view fileName, std::string_view ext) {
  const std::string tail = "." + AsciiLower(ext) + ".";
  if (fileName.size() <= 1 + tail.size() + kTemporaryDigits + kTemporaryExt.size() || fileName[0] != '.' ||
      !fileName.ends_with(kTemporaryExt))
    return false;
  fileName.remove_suffix(kTemporaryExt.size());
  const std::string_view digits = fileName.substr(fileName.size() - kTemporaryDigits);
  fileName.remove_suffix(kTemporaryDigits);
  const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  return std::all_of(digits.begin(), digits.end(), isHex) && AsciiLower(fileName).ends_with(tail);
}

// Removes the temporary files that writers of ext's items killed during a save left (holding an
// item, a private key among them), unless a writer holds the folder now.
void RemoveDeadWritersFiles(const std::string& folder, const std::string& ext) {
  std::vector<std::string> left = platform::ListFilesEndingWith(folder, kTemporaryExt);
  std::erase_if(left, [&](const std::string& name) { return !IsTemporaryFileOf(name, ext); });
  if (left.empty()) return;
  // A file listed before the lock and still there under it belongs to no live writer: a writer
  // holds the lock while its temporary file exists.
  const platform::FolderLock lock(FolderOrCurrent(folder), kLockFileName, platform::FolderLock::Mode::TryExclusive);
  if (!lock.Held()) return;
  for (const std::string& name : left) platform::DeleteFile(platform::JoinPath(folder, name));
}

// The files of the folder that hold the item `name` of the kind whose extension is ext, or another
// item of a spelling of its name, in byte order: the regular files named by a text of the name's
// identity (platform::NameIdentity) and "." ext (ASCII letter case ignored), and the file of the name
// as given where there is one (a symbolic link inside the folder). More than one only where another
// program made them.
std::vector<std::string> IdentityFiles(const std::string& folder, const std::string& name, const std::string& ext) {
  const std::string exact = platform::ResolveNameInFolder(folder, name + "." + ext);
  std::vector<std::string> paths;
  if (platform::FileExists(exact)) paths.push_back(exact);
  if (!platform::DirectoryExists(FolderOrCurrent(folder))) return paths;
  const std::string identity = platform::NameIdentity(name);
  const std::string suffix = "." + ext;
  for (const std::string& file : platform::ListFilesEndingWith(FolderOrCurrent(folder), suffix))
    if (platform::NameIdentity(std::string_view(file).substr(0, file.size() - suffix.size())) == identity)
      paths.push_back(platform::JoinPath(folder, file));
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// The file of the item `name`: the file of exactly its name where there is one, else the one file
// of its identity (a spelling a copy or another program gave it); empty for none. Several files of
// its identity and none of exactly its name are the items of other spellings, none of them this
// one's: seDuplicateObjName, naming them.
std::string OwnFile(const std::string& folder, const std::string& name, const std::string& ext) {
  const std::string exact = platform::ResolveNameInFolder(folder, name + "." + ext);
  if (platform::FileExists(exact)) return exact;
  const std::vector<std::string> files = IdentityFiles(folder, name, ext);
  if (files.size() <= 1) return files.empty() ? std::string() : files.front();
  std::string listed;
  for (const std::string& file : files)
    listed += (listed.empty() ? "\"" : ", \"") + file.substr(file.find_last_of('/') + 1) + "\"";
  throw EScError::CreateFmt("The files %s of the folder are spellings of the name \"%s\" and none is exactly it: "
                            "rename or remove all but one",
                            {listed, name}, seDuplicateObjName);
}

// The container text as a user's file holds it: lines of 64 bytes, each ended by a line feed (as
// SaveItemToStream writes it).
std::string ContainerLines(std::span<const uint8_t> text) {
  constexpr size_t kWidth = 64;
  std::string lines;
  lines.reserve(text.size() + text.size() / kWidth + 1);
  for (size_t at = 0; at < text.size(); at += kWidth) {
    lines.append(reinterpret_cast<const char*>(text.data()) + at, std::min(kWidth, text.size() - at));
    lines += '\n';
  }
  return lines;
}

// Whether what is at path is the file that `file` was (device and inode).
bool IsFile(const std::string& path, const struct stat& file) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

// Refuses a file name (without a folder) that the folder holds but the temporary file of its
// writer (".<file name>.<16 hex digits>.tmp") would not, with the error an add of it meets: a
// rename to it would leave an item that is never saved again.
void CheckWritableFileName(const std::string& folder, const std::string& fileName) {
  long limit = ::pathconf(FolderOrCurrent(folder).c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  if (platform::UniqueSiblingName(fileName, std::string(kTemporaryExt)).size() > static_cast<size_t>(limit))
    EOSError::Raise(ErrorFromErrno(ENAMETOOLONG));
}

// Whether the file holds secret material: a user record or a private key.
bool IsSecretItem(TScStorageItem& item) {
  if (dynamic_cast<TScUser*>(&item) != nullptr) return true;
  auto* key = dynamic_cast<TScKey*>(&item);
  return key != nullptr && key->GetIsPrivate();
}

// A key record of the container: kind 1, the private flag, then an SSH2 private-key blob or
// an SSH public-key blob.
void LoadContainerKey(TScKey& key, const TBytes& record) {
  std::lock_guard guard(key.GetLock());
  key.SetReady(false);
  try {
    TSSHDataReader reader(record);
    if (reader.ReadByte() != kContainerKeyKind) throw EScError(seWrongDataFormat);
    const bool isPrivate = reader.ReadBoolean();
    TBytes blob = reader.ReadAll();
    platform::SecureWipeOnExit wipeBlob(blob);
    if (isPrivate)
      key.ImportSSH2PrivateKey(blob, "");
    else
      key.ImportSSHPublicKey(blob);
  } catch (...) {
    key.SetReady(false);
    throw;
  }
  key.CheckNotBroken();
}

// Writes a new file in one step without replacing one of its name: the content goes to a file of a
// unique name beside it, flushed, and is renamed into place only where no file is; a file there
// (another storage object or process stored the name) raises seObjectAlreadyExists.
void CreateNewFile(const std::string& path, std::span<const uint8_t> data, int mode, const std::string& name) {
  const std::string temporary = platform::UniqueSiblingName(path, ".tmp");
  try {
    platform::FileStream file(temporary, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive,
                              platform::FileCreation::CreateNew, mode);
    file.Write(data.data(), static_cast<int64_t>(data.size()));
    file.Flush();
  } catch (...) {
    platform::DeleteFile(temporary);
    throw;
  }
  const int code = platform::RenameFile(temporary, path);
  if (code != 0) {
    platform::DeleteFile(temporary);
    if (code == kErrorFileExists) throw EScError::CreateFmt(seObjectAlreadyExists, {name});
    EOSError::Raise(code);
  }
  platform::FlushFolderOf(path);
}

}  // namespace

const TClassInfo TScFileStorage::ClassInfo{"TScFileStorage", &TScStorage::ClassInfo};

TScFileStorage::~TScFileStorage() { platform::SecureWipe(password_); }

void TScFileStorage::AssignTo(TScFileStorage& dest) const {
  if (&dest == this) return;
  TScSymmetricAlgorithm algorithm;
  std::string password;
  std::string path;
  std::string exts[4];
  bool readOnly;
  {
    std::lock_guard guard(GetLock());
    algorithm = algorithm_;
    password = password_;
    path = path_;
    std::copy(std::begin(exts_), std::end(exts_), std::begin(exts));
    readOnly = GetReadOnly();
  }
  dest.SetReadOnlyField(readOnly);
  dest.SetAlgorithm(algorithm);
  dest.SetPassword(std::move(password));
  dest.SetPath(path);
  for (int i = 0; i < 4; ++i) dest.SetExt(i, exts[i]);
}

TScSymmetricAlgorithm TScFileStorage::GetAlgorithm() const {
  std::lock_guard guard(GetLock());
  return algorithm_;
}

void TScFileStorage::SetAlgorithm(TScSymmetricAlgorithm value) {
  std::lock_guard guard(GetLock());
  algorithm_ = value;
}

std::string TScFileStorage::GetPassword() const {
  std::lock_guard guard(GetLock());
  return password_;
}

void TScFileStorage::SetPassword(std::string value) {
  std::lock_guard guard(GetLock());
  platform::SecureWipe(password_);
  password_ = std::move(value);
  platform::SecureWipe(value);
}

std::string TScFileStorage::GetPath() const {
  std::lock_guard guard(GetLock());
  return path_;
}

void TScFileStorage::SetPath(const std::string& value) {
  {
    std::lock_guard guard(GetLock());
    if (value == path_) return;
    path_ = Trimmed(value);
  }
  Invalidate();
}

std::string TScFileStorage::Ext(int index) const {
  std::lock_guard guard(GetLock());
  return exts_[index];
}

void TScFileStorage::SetExt(int index, const std::string& value) {
  {
    std::lock_guard guard(GetLock());
    if (value == exts_[index]) return;
    std::string ext = Trimmed(value);
    if (ext.empty()) throw EScError(seEmptyFileExtension);
    exts_[index] = std::move(ext);
  }
  Invalidate();
}

std::string TScFileStorage::ExtFor(const TClassInfo& itemClass) const {
  const int index = KindIndex(itemClass);
  if (index < 0) throw EScError::CreateFmt(seInvalidObjectClass, {"TScStorageItem", itemClass.Name});
  std::string ext = Trimmed(Ext(index));
  if (ext.empty()) throw EScError(seEmptyFileExtension);
  return ext;
}

std::string TScFileStorage::GetFullPath() const {
  std::string path = GetPath();
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.empty() && path[0] == '.') {
    std::string start = GetStartupFolder();
    if (start.empty() || start.back() != '/') start += '/';
    path = start + path;
  }
  return path;
}

std::string TScFileStorage::FileOf(const std::string& folder, const std::string& name, const std::string& ext) const {
  platform::ResolveNameInFolder(folder, name);
  const std::string own = OwnFile(folder, name, ext);
  return own.empty() ? platform::JoinPath(folder, name + "." + ext) : own;
}

std::string TScFileStorage::ItemFolder(const TScStorageItem& item, bool createFolder) const {
  const std::string name = item.GetItemName();
  if (name.empty()) throw EScError(seNullName);
  ExtFor(item.ClassType());
  const std::string folder = GetFullPath();
  platform::ResolveNameInFolder(folder, name);
  if (createFolder) {
    const std::string own = OwnFolder(folder);
    std::error_code error;
    if (!own.empty() && !platform::DirectoryExists(own)) {
      std::filesystem::create_directories(own, error);
      if (error) EOSError::Raise(ErrorFromErrno(error.value()));
    }
  }
  return folder;
}

std::string TScFileStorage::GetFileName(const TScStorageItem& item, bool createFolder) const {
  const std::string folder = ItemFolder(item, createFolder);
  return FileOf(folder, item.GetItemName(), ExtFor(item.ClassType()));
}

void TScFileStorage::LoadItem(TScStorageItem& item) {
  const std::string fileName = GetFileName(item, false);
  std::vector<uint8_t> data = platform::LoadFile(fileName, platform::FileShare::DenyWrite);
  platform::SecureWipeOnExit wipeData(data);
  if (data.empty()) RaiseNotFound(item);
  std::string text(data.begin(), data.end());
  std::istringstream stream(text);
  WipeBytes(text);
  TScSymmetricAlgorithm algorithm;
  std::string password;
  {
    std::lock_guard guard(GetLock());
    algorithm = algorithm_;
    password = password_;
  }
  try {
    LoadItemFromStream(stream, item, algorithm, password);
  } catch (...) {
    platform::SecureWipe(password);
    throw;
  }
  platform::SecureWipe(password);
}

void TScFileStorage::SaveItem(TScStorageItem& item) { WriteItemFile(item, false); }

void TScFileStorage::SaveNewItem(TScStorageItem& item) { WriteItemFile(item, true); }

void TScFileStorage::WriteItemFile(TScStorageItem& item, bool mustBeNew) {
  ItemFolder(item, true);  // the name checked and the folder made
  std::ostringstream stream;
  std::string password = GetPassword();
  SaveItemToStream(stream, item, GetAlgorithm(), password, GetStoreUserPassword());
  platform::SecureWipe(password);
  std::string text = stream.str();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const int mode = IsSecretItem(item) ? kSecretFileMode : -1;
  try {
    // The folder as it is under the lock decides whether the name is taken.
    const std::string folder = GetFullPath();
    const platform::FolderLock lock(FolderOrCurrent(folder), kLockFileName, platform::FolderLock::Mode::Exclusive);
    const std::string name = item.GetItemName();
    const std::string ext = ExtFor(item.ClassType());
    if (mustBeNew && !IdentityFiles(folder, name, ext).empty()) throw EScError::CreateFmt(seObjectAlreadyExists, {name});
    const std::string own = mustBeNew ? std::string() : OwnFile(folder, name, ext);
    const std::string fileName = own.empty() ? platform::JoinPath(folder, name + "." + ext) : own;
    if (mustBeNew)
      CreateNewFile(fileName, bytes, mode, name);
    else
      platform::ReplaceFile(fileName, bytes, mode);
  } catch (...) {
    WipeBytes(text);
    throw;
  }
  WipeBytes(text);
}

void TScFileStorage::DeleteItem(TScStorageItem& item) {
  const std::string name = item.GetItemName();
  if (name.empty()) throw EScError(seNullName);
  const std::string ext = ExtFor(item.ClassType());
  const std::string folder = GetFullPath();
  platform::ResolveNameInFolder(folder, name);
  // The look-up of the file and its removal are one step against the folder's other writers (a
  // rename in between would move the file from under the removal). A folder that is not there
  // holds no file.
  if (!platform::DirectoryExists(FolderOrCurrent(folder))) return;
  const platform::FolderLock lock(FolderOrCurrent(folder), kLockFileName, platform::FolderLock::Mode::Exclusive);
  const std::string path = OwnFile(folder, name, ext);
  if (path.empty()) return;
  const int code = platform::DeleteFile(path);
  // A removal reported failed is judged by the folder.
  if (code != 0 && code != kErrorFileNotFound && code != ENOTDIR && platform::FileExists(path)) EOSError::Raise(code);
  platform::FlushFolderOf(path);
}

void TScFileStorage::RenameItem(TScStorageItem& item, const std::string& newName, bool mustExist) {
  const std::string oldName = item.GetItemName();
  if (oldName.empty() || newName.empty()) throw EScError(seNullName);
  const std::string ext = ExtFor(item.ClassType());
  const std::string folder = GetFullPath();
  platform::ResolveNameInFolder(folder, newName);
  // A folder that is not there holds no file to move.
  std::optional<platform::FolderLock> lock;
  if (platform::DirectoryExists(FolderOrCurrent(folder)))
    lock.emplace(FolderOrCurrent(folder), kLockFileName, platform::FolderLock::Mode::Exclusive);
  const std::string oldPath = OwnFile(folder, oldName, ext);
  if (oldPath.empty()) {
    if (mustExist) RaiseNotFound(item);
    return;
  }
  // Another item of the new name's identity refuses it; the item's own file is renamed to
  // another spelling of its name (a change of letter case).
  for (const std::string& path : IdentityFiles(folder, newName, ext))
    if (path != oldPath) throw EScError::CreateFmt(seObjectAlreadyExists, {newName});
  const std::string newPath = platform::JoinPath(folder, newName + "." + ext);
  if (newPath == oldPath) return;
  CheckWritableFileName(folder, newName + "." + ext);
  if (dynamic_cast<TScUser*>(&item) != nullptr) {
    RenameUserFile(oldPath, oldName, newPath, newName);
    return;
  }
  const int code = platform::RenameFile(oldPath, newPath);  // never over a file that appeared meanwhile
  if (code != 0) EOSError::Raise(code);
  platform::FlushFolderOf(newPath);
}

void TScFileStorage::RenameUserFile(const std::string& oldPath, const std::string& oldName, const std::string& newPath,
                                    const std::string& newName) {
  // A user's record holds its name, which a load compares: the record is written anew under the new
  // name (sealed under this storage's password), as a new file beside the old, which then goes. A
  // record that is not the old name's (a user file copied under another's name) is refused.
  std::vector<uint8_t> data = platform::LoadFile(oldPath, platform::FileShare::DenyWrite);
  platform::SecureWipeOnExit wipeData(data);
  struct stat renamed {};
  if (::lstat(oldPath.c_str(), &renamed) != 0) EOSError::Raise(ErrorFromErrno(errno));
  if (!IsItemContainer(data)) throw EScError(seWrongDataFormat);
  std::string password = GetPassword();
  const TScSymmetricAlgorithm algorithm = GetAlgorithm();
  std::string text;
  try {
    TBytes record = OpenItemContainer(data, algorithm, password);
    platform::SecureWipeOnExit wipeRecord(record);
    TBytes renamedRecord = TScUser::RecordRenamed(record, oldName, newName);
    platform::SecureWipeOnExit wipeRenamed(renamedRecord);
    TBytes sealed = SealItemContainer(renamedRecord, algorithm, password);
    platform::SecureWipeOnExit wipeSealed(sealed);
    text = ContainerLines(sealed);
  } catch (...) {
    platform::SecureWipe(password);
    throw;
  }
  platform::SecureWipe(password);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // The rename is judged by the folder: it is reported failed only where the folder is left with the
  // old file alone, and done wherever the new file is in place (its flush failing after it).
  try {
    CreateNewFile(newPath, bytes, kSecretFileMode, newName);
  } catch (const EScError&) {
    WipeBytes(text);
    throw;  // another writer's file under the new name
  } catch (...) {
    WipeBytes(text);
    // Under the folder's lock a file under the new name is the one just written.
    if (!platform::FileExists(newPath)) throw;
  }
  WipeBytes(text);
  // A removal reported failed is judged by the folder; one that failed takes the new file back
  // (one that cannot leaves the user under both names: the new one loads it, the rename is done).
  const int code = platform::DeleteFile(oldPath);
  if (code != 0 && IsFile(oldPath, renamed)) {
    platform::DeleteFile(newPath);
    if (!platform::FileExists(newPath)) {
      try {
        platform::FlushFolderOf(newPath);
      } catch (const Exception&) {
        // The failure reported is the removal's.
      }
      EOSError::Raise(code);
    }
  }
  try {
    platform::FlushFolderOf(oldPath);
  } catch (const Exception&) {
    // The folder has the user under its new name alone.
  }
}

void TScFileStorage::GetNames(const TScStorageItemClass& itemClass, std::vector<std::string>& names) {
  const std::string folder = GetFullPath();
  if (!folder.empty() && !platform::DirectoryExists(folder)) return;
  const std::string ext = ExtFor(itemClass.GetClassInfo());
  if (!GetReadOnly()) RemoveDeadWritersFiles(folder, ext);
  const std::string suffix = "." + ext;
  // Each file is an item, also where another program made several spellings of one name: each
  // loads its own file (OwnFile), and a look-up of another spelling is refused (the list's).
  std::vector<std::string> files = platform::ListFilesEndingWith(folder, suffix);
  std::sort(files.begin(), files.end());
  std::unordered_set<std::string> listed(names.begin(), names.end());
  for (const std::string& file : files) {
    const size_t dot = file.find_last_of('.');
    if (dot == std::string::npos || AsciiLower(std::string_view(file).substr(dot)) != suffix) continue;
    std::string name = file.substr(0, dot);
    if (listed.insert(name).second) names.push_back(std::move(name));
  }
}

void TScFileStorage::DeleteStorage() {
  CheckReadOnly();
  const std::string folder = GetFullPath();
  const TScStorageItemClass* classes[] = {
      &TScStorageItemClassOf<TScKey>::Instance(), &TScStorageItemClassOf<TScUser>::Instance(),
      &TScStorageItemClassOf<TScCertificate>::Instance(), &TScStorageItemClassOf<TScCRL>::Instance()};
  for (const TScStorageItemClass* itemClass : classes) {
    std::vector<std::string> names;
    ReadNames(*itemClass, names);
    const std::string ext = ExtFor(itemClass->GetClassInfo());
    for (const std::string& name : names) {
      try {
        platform::DeleteFile(FileOf(folder, name, ext));
      } catch (const std::exception&) {
        // A name the folder cannot hold has no file to delete.
      }
    }
  }
  platform::DeleteFile(platform::JoinPath(FolderOrCurrent(folder), kLockFileName));
  const std::string own = OwnFolder(folder);
  if (!own.empty()) ::rmdir(own.c_str());
  Invalidate();
}

void TScFileStorage::LoadItemFromStream(std::istream& stream, TScStorageItem& item, TScSymmetricAlgorithm algorithm,
                                        std::string_view password) {
  stream.clear();
  const std::streampos start = stream.tellg();
  std::string data{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  const auto wipeData = [&] { WipeBytes(data); };
  if (data.size() < 5) {
    wipeData();
    throw EScError(seWrongDataFormat);
  }
  if (item.GetLoading()) {
    wipeData();
    return;
  }
  const TScItemLoading loading(item);
  const auto rewind = [&] {
    stream.clear();
    stream.seekg(start);
  };
  try {
    if (auto* certificate = dynamic_cast<TScCertificate*>(&item)) {
      rewind();
      certificate->ImportFromStream(stream);
    } else if (auto* crl = dynamic_cast<TScCRL*>(&item)) {
      rewind();
      crl->ImportFromStream(stream);
    } else {
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      auto* key = dynamic_cast<TScKey*>(&item);
      auto* user = dynamic_cast<TScUser*>(&item);
      if (!IsItemContainer(bytes)) {
        if (key == nullptr) throw EScError(seWrongDataFormat);
        rewind();
        key->ImportFrom(stream, password);
      } else {
        TBytes record = OpenItemContainer(bytes, algorithm, password);
        platform::SecureWipeOnExit wipeRecord(record);
        if (key != nullptr)
          LoadContainerKey(*key, record);
        else if (user != nullptr)
          user->LoadFromBytes(record);
        else
          throw EScError(seInvalidInputArgs);
      }
    }
  } catch (...) {
    wipeData();
    throw;
  }
  wipeData();
}

void TScFileStorage::SaveItemToStream(std::ostream& stream, TScStorageItem& item, TScSymmetricAlgorithm algorithm,
                                      std::string_view password, bool storeUserPassword) {
  if (!item.GetReady()) throw EScError::CreateFmt(seObjNotReady, {item.ClassName()});
  if (auto* key = dynamic_cast<TScKey*>(&item)) {
    if (key->GetIsPrivate())
      key->ExportTo(stream, false, password, algorithm, kfPKCS8Encrypted, "");
    else
      key->ExportTo(stream, true, "", algorithm, kfPEM, "");
  } else if (auto* certificate = dynamic_cast<TScCertificate*>(&item)) {
    certificate->ExportToStream(stream, true);
  } else if (auto* crl = dynamic_cast<TScCRL*>(&item)) {
    crl->ExportToStream(stream, true);
  } else if (auto* user = dynamic_cast<TScUser*>(&item)) {
    TBytes record = storeUserPassword ? user->SaveToBytes() : user->SaveToBytes(false);
    platform::SecureWipeOnExit wipeRecord(record);
    TBytes text = SealItemContainer(record, algorithm, password);
    user->WriteLines(stream, text, 64, false);
  } else {
    throw EScError(seInvalidInputArgs);
  }
}

}  // namespace zbx::secure
