// The code of data.h: the abstract record set's open and close cycle, fields and filter. Used by the foundation and
// the data-access framework.
#include "foundation/data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "foundation/errors.h"
#include "foundation/field_desc.h"
#include "foundation/string_heap.h"
#include "platform/collation.h"

namespace zbx {

namespace {

// Equality of names that ignores the case of the ASCII letters a to z only.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

int32_t DecimalDigits(int32_t n) {
  int32_t d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

}  // namespace

struct TData::TLiveFrame {
  explicit TLiveFrame(TData& data) : data_(data), outer_(data.liveFrames_) { data.liveFrames_ = this; }
  ~TLiveFrame() {
    if (!gone_) data_.liveFrames_ = outer_;
  }
  TLiveFrame(const TLiveFrame&) = delete;
  TLiveFrame& operator=(const TLiveFrame&) = delete;

  TData& data_;
  TLiveFrame* outer_;
  bool gone_ = false;
};

// A flag of the record set set for a frame's time, given its earlier value back unless the record set is
// gone.
class TData::TLiveFlag {
public:
  TLiveFlag(const TLiveFrame& frame, bool& flag) : frame_(frame), flag_(flag), saved_(flag) { flag = true; }
  ~TLiveFlag() {
    if (!frame_.gone_) flag_ = saved_;
  }
  TLiveFlag(const TLiveFlag&) = delete;
  TLiveFlag& operator=(const TLiveFlag&) = delete;

private:
  const TLiveFrame& frame_;
  bool& flag_;
  const bool saved_;
};

TData::TData() = default;

TData::~TData() = default;

void TData::AfterConstruction() {
  CreateInternalObjects();
  InitData();
}

void TData::ClearEvents() {
  OnCloseRequest = nullptr;
  OnInsertRecord = nullptr;
  OnUpdateRecord = nullptr;
  OnDeleteRecord = nullptr;
  OnApplyRecord = nullptr;
  OnRevertRecord = nullptr;
  OnAfterApplyUpdates = nullptr;
  OnCancelUpdates = nullptr;
  OnUpdatesApplied = nullptr;
  OnFieldsChanged = nullptr;
  FilterFunc = nullptr;
  FilterMDFunc = nullptr;
  FilterRangeFunc = nullptr;
  OnFieldsCreated = nullptr;
  OnGetCalcFields = nullptr;
}

void TData::BeforeDestruction() noexcept {
  // A handler destroys the record set while its Close or CloseClones runs: they return untouched.
  for (TLiveFrame* frame = liveFrames_; frame; frame = frame->outer_) frame->gone_ = true;
  liveFrames_ = nullptr;
  // No user code from here on: the owners of the events may be gone already.
  ClearEvents();
  destroying_ = true;
  // Destruction must not throw; a failing step leaves its error behind.
  try {
    Close();
  } catch (...) {
  }
  // A clone that was never opened still sits in its source's list and shares its fields.
  if (IsClone()) {
    try {
      DetachFromSource();
    } catch (...) {
    }
  }
  // Clones left behind (never opened, or only asked to close) must not keep our objects.
  while (Clones && !Clones->empty()) {
    TData* clone = Clones->back();
    try {
      clone->DetachFromSource();
    } catch (...) {
    }
    if (!Clones->empty() && Clones->back() == clone) Clones->pop_back();
  }
  try {
    ClearFields();
    FreeInternalObjects();
  } catch (...) {
  }
}

void TData::AbstractError() { throw EAbstractError("Abstract Error"); }

std::unique_ptr<TFieldDesc> TData::NewFieldDesc() { return std::make_unique<TFieldDesc>(this, &GetTypeClass()); }

int32_t TData::GetIndicatorSize() const {
  return (Fields ? Fields->Count() : 0) * GetIndicatorItemSize();
}

// ---- lifecycle -------------------------------------------------------------------------

void TData::InitData() {
  Bof = true;
  Eof = true;
  RecordCount = 0;
  RecordNoOffset = 0;
}

void TData::CreateInternalObjects() {
  Fields.Own(std::make_unique<TFieldDescs>());
  StringHeap.Own(std::make_unique<TStringHeap>());
  Filter.Reset();
}

void TData::FreeInternalObjects() {
  Fields.Reset();
  StringHeap.Reset();
  Filter.Reset();
}

void TData::SyncWithSource() {
  if (Source) {
    Bof = Source->Bof;
    Eof = Source->Eof;
    RecordCount = Source->RecordCount;
  }
  SyncClones();
}

void TData::SyncClones() {
  if (!Clones) return;
  for (size_t i = 0; i < Clones->size(); ++i) (*Clones)[i]->DoSyncWithSource();
}

// ---- hooks -----------------------------------------------------------------------------

const TData& TData::HookOwner() const {
  const TData* owner = this;
  while (owner->Source) owner = owner->Source;
  return *owner;
}

TData::THookScope::THookScope(TData& data, const char* hook, bool fixedList, bool clonesMayClose)
    : data_(const_cast<TData&>(data.HookOwner())),
      outer_(data_.runningHook_),
      fixedList_(fixedList),
      outerClonesMayClose_(data_.clonesMayClose_) {
  data_.runningHook_ = hook;
  data_.clonesMayClose_ = clonesMayClose;
  if (fixedList_) ++data_.fixedListHooks_;
}

TData::THookScope::~THookScope() {
  data_.runningHook_ = outer_;
  data_.clonesMayClose_ = outerClonesMayClose_;
  if (fixedList_) --data_.fixedListHooks_;
}

void TData::CheckHooks(THookCall call, std::string_view what) const {
  const TData& owner = HookOwner();
  if (!owner.runningHook_ || (call != THookCall::Change && owner.fixedListHooks_ == 0)) return;
  throw EInvalidOperation("The record set cannot " + std::string(what) + " while its " + owner.runningHook_ +
                          " hook runs");
}

void TData::CheckNotClone(std::string_view what) const {
  if (IsClone())
    throw EInvalidOperation("The record set cannot " + std::string(what) +
                            ": it is a clone of another record set's records");
}

void TData::CheckEdit(std::string_view what) const {
  CheckNotClone(what);
  CheckHooks(THookCall::Change, what);
}

// ---- prepare, open, close --------------------------------------------------------------

void TData::Prepare() {
  CheckEdit("prepare");
  InternalPrepare();
  Prepared = true;
}

void TData::UnPrepare() {
  if (!Prepared) return;
  CheckEdit("unprepare");
  Prepared = false;
  if (AutoInitFields) ClearFields();
  InternalUnPrepare();
}

void TData::Reopen() {
  CheckStateChange("reopen");
  Close();
  Open();
}

void TData::Open() {
  if (Active) return;
  CheckStateChange("open");
  InitData();
  try {
    InternalOpen(false);
    if (Filter && !Filter->GetText().empty()) {
      try {
        Filter->Parse();
      } catch (...) {
        InternalClose();
        throw;
      }
    }
  } catch (...) {
    FreeData();
    if (Filter) Filter->FreeNodes();
    throw;
  }
  Active = true;
}

void TData::Close() {
  if (!Active) return;
  // A clone lets go of its source's records; its source's hook may allow that alone.
  if (!IsClone() || !HookOwner().clonesMayClose_) CheckStateChange("close");
  TLiveFrame live(*this);
  // No clone is made of the record set while it closes.
  TLiveFlag closing(live, closing_);
  auto finish = [this] {
    Active = false;
    FreeData();
    if (AutoInitFields && !Prepared) ClearFields();
    if (Filter) Filter->FreeNodes();
  };
  try {
    CloseClones(false);
    // A close request handler destroyed the record set, or closed it already.
    if (live.gone_ || !Active) return;
    if (IsClone())
      DetachFromSource();
    else
      InternalClose();
  } catch (...) {
    if (!live.gone_) finish();
    throw;
  }
  finish();
}

std::recursive_mutex* TData::LockClones() {
  if (!Clones || Clones->empty()) return nullptr;
  if (!ClonesLock) ClonesLock = std::make_shared<std::recursive_mutex>();
  ClonesLock->lock();
  return ClonesLock.get();
}

bool TData::HasClone(const TData* clone) const {
  return Clones && std::find(Clones->begin(), Clones->end(), clone) != Clones->end();
}

void TData::CloseClones(bool fieldsChange) {
  if (!LockClones()) return;
  // The frame's own reference: a handler may destroy this record set, and the lock with it.
  const std::shared_ptr<std::recursive_mutex> lock = ClonesLock;
  std::lock_guard<std::recursive_mutex> guard(*lock, std::adopt_lock);
  TLiveFrame live(*this);
  TLiveFlag closing(live, closing_);
  // Each clone once, last to first; a handler may close, destroy or keep any clone, so each is looked
  // for in the list before it is touched.
  const std::vector<TData*> clones = *Clones;
  std::exception_ptr failure;
  for (auto it = clones.rbegin(); it != clones.rend() && !live.gone_; ++it) {
    TData* clone = *it;
    if (!HasClone(clone)) continue;
    try {
      // A record set being destroyed closes its clones itself.
      // A handler that closes this record set in turn closes the clones without asking them again.
      if (clone->OnCloseRequest && !destroying_ && !askingClones_) {
        TLiveFlag asking(live, askingClones_);
        // Before the fields change the list holds no records, or records of the old layout: the
        // handler may let clones go, but a walk would fetch rows laid out for the fields that go.
        std::optional<THookScope> hook;
        if (fieldsChange) hook.emplace(*this, "OnCloseRequest", true, true);
        clone->OnCloseRequest();
      }
      if (live.gone_) break;
      if (!HasClone(clone)) continue;
      // Asked or not, the clone closes now: it would read the objects this record set frees or lays
      // out anew.
      clone->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (!live.gone_ && HasClone(clone)) clone->DetachFromSource();
  }
  if (failure) std::rethrow_exception(failure);
}

void TData::ShareDataWith(TData* source) {
  if (source) {
    // A clone takes its source's layout and objects as they are while it is open.
    if (!source->Active || source->closing_)
      throw EInvalidOperation("The record set cannot be a clone of a record set that is not open");
    for (const TData* s = source; s; s = s->Source)
      if (s == this) throw EInvalidOperation("The record set cannot be a clone of itself or of its own clone");
  }
  Close();
  if (!source) return;
  // Only an open clone detaches on Close; a closed one must leave its old source too.
  if (IsClone()) DetachFromSource();
  FreeInternalObjects();
  Fields.Borrow(source->Fields.Get());
  StringHeap.Borrow(source->StringHeap.Get());
  Filter.Borrow(source->Filter.Get());
  Prepared = source->Prepared;
  HasBlobFields = source->HasBlobFields;
  HasComplexFields = source->HasComplexFields;
  DataSize = source->DataSize;
  RecordSize = source->RecordSize;
  CalcDataSize = source->CalcDataSize;
  CalcRecordSize = source->CalcRecordSize;
  EvalRecBuf = source->EvalRecBuf;
  RecordNoOffset = source->RecordNoOffset;
  RecordCount = source->RecordCount;
  Bof = source->Bof;
  Eof = source->Eof;
  Source = source;
  if (!source->Clones) source->Clones = std::make_unique<std::vector<TData*>>();
  source->Clones->push_back(this);
}

void TData::DetachFromSource() {
  auto finish = [this] {
    Source = nullptr;
    CreateInternalObjects();
  };
  if (Source) {
    try {
      if (Source->Clones) {
        auto& list = *Source->Clones;
        auto it = std::find(list.begin(), list.end(), this);
        if (it != list.end()) list.erase(it);
      }
    } catch (...) {
      finish();
      throw;
    }
  }
  finish();
}

// ---- filter ----------------------------------------------------------------------------

std::unique_ptr<TDataFilter> TData::CreateFilter() {
  throw EAbstractError("Abstract Error");
}

void TData::SetFilterText(std::string_view text) {
  if (IsClone()) return;
  CheckHooks(THookCall::Change, "change its filter");
  if (!Filter) Filter.Own(CreateFilter());
  Filter->SetText(text);
  if (Active) Filter->Parse();
}

std::string TData::GetFilterText() const { return Filter ? Filter->GetText() : std::string(); }

bool TData::HasRecordFilter() const {
  return CachedUpdates || FilterFunc || FilterMDFunc || (Filter && Filter->HasTree());
}

// ---- fields and layout -----------------------------------------------------------------

std::string TData::GetArrayElementName(int32_t index) const { return "[" + std::to_string(index) + "]"; }

TFieldDesc* TData::FindField(std::string_view name) const { return Fields->FindField(name); }

void TData::ClearFields() {
  CheckNotClone("clear its fields");
  CloseClones(true);  // they read the fields and the layout
  // The filter's tree points at the descriptors that go.
  if (Filter && Filter->HasTree()) Filter->FreeNodes();
  Fields->Clear();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::CreateFieldDescs() {
  CheckNotClone("describe its fields");
  if (AutoInitFields) {
    NotifyEvent saved = std::move(OnFieldsChanged);
    OnFieldsChanged = nullptr;
    try {
      ClearFields();
    } catch (...) {
      OnFieldsChanged = std::move(saved);
      throw;
    }
    OnFieldsChanged = std::move(saved);
    InternalInitFieldDescs();
    if (OnFieldsCreated) OnFieldsCreated();
    MakeUniqueNames();
  }
  HasBlobFields = false;
  HasComplexFields = false;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    const TFieldDesc* f = Fields->Items(i);
    if (!f) continue;
    HasBlobFields = HasBlobFields || f->IsBlob();
    HasComplexFields = HasComplexFields || f->HasValueObject();
  }
}

void TData::MakeUniqueNames() {
  std::vector<TFieldDesc*> sorted;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (f && !f->GetParentField()) sorted.push_back(f);
  }
  auto cmp = [](const TFieldDesc* a, const TFieldDesc* b) {
    return platform::CompareUtf8(a->Name, b->Name, platform::CollationStrength::IgnoreCase);
  };
  std::stable_sort(sorted.begin(), sorted.end(), [&](const TFieldDesc* a, const TFieldDesc* b) {
    int c = cmp(a, b);
    if (c != 0) return c < 0;
    return a->FieldNo < b->FieldNo;
  });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (cmp(sorted[i - 1], sorted[i]) == 0) {
      sorted[i - 1]->HasDuplicateName = true;
      sorted[i]->HasDuplicateName = true;
    }
  }
  int32_t j = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    TFieldDesc* d = sorted[i];
    if (!d->HasDuplicateName && !d->Name.empty()) {
      j = 0;
      continue;
    }
    if (j > 1 && i > 0) {
      const std::string& prev = sorted[i - 1]->Name;
      size_t cut = size_t(1 + DecimalDigits(j - 1));
      std::string_view rest(prev.data(), prev.size() > cut ? prev.size() - cut : 0);
      if (!SameTextAscii(rest, d->Name)) j = 0;
    }
    if (j > 0 || d->Name.empty()) {
      std::string candidate;
      for (;; ++j) {
        candidate = d->Name + "_" + std::to_string(j);
        if (!FindField(candidate)) break;
      }
      d->Name = candidate;
    }
    ++j;
  }
}

// Record and calculated areas are summed in 64 bits; together they stay within the 32-bit sizes.
static void CheckRecordSize(int64_t size) {
  constexpr int64_t kMaxRecordSize = INT32_MAX;
  if (size > kMaxRecordSize)
    throw ERangeError("Record size of " + std::to_string(size) + " bytes exceeds the limit of " +
                      std::to_string(kMaxRecordSize) + " bytes");
}

void TData::CalcRecordLayout() {
  int64_t dataSize = 0;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (!f || !IsStoredField(f)) continue;
    int64_t offset = dataSize;
    if (StoredType(f) == dtWideString && (offset & 1)) ++offset;  // the skipped byte is padding
    dataSize = offset + f->Size;
    CheckRecordSize(dataSize);
    f->Offset = int32_t(offset);
    f->DataOffset = f->IsSized() ? f->Offset + kSizedPrefixSize : f->Offset;
  }
  int64_t recordSize = dataSize + GetIndicatorSize();
  if (recordSize & 1) ++recordSize;
  CheckRecordSize(recordSize);
  DataSize = int32_t(dataSize);
  RecordSize = int32_t(recordSize);
}

void TData::CalcCalcLayout() {
  int64_t calcDataSize = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (!f || f->FieldKind != fkCalculated) continue;
    int64_t offset = RecordSize + calcDataSize;
    if (StoredType(f) == dtWideString && (offset & 1)) ++offset;
    calcDataSize = offset + f->Size - RecordSize;
    CheckRecordSize(RecordSize + calcDataSize);
    f->Offset = int32_t(offset);
    f->DataOffset = f->IsSized() ? f->Offset + kSizedPrefixSize : f->Offset;
    f->ActualFieldNo = ++n;
  }
  int64_t calcRecordSize = int64_t{n} * GetIndicatorItemSize() + calcDataSize;
  if (calcRecordSize > 0 && (calcRecordSize & 1)) ++calcRecordSize;
  CheckRecordSize(RecordSize + calcRecordSize);
  CalcDataSize = int32_t(calcDataSize);
  CalcRecordSize = int32_t(calcRecordSize);
}

void TData::InternalInitFields() {
  CheckNotClone("describe its fields");
  CloseClones(true);  // they read the fields and the layout
  CreateFieldDescs();
  CalcRecordLayout();
  CalcCalcLayout();
  // Fields described anew while open (a Reopen after a column change): the filter reads them by name
  // before the first row is fetched, as an Open parses it. Closed, the Open parses it after.
  if (Active && Filter && !Filter->GetText().empty()) Filter->Parse();
  if (OnFieldsChanged) OnFieldsChanged();
}

// ---- events ----------------------------------------------------------------------------

void TData::DoInsertRecord(uint8_t* recBuf) {
  if (!OnInsertRecord) return;
  THookScope hook(*this, "OnInsertRecord", false);
  OnInsertRecord(recBuf);
}
void TData::DoDeleteRecord() {
  if (!OnDeleteRecord) return;
  THookScope hook(*this, "OnDeleteRecord", false);
  OnDeleteRecord();
}
void TData::DoUpdateRecord(uint8_t* recBuf) {
  if (!OnUpdateRecord) return;
  THookScope hook(*this, "OnUpdateRecord", false);
  OnUpdateRecord(recBuf);
}
void TData::DoRevertRecord() {
  // Raised in the middle of a revert or a cancel, before the records are numbered again.
  if (!OnRevertRecord) return;
  THookScope hook(*this, "OnRevertRecord", true);
  OnRevertRecord();
}
void TData::DoAfterApplyUpdates() {
  if (!OnAfterApplyUpdates) return;
  THookScope hook(*this, "OnAfterApplyUpdates", false);
  OnAfterApplyUpdates();
}
void TData::DoCancelUpdates() {
  if (!OnCancelUpdates) return;
  THookScope hook(*this, "OnCancelUpdates", false);
  OnCancelUpdates();
}
void TData::DoApplyRecord(TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem) {
  if (!OnApplyRecord) return;
  THookScope hook(*this, "OnApplyRecord", false);
  OnApplyRecord(kind, action, lastItem);
}

// ---- navigation (the record list implements it) ----------------------------------------

void TData::GetRecord(uint8_t*) { AbstractError(); }
void TData::GetNextRecord(uint8_t*) { AbstractError(); }
void TData::GetPriorRecord(uint8_t*) { AbstractError(); }
void TData::PutRecord(uint8_t*) { AbstractError(); }
void TData::AppendRecord(uint8_t*) { AbstractError(); }
void TData::InsertRecord(uint8_t*) { AbstractError(); }
void TData::UpdateRecord(uint8_t*) { AbstractError(); }
void TData::DeleteRecord() { AbstractError(); }

void TData::SetToBegin() {
  Bof = true;
  Eof = false;
}

void TData::SetToEnd() {
  Eof = true;
  Bof = false;
}

void TData::GetBookmark(TRecBookmark* bookmark) {
  if (bookmark) bookmark->RecordNo = GetRecordNo();
}

void TData::SetToBookmark(const TRecBookmark* bookmark) {
  if (bookmark && bookmark->RecordNo != -1) SetRecordNo(bookmark->RecordNo);
}

bool TData::BookmarkValid(const TRecBookmark* bookmark) { return bookmark && bookmark->RecordNo != -1; }

int32_t TData::CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) {
  if (!b1 && !b2) return 0;
  if (!b1) return 1;
  if (!b2) return -1;
  if (b1->RecordNo < b2->RecordNo) return -1;
  return b1->RecordNo > b2->RecordNo ? 1 : 0;
}

TCompareOptions TData::GetSortCompareOptions(const TSortColumnInfo& sortColumn) const {
  switch (sortColumn.SortType) {
    case 1:
      return coCaseInsensitive;
    case 2:
      return coOrdinal;
    default:
      return 0;
  }
}

}  // namespace zbx
