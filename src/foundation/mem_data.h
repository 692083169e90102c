// The record set with its records held in memory. Used by the foundation and the data-access framework.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/block_manager.h"
#include "foundation/data.h"

namespace zbx {

class TFieldDesc;

// A column of the sort specification.
class TSortColumn : public TSortColumnInfo {
public:
  TFieldDesc* FieldDesc = nullptr;
  bool DescendingOrder = false;
};

// One cached change: the changed record's item and, for an applied update, an
// item holding the rollback record as it was before that apply.
class TCacheItem {
public:
  TItemHeader* Item = nullptr;
  TItemHeader* SavedItem = nullptr;
  TCacheItem* Next = nullptr;
};

// Update kinds handed to OnApplyRecord, and the kinds selected by ApplyUpdates.
constexpr TUpdateRecKind ukUpdate = 0;
constexpr TUpdateRecKind ukInsert = 1;
constexpr TUpdateRecKind ukDelete = 2;
constexpr TUpdateRecKinds ukkUpdated = 1;
constexpr TUpdateRecKinds ukkAppended = 2;
constexpr TUpdateRecKinds ukkDeleted = 4;

// The record set with its records held in memory: every record is an item of a
// TBlockManager and the items form one doubly linked list in record order.
// Implements navigation, bookmarks, editing, hiding by status filter, record
// filter hooks and filter expression, sorting by IndexFieldNames and cached
// updates. Engines fill it by linking fetched items and override Fetch.
class TMemData : public TData {
public:
  TMemData();
  ~TMemData() override;

  TItemHeader* FirstItem = nullptr;
  TItemHeader* LastItem = nullptr;
  TItemHeader* CurrentItem = nullptr;
  OwnedOrBorrowed<TBlockManager> BlockManager;  // borrowed by a clone
  TCacheItem* FirstCacheItem = nullptr;
  TCacheItem* LastCacheItem = nullptr;
  int32_t DataId = 0;
  OwnedOrBorrowed<std::vector<std::unique_ptr<TSortColumn>>> SortColumns;  // borrowed by a clone
  std::string IndexFieldNames;
  bool UnsortedSaved = false;

  // ---- lifecycle ---------------------------------------------------------------------
  void CreateInternalObjects() override;
  void FreeInternalObjects() override;
  void InitData() override;
  void FreeData() override;
  void InternalInitFields() override;
  void ClearFields() override;
  void Reopen() override;
  void ShareDataWith(TData* source) override;
  void DetachFromSource() override;
  void SyncWithSource() override;
  // The record set whose list a clone reads (the end of its Source chain); this one when it is no
  // clone. It alone changes the list, its cache and its numbers.
  const TMemData& ListOwner() const;
  TMemData& ListOwner() { return const_cast<TMemData&>(std::as_const(*this).ListOwner()); }
  // A filter whose every parse re-tests and renumbers the records held.
  std::unique_ptr<TDataFilter> CreateFilter() override;

  // ---- navigation --------------------------------------------------------------------
  bool GetBOF() const override { return !CurrentItem && Bof; }
  bool GetEOF() const override { return !CurrentItem && Eof; }
  int32_t GetRecordCount() const override { return ListOwner().RecordCount; }
  void SetToBegin() override;
  void SetToEnd() override;
  void GetNextRecord(uint8_t* recBuf) override;
  void GetPriorRecord(uint8_t* recBuf) override;
  void GetRecord(uint8_t* recBuf) override;
  int32_t GetRecordNo() const override;
  void SetRecordNo(int32_t value) override;
  void GetBookmark(TRecBookmark* bookmark) override;
  void SetToBookmark(const TRecBookmark* bookmark) override;
  bool BookmarkValid(const TRecBookmark* bookmark) override;
  int32_t CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) override;
  // Whether the bookmark's item is still the allocation it was taken from.
  bool IsBookmarkedItemLive(const TRecBookmark* bookmark) const;
  TItemHeader* GetCurrentItem() const { return CurrentItem; }
  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  void SetUpdateStatusFilter(TItemStatuses statuses) override;
  void RenumberRecords() override;
  // More rows from the source; none here.
  virtual bool Fetch(bool fetchBack) { return (void)fetchBack, false; }
  void RecountItems(TItemHeader* item, bool uncounted, bool backward);
  bool IsItemOmitted(TItemHeader* item);
  void NotifyItems(TItemHeader* from = nullptr, TItemHeader* to = nullptr);
  void SetEvalRecord(uint8_t* recBuf) override;
  // Mode 0 after an insertion at item, 1 after a removal (item now at the removed
  // position), 2 to renumber everything.
  void UpdateItemNumbers(TItemHeader* item, int mode);
  uint8_t* ItemRecord(const TItemHeader* item) const { return TBlockManager::GetRecordPtr(item); }

  // ---- editing -----------------------------------------------------------------------
  void PutRecord(uint8_t* recBuf) override;
  void InsertRecord(uint8_t* recBuf) override;
  void AppendRecord(uint8_t* recBuf) override;
  void UpdateRecord(uint8_t* recBuf) override;
  void DeleteRecord() override;
  void PostRecord(uint8_t* recBuf) override;
  void UnlinkItem(TItemHeader* item);
  void InitItem(TItemHeader* item);
  // Runs before an edit in cached mode changes anything; record sets that cannot keep cached changes
  // refuse here.
  virtual void CheckCachedEdit(std::string_view what) { (void)what; }

  // ---- sorting -----------------------------------------------------------------------
  void SetIndexFieldNames(std::string_view text);
  const std::string& GetIndexFieldNames() const { return IndexFieldNames; }
  void ParseIndexFieldNames();
  // Runs before a non-empty specification is parsed; record sets that cannot sort refuse here.
  virtual void CheckIndexFieldNames() {}
  int32_t GetSortColumnCount() const { return SortColumns ? static_cast<int32_t>(SortColumns->size()) : 0; }
  void ClearSortColumns();
  int32_t CompareRecords(uint8_t* rec1, uint8_t* rec2);
  // CompareRecords of an edited record with the record it replaces, which may share its blobs: a
  // blob of a sort column changed in place counts with its old value (its rollback) there.
  int32_t CompareWithReplaced(uint8_t* rec, uint8_t* replaced);
  virtual void SortItems();
  void MoveToSortedPosition(int32_t direction);

  // ---- cached updates ----------------------------------------------------------------
  void SetCacheRecBuf(uint8_t* newBuf, uint8_t* oldBuf) override;
  void ApplyUpdates(TUpdateRecKinds kinds) override;
  void CommitUpdates() override;
  void CancelUpdates() override;
  void RestoreUpdates() override;
  void RevertRecord() override;
  bool GetUpdatesPending() const override;
  void GetOldRecord(uint8_t* recBuf) override;
  bool HasUpdatedOrDeleted() override;

protected:
  // A clone's view of its owner's list while a call reads it: made, the clone takes the list's present
  // heads, cache list, count and numbering base (the owner may have changed them without telling its
  // clones) and leaves a current record that the owner freed or handed out again for another record;
  // destroyed, it keeps the identity of the current record for the next call.
  class TCloneView {
  public:
    explicit TCloneView(TMemData& data);
    ~TCloneView();
    TCloneView(const TCloneView&) = delete;
    TCloneView& operator=(const TCloneView&) = delete;

  private:
    TMemData& data_;
  };

  // The position (current item, BOF, EOF) when made, put back when destroyed: an edit acts on
  // the record it was called for, wherever its event moved meanwhile.
  class TKeptPosition {
  public:
    explicit TKeptPosition(TMemData& data) : data_(data), item_(data.CurrentItem), bof_(data.Bof), eof_(data.Eof) {}
    ~TKeptPosition() {
      data_.CurrentItem = item_;
      data_.Bof = bof_;
      data_.Eof = eof_;
    }
    TKeptPosition(const TKeptPosition&) = delete;
    TKeptPosition& operator=(const TKeptPosition&) = delete;

  private:
    TMemData& data_;
    TItemHeader* item_;
    bool bof_, eof_;
  };

  void InsertItem(uint8_t* recBuf);
  void RemoveCurrentRecord();
  // DeleteRecord's change of the list, the current record left where the change left it.
  void DeleteCurrentRecord();
  // After a delete: a current record the list hides gives way to the next one it shows (fetched when
  // needed), else the last one it shows before it, else none (EOF), so that "delete while not EOF"
  // deletes the records shown only.
  void MoveToShownRecord();
  void AddCacheItem(TItemHeader* item);
  // Undoes the cached change of an item and keeps the record count right; the numbers are
  // left to the caller.
  void RevertItem(TItemHeader* item);
  // Puts an updated item's rollback record back; answers whether that moved the item to
  // another sorted place (the numbers then need a full renumbering).
  bool RestoreRollbackItem(TItemHeader* item);
  // Keeps the count and the numbers right after an item changed in place (its record or
  // its status) and its cached omission test was reset; `wasHidden` is how it was counted.
  void RecountChangedItem(TItemHeader* item, bool wasHidden);
  // Takes the cache entry of `item` out of the list and answers it; nullptr when there is none.
  TCacheItem* UnlinkCacheItem(TItemHeader* item);
  // The cache entry of an item; nullptr when it has none.
  TCacheItem* FindCacheItem(const TItemHeader* item) const;
  void FreeCacheItem(TCacheItem* cacheItem);
  // Frees the complex values of an item's record and returns the item.
  void FreeItemWithValues(TItemHeader* item);
  // A new item holding a copy of `source`'s record whose complex values gain a reference.
  TItemHeader* CopyItemWithValues(TItemHeader* source);

private:
  // Exchanges the places of two items in the list.
  void SwapItems(TItemHeader* a, TItemHeader* b);
  void RelinkInOrder(const std::vector<TItemHeader*>& order);
  uint8_t* ExpandForSort(uint8_t* rec, uint8_t*& buffer);

  uint8_t* sortBuf1_ = nullptr;
  uint8_t* sortBuf2_ = nullptr;
  uint8_t* filterBuf_ = nullptr;
  uint8_t* newCacheRecBuf_ = nullptr;
  uint8_t* oldCacheRecBuf_ = nullptr;
  // The item a post writes: tested without the first record-filter hook until it is counted.
  TItemHeader* postingItem_ = nullptr;
  // The item whose change OnApplyRecord writes, which it may revert.
  TItemHeader* applyingItem_ = nullptr;
  // A clone's current item's serial as its last call left it (TCloneView).
  uint64_t currentSerial_ = 0;
  // Whether a clone's current item is still the record its last call left current.
  bool IsCurrentItemKept() const;
};

}  // namespace zbx
