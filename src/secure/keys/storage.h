#pragma once
// TScStorage, the abstract container of keys, users, certificates and revocation lists: it hands
// out one list per kind (made on first use) and guards the descendants' operations with its lock
// and the read-only refusal. The memory, file and system-store storages descend from it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/class_info.h"
#include "secure/keys/ssh_connection_info.h"
#include "secure/keys/storage_list.h"

namespace zbx::secure {

class TScKey;

// Refuses, with EOSError kErrorInvalidName, an item name holding a control character (U+0000 to
// U+001F, U+007F to U+009F): storages keep names as file names or as lines beside the data (the
// friendly names of a certificate store), where such a name would not read back as itself.
void CheckItemNameCharacters(std::string_view name);

class TScStorage : public IClassTyped {
public:
  static const TClassInfo ClassInfo;

  TScStorage() = default;
  TScStorage(const TScStorage&) = delete;
  TScStorage& operator=(const TScStorage&) = delete;
  // Frees the lists and their loaded items.
  virtual ~TScStorage();

  const TClassInfo& ClassType() const override { return ClassInfo; }
  const char* ClassName() const { return ClassType().Name; }

  // The lists, each made and filled with the stored names on first use. A list and the items it
  // hands out stay valid until Invalidate; the *List forms hand out a reference of the caller's
  // own, which keeps the list whole (and able to find and load items) for as long as it is held.
  // A storage without users or revocation lists raises in UserList and CRLList.
  TScKeyList* GetKeys() { return KeyList().Get(); }
  TScUserList* GetUsers() { return UserList().Get(); }
  TScCertificateList* GetCertificates() { return CertificateList().Get(); }
  TScCRLList* GetCRLs() { return CRLList().Get(); }
  Ref<TScKeyList> KeyList() { return ListOf(keys_); }
  virtual Ref<TScUserList> UserList() { return ListOf(users_); }
  Ref<TScCertificateList> CertificateList() { return ListOf(certificates_); }
  virtual Ref<TScCRLList> CRLList() { return ListOf(crls_); }

  // Lets the four lists go; the next access makes them anew from the storage. A list or item that
  // someone holds by a reference stays whole for as long as it is held; the lists let their items
  // go, so that what a check, a connection or a lookup holds is freed when it lets it go.
  virtual void Invalidate();

  bool GetReadOnly() const { return readOnly_.load(); }
  // A change of the value invalidates the lists.
  void SetReadOnly(bool value);
  bool GetStoreUserPassword() const { return storeUserPassword_.load(); }
  void SetStoreUserPassword(bool value) { storeUserPassword_.store(value); }

  // The checks of an SSH server that authenticates users against this storage. The storage's own
  // answer (the named user exists and its stored password hash, or its public key, matches) is
  // handed to the event when one is assigned, which may change it.
  using TScCheckUserPass =
      std::function<void(TScStorage* sender, const TScSSHClientInfo& clientInfo, const std::string& password, bool& accept)>;
  using TScCheckUserKey =
      std::function<void(TScStorage* sender, const TScSSHClientInfo& clientInfo, TScKey* key, bool& accept)>;
  TScCheckUserPass OnCheckUserPass;
  TScCheckUserKey OnCheckUserKey;
  bool CheckUserPass(const TScSSHClientInfo& clientInfo, const std::string& password);
  bool CheckUserKey(const TScSSHClientInfo& clientInfo, TScKey* key);

  // seChangingReadOnlyStorage on a read-only storage.
  void CheckReadOnly() const;
  // Refuses a read-only storage; descendants that keep changes in memory write them here.
  virtual void Flush();
  // Removes everything stored.
  virtual void DeleteStorage() = 0;

  // Free notification: a holder of a reference registers a handler under its own key; the
  // destructor calls each handler (with this storage) so the holder forgets the reference. What a
  // handler raises goes no further. A removal while the destructor calls the key's handler on
  // another thread waits for the handler to return, so a holder freed after its removal is never
  // called; one from within a handler (on the destructor's thread) does not wait.
  void AddFreeNotification(const void* key, std::function<void(TScStorage* storage)> handler);
  void RemoveFreeNotification(const void* key);
  // The removal for a holder that keeps its storage in `storage` and whose handler sets it to
  // nullptr (or to another storage): the pointer is read and the key removed in one step against
  // every storage's destructor, so a storage freed meanwhile is never reached. Also waits for a
  // handler of the key under way, also one that has already set `storage` to nullptr.
  static void RemoveFreeNotification(const std::atomic<TScStorage*>& storage, const void* key);

  // The guarded entries through which the lists reach the descendant's operations. Changes are
  // refused on a read-only storage before the lock is taken, and so is a name CheckItemNameCharacters
  // refuses (the item's at a write, the new one at a rename).
  void ReadItem(TScStorageItem& item);
  void WriteItem(TScStorageItem& item);
  // The same for an item new to its list: what is stored under the name is not replaced.
  void WriteNewItem(TScStorageItem& item);
  void RemoveItem(TScStorageItem& item);
  void ChangeItemName(TScStorageItem& item, const std::string& newName, bool mustExist);
  // names := the names stored for the kind, each once.
  void ReadNames(const TScStorageItemClass& itemClass, std::vector<std::string>& names);

protected:
  // Fill item from what is stored under its name, or raise (seObjectNotFound for none).
  virtual void LoadItem(TScStorageItem& item) = 0;
  // Store item under its name, replacing what is there.
  virtual void SaveItem(TScStorageItem& item) = 0;
  // Store an item new to its list; a storage that others may share (a folder) raises
  // seObjectAlreadyExists when something is stored under the name already. By default SaveItem.
  virtual void SaveNewItem(TScStorageItem& item) { SaveItem(item); }
  virtual void DeleteItem(TScStorageItem& item) = 0;
  // A missing entry raises only when mustExist.
  virtual void RenameItem(TScStorageItem& item, const std::string& newName, bool mustExist) = 0;
  // Appends the name of every stored item of itemClass.
  virtual void GetNames(const TScStorageItemClass& itemClass, std::vector<std::string>& names) = 0;

  // seObjectNotFound '<class> "<name>" not found'.
  [[noreturn]] static void RaiseNotFound(const TScStorageItem& item);

  std::recursive_mutex& GetLock() const { return lock_; }
  // The read-only flag set without invalidating the lists (copying a storage's settings).
  void SetReadOnlyField(bool value) { readOnly_.store(value); }

private:
  // The list is made and filled outside the storage lock (filling takes the list's lock and
  // then the storage's) and published under it; a list another thread published first wins.
  template <class L>
  Ref<L> ListOf(Ref<L>& list) {
    {
      std::lock_guard guard(lock_);
      if (list) return list;
    }
    Ref<L> made = MakeShared<L>(this);
    made->Refresh();
    std::unique_lock guard(lock_);
    if (!list) list = made;
    Ref<L> result = list;
    guard.unlock();
    return result;  // an unused list is freed with made, outside the lock
  }

  mutable std::recursive_mutex lock_;
  Ref<TScKeyList> keys_;
  Ref<TScUserList> users_;
  Ref<TScCertificateList> certificates_;
  Ref<TScCRLList> crls_;
  std::atomic<bool> readOnly_{false};
  std::atomic<bool> storeUserPassword_{true};
  // Under the process-wide notification lock (storage.cpp), which outlives every storage.
  std::vector<std::pair<const void*, std::function<void(TScStorage*)>>> freeNotifications_;
};

}  // namespace zbx::secure
