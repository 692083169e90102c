// The code of str_value_string_list.h: string keys with a string value each (connection parameters, header
// collections). Used by the data-access framework, the SQL engine and the DBF engine.
#include "foundation/str_value_string_list.h"

namespace zbx {

TStrValueStringList::~TStrValueStringList() {
  // A count of 1 makes the NotifyChanged inside Clear skip OnChange, so no handler runs while the
  // list is being destroyed.
  updateCount_ = 1;
  Clear();
}

std::string TStrValueStringList::GetValueByKey(std::string_view key) const {
  int32_t index;
  if (Find(key, index)) return items_[static_cast<size_t>(index)].Value;
  return {};
}

void TStrValueStringList::SetValueByKey(std::string_view key, std::string_view value) {
  int32_t index;
  if (Find(key, index)) {
    items_[static_cast<size_t>(index)].Value = std::string(value);
    NotifyChanged();
    return;
  }
  // On a sorted list Find left index at the place where the absent key belongs, which keeps the
  // order; on an unsorted one it is -1, so the pair goes to the end instead.
  if (!sorted_) index = GetCount();
  InsertItem(index, key, value);
}

int32_t TStrValueStringList::Add(std::string_view key, std::string_view value) {
  int32_t index = AddPosition(key);
  InsertItem(index, key, value);
  return index;
}

void TStrValueStringList::InsertItem(int32_t index, std::string_view key, std::string_view value) {
  CheckItem(key, value);
  InsertAt(index, key, std::string(value));
  NotifyChanged();
}

void TStrValueStringList::Delete(int32_t index) {
  EraseAt(index);
  NotifyChanged();
}

void TStrValueStringList::Clear() {
  items_.clear();
  NotifyChanged();
}

void TStrValueStringList::EndUpdate() {
  // Every EndUpdate notifies once the count is back at 0, whether or not anything changed inside
  // the update.
  --updateCount_;
  NotifyChanged();
}

void TStrValueStringList::NotifyChanged() {
  if (updateCount_ == 0) Changed();
}

void TStrValueStringList::Changed() {
  if (onChange_) onChange_(this);
}

void TStrValueStringList::AssignTo(TPersistent& dest) const {
  auto* list = dynamic_cast<TStrValueStringList*>(&dest);
  if (!list) {
    TPersistent::AssignTo(dest);
    return;
  }
  // Assigning a list to itself would clear it before the copy loop reads it.
  if (list == this) return;
  list->BeginUpdate();
  try {
    list->Clear();
    for (const Item& item : items_) list->Add(item.Key, item.Value);
  } catch (...) {
    // Ends the update before rethrowing so the destination's count stays balanced; the pairs added
    // so far remain in it.
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

}  // namespace zbx
