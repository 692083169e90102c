#pragma once
// TScPersistent, the base of the package's value objects (algorithm identifiers, names,
// extensions), and TScPersistentObjectList, an owning list of them restricted to one class.
#include <cstdint>
#include <memory>

#include "foundation/class_info.h"
#include "foundation/object_list.h"

namespace zbx::secure {

class TScPersistent : public IClassTyped {
public:
  static const TClassInfo ClassInfo;

  TScPersistent() = default;
  TScPersistent(const TScPersistent&) = delete;
  TScPersistent& operator=(const TScPersistent&) = delete;
  virtual ~TScPersistent() = default;

  const TClassInfo& ClassType() const override { return ClassInfo; }
  const char* ClassName() const { return ClassType().Name; }

  // A new object of the same class with the same content.
  virtual std::unique_ptr<TScPersistent> Clone() const = 0;
  // Copies the content of source; a source it cannot take raises AssignError.
  virtual void Assign(const TScPersistent* source) = 0;

protected:
  // EScError seAssignError "Cannot assign a <source class or nil> to a <own class>".
  [[noreturn]] void AssignError(const TScPersistent* source) const;
};

class TScPersistentObjectList {
public:
  TScPersistentObjectList() = default;
  TScPersistentObjectList(const TScPersistentObjectList&) = delete;
  TScPersistentObjectList& operator=(const TScPersistentObjectList&) = delete;
  virtual ~TScPersistentObjectList() = default;

  // The class every item must be or descend from.
  virtual const TClassInfo& GetItemClass() const { return TScPersistent::ClassInfo; }
  // Clears, then adds a clone of each of source's items. No source raises EScError
  // seInvalidInputArgs; the list itself changes nothing.
  virtual void Assign(const TScPersistentObjectList* source);

  // An item of another class raises EScError seInvalidObjectClass
  // "Invalid object class: <expected> expected instead of <given>"; answers the index.
  int32_t Add(std::unique_ptr<TScPersistent> item);
  void Clear() { items_.Clear(); }
  int32_t GetCount() const { return items_.Count(); }
  // An index outside the list raises the list's index error.
  TScPersistent* GetItem(int32_t index) const { return items_.Items(index); }

private:
  TCRObjectList<TScPersistent> items_;
};

}  // namespace zbx::secure
