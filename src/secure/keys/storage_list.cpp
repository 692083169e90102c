// Storage lists: lazy loading of items by name, adding, moving, renaming and removing items with
// write-through to the storage, and the certificate and revocation-list look-ups.
#include "secure/keys/storage_list.h"

#include <array>
#include <atomic>

#include "access/hash_sha1.h"
#include "foundation/object_list.h"
#include "platform/name_identity.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/memory_storage.h"
#include "secure/keys/storage.h"

namespace zbx::secure {
namespace {

// One slot per TScStorageItemKind, indexed by its value (Key 0, User 1, Certificate 2, CRL 3). The
// slots are atomic, so a class set at start-up is read by any list on any thread without a lock.
// Each slot stays nullptr until its kind is set.
std::array<std::atomic<const TScStorageItemClass*>, 4> itemClasses{};

}  // namespace

void SetStorageItemClass(TScStorageItemKind kind, const TScStorageItemClass* itemClass) {
  itemClasses[static_cast<size_t>(kind)].store(itemClass);
}

// Every list's GetItemClass comes here, so Create, Add and Refresh on a list whose kind was never
// set all raise seNotOverriddenMethod.
const TScStorageItemClass& TScStorageList::ItemClassOf(TScStorageItemKind kind) const {
  const TScStorageItemClass* itemClass = itemClasses[static_cast<size_t>(kind)].load();
  if (itemClass == nullptr) throw EScError(seNotOverriddenMethod);
  return *itemClass;
}

TScStorageList::~TScStorageList() { ClearCache(); }

// Counts names, loaded or not: a list just refreshed has its full count and no item objects yet.
int32_t TScStorageList::GetCount() const {
  std::lock_guard guard(lock_);
  return static_cast<int32_t>(names_.size());
}

void TScStorageList::CheckIndex(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= names_.size()) RaiseListIndexError(index);
}

std::string TScStorageList::GetName(int32_t index) const {
  std::lock_guard guard(lock_);
  CheckIndex(index);
  return names_[static_cast<size_t>(index)].name;
}

TScStorageItem* TScStorageList::GetItem(int32_t index) {
  std::lock_guard guard(lock_);
  CheckIndex(index);
  Entry& entry = names_[static_cast<size_t>(index)];
  if (entry.item != nullptr) {
    // An entry can hold an item with no owner, such as the copy Add leaves behind, so the owner is
    // set again on each access.
    entry.item->ownerList_.store(this);
    return entry.item;
  }
  // Made without a list, because the constructor with a list would append a second entry under an
  // empty name.
  std::unique_ptr<TScStorageItem> made = GetItemClass().Create(nullptr);
  // The released pointer becomes the list's first reference, held by the entry from the next steps
  // on.
  TScStorageItem* item = made.release();
  {
    std::lock_guard itemGuard(item->lock_);
    item->ownerList_.store(this);
    item->itemName_ = entry.name;
  }
  entry.item = item;
  LoadItem(item);  // a failed load leaves the empty item in the entry
  return item;
}

Ref<TScStorageItem> TScStorageList::GetItemRef(int32_t index) {
  std::lock_guard guard(lock_);
  // The list lock is held until Share has added the caller's reference, so a ClearCache on another
  // thread cannot release the item in between.
  return Ref<TScStorageItem>::Share(GetItem(index));
}

// An exact spelling wins outright; otherwise a single entry of the same identity is the answer.
// For example, with "Key" and "KEY" listed and "key" asked, both match by identity and neither by
// spelling, so it raises. Callers hold lock_.
int32_t TScStorageList::IndexOfName(std::string_view name) const {
  const std::string identity = platform::NameIdentity(name);
  std::vector<size_t> spellings;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i].name == name) return static_cast<int32_t>(i);
    if (names_[i].identity == identity) spellings.push_back(i);
  }
  if (spellings.size() <= 1) return spellings.empty() ? -1 : static_cast<int32_t>(spellings.front());
  // Items another program stored under several spellings of the name, none of them this one.
  std::string listed;
  // Builds the quoted list, e.g. "Key", "KEY", for the message.
  for (size_t i : spellings) listed += (listed.empty() ? "\"" : ", \"") + names_[i].name + "\"";
  throw EScError::CreateFmt("The items %s are stored under spellings of the name \"%s\" and none under exactly "
                            "it: rename or remove all but one",
                            {listed, std::string(name)}, seDuplicateObjName);
}

// `except` skips one entry, the renamed item's own, so a change of letter case is not taken for a
// clash; -1 skips none.
bool TScStorageList::HasIdentity(std::string_view name, int32_t except) const {
  const std::string identity = platform::NameIdentity(name);
  for (size_t i = 0; i < names_.size(); ++i)
    if (static_cast<int32_t>(i) != except && names_[i].identity == identity) return true;
  return false;
}

TScStorageItem* TScStorageList::FindByName(std::string_view name) {
  std::lock_guard guard(lock_);
  // The lock spans both steps, so the index cannot go stale before GetItem uses it.
  const int32_t index = IndexOfName(name);
  return index < 0 ? nullptr : GetItem(index);
}

Ref<TScStorageItem> TScStorageList::FindByNameRef(std::string_view name) {
  std::lock_guard guard(lock_);
  return Ref<TScStorageItem>::Share(FindByName(name));
}

// Compares pointers, so only an entry whose item is loaded can match; an unloaded entry or a free
// item gives -1.
int32_t TScStorageList::IndexOfItem(const TScStorageItem* item) const {
  std::lock_guard guard(lock_);
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i].item == item) return static_cast<int32_t>(i);
  return -1;
}

void TScStorageList::ForgetItem(const TScStorageItem* item) {
  const int32_t index = IndexOfItem(item);
  // The name stays, so the next GetItem for that entry makes and loads a new item.
  if (index >= 0) names_[static_cast<size_t>(index)].item = nullptr;
}

void TScStorageList::CheckName(std::string_view name, bool checkDuplicates) const {
  std::lock_guard guard(lock_);
  // Without a storage, any name passes, even an empty one; duplicates are still refused by
  // identity.
  if (storage_ != nullptr) {
    if (name.empty()) throw EScError(seObjNameMissing);
    CheckItemNameCharacters(name);
  }
  // The names decide; an entry is not loaded just to find that its name is taken.
  if (checkDuplicates && HasIdentity(name, -1)) throw EScError(seDuplicateObjName);
}

void TScStorageList::Append(std::string name, TScStorageItem* item) {
  // The identity is computed once here, so later look-ups compare stored strings.
  std::string identity = platform::NameIdentity(name);
  names_.push_back({std::move(name), std::move(identity), item});
}

void TScStorageList::Add(TScStorageItem* item, bool checkDuplicates) {
  if (item == nullptr || !IsClass(item, GetItemClass().GetClassInfo()))
    throw EScError::CreateFmt(seInvalidObjectClass,
                              {GetItemClass().ClassName(), item != nullptr ? item->ClassName() : "nil"});
  // This list and the list the item leaves are locked together (in an order that cannot
  // deadlock against a move the other way), both before the item.
  std::unique_lock<std::recursive_mutex> ownLock(lock_, std::defer_lock);
  std::unique_lock<std::recursive_mutex> oldLock;
  TScStorageList* old;
  // std::lock takes both lists without a fixed order. The owner is read again afterwards: if
  // another thread moved the item meanwhile, both locks are dropped and the loop starts over with
  // the new owner.
  for (;;) {
    old = item->ownerList_.load();
    if (old == nullptr || old == this) {
      ownLock.lock();
    } else {
      oldLock = std::unique_lock<std::recursive_mutex>(old->lock_, std::defer_lock);
      std::lock(ownLock, oldLock);
    }
    if (item->ownerList_.load() == old) break;
    ownLock.unlock();
    if (oldLock.owns_lock()) oldLock.unlock();
  }
  // The name is checked under the lock, so no other thread can add the same identity between the
  // check and the Append.
  CheckName(item->GetItemName(), checkDuplicates);
  // Loads the content through the old owner, if it is not loaded yet, before it is written here.
  item->SetReady(true);
  if (checkDuplicates)
    SaveNewItem(item);
  else
    SaveItem(item);
  item->stored_.store(true);
  {
    std::lock_guard itemGuard(item->lock_);
    if (old != nullptr) {
      const int32_t index = old->IndexOfItem(item);
      // The old list's entry gets a free-standing copy under the same name. The reference that
      // list held passes with the item to the new entry below.
      if (index >= 0) old->names_[static_cast<size_t>(index)].item = item->Clone().release();
    }
    item->ownerList_.store(this);
    Append(item->itemName_, item);
  }
}

bool TScStorageList::Remove(TScStorageItem* item) {
  if (item == nullptr) return false;
  std::lock_guard guard(lock_);
  const int32_t index = IndexOfItem(item);
  if (index < 0) return false;
  // The stored item is deleted first, so a storage error leaves both the entry and the owner
  // unchanged.
  DeleteItem(item);
  names_.erase(names_.begin() + index);
  std::lock_guard itemGuard(item->lock_);
  // The entry's reference is not released here; it passes to the caller.
  if (item->ownerList_.load() == this) item->ownerList_.store(nullptr);
  return true;
}

void TScStorageList::Rename(TScStorageItem* item, const std::string& newName) {
  if (item == nullptr) throw EScError(seInvalidInputArgs);
  std::lock_guard guard(lock_);
  CheckName(newName, false);
  const int32_t index = IndexOfItem(item);
  // A name the list has is refused unless it is the item's own (a change of letter case).
  if (HasIdentity(newName, index)) throw EScError(seDuplicateObjName);
  const std::string oldName = item->GetItemName();
  // The item under its new name, written when it is ready; not ready, it is written at its first save.
  auto nameAndSave = [&] {
    // An unready item is only marked as not stored, so its first SaveItem goes through
    // WriteNewItem.
    if (!item->GetReady()) {
      item->stored_.store(false);
      return;
    }
    {
      std::lock_guard itemGuard(item->lock_);
      item->itemName_ = newName;
    }
    try {
      SaveNewItem(item);
    } catch (...) {
      // A failed write restores the old name, so the item and the list still agree.
      std::lock_guard itemGuard(item->lock_);
      item->itemName_ = oldName;
      throw;
    }
    item->stored_.store(true);
  };
  // An item the list does not hold gets a new entry only after a successful write.
  if (index < 0) {
    nameAndSave();
    Append(newName, item);
    return;
  }
  if (!oldName.empty()) {
    // The item's readiness is passed as mustExist.
    RenameItem(item, newName, item->GetReady());
    // The item goes by its new name too: a later Remove or save finds its own file.
    std::lock_guard itemGuard(item->lock_);
    item->itemName_ = newName;
  } else {
    nameAndSave();
  }
  // The entry changes last, only after the storage steps succeeded.
  names_[static_cast<size_t>(index)].name = newName;
  names_[static_cast<size_t>(index)].identity = platform::NameIdentity(newName);
}

void TScStorageList::ClearCache() {
  std::lock_guard guard(lock_);
  while (!names_.empty()) {
    // Detached first, so that an item someone still holds no longer reaches this list; the list's
    // reference goes last (when it was the only one, the item is freed).
    if (TScStorageItem* item = names_.back().item) {
      {
        std::lock_guard itemGuard(item->lock_);
        if (item->ownerList_.load() == this) item->ownerList_.store(nullptr);
      }
      names_.back().item = nullptr;
      item->Release();
    }
    // The names go too, so the count is 0 until Refresh reads them again.
    names_.pop_back();
  }
}

void TScStorageList::DeleteAll() {
  std::lock_guard guard(lock_);
  while (!names_.empty()) {
    // Each last entry is loaded because the storage removes by item. A successful Remove erases
    // the entry, so the loop shrinks by one each time, and the reference Remove passes back is
    // released at once.
    TScStorageItem* item = GetItem(static_cast<int32_t>(names_.size()) - 1);
    if (Remove(item)) item->Release();
  }
}

void TScStorageList::Refresh() {
  std::lock_guard guard(lock_);
  // A memory storage's lists are its content, so clearing one would lose its items.
  if (storage_ == nullptr || IsClass(storage_, TScMemoryStorage::ClassInfo)) return;
  ClearCache();
  std::vector<std::string> stored;
  storage_->ReadNames(GetItemClass(), stored);
  // Names arrive unloaded; each item is made on its first GetItem.
  for (std::string& name : stored) Append(std::move(name), nullptr);
}

void TScStorageList::SaveItem(TScStorageItem* item) {
  if (storage_ == nullptr || item == nullptr) return;
  // exchange answers the previous flag. When it was true, the item is overwritten in place. When
  // it was false (a renamed unready item), the write goes through WriteNewItem, and on failure the
  // flag returns to false, so a retry is a new write again.
  if (item->stored_.exchange(true)) {
    storage_->WriteItem(*item);
    return;
  }
  try {
    storage_->WriteNewItem(*item);
  } catch (...) {
    item->stored_.store(false);
    throw;
  }
}

void TScStorageList::SaveNewItem(TScStorageItem* item) {
  if (storage_ != nullptr && item != nullptr) storage_->WriteNewItem(*item);
}

// These forwarders do nothing in a list made without a storage.
void TScStorageList::LoadItem(TScStorageItem* item) {
  if (storage_ != nullptr && item != nullptr) storage_->ReadItem(*item);
}

void TScStorageList::DeleteItem(TScStorageItem* item) {
  if (storage_ != nullptr && item != nullptr) storage_->RemoveItem(*item);
}

void TScStorageList::RenameItem(TScStorageItem* item, const std::string& newName, bool mustExist) {
  if (storage_ != nullptr && item != nullptr) storage_->ChangeItemName(*item, newName, mustExist);
}

void TScStorageList::NotifyStorage() {
  if (storage_ != nullptr) storage_->Flush();
}

TScStorageItem* TScCertificateList::FindCertificateBySubject(const TScDistinguishedName& name) {
  std::lock_guard guard(GetLock());
  // Each entry up to the match is loaded. Items that are not IScSubjectNamed are skipped, and the
  // subject is held by its shared_ptr through the compare.
  for (int32_t i = 0; i < GetCount(); ++i) {
    TScStorageItem* item = GetItem(i);
    auto* named = dynamic_cast<IScSubjectNamed*>(item);
    if (named == nullptr) continue;
    const std::shared_ptr<const TScDistinguishedName> subject = named->GetSubjectName();
    if (subject != nullptr && subject->IsEqual(&name)) return item;
  }
  return nullptr;
}

std::vector<Ref<TScStorageItem>> TScCertificateList::FindCertificatesBySubject(const TScDistinguishedName& name) {
  std::lock_guard guard(GetLock());
  std::vector<Ref<TScStorageItem>> found;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TScStorageItem* item = GetItem(i);
    auto* named = dynamic_cast<IScSubjectNamed*>(item);
    if (named == nullptr) continue;
    const std::shared_ptr<const TScDistinguishedName> subject = named->GetSubjectName();
    // The reference is taken under the list lock, so the item survives a later ClearCache.
    if (subject != nullptr && subject->IsEqual(&name)) found.push_back(Ref<TScStorageItem>::Share(item));
  }
  return found;
}

std::string TScCRLList::GetNameForURL(std::string_view url) {
  THash_SHA1 sha1;
  const TBytes digest =
      sha1.ComputeHash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(url.data()), url.size()));
  return BytesToHex(digest);
}

}  // namespace zbx::secure
