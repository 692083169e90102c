// An ordered list that owns its objects. Used across the library.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.h"

namespace zbx {

enum class ListNotification { Added, Extracted, Deleted };

[[noreturn]] void RaiseListIndexError(int32_t index);
[[noreturn]] void RaiseListCountError(int32_t count);

// An ordered list that owns its objects. Deleting an item (Delete, Remove,
// Clear, SetCount shrinking, SetItem replacing, destroying the list) destroys
// the object; Extract hands it to the caller. Clear deletes from the last index
// down to index 0. Items may be null.
//
// Notify runs after every insertion and removal; for a deletion the object is
// already out of the list and is destroyed right after Notify returns. A
// descendant that overrides Notify and must see the deletions of the final
// Clear calls Clear() in its own destructor.
template <class T>
class OwnedList {
public:
  using Storage = std::vector<std::unique_ptr<T>>;

  OwnedList() = default;
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
  virtual ~OwnedList() { Clear(); }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }

  T* Items(int32_t index) const {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)].get();
  }
  T* operator[](int32_t index) const { return Items(index); }

  // Puts `item` at `index`; the object it replaces is deleted.
  void SetItem(int32_t index, std::unique_ptr<T> item) {
    CheckIndex(index);
    auto& slot = items_[static_cast<size_t>(index)];
    if (slot.get() == item.get()) {
      (void)item.release();
      return;
    }
    std::unique_ptr<T> old = std::move(slot);
    slot = std::move(item);
    if (old) Notify(old.get(), ListNotification::Deleted);
    old.reset();
    if (T* added = items_[static_cast<size_t>(index)].get()) Notify(added, ListNotification::Added);
  }

  int32_t Add(std::unique_ptr<T> item) {
    int32_t index = Count();
    Insert(index, std::move(item));
    return index;
  }

  void Insert(int32_t index, std::unique_ptr<T> item) {
    if (index < 0 || index > Count()) RaiseListIndexError(index);
    T* raw = item.get();
    items_.insert(items_.begin() + index, std::move(item));
    if (raw) Notify(raw, ListNotification::Added);
  }

  void Delete(int32_t index) {
    std::unique_ptr<T> item = TakeAt(index);
    if (item) Notify(item.get(), ListNotification::Deleted);
  }

  // Deletes the first occurrence of `item`; answers its former index, or -1
  // when the object is not in the list (nothing happens then).
  int32_t Remove(const T* item) {
    int32_t index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }

  // Takes the first occurrence of `item` out of the list without destroying it.
  std::unique_ptr<T> Extract(const T* item) {
    int32_t index = IndexOf(item);
    if (index < 0) return nullptr;
    return ExtractAt(index);
  }

  std::unique_ptr<T> ExtractAt(int32_t index) {
    std::unique_ptr<T> item = TakeAt(index);
    if (item) Notify(item.get(), ListNotification::Extracted);
    return item;
  }

  void Clear() { SetCount(0); }

  // Growing appends null items; shrinking deletes from the end backwards.
  void SetCount(int32_t count) {
    if (count < 0) RaiseListCountError(count);
    if (count > Count()) {
      items_.resize(static_cast<size_t>(count));
      return;
    }
    for (int32_t i = Count() - 1; i >= count; --i) Delete(i);
  }

  int32_t IndexOf(const T* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == item) return static_cast<int32_t>(i);
    return -1;
  }

  void Move(int32_t curIndex, int32_t newIndex) {
    if (curIndex == newIndex) return;
    CheckIndex(newIndex);
    std::unique_ptr<T> item = TakeAt(curIndex);
    items_.insert(items_.begin() + newIndex, std::move(item));
  }

  void Exchange(int32_t index1, int32_t index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  }

  T* First() const { return Items(0); }
  T* Last() const { return Items(Count() - 1); }

  typename Storage::const_iterator begin() const { return items_.begin(); }
  typename Storage::const_iterator end() const { return items_.end(); }

protected:
  virtual void Notify(T* item, ListNotification action) {}

private:
  void CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
  }
  // Takes the item at `index` out of the list, without notifying.
  std::unique_ptr<T> TakeAt(int32_t index) {
    CheckIndex(index);
    std::unique_ptr<T> item = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    return item;
  }

  Storage items_;
};

// The owning object list of the data-access classes.
template <class T>
using TCRObjectList = OwnedList<T>;

}  // namespace zbx
