#pragma once
// TScCollection, an owned collection of TScCollectionItem with an owner and a change event; the
// TLS cipher-suite list is one. Items read and write themselves as text.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/object_list.h"

namespace zbx::secure {

class TScCollection;

class TScCollectionItem {
public:
  explicit TScCollectionItem(TScCollection* collection) : collection_(collection) {}
  TScCollectionItem(const TScCollectionItem&) = delete;
  TScCollectionItem& operator=(const TScCollectionItem&) = delete;
  virtual ~TScCollectionItem() = default;

  // The item as text; "" in the base.
  virtual std::string GetAsString() const { return {}; }
  // Nothing in the base.
  virtual void SetAsString(std::string_view value) {}

  TScCollection* GetCollection() const { return collection_; }

protected:
  // Reports a change of this item to its collection (TScCollection::Update).
  void Changed();

private:
  TScCollection* collection_;
};

class TScCollection {
public:
  // The item class: makes a new item for the collection.
  using ItemFactory = std::unique_ptr<TScCollectionItem> (*)(TScCollection* collection);
  using ChangeEvent = std::function<void(TScCollection* sender, TScCollectionItem* item)>;

  // owner: the object the collection belongs to, for that object's own use.
  TScCollection(void* owner, ItemFactory itemClass) : owner_(owner), itemClass_(itemClass) {}
  TScCollection(const TScCollection&) = delete;
  TScCollection& operator=(const TScCollection&) = delete;
  virtual ~TScCollection() = default;

  template <class T>
  static std::unique_ptr<TScCollectionItem> ItemClass(TScCollection* collection) {
    return std::make_unique<T>(collection);
  }

  // A new item of the item class at the end.
  TScCollectionItem* Add();
  void Delete(int32_t index);
  void Clear();
  int32_t GetCount() const { return items_.Count(); }
  // An index outside the collection raises the list's index error.
  TScCollectionItem* GetItem(int32_t index) const { return items_.Items(index); }
  void* GetOwner() const { return owner_; }

  void SetOnChange(ChangeEvent handler) { onChange_ = std::move(handler); }
  // Calls the change event with the collection and the item (none for the whole collection).
  virtual void Update(TScCollectionItem* item);

private:
  void* owner_;
  ItemFactory itemClass_;
  ChangeEvent onChange_;
  TCRObjectList<TScCollectionItem> items_;
};

}  // namespace zbx::secure
