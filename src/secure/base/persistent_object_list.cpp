// Class checks, assignment errors and cloning assignment of the package's value-object lists.
#include "secure/base/persistent_object_list.h"

#include "secure/base/sc_error.h"

namespace zbx::secure {

// The root class record has no parent and is GetItemClass's default, so a plain list takes any
// item whose class descends from it.
const TClassInfo TScPersistent::ClassInfo{"TScPersistent", nullptr};

void TScPersistent::AssignError(const TScPersistent* source) const {
  // The source's class name comes first in the message and the receiver's second; a null source is
  // named "nil".
  throw EScError::CreateFmt(seAssignError, {source != nullptr ? source->ClassName() : "nil", ClassName()});
}

int32_t TScPersistentObjectList::Add(std::unique_ptr<TScPersistent> item) {
  const TClassInfo& expected = GetItemClass();
  // A null item fails here before any class is read and is reported as "nil".
  if (item == nullptr || !item->ClassType().InheritsFrom(expected))
    throw EScError::CreateFmt(seInvalidObjectClass, {expected.Name, item != nullptr ? item->ClassName() : "nil"});
  return items_.Add(std::move(item));
}

void TScPersistentObjectList::Assign(const TScPersistentObjectList* source) {
  if (source == nullptr) throw EScError(seInvalidInputArgs);
  // Returning on self-assignment matters, because Clear would otherwise empty the source before
  // anything is copied.
  if (source == this) return;
  Clear();
  // Null entries are skipped; each clone passes through Add, so an item this list's class forbids
  // raises.
  for (const auto& item : source->items_)
    if (item != nullptr) Add(item->Clone());
}

}  // namespace zbx::secure
