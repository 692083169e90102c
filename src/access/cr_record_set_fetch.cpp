// The record set's fetch: rows read block by block into the record store, and the navigation
// that asks for more.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "access/cr_command.h"
#include "access/cr_record_set.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"

namespace zbx {

namespace {

std::unique_lock<std::recursive_mutex> Adopt(std::recursive_mutex* lock) {
  return lock ? std::unique_lock<std::recursive_mutex>(*lock, std::adopt_lock)
              : std::unique_lock<std::recursive_mutex>();
}

}  // namespace

void TCRRecordSet::InternalFetch(TBlockHeader*, bool, int32_t& rowsFetched) { rowsFetched = 0; }

bool TCRRecordSet::CheckFetchCancel() {
  if (BreakRequested) throw Exception("Query opening was canceled during data fetching");
  return true;
}

void TCRRecordSet::FetchAll() {
  while (Fetch(false)) {
  }
}

bool TCRRecordSet::Fetch(bool fetchBack) {
  auto guard = Adopt(LockClones());
  if (IsClone()) {
    auto* source = dynamic_cast<TCRRecordSet*>(Source);
    if (!source) return false;
    return source->Fetch(fetchBack);  // under the source's clone lock
  }
  bool result = false;
  const TCursorState state = Command->GetCursorState();
  if (state != cstInactive && state != cstFetched) {
    CheckHooks(THookCall::Fetch, "fetch");
    // A block read into the block of the records held would take an edit's record from under it.
    if (ReadsOverBlock()) CheckHooks(THookCall::Change, "fetch into the block it holds");
    Command->CheckNotRunning("record set", "fetch");
    if (!CheckFetchCancel()) return false;
    try {
      result = FetchBlock(fetchBack);
    } catch (...) {
      (fetchBack ? Bof : Eof) = true;
      try {
        DoAfterFetch();
      } catch (...) {
      }
      throw;
    }
    DoAfterFetch();
  }
  if (Command->GetCursorState() == cstFetched && UnprepareAfterFetch()) {
    const TCRStatementType statementType = Command->StatementType;
    InternalUnPrepare();
    Command->StatementType = statementType;
    Prepared = false;
  }
  return result;
}

// ---- one block ------------------------------------------------------------------------------

TBlockHeader* TCRRecordSet::TakeFetchBlock(bool& reused) {
  TBlockHeader* block = BlockManager->FirstBlock;
  reused = block != nullptr && ReadsOverBlock();
  if (!reused) {
    ZBX_ASSERT(FetchRows >= 1 && FetchRows <= UINT16_MAX, "CRAccess");
    const int32_t rows =
        !block && FirstBlockRows > 0 && !ReadsOverBlock() ? std::min(FirstBlockRows, FetchRows) : FetchRows;
    BlockManager->AllocBlock(block, uint16_t(rows));
    if (!MappedBuffer) {
      try {
        AllocMappedBuffer();
      } catch (...) {
        BlockManager->FreeBlock(block);
        throw;
      }
    }
  } else {
    // The rows it held go: their values are released and the items leave the free list.
    for (int32_t i = 0; i < block->ItemCount; ++i) {
      TItemHeader* item = BlockManager->ItemAt(block, i);
      if (item->Marker == kItemMarkerUsed)
        FreeComplexFields(ItemRecord(item), true);
      else if (item->Marker == kItemMarkerFree)
        UnlinkFreeItem(item);
    }
    FirstItem = LastItem = CurrentItem = nullptr;
    // Its items take other rows: bookmarks to the rows they held name none.
    BlockManager->RenewSerials(block);
  }
  for (int32_t i = 0; i < block->ItemCount; ++i) {
    TItemHeader* item = BlockManager->ItemAt(block, i);
    item->Block = block;
    item->Marker = 0;  // neither in the list nor on the free list until linked
    item->Prev = item->Next = nullptr;
  }
  block->UsedItems = 0;
  return block;
}

void TCRRecordSet::UnlinkFreeItem(TItemHeader* item) {
  if (item == BlockManager->FirstFree) {
    BlockManager->FirstFree = item->Next;
    if (item->Next) item->Next->Prev = nullptr;
  } else {
    if (item->Prev) item->Prev->Next = item->Next;
    if (item->Next) item->Next->Prev = item->Prev;
  }
  item->Prev = item->Next = nullptr;
}

void TCRRecordSet::ClearBlockValues(TBlockHeader* block) {
  if (!HasComplexFields) return;
  std::vector<int32_t>& slots = clearedSlots_;
  slots.clear();
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    const TFieldDesc* f = Fields->Items(i);
    if (f && f->HasValueObject() && IsStoredField(f)) slots.push_back(f->DataOffset);
  }
  for (int32_t i = 0; i < block->ItemCount; ++i) {
    uint8_t* record = ItemRecord(BlockManager->ItemAt(block, i));
    for (int32_t offset : slots) StorePtr<void>(record + offset, nullptr);
  }
}

void TCRRecordSet::FreeBlockValues(TBlockHeader* block) {
  if (!HasComplexFields) return;
  for (int32_t i = 0; i < block->ItemCount; ++i) FreeComplexFields(ItemRecord(BlockManager->ItemAt(block, i)), true);
}

void TCRRecordSet::DiscardBlock(TBlockHeader* block) {
  for (int32_t i = 0; i < block->ItemCount; ++i) {
    TItemHeader* item = BlockManager->ItemAt(block, i);
    if (item->Marker == kItemMarkerFree) UnlinkFreeItem(item);
  }
  FreeBlockValues(block);
  BlockManager->FreeBlock(block);
}

bool TCRRecordSet::FetchBlock(bool fetchBack) {
  if (Command->GetCursorState() < cstFetching) Command->SetCursorState(cstFetching);
  if (!CanFetch()) return false;
  viewBlock_ = nullptr;
  viewRows_ = 0;
  // The list as it is, restored when the block fails.
  TItemHeader* const savedFirst = FirstItem;
  TItemHeader* const savedLast = LastItem;
  const int32_t savedCount = RecordCount;
  const int32_t savedNoOffset = RecordNoOffset;
  const bool savedAllRows = AllRowsFetched;
  bool reused = false;
  TBlockHeader* block = TakeFetchBlock(reused);
  bool blockHeld = true;
  // Set once the block joins the list. Before, the list is not the fetch's to restore: a handler
  // that the engine ran while reading the block may have changed it.
  bool linked = false;
  try {
    ClearBlockValues(block);
    FetchingBlock = true;
    RowsFetched = 0;
    InternalFetch(block, fetchBack, RowsFetched);
    FetchingBlock = false;
    ZBX_ASSERT(RowsFetched >= 0 && RowsFetched <= block->ItemCount, "CRAccess");
    if (RowsFetched > 0) {
      linked = true;
      LinkBlock(block, RowsFetched, fetchBack, reused);
      viewBlock_ = block;
      viewRows_ = RowsFetched;
      AfterFetchBlock();
      const TCursorState state = Command->GetCursorState();
      if (state == cstInactive || state == cstFetched) FreeMappedBuffer();
      return true;
    }
    blockHeld = false;
    DiscardBlock(block);
    FreeMappedBuffer();
    AfterEmptyFetch(fetchBack);
    // A reused block held the only rows; the count of those delivered stays.
    if (!reused && !BlockManager->FirstBlock) InitData();
    return false;
  } catch (...) {
    FetchingBlock = false;
    viewBlock_ = nullptr;
    viewRows_ = 0;
    if (blockHeld) {
      DiscardBlock(block);
      if (reused) {
        // The rows the block held before are gone with it.
        FirstItem = LastItem = CurrentItem = nullptr;
      } else if (linked) {
        FirstItem = savedFirst;
        LastItem = savedLast;
        if (FirstItem) FirstItem->Prev = nullptr;
        if (LastItem) LastItem->Next = nullptr;
        RecordCount = savedCount;
        RecordNoOffset = savedNoOffset;
        AllRowsFetched = savedAllRows;
      }
    }
    if (!HandleFetchError()) throw;
    return false;
  }
}

void TCRRecordSet::LinkBlock(TBlockHeader* block, int32_t rows, bool fetchBack, bool reused) {
  // The numbers continue from the first visible record, taken before the block joins.
  const int32_t firstNumber = fetchBack ? FirstVisibleNumber() : 0;
  TItemHeader* const first = BlockManager->ItemAt(block, 0);
  TItemHeader* const last = BlockManager->ItemAt(block, rows - 1);
  TItemHeader* prev = nullptr;
  for (int32_t i = 0; i < rows; ++i) {
    TItemHeader* item = BlockManager->ItemAt(block, i);
    item->Marker = kItemMarkerUsed;
    InitItem(item);
    item->Prev = prev;
    if (prev) prev->Next = item;
    prev = item;
  }
  last->Next = nullptr;
  FreeUnusedItems(block, rows);
  block->UsedItems = uint16_t(rows);
  if (reused) RecordNoOffset = 0;
  if (!fetchBack) {
    if (LastItem) {
      LastItem->Next = first;
      first->Prev = LastItem;
    } else {
      FirstItem = first;
    }
    LastItem = last;
  } else {
    if (FirstItem) {
      last->Next = FirstItem;
      FirstItem->Prev = last;
    } else {
      LastItem = last;
    }
    FirstItem = first;
  }
  FirstItem->Prev = nullptr;
  LastItem->Next = nullptr;
  NotifyItems(first, last);
  CountFetchedRows(first, last, fetchBack, firstNumber);
  if (!fetchBack && rows < block->ItemCount) AllRowsFetched = true;
}

void TCRRecordSet::FreeUnusedItems(TBlockHeader* block, int32_t rows) {
  // The value objects of the fields that have them; an item holds none where its slot is empty
  // (the fetch cleared the block's slots first), and those need no call.
  std::vector<TFieldDesc*>& valueFields = freedFields_;
  valueFields.clear();
  if (HasComplexFields && !IsClone())
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      TFieldDesc* f = Fields->Items(i);
      if (f && IsStoredField(f) && f->HasValueObject()) valueFields.push_back(f);
    }
  for (int32_t i = rows; i < block->ItemCount; ++i) {
    TItemHeader* item = BlockManager->ItemAt(block, i);
    uint8_t* record = ItemRecord(item);
    for (TFieldDesc* f : valueFields)
      if (LoadPtr<void>(record + f->DataOffset) != nullptr) FreeComplexField(record, f);
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->Marker = kItemMarkerFree;
    item->Prev = nullptr;
    item->Next = BlockManager->FirstFree;
    if (BlockManager->FirstFree) BlockManager->FirstFree->Prev = item;
    BlockManager->FirstFree = item;
  }
}

int32_t TCRRecordSet::FirstVisibleNumber() {
  for (TItemHeader* p = FirstItem; p; p = p->Next)
    if (!IsItemOmitted(p)) return NumberOf(p);
  return RecordCount + 1;
}

int32_t TCRRecordSet::LastVisibleNumber() {
  for (TItemHeader* p = LastItem; p; p = p->Prev)
    if (!IsItemOmitted(p)) return NumberOf(p);
  return 0;
}

void TCRRecordSet::CountFetchedRows(TItemHeader* first, TItemHeader* last, bool fetchBack, int32_t firstNumber) {
  // Visible records are numbered 1 .. RecordCount in list order: new records after them take
  // the next numbers, whatever the filter hides. Backward, the numbers run down from the first
  // record held (the count is the engine's to know).
  const bool filtered = HasRecordFilter();
  if (!fetchBack) {
    int32_t n = RecordCount;
    for (TItemHeader* p = first;; p = p->Next) {
      p->Order = filtered && IsItemOmitted(p) ? 0 : ++n - RecordNoOffset;
      if (p == last) break;
    }
    RecordCount = n;
  } else {
    int32_t n = firstNumber;
    for (TItemHeader* p = last;; p = p->Prev) {
      p->Order = filtered && IsItemOmitted(p) ? 0 : --n - RecordNoOffset;
      if (p == first) break;
    }
  }
}

// ---- the rows of the last block -------------------------------------------------------------

TRecordBlockView TCRRecordSet::GetLastBlockView() const {
  TRecordBlockView view;
  if (!viewBlock_) return view;
  view.FirstRecord = TBlockManager::GetRecordPtr(BlockManager->ItemAt(viewBlock_, 0));
  view.Stride = BlockManager->ItemSize();
  view.RowCount = viewRows_;
  return view;
}

std::vector<TFieldSlot> TCRRecordSet::GetFieldSlots() const {
  std::vector<TFieldSlot> slots;
  GetFieldSlots(slots);
  return slots;
}

void TCRRecordSet::GetFieldSlots(std::vector<TFieldSlot>& slots) const {
  slots.clear();
  slots.reserve(size_t(Fields->Count()));
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldSlot slot;
    TFieldDesc* f = Fields->Items(i);
    slot.Field = f->AsCRFieldDesc();
    slot.StoredType = StoredType(f);
    slot.Fixed = f->Fixed;
    slot.Mapped = slot.Field && slot.Field->IsMapped();
    if (IsStoredField(f)) {
      slot.ValueOffset = f->DataOffset;
      slot.LengthOffset = f->IsSized() ? f->Offset : -1;
      slot.NullOffset = DataSize + (f->FieldNo - 1) * GetIndicatorItemSize();
    } else {
      slot.ValueOffset = slot.NullOffset = -1;
    }
    slots.push_back(slot);
  }
}

// ---- navigation -----------------------------------------------------------------------------

void TCRRecordSet::GetNextRecord(uint8_t* recBuf) {
  CheckHooks(THookCall::Move, "move");
  TCloneView view(*this);
  if (GetEOF()) return;
  TItemHeader* p = CurrentItem ? CurrentItem->Next : FirstItem;
  for (;;) {
    if (!p) {
      TItemHeader* const oldLast = LastItem;
      if (!Fetch(false)) {
        CurrentItem = nullptr;
        Eof = true;
        return;
      }
      // A reused block replaced the records held; else the new ones follow the old last.
      p = ReadsOverBlock() || !oldLast ? FirstItem : oldLast->Next;
      continue;
    }
    if (!IsItemOmitted(p)) break;
    p = p->Next;
  }
  CurrentItem = p;
  Bof = false;
  Eof = false;
  if (recBuf) BlockManager->GetRecord(p, recBuf);
}

void TCRRecordSet::GetPriorRecord(uint8_t* recBuf) {
  CheckHooks(THookCall::Move, "move");
  if (ReadsOverBlock()) {
    Bof = true;
    CurrentItem = nullptr;
    return;
  }
  TMemData::GetPriorRecord(recBuf);
}

bool TCRRecordSet::ReadsOverBlock() {
  // A clone reads a list that is not read over (ShareDataWith): its own setting is not its list's.
  return !IsClone() && (UniDirectional || ReusesBlock());
}

namespace {
[[noreturn]] void RaiseRecordReadOver() {
  throw EInvalidOperation(
      "The record set cannot move to a record it no longer holds: with UniDirectional each block of rows is read "
      "over the records of the one before");
}
[[noreturn]] void RaiseRecordNotHeld() {
  throw EInvalidOperation(
      "The record set cannot move to a record past those it holds: with UniDirectional each block of rows is read "
      "over the records of the one before, those not shown yet with them");
}
}  // namespace

void TCRRecordSet::SetToBookmark(const TRecBookmark* bookmark) {
  // The record of an item read over is gone; the record number alone leads to no record held either.
  if (bookmark && bookmark->RecordNo != -1 && ReadsOverBlock() &&
      !(bookmark->DataId == DataId && IsBookmarkedItemLive(bookmark)))
    RaiseRecordReadOver();
  TMemData::SetToBookmark(bookmark);
}

void TCRRecordSet::SetRecordNo(int32_t value) {
  // A record before those held was read over: the search would read every row left over it. One past
  // them would be read over the records held, a block at a time.
  if (value >= 1 && ReadsOverBlock()) {
    CheckHooks(THookCall::Move, "move");
    if (value < FirstVisibleNumber()) RaiseRecordReadOver();
    if (value > LastVisibleNumber() && !IsFetchedAll()) RaiseRecordNotHeld();
  }
  TMemData::SetRecordNo(value);
}

void TCRRecordSet::DeleteRecord() {
  CheckEdit("delete a record");
  viewBlock_ = nullptr;
  viewRows_ = 0;
  if (!UniDirectional || CachedUpdates) {
    TMemData::DeleteRecord();
    return;
  }
  TItemHeader* const item = CurrentItem;
  if (!item) return;
  {
    TKeptPosition kept(*this);
    DoDeleteRecord();
  }
  --RecordCount;
  if (item->Next) {
    // The records after it move up one number.
    for (TItemHeader* p = item->Next; p; p = p->Next)
      if (!IsItemOmitted(p)) --p->Order;
    UnlinkItem(item);  // the next record becomes current
    return;
  }
  // The last record held: the next block is read into the same block and its first record
  // takes the deleted one's number.
  --item->Order;
  if (Fetch(false)) {
    CurrentItem = FirstItem;
    Bof = Eof = false;
    return;
  }
  // Nothing more came: the record goes, unless its block went with the empty fetch.
  if (LastItem == item) UnlinkItem(item);
  CurrentItem = nullptr;
  Eof = true;
}

void TCRRecordSet::RenumberRecords() {
  TMemData::RenumberRecords();
  if (Eof && !IsFetchedAll()) Eof = false;
}

void TCRRecordSet::SortItems() {
  if (GetSortColumnCount() > 0) FetchAll();
  TMemData::SortItems();
}

void TCRRecordSet::CheckCachedEdit(std::string_view what) {
  if (ReadsOverBlock())
    throw EInvalidOperation("The record set cannot " + std::string(what) +
                            " with cached updates while UniDirectional is True: each block of rows is read over "
                            "the records of the one before");
}

void TCRRecordSet::CheckIndexFieldNames() {
  if (UniDirectional) throw Exception("IndexFieldNames must be empty when UniDirectional is True");
}

}  // namespace zbx
