#pragma once
// TScStorageList, the list of the items of one kind that a storage hands out, and its four
// kinds (keys, users, certificates, revocation lists). A list knows the name of every item of
// its storage and makes and loads an item object only when it is asked for it. A list holds one
// reference to each item it loaded and lets them go when it is freed or cleared; the *Ref look-ups
// hand out references of their own, which keep an item whole for as long as they are held.
// Locks are taken list, then item, then storage.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "secure/keys/certificate_status.h"
#include "secure/keys/storage_item.h"

namespace zbx {
class TProxyOptions;
}

namespace zbx::secure {

class TScDistinguishedName;
class TScStorage;

// The item kinds a storage keeps.
enum class TScStorageItemKind : uint8_t { Key, User, Certificate, CRL };

// Sets the class whose items the lists of kind make; the module that defines the kind calls it
// at start-up (nullptr unsets it). A list whose kind has no class raises seNotOverriddenMethod.
void SetStorageItemClass(TScStorageItemKind kind, const TScStorageItemClass* itemClass);

// Implemented by the certificate kind: the subject name FindCertificateBySubject compares.
class IScSubjectNamed {
public:
  // Counted: the name stays whole while held, though the item's content is replaced meanwhile.
  virtual std::shared_ptr<const TScDistinguishedName> GetSubjectName() = 0;

protected:
  ~IScSubjectNamed() = default;
};

// A counted reference to item as a T; empty when there is none or it is of another class.
template <class T>
Ref<T> RefAs(const Ref<TScStorageItem>& item) {
  return Ref<T>::Share(dynamic_cast<T*>(item.Get()));
}

class TScStorageList : public TScCounted {
public:
  explicit TScStorageList(TScStorage* storage) : storage_(storage) {}
  // Lets the loaded items go (ClearCache).
  ~TScStorageList() override;

  virtual const TScStorageItemClass& GetItemClass() const = 0;
  // The default file extension of the kind.
  virtual const char* GetItemExtension() const = 0;

  TScStorage* GetStorage() const { return storage_; }
  int32_t GetCount() const;
  // The item of entry index, made and loaded from the storage when it is not loaded; an index
  // outside the list raises the list's index error.
  // The item stays the list's: it is valid until the list lets it go (ClearCache, Refresh, the
  // storage's Invalidate, or the list freed). GetItemRef hands out a reference of the caller's own.
  TScStorageItem* GetItem(int32_t index);
  Ref<TScStorageItem> GetItemRef(int32_t index);
  // The item named name, loaded; nullptr when there is none. Names are compared by their
  // identity (platform::NameIdentity), the one rule of every storage for which names are one item:
  // the entry of exactly the name, else the one entry of its identity. Where another program stored
  // several spellings of one name (files of a folder), a spelling that is none of them raises
  // seDuplicateObjName naming them. As with GetItem, FindByNameRef hands out a reference of the
  // caller's own.
  TScStorageItem* FindByName(std::string_view name);
  Ref<TScStorageItem> FindByNameRef(std::string_view name);
  int32_t IndexOfItem(const TScStorageItem* item) const;
  // The name of entry index.
  std::string GetName(int32_t index) const;

  // Adds item (of the list's class) under its name and writes it to the storage; the list owns
  // it from then on. An item taken from another list leaves a copy in that list. With
  // checkDuplicates the name, new to the list, is new to the storage too: a file storage raises
  // seObjectAlreadyExists when another storage object or process stored an item of that name since
  // the list was read. Without, what is stored under the name is replaced (a refreshed revocation
  // list in place of the one stored).
  void Add(TScStorageItem* item, bool checkDuplicates = true);
  // Deletes item from the storage and the list; the list's reference passes to the caller (who
  // lets it go with Release, or deletes the item when nobody else holds one). Answers whether it
  // did: false (nothing deleted, no reference passed) for nullptr or an item the list does not hold,
  // also one another thread removed first, so the pattern is `if (list->Remove(item)) item->Release();`.
  [[nodiscard]] bool Remove(TScStorageItem* item);
  // A name the list has is refused (seDuplicateObjName) unless it is the item's own: a change of
  // letter case or of another spelling of the same identity is a rename.
  void Rename(TScStorageItem* item, const std::string& newName);
  // Lets every loaded item go (detached from the list first: one still held lives on without a
  // list) and forgets the names; the storage is not touched.
  void ClearCache();
  // Deletes every item from the storage and the list.
  void DeleteAll();
  // Reads the names again from the storage (not for a memory storage, whose lists are it).
  void Refresh();
  // seObjNameMissing for an empty name in a list with a storage, and there CheckItemNameCharacters;
  // with checkDuplicates, seDuplicateObjName for a name the list has (by identity).
  void CheckName(std::string_view name, bool checkDuplicates) const;

  // Writes the item; the first save of one made with the list and named afterwards goes through
  // SaveNewItem.
  void SaveItem(TScStorageItem* item);
  // For an item whose name the list does not have: the storage keeps what it holds under it.
  void SaveNewItem(TScStorageItem* item);
  void LoadItem(TScStorageItem* item);
  void DeleteItem(TScStorageItem* item);
  void RenameItem(TScStorageItem* item, const std::string& newName, bool mustExist);
  virtual void NotifyStorage();

  std::recursive_mutex& GetLock() const { return lock_; }

protected:
  const TScStorageItemClass& ItemClassOf(TScStorageItemKind kind) const;

private:
  struct Entry {
    std::string name;
    std::string identity;  // platform::NameIdentity of the name
    TScStorageItem* item;  // one reference held; nullptr while not loaded
  };

  friend class TScStorageItem;

  // FindByName's entry, or -1.
  int32_t IndexOfName(std::string_view name) const;
  // Whether an entry but `except` has a name of name's identity.
  bool HasIdentity(std::string_view name, int32_t except) const;
  void Append(std::string name, TScStorageItem* item);
  // The entry of item set to nullptr (the item leaves the list, the name stays).
  void ForgetItem(const TScStorageItem* item);
  void CheckIndex(int32_t index) const;

  TScStorage* storage_;
  mutable std::recursive_mutex lock_;
  std::vector<Entry> names_;
};

class TScKeyList : public TScStorageList {
public:
  using TScStorageList::TScStorageList;
  const TScStorageItemClass& GetItemClass() const override { return ItemClassOf(TScStorageItemKind::Key); }
  const char* GetItemExtension() const override { return "key"; }
};

class TScUserList : public TScStorageList {
public:
  using TScStorageList::TScStorageList;
  const TScStorageItemClass& GetItemClass() const override { return ItemClassOf(TScStorageItemKind::User); }
  const char* GetItemExtension() const override { return "usr"; }
};

class TScCertificateList : public TScStorageList {
public:
  using TScStorageList::TScStorageList;
  const TScStorageItemClass& GetItemClass() const override {
    return ItemClassOf(TScStorageItemKind::Certificate);
  }
  const char* GetItemExtension() const override { return "crt"; }

  TScStorageItem* GetCertificate(int32_t index) { return GetItem(index); }
  TScStorageItem* FindCertificate(std::string_view name) { return FindByName(name); }
  // The first item in list order (each loaded) whose subject name equals name; nullptr.
  TScStorageItem* FindCertificateBySubject(const TScDistinguishedName& name);
  // Every item whose subject name equals name, in list order (each loaded), each held by a
  // reference of the caller's.
  std::vector<Ref<TScStorageItem>> FindCertificatesBySubject(const TScDistinguishedName& name);
};

class TScCRLList : public TScStorageList {
public:
  using TScStorageList::TScStorageList;
  const TScStorageItemClass& GetItemClass() const override { return ItemClassOf(TScStorageItemKind::CRL); }
  const char* GetItemExtension() const override { return "crl"; }

  TScStorageItem* FindCRL(std::string_view name) { return FindByName(name); }
  // The lower-case hexadecimal SHA-1 of url's bytes: the name a list fetched from url is kept under.
  static std::string GetNameForURL(std::string_view url);
  // The list for a distribution point: cached in storage or the global revocation-list storage (or,
  // with neither holding it, kept in memory from an earlier check until its NextUpdate),
  // downloaded (when allowed, replacing the cached copies; one download shared by the lookups of
  // an address under way), each of its first kMaxCRLAddressesPerPoint http(s) addresses (the
  // scheme in any case) tried in turn until one gives a list, or asked of onObtainCRL. A list
  // from a storage or a download is a free-standing copy shared with the caller, so that a later
  // replacement in the storages never frees it under a reader; empty when none was found.
  static void ObtainCRL(IClassTyped* sender, TScStorage* storage, bool allowDownload, const TProxyOptions* proxyOptions,
                        const TScObtainCRLEvent& onObtainCRL, const TScGeneralNames& distributionPointName, bool update,
                        TScCRLRef& crl);
};

}  // namespace zbx::secure
