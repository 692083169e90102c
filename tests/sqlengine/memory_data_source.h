/*
 * Rows live column by column, with one null flag and one deleted flag per row, and a single
 * zero-based position that every field read, compare and write uses. MoveNext walks that position
 * over live rows. FindRecord picks one of three searches in order: a registered local index, then
 * the first indexed term it can serve itself, then the base class's scan. NextMatch continues
 * whichever search the constraint carries. Local index entries and native search rows are
 * snapshots taken when they are built; rows deleted later are skipped as they come up. Counters
 * and Notices only record calls for the tests to check.
 */
#pragma once
// A small in-memory data source for the tests and benchmarks of the virtual-table layer: a
// TVirtualData over column vectors (64-bit integers, doubles, 8-bit texts, dates, blobs, each
// nullable) with writes, recorded transaction notices, local indexes, a native search on
// indexed columns whose state travels with the cursor, close and reopen hooks and counters of
// the calls it receives. Its comparisons follow SQLite's for a table holding the same values
// (numbers by value, texts under BINARY, NOCASE and RTRIM, a text against a number read as a
// number), so that results can be checked against a native table.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/blob.h"
#include "foundation/float_text.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"
#include "sqlengine/virtual_data.h"
#include "sqlengine/virtual_date_time.h"
#include "sqlengine/virtual_key_compare.h"

namespace zbx::fixture {

// The kind of a column decides which of its vectors holds the values and how cells compare.
enum class MemKind : uint8_t { Int64, Double, Text, Date, Blob };

// One cell given to AddRow: null, an integer, a float (also a date's day count) or a text (also
// a blob's bytes).
struct MemCell {
  // A cell carries one tag, and only the member that matches it is read by StoreCell.
  enum Kind : uint8_t { kNull, kInt, kReal, kText } kind = kNull;
  int64_t i = 0;
  double d = 0;
  std::string s;
  MemCell() = default;
  // The int overload keeps a plain literal such as 1 from being ambiguous between the int64_t and
  // double constructors, so brace lists like {1, "a", 2.5, MemCell()} build rows.
  MemCell(int v) : kind(kInt), i(v) {}
  MemCell(int64_t v) : kind(kInt), i(v) {}
  MemCell(double v) : kind(kReal), d(v) {}
  MemCell(const char* v) : kind(kText), s(v) {}
  MemCell(std::string v) : kind(kText), s(std::move(v)) {}
};

// What the source was asked, for the tests.
struct MemCounters {
  // Each counter is raised by the method of the same name; CompareFieldInt64 and
  // CompareFieldDouble go through CompareFieldValue, so they raise its counter too.
  int64_t MoveNext = 0;
  int64_t SetRecordNo = 0;
  int64_t FindRecord = 0;
  int64_t CompareFieldValue = 0;
  int64_t Open = 0;
  int64_t Close = 0;
  int64_t ReopenSource = 0;
  int64_t LastCursorClosed = 0;
  // IndexBuilds counts only indexes actually built, not ones CreateLocalIndex found already
  // registered.
  int64_t IndexBuilds = 0;
  int64_t NativeSearches = 0;
};

class TMemoryDataSource;

// Key kinds of the fixture's local indexes: the column kinds.
constexpr int32_t kKeyInt = 1;
// Dates get their own kind although they are stored as doubles like floats, so that IsDateTimeKind
// can tell them apart; both order the same way in CompareEntries.
constexpr int32_t kKeyFloat = 2;
constexpr int32_t kKeyDate = 3;
constexpr int32_t kKeyText = 4;
// Blob columns and out-of-range fields get this kind, under which CompareEntries treats every pair
// of non-null keys as equal.
constexpr int32_t kKeyOther = 5;

// One entry of a local index: a row and its key, read once when the index is built.
struct MemIndexEntry {
  // Zero-based position, so it can be assigned straight to the source's current position.
  int64_t Row = 0;  // index into the columns
  // Set from CellNull, so a NaN in a Double column gives a null key; only the member that matches
  // the column kind is filled.
  bool Null = false;
  int64_t Int = 0;
  double Real = 0;
  std::string Text;
};

// Reads keys handed out by GetItemKey, which are pointers to MemIndexEntry; the first argument,
// the key kind, is ignored because each entry already holds the right member.
class TMemoryFieldAccessor : public TFieldAccessor {
public:
  int64_t AsInt64(int32_t, const void* key) const override { return Entry(key).Int; }
  double AsDouble(int32_t, const void* key) const override { return Entry(key).Real; }
  // The view points into the entry's own Text and the scratch buffer is left unused, so the view
  // lasts only as long as the index entry does.
  std::string_view AsString(int32_t, const void* key, std::string&) const override { return Entry(key).Text; }
  // Wide text is converted into the caller's buffer and the view points there.
  std::u16string_view AsWideString(int32_t, const void* key, std::u16string& buffer) const override {
    buffer = ConvertToUnicodeString(Entry(key).Text);
    return buffer;
  }
  // One shared stateless accessor serves every source, since all key data travels with the key
  // pointer.
  static const TMemoryFieldAccessor& Instance() {
    static const TMemoryFieldAccessor accessor;
    return accessor;
  }

private:
  static const MemIndexEntry& Entry(const void* key) { return *static_cast<const MemIndexEntry*>(key); }
};

class TMemoryLocalIndex : public TVirtualLocalIndex {
public:
  // Reserving the full capacity up front matters: AddItem keeps pointers to the vector's elements,
  // and a reallocation would leave those pointers dangling.
  TMemoryLocalIndex(TVirtualData* data, int32_t capacity) : TVirtualLocalIndex(data, capacity) {
    Entries.reserve(static_cast<size_t>(std::max(capacity, 0)));
  }
  int32_t GetKeyKind(int32_t nativeIndex) const override;
  // Items and keys are the same pointer to a MemIndexEntry.
  const void* GetItemKey(TVirtualIndexItem item) const override { return item; }
  int CompareItems(int32_t keyKind, TVirtualIndexItem a, TVirtualIndexItem b, uint8_t collationKind,
                   std::string_view) const override {
    return CompareEntries(keyKind, EntryOf(a), EntryOf(b), collationKind);
  }
  // Null keys first; then by the key comparisons of the data source.
  static int CompareEntries(int32_t keyKind, const MemIndexEntry& x, const MemIndexEntry& y, uint8_t collationKind) {
    // Two null keys compare equal and a null sorts before any value; for example a null and the
    // integer 5 give -1.
    if (x.Null || y.Null) return x.Null == y.Null ? 0 : (x.Null ? -1 : 1);
    switch (keyKind) {
      case kKeyInt: return CompareInt64Keys(x.Int, y.Int);
      case kKeyFloat:
      case kKeyDate: return OrderDoubleKeys(x.Real, y.Real);
      case kKeyText: return CompareTextKeys(x.Text, y.Text, collationKind);
      default: return 0;
    }
  }
  bool IsIntegerKind(int32_t kind) const override { return kind == kKeyInt; }
  bool IsDateTimeKind(int32_t kind) const override { return kind == kKeyDate; }
  bool IsFloatKind(int32_t kind) const override { return kind == kKeyFloat; }
  bool IsStringKind(int32_t kind) const override { return kind == kKeyText; }
  bool IsWideStringKind(int32_t) const override { return false; }
  bool IsNullKey(int32_t, TVirtualIndexItem item) const override { return static_cast<const MemIndexEntry*>(item)->Null; }
  // The base items are cleared first because they point into Entries.
  void Clear() override {
    TVirtualLocalIndex::Clear();
    Entries.clear();
  }
  // Adds an entry; the capacity given at creation must hold every entry.
  void AddEntry(MemIndexEntry entry) {
    // Throwing here rather than growing the vector keeps every pointer already given to AddItem
    // valid.
    if (Entries.size() == Entries.capacity()) throw Exception("local index entry beyond its capacity");
    Entries.push_back(std::move(entry));
    AddItem(&Entries.back());
  }
  static const MemIndexEntry& EntryOf(TVirtualIndexItem item) { return *static_cast<const MemIndexEntry*>(item); }

  // Owns the entries; the base index holds only pointers into this vector.
  std::vector<MemIndexEntry> Entries;
};

// The rows of a native search on an indexed column, in key order: the search state of one cursor.
struct MemNativeSearch : TVirtualSearchState {
  // Zero-based row positions that matched the term when the search started; the list is not
  // refreshed later.
  std::vector<int64_t> Rows;
  // Index into Rows of the next candidate; NextMatch advances it even past rows it rejects.
  size_t Next = 0;
};

class TMemoryDataSource : public TVirtualData {
public:
  struct Column {
    MemKind Kind = MemKind::Int64;
    // One flag per row, 1 meaning null; new rows start at 1 so any cell never written stays null.
    std::vector<uint8_t> Nulls;
    std::vector<int64_t> Ints;
    std::vector<double> Reals;         // doubles and dates
    std::vector<std::string> Texts;    // texts and blobs
    // False only for blob columns, which makes SupportsIndexes refuse them.
    bool Comparable = true;
  };

  // Constraints are handed to this source and it starts active, so the engine can search it
  // without further setup.
  TMemoryDataSource() {
    UseConstraints = true;
    Active = true;
  }

  // ---- building the table ----
  // Adds a column; `dataType` 0 takes the kind's own type (dtInt64, dtFloat, dtString, dtDate,
  // dtBlob). Answers its index.
  int32_t AddColumn(std::string name, MemKind kind, DataType dataType = dtUnknown, bool required = false,
                    bool isKey = false, bool indexed = false) {
    TVirtualFieldDesc field;
    field.Name = std::move(name);
    // For example AddColumn("d", MemKind::Double) gives dtFloat, while an explicit type keeps the
    // Double storage but reports that type.
    field.DataType = dataType != dtUnknown ? dataType : KindType(kind);
    field.Required = required;
    field.IsKey = isKey;
    field.Indexed = indexed;
    // The native index is the column's position, which is also the field number every other method
    // expects.
    field.NativeIndex = static_cast<int32_t>(columns_.size());
    FieldDescs.push_back(field);
    Column column;
    column.Kind = kind;
    column.Comparable = kind != MemKind::Blob;
    // Rows added before this column get a null cell in it.
    column.Nulls.assign(static_cast<size_t>(rowCount_), 1);
    Resize(column, static_cast<size_t>(rowCount_));
    columns_.push_back(std::move(column));
    return static_cast<int32_t>(columns_.size() - 1);
  }
  // Appends a row (one cell per column); answers its row id.
  int64_t AddRow(const std::vector<MemCell>& cells) {
    int64_t row = NewRow();
    // Extra cells are ignored and a row given fewer cells keeps nulls in the rest, since NewRow
    // fills new cells as null.
    for (size_t c = 0; c < columns_.size() && c < cells.size(); ++c) StoreCell(columns_[c], row, cells[c]);
    // Row ids are one-based: the first row added gets id 1 and position 0.
    return row + 1;
  }
  Column& GetColumn(int32_t index) { return columns_.at(static_cast<size_t>(index)); }
  int64_t RowCount() const { return rowCount_; }
  // Ids outside 1..RowCount count as deleted, so RecordExists is false for id 0 or for one past
  // the last row.
  bool IsDeleted(int64_t rowId) const { return rowId < 1 || rowId > rowCount_ || deleted_[static_cast<size_t>(rowId - 1)]; }

  // ---- options and what was asked ----
  bool UseLocalIndexes = false;  // build local indexes for comparable terms
  MemCounters Counters;
  std::vector<std::string> Notices;         // transaction notices and DataChanged, in order
  // Rebuilt by each DataChanged, one entry per value in order.
  std::vector<uint8_t> LastChangeKinds;     // ChangeKind of each value of the last DataChanged

  // ---- TVirtualData ----
  TVirtualLocalIndexClass GetLocalIndexClass() const override { return &LocalIndexClassOf<TMemoryLocalIndex>; }
  const TFieldAccessor& GetFieldAccessorClass() const override { return TMemoryFieldAccessor::Instance(); }

  bool IsOpen() override { return open_; }
  void Open() override {
    ++Counters.Open;
    open_ = true;
    // The flag is set before the base Open runs, so IsOpen already answers true during it.
    TVirtualData::Open();
  }
  // Only the flag changes; the rows and the position stay, so a reopen sees the same data.
  void Close() override {
    ++Counters.Close;
    open_ = false;
  }
  void ReopenSource() override {
    ++Counters.ReopenSource;
    open_ = true;
  }
  void LastCursorClosed() override { ++Counters.LastCursorClosed; }

  // From the start position -1 this lands on the first live row; deleted rows are stepped over,
  // and after the last row the position is RowCount, which IsEof reports.
  void MoveNext() override {
    ++Counters.MoveNext;
    do {
      ++pos_;
    } while (pos_ < rowCount_ && deleted_[static_cast<size_t>(pos_)]);
  }
  bool IsEof() override { return pos_ >= rowCount_; }
  // The inverse of SetRecordNo: position 0 is id 1.
  int64_t GetRecordId() override { return pos_ + 1; }
  void SetRecordNo(int64_t rowId) override {
    ++Counters.SetRecordNo;
    // -1 leaves the position where it was; any other id moves the cursor, and reads then check the
    // range through CellNull.
    if (rowId != -1) pos_ = rowId - 1;
  }
  // Counts deleted rows too, since they keep their ids and their slots.
  int64_t GetRecordCount() override { return rowCount_; }
  bool RecordExists(int64_t rowId) override { return !IsDeleted(rowId); }

  int64_t FindRecord(TVirtualConstraint* constraint) override {
    ++Counters.FindRecord;
    open_ = true;  // a closed source opens on its next search
    if (!constraint) return -1;
    // Resetting before every search means a search that finds nothing leaves no stale position
    // from an earlier one.
    pos_ = -1;
    // A registered local index wins; FindFirst gives the first index position and LocalIndexMatch
    // walks on from there.
    if (constraint->Index && constraint->LocalIndex >= 0)
      return LocalIndexMatch(*constraint, constraint->Index->FindFirst(*constraint)) ? GetRecordId() : -1;
    // A native search stores its row list in the constraint, so the NextMatch calls that follow
    // continue that same list.
    if (StartNativeSearch(*constraint)) return NextMatch(*constraint) ? GetRecordId() : -1;
    return TVirtualData::FindRecord(constraint);
  }
  bool NextMatch(TVirtualConstraint& constraint) override {
    if (constraint.Index && constraint.LocalIndex >= 0)
      return LocalIndexMatch(constraint, constraint.Index->FindNext(constraint));
    // Only a constraint whose state was set by StartNativeSearch takes this path; any other falls
    // through to the base class.
    if (auto* native = dynamic_cast<MemNativeSearch*>(constraint.SearchState.get())) {
      while (native->Next < native->Rows.size()) {
        pos_ = native->Rows[native->Next++];
        // Deleted rows are skipped here because the list was taken before they were deleted; -1
        // makes OmitRecord check every term, including the one that built the list.
        if (!deleted_[static_cast<size_t>(pos_)] && !OmitRecord(constraint, -1)) {
          RecordFound();
          return true;
        }
      }
      // Parking at RowCount makes IsEof true once the list is used up.
      pos_ = rowCount_;
      return false;
    }
    return TVirtualData::NextMatch(constraint);
  }

  bool IsFieldNull(int32_t field) override { return CellNull(field, pos_); }
  // The null flag is not checked here, so callers test IsFieldNull first.
  void ReadFieldValue(Variant& value, int32_t field) override {
    const Column& column = ColumnAt(field);
    size_t row = static_cast<size_t>(pos_);
    switch (column.Kind) {
      case MemKind::Int64: value = Variant::FromInt64(column.Ints[row]); break;
      case MemKind::Double: value = Variant::FromDouble(column.Reals[row]); break;
      case MemKind::Date: value = Variant::FromDate(column.Reals[row]); break;
      case MemKind::Text: value = Variant::FromAnsiString(column.Texts[row]); break;
      // Each read builds a new blob holding a copy of the bytes.
      case MemKind::Blob: {
        auto* blob = new TBlob();
        const std::string& bytes = column.Texts[row];
        blob->SetBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        TSharedObject::ToVariant(blob, value);  // FreeValue releases it
        break;
      }
    }
  }
  // Releases a blob made by ReadFieldValue before clearing; other variants are only cleared.
  void FreeValue(Variant& value) override {
    if (value.Type() == varSharedObject) TSharedObject::Free(TSharedObject::FromVariant(value));
    value.Clear();
  }
  // Dates come back as their stored double day count, not as a date value.
  bool GetTypedValue(int32_t field, TVirtualTypedValue& value) override {
    if (CellNull(field, pos_)) {
      value.SetNull();
      return true;
    }
    const Column& column = ColumnAt(field);
    size_t row = static_cast<size_t>(pos_);
    switch (column.Kind) {
      case MemKind::Int64: value.SetInt64(column.Ints[row]); break;
      case MemKind::Double:
      case MemKind::Date: value.SetDouble(column.Reals[row]); break;
      case MemKind::Text: value.SetText(column.Texts[row]); break;
      case MemKind::Blob: value.SetBytes(column.Texts[row]); break;
    }
    return true;
  }

  // Reads the cell at the current position, which must be a valid row or CellSatisfies throws.
  bool CompareFieldValue(int32_t field, uint8_t operation, const Variant& value, uint8_t collationKind) override {
    ++Counters.CompareFieldValue;
    return CellSatisfies(field, pos_, operation, value, collationKind);
  }
  bool CompareFieldInt64(int32_t field, uint8_t operation, int64_t value) override {
    return CompareFieldValue(field, operation, Variant::FromInt64(value), vcBinary);
  }
  bool CompareFieldDouble(int32_t field, uint8_t operation, double value) override {
    return CompareFieldValue(field, operation, Variant::FromDouble(value), vcBinary);
  }

  // Writes the values in column order into the current row; values beyond the last column are
  // ignored.
  void UpdateRecord(TVirtualValues& values) override {
    for (size_t c = 0; c < columns_.size() && c < values.size(); ++c) StoreValue(columns_[c], pos_, values[c]);
  }
  void AppendRecord(TVirtualValues& values) override {
    // The new row starts with every cell null, so columns with no value stay null.
    pos_ = NewRow();
    UpdateRecord(values);
  }
  void DeleteRecord(TVirtualValues&) override {
    // Rows are only marked, never removed, so ids stay stable: after deleting id 2, ids 1 and 3
    // keep naming the same rows.
    if (pos_ >= 0 && pos_ < rowCount_) deleted_[static_cast<size_t>(pos_)] = 1;
  }
  bool InTransaction() override { return inTransaction_; }
  void StartTransaction() override {
    // Each transaction call appends its name, so a test can check the exact order together with
    // DataChanged.
    Notices.push_back("StartTransaction");
    inTransaction_ = true;
  }
  void CommitTransaction() override {
    Notices.push_back("CommitTransaction");
    inTransaction_ = false;
  }
  void RollbackTransaction() override {
    Notices.push_back("RollbackTransaction");
    inTransaction_ = false;
  }
  void DataChanged(TVirtualValues& values) override {
    Notices.push_back("DataChanged");
    LastChangeKinds.clear();
    for (const TVirtualValue& v : values) LastChangeKinds.push_back(v.ChangeKind);
    // The change kinds are taken before the base class handles the values.
    TVirtualData::DataChanged(values);
  }

  bool SupportsIndexes(int32_t field) override {
    // A field outside the columns, such as the row-id field, is refused.
    return field >= 0 && field < static_cast<int32_t>(columns_.size()) && columns_[static_cast<size_t>(field)].Comparable;
  }
  bool CanCreateLocalIndex(const TVirtualConstraint& constraint) override {
    return UseLocalIndexes && HasLocalIndexTerm(constraint);
  }
  int32_t CreateLocalIndex(TVirtualConstraint& constraint) override {
    std::string key;
    // A matching index already registered under the same key is reused, and building is skipped.
    int32_t position = FindIndex(constraint, key);
    if (position >= 0 || !CanCreateLocalIndex(constraint)) return position;
    const TVirtualConstraintItem& term = *constraint.Current();
    const int32_t field = term.FieldIndex;
    // The capacity is RowCount including deleted rows, an upper bound for the live rows added
    // below; AddEntry throws if it is exceeded.
    Ref<TVirtualLocalIndex> index = GetLocalIndexClass()(this, static_cast<int32_t>(rowCount_));
    auto& local = static_cast<TMemoryLocalIndex&>(*index);
    for (int64_t row = 0; row < rowCount_; ++row) {
      // Deleted rows get no entry, so the index reflects only rows live at build time.
      if (deleted_[static_cast<size_t>(row)]) continue;
      local.AddEntry(KeyEntry(field, row));
    }
    // The entries are sorted once, by the constraint's order, before the index is registered and
    // searched.
    local.Sort(constraint);
    ++Counters.IndexBuilds;
    return RegisterLocalIndex(std::move(key), std::move(index));
  }

  using TVirtualData::HasLocalIndexTerm;
  using TVirtualData::RegisterLocalIndex;

  // The key entry of a row for a column.
  MemIndexEntry KeyEntry(int32_t field, int64_t row) const {
    const Column& column = ColumnAt(field);
    MemIndexEntry entry;
    entry.Row = row;
    entry.Null = CellNull(field, row);
    size_t r = static_cast<size_t>(row);
    if (!entry.Null) {
      if (column.Kind == MemKind::Int64) entry.Int = column.Ints[r];
      // Dates share the Real member with doubles, matching how both are stored.
      if (column.Kind == MemKind::Double || column.Kind == MemKind::Date) entry.Real = column.Reals[r];
      // Blob cells leave every key member empty, which fits their kKeyOther kind.
      if (column.Kind == MemKind::Text) entry.Text = column.Texts[r];
    }
    return entry;
  }
  int32_t KeyKindOf(int32_t nativeIndex) const {
    if (nativeIndex < 0 || nativeIndex >= static_cast<int32_t>(columns_.size())) return kKeyOther;
    switch (columns_[static_cast<size_t>(nativeIndex)].Kind) {
      case MemKind::Int64: return kKeyInt;
      case MemKind::Double: return kKeyFloat;
      case MemKind::Date: return kKeyDate;
      case MemKind::Text: return kKeyText;
      default: return kKeyOther;
    }
  }

  // Whether a row's cell satisfies an operation against a value (NaN counts as null).
  bool CellSatisfies(int32_t field, int64_t row, uint8_t operation, const Variant& value, uint8_t collationKind) const {
    // The row-id field is never null, so it passes IS NOT NULL and fails every other operation.
    if (field == kRowIdField) return operation == voIsNotNull;
    const bool null = CellNull(field, row);
    if (operation == voIsNull) return null;
    if (operation == voIsNotNull) return !null;
    // Once either side is null or empty, every comparison, not-equal included, fails.
    if (null || value.IsNull() || value.IsEmpty()) return false;
    int sign;
    // When the value cannot be compared with the column, for example the text "abc" against an
    // integer column, only not-equal holds.
    if (!CompareCell(ColumnAt(field), static_cast<size_t>(row), value, collationKind, sign))
      return operation == voNotEqual;
    return OperationHolds(operation, sign);
  }

private:
  static DataType KindType(MemKind kind) {
    switch (kind) {
      case MemKind::Int64: return dtInt64;
      case MemKind::Double: return dtFloat;
      case MemKind::Text: return dtString;
      case MemKind::Date: return dtDate;
      default: return dtBlob;
    }
  }
  // Only the vector that matches the kind grows; the others stay empty for the whole life of the
  // column.
  static void Resize(Column& column, size_t rows) {
    column.Nulls.resize(rows, 1);
    if (column.Kind == MemKind::Int64) column.Ints.resize(rows);
    if (column.Kind == MemKind::Double || column.Kind == MemKind::Date) column.Reals.resize(rows);
    if (column.Kind == MemKind::Text || column.Kind == MemKind::Blob) column.Texts.resize(rows);
  }
  // Grows every column by one null cell and answers the new zero-based position.
  int64_t NewRow() {
    ++rowCount_;
    deleted_.push_back(0);
    for (Column& column : columns_) Resize(column, static_cast<size_t>(rowCount_));
    return rowCount_ - 1;
  }
  const Column& ColumnAt(int32_t field) const { return columns_.at(static_cast<size_t>(field)); }
  bool CellNull(int32_t field, int64_t row) const {
    const Column& column = ColumnAt(field);
    // The range check runs before the flag is read, so a read before the first MoveNext (position
    // -1) or at end of data throws.
    if (row < 0 || row >= rowCount_) throw Exception("no current record");
    size_t r = static_cast<size_t>(row);
    if (column.Nulls[r]) return true;
    // Only Double columns treat NaN as null; a NaN stored in a Date column is read as a value.
    return column.Kind == MemKind::Double && std::isnan(column.Reals[r]);
  }
  static void StoreCell(Column& column, int64_t row, const MemCell& cell) {
    size_t r = static_cast<size_t>(row);
    column.Nulls[r] = cell.kind == MemCell::kNull;
    if (cell.kind == MemCell::kNull) return;
    switch (column.Kind) {
      // A float given to an integer column is cut toward zero: 2.9 is stored as 2 and -2.9 as -2.
      case MemKind::Int64: column.Ints[r] = cell.kind == MemCell::kReal ? static_cast<int64_t>(cell.d) : cell.i; break;
      case MemKind::Double:
      // An integer given to a Double or Date column is widened, so 3 is stored as 3.0.
      case MemKind::Date: column.Reals[r] = cell.kind == MemCell::kInt ? static_cast<double>(cell.i) : cell.d; break;
      default: column.Texts[r] = cell.kind == MemCell::kText ? cell.s : std::to_string(cell.i); break;
    }
  }
  // A written value into a cell: numbers and texts as the column's kind.
  static void StoreValue(Column& column, int64_t row, const TVirtualValue& value) {
    MemCell cell;
    // Wide text is converted first, so every text case below works on one ANSI string.
    std::string text = value.ValueType == vvWideText ? ConvertToAnsiString(value.AsWideString) : value.AsAnsiString;
    switch (value.ValueType) {
      case vvInteger: cell = MemCell(value.AsInt64); break;
      case vvFloat: cell = MemCell(value.AsDouble); break;
      case vvText:
      case vvAnsiText:
      case vvWideText: {
        int64_t n;
        double d;
        // A numeric text written to a number column is stored as a number, for example "42" into
        // an Int64 column becomes 42.
        if (column.Kind == MemKind::Int64 && TryParseIntegerText(text, n)) {
          cell = MemCell(n);
        } else if ((column.Kind == MemKind::Double || column.Kind == MemKind::Date) && TryParseFloatText(text, d)) {
          cell = MemCell(d);
        } else {
          cell = MemCell(text);
        }
        break;
      }
      case vvBlob:
        // Anything that is not a blob object leaves the cell null.
        if (auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value.Value))) {
          std::vector<uint8_t> bytes = blob->GetBytes();
          cell = MemCell(std::string(bytes.begin(), bytes.end()));
        }
        break;
      // Any other value type, null included, stores a null cell.
      default: break;
    }
    StoreCell(column, row, cell);
  }

  // SQLite's RTRIM: trailing blanks do not count.
  static std::string_view WithoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  }
  static int CompareTexts(std::string_view a, std::string_view b, uint8_t collationKind) {
    // Trailing blanks are cut before a binary comparison, so "ab " and "ab" compare equal.
    if (collationKind == vcRTrim) return CompareTextKeys(WithoutTrailingBlanks(a), WithoutTrailingBlanks(b), vcBinary);
    // Any collation other than NOCASE and RTRIM compares as BINARY.
    return CompareTextKeys(a, b, collationKind == vcNoCase ? vcNoCase : vcBinary);
  }
  // Fills integer when the value is integral and real otherwise, and answers whether any number
  // was found; a NaN float counts as no number.
  static bool NumberOf(const Variant& value, bool dateText, double& real, int64_t& integer, bool& isInteger) {
    isInteger = TryGetVarInteger(value, integer);
    if (isInteger) return true;
    VarType t = value.Type();
    if (t == varDouble || t == varSingle || t == varDate || t == varCurrency) {
      real = VarToDouble(value);
      return !std::isnan(real);
    }
    if (t != varString && t != varUString && t != varOleStr) return false;
    std::string text = VarToAnsiText(value);
    // For date columns text is read only as a date and time, never as a plain number.
    if (dateText) return TryParseVirtualDateTime(dtDate, text, real);
    std::string_view body = TrimControlChars(text);
    // Only texts made of signs and digits are tried as integers, so "12" gives the integer 12 and
    // "1.5" goes on to the float parse.
    if (body.find_first_not_of("+-0123456789") == std::string_view::npos && TryParseIntegerText(body, integer)) {
      isInteger = true;
      return true;
    }
    return TryParseFloatText(body, real) && !std::isnan(real);
  }
  // The sign of the cell minus the value; false when they do not compare.
  static bool CompareCell(const Column& column, size_t row, const Variant& value, uint8_t collationKind, int& sign) {
    double real = 0;
    int64_t integer = 0;
    bool isInteger = false;
    switch (column.Kind) {
      case MemKind::Int64:
        if (!NumberOf(value, false, real, integer, isInteger)) return false;
        // An integer value compares exactly; a float value goes through the mixed comparison, so a
        // cell 2 against 2.5 gives -1.
        sign = isInteger ? CompareInt64Keys(column.Ints[row], integer) : CompareInt64WithDouble(column.Ints[row], real);
        return true;
      case MemKind::Double:
      case MemKind::Date: {
        if (!NumberOf(value, column.Kind == MemKind::Date, real, integer, isInteger)) return false;
        double cell = column.Reals[row];
        // The mixed comparison takes the integer first, so its result is negated to stay cell
        // minus value: cell 2.5 against the value 3 gives -1.
        sign = isInteger ? -CompareInt64WithDouble(integer, cell) : (cell < real ? -1 : (cell > real ? 1 : 0));
        return true;
      }
      case MemKind::Text: {
        std::string text;
        VarType t = value.Type();
        if (t == varString) {
          sign = CompareTexts(column.Texts[row], value.AnsiText(), collationKind);
          return true;
        }
        // Wide text is converted to ANSI before comparing, so both text forms follow the same
        // collation.
        if (t == varUString || t == varOleStr) {
          sign = CompareTexts(column.Texts[row], ConvertToAnsiString(value.WideText()), collationKind);
          return true;
        }
        if (!NumberOf(value, false, real, integer, isInteger)) return false;
        // A number against a text column is turned into text and compared as text: cell "10"
        // against the value 9 compares "10" with "9" and gives -1 under BINARY.
        text = isInteger ? std::to_string(integer) : FloatToText(real);
        sign = CompareTexts(column.Texts[row], text, collationKind);
        return true;
      }
      case MemKind::Blob: {
        std::string bytes;
        // Byte arrays, blob objects and ANSI strings supply bytes; any other value does not
        // compare.
        if (value.IsArray()) {
          bytes.assign(reinterpret_cast<const char*>(value.Array()->Data()), value.Array()->DataSize());
        } else if (auto* blob = value.Type() == varSharedObject ? dynamic_cast<TBlob*>(TSharedObject::FromVariant(value))
                                                                 : nullptr) {
          std::vector<uint8_t> b = blob->GetBytes();
          bytes.assign(b.begin(), b.end());
        } else if (value.Type() == varString) {
          bytes = value.AnsiText();
        } else {
          return false;
        }
        // Bytes always compare under BINARY, whatever collation was asked.
        sign = CompareTextKeys(column.Texts[row], bytes, vcBinary);
        return true;
      }
    }
    return false;
  }

  // Positions on the first live local-index entry from `position` on that passes the other
  // terms; the cursor's FoundPos moves with it.
  bool LocalIndexMatch(TVirtualConstraint& constraint, int32_t position) {
    while (position != -1) {
      // Each index position maps to its entry's stored row, which may have been deleted since the
      // index was built.
      int64_t row = TMemoryLocalIndex::EntryOf(constraint.Index->GetItem(position)).Row;
      if (!deleted_[static_cast<size_t>(row)]) {
        pos_ = row;
        // Passing CurrentItem lets OmitRecord treat the term the index serves differently from the
        // remaining terms.
        if (!OmitRecord(constraint, constraint.CurrentItem)) {
          RecordFound();
          return true;
        }
      }
      // FindNext advances the index's own position, so a rejected row is never offered again.
      position = constraint.Index->FindNext(constraint);
    }
    // Running out of entries parks the cursor at RowCount so IsEof answers true.
    pos_ = rowCount_;
    return false;
  }

  // The native search of an indexed column: the rows its term selects, in key order, kept in
  // the cursor's constraint set.
  bool StartNativeSearch(TVirtualConstraint& constraint) {
    // Only the first term that passes every test below is served; the rest are checked row by row
    // in NextMatch through OmitRecord.
    for (const TVirtualConstraintItem& item : constraint.Items) {
      if (item.FieldIndex < 0 || item.FieldIndex >= static_cast<int32_t>(columns_.size())) continue;
      // The term's value must already be converted, since CellSatisfies compares against
      // FieldValue directly.
      if (!FieldDescs[static_cast<size_t>(item.FieldIndex)].Indexed || item.FieldValueState != vfConverted) continue;
      // Only operations from equal to less-or-equal, under a known collation, are served here.
      if (item.Operation < voEqual || item.Operation > voLessOrEqual || item.CollationKind == vcOther) continue;
      std::vector<MemIndexEntry> entries;
      // Matching rows are chosen with the same CellSatisfies the engine's compares use, so both
      // paths agree on which rows match.
      for (int64_t row = 0; row < rowCount_; ++row)
        if (!deleted_[static_cast<size_t>(row)] &&
            CellSatisfies(item.FieldIndex, row, item.Operation, item.FieldValue, item.CollationKind))
          entries.push_back(KeyEntry(item.FieldIndex, row));
      const int32_t keyKind = KeyKindOf(item.FieldIndex);
      // A stable sort keeps rows with equal keys in row order, so for example two rows keyed 5
      // come back with the earlier one first.
      std::stable_sort(entries.begin(), entries.end(), [&](const MemIndexEntry& a, const MemIndexEntry& b) {
        return TMemoryLocalIndex::CompareEntries(keyKind, a, b, item.CollationKind) < 0;
      });
      auto search = std::make_unique<MemNativeSearch>();
      for (const MemIndexEntry& entry : entries) search->Rows.push_back(entry.Row);
      ++Counters.NativeSearches;
      // The constraint takes ownership of the state, so each cursor's constraint set carries its
      // own rows and position.
      constraint.SearchState = std::move(search);
      return true;
    }
    return false;
  }

  // Every column has exactly RowCount cells in its Nulls vector and in the vector that matches its
  // kind.
  std::vector<Column> columns_;
  // One byte per row, set by DeleteRecord and never cleared.
  std::vector<uint8_t> deleted_;
  // Counts every row ever added, deleted ones included.
  int64_t rowCount_ = 0;
  // Zero-based current row: -1 before the first MoveNext, RowCount at end of data.
  int64_t pos_ = -1;
  // Close clears it, while Open, ReopenSource and FindRecord set it again.
  bool open_ = true;
  bool inTransaction_ = false;
};

// Defined after TMemoryDataSource because it needs the complete class; the cast requires that the
// index was built by a TMemoryDataSource.
inline int32_t TMemoryLocalIndex::GetKeyKind(int32_t nativeIndex) const {
  return static_cast<const TMemoryDataSource*>(Data)->KeyKindOf(nativeIndex);
}

// A term of a constraint set.
inline TVirtualConstraintItem MakeItem(int32_t field, uint8_t operation, const TVirtualValue& value,
                                       bool comparable = true, uint8_t collationKind = vcBinary) {
  // ArgIndex is fixed at 1 and the collation name is taken from the kind, so for example vcRTrim
  // gives "RTRIM" and any unknown kind gives "BINARY".
  TVirtualConstraintItem item;
  item.FieldIndex = field;
  item.ArgIndex = 1;
  item.Operation = operation;
  item.Value = value;
  item.Comparable = comparable;
  item.CollationKind = collationKind;
  item.Collation = collationKind == vcNoCase ? "NOCASE" : (collationKind == vcRTrim ? "RTRIM" : "BINARY");
  return item;
}
inline TVirtualValue IntValue(int64_t v) {
  TVirtualValue value;
  value.SetInt64(v);
  return value;
}
inline TVirtualValue FloatValue(double v) {
  TVirtualValue value;
  value.SetDouble(v);
  return value;
}
inline TVirtualValue TextValue(std::string_view v) {
  TVirtualValue value;
  value.SetAnsiText(v);
  return value;
}
// A default-constructed value, which StoreValue writes as a null cell.
inline TVirtualValue NullValue() { return TVirtualValue(); }

}  // namespace zbx::fixture
