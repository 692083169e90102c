// The in-memory record set's cached updates: the saved old values, apply and cancel. Used through mem_data.h.
#include <string_view>
#include <vector>

#include "foundation/blob.h"
#include "foundation/errors.h"
#include "foundation/field_desc.h"
#include "foundation/mem_data.h"

namespace zbx {

namespace {
// Module name passed with the assertion failures raised in this file.
constexpr const char* kModule = "MemData";
}  // namespace

// Appends an entry to the tail of the singly linked cache list, so entries keep the order in which
// records were first changed. Nothing here checks for an entry the item already has; UpdateRecord,
// for one, adds an entry only while the item's status is isUnmodified.
void TMemData::AddCacheItem(TItemHeader* item) {
  auto* c = new TCacheItem();
  c->Item = item;
  if (LastCacheItem)
    LastCacheItem->Next = c;
  else
    FirstCacheItem = c;
  LastCacheItem = c;
}

// Linear search of the cache list; returns nullptr when the item has no entry.
TCacheItem* TMemData::FindCacheItem(const TItemHeader* item) const {
  for (TCacheItem* c = FirstCacheItem; c; c = c->Next)
    if (c->Item == item) return c;
  return nullptr;
}

// Takes the item's entry out of the list without freeing it, and returns it or nullptr. The caller
// then owns the entry and ends it with FreeCacheItem.
TCacheItem* TMemData::UnlinkCacheItem(TItemHeader* item) {
  TCacheItem* prev = nullptr;
  for (TCacheItem* c = FirstCacheItem; c; prev = c, c = c->Next) {
    if (c->Item != item) continue;
    if (prev)
      prev->Next = c->Next;
    else
      FirstCacheItem = c->Next;
    // When the tail goes, prev becomes the tail; if the list held only this entry, prev is nullptr
    // and the list is empty.
    if (LastCacheItem == c) LastCacheItem = prev;
    return c;
  }
  return nullptr;
}

// Frees the copy ApplyUpdates saved for RestoreUpdates, with its values, and then the entry. The
// record item itself is left alone.
void TMemData::FreeCacheItem(TCacheItem* cacheItem) {
  if (cacheItem->SavedItem) FreeItemWithValues(cacheItem->SavedItem);
  delete cacheItem;
}

// Buffers ApplyUpdates reads new and old values into; a null one makes it use its own. A buffer
// given here must hold RecordSize + CalcRecordSize bytes.
void TMemData::SetCacheRecBuf(uint8_t* newBuf, uint8_t* oldBuf) {
  newCacheRecBuf_ = newBuf;
  oldCacheRecBuf_ = oldBuf;
}

// Puts the rollback copy's values back into the record and frees the copy. Returns false when
// there is no rollback, when nothing is sorted, or when the keys were equal; otherwise returns
// whether the record moved to another place in the list.
bool TMemData::RestoreRollbackItem(TItemHeader* item) {
  TItemHeader* rollback = item->Rollback;
  if (!rollback) return false;
  uint8_t* rec = ItemRecord(item);
  uint8_t* old = ItemRecord(rollback);
  // Before the record's blobs take their old values back.
  const int32_t d = GetSortColumnCount() > 0 ? CompareRecords(old, rec) : 0;
  if (HasBlobFields && Fields) {
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      TFieldDesc* f = Fields->Items(i);
      if (!f || !f->IsBlob() || !IsStoredField(f)) continue;
      TBlob* blob = GetBlob(f, rec);
      TBlob* oldBlob = GetBlob(f, old);
      // A missing blob on either side, or one object shared by both records, leaves nothing to
      // hand back.
      if (!blob || !oldBlob || blob == oldBlob) continue;
      // The record's blob object takes the old value back.
      blob->SetData(oldBlob->GetData());
      // The extra reference and the rollback slot set to the record's object mean that the
      // CopyRecord below brings the same object back into the record. The rollback's own blob
      // loses the reference its slot held.
      blob->AddRef();
      SetBlob(f, old, blob);
      oldBlob->Release();
    }
  }
  // Drops the record's current complex values before the rollback's bytes overwrite them.
  FreeComplexFields(rec, true);
  BlockManager->CopyRecord(rollback, item);
  BlockManager->FreeItem(rollback);  // its values now belong to the record
  item->Rollback = nullptr;
  // The values changed, so the filter test must be run again.
  item->FilterState = fsNotChecked;
  if (GetSortColumnCount() == 0 || d == 0) return false;
  // MoveToSortedPosition works on CurrentItem, so the item is made current for the move and the
  // old current item is put back afterwards.
  TItemHeader* saved = CurrentItem;
  CurrentItem = item;
  TItemHeader* prev = item->Prev;
  MoveToSortedPosition(d);
  CurrentItem = saved;
  return item->Prev != prev;
}

// Takes a cached record back to its state before the cached edits. Its visibility is read first
// because the change of status can show or hide it, and RecordCount then follows.
void TMemData::RevertItem(TItemHeader* item) {
  const bool wasHidden = IsItemOmitted(item);
  switch (item->Status) {
    case isUnmodified:
      break;
    case isUpdated:
      RestoreRollbackItem(item);
      break;
    case isAppended:
      // UnlinkItem frees an appended record's item, so the item's fields must not be touched after
      // this point.
      UnlinkItem(item);
      if (!wasHidden) --RecordCount;
      DoRevertRecord();
      return;
    case isDeleted:
      // Deleted records stay in the list, so resetting the status is enough.
      break;
    default:
      AssertionFailedText(kModule, "Invalid item status");
  }
  item->Status = isUnmodified;
  item->UpdateResult = urNone;
  item->FilterState = fsNotChecked;
  // Example: a deleted record hidden by a status filter becomes unmodified and shown, so wasHidden
  // is true and RecordCount grows by 1.
  if (IsItemOmitted(item) != wasHidden) RecordCount += wasHidden ? 1 : -1;
  DoRevertRecord();
}

void TMemData::RevertRecord() {
  TItemHeader* item = CurrentItem;
  // OnApplyRecord may take back the change it is given (the apply then leaves it).
  if (!item || item != applyingItem_ || !RunningHook() || std::string_view(RunningHook()) != "OnApplyRecord")
    CheckEdit("revert a record");
  // Past the edit check a missing current record just ends the call.
  if (!item) return;
  // A record with no cache entry has nothing to revert and is left as it is.
  if (TCacheItem* c = UnlinkCacheItem(item)) {
    RevertItem(item);
    FreeCacheItem(c);
    // The record may show or hide now, or have moved to another sorted place.
    UpdateItemNumbers(nullptr, 2);
  }
}

// Walks the cache list in order. For each entry that is not yet applied and whose kind is
// selected, it fills the two buffers and raises DoApplyRecord. For updated and appended records it
// then writes the new buffer back, and it stores the event's action as the entry's UpdateResult.
// urSuspended opens a batch whose members take the next result that is not urSuspended; urRetry
// goes back to the batch start.
void TMemData::ApplyUpdates(TUpdateRecKinds kinds) {
  CheckEdit("apply its updates");
  if (!CachedUpdates) return;
  TItemHeader* savedCurrent = CurrentItem;
  // The serial tells whether the saved item was later freed or reused.
  const uint64_t savedSerial = CurrentItem ? BlockManager->ItemSerial(CurrentItem) : 0;
  InCacheProcessing = true;
  bool rewritten = false;  // records were written back: their place and omission test may differ

  std::vector<uint8_t> ownNew, ownOld;
  uint8_t* newBuf = newCacheRecBuf_;
  uint8_t* oldBuf = oldCacheRecBuf_;
  // Room for the stored record and its calculated fields.
  size_t bufSize = static_cast<size_t>(RecordSize) + static_cast<size_t>(CalcRecordSize);
  if (!newBuf) {
    ownNew.assign(bufSize, 0);
    newBuf = ownNew.data();
  }
  if (!oldBuf) {
    ownOld.assign(bufSize, 0);
    oldBuf = ownOld.data();
  }
  // The last entry of each status, for the flag handed to the event.
  TCacheItem* lastOfStatus[4] = {};
  // Indexed by status value, so an entry is the last of its status when it matches its slot here.
  for (TCacheItem* c = FirstCacheItem; c; c = c->Next)
    if (c->Item->Status < 4) lastOfStatus[c->Item->Status] = c;

  // Runs both after a normal end and after a failure.
  auto finish = [&] {
    applyingItem_ = nullptr;
    InCacheProcessing = false;
    if (rewritten) UpdateItemNumbers(nullptr, 2);
    rewritten = false;
    DoAfterApplyUpdates();
  };

  TCacheItem* p = FirstCacheItem;
  TCacheItem* prev = nullptr;
  TCacheItem* batchStart = nullptr;
  TCacheItem* batchPrev = nullptr;
  try {
    while (p) {
      TItemHeader* item = p->Item;
      // Applied entries are passed over, so a repeated call raises only the pending ones.
      if (item->UpdateResult == urApplied) {
        prev = p;
        p = p->Next;
        continue;
      }
      // Taken before the event, which may free p.
      TCacheItem* next = p->Next;
      CurrentItem = item;
      TUpdateRecAction action = urFail;
      bool raised = false;
      TItemStatus status = item->Status;
      // The event may move through the list; the apply goes on with its record.
      const auto apply = [&](TUpdateRecKind kind, TItemHeader* old) {
        BlockManager->GetRecord(item, newBuf);
        BlockManager->GetRecord(old, oldBuf);
        const uint64_t serial = BlockManager->ItemSerial(item);
        applyingItem_ = item;
        try {
          DoApplyRecord(kind, action, lastOfStatus[status] == p);
        } catch (...) {
          // Left on the failing record, unless the event reverted an appended one away.
          if (BlockManager->ItemSerial(item) == serial) CurrentItem = item;
          throw;
        }
        applyingItem_ = nullptr;
        raised = true;
      };
      switch (status) {
        case isUpdated:
          // Old values come from the rollback copy when there is one; otherwise the record itself
          // serves.
          if (kinds & ukkUpdated) apply(ukUpdate, item->Rollback ? item->Rollback : item);
          break;
        case isAppended:
          if (kinds & ukkAppended) apply(ukInsert, item);
          break;
        case isDeleted:
          if (kinds & ukkDeleted) apply(ukDelete, item);
          break;
        default:
          AssertionFailedText(kModule, "Unmodified record in the cache");
      }
      if (!raised) {
        // A kind that was not selected keeps its result.
        prev = p;
        p = next;
        continue;
      }
      // The event may have reverted the record, which took this entry out of the cache (and
      // freed it, with an appended record's item).
      if ((prev ? prev->Next : FirstCacheItem) != p) {
        p = next;
        continue;
      }
      CurrentItem = item;
      Bof = Eof = false;
      // The rollback copy takes the written values, so the record's new original is what was
      // applied. The previous rollback is saved once in SavedItem, so RestoreUpdates can bring
      // back the oldest values.
      if (status == isUpdated && action != urSkip) {
        int32_t d = GetSortColumnCount() > 0 ? CompareWithReplaced(newBuf, ItemRecord(item)) : 0;
        PutRecord(newBuf);
        rewritten = true;
        if (TItemHeader* rollback = item->Rollback) {
          if (!p->SavedItem) p->SavedItem = CopyItemWithValues(rollback);
          FreeComplexFields(ItemRecord(rollback), true);
          BlockManager->CopyRecord(item, rollback);
          // The rollback now holds the record's complex values, so it takes references of its own
          // to them.
          AddRefComplexFields(ItemRecord(rollback), false);
        }
        // d was taken before PutRecord, while the stored record still held its previous values.
        MoveToSortedPosition(d);
      } else if (status == isAppended) {
        int32_t d = GetSortColumnCount() > 0 ? CompareWithReplaced(newBuf, ItemRecord(item)) : 0;
        PutRecord(newBuf);
        rewritten = true;
        MoveToSortedPosition(d);
      }
      // While the batch is still suspended its members keep their result; any other action is
      // given to every member up to p.
      if (action != urSuspended)
        for (TCacheItem* b = batchStart; b && b != p; b = b->Next) b->Item->UpdateResult = action;
      item->UpdateResult = action;
      switch (action) {
        case urSuspended:
          if (!batchStart) {
            batchStart = p;
            batchPrev = prev;
          }
          break;
        case urRetry:
          if (batchStart) {
            // Without a batch, p is left unchanged and the same entry is raised again.
            p = batchStart;
            prev = batchPrev;
          }
          break;
        default:
          batchStart = nullptr;
          break;
      }
      if (action != urRetry) {
        prev = p;
        p = next;
      }
    }
  } catch (...) {
    // Positioned on the failing record.
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  // The item may have been freed, or handed out again for another record, by the apply.
  if (!savedCurrent || BlockManager->ItemSerial(savedCurrent) == savedSerial) CurrentItem = savedCurrent;
  // OnUpdatesApplied finds the records numbered.
  if (rewritten) UpdateItemNumbers(nullptr, 2);
  // Keeps finish from renumbering a second time.
  rewritten = false;
  if (OnUpdatesApplied) {
    THookScope hook(*this, "OnUpdatesApplied", false);
    OnUpdatesApplied();
  }
  finish();
}

// First applies whatever is pending. Then each applied entry leaves the cache: its rollback is
// freed, a deleted record leaves the list, and any other record becomes unmodified. Entries with
// another result stay in the cache in their order.
void TMemData::CommitUpdates() {
  CheckEdit("commit its updates");
  if (GetUpdatesPending()) ApplyUpdates(ukkUpdated | ukkAppended | ukkDeleted);
  InCacheProcessing = true;
  bool changed = false;  // records left the list or changed status
  try {
    TCacheItem* prev = nullptr;
    TCacheItem* c = FirstCacheItem;
    while (c) {
      TCacheItem* next = c->Next;
      TItemHeader* item = c->Item;
      if (item->UpdateResult == urApplied) {
        if (item->Rollback) {
          FreeItemWithValues(item->Rollback);
          item->Rollback = nullptr;
        }
        if (item->Status == isDeleted) {
          // UnlinkItem also frees the item.
          UnlinkItem(item);
        } else {
          item->Status = isUnmodified;
          item->UpdateResult = urNone;
          item->FilterState = fsNotChecked;
        }
        if (prev)
          prev->Next = next;
        else
          FirstCacheItem = next;
        FreeCacheItem(c);
        changed = true;
      } else {
        prev = c;
      }
      c = next;
    }
    // prev is the last entry kept, or nullptr when none stayed.
    LastCacheItem = prev;
  } catch (...) {
    InCacheProcessing = false;
    if (changed) UpdateItemNumbers(nullptr, 2);
    throw;
  }
  InCacheProcessing = false;
  if (changed) UpdateItemNumbers(nullptr, 2);
}

// Reverts every cached record from the first entry, whatever its result, and empties the cache.
// The entry is out of the list before RevertItem runs its DoRevertRecord.
void TMemData::CancelUpdates() {
  CheckEdit("cancel its updates");
  if (!FirstCacheItem) return;
  DoCancelUpdates();
  while (FirstCacheItem) {
    TCacheItem* c = FirstCacheItem;
    FirstCacheItem = c->Next;
    if (!FirstCacheItem) LastCacheItem = nullptr;
    RevertItem(c->Item);
    FreeCacheItem(c);
  }
  LastCacheItem = nullptr;
  // Reverts can move or show records, so all numbers are counted afresh.
  UpdateItemNumbers(nullptr, 2);
}

// Gives each rollback copy back the values saved on the first apply and marks every entry pending
// again, so the next ApplyUpdates raises them all once more.
void TMemData::RestoreUpdates() {
  CheckEdit("restore its updates");
  if (!CachedUpdates) return;
  for (TCacheItem* c = FirstCacheItem; c; c = c->Next) {
    if (c->SavedItem) {
      if (TItemHeader* rollback = c->Item->Rollback) {
        FreeComplexFields(ItemRecord(rollback), true);
        BlockManager->CopyRecord(c->SavedItem, rollback);
        BlockManager->FreeItem(c->SavedItem);  // its values now belong to the rollback record
      } else {
        // With no rollback to receive it, the saved copy is only freed.
        FreeItemWithValues(c->SavedItem);
      }
      c->SavedItem = nullptr;
    }
    c->Item->UpdateResult = urNone;
  }
}

// Reads the cache of ListOwner(); returns true when any entry is not yet applied and false for an
// empty cache.
bool TMemData::GetUpdatesPending() const {
  for (TCacheItem* c = ListOwner().FirstCacheItem; c; c = c->Next)
    if (c->Item->UpdateResult != urApplied) return true;
  return false;
}

// Like GetUpdatesPending, but it counts only updated or deleted records; appended ones are
// ignored.
bool TMemData::HasUpdatedOrDeleted() {
  for (TCacheItem* c = ListOwner().FirstCacheItem; c; c = c->Next) {
    TItemStatus s = c->Item->Status;
    if ((s == isUpdated || s == isDeleted) && c->Item->UpdateResult != urApplied) return true;
  }
  return false;
}

void TMemData::GetOldRecord(uint8_t* recBuf) {
  CheckHooks(THookCall::Move, "read a record");
  TCloneView view(*this);
  // A hidden current record first gives way to the next record fetched.
  if (CurrentItem && IsItemOmitted(CurrentItem)) GetNextRecord(nullptr);
  if (!CurrentItem) throw EInvalidOperation("The record set has no current record");
  // Copies the values from before the cached edits when a rollback exists, and the current values
  // otherwise.
  BlockManager->GetRecord(CurrentItem->Rollback ? CurrentItem->Rollback : CurrentItem, recBuf);
}

}  // namespace zbx
