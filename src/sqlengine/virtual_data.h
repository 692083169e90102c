// The tabular data source behind one SQLite virtual table. Used by the SQL engine and the DBF engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/data_type.h"
#include "foundation/errors.h"
#include "foundation/variant.h"
#include "sqlengine/field_accessor.h"
#include "sqlengine/sqlite_comparison.h"
#include "sqlengine/virtual_constraint.h"
#include "sqlengine/virtual_field_desc.h"
#include "sqlengine/virtual_local_index.h"
#include "sqlengine/virtual_sql_info.h"
#include "sqlengine/virtual_value.h"

namespace zbx {

// Raised by table registration and lookup.
ZBX_DECLARE_EXCEPTION(EVirtualQueryError, Exception);

// A declared type name's data type, length and scale. The virtual connection keeps the names it
// knows (lower case) and hands them to the sources, which may add their own.
struct TVirtualTypeInfo {
  uint16_t DataType = dtUnknown;
  int32_t Length = 0;
  int32_t Scale = 0;
};
using TVirtualTypeNames = std::map<std::string, TVirtualTypeInfo, std::less<>>;

// The value as a row id: an integer, a float without a fraction, or a text holding either;
// false for anything else.
bool TryGetRowIdValue(const TVirtualValue& value, int64_t& rowId);

// Local-index state that makes FindIndex pass the index over.
constexpr uint8_t kLocalIndexStale = 4;

// The tabular data source behind one SQLite virtual table. A storage engine derives from it and
// supplies the abstract operations (the base raises EAbstractError for them); the virtual-table
// module calls it to declare the table, to plan, to search, to read and to write.
//
// Planning and searching:
// - Planning (no data is read): CheckPrepared, GetIndexCost, PlanLocalIndex (asks FindIndex and
//   CanCreateLocalIndex; never builds), FindConstraintSet / AddConstraintSet.
// - Filtering, per cursor, on the cursor's own copy of the stored set: PrepareSearch (builds or
//   finds the pending local index through CreateLocalIndex, brings the values to key form and
//   converts the others to their columns once), then FindRecord and NextRecord. Whatever a
//   source keeps about a search in progress lives in that copy (FoundPos, Index, SearchState),
//   so interleaved searches of several cursors on one source do not disturb each other.
// Reading: GetTypedValue (the row path: no Variant, no allocation) or GetValue (a Variant).
class TVirtualData {
public:
  TVirtualData();
  virtual ~TVirtualData();
  TVirtualData(const TVirtualData&) = delete;
  TVirtualData& operator=(const TVirtualData&) = delete;

  // ---- classes and naming ----
  virtual TVirtualLocalIndexClass GetLocalIndexClass() const;
  virtual const TFieldAccessor& GetFieldAccessorClass() const;
  // A new naming-rules object; the base one uses the SQLite dialect's lexer and keywords.
  virtual std::unique_ptr<TVirtualSQLInfo> CreateSQLInfo() const;
  // The source's naming rules, made by CreateSQLInfo on first use.
  const TVirtualSQLInfo& SQLInfo() const;

  // ---- constraint values ----
  // The value in the column's data type (the TypeSource's, when set). False, with Result
  // empty, when the value cannot be compared with the column (a text that reads as no number,
  // date, Boolean or timestamp of the column's kind, a conversion that would fail).
  virtual bool ConvertToFieldType(int32_t fieldIndex, const TVirtualValue& value, Variant& result);
  // True when the current record fails some term other than the one at skipItem (-1: none).
  virtual bool OmitRecord(const TVirtualConstraint& constraint, int32_t skipItem);
  // Whether the current record satisfies the term; never false where SQLite's own comparison
  // of the column's value with the term's would hold.
  bool TestConstraintItem(const TVirtualConstraintItem& item);
  // What the term's value is for its column (vf...), with the value in `result` where it is
  // vfConverted: a number as it is for a number column, a date text in the column's own form as
  // its moment, other values as ConvertToFieldType gives them.
  uint8_t ConvertOperand(const TVirtualConstraintItem& item, Variant& result);
  // Whether an index of the term's column can answer the term exactly (through its key
  // form, or a converted value a double holds exactly).
  bool IsKeyTerm(const TVirtualConstraintItem& item) const;
  // Brings the values of a set with a local index to the index's key form (sets Prepared).
  virtual void PrepareConstraintValues(TVirtualConstraint& constraint);
  // Whether the source's comparison of the term equals SQLite's, so that SQLite need not check
  // it again: terms on integer columns and on text columns under BINARY or NOCASE. A source
  // whose CompareFieldValue orders or matches otherwise overrides it.
  virtual bool IsExactTerm(const TVirtualConstraintItem& item) const;

  // ---- key comparisons of local-index entries: 1 entry greater, -1 smaller, 0 equal ----
  virtual int CompareKeyInt64(int32_t keyKind, const void* itemKey, int64_t value) const;
  // An integer key against a double, exactly.
  virtual int CompareKeyInt64WithDouble(int32_t keyKind, const void* itemKey, double value) const;
  // Equal within max(1e-12, 1e-12 * min(|a|, |b|)), an infinity only to itself; NaN below every
  // number and equal to NaN.
  virtual int CompareKeyDouble(int32_t keyKind, const void* itemKey, double value) const;
  // BINARY and other collations by bytes, NOCASE with ASCII letters folded, RTRIM without
  // blanks and control characters at both ends.
  virtual int CompareKeyString(int32_t keyKind, const void* itemKey, std::string_view value,
                               uint8_t collationKind, std::string_view collation) const;
  virtual int CompareKeyWideString(int32_t keyKind, const void* itemKey, std::u16string_view value,
                                   uint8_t collationKind, std::string_view collation) const;
  // -2: not comparable.
  virtual int CompareKeyOther(int32_t keyKind, const void* itemKey) const;

  // ---- navigation ----
  virtual bool NextMatch(TVirtualConstraint& constraint);
  virtual void ReopenSource() {}
  virtual void DescribeFields(TVirtualTypeNames& typeNames) {}
  virtual void RecordFound() {}
  virtual void MoveNext();
  virtual bool IsEof();
  virtual bool IsSupportedDataType(DataType dataType) const { return dataType >= dtString && dataType <= dtWideMemo; }
  // Whether the current record's column (kRowIdField: the row id) satisfies the operation
  // against the value; for voIsNull and voIsNotNull the value is Null.
  virtual bool CompareFieldValue(int32_t fieldIndex, uint8_t operation, const Variant& value, uint8_t collationKind);
  virtual bool CompareFieldInt64(int32_t fieldIndex, uint8_t operation, int64_t value);
  virtual bool CompareFieldDouble(int32_t fieldIndex, uint8_t operation, double value);
  // The Name of every key column, each once, in column order.
  virtual void GetKeyFields(std::vector<std::string>& list) const;
  virtual std::string GetFieldTypeName(const TVirtualFieldDesc& field) const;
  virtual std::string GetFieldDeclaration(const TVirtualFieldDesc& field) const;
  virtual bool IsActive() const { return Active; }
  virtual bool IsOpen();
  virtual void Open() { Active = true; }
  // Row id of the first record that passes the set (nullptr: no set, -1), or -1. A set of one
  // row-id equality term positions at once, and answers -1 when RecordExists says no. A
  // descendant positions before its first record, then calls this.
  virtual int64_t FindRecord(TVirtualConstraint* constraint);
  virtual void Close() {}
  // A source that closes when unused (CloseWhenUnused): no cursor reads it and no statement
  // writes it any more. The base closes it.
  virtual void CloseUnused() { Close(); }
  virtual void LastCursorClosed() {}
  // The number of records that pass the set (prepared as a filter prepares it here), counted
  // without reading the columns; false when the source cannot count them (the caller then asks
  // SQLite). The base walks FindRecord and NextRecord.
  virtual bool CountMatches(TVirtualConstraint& constraint, int64_t& count);
  // Row id of the next record after rowId that passes the set, or -1 (always for a row-id lookup).
  virtual int64_t NextRecord(int64_t rowId, TVirtualConstraint* constraint);
  // Before a write: opens the storage through FindRecord(nullptr) when it is closed.
  virtual void EnsureOpen();
  virtual int64_t GetRecordId();
  // Makes the record current; -1 leaves the position.
  virtual void SetRecordNo(int64_t rowId);
  virtual int64_t GetRecordCount();
  // Whether a record with the row id exists, asked without a scan; the base: 1 to the count.
  virtual bool RecordExists(int64_t rowId);
  virtual int32_t FindField(std::string_view name) const;
  virtual DataType GetFieldType(int32_t fieldIndex) const;
  virtual int32_t GetFieldScale(int32_t fieldIndex) const;

  // ---- values of the current record ----
  virtual bool IsFieldNull(int32_t fieldIndex);
  // The column as a Variant (a blob or memo as a shared-object Variant holding a TBlob).
  virtual void ReadFieldValue(Variant& value, int32_t fieldIndex);
  // Clears value, sets isNull from IsFieldNull and, when not null, reads it.
  virtual void GetValue(Variant& value, int32_t fieldIndex, bool& isNull);
  // The column written into `value` without a Variant (see TVirtualTypedValue); false when the
  // source offers no such read for this value, which the caller then takes through GetValue.
  // The base answers false.
  virtual bool GetTypedValue(int32_t fieldIndex, TVirtualTypedValue& value);
  // Releases what GetValue put into a Variant.
  virtual void FreeValue(Variant& value) {}
  virtual void FetchStep(bool reopening) {}
  virtual void FetchDone() {}

  // ---- writes and transactions ----
  virtual void UpdateRecord(TVirtualValues& values);
  virtual void AppendRecord(TVirtualValues& values);
  virtual void DeleteRecord(TVirtualValues& values);
  virtual bool InTransaction();
  virtual void StartTransaction();
  // Before SQLite commits its write transaction on the table: what the source kept in memory
  // is written; a failure makes SQLite roll the transaction back. The base keeps nothing.
  virtual void SyncTransaction() {}
  virtual void CommitTransaction();
  virtual void RollbackTransaction();
  // The connection's statement of serial number `serial` changes the table, or its failure
  // rolls back SQLite's transaction on it (before RollbackTransaction). The base keeps nothing.
  virtual void NoteStatement(uint64_t /*serial*/) {}

  // ---- local indexes ----
  virtual bool SupportsIndexes(int32_t fieldIndex);
  // Whether a local index can be built for the set, asked at planning without reading data;
  // the base answers false.
  virtual bool CanCreateLocalIndex(const TVirtualConstraint& constraint);
  // Position of a local index built or found for the set, or -1; the base answers -1.
  virtual int32_t CreateLocalIndex(TVirtualConstraint& constraint);
  // Frees the local index registered under the key (its position stays taken, empty).
  virtual void DropLocalIndex(std::string_view key);
  virtual void RemoveFromLocalIndexes(TVirtualIndexItem item);
  // Frees every local index and every stored constraint set.
  virtual void ClearConstraints();
  // Told the values of each write after it happened; the base clears the constraints.
  virtual void DataChanged(TVirtualValues& values) { ClearConstraints(); }
  // 1 per row-id term, 5 per term on a key or indexed column, 10 per other term; 10 per
  // column when no term counts.
  virtual double GetIndexCost(const TVirtualConstraint& constraint);

  // ---- not virtual ----
  void PrepareFields(TVirtualTypeNames& typeNames);
  // The data type of each column and the affinity SQLite gives its declared type, worked out
  // once per description of the fields (a filter reads them for every column).
  const std::vector<DataType>& ColumnTypes();
  const std::vector<TSQLiteAffinity>& ColumnAffinities();
  // The CREATE TABLE text to declare; empty without columns.
  std::string GetTableDeclaration() const;
  // The key text of the set and the position of a usable local index registered under it, or -1.
  int32_t FindIndex(const TVirtualConstraint& constraint, std::string& key) const;
  // Planning: marks the set kLocalIndexPending when a local index serves it or can be built
  // for it (its driving term, CurrentItem, chosen by the caller); answers whether.
  bool PlanLocalIndex(TVirtualConstraint& constraint);
  // Filtering: resolves a pending local index (CreateLocalIndex), holds the index the set
  // names, prepares the key values, and converts the other values to their columns once.
  virtual void PrepareSearch(TVirtualConstraint& constraint);
  int32_t FindConstraintSet(const TVirtualConstraint& constraint) const;
  // Appends a copy; answers the new count.
  int32_t AddConstraintSet(const TVirtualConstraint& constraint);
  void GetConstraintSet(int32_t position, TVirtualConstraint& constraint) const;
  int32_t GetConstraintSetCount() const { return static_cast<int32_t>(ConstraintSets.size()); }
  // Planning's first step: reopens a source that was closed when unused.
  void CheckPrepared();
  static bool IsEndRowId(int64_t rowId) { return rowId == -1; }
  // A set of one row-id equality term: answered without a scan, and with one record at most.
  static bool IsRowIdLookup(const TVirtualConstraint& constraint);
  // The local index at a position, or nullptr (out of range, or dropped).
  TVirtualLocalIndex* GetLocalIndex(int32_t position) const;
  int32_t GetLocalIndexCount() const { return static_cast<int32_t>(LocalIndexes.size()); }
  // The column's data type for value conversion: its TypeSource's when set.
  DataType GetConversionType(int32_t fieldIndex) const;

  TVirtualConstraints ConstraintSets;  // a set's position + 1 is the plan number
  bool UseConstraints = false;
  bool Active = false;
  bool FieldsPrepared = false;
  bool CloseWhenUnused = false;
  bool CloseAfterWrite = false;
  // IN lists on columns stay SQLite's, which tests them row by row in one pass, rather than being
  // searched once per value: for a source whose records another program may change between two
  // searches of one statement (read without a lock), where a row changed in between would be
  // found under two values of the list, or under none. (A row id names one row whatever changes.)
  bool ListsInOnePass = false;
  // UpdateRecord leaves a column whose value is ckUnchanged as stored: SQLite then neither reads
  // the columns an UPDATE does not set nor hands them back.
  bool KeepsUnchangedColumns = false;
  TVirtualFieldDescs FieldDescs;

protected:
  // Registers a local index under a key; answers its position.
  int32_t RegisterLocalIndex(std::string key, Ref<TVirtualLocalIndex> index);
  // Whether the set's driving term can be served by a local index: a comparable column
  // with an operation 1 to 5.
  bool HasLocalIndexTerm(const TVirtualConstraint& constraint) const;
  // The value of the term for its column (FieldValue when PrepareSearch converted it); false
  // when it is not converted.
  bool ItemFieldValue(const TVirtualConstraintItem& item, Variant& value);
  // The moment of a text in the very form SQLite gets the date-time column's values in; false
  // for any other text.
  bool TryReadColumnDateText(int32_t fieldIndex, std::string_view text, double& value);
  // The term's operation on the column's value as SQLite gets it in text (a date-time as its
  // ISO text) and a text; true where the value does not read so (SQLite decides).
  bool CompareFieldText(int32_t fieldIndex, uint8_t operation, std::string_view text, uint8_t collationKind);

private:
  struct LocalIndexEntry {
    std::string Key;
    Ref<TVirtualLocalIndex> Index;
  };
  bool TestRowIdItem(const TVirtualConstraintItem& item);

  // ColumnTypes and ColumnAffinities, for the fields as PrepareFields described them last.
  void DescribeColumnKinds();

  std::vector<LocalIndexEntry> LocalIndexes;
  mutable std::unique_ptr<TVirtualSQLInfo> sqlInfo_;
  uint64_t fieldsDescribed_ = 0;  // PrepareFields calls
  uint64_t kindsDescribed_ = 0;   // the call the column kinds were worked out for
  std::vector<DataType> columnTypes_;
  std::vector<TSQLiteAffinity> columnAffinities_;
};

}  // namespace zbx
