#include "foundation/int_value_string_list.h"

#include <algorithm>

#include "foundation/object_list.h"
#include "foundation/string_list_key.h"

namespace zbx {

void TIntValueStringList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= GetCount()) RaiseListIndexError(index);
}

const std::string& TIntValueStringList::GetKey(int32_t index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].Key;
}

int32_t TIntValueStringList::GetValue(int32_t index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].Value;
}

bool TIntValueStringList::Find(std::string_view key, int32_t& index) const {
  return FindStringListKey(items_, sorted_, key, index);
}

int32_t TIntValueStringList::IndexOf(std::string_view key) const {
  int32_t index;
  return Find(key, index) ? index : -1;
}

int32_t TIntValueStringList::Add(std::string_view key, int32_t value) {
  int32_t index;
  if (sorted_) {
    if (Find(key, index)) RaiseDuplicateStringListKey(key);
  } else {
    index = GetCount();
  }
  InsertItem(index, key, value);
  return index;
}

void TIntValueStringList::InsertItem(int32_t index, std::string_view key, int32_t value) {
  if (index < 0 || index > GetCount()) RaiseListIndexError(index);
  items_.insert(items_.begin() + index, TIntValueItem{std::string(key), value});
  Changed();
}

void TIntValueStringList::Delete(int32_t index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TIntValueStringList::Clear() {
  items_.clear();
  Changed();
}

void TIntValueStringList::Sort() {
  std::sort(items_.begin(), items_.end(), [](const TIntValueItem& a, const TIntValueItem& b) {
    return CompareStringListKeys(a.Key, b.Key) < 0;
  });
  sorted_ = true;
  Changed();
}

void TIntValueStringList::Assign(const TIntValueStringList& source) {
  if (&source == this) return;
  Clear();
  for (const TIntValueItem& item : source.items_) Add(item.Key, item.Value);
}

}  // namespace zbx
