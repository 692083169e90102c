// TScCollection's items and change notification.
#include "secure/base/collection.h"

namespace zbx::secure {

// Items with no collection report nothing; otherwise Update receives this item, so the change
// event can tell one item's change from a change to the whole collection.
void TScCollectionItem::Changed() {
  if (collection_ != nullptr) collection_->Update(this);
}

TScCollectionItem* TScCollection::Add() {
  TScCollectionItem* item = items_.Items(items_.Add(itemClass_(this)));
  Update(nullptr);
  return item;
}

void TScCollection::Delete(int32_t index) {
  items_.Delete(index);
  Update(nullptr);
}

void TScCollection::Clear() {
  // Clearing an empty collection fires no change event, while Add and Delete fire one with no item
  // each time.
  if (items_.Empty()) return;
  items_.Clear();
  Update(nullptr);
}

void TScCollection::Update(TScCollectionItem* item) {
  if (onChange_) onChange_(this, item);
}

}  // namespace zbx::secure
