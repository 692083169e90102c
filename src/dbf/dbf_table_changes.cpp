// The table object's writes: append, update and delete of records with their keys, the undo log and the transaction
// ends. Used through dbf_table.h by the DBF data source.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <map>

#include "dbf/dbf_table.h"
#include "dbf/dbf_table_layout.h"
#include "dbf/dbf_variant.h"
#include "foundation/encoding.h"
#include "foundation/flag_scope.h"
#include "foundation/variant_convert.h"
#include "foundation/variant_ops.h"

namespace zbx {
namespace {

bool IsBlobVariant(const Variant& v) { return v.Type() == varSharedObject; }

// Whether a stored value and a new one differ: NULL against a value, two unequal texts, two
// unequal values of one kind. A blob on either side never counts as a change.
bool ValueChanged(const Variant& stored, const Variant& fresh) {
  if (IsBlobVariant(stored) || IsBlobVariant(fresh)) return false;
  bool storedNull = VarIsNull(stored), freshNull = VarIsNull(fresh);
  if (storedNull || freshNull) return storedNull != freshNull;
  if (VarIsText(stored) && VarIsText(fresh)) return VarToAnsiText(stored) != VarToAnsiText(fresh);
  if (VariantKind(stored) == VariantKind(fresh)) return VarCompareValues(stored, fresh) != TVariantRelationship::vrEqual;
  return false;
}

}  // namespace

// ---- key values ----

Variant TDBFDBase::KeyText(int32_t field, const Variant& value) const {
  const TDBFFieldInfo& f = FieldInfo(field);
  if (f.Letter != 'C' || !VarIsText(value)) return value;
  // Text as the field stores it: cut or padded with blanks to the field's bytes.
  std::vector<uint8_t> bytes(static_cast<size_t>(f.Length), ' ');
  TextEncoding().EncodeFromUtf8(VarToAnsiText(value), bytes);
  return Variant::TakeAnsiString(TextEncoding().GetAnsiString(bytes));
}

Variant TDBFDBase::StoredKeyVariant(int32_t field) {
  // A character field takes part in a key with all its bytes, trailing blanks included; it is
  // NULL only where the field may hold NULL.
  if (FieldInfo(field).Letter == 'C') {
    if ((GetFieldFlags(field) & kFieldFlagNullable) != 0 && IsFieldNull(field)) return Variant::Null();
    bool replaced;
    const std::string_view text = DecodeFieldText(field, FieldBytes(field), &replaced);
    // A key of a text the code page does not give would find what no read of the field finds.
    if (replaced && !options_.IgnoreDataErrors) RaiseTextNotOfPage(field);
    return Variant::FromAnsiString(text);
  }
  if (IsFieldNull(field)) return Variant::Null();
  TDBFFieldValue value;
  ReadFieldValue(field, value);
  if (value.Replaced && !options_.IgnoreDataErrors) RaiseTextNotOfPage(field);
  // A memo takes part in a key by its content.
  if (value.Kind == TDBFValueKind::Blob) return Variant::TakeAnsiString(value.Blob->GetAsString());
  return value.ToVariant();
}

char TDBFDBase::ExpressionFieldValue(Variant& result, const TVirtualValue* value, int32_t valueField,
                                     std::string_view name) {
  const int32_t field = FindField(name);
  if (field < 0) {
    result = Variant::Null();
    return 0;
  }
  const char letter = FieldInfo(field).Letter;
  result = value && field == valueField ? KeyText(field, value->Value) : StoredKeyVariant(field);
  if (!VarIsNull(result)) return letter;
  result = Variant::Null();
  // Blank fields read as the xBase programs read them, unless the file lets the field hold NULL.
  if ((GetFieldFlags(field) & kFieldFlagNullable) != 0) return letter;
  switch (letter) {
    case 'L': result = Variant::FromBoolean(false); break;
    case 'N':
    case 'F': result = Variant::FromInteger(0); break;
    case 'D':
    case 'T': result = Variant::FromDate(kEmptyDateDay); break;
    default: break;
  }
  return letter;
}

const Variant& TDBFDBase::EvaluateTagExpression(int32_t tag, const TVirtualValue& value, int32_t field) {
  return EvaluateExpression(indexFile_ ? indexFile_->GetTagExpression(tag) : nullptr, value, field);
}

const Variant& TDBFDBase::EvaluateExpression(TDBFExpression* expression, const TVirtualValue& value, int32_t field) {
  static const Variant kNull = Variant::Null();
  if (!expression) return kNull;
  if (!fieldValueCallback_)
    fieldValueCallback_ = [this](Variant& v, const TVirtualValue* record, int32_t position, std::string_view name) {
      return ExpressionFieldValue(v, record, position, name);
    };
  return calculator_.Calculate(this, expression, &value, field, fieldValueCallback_)->Value;
}

void TDBFDBase::BuildIndexKey(TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag) { key.clear(); }

int32_t TDBFDBase::TagFirstField(int32_t tag) const {
  // Every write that keys a tag asks this first: a key expression not understood refuses it.
  indexFile_->CheckKeyExpression(tag);
  TDBFExpression* expression = indexFile_->GetTagExpression(tag);
  if (!expression) return -1;
  int32_t first = -1;
  for (const std::string& name : expression->FieldNames) {
    int32_t field = FindField(name);
    if (field >= 0 && (first < 0 || field < first)) first = field;
  }
  return first;
}

bool TDBFDBase::TagUsesField(int32_t tag, int32_t field) const {
  const auto uses = [&](const TDBFExpression* expression) {
    return expression && std::any_of(expression->FieldNames.begin(), expression->FieldNames.end(),
                                     [&](const std::string& name) { return FindField(name) == field; });
  };
  if (uses(indexFile_->GetTagExpression(tag))) return true;
  // A tag's FOR condition is part of its definition as well.
  try {
    return uses(indexFile_->GetForCondition(tag));
  } catch (const std::exception&) {
    return false;  // a condition that does not parse names no field this table can tell
  }
}

TDBFDBase::TagKey TDBFDBase::BuildTagKey(int32_t tag, const TVirtualValues& values) {
  // A key of no field (a constant, RECNO()) comes from the record alone.
  static const TVirtualValue kNoValue;
  const int32_t field = TagFirstField(tag);
  TagKey key{tag, {}};
  BuildIndexKey(key.Key, field >= 0 ? values.at(static_cast<size_t>(field)) : kNoValue, field, tag);
  return key;
}

std::vector<TDBFDBase::TagKey> TDBFDBase::BuildTagKeys(const TVirtualValues& values) {
  std::vector<TagKey> keys;
  if (!indexFile_ || indexKind_ == 0) return keys;
  int32_t count = indexFile_->GetTagCount();
  for (int32_t tag = 0; tag < count; ++tag) keys.push_back(BuildTagKey(tag, values));
  return keys;
}

TVirtualValues TDBFDBase::StoredKeyValues() {
  TVirtualValues values(static_cast<size_t>(FieldCount()));
  if (!indexFile_ || indexKind_ == 0) return values;
  int32_t count = indexFile_->GetTagCount();
  for (int32_t tag = 0; tag < count; ++tag) {
    int32_t field = TagFirstField(tag);
    if (field < 0) continue;
    TVirtualValue& v = values[static_cast<size_t>(field)];
    v.Value = StoredKeyVariant(field);
    v.ValueType = VariantKind(v.Value);
  }
  return values;
}

// ---- changes ----

void TDBFDBase::AddUndoEntry(TDBFUndoAction action, std::span<const uint8_t> image) {
  if (!inTransaction_) return;
  uint64_t memos = 0;
  try {
    memos = MemoValuesDigest(action, image);
  } catch (const std::exception&) {
    // A memo value the change wrote that cannot be read back: a digest no read gives, so that the
    // replay takes the record for another program's (the entry is then not undone).
    memos = kUnreadMemos;
  }
  undoLog_.Add(recNo_, action, image, RecordDigest(record_), memos);
}

uint64_t TDBFDBase::MemoValuesDigest(uint8_t action, std::span<const uint8_t> image) {
  uint64_t digest = 0;
  if (!hasMemo_ || (action != uaAppended && action != uaModified)) return digest;
  const TFlagScope raw(rawMemo_);
  for (int32_t field = 0; field < FieldCount(); ++field) {
    if (!UsesMemoFile(field)) continue;
    // The values the change wrote: a reference it changed (every one of an append).
    const TDBFFieldInfo& f = FieldInfo(field);
    const std::span<const uint8_t> reference = FieldBytes(field);
    if (action == uaModified &&
        (image.size() != record_.size() ||
         std::equal(reference.begin(), reference.end(), image.begin() + f.Offset)))
      continue;
    if (IsFieldNull(field)) continue;
    TDBFFieldValue value;
    ReadFieldValue(field, value);
    if (value.Kind != TDBFValueKind::Blob) continue;
    const std::vector<uint8_t> bytes = value.Blob->GetBytes();
    digest = (digest ^ RecordDigest(bytes)) * 1099511628211u + static_cast<uint64_t>(field) + 1;
  }
  return digest;
}

bool TDBFDBase::HoldsChangeOf(const TDBFTransactionBuffer& entry) {
  return RecordDigest(record_) == entry.After && MemoValuesDigest(entry.Action, entry.Image) == entry.Memos;
}

void TDBFDBase::ReadCurrentForChange() {
  if (!ReadRecord())
    throw Exception("Record " + std::to_string(recNo_ + 1) + " is not in the table " + fileName_);
}

void TDBFDBase::AppendRecord(TVirtualValues& values) {
  Reopen(false, false);
  CheckWritable();
  CheckRecordArea();
  recNo_ = GetRecordCount();
  appending_ = true;
  rowMemoMark_ = TDBFMemoFile::TMark();
  std::fill(record_.begin(), record_.end(), ' ');
  size_t count = std::min(values.size(), fields_.size());
  for (size_t i = 0; i < count; ++i) StoreFieldValue(static_cast<int32_t>(i), values[i], true);
  // Every key is built before any is stored: a failure leaves every tag as it was. A key or
  // record that cannot be written takes the keys stored so far back out, so that no tag keeps
  // an entry for a record that is not there. Keys are those of the values as the fields hold
  // them (rounded, cut), as a rebuild of the tags makes them.
  std::vector<TagKey> keys = BuildTagKeys(StoredKeyValues());
  size_t stored = 0;
  uint64_t changing = kNoIndexChange;  // the index file's writes when the key under way began
  // Inside a statement the records and the index pages wait in memory and are written together,
  // the pages first, then the count; the mark on disk meanwhile leaves a crash's keys and records
  // past the count to the next open for writing.
  const bool inStatement = statementMark_ >= 0;
  try {
    if (inStatement) {
      MarkUnfinished();
      if (pendingFirst_ < 0) {
        pendingFirst_ = recNo_;
        if (indexFile_ && indexFile_->GetStream()) indexFile_->GetStream()->DeferWrites();
      }
    }
    for (; stored < keys.size(); ++stored) {
      if (keys[stored].Key.empty()) continue;
      changing = IndexWrites();
      indexFile_->InsertKey(keys[stored].Tag, recNo_ + 1, keys[stored].Key);
      changing = kNoIndexChange;
    }
    if (inStatement) {
      pendingRecords_.insert(pendingRecords_.end(), record_.begin(), record_.end());
      aheadCount_ = 0;
      if (!pendingMemoMark_.IsSet()) pendingMemoMark_ = rowMemoMark_;
    } else {
      WriteRecord(true);
    }
    SetRecordCount(recNo_ + 1);
    if (!inStatement) WriteHeader();
    if (pendingRecords_.size() >= kPendingAppendBytes) FlushAppends();
  } catch (...) {
    // A key that failed after it began writing pages may have left its tag half changed.
    if (changing != kNoIndexChange && IndexWrites() != changing) recoveryNeeded_ = true;
    try {
      // The statement's earlier appends stay: written now, without this one.
      if (pendingFirst_ >= 0)
        pendingRecords_.resize(std::min(pendingRecords_.size(),
                                        static_cast<size_t>(recNo_ - pendingFirst_) * static_cast<size_t>(recordLength_)));
      FlushAppends();
    } catch (const std::exception&) {
    }
    // The table ends after the last record written whole: a flush that failed (now or in the
    // try) dropped the appends it held and counts none of them.
    SetRecordCount(std::min(GetRecordCount(), recNo_));
    // The file ends again where the counted records end (or owes that cut).
    if (stream_) CutAfterCount();
    // So does the memo file where this append's values begin (or where the appends dropped with it
    // began, given back already).
    if (stream_) CutMemoBack(rowMemoMark_);
    if (stored > 0 && !recoveryNeeded_)
      indexFile_->TakeBack([&] {
        for (size_t k = 0; k < stored; ++k) {
          try {
            if (!keys[k].Key.empty()) indexFile_->DeleteKey(keys[k].Tag, recNo_ + 1, &keys[k].Key);
          } catch (const std::exception&) {
            recoveryNeeded_ = true;  // the first error is the one reported
          }
        }
      });
    if (recoveryNeeded_) LeaveForRecovery();
    throw;
  }
  AddUndoEntry(uaAppended, {});
}

void TDBFDBase::UpdateRecord(TVirtualValues& values) {
  Reopen(false, false);
  CheckWritable();
  ReadCurrentForChange();
  appending_ = false;
  std::vector<uint8_t> image = record_;
  const TVirtualValues storedKeys = StoredKeyValues();
  std::vector<TagKey> oldKeys = BuildTagKeys(storedKeys);
  size_t count = std::min(values.size(), fields_.size());
  for (size_t i = 0; i < count; ++i) {
    int32_t field = static_cast<int32_t>(i);
    if (IsNullFlagsField(field)) continue;
    if (values[i].ChangeKind == ckUnchanged) {
      // Neither read nor written; a tag's key starts from the stored value.
      values[i].Value = storedKeys[i].Value;
      values[i].ValueType = storedKeys[i].ValueType;
      continue;
    }
    Variant stored = Variant::Null();
    TDBFFieldValue value;
    // A stored memo is not read here: WriteFieldValue compares it with the new value itself.
    const bool storedMemo = !IsFieldNull(field) && UsesMemoFile(field);
    if (!storedMemo && !IsFieldNull(field)) {
      ReadFieldValue(field, value);
      stored = value.Kind == TDBFValueKind::Blob ? Variant() : value.ToVariant();
    }
    if (!storedMemo && value.Kind != TDBFValueKind::Blob && ValueChanged(stored, values[i].Value)) {
      values[i].ChangeKind = ckUpdated;
      values[i].ExtraValue = stored;
    }
    // The text the field reads (SET s = s) keeps the bytes it reads from: a trailing TAB, NUL or
    // CR LF that reading drops stays.
    if (VarIsText(stored) && VarIsText(values[i].Value) && !values[i].NumberText &&
        !ValueChanged(stored, values[i].Value))
      continue;
    StoreFieldValue(field, values[i], false);
  }
  const std::vector<TagKey> newKeys = BuildTagKeys(StoredKeyValues());
  size_t replaced = 0;   // tags that hold the new key
  bool oldGone = false;  // the next tag lost its old key already
  bool marked = false;   // this update put the mark
  uint64_t changing = kNoIndexChange;  // the index file's writes when the change under way began
  try {
    // Between the tags' changes and the record the tags disagree with the record: the mark is on
    // disk meanwhile, so that a crash there leaves a table whose next open for writing rebuilds its
    // tags, and which no search goes through until then.
    for (size_t k = 0; k < newKeys.size() && !unfinished_; ++k)
      if (!KeepsTagEntry(oldKeys[k], newKeys[k])) {
        MarkUnfinished();
        marked = true;
      }
    for (; replaced < newKeys.size(); ++replaced) {
      oldGone = false;
      if (KeepsTagEntry(oldKeys[replaced], newKeys[replaced])) continue;
      changing = IndexWrites();
      RemoveTagKey(oldKeys[replaced], newKeys[replaced]);
      oldGone = true;
      changing = IndexWrites();
      if (!newKeys[replaced].Key.empty()) indexFile_->InsertKey(newKeys[replaced].Tag, recNo_ + 1, newKeys[replaced].Key);
      changing = kNoIndexChange;
    }
    WriteRecord(std::span<const uint8_t>(image));
  } catch (...) {
    // The record keeps its old values (it was not written, or not whole): so do the tags the
    // change reached. A tag it did not reach is not touched (it may be the damaged one). A key's
    // change that failed after it began writing pages may have left its tag half changed: the
    // tags are then rebuilt at the next open for writing instead.
    record_ = image;
    if (changing != kNoIndexChange && IndexWrites() != changing) recoveryNeeded_ = true;
    if (!recoveryNeeded_ && (replaced > 0 || oldGone))
      indexFile_->TakeBack([&] {
        for (size_t k = 0; k <= replaced && k < newKeys.size(); ++k) {
          try {
            if (k < replaced)
              ReplaceTagKey(newKeys[k], oldKeys[k]);
            else if (oldGone && !oldKeys[k].Key.empty())
              indexFile_->InsertKey(oldKeys[k].Tag, recNo_ + 1, oldKeys[k].Key);
          } catch (const std::exception&) {
            recoveryNeeded_ = true;  // the first error is the one reported
          }
        }
      });
    if (recoveryNeeded_)
      LeaveForRecovery();
    else if (marked && statementMark_ < 0)
      FinishHeader();  // where the mark cannot be taken away, the next open for writing rebuilds the tags
    throw;
  }
  AddUndoEntry(uaModified, image);
  if (marked && statementMark_ < 0) FinishHeader();
}

void TDBFDBase::ReplaceTagKeys(const std::vector<TagKey>& oldKeys, const std::vector<TagKey>& newKeys) {
  for (size_t k = 0; k < newKeys.size(); ++k) ReplaceTagKey(oldKeys[k], newKeys[k]);
}

bool TDBFDBase::KeepsTagEntry(const TagKey& oldKey, const TagKey& newKey) const {
  // In a CDX (equal keys in record-number order, so putting the entry in again would leave it
  // where it is) a tag on one field whose key stays the same keeps its entry: the old key was built
  // from the stored value itself. An MDX update puts every key in again (equal keys by record
  // number there too, so the entry goes back where it was).
  return indexKind_ == 2 /* CDX */ && oldKey.Tag == newKey.Tag && oldKey.Key == newKey.Key && !oldKey.Key.empty() &&
         !indexFile_->GetTagFieldName(oldKey.Tag).empty();
}

void TDBFDBase::ReplaceTagKey(const TagKey& oldKey, const TagKey& newKey) {
  if (KeepsTagEntry(oldKey, newKey)) return;
  RemoveTagKey(oldKey, newKey);
  if (!newKey.Key.empty()) indexFile_->InsertKey(newKey.Tag, recNo_ + 1, newKey.Key);
}

void TDBFDBase::RemoveTagKey(const TagKey& oldKey, const TagKey& newKey) {
  // A tag without an entry under the old key (keys another program wrote) loses the record's
  // entry by record number, so the record never holds two. Empty keys: the record has no entry
  // (a tag's condition excludes it).
  const bool removed = !oldKey.Key.empty() && indexFile_->DeleteKey(oldKey.Tag, recNo_ + 1, &oldKey.Key);
  if (!removed && !(oldKey.Key.empty() && newKey.Key.empty())) indexFile_->DeleteKey(oldKey.Tag, recNo_ + 1, nullptr);
}

std::vector<int32_t> TDBFDBase::TagsKeyedByDeletion() {
  std::vector<int32_t> tags;
  if (!indexFile_ || indexKind_ == 0) return tags;
  const auto asksDeleted = [](const TDBFExpression* node, const auto& self) -> bool {
    if (!node) return false;
    if (node->Kind == ekFunction && node->Code == fnDELETED) return true;
    if (self(node->Left.get(), self) || self(node->Right.get(), self)) return true;
    return std::any_of(node->Children.begin(), node->Children.end(),
                       [&](const auto& child) { return self(child.get(), self); });
  };
  for (int32_t tag = 0; tag < indexFile_->GetTagCount(); ++tag) {
    indexFile_->CheckKeyExpression(tag);
    if (asksDeleted(indexFile_->GetForCondition(tag), asksDeleted) ||
        asksDeleted(indexFile_->GetTagExpression(tag), asksDeleted))
      tags.push_back(tag);
  }
  return tags;
}

void TDBFDBase::WriteDeletion(bool deleted) {
  // Only the flag changes: a deleted record keeps its keys, as the xBase programs keep them
  // (searches skip deleted records; PACK and REINDEX rebuild the tags), but in a tag whose FOR
  // condition or key asks DELETED() (FOR !DELETED(), the commonest one), which the xBase programs
  // keep up to date as the flag changes.
  // The record's image as it stands on disk: a write torn part-way writes it again whole.
  const std::vector<uint8_t> image = record_;
  if (!hasDeletionByte_) {
    WriteRecord(std::span<const uint8_t>(image));
    return;
  }
  const uint8_t flag = record_[kRecordDeletion];
  const uint8_t wanted = deleted ? kRecordDeleted : kRecordLive;
  const std::vector<int32_t> tags = flag == wanted ? std::vector<int32_t>() : TagsKeyedByDeletion();
  // The key fields' values do not change with the flag: read once for the keys before and after.
  const TVirtualValues values = tags.empty() ? TVirtualValues() : StoredKeyValues();
  const auto keysOf = [&] {
    std::vector<TagKey> keys;
    for (int32_t tag : tags) keys.push_back(BuildTagKey(tag, values));
    return keys;
  };
  const std::vector<TagKey> before = keysOf();
  record_[kRecordDeletion] = wanted;
  bool marked = false;    // this change put the mark
  bool changing = false;  // a tag's change began
  try {
    const std::vector<TagKey> after = keysOf();
    for (size_t k = 0; k < after.size(); ++k) {
      if (before[k].Key == after[k].Key) continue;
      // Between the tags' change and the record the mark is on disk: a crash there leaves the tags
      // to be rebuilt at the next open for writing.
      if (!unfinished_) {
        MarkUnfinished();
        marked = true;
      }
      changing = true;
      ReplaceTagKey(before[k], after[k]);
    }
    WriteRecord(std::span<const uint8_t>(image));
  } catch (...) {
    record_[kRecordDeletion] = flag;
    // A tag may disagree with the record: the mark stays and the tags are rebuilt at the next open
    // for writing.
    if (changing) LeaveForRecovery();
    throw;
  }
  if (marked && statementMark_ < 0) FinishHeader();
}

void TDBFDBase::SetDeleted(bool deleted) {
  Reopen(false, false);
  CheckWritable();
  ReadCurrentForChange();
  // Deleting a live record is undone by recalling it; any other change of the flag (a recall,
  // deleting a deleted record) by the record's image, so a rollback puts the flag back as it was.
  bool deletesLive = deleted && !IsDeleted();
  std::vector<uint8_t> image;
  if (inTransaction_ && !deletesLive) image = record_;
  try {
    WriteDeletion(deleted);
  } catch (...) {
    // A torn flag written again (or not): the tags are rebuilt from the records.
    if (recoveryNeeded_ && statementMark_ < 0) LeaveForRecovery();
    throw;
  }
  AddUndoEntry(deletesLive ? uaDeleted : uaModified, image);
}

// ---- transactions ----

void TDBFDBase::StartTransaction() {
  undoLog_.Clear();
  undoLost_ = false;
  inTransaction_ = true;
  statementOnly_ = false;
  statementMark_ = -1;
  statementSerial_ = 0;
}

void TDBFDBase::CommitTransaction() {
  // Rows an open found left counted stay noted until a rollback or the close says so.
  removalWatch_.reset();
  undoLog_.Clear();
  undoLost_ = false;
  inTransaction_ = false;
  statementOnly_ = false;
  statementMark_ = -1;
  statementSerial_ = 0;
}

void TDBFDBase::BeginStatement() {
  if (!inTransaction_) {
    undoLog_.Clear();
    inTransaction_ = true;
    statementOnly_ = true;
  }
  statementMark_ = undoLog_.Count();
  statementSerial_ = 0;
  statementMemoMark_ = TDBFMemoFile::TMark();
}

void TDBFDBase::NoteStatement(uint64_t serial) {
  if (statementMark_ < 0 || serial == statementSerial_) return;
  statementSerial_ = serial;
  statementMark_ = undoLog_.Count();
  statementMemoMark_ = TDBFMemoFile::TMark();
}

void TDBFDBase::EndStatement(bool success) {
  // A change the statement could not take back whole (a flush of its appends that failed after
  // it wrote index pages in place) closes the files with the count ahead, in every connect mode:
  // the next open, the undo's below or the next statement's, rebuilds the tags from the records
  // before anything uses them.
  const auto recover = [&] {
    if (recoveryNeeded_ && stream_) LeaveForRecovery();
  };
  try {
    FinishHeader();
  } catch (...) {
    recover();
    // A failed statement is undone all the same (the appends the flush held are gone already).
    if (success || statementMark_ < 0) throw;
  }
  recover();
  const int32_t mark = statementMark_;
  statementMark_ = -1;
  statementSerial_ = 0;
  if (mark < 0) return;
  struct ForgetMark {
    TDBFMemoFile::TMark& Mark;
    ~ForgetMark() { Mark = TDBFMemoFile::TMark(); }
  } forget{statementMemoMark_};
  const bool statementOnly = statementOnly_;
  const auto finish = [&] {
    if (statementOnly) CommitTransaction();
  };
  try {
    if (!success) UndoTo(mark);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

namespace {

// Raises `error` (an undo's first failure) with `note` before its text, keeping its class; a plain
// error of the note where there is none.
[[noreturn]] void RaiseUndoFailure(const std::exception_ptr& error, const std::string& note) {
  if (!error) throw Exception(note);
  try {
    std::rethrow_exception(error);
  } catch (Exception& e) {
    e.SetMessage(note + ": " + e.Message());
    throw;
  }
}

}  // namespace

std::string TDBFDBase::UndoLeftText(int32_t from) const {
  std::vector<int32_t> records;
  for (int32_t i = std::max(from, 0); i < undoLog_.Count(); ++i) {
    const int32_t recNo = undoLog_.Item(i).RecNo;
    if (std::find(records.begin(), records.end(), recNo) == records.end()) records.push_back(recNo);
  }
  // A torn record without an entry is the change whose write tore it.
  int32_t changes = undoLog_.Count() - std::max(from, 0);
  for (const TDBFDiskDebts::TornRecord& torn : debts_.Torn())
    if (std::find(records.begin(), records.end(), torn.RecNo) == records.end()) {
      records.push_back(torn.RecNo);
      ++changes;
    }
  std::sort(records.begin(), records.end());
  std::string text = std::to_string(changes) + " of its changes could not be undone (record";
  if (records.size() > 1) text += "s";
  for (size_t i = 0; i < records.size() && i < 5; ++i) text += (i ? ", " : " ") + std::to_string(records[i] + 1);
  return text + (records.size() > 5 ? ", ...)" : ")");
}

void TDBFDBase::UndoTo(int32_t mark) {
  if (mark < 0) return;
  std::exception_ptr error;
  int32_t lost = 0;
  if (undoLog_.Count() > mark || !debts_.Torn().empty()) {
    try {
      const std::exception_ptr stop = ReplayUndoLog(mark, true, error, lost);
      if (stop && !error) error = stop;
    } catch (...) {
      error = std::current_exception();  // nothing undone: the files could not be opened
    }
  }
  const bool left = undoLog_.Count() > mark || !debts_.Torn().empty();
  // The header its failed count's write left on disk may count appends the statement dropped.
  const bool counted = HeaderMayCountMore();
  // Records a failed write left torn that the undo found whole as that write was storing them, the
  // files having been let go and written since: they stay so.
  const bool asStored = !debts_.LeftAsStored().empty();
  if (!left && lost == 0 && !counted && !asStored) {
    if (error) std::rethrow_exception(error);  // an entry that could not be undone at all was dropped
    // Nothing of the statement left, with the files open since its first memo value: the memo
    // values it wrote are referred to by no record.
    CutMemoBack(statementMemoMark_);
    return;
  }
  // In a transaction the entries not undone stay in its log, for its rollback; a statement of its
  // own has no later chance, and says what it left. A torn record is written whole at the next
  // write of the table either way.
  const bool kept = !statementOnly_;
  std::string note = "The table " + fileName_ + " holds part of the failed statement: ";
  if (left) {
    note += UndoLeftText(mark);
    if (kept)
      note += ", which rollback() undoes";
    else if (!debts_.Torn().empty())
      note += "; a torn record is written whole, as it was, at the next write of the table";
  }
  if (!kept) {
    // Appends whose count could not be taken back (the device refused the header) stay as rows.
    int32_t appended = 0, first = INT32_MAX, last = -1;
    for (int32_t i = mark; i < undoLog_.Count(); ++i) {
      const TDBFTransactionBuffer entry = undoLog_.Item(i);
      if (entry.Action != uaAppended) continue;
      ++appended;
      first = std::min(first, entry.RecNo);
      last = std::max(last, entry.RecNo);
    }
    if (appended > 0)
      note += "; the " + std::to_string(appended) + " rows it appended (records " + std::to_string(first + 1) + " to " +
              std::to_string(last + 1) +
              ") stay as rows: their record count could not be written back";
  }
  if (lost > 0)
    note += std::string(left ? "; " : "") + std::to_string(lost) +
            " of its changes were not undone: another program changed or moved their records meanwhile";
  if (counted)
    note += std::string(left || lost > 0 ? "; " : "") + "the record count on disk may still count the rows it appended (" +
            RecordsText(static_cast<uint32_t>(GetRecordCount()), debts_.CountOnDiskAtMost()) +
            "): the count without them is written by the next statement on the table, rollback() or close(), "
            "unless another program writes the table first";
  if (asStored) {
    note += std::string(left || lost > 0 || counted ? "; " : "") + LeftAsStoredText();
    debts_.ForgetLeftAsStored();
  }
  if (!kept) undoLog_.Truncate(mark);
  RaiseUndoFailure(error, note);
}

void TDBFDBase::ReopenForUndo() {
  // The rebuild of the tags that an unfinished mark asks for waits until the records are undone:
  // it may need space that writing the records back in place does not.
  replaying_ = true;
  try {
    Reopen(false, false);
  } catch (...) {
    replaying_ = false;
    throw;
  }
  replaying_ = false;
}

void TDBFDBase::FindMemosRewrittenElsewhere(int32_t from, std::vector<int32_t>& others) {
  if (!hasMemo_) return;
  // Each record as the undo of its later entries leaves it (as it stands, at its last entry): there an
  // earlier entry finds the record's bytes as its change left them and the memo values it wrote as
  // they are now. Empty: the record is not looked at further (the replay meets what stops it).
  std::map<int32_t, std::vector<uint8_t>> images;
  for (int32_t i = undoLog_.Count() - 1; i >= from; --i) {
    const TDBFTransactionBuffer entry = undoLog_.Item(i);
    if (entry.Action > uaDeleted) break;
    const auto [at, last] = images.try_emplace(entry.RecNo);
    std::vector<uint8_t>& image = at->second;
    try {
      if (last) {
        recNo_ = entry.RecNo;
        if (recNo_ >= GetRecordCount() || !ReadRecord()) continue;
        image = record_;
      } else if (image.empty()) {
        continue;
      } else if (entry.Memos != 0 && entry.Memos != kUnreadMemos) {
        std::copy(image.begin(), image.end(), record_.begin());
        if (RecordDigest(record_) == entry.After && MemoValuesDigest(entry.Action, entry.Image) != entry.Memos) {
          others.push_back(entry.RecNo);
          image.clear();
          continue;
        }
      }
      if (entry.Action == uaModified && entry.Image.size() == image.size())
        image.assign(entry.Image.begin(), entry.Image.end());
      else if (entry.Action == uaModified)
        image.clear();
      else if (hasDeletionByte_)
        image[kRecordDeletion] = entry.Action == uaAppended ? kRecordDeleted : kRecordLive;
    } catch (const std::exception&) {
      image.clear();
    }
  }
  recNo_ = -1;
}

std::exception_ptr TDBFDBase::ReplayUndoLog(int32_t from, bool removeAppends, std::exception_ptr& error,
                                            int32_t& lost) {
  ReopenForUndo();
  CheckWritable();
  appending_ = false;
  // Each record is read from the file again: it is compared with what its change left there.
  aheadCount_ = 0;
  const int32_t counted = GetRecordCount();
  // Tags an unfinished mark left for a rebuild are rebuilt after the records (the mark stays on
  // disk meanwhile).
  bool rebuild = debts_.OwesRebuild();
  // The mark goes on disk before the first write that changes a record's keys or the table's end:
  // a crash or an error part-way leaves the tags to be rebuilt at the next open for writing. A
  // header that cannot be written (twice) is one more failed write: the entries that need it stay,
  // the others are undone.
  const auto markAhead = [&] {
    if (!debts_.MarkOnDisk() && !rebuild) WriteFixedHeaderTwice(true);
  };

  // Torn records first, each written whole as it was before the write that tore it; one that
  // cannot be keeps its entries.
  std::vector<int32_t> waiting;  // records with an entry not undone
  for (const TDBFDiskDebts::TornRecord& torn : std::vector<TDBFDiskDebts::TornRecord>(debts_.Torn())) {
    try {
      if (RepairTorn(torn, markAhead)) rebuild = true;  // the tags follow from the records
    } catch (...) {
      if (!error) error = std::current_exception();
      waiting.push_back(torn.RecNo);
    }
  }
  // A deletion flag put back changes the keys of tags whose condition or key asks DELETED().
  const bool flagsKeyed = !rebuild && !TagsKeyedByDeletion().empty();

  // Then the records, each in place (no write needs new space): the saved image, or the deletion
  // flag, written back; the statement's appends at the end of the table go (the count goes back).
  // An entry that fails stays, and so does every earlier entry of its record (undone before it,
  // they would leave the record neither as it was nor as it is); the others go on. A record that
  // holds another image than its change left is another program's now: its entries go, undone
  // not.
  struct Undone {
    int32_t RecNo;
    std::vector<TagKey> Held, Restored;  // the record's keys in the tags, and those of its values again
    int32_t Removed;                     // for an append that goes: its entry; -1 otherwise
  };
  std::vector<Undone> undone;
  std::vector<bool> kept(static_cast<size_t>(undoLog_.Count() - from), false);
  std::vector<int32_t> others;  // records another program changed
  FindMemosRewrittenElsewhere(from, others);
  std::exception_ptr stop;      // an entry that cannot be undone at all stops the replay
  const auto contains = [](const std::vector<int32_t>& list, int32_t recNo) {
    return std::find(list.begin(), list.end(), recNo) != list.end();
  };
  const auto sameKeys = [](const std::vector<TagKey>& a, const std::vector<TagKey>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const TagKey& x, const TagKey& y) { return x.Tag == y.Tag && x.Key == y.Key; });
  };
  for (int32_t i = undoLog_.Count() - 1; i >= from; --i) {
    const TDBFTransactionBuffer entry = undoLog_.Item(i);
    if (entry.Action > uaDeleted) {
      // An entry that cannot be undone leaves the log; the earlier ones stay for another replay.
      stop = std::make_exception_ptr(Exception("Unknown action " + std::to_string(entry.Action)));
      for (int32_t k = from; k < i; ++k) kept[static_cast<size_t>(k - from)] = true;
      break;
    }
    if (contains(waiting, entry.RecNo)) {
      kept[static_cast<size_t>(i - from)] = true;
      continue;
    }
    if (contains(others, entry.RecNo)) {
      ++lost;
      continue;
    }
    try {
      recNo_ = entry.RecNo;
      if (recNo_ >= GetRecordCount() || (ReadCurrentForChange(), !HoldsChangeOf(entry))) {
        others.push_back(entry.RecNo);
        ++lost;
        continue;
      }
      const std::vector<uint8_t> asRead = record_;
      const bool removes = removeAppends && entry.Action == uaAppended && entry.RecNo == GetRecordCount() - 1;
      // The record's keys are read only where the undo changes them: a flag alone changes none
      // but in tags whose condition or key asks DELETED().
      const bool rekeys = !rebuild && (removes || entry.Action == uaModified || flagsKeyed);
      std::vector<TagKey> held = rekeys ? BuildTagKeys(StoredKeyValues()) : std::vector<TagKey>();
      if (removes) {
        markAhead();
        SetRecordCount(recNo_);
        recordAreaChecked_ = false;
        aheadCount_ = 0;
        if (flagsCounted_ > recNo_) flagsCounted_ = noRowsCounted_ = 0;
        std::vector<TagKey> none = held;
        for (TagKey& key : none) key.Key.clear();
        undone.push_back({recNo_, std::move(held), std::move(none), i});
        continue;
      }
      if (entry.Action == uaModified) {
        if (entry.Image.size() != record_.size())
          throw Exception("Record " + std::to_string(recNo_ + 1) + " of " + fileName_ +
                          " cannot be restored: its length changed from " + std::to_string(entry.Image.size()) +
                          " to " + std::to_string(record_.size()));
        std::copy(entry.Image.begin(), entry.Image.end(), record_.begin());
      } else if (hasDeletionByte_) {
        record_[kRecordDeletion] = entry.Action == uaAppended ? kRecordDeleted : kRecordLive;
      }
      // The flag alone keeps the keys (a deleted record keeps them) but in tags whose condition
      // or key asks DELETED(); an image brings its own.
      std::vector<TagKey> restored = rekeys ? BuildTagKeys(StoredKeyValues()) : std::vector<TagKey>();
      const bool keysChange = !sameKeys(held, restored);
      if (keysChange) markAhead();
      // A write torn part-way is written again as the record was: the entry stays for another try.
      WriteRecordTwice(asRead);
      if (keysChange) undone.push_back({recNo_, std::move(held), std::move(restored), -1});
    } catch (...) {
      if (!error) error = std::current_exception();
      kept[static_cast<size_t>(i - from)] = true;
      waiting.push_back(entry.RecNo);
    }
  }
  // A record still torn gets one more try once the others are written (the device may take writes
  // again): written whole as it was, it keeps its entries for another replay.
  for (const TDBFDiskDebts::TornRecord& torn : std::vector<TDBFDiskDebts::TornRecord>(debts_.Torn())) {
    try {
      if (RepairTorn(torn, markAhead)) rebuild = true;
    } catch (const std::exception&) {
    }
  }
  recNo_ = -1;
  if (GetRecordCount() < counted) {
    // The count goes back first (the appends past it are no rows from then on), then the file is cut
    // after it; where it cannot be, the appends are flagged deleted in place past the count and the
    // cut is owed (CutAfterCount). A header that cannot be written (twice) is one more failed write:
    // the appends stay counted, with their entries and keys.
    try {
      WriteFixedHeaderTwice(true);
      CutAfterCount();
    } catch (...) {
      if (!error) error = std::current_exception();
      SetRecordCount(counted);
      for (const Undone& u : undone)
        if (u.Removed >= 0) kept[static_cast<size_t>(u.Removed - from)] = true;
      std::erase_if(undone, [](const Undone& u) { return u.Removed >= 0; });
    }
  }

  // Then the tags: each undone record's keys replaced. Where that fails (a full disk refuses a
  // new page) or a record was written torn, the tags are rebuilt from the records at the next open
  // for writing instead; tags marked for a rebuild already are rebuilt now, or then.
  if (recoveryNeeded_) {
    LeaveForRecovery();
  } else if (rebuild) {
    debts_.RebuildOwed(GetRecordCount());
    try {
      RebuildOwedTags();
    } catch (const std::exception&) {
      LeaveForRecovery();
    }
  } else {
    try {
      for (const Undone& u : undone) {
        recNo_ = u.RecNo;
        ReplaceTagKeys(u.Held, u.Restored);
      }
      recNo_ = -1;
    } catch (const std::exception&) {
      recNo_ = -1;
      LeaveForRecovery();
    }
  }
  if (stream_) FinishHeader();
  undoLog_.KeepFrom(from, kept);
  if (lost > 0) undoLost_ = true;
  return stop;
}

void TDBFDBase::RollbackTransaction() {
  const auto leftCounted = [&] { return debts_.LeftCounted().first < debts_.LeftCounted().second; };
  if (!inTransaction_ || (undoLog_.IsEmpty() && !undoLost_ && debts_.Torn().empty() && !HeaderMayCountMore() &&
                          !leftCounted() && debts_.LeftAsStored().empty())) {
    CommitTransaction();
    return;
  }
  // Files that cannot be opened for writing (another program holds them, or moved them aside for a
  // moment) leave the log and the flag as they are, so that the rollback can be tried again; outside
  // cmExclusive whatever the failed open took is let go of, so that no lock outlives the call. Files
  // another program rewrote meanwhile drop the entries logged before (their records moved or changed
  // their layout). A table file that no longer exists has nothing left to undo, but only the file this
  // object held (or its watch) tells a removal (dropped: no name leads to it) from a rename aside: it is
  // looked at before the reopen lets go of it. A folder that is gone is gone with its tables.
  const bool heldFileRemoved = HeldTableFileRemoved();
  try {
    try {
      ReopenForUndo();
    } catch (const EDBFLayoutChanged&) {
      ReopenForUndo();
    }
    CheckWritable();
  } catch (const platform::EFOpenError& e) {
    if (options_.ConnectMode != cmExclusive) Close();
    struct stat st;
    if (e.ErrorCode() != ENOENT || ::lstat(fileName_.c_str(), &st) == 0 || errno != ENOENT) throw;
    if (!heldFileRemoved && (::stat(folder_.c_str(), &st) == 0 || errno != ENOENT)) throw;
    EndRollback();
    throw Exception("The table " + fileName_ + " no longer exists: the transaction's changes to it have nothing "
                    "left to roll back");
  } catch (...) {
    if (options_.ConnectMode != cmExclusive) Close();
    throw;
  }
  // A replay that fails keeps the entries it did not undo, with the flag: another rollback
  // undoes them. The files close as after any statement.
  try {
    RollbackUndoLog();
    // Tags an unfinished mark left for a rebuild that no replay made (the log held nothing to undo):
    // rebuilt now; where that fails the mark stays for the next open for writing.
    if (debts_.OwesRebuild() && stream_) {
      try {
        RebuildOwedTags();
      } catch (const std::exception&) {
      }
    }
    // A record count a failed statement's write left on disk, counting the appends it dropped: the
    // count without them is written now (the open wrote it already where the files were let go).
    FinishHeader();
    if (HeaderMayCountMore())
      throw Exception("The rollback of " + fileName_ + " is not complete: the record count on disk may still count " +
                      "the rows a failed statement appended (" +
                      RecordsText(static_cast<uint32_t>(GetRecordCount()), debts_.CountOnDiskAtMost()) +
                      "), since the count without them cannot be written; the transaction stays open, and "
                      "rollback() again writes it");
  } catch (...) {
    if (options_.ConnectMode != cmExclusive) Close();
    throw;
  }
  const bool lost = undoLost_;
  const auto [first, last] = debts_.LeftCounted();
  debts_.ForgetLeftCounted();
  EndRollback();
  std::string text;
  if (lost)
    text = "The changes made to " + fileName_ +
           " before another program rewrote the table (PACK, ZAP, ALTER TABLE ...) or changed their records "
           "cannot be rolled back: they stay as that program left them, and no record it wrote is written "
           "over; the other changes were rolled back";
  if (first < last)
    text += (lost ? "; the rows" : "The rows") + std::string(" a failed statement appended to ") + fileName_ + " (" +
            RecordsText(first, last) + ") stay as rows: another program wrote the table before their record " +
            "count could be written back" + (lost ? "" : "; the other changes were rolled back");
  if (!debts_.LeftAsStored().empty()) {
    text += text.empty() ? "The table " + fileName_ + " holds what failed writes stored: " : "; in " + fileName_ + " ";
    text += LeftAsStoredText() + (lost || first < last ? "" : "; the other changes were rolled back");
    debts_.ForgetLeftAsStored();
  }
  if (!text.empty()) throw Exception(text);
}

bool TDBFDBase::HeldTableFileRemoved() const {
  if (const platform::FileStream* held = stream_ ? stream_.get() : recoveryHold_.get()) return held->IsRemoved();
  return removalWatch_ && removalWatch_->IsRemoved();
}

void TDBFDBase::EndRollback() {
  CommitTransaction();
  // Outside cmExclusive the files close as after a statement, so other programs may open them.
  if (options_.ConnectMode != cmExclusive) Close();
}

void TDBFDBase::RollbackUndoLog() {
  if (undoLog_.IsEmpty() && debts_.Torn().empty()) return;
  std::exception_ptr error, stop;
  int32_t lost = 0;
  try {
    stop = ReplayUndoLog(0, false, error, lost);
  } catch (...) {
    error = std::current_exception();  // nothing undone: the files could not be opened
  }
  if (stop) std::rethrow_exception(stop);
  if (undoLog_.IsEmpty() && debts_.Torn().empty()) return;
  RaiseUndoFailure(error, "The rollback of " + fileName_ + " is not complete: " + UndoLeftText(0) +
                              "; the transaction stays open, and rollback() again undoes them");
}

}  // namespace zbx
