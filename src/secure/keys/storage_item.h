#pragma once
// TScStorageItem, the base of everything a storage keeps (keys, users, certificates, revocation
// lists), and its metaclass TScStorageItemClass, through which the lists make items of a kind.
// An item knows its name, its owner list and whether its content is loaded; changes are written
// through the owner list to the storage unless the item is being loaded. Items and the lists that
// hand them out are counted (TScCounted): a Ref<T> keeps one whole while its owner lets it go.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/class_info.h"
#include "foundation/shared_object.h"

namespace zbx::secure {

class TScStorageItem;
class TScStorageList;

// The references to an item or a list of the storages. Whoever made the object holds the first
// (a list for the items it loaded, the storage for its lists, the caller for a free-standing item);
// Ref<T> holds more. The last Release frees the object, so that one who holds a reference reads it
// whole although its owner lets it go meanwhile (a storage's Invalidate, on any thread).
class TScCounted {
public:
  TScCounted() = default;
  TScCounted(const TScCounted&) = delete;
  TScCounted& operator=(const TScCounted&) = delete;

  void AddRef() const noexcept { refCount_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const noexcept {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t RefCount() const noexcept { return refCount_.load(std::memory_order_relaxed); }

protected:
  virtual ~TScCounted() = default;

private:
  mutable std::atomic<int32_t> refCount_{1};
};

// The class reference of an item kind: its class record and its virtual constructor.
class TScStorageItemClass {
public:
  virtual const TClassInfo& GetClassInfo() const = 0;
  const char* ClassName() const { return GetClassInfo().Name; }
  // A new item; with a list given the list owns it (see TScStorageItem's constructor).
  virtual std::unique_ptr<TScStorageItem> Create(TScStorageList* list) const = 0;

protected:
  ~TScStorageItemClass() = default;
};

// The metaclass of an item kind T (T has a static ClassInfo and a constructor taking the list).
template <class T>
class TScStorageItemClassOf final : public TScStorageItemClass {
public:
  static const TScStorageItemClassOf& Instance() {
    static const TScStorageItemClassOf instance;
    return instance;
  }
  const TClassInfo& GetClassInfo() const override { return T::ClassInfo; }
  std::unique_ptr<TScStorageItem> Create(TScStorageList* list) const override { return std::make_unique<T>(list); }
};

class TScStorageItem : public IClassTyped, public TScCounted {
public:
  static const TClassInfo ClassInfo;

  // With a list, the item is appended to the list's names under an empty name (no checks,
  // nothing saved) and the list owns it (holds its first reference) from then on.
  explicit TScStorageItem(TScStorageList* list);
  TScStorageItem(const TScStorageItem&) = delete;
  TScStorageItem& operator=(const TScStorageItem&) = delete;
  // Detaches the item from its list (the list keeps the name). Each kind frees its content
  // (InternalClear) in its own destructor, before this one runs. An item another holds a Ref to is
  // let go with Release, not deleted.
  ~TScStorageItem() override;

  // The metaclass of the item's kind; ClassType answers its class record.
  virtual const TScStorageItemClass& GetClass() const = 0;
  const TClassInfo& ClassType() const final { return GetClass().GetClassInfo(); }
  const char* ClassName() const { return ClassType().Name; }

  // Source of this item's class or a descendant: unloads, copies the content and saves.
  // Another class raises EScError seAssignError.
  virtual void Assign(const TScStorageItem& source);
  // Renames in the owner list, then keeps the name (no change for an equal name).
  virtual void SetItemName(const std::string& name);
  // Moves the item into list (TScStorageList::Add) or, for nullptr, out of its list; the
  // stored item stays.
  virtual void SetOwnerList(TScStorageList* list);
  // Writes the item through its list when it is ready, named, owned and not being loaded.
  virtual void SaveToStorage();
  // The item is an instance of this item's class.
  virtual bool IsEqual(const TScStorageItem* item) const;

  std::string GetItemName() const;
  TScStorageList* GetOwnerList() const { return ownerList_.load(); }
  bool GetReady() const { return ready_.load(); }
  // False clears the content; true loads the item through its owner list (seStorageNoSet
  // without a list or when the load leaves it unready).
  void SetReady(bool value);
  // SetReady(true); seObjNotReady "<class> is not ready" when the item stays unready.
  void CheckReady();
  bool GetLoading() const { return loading_.load(); }
  void SetLoading(bool value) { loading_.store(value); }

  // A new free-standing item of the same class with the same name and content.
  std::unique_ptr<TScStorageItem> Clone() const;

  // Finds "-----BEGIN <label>-----" ... "-----END <label>-----" in text. endIndex is 1-based just
  // behind the end line, 0 when there is no begin line; body is the trimmed text between. A
  // begin line without its end line raises seUnexpectedEndStorageContent.
  static void FindPemBlock(std::string_view text, std::string_view label, std::string& body, int64_t& endIndex);
  // Writes data as lines of lineLength bytes, each ended by a line feed; with continuation a
  // line that is not the last holds lineLength - 1 bytes and a backslash.
  void WriteLines(std::ostream& stream, std::span<const uint8_t> data, int32_t lineLength, bool continuation);

  std::recursive_mutex& GetLock() const { return lock_; }

protected:
  // Copy source's content (source is of this item's class or a descendant).
  virtual void InternalAssign(const TScStorageItem& source) {}
  // Free the content; secret material is wiped.
  virtual void InternalClear() {}
  // Marks the content loaded; the kinds call it when they fill the item.
  void SetLoaded(bool value) { ready_.store(value); }

private:
  friend class TScStorageList;

  mutable std::recursive_mutex lock_;
  std::atomic<TScStorageList*> ownerList_{nullptr};
  std::string itemName_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> loading_{false};
  // Whether the owner list's storage holds the item under its name (read from it, or written since
  // the item took the name); the first save of an item made with a list and named afterwards must
  // not replace what another storage object or process stored under the name.
  std::atomic<bool> stored_{true};
  std::vector<uint8_t> lineBuffer_;
};

// Sets an item's loading flag for one scope (a storage filling it: nothing is written back), and
// puts the previous value back.
class TScItemLoading {
public:
  explicit TScItemLoading(TScStorageItem& item) : item_(item), previous_(item.GetLoading()) { item_.SetLoading(true); }
  ~TScItemLoading() { item_.SetLoading(previous_); }
  TScItemLoading(const TScItemLoading&) = delete;
  TScItemLoading& operator=(const TScItemLoading&) = delete;

private:
  TScStorageItem& item_;
  bool previous_;
};

}  // namespace zbx::secure
