// Key order of the keyed string lists. Used by the foundation and the data-access framework.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/object_list.h"

namespace zbx {

// Key order of the keyed string lists: byte-wise over the shorter length, a
// differing pair compared again with 'a'..'z' mapped to upper case, the
// difference of the (mapped) unsigned bytes as result; otherwise the shorter
// key is smaller. Bytes 0x80-0xFF compare unchanged; '_' sorts after letters.
int CompareStringListKeys(std::string_view a, std::string_view b);

// Find over items with a `Key` member: binary search when sorted (Index is the
// position of the first equal key or where the key would be inserted), linear
// otherwise (Index -1 when absent).
template <class Item>
bool FindStringListKey(const std::vector<Item>& items, bool sorted, std::string_view key, int32_t& index) {
  index = -1;
  bool found = false;
  if (sorted) {
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(items.size()) - 1;
    while (low <= high) {
      int32_t mid = low + (high - low) / 2;
      int c = CompareStringListKeys(items[static_cast<size_t>(mid)].Key, key);
      if (c < 0) {
        low = mid + 1;
      } else {
        high = mid - 1;
        if (c == 0) {
          found = true;
          low = mid;
        }
      }
    }
    index = low;
  } else {
    for (size_t i = 0; i < items.size(); ++i) {
      if (CompareStringListKeys(items[i].Key, key) == 0) {
        index = static_cast<int32_t>(i);
        return true;
      }
    }
  }
  return found;
}

[[noreturn]] void RaiseDuplicateStringListKey(std::string_view key);

// The items and lookups shared by the keyed string lists: a key and a value of
// type V each, found with FindStringListKey.
template <class V>
class TKeyedStringItems {
public:
  struct Item {
    std::string Key;
    V Value;
  };

  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  const std::string& GetKey(int32_t index) const { return At(index).Key; }
  const V& GetValue(int32_t index) const { return At(index).Value; }
  bool GetSorted() const { return sorted_; }

  bool Find(std::string_view key, int32_t& index) const { return FindStringListKey(items_, sorted_, key, index); }
  int32_t IndexOf(std::string_view key) const {
    int32_t index;
    return Find(key, index) ? index : -1;
  }

protected:
  const Item& At(int32_t index) const {
    if (index < 0 || index >= GetCount()) RaiseListIndexError(index);
    return items_[static_cast<size_t>(index)];
  }
  // Where Add puts `key`: the end of an unsorted list; its place in a sorted
  // one, where a key already present raises `String "<key>" is already in the list`.
  int32_t AddPosition(std::string_view key) const {
    if (!sorted_) return GetCount();
    int32_t index;
    if (Find(key, index)) RaiseDuplicateStringListKey(key);
    return index;
  }
  // Inserts before `index` (0..GetCount()), or raises the list index error.
  void InsertAt(int32_t index, std::string_view key, V value) {
    if (index < 0 || index > GetCount()) RaiseListIndexError(index);
    items_.insert(items_.begin() + index, Item{std::string(key), std::move(value)});
  }
  void EraseAt(int32_t index) {
    At(index);
    items_.erase(items_.begin() + index);
  }
  // Orders the items by CompareStringListKeys (equal keys keep no particular order) and marks
  // the list sorted; the lists' Sort operations add their own notification, if any.
  void SortItems() {
    std::sort(items_.begin(), items_.end(),
              [](const Item& a, const Item& b) { return CompareStringListKeys(a.Key, b.Key) < 0; });
    sorted_ = true;
  }

  std::vector<Item> items_;
  bool sorted_ = false;
};

}  // namespace zbx
