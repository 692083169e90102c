// The code of mem_data.h: the record set with its records held in memory. Used by the foundation and the data-
// access framework.
#include "foundation/mem_data.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/field_desc.h"
#include "foundation/filter.h"
#include "foundation/string_heap.h"

namespace zbx {

namespace {

// Each record set that owns its list takes the next value in InitData, so a bookmark taken before
// the data was freed or reloaded no longer matches DataId. It is atomic so that record sets on
// different threads still get distinct values.
std::atomic<int32_t> dataIdCounter{0};

// These types keep their values in StringHeap. A value-object field of any other stored type makes
// FreeData release records one by one.
bool IsHeapOnlyType(DataType t) {
  return t == dtExtString || t == dtExtWideString || t == dtBytesByRef || t == dtExtVarBytes;
}

}  // namespace

TMemData::TMemData() = default;

// The sort and filter scratch buffers come from malloc/calloc and are never handed out, so they
// are freed here. Each may still be null.
TMemData::~TMemData() {
  std::free(sortBuf1_);
  std::free(sortBuf2_);
  std::free(filterBuf_);
}

// Only this record set creates its sort columns and block manager. A clone borrows both in
// ShareDataWith instead.
void TMemData::CreateInternalObjects() {
  TData::CreateInternalObjects();
  SortColumns.Own(std::make_unique<std::vector<std::unique_ptr<TSortColumn>>>());
  BlockManager.Own(std::make_unique<TBlockManager>());
}

// Both of this class's objects are reset before the base class frees its own.
void TMemData::FreeInternalObjects() {
  SortColumns.Reset();
  BlockManager.Reset();
  TData::FreeInternalObjects();
}

namespace {

// The record list's filter: every new tree re-tests and renumbers the records
// already held, also those fetched while the record set was opening.
class TMemFilter : public TFilter {
public:
  // Starts with empty filter text. The text comes later through Parse.
  explicit TMemFilter(TMemData* data) : TFilter(data, std::string_view()), mem_(data) {}
  void Parse() override {
    TFilter::Parse();
    // A new parse changes which items are shown, so every held item is re-tested and renumbered.
    // This happens only when there are items.
    if (mem_->FirstItem) mem_->RenumberRecords();
  }

private:
  TMemData* mem_;
};

}  // namespace

std::unique_ptr<TDataFilter> TMemData::CreateFilter() { return std::make_unique<TMemFilter>(this); }

// A clone keeps the DataId it copied from its source. Only an owner starts a new generation, which
// invalidates bookmarks into its old items.
void TMemData::InitData() {
  TData::InitData();
  FirstItem = LastItem = CurrentItem = nullptr;
  FirstCacheItem = LastCacheItem = nullptr;
  Bof = Eof = true;
  RecordCount = 0;
  RecordNoOffset = 0;
  UnsortedSaved = false;
  if (!IsClone() && BlockManager) {
    BlockManager->FirstFree = nullptr;
    DataId = ++dataIdCounter;
  }
}

// A clone frees nothing, because the items belong to its owner; it only resets its own pointers.
void TMemData::FreeData() {
  if (!IsClone() && BlockManager) {
    // Heap values need releasing one by one only when the heap keeps large
    // buffers or other complex values (blobs, variant holders) exist.
    bool otherComplex = false;
    if (Fields) {
      for (int32_t i = 0; i < Fields->Count(); ++i) {
        TFieldDesc* f = Fields->Items(i);
        if (f && f->HasValueObject() && !IsHeapOnlyType(StoredType(f))) otherComplex = true;
      }
    }
    bool largeBuffers = StringHeap && StringHeap->SysGetMem();
    // With no large buffers, clearing the heap at once releases every heap-only value. The
    // per-record pass below is then needed only for other complex values.
    if (StringHeap && !largeBuffers) StringHeap->Clear();
    // Rollback records and the saved items of applied updates hold values too, so they are
    // released along with the list.
    if (HasComplexFields && (otherComplex || largeBuffers)) {
      for (TItemHeader* p = FirstItem; p; p = p->Next) {
        FreeComplexFields(ItemRecord(p), true);
        if (p->Rollback) FreeComplexFields(ItemRecord(p->Rollback), true);
      }
      for (TCacheItem* c = FirstCacheItem; c; c = c->Next)
        if (c->SavedItem) FreeComplexFields(ItemRecord(c->SavedItem), true);
    }
    // Only the cache entries are deleted here. The items they name live in blocks that
    // FreeAllBlocks returns in one step.
    while (FirstCacheItem) {
      TCacheItem* c = FirstCacheItem;
      FirstCacheItem = c->Next;
      delete c;  // its saved item goes with the blocks below
    }
    LastCacheItem = nullptr;
    if (StringHeap) StringHeap->Clear();
    BlockManager->FreeAllBlocks();
  }
  InitData();
}

// The block manager sizes its items from the new field layout. The filter buffer is dropped
// because RecordSize and CalcRecordSize may have changed; IsItemOmitted reallocates it at the new
// size when next needed.
void TMemData::InternalInitFields() {
  TData::InternalInitFields();
  if (BlockManager && !IsClone()) BlockManager->RecordSize = RecordSize;
  std::free(filterBuf_);
  filterBuf_ = nullptr;
  ParseIndexFieldNames();
}

void TMemData::ClearFields() {
  ClearSortColumns();
  TData::ClearFields();
}

// After reopening, a filter with text re-tests the records and a sort specification re-sorts them.
void TMemData::Reopen() {
  TData::Reopen();
  if (Filter && !Filter->GetText().empty()) RenumberRecords();
  if (GetSortColumnCount() > 0) SortItems();
}

// The clone borrows the manager and sort columns and copies the list heads. It starts with no
// current item, so its first read starts from BOF or EOF.
void TMemData::ShareDataWith(TData* source) {
  TData::ShareDataWith(source);
  auto* src = dynamic_cast<TMemData*>(source);
  if (!src) return;
  BlockManager.Borrow(src->BlockManager.Get());
  FirstItem = src->FirstItem;
  LastItem = src->LastItem;
  FirstCacheItem = src->FirstCacheItem;
  LastCacheItem = src->LastCacheItem;
  SortColumns.Borrow(src->SortColumns.Get());
  IndexFieldNames = src->IndexFieldNames;
  UnsortedSaved = src->UnsortedSaved;
  DataId = src->DataId;
  CurrentItem = nullptr;
  Active = true;
}

// The pointers named the source's items and must not be followed once the clone is detached.
void TMemData::DetachFromSource() {
  Active = false;
  TData::DetachFromSource();
  // The items were the source's.
  FirstItem = LastItem = CurrentItem = nullptr;
  FirstCacheItem = LastCacheItem = nullptr;
}

// Follows Source only while it is a TMemData. The first record set without such a source is the
// owner.
const TMemData& TMemData::ListOwner() const {
  const TMemData* owner = this;
  while (const auto* source = dynamic_cast<const TMemData*>(owner->Source)) owner = source;
  return *owner;
}

// An owner's items cannot change under it between its own calls. A clone's item can, and a changed
// allocation serial shows that it was freed or handed out again.
bool TMemData::IsCurrentItemKept() const {
  return !IsClone() || !CurrentItem || BlockManager->ItemSerial(CurrentItem) == currentSerial_;
}

// The clone copies the owner's current heads, count and number base before each call, because the
// owner may have relinked the list since.
TMemData::TCloneView::TCloneView(TMemData& data) : data_(data) {
  if (!data_.IsClone()) return;
  const TMemData& owner = data_.ListOwner();
  if (&owner == &data_) return;
  data_.FirstItem = owner.FirstItem;
  data_.LastItem = owner.LastItem;
  data_.FirstCacheItem = owner.FirstCacheItem;
  data_.LastCacheItem = owner.LastCacheItem;
  data_.RecordCount = owner.RecordCount;
  data_.RecordNoOffset = owner.RecordNoOffset;
  data_.UnsortedSaved = owner.UnsortedSaved;
  if (!data_.IsCurrentItemKept()) data_.CurrentItem = nullptr;
}

// A serial of 0 stands for "no current item" at the next check.
TMemData::TCloneView::~TCloneView() {
  if (data_.IsClone()) data_.currentSerial_ = data_.CurrentItem ? data_.BlockManager->ItemSerial(data_.CurrentItem) : 0;
}

// RecordNoOffset is taken too, because GetRecordNo adds it to Order. A current item that is no
// longer live is dropped rather than followed.
void TMemData::SyncWithSource() {
  if (auto* src = dynamic_cast<TMemData*>(Source)) {
    UnsortedSaved = src->UnsortedSaved;
    FirstItem = src->FirstItem;
    LastItem = src->LastItem;
    FirstCacheItem = src->FirstCacheItem;
    LastCacheItem = src->LastCacheItem;
    RecordNoOffset = src->RecordNoOffset;  // record numbers are Order plus this base
    // The current item may have been returned by the source.
    if (CurrentItem && !BlockManager->IsLiveItem(CurrentItem)) CurrentItem = nullptr;
  }
  TData::SyncWithSource();
}

// ---- navigation ---------------------------------------------------------------------

void TMemData::SetToBegin() {
  // GetBOF is true only while there is no current item. Eof is cleared only when items exist, so
  // an empty set keeps both flags that InitData set.
  CheckHooks(THookCall::Move, "move");
  TCloneView view(*this);
  CurrentItem = nullptr;
  Bof = true;
  if (FirstItem) Eof = false;
}

void TMemData::SetToEnd() {
  CheckHooks(THookCall::Move, "move");
  TCloneView view(*this);
  CurrentItem = nullptr;
  Eof = true;
  if (FirstItem) Bof = false;
}

// A null recBuf only moves the position; GetRecord uses this to step off a hidden record.
void TMemData::GetNextRecord(uint8_t* recBuf) {
  CheckHooks(THookCall::Move, "move");
  TCloneView view(*this);
  if (GetEOF()) return;
  TItemHeader* p;
  if (GetBOF()) {
    Bof = false;
    if (!FirstItem) Fetch(false);
    p = FirstItem;
  } else {
    p = CurrentItem ? CurrentItem->Next : FirstItem;
    if (!p && CurrentItem) {
      Fetch(false);
      p = CurrentItem->Next;
    }
  }
  // The fetch happens before stepping, so that p->Next can be an item this fetch has just linked.
  while (p && IsItemOmitted(p)) {
    if (!p->Next) Fetch(false);
    p = p->Next;
  }
  if (!p) {
    CurrentItem = nullptr;
    Eof = true;
    return;
  }
  CurrentItem = p;
  Bof = Eof = false;
  if (recBuf) BlockManager->GetRecord(p, recBuf);
}

// Moving backward never fetches. Items before the first held one are not reachable here.
void TMemData::GetPriorRecord(uint8_t* recBuf) {
  CheckHooks(THookCall::Move, "move");
  TCloneView view(*this);
  if (GetBOF()) return;
  TItemHeader* p;
  if (GetEOF()) {
    Eof = false;
    p = LastItem;
  } else {
    p = CurrentItem ? CurrentItem->Prev : LastItem;
  }
  while (p && IsItemOmitted(p)) p = p->Prev;
  if (!p) {
    CurrentItem = nullptr;
    Bof = true;
    return;
  }
  CurrentItem = p;
  Bof = Eof = false;
  if (recBuf) BlockManager->GetRecord(p, recBuf);
}

// A current item that the filter now hides is replaced by the next shown one. At EOF or BOF no
// move is made, and the exception follows.
void TMemData::GetRecord(uint8_t* recBuf) {
  CheckHooks(THookCall::Move, "read a record");
  TCloneView view(*this);
  if (!GetEOF() && !GetBOF() && (!CurrentItem || IsItemOmitted(CurrentItem))) GetNextRecord(nullptr);
  // The caller's buffer would be left as it was: a record of another time, or none.
  if (!CurrentItem) throw EInvalidOperation("The record set has no current record");
  BlockManager->GetRecord(CurrentItem, recBuf);
}

// Order is relative to the owner's base. For example, Order 3 with RecordNoOffset 10 gives record
// 13.
int32_t TMemData::GetRecordNo() const {
  // A clone's current item may have been freed by its owner since the clone's last call.
  if (!CurrentItem || (IsClone() && !BlockManager->IsLiveItem(CurrentItem))) return 0;
  return CurrentItem->Order + ListOwner().RecordNoOffset;
}

// The walk starts from whichever of the first item, the current item or the last shown item is
// nearest. For target 5 with the current item at 40 and the last at 100, it walks forward from the
// first item. For target 90, it walks backward from the last. A number that is never found leaves
// the position unchanged.
void TMemData::SetRecordNo(int32_t n) {
  CheckHooks(THookCall::Move, "move");
  TCloneView view(*this);
  if (!FirstItem || n < 1) return;
  TItemHeader* lastVisible = LastItem;
  while (lastVisible && IsItemOmitted(lastVisible)) lastVisible = lastVisible->Prev;
  if (!lastVisible) return;
  // Computed in 64 bits so that Order plus the base cannot overflow.
  auto number = [this](const TItemHeader* p) { return int64_t{p->Order} + RecordNoOffset; };
  int64_t target = n;
  // Only a visible current item has a number to measure from.
  TItemHeader* start = CurrentItem && !IsItemOmitted(CurrentItem) ? CurrentItem : nullptr;
  int64_t dLast = std::llabs(target - number(lastVisible));
  int64_t dStart = start ? std::llabs(target - number(start)) : INT64_MAX;
  TItemHeader* p;
  bool forward;
  if (target < dLast && target < dStart) {
    p = FirstItem;
    forward = true;
  } else if (dStart <= dLast) {
    p = start;
    forward = number(start) < target;
  } else {
    p = lastVisible;
    forward = number(lastVisible) < target;
  }
  while (p) {
    if (!IsItemOmitted(p) && number(p) == target) {
      CurrentItem = p;
      return;
    }
    if (forward) {
      if (!p->Next) Fetch(false);
      p = p->Next;
    } else {
      p = p->Prev;
    }
  }
}

// RecordNo -1 and serial 0 mark a bookmark taken with no current record.
void TMemData::GetBookmark(TRecBookmark* bookmark) {
  TCloneView view(*this);
  if (!bookmark) return;
  bookmark->DataId = DataId;
  bookmark->Item = CurrentItem;
  bookmark->RecordNo = CurrentItem ? GetRecordNo() : -1;
  bookmark->ItemSerial = CurrentItem ? BlockManager->ItemSerial(CurrentItem) : 0;
}

// A serial of 0 is never live, so a bookmark with no item never matches.
bool TMemData::IsBookmarkedItemLive(const TRecBookmark* bookmark) const {
  // The item may have been returned, its block freed, or the item handed out
  // again for another record: test it through the manager's registry and the
  // allocation serial before reading it.
  return bookmark->Item && bookmark->ItemSerial != 0 &&
         BlockManager->ItemSerial(bookmark->Item) == bookmark->ItemSerial;
}

// A live item of the same generation is jumped to directly. Any other bookmark is left to the base
// class.
void TMemData::SetToBookmark(const TRecBookmark* bookmark) {
  CheckHooks(THookCall::Move, "move");
  TCloneView view(*this);
  if (bookmark && bookmark->DataId == DataId && IsBookmarkedItemLive(bookmark)) {
    CurrentItem = static_cast<TItemHeader*>(bookmark->Item);
    Bof = Eof = false;
    return;
  }
  TData::SetToBookmark(bookmark);
}

// With no live item of this data, the bookmark's stored RecordNo still counts if it is within
// RecordCount.
bool TMemData::BookmarkValid(const TRecBookmark* bookmark) {
  TCloneView view(*this);
  if (!bookmark) return false;
  bool sameData = bookmark->DataId == DataId;
  auto* item = static_cast<TItemHeader*>(bookmark->Item);
  bool live = sameData && IsBookmarkedItemLive(bookmark);
  // An item of this generation that was returned names no record any more.
  if (sameData && item && !live) return false;
  bool result = (bookmark->RecordNo != -1 && bookmark->RecordNo <= RecordCount) ||
                (live && item->Order != -1 && item->Order <= RecordCount);
  if (result && HasRecordFilter() && sameData) {
    // A named item that is gone no longer shows a record.
    result = live && !IsItemOmitted(item);
  }
  return result;
}

// A null bookmark sorts after any other. Two live items of this data compare by Order; everything
// else goes to the base class.
int32_t TMemData::CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) {
  if (!b1 && !b2) return 0;
  if (!b1) return 1;
  if (!b2) return -1;
  if (b1->DataId == DataId && b2->DataId == DataId && b1->Item && b2->Item) {
    if (b1->Item == b2->Item && b1->ItemSerial == b2->ItemSerial) return 0;
    auto* i1 = static_cast<TItemHeader*>(b1->Item);
    auto* i2 = static_cast<TItemHeader*>(b2->Item);
    if (IsBookmarkedItemLive(b1) && IsBookmarkedItemLive(b2)) {
      int32_t o1 = i1->Order, o2 = i2->Order;
      return o1 < o2 ? -1 : (o1 > o2 ? 1 : 0);
    }
  }
  return TData::CompareBookmarks(b1, b2);
}

TItemStatus TMemData::GetUpdateStatus() {
  TCloneView view(*this);
  return CurrentItem ? CurrentItem->Status : isUnmodified;
}

TUpdateRecAction TMemData::GetUpdateResult() {
  TCloneView view(*this);
  return CurrentItem ? CurrentItem->UpdateResult : urNone;
}

// Bit 1 << status selects each item status that stays shown in cached mode.
void TMemData::SetUpdateStatusFilter(TItemStatuses statuses) {
  if (statuses == UpdateStatusFilter) return;
  CheckEdit("change its status filter");
  UpdateStatusFilter = statuses;
  if (Active) RenumberRecords();
}

// Dropping each cached omission result makes UpdateItemNumbers re-test every item. Eof is set when
// nothing is shown.
void TMemData::RenumberRecords() {
  CheckEdit("renumber its records");
  for (TItemHeader* p = FirstItem; p; p = p->Next) p->FilterState = fsNotChecked;
  UpdateItemNumbers(nullptr, 2);
  Eof = RecordCount == 0;
}

// Forward, numbering continues from the nearest shown item before `item`. Backward, it counts down
// from item's own Order. Hidden items get Order 0. RecordCount grows by one per shown item unless
// `uncounted` is set.
void TMemData::RecountItems(TItemHeader* item, bool uncounted, bool backward) {
  if (!item) return;
  if (!backward) {
    TItemHeader* prev = item->Prev;
    while (prev && IsItemOmitted(prev)) prev = prev->Prev;
    int32_t n = prev ? prev->Order + 1 : 1;
    for (TItemHeader* p = item; p; p = p->Next) {
      if (IsItemOmitted(p)) {
        p->Order = 0;
        continue;
      }
      p->Order = n++;
      if (!uncounted) ++RecordCount;
    }
  } else {
    int32_t n = item->Order;
    for (TItemHeader* p = item; p; p = p->Prev) {
      if (IsItemOmitted(p)) {
        p->Order = 0;
        continue;
      }
      p->Order = n--;
      if (!uncounted) ++RecordCount;
    }
  }
}

// The result is cached in FilterState until it is reset to fsNotChecked. The tests run in a fixed
// order: the status filter, FilterFunc (skipped for the item being posted), FilterMDFunc, the
// filter expression, then FilterRangeFunc. The first test that rejects the item hides it.
bool TMemData::IsItemOmitted(TItemHeader* item) {
  if (!item) return true;
  // A clone shows what its owner shows: the items, their numbers and their omission tests are one.
  if (IsClone()) {
    TMemData& owner = ListOwner();
    if (&owner != this) return owner.IsItemOmitted(item);
  }
  if (item->FilterState != fsNotChecked) return item->FilterState == fsOmitted;
  bool omitted = false;
  if (CachedUpdates && !(UpdateStatusFilter & (1u << item->Status))) {
    omitted = true;
  } else {
    uint8_t* rec = ItemRecord(item);
    auto* filter = dynamic_cast<TCondition*>(Filter.Get());
    bool useFilter = filter && filter->Root;
    bool calc = CalcRecordSize > 0 &&
                (FilterFunc || FilterMDFunc || (useFilter && filter->Root->UsesCalcFields));
    if (calc) {
      if (!filterBuf_) {
        // Calc fields are evaluated on a copy that has room for them after the stored record, so
        // the stored item is never changed. calloc starts the calc part at zero.
        filterBuf_ = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(RecordSize) + CalcRecordSize));
        if (!filterBuf_) throw EOutOfMemory("Out of memory");
      }
      std::memcpy(filterBuf_, rec, static_cast<size_t>(RecordSize));
      if (OnGetCalcFields) {
        THookScope hook(*this, "OnGetCalcFields", true);
        OnGetCalcFields(filterBuf_, false);
      }
      rec = filterBuf_;
    }
    // The filter expression's Evaluate reads this record.
    EvalRecBuf = rec;
    // The list is being counted, numbered or walked meanwhile: the hooks may not move or change it.
    const auto accepts = [&](const RecordFilterEvent& hook, const char* name) {
      THookScope scope(*this, name, true);
      return hook(rec);
    };
    if (FilterFunc && item != postingItem_ && !accepts(FilterFunc, "FilterFunc"))
      omitted = true;
    else if (FilterMDFunc && !accepts(FilterMDFunc, "FilterMDFunc"))
      omitted = true;
    else if (useFilter && !filter->Evaluate())
      omitted = true;
    else if (FilterRangeFunc && !accepts(FilterRangeFunc, "FilterRangeFunc"))
      omitted = true;
  }
  item->FilterState = omitted ? fsOmitted : fsNotOmitted;
  return omitted;
}

// Runs only when calc fields take no space of their own and so are computed into the stored
// records. The range is inclusive of `to`, and null ends mean the whole list.
void TMemData::NotifyItems(TItemHeader* from, TItemHeader* to) {
  if (!OnGetCalcFields || CalcRecordSize > 0) return;
  TItemHeader* p = from ? from : FirstItem;
  TItemHeader* last = to ? to : LastItem;
  THookScope hook(*this, "OnGetCalcFields", true);
  for (; p; p = p->Next) {
    OnGetCalcFields(ItemRecord(p), false);
    if (p == last) break;
  }
}

void TMemData::SetEvalRecord(uint8_t* recBuf) {
  if (recBuf)
    EvalRecBuf = recBuf;
  else if (CurrentItem)
    EvalRecBuf = ItemRecord(CurrentItem);
}

// Renumbering runs toward the nearer end of the list. If the neighbour's Order is past half of
// RecordCount plus the base, numbering runs forward to the end. Otherwise it runs backward to the
// start and shifts RecordNoOffset so the later items keep their Orders.
void TMemData::UpdateItemNumbers(TItemHeader* item, int mode) {
  if (mode == 2) {
    // An empty list has nothing to renumber, so the count and the base are reset.
    if (!FirstItem) {
      // The last records left the list (a commit of deleted records that were shown).
      RecordCount = 0;
      RecordNoOffset = 0;
      return;
    }
    item = FirstItem;
  } else if (!item) {
    return;
  }
  int64_t d;
  if (mode != 2) {
    if (item->Next) {
      d = item->Next->Order;
    } else if (item->Prev) {
      d = item->Prev->Order;
    } else {
      // With no neighbour, the item is the whole list.
      item->Order = IsItemOmitted(item) ? 0 : 1;
      RecordNoOffset = 0;
      return;
    }
  } else {
    d = 1;
  }
  // The unsorted order is saved only once, during a full renumbering.
  bool saveUnsorted = mode == 2 && !UnsortedSaved;
  // The sum is formed in 64 bits and halved unsigned.
  int64_t half = static_cast<int64_t>(static_cast<uint64_t>(int64_t{RecordCount} + RecordNoOffset) / 2);
  if (mode == 2 || half < d) {
    TItemHeader* prev = item->Prev;
    while (prev && IsItemOmitted(prev)) prev = prev->Prev;
    int32_t n = 1;
    if (prev)
      n = prev->Order + 1;
    else
      RecordNoOffset = 0;
    int32_t visible = 0;
    int32_t position = 0;
    for (TItemHeader* p = item; p; p = p->Next) {
      // The place in the list, hidden records included, so that clearing the
      // sort restores exactly this order whatever the record-number base.
      if (saveUnsorted) p->UnsortedOrder = ++position;
      if (IsItemOmitted(p)) {
        p->Order = 0;
      } else {
        p->Order = n++;
        ++visible;
      }
    }
    if (mode == 2) {
      RecordCount = visible;
      if (saveUnsorted) UnsortedSaved = true;
    }
  } else {
    // Example for mode 0: an item is inserted before a shown item with Order 2 and base 0. The new
    // item gets Order 1 and the item before it gets 0, and the base becomes 1. Shown numbers are
    // then 1, 2, 3, and the items after keep their Orders.
    TItemHeader* next = item->Next;
    while (next && IsItemOmitted(next)) next = next->Next;
    int32_t n;
    if (next) {
      n = next->Order - 1;
      if (mode == 1)
        --RecordNoOffset;
      else if (mode == 0 && !IsItemOmitted(item))
        ++RecordNoOffset;
    } else {
      // With no shown item after it, the item is last, and numbers count down from RecordCount
      // with base 0.
      n = RecordCount;
      RecordNoOffset = 0;
    }
    for (TItemHeader* p = item; p; p = p->Prev) {
      if (IsItemOmitted(p))
        p->Order = 0;
      else
        p->Order = n--;
    }
  }
  // Clones are told after any renumbering that reaches this point.
  SyncClones();
}

}  // namespace zbx
