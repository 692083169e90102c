#pragma once
// TScFileStorage: a storage that keeps each item in a file of one folder, named after the item
// with an extension per kind. Keys are PEM key files (private keys as encrypted PKCS #8 under
// the storage password, the empty one when none is set), certificates and revocation lists
// PEM files, users the storage's container (item_container.h). Key files that other programs
// drop into the folder load too. Item names never reach outside the folder; files are
// written in one step, and the file of an item new to its list never replaces one; files holding
// private keys or user records have mode 0600.
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "secure/base/shared_types.h"
#include "secure/keys/storage.h"

namespace zbx::secure {

class TScFileStorage : public TScStorage {
public:
  static const TClassInfo ClassInfo;

  TScFileStorage() = default;
  // Wipes the password.
  ~TScFileStorage() override;

  const TClassInfo& ClassType() const override { return ClassInfo; }

  // Copies the read-only flag (without invalidation), the cipher and the password, and sets
  // the path and the extensions through dest's setters.
  void AssignTo(TScFileStorage& dest) const;

  TScSymmetricAlgorithm GetAlgorithm() const;
  void SetAlgorithm(TScSymmetricAlgorithm value);
  std::string GetPassword() const;
  // The old password is wiped.
  void SetPassword(std::string value);
  std::string GetPath() const;
  // Trimmed; a change invalidates the lists. "\" counts as a path delimiter, and a path that
  // begins with "." lies in the start-up folder (startup_folder.h).
  void SetPath(const std::string& value);
  std::string GetKeyExt() const { return Ext(0); }
  std::string GetUserExt() const { return Ext(1); }
  std::string GetCertificateExt() const { return Ext(2); }
  std::string GetCRLExt() const { return Ext(3); }
  // Trimmed; empty raises seEmptyFileExtension and keeps the old value; a change invalidates.
  void SetKeyExt(const std::string& value) { SetExt(0, value); }
  void SetUserExt(const std::string& value) { SetExt(1, value); }
  void SetCertificateExt(const std::string& value) { SetExt(2, value); }
  void SetCRLExt(const std::string& value) { SetExt(3, value); }

  // The folder: the path, in the start-up folder when it begins with ".".
  std::string GetFullPath() const;
  // The item's file in the folder: the file of exactly its name, else the one file already there
  // whose name is another spelling of the item's (the same platform::NameIdentity), else the name
  // as given. Several such files and none of exactly its name (another program made them) raise
  // seDuplicateObjName naming them. An empty name raises seNullName; a name holding "/", "\" or
  // NUL, or "." or "..", raises the operating-system error 123. With createFolder the folder
  // (before a trailing "." component) and its parents are made.
  std::string GetFileName(const TScStorageItem& item, bool createFolder) const;

  // One item in the storage's file format, read from the stream's position to its end (fewer
  // than 5 bytes raise seWrongDataFormat) or written.
  static void LoadItemFromStream(std::istream& stream, TScStorageItem& item, TScSymmetricAlgorithm algorithm,
                                 std::string_view password);
  // A user's password is written only when storeUserPassword is set and the user's own list
  // allows it.
  static void SaveItemToStream(std::ostream& stream, TScStorageItem& item, TScSymmetricAlgorithm algorithm,
                               std::string_view password, bool storeUserPassword = true);

  // Deletes the files of every listed item and the folder (failures ignored), then invalidates.
  // Refused on a read-only storage.
  void DeleteStorage() override;

protected:
  void LoadItem(TScStorageItem& item) override;
  void SaveItem(TScStorageItem& item) override;
  // The file of an item new to its list is created, never replaced: seObjectAlreadyExists when
  // one of the name's identity is there (another storage object or process added it).
  void SaveNewItem(TScStorageItem& item) override;
  // Holds the folder's lock from the look-up of the file to its removal.
  void DeleteItem(TScStorageItem& item) override;
  // seObjectAlreadyExists when another item's file has the new name's identity; the item's own
  // file may take another spelling of its name. A name whose writer's temporary file the folder
  // cannot hold is refused as an add refuses it. A user's record, which holds its name, is
  // written anew under the new name (see RenameUserFile). A failed move raises the
  // operating-system error.
  void RenameItem(TScStorageItem& item, const std::string& newName, bool mustExist) override;
  void GetNames(const TScStorageItemClass& itemClass, std::vector<std::string>& names) override;

private:
  std::string Ext(int index) const;
  void SetExt(int index, const std::string& value);
  // The extension of the item kind (trimmed; seEmptyFileExtension when empty).
  std::string ExtFor(const TClassInfo& itemClass) const;
  // The item's file written in one step, replacing one of the name unless mustBeNew.
  void WriteItemFile(TScStorageItem& item, bool mustBeNew);
  // The folder of the item's file: the name and the extension checked (as GetFileName), the folder
  // made with createFolder.
  std::string ItemFolder(const TScStorageItem& item, bool createFolder) const;
  // The path of name's file in the folder (GetFileName's).
  std::string FileOf(const std::string& folder, const std::string& name, const std::string& ext) const;
  // The user file at oldPath written anew at newPath with its record under the new name, sealed
  // under the storage password, then removed (a new file never replaces one). A record that is not
  // oldName's raises seWrongDataFormat and moves nothing.
  void RenameUserFile(const std::string& oldPath, const std::string& oldName, const std::string& newPath,
                      const std::string& newName);

  TScSymmetricAlgorithm algorithm_ = saTripleDES_cbc;
  std::string password_;
  std::string path_ = ".";
  std::string exts_[4] = {"key", "usr", "crt", "crl"};
};

}  // namespace zbx::secure
