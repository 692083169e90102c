// The abstract record set (TData): field list, record buffers, filter and the values of fields. Used by the
// foundation and the data-access framework.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/data_type.h"
#include "foundation/field_desc.h"
#include "foundation/owned_or_borrowed.h"

namespace zbx {

class TStringHeap;
class TBlob;
class TSharedObject;
class TVariantObject;
class Variant;

// Options of field comparisons (one byte of bits).
using TCompareOptions = uint8_t;
constexpr TCompareOptions coCaseInsensitive = 1;  // ignore case
constexpr TCompareOptions coPartialKey = 2;       // compare the key with as much of the value as it is long
constexpr TCompareOptions coPartialCompare = 4;   // the key matches when it occurs anywhere in the value
constexpr TCompareOptions coOrdinal = 8;          // code units instead of the collation

// Native forms of date and time values (DateTimeToInternal / InternalToDateTime).
using TDateTimeKind = uint8_t;
constexpr TDateTimeKind dkTimeStamp = 0;  // binary64 milliseconds since day 0 of the 0001-01-01 = 1 numbering
constexpr TDateTimeKind dkDateTime = 1;   // the stored day count
constexpr TDateTimeKind dkTime = 2;       // int32 milliseconds since midnight
constexpr TDateTimeKind dkDate = 3;       // int32 day number, 0001-01-01 = 1

// Item statuses and apply results of cached updates.
using TItemStatus = uint8_t;
constexpr TItemStatus isUnmodified = 0;
constexpr TItemStatus isUpdated = 1;
constexpr TItemStatus isAppended = 2;
constexpr TItemStatus isDeleted = 3;
using TItemStatuses = uint8_t;  // bit (1 << status)

using TUpdateRecAction = uint8_t;
constexpr TUpdateRecAction urFail = 0;
constexpr TUpdateRecAction urAbort = 1;
constexpr TUpdateRecAction urSkip = 2;
constexpr TUpdateRecAction urRetry = 3;
constexpr TUpdateRecAction urApplied = 4;
constexpr TUpdateRecAction urNone = 5;
constexpr TUpdateRecAction urSuspended = 6;

using TUpdateRecKind = uint8_t;  // 0 update, 1 insert, 2 delete
using TUpdateRecKinds = uint8_t;

// A position in a record set. The base uses only RecordNo; the in-memory record list adds
// its data generation and item.
struct TRecBookmark {
  int32_t DataId = 0;
  void* Item = nullptr;
  int32_t RecordNo = -1;
  uint64_t ItemSerial = 0;  // identifies the allocation of Item; 0 when unknown
};

// A column of a sort specification, as far as the comparison needs it.
struct TSortColumnInfo {
  uint8_t SortType = 0;  // 0 locale, 1 case-insensitive, 2 binary
};

// A value object that holds the values of child fields, addressed by path ("a.b", "a[0]").
// No engine of this system creates child fields; the record set only routes to it.
class TChildFieldValues {
public:
  virtual ~TChildFieldValues() = default;
  // valuePtr is the object's own storage when nativeBuffer is true, else a buffer from
  // AllocHGlobal that the caller frees.
  virtual void GetChildValue(const std::string& path, void*& valuePtr, uint16_t& len, bool& isNull,
                             bool& nativeBuffer) = 0;
  virtual bool GetChildIsNull(const std::string& path) = 0;
  virtual void PutChildValue(const std::string& path, const void* source, uint16_t sourceLen) = 0;
};

// The filter expression of a record set. The filter module implements it; the record set
// creates it through CreateFilter on first use and only drives these operations.
class TDataFilter {
public:
  virtual ~TDataFilter() = default;
  virtual const std::string& GetText() const = 0;
  virtual void SetText(std::string_view text) = 0;
  // Builds the expression tree from the text; raises on a syntax error.
  virtual void Parse() = 0;
  virtual void FreeNodes() = 0;
  virtual bool HasTree() const = 0;
};

template <class T>
class TDataInstance;

// The abstract record set: field list, record layout, record buffers, field values and
// their comparison, lifecycle, clones and the navigation/editing contract that record
// lists and engines implement. See docs/ARCHITECTURE.md ("The TData contract").
//
// Record buffers are raw byte blocks of RecordSize bytes (plus CalcRecordSize when the
// calculated area is used); slots are packed and read through LoadLE/StoreLE.
//
// Every record-set class stays abstract: objects are made as TDataInstance<Class> (or
// with TData::Create<Class>), whose construction ends with CreateInternalObjects and
// InitData and whose destruction begins with Close, ClearFields and FreeInternalObjects,
// each reaching the overrides of the whole object. Constructors and destructors of
// record-set classes call no virtual operation.
class TData {
public:
  using RecBuf = uint8_t*;
  using NotifyEvent = std::function<void()>;
  using RecordEvent = std::function<void(uint8_t* recBuf)>;
  using RecordFilterEvent = std::function<bool(uint8_t* recBuf)>;

  TData();
  virtual ~TData();
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // A new record set of class T (a TDataInstance<T>), owned by the caller.
  template <class T, class... Args>
  static std::unique_ptr<T> Create(Args&&... args);

  // ---- state -------------------------------------------------------------------------
  bool Active = false;
  bool Prepared = false;
  bool CachedUpdates = false;
  bool LocalUpdate = false;
  bool InCacheProcessing = false;
  NotifyEvent OnCloseRequest;
  RecordEvent OnInsertRecord;
  RecordEvent OnUpdateRecord;
  NotifyEvent OnDeleteRecord;
  std::function<void(TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem)> OnApplyRecord;
  NotifyEvent OnRevertRecord;
  NotifyEvent OnAfterApplyUpdates;
  NotifyEvent OnCancelUpdates;
  NotifyEvent OnUpdatesApplied;
  bool AutoInitFields = true;
  bool TrimFixedChar = false;
  bool TrimVarChar = false;
  NotifyEvent OnFieldsChanged;
  // The three record-filter hooks, consulted in this order by the record list.
  RecordFilterEvent FilterFunc;
  RecordFilterEvent FilterMDFunc;
  RecordFilterEvent FilterRangeFunc;
  // The statuses shown in cached mode: by default every record but the deleted ones, so that
  // turning cached updates on leaves the records shown and counted as they are.
  TItemStatuses UpdateStatusFilter = (1 << isUnmodified) | (1 << isUpdated) | (1 << isAppended);
  bool PostingRecord = false;
  OwnedOrBorrowed<TDataFilter> Filter;  // borrowed by a clone
  bool HasBlobFields = false;
  bool HasComplexFields = false;
  NotifyEvent OnFieldsCreated;
  std::function<void(uint8_t* recBuf, bool withCalc)> OnGetCalcFields;  // the calculated-fields hook
  int32_t DataSize = 0;
  int32_t RecordSize = 0;
  int32_t CalcDataSize = 0;
  int32_t CalcRecordSize = 0;
  uint8_t* EvalRecBuf = nullptr;
  OwnedOrBorrowed<TStringHeap> StringHeap;  // borrowed by a clone
  int32_t RecordNoOffset = 0;
  int32_t RecordCount = 0;
  bool Bof = true;  // before the first record (EOF is a C macro, hence Bof/Eof)
  bool Eof = true;
  OwnedOrBorrowed<TFieldDescs> Fields;  // borrowed by a clone
  TData* Source = nullptr;
  std::unique_ptr<std::vector<TData*>> Clones;
  // Shared with the CloseClones that holds it, which a close request handler may outlive.
  std::shared_ptr<std::recursive_mutex> ClonesLock;

  // ---- hooks -------------------------------------------------------------------------
  // The events and hooks above, and the command's AfterExecute while the record set runs it, are
  // user code that the record set calls in the middle of its own work. What a call made from one
  // does to the record set:
  enum class THookCall : uint8_t {
    Move,    // moves the current record or reads through the list (navigation, GetRecord)
    Fetch,   // adds rows of the source to the list
    Change,  // changes the records, their order or what the list shows; opens, closes, runs
  };
  // Raises EInvalidOperation "The record set cannot <what> while its <hook> hook runs" when a hook
  // of this record set runs that does not let the call be: no hook lets the record set change;
  // the hooks that run while the list is being counted, filtered, sorted, reverted or opened (the
  // record-filter hooks, OnGetCalcFields, OnRevertRecord, AfterExecute) let it neither move nor
  // fetch. The edit events and the cache events other than OnRevertRecord may move and fetch.
  // A clone and its source are one list: a hook of any of them guards calls made through every other
  // (the state is kept by the record set at the end of the Source chain). A clone's OnCloseRequest asked
  // while its source describes its fields anew is such a hook, which lets the clones close (and be
  // destroyed) but not move or fetch through the list.
  void CheckHooks(THookCall call, std::string_view what) const;
  // The innermost hook of this record set, or of one sharing its records, that runs now; nullptr when
  // none.
  const char* RunningHook() const { return HookOwner().runningHook_; }
  // CheckHooks for a change of the records: a clone reads its source's records and cannot change them
  // (EInvalidOperation "The record set cannot <what>: it is a clone of another record set's records").
  void CheckEdit(std::string_view what) const;
  // That refusal alone. A clone also cannot prepare, unprepare, describe or clear the fields and the
  // layout it shares.
  void CheckNotClone(std::string_view what) const;

  // ---- class-level answers -----------------------------------------------------------
  // The record-set class's classification of data-type codes; engines return their own.
  virtual const TDataTypeClass& GetTypeClass() const { return TDataTypeClass::Base(); }
  int32_t GetFieldStoreSize(DataType dataType, uint16_t length) const {
    return GetTypeClass().GetFieldStoreSize(dataType, length);
  }
  bool IsBlobType(DataType t) const { return GetTypeClass().IsBlobType(t); }
  bool IsObjectType(DataType t) const { return GetTypeClass().IsObjectType(t); }
  bool IsBlobOrObjectType(DataType t) const { return GetTypeClass().IsBlobOrObjectType(t); }
  bool HasValueObject(DataType t) const { return GetTypeClass().HasValueObject(t); }
  bool IsSizedType(DataType t) const { return GetTypeClass().IsSizedType(t); }
  // A new field descriptor of this record set's descriptor class, owned by the caller.
  virtual std::unique_ptr<TFieldDesc> NewFieldDesc();
  virtual int32_t GetIndicatorItemSize() const { return 1; }
  virtual int32_t GetIndicatorSize() const;

  // Conversions between the stored day count and the native date/time forms.
  static void DateTimeToInternal(const void* source, void* dest, bool hasParent, TDateTimeKind kind);
  static void InternalToDateTime(void* dest, const void* source, bool hasParent, TDateTimeKind kind);

  // ---- lifecycle ---------------------------------------------------------------------
  virtual void SetTrimFixedChar(bool value) { TrimFixedChar = value; }
  virtual void SetTrimVarChar(bool value) { TrimVarChar = value; }
  virtual void InternalPrepare() {}
  virtual void InternalUnPrepare() {}
  virtual void InternalOpen(bool disableInitFields) { (void)disableInitFields; }
  virtual void InternalClose() {}
  virtual void InitData();
  virtual void FreeData() { InitData(); }
  virtual void CreateInternalObjects();
  virtual void FreeInternalObjects();
  virtual void EnsureRecordLoaded(uint8_t* recBuf, bool flag) { (void)recBuf, (void)flag; }
  virtual void SyncWithSource();
  virtual void DoSyncWithSource() { SyncWithSource(); }
  virtual void Prepare();
  virtual void UnPrepare();
  virtual bool HasFetchMode() const { return true; }
  virtual void Reopen();
  virtual bool NeedConvertEOL() const { return false; }
  // Makes this record set a clone of `source` (closed first; nullptr: only closed). Raises
  // EInvalidOperation when `source` is not open (or closing), or is this record set or one of its
  // clones. A clone lives while its source stays open with its layout (CloseClones).
  virtual void ShareDataWith(TData* source);
  virtual void DetachFromSource();
  void Open();
  void Close();
  // Raises when the data cannot open, close or read now (`what`): a hook of the record set runs
  // (CheckHooks), or an engine's statement runs a user handler under it. Called first by Open and
  // Close.
  virtual void CheckStateChange(std::string_view what) { CheckHooks(THookCall::Change, what); }
  bool IsClone() const { return Source != nullptr; }
  void SyncClones();
  // Enters ClonesLock (created on first use) when clones exist and answers it; nullptr otherwise.
  std::recursive_mutex* LockClones();

  // ---- fields and layout -------------------------------------------------------------
  virtual void CalcRecordLayout();
  virtual void InternalInitFieldDescs() {}
  virtual std::string GetArrayElementName(int32_t index) const;
  virtual void InternalInitFields();
  virtual void InitFields() { InternalInitFields(); }
  virtual void ClearFields();
  virtual void CreateFieldDescs();
  TFieldDesc* CreateFieldDesc() { return NewFieldDesc().release(); }
  TFieldDesc* FindField(std::string_view name) const;

  // ---- record buffers ----------------------------------------------------------------
  void AllocRecBuf(uint8_t*& recBuf) const;
  static void FreeRecBuf(uint8_t* recBuf);
  virtual void InitRecord(uint8_t* recBuf);
  void CreateComplexFields(uint8_t* recBuf, bool withBlobs);
  virtual void CreateComplexField(uint8_t* recBuf, TFieldDesc* field);
  virtual void AddRefComplexFields(uint8_t* recBuf, bool createMissing);
  void FreeComplexFields(uint8_t* recBuf, bool withBlobs);
  virtual void FreeComplexField(uint8_t* recBuf, TFieldDesc* field);
  void CopyComplexFields(const uint8_t* source, uint8_t* dest, bool withBlobs);
  virtual void CopyComplexField(const uint8_t* source, uint8_t* dest, TFieldDesc* field);
  virtual void AcquireRecordValues(uint8_t* recBuf) { (void)recBuf; }
  virtual void ReleaseRecordValues(uint8_t* recBuf, bool flag, bool withBlobs) {
    (void)recBuf, (void)flag, (void)withBlobs;
  }
  TSharedObject* GetFieldObject(TFieldDesc* field, uint8_t* recBuf);

  // ---- field values (mapped forms) ---------------------------------------------------
  virtual bool GetNull(TFieldDesc* field, uint8_t* recBuf);
  virtual void SetNull(TFieldDesc* field, uint8_t* recBuf, bool value);
  virtual void GetField(TFieldDesc* field, uint8_t* recBuf, void* dest, uint16_t& destLen, bool needConvert,
                        bool& isBlank);
  virtual void GetMappedFieldValue(TFieldDesc* field, const void* valuePtr, uint16_t& len, void* dest,
                                   bool needConvert);
  virtual void PutFieldValue(TFieldDesc* field, uint8_t* recBuf, const void* source, uint16_t sourceLen,
                             bool needConvert, bool isDatabaseValue);
  // destLen is the slot's length prefix, nullptr for unsized fields.
  virtual void PutMappedFieldValue(TFieldDesc* field, void* dest, void* destLen, const void* source,
                                   uint16_t sourceLen, bool needConvert, bool isDatabaseValue);
  // The value of a field without copying; nullptr for a null value without object.
  // When nativeBuffer comes back false the caller frees the pointer with FreeRecBuf.
  void* GetFieldBuf(uint8_t* recBuf, TFieldDesc* field, uint16_t& len, DataType& dataType, bool& hasParent,
                    bool& fixed, bool& isBlank, bool& nativeBuffer);
  virtual void* PrepareMappedBuffer(TFieldDesc* field, void* valuePtr, uint16_t& len, DataType& dataType,
                                    bool& hasParent, bool& fixed, bool& nativeBuffer);
  virtual bool IsFieldMarked(TFieldDesc* field, uint8_t* recBuf) { return (void)field, (void)recBuf, false; }
  virtual void SetFieldMarked(TFieldDesc* field, uint8_t* recBuf, bool value) {
    (void)field, (void)recBuf, (void)value;
  }
  // Child fields: values held in the value object of the top-level ancestor.
  virtual void GetChildFieldValue(TFieldDesc* field, uint8_t* recBuf, void*& valuePtr, uint16_t& len,
                                  bool& isBlank, bool& nativeBuffer);
  virtual bool GetChildFieldIsNull(TFieldDesc* field, uint8_t* recBuf);
  void PutChildFieldValue(TFieldDesc* field, uint8_t* recBuf, const void* source, uint16_t sourceLen);
  TBlob* GetBlob(TFieldDesc* field, uint8_t* recBuf);
  void SetBlob(TFieldDesc* field, uint8_t* recBuf, TBlob* blob);
  int32_t GetBlobSize(TFieldDesc* field, uint8_t* recBuf, bool fromRollback, bool asUnicode);

  // ---- field values as variants ------------------------------------------------------
  virtual void GetFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, Variant& value, bool useRollback);
  virtual void GetDataAsVariant(const void* dataPtr, uint16_t dataLen, DataType dataType, uint16_t subDataType,
                                bool hasParent, bool fixed, Variant& value, bool useRollback);
  virtual void GetMappedFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, Variant& value, bool useRollback,
                                       bool mapHeapTypes);
  virtual void GetMappedDataAsVariant(TFieldDesc* field, void* dataPtr, uint16_t dataLen, Variant& value,
                                      bool useRollback, bool mapHeapTypes);
  virtual void PutFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, const Variant& value, bool isDatabaseValue);
  // destLen is the slot's length prefix, nullptr for unsized codes; length is the field's
  // Length for sized codes and its slot Size otherwise.
  virtual void PutDataAsVariant(void* dest, void* destLen, DataType dataType, uint16_t length, uint16_t scale,
                                bool hasParent, const Variant& value, bool isDatabaseValue);

  // ---- comparison --------------------------------------------------------------------
  virtual int32_t InternalCompareFieldValue(const void* value1, int32_t len1, DataType type1, const void* value2,
                                            int32_t len2, DataType type2, bool hasParent, bool fixed,
                                            TCompareOptions options);
  int32_t CompareFieldValue(uint8_t* recBuf1, uint8_t* recBuf2, TFieldDesc* field, TCompareOptions options);
  virtual TCompareOptions GetSortCompareOptions(const TSortColumnInfo& sortColumn) const;

  // ---- navigation and editing (implemented by record lists) -------------------------
  virtual bool GetEOF() const { return Eof; }
  virtual bool GetBOF() const { return Bof; }
  virtual int32_t GetRecordCount() const { return RecordCount; }
  virtual int32_t GetRecordNo() const { return -1; }
  virtual void SetRecordNo(int32_t value) { (void)value; }
  virtual void DoInsertRecord(uint8_t* recBuf);
  virtual void DoDeleteRecord();
  virtual void DoUpdateRecord(uint8_t* recBuf);
  virtual void SetFilterText(std::string_view text);
  std::string GetFilterText() const;
  bool HasRecordFilter() const;
  // A new filter object over this record set; the filter module provides it.
  virtual std::unique_ptr<TDataFilter> CreateFilter();
  virtual void DoRevertRecord();
  virtual void DoAfterApplyUpdates();
  virtual void DoCancelUpdates();
  virtual bool GetUpdatesPending() const { return false; }
  virtual void SetUpdateStatusFilter(TItemStatuses statuses) { UpdateStatusFilter = statuses; }
  virtual void GetRecord(uint8_t* recBuf);
  virtual void GetNextRecord(uint8_t* recBuf);
  virtual void GetPriorRecord(uint8_t* recBuf);
  virtual void PutRecord(uint8_t* recBuf);
  virtual void AppendRecord(uint8_t* recBuf);
  virtual void InsertRecord(uint8_t* recBuf);
  virtual void UpdateRecord(uint8_t* recBuf);
  virtual void DeleteRecord();
  virtual void RefreshComplexFields(uint8_t* recBuf);
  virtual void PostRecord(uint8_t* recBuf);
  virtual void CancelRecord(uint8_t* recBuf);
  virtual void SetToBegin();
  virtual void SetToEnd();
  virtual void GetBookmark(TRecBookmark* bookmark);
  virtual void SetToBookmark(const TRecBookmark* bookmark);
  virtual bool BookmarkValid(const TRecBookmark* bookmark);
  virtual int32_t CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2);
  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }
  virtual bool HasUpdatedOrDeleted() { return false; }
  virtual void SetCacheRecBuf(uint8_t* newBuf, uint8_t* oldBuf) { (void)newBuf, (void)oldBuf; }
  virtual void ApplyUpdates(TUpdateRecKinds kinds) { (void)kinds; }
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}
  virtual void DoApplyRecord(TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem);
  virtual void GetOldRecord(uint8_t* recBuf) { (void)recBuf; }
  virtual void RenumberRecords() {}
  virtual void SetEvalRecord(uint8_t* recBuf) { (void)recBuf; }

protected:
  // Marks a hook of this record set (named `hook`) as running while the scope lives; see
  // CheckHooks. `fixedList`: the list is in no state to move through or fetch into meanwhile.
  class THookScope {
  public:
    // `clonesMayClose`: a clone of the list may close meanwhile (the other changes stay refused).
    THookScope(TData& data, const char* hook, bool fixedList, bool clonesMayClose = false);
    ~THookScope();
    THookScope(const THookScope&) = delete;
    THookScope& operator=(const THookScope&) = delete;

  private:
    TData& data_;
    const char* outer_;
    bool fixedList_;
    bool outerClonesMayClose_;
  };

  // Raises the abstract-operation error of an operation the record list must implement.
  [[noreturn]] static void AbstractError();

  // Closes every clone, last to first, under ClonesLock: a clone with OnCloseRequest is asked first
  // (not while this record set is destroyed) and closed after its handler all the same; one that
  // cannot close is detached. Runs when this record set closes and before it describes or clears its
  // fields (`fieldsChange`): the records are then not laid out for the fields to come, and the handler
  // runs as a hook that lets clones close but not move or fetch (CheckHooks). A handler may close or
  // destroy any clone, also one whose own close is under way; the record set stops touching itself
  // when a handler destroyed it.
  void CloseClones(bool fieldsChange);
  // Whether `clone` is in the clone list.
  bool HasClone(const TData* clone) const;

  // Length prefix of a top-level sized value, never beyond what an in-record slot holds.
  static uint16_t SlotLength(const TFieldDesc* field, const uint8_t* recBuf);

  // Trim flag selected by a field's Fixed.
  bool TrimFlag(bool fixed) const { return fixed ? TrimFixedChar : TrimVarChar; }

  // The variant holder of a slot that a write is to change (nil when the slot holds none). One that
  // another record or buffer shares (the record an edit buffer was read from, a rollback record)
  // gives way to a new holder, to which the slot's reference moves, so that the others keep their
  // value. A clone's buffers are no different: they share its source's records.
  TVariantObject* VariantObjectToWrite(void* slot);

private:
  template <class T>
  friend class TDataInstance;
  // Only TDataInstance completes a record-set class.
  virtual void CompleteClass() = 0;
  // The first and last steps of every record set, run by TDataInstance on the whole object.
  void AfterConstruction();
  void BeforeDestruction() noexcept;
  // Empties every event member, so that no user code runs any more.
  void ClearEvents();

  // The record set that keeps the hook state of the records this one shares: the end of its Source
  // chain.
  const TData& HookOwner() const;

  // A call of Close or CloseClones on the stack, marked gone when a handler it called destroyed the
  // record set: it then touches nothing of it any more.
  struct TLiveFrame;
  class TLiveFlag;

  bool destroying_ = false;
  bool closing_ = false;  // Close or CloseClones runs: no clone is made of this record set
  bool askingClones_ = false;  // a clone's OnCloseRequest runs
  const char* runningHook_ = nullptr;  // the innermost hook that runs (THookScope)
  int32_t fixedListHooks_ = 0;         // hooks that run with the list fixed
  bool clonesMayClose_ = false;        // the innermost hook lets the clones close
  TLiveFrame* liveFrames_ = nullptr;   // the innermost TLiveFrame

  void MakeUniqueNames();
  void CalcCalcLayout();
  // A fixed-size key against a value stored in another form.
  int32_t CompareAcrossForms(const void* value1, DataType type1, const void* value2, int32_t len2, DataType type2,
                             bool hasParent);
  int32_t CompareStrings8(const void* value1, int32_t len1, const void* value2, int32_t len2, DataType type2,
                          bool hasParent, bool trim, TCompareOptions options);
  int32_t CompareStrings16(const void* value1, int32_t len1, DataType type1, const void* value2, int32_t len2,
                           DataType type2, bool hasParent, bool trim, TCompareOptions options);
};

// A record set of class T: the only complete form of a record-set class. Its construction
// ends with the record set's creation steps and its destruction begins with the closing
// steps, while every override of T is still reachable; T's own constructor and destructor
// therefore need no lifecycle step. T's constructors are inherited.
template <class T>
class TDataInstance final : public T {
public:
  using T::T;
  ~TDataInstance() override { this->BeforeDestruction(); }

private:
  void CompleteClass() override {}
  // Initialised after T is constructed, before the instance is used.
  struct Completion {
    explicit Completion(TDataInstance* data) { data->AfterConstruction(); }
  };
  Completion completion_{this};
};

template <class T, class... Args>
std::unique_ptr<T> TData::Create(Args&&... args) {
  return std::make_unique<TDataInstance<T>>(std::forward<Args>(args)...);
}

// A float rounded half away from zero to `scale` decimals; zero, subnormal, very large,
// infinite and NaN values, and a scale of 0, keep the value.
double RoundFloatToScale(double x, uint16_t scale);

}  // namespace zbx
