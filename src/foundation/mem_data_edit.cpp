// The in-memory record set's edits: insert, update and delete of items in the record list. Used through mem_data.h.
#include <optional>
#include <utility>
#include <vector>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/field_desc.h"
#include "foundation/mem_data.h"
#include "foundation/shared_object.h"

namespace zbx {

namespace {
constexpr const char* kModule = "MemData";
}  // namespace

void TMemData::InitItem(TItemHeader* item) {
  item->Rollback = nullptr;
  item->Status = isUnmodified;
  item->UpdateResult = urNone;
  item->Order = 0;
  item->UnsortedOrder = 0;
  item->FilterState = fsNotChecked;
}

void TMemData::FreeItemWithValues(TItemHeader* item) {
  FreeComplexFields(ItemRecord(item), true);
  BlockManager->FreeItem(item);
}

TItemHeader* TMemData::CopyItemWithValues(TItemHeader* source) {
  TItemHeader* item = BlockManager->AllocItem();
  InitItem(item);
  item->Prev = item->Next = nullptr;
  BlockManager->CopyRecord(source, item);
  AddRefComplexFields(ItemRecord(item), false);
  return item;
}

void TMemData::PutRecord(uint8_t* recBuf) {
  CheckEdit("put a record");
  ZBX_ASSERT(CurrentItem != nullptr, kModule);
  CurrentItem->FilterState = fsNotChecked;
  BlockManager->PutRecord(CurrentItem, recBuf);
}

void TMemData::InsertItem(uint8_t* recBuf) {
  TItemHeader* old = CurrentItem;
  TItemHeader* item = BlockManager->AllocItem();
  InitItem(item);
  if (GetEOF()) {
    item->Prev = LastItem;
    item->Next = nullptr;
    item->Order = LastItem ? LastItem->Order + 1 : 1;
    if (LastItem)
      LastItem->Next = item;
    else
      FirstItem = item;
    LastItem = item;
  } else {
    if (GetBOF()) CurrentItem = FirstItem;
    TItemHeader* before = CurrentItem;
    item->Next = before;
    item->Prev = before ? before->Prev : nullptr;
    if (!before) {
      // An empty list.
      FirstItem = LastItem = item;
    } else {
      if (before->Prev)
        before->Prev->Next = item;
      else
        FirstItem = item;
      before->Prev = item;
    }
  }
  CurrentItem = item;
  Bof = Eof = false;
  PutRecord(recBuf);
  if (HasBlobFields && Fields) {
    uint8_t* rec = ItemRecord(item);
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      TFieldDesc* f = Fields->Items(i);
      if (!f || !f->IsBlob() || !IsStoredField(f)) continue;
      if (TBlob* blob = GetBlob(f, rec)) blob->Commit();
    }
  }
  if (GetSortColumnCount() > 0) {
    // Without a previous current record the new one can only move away from
    // the end of the list it was put at.
    int32_t d = old ? CompareRecords(recBuf, ItemRecord(old)) : (item->Prev ? -1 : 1);
    MoveToSortedPosition(d);
  }
  if (CachedUpdates && !LocalUpdate) {
    item->Status = isAppended;
    item->UpdateResult = urNone;
  }
  if (!IsItemOmitted(item)) ++RecordCount;
  UpdateItemNumbers(item, 0);
}

void TMemData::InsertRecord(uint8_t* recBuf) {
  CheckEdit("insert a record");
  if (CachedUpdates) CheckCachedEdit("insert a record");
  if (!CachedUpdates) {
    TKeptPosition kept(*this);
    DoInsertRecord(recBuf);
  }
  InsertItem(recBuf);
  if (CachedUpdates && !LocalUpdate) AddCacheItem(CurrentItem);
}

void TMemData::AppendRecord(uint8_t* recBuf) {
  CheckEdit("append a record");
  if (CachedUpdates) CheckCachedEdit("append a record");
  SetToEnd();
  InsertRecord(recBuf);
}

void TMemData::RecountChangedItem(TItemHeader* item, bool wasHidden) {
  bool hidden = IsItemOmitted(item);
  if (hidden == wasHidden) return;
  if (hidden) {
    --RecordCount;
    UpdateItemNumbers(item, 1);  // as if removed where it stands
  } else {
    ++RecordCount;
    UpdateItemNumbers(item, 0);  // as if inserted where it stands
  }
}

void TMemData::UpdateRecord(uint8_t* recBuf) {
  CheckEdit("update a record");
  if (CachedUpdates) CheckCachedEdit("update a record");
  ZBX_ASSERT(CurrentItem != nullptr, kModule);
  TItemHeader* item = CurrentItem;
  if (PostingRecord) postingItem_ = item;
  const bool wasHidden = IsItemOmitted(item);
  if (!CachedUpdates) {
    TKeptPosition kept(*this);
    DoUpdateRecord(recBuf);
  }
  // Before a blob's old value leaves it for the rollback record below.
  const int32_t d = GetSortColumnCount() > 0 ? CompareWithReplaced(recBuf, ItemRecord(item)) : 0;
  if (CachedUpdates && !LocalUpdate) {
    if (item->Status == isUnmodified) AddCacheItem(item);
    if (!(item->Status == isAppended && item->UpdateResult != urApplied)) {
      item->Status = isUpdated;
      if (!item->Rollback) item->Rollback = CopyItemWithValues(item);
      // A blob first changed in this edit may still be shared with the rollback record (which
      // shares every blob it was copied or applied with) and with the record the last apply saved
      // (a copy of the rollback record then): split it, so both keep the old value.
      if (HasBlobFields && Fields) {
        uint8_t* rec = ItemRecord(item);
        uint8_t* rollbackRec = ItemRecord(item->Rollback);
        // The saved record, looked up in the cache once a blob is split (a search of the whole cache).
        std::optional<uint8_t*> savedRec;
        for (int32_t i = 0; i < Fields->Count(); ++i) {
          TFieldDesc* f = Fields->Items(i);
          if (!f || !f->IsBlob() || !IsStoredField(f)) continue;
          TBlob* blob = GetBlob(f, rec);
          if (!blob || blob != GetBlob(f, rollbackRec) || !blob->GetRollback()) continue;
          TBlob* old = blob->Clone(true, true);
          SetBlob(f, rollbackRec, old);
          if (!savedRec) {
            const TCacheItem* entry = FindCacheItem(item);
            savedRec = entry && entry->SavedItem ? ItemRecord(entry->SavedItem) : nullptr;
          }
          if (*savedRec && GetBlob(f, *savedRec) == blob) {
            old->AddRef();
            SetBlob(f, *savedRec, old);
            blob->Release();
          }
          blob->Commit();
          blob->Release();
        }
      }
    }
    item->UpdateResult = urNone;
  }
  // The record holds a reference of its own to each of its blobs; the buffer keeps its own. A blob of
  // the buffer that is not the record's (one a failed post gave the buffer) takes the place of the
  // record's.
  std::vector<std::pair<TSharedObject*, TSharedObject*>> replaced;  // (the buffer's, the record's)
  if (HasBlobFields && Fields) {
    uint8_t* rec = ItemRecord(item);
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      TFieldDesc* f = Fields->Items(i);
      if (!f || !f->IsBlob() || !IsStoredField(f)) continue;
      auto* blob = LoadPtr<TSharedObject>(recBuf + f->DataOffset);
      auto* old = LoadPtr<TSharedObject>(rec + f->DataOffset);
      if (blob != old) replaced.emplace_back(blob, old);
    }
  }
  PutRecord(recBuf);
  if (PostingRecord) postWritten_ = true;
  for (auto [blob, old] : replaced) {
    if (blob) blob->AddRef();
    TSharedObject::Free(old);
  }
  if (d != 0) {
    MoveToSortedPosition(d);
    UpdateItemNumbers(nullptr, 2);
  } else {
    RecountChangedItem(item, wasHidden);
  }
}

void TMemData::PostRecord(uint8_t* recBuf) {
  // A hook of a post under way (through this record set or one sharing its records) that posts is
  // refused and leaves that post its state.
  const bool nested = PostingRecord || ListOwner().PostingRecord;
  if (!nested) postWritten_ = false;
  // The update tests the record it writes (postingItem_) without the first record-filter hook;
  // the other records keep it.
  try {
    CheckEdit("post a record");
    TData::PostRecord(recBuf);
  } catch (...) {
    if (!nested) {
      postingItem_ = nullptr;
      if (!postWritten_) KeepEditInBuffer(recBuf);
    }
    throw;
  }
  TItemHeader* item = postingItem_;
  if (!item) return;
  // The update counted the record as the test without the hook found it.
  const bool hiddenWithoutHook = IsItemOmitted(item);
  postingItem_ = nullptr;
  item->FilterState = fsNotChecked;
  RecountChangedItem(item, hiddenWithoutHook);
}

void TMemData::KeepEditInBuffer(uint8_t* recBuf) {
  if (!HasBlobFields || !Fields || !recBuf) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (!f || !f->IsBlob() || !IsStoredField(f)) continue;
    // The buffer may be one the post refused before reading it: only a live blob is looked at.
    void* slot = LoadPtr<void>(recBuf + f->DataOffset);
    auto* blob = TSharedObject::IsLive(slot) ? dynamic_cast<TBlob*>(static_cast<TSharedObject*>(slot)) : nullptr;
    if (!blob || !blob->GetRollback()) continue;
    // A blob the buffer alone holds keeps the edit as it is.
    if (blob->RefCount() < 2) continue;
    SetBlob(f, recBuf, blob->SplitChange());
    blob->Release();  // the buffer's reference, now on its own blob
  }
}

void TMemData::UnlinkItem(TItemHeader* item) {
  if (!item) return;
  bool wasCurrent = item == CurrentItem;
  if (item == FirstItem && item == LastItem) {
    FirstItem = LastItem = nullptr;
    if (wasCurrent) CurrentItem = nullptr;
    Bof = Eof = true;
  } else if (item == FirstItem) {
    FirstItem = item->Next;
    FirstItem->Prev = nullptr;
    if (wasCurrent) CurrentItem = FirstItem;
  } else if (item == LastItem) {
    LastItem = item->Prev;
    LastItem->Next = nullptr;
    if (wasCurrent) CurrentItem = LastItem;
  } else {
    item->Prev->Next = item->Next;
    item->Next->Prev = item->Prev;
    if (wasCurrent) CurrentItem = item->Next;
  }
  if (item->Rollback) {
    FreeItemWithValues(item->Rollback);
    item->Rollback = nullptr;
  }
  FreeItemWithValues(item);
}

void TMemData::RemoveCurrentRecord() {
  TItemHeader* item = CurrentItem;
  if (!item) return;
  if (TCacheItem* c = CachedUpdates ? UnlinkCacheItem(item) : nullptr) {
    bool appended = item->Status == isAppended;
    RevertItem(item);  // an appended record is unlinked by the revert
    FreeCacheItem(c);
    if (!appended) UnlinkItem(item);
    // The revert may have moved the record to another sorted place; counted afresh.
    UpdateItemNumbers(nullptr, 2);
    return;
  }
  const bool wasHidden = IsItemOmitted(item);
  UnlinkItem(item);
  if (!wasHidden) {
    --RecordCount;
    UpdateItemNumbers(CurrentItem, 1);
  }
}

void TMemData::MoveToShownRecord() {
  TItemHeader* item = CurrentItem;
  if (!item || !IsItemOmitted(item)) return;
  TItemHeader* p = item;
  while (p && IsItemOmitted(p)) {
    if (!p->Next) Fetch(false);
    p = p->Next;
  }
  if (!p) {
    p = item->Prev;
    while (p && IsItemOmitted(p)) p = p->Prev;
  }
  CurrentItem = p;
  if (!p) {
    // Only records the list hides are left.
    Bof = false;
    Eof = true;
  }
}

void TMemData::DeleteRecord() {
  CheckEdit("delete a record");
  if (CachedUpdates) CheckCachedEdit("delete a record");
  DeleteCurrentRecord();
  MoveToShownRecord();
}

void TMemData::DeleteCurrentRecord() {
  TItemHeader* item = CurrentItem;
  if (item && !item->Next) Fetch(false);
  if (!CachedUpdates) {
    EnsureRecordLoaded(item ? ItemRecord(item) : nullptr, false);
    {
      TKeptPosition kept(*this);
      DoDeleteRecord();
    }
    RemoveCurrentRecord();
    return;
  }
  if (LocalUpdate) {
    RemoveCurrentRecord();
    return;
  }
  ZBX_ASSERT(item != nullptr, kModule);
  // Deleted records stay in the list and may still be shown by UpdateStatusFilter: the
  // count and the numbers follow what the omission test says afterwards.
  const bool wasHidden = IsItemOmitted(item);
  bool moved = false;
  switch (item->Status) {
    case isDeleted:
      return;
    case isUnmodified:
      AddCacheItem(item);
      item->Status = isDeleted;
      item->UpdateResult = urNone;
      break;
    case isAppended:
      if (item->UpdateResult != urApplied) {
        // The record never reached the source: it goes with its cache entry.
        if (TCacheItem* c = UnlinkCacheItem(item)) FreeCacheItem(c);
        UnlinkItem(item);
        if (!wasHidden) {
          --RecordCount;
          UpdateItemNumbers(CurrentItem, 1);
        }
        return;
      }
      [[fallthrough]];
    case isUpdated: {
      if (item->Status == isUpdated && item->Rollback) moved = RestoreRollbackItem(item);
      TItemHeader* next = item->Next;
      TItemHeader* prev = item->Prev;
      item->Status = isDeleted;
      item->UpdateResult = urNone;
      if (next)
        CurrentItem = next->Prev ? next->Prev : FirstItem;
      else
        CurrentItem = prev ? prev->Next : LastItem;
      break;
    }
    default:
      AssertionFailedText(kModule, "Invalid item status");
  }
  item->FilterState = fsNotChecked;
  if (moved)
    UpdateItemNumbers(nullptr, 2);
  else
    RecountChangedItem(item, wasHidden);
}

}  // namespace zbx
