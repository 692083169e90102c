// The code of int_value_string_list.h: string keys with a 32-bit value each; binary search once sorted. Used by the
// foundation and the DBF engine.
#include "foundation/int_value_string_list.h"

namespace zbx {

int32_t TIntValueStringList::Add(std::string_view key, int32_t value) {
  int32_t index = AddPosition(key);
  InsertItem(index, key, value);
  return index;
}

void TIntValueStringList::InsertItem(int32_t index, std::string_view key, int32_t value) {
  InsertAt(index, key, value);
  Changed();
}

void TIntValueStringList::Delete(int32_t index) {
  EraseAt(index);
  Changed();
}

void TIntValueStringList::Clear() {
  items_.clear();
  Changed();
}

void TIntValueStringList::Sort() {
  SortItems();
  Changed();
}

void TIntValueStringList::Assign(const TIntValueStringList& source) {
  if (&source == this) return;
  Clear();
  for (const Item& item : source.items_) Add(item.Key, item.Value);
}

}  // namespace zbx
