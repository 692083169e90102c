// An in-memory index that a data source builds for one constraint set. Used by the SQL engine and the DBF engine.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/shared_object.h"

namespace zbx {

class TVirtualData;
struct TVirtualConstraint;

// An entry of a local index: the data source's reference to one record (a pointer to an item
// object of its own, or a record number carried in the pointer).
using TVirtualIndexItem = void*;

// An in-memory index that a data source builds for one constraint set: items standing for
// the records, sorted by the column of the set's driving term, searched by bisection. A
// descendant says what an item is: its key kind, its key (handed to the source's key
// comparisons and field accessor) and how two items compare; the order of CompareItems must be
// the order of the source's key comparisons (TVirtualData::CompareKeyInt64 ...), items without
// a key (IsNullKey) first.
//
// Shared: the source's list holds one reference and each cursor searching it one more.
class TVirtualLocalIndex : public TSharedObject {
public:
  TVirtualLocalIndex(TVirtualData* data, int32_t capacity);
  const char* ClassName() const override { return "TVirtualLocalIndex"; }

  // ---- what a descendant supplies (the base raises EAbstractError) ----
  virtual int32_t GetKeyKind(int32_t nativeIndex) const;
  virtual const void* GetItemKey(TVirtualIndexItem item) const;
  // The sign of A's key minus B's key.
  virtual int CompareItems(int32_t keyKind, TVirtualIndexItem a, TVirtualIndexItem b, uint8_t collationKind,
                           std::string_view collation) const;
  virtual bool IsIntegerKind(int32_t keyKind) const;
  virtual bool IsDateTimeKind(int32_t keyKind) const;
  virtual bool IsFloatKind(int32_t keyKind) const;
  virtual bool IsStringKind(int32_t keyKind) const;
  virtual bool IsWideStringKind(int32_t keyKind) const;
  // Whether the item has no comparable key (null); such items sort first and Sort places
  // FirstValuePos behind them. The base answers false.
  virtual bool IsNullKey(int32_t keyKind, TVirtualIndexItem item) const;

  // Sorts the items by the key of the set's driving term (a stable merge sort: n log n
  // comparisons whatever the keys), then sets FirstValuePos behind the items without a key.
  virtual void Sort(const TVirtualConstraint& constraint);
  // Position of the first item whose key satisfies the driving term, or -1; sets FoundPos.
  // Local indexes serve the operations 1 to 5; a null or incomparable value matches nothing.
  virtual int32_t FindFirst(TVirtualConstraint& constraint);
  // Empties Items; a descendant that owns item objects frees them first. Also runs when the
  // last reference goes.
  virtual void Clear();

  int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  TVirtualIndexItem GetItem(int32_t position) const { return Items.at(static_cast<size_t>(position)); }
  void AddItem(TVirtualIndexItem item) { Items.push_back(item); }
  // Removes the item's entry when present.
  void RemoveItem(TVirtualIndexItem item);
  // Removes the entry at a position within the list; otherwise nothing.
  void DeleteItem(int32_t position);
  // Position when the item there satisfies the driving term, else -1; FoundPos becomes the
  // position tested (-1 when none was). Positions below FirstValuePos are never answered.
  int32_t CompareWithConstraint(int32_t position, TVirtualConstraint& constraint);
  // The next qualifying position after FoundPos, or -1: the forward step after FindFirst.
  int32_t FindNext(TVirtualConstraint& constraint);

  uint8_t State = 0;  // kept by the data source; 4 marks the index stale (FindIndex skips it)
  TVirtualData* Data;  // not owned
  std::vector<TVirtualIndexItem> Items;
  int32_t FirstValuePos = 0;

protected:
  void BeforeDestruction() override { Clear(); }
};

// The class of a data source's local indexes: its virtual constructor.
using TVirtualLocalIndexClass = Ref<TVirtualLocalIndex> (*)(TVirtualData* data, int32_t capacity);

template <class T>
Ref<TVirtualLocalIndex> LocalIndexClassOf(TVirtualData* data, int32_t capacity) {
  return Ref<TVirtualLocalIndex>(MakeShared<T>(data, capacity));
}

}  // namespace zbx
