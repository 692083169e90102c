// The data source behind one DBF table's virtual table. Used within the DBF engine.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_field_value.h"
#include "dbf/dbf_format.h"
#include "dbf/dbf_local_index.h"
#include "dbf/dbf_options.h"
#include "dbf/dbf_table.h"
#include "sqlengine/virtual_data.h"

namespace zbx {

struct TDBFNumberTerm;

// The data source behind one DBF table's virtual table. It owns the table object (its
// dialect detected from the file), opens and closes the table's files by connect mode,
// describes the columns, finds the records that pass a constraint set (a local index, the
// table's MDX or CDX tags, or a scan) and reads their values.
//
// Row ids are record numbers + 1. The table object keeps one current record, shared by every
// cursor: a cursor's position is its row id (SetRecordNo makes it current again), and what a
// search keeps between steps lives in the cursor's constraint set (its local index and
// FoundPos, or the native record lists in its SearchState).
class TDBFData : public TVirtualData {
public:
  // The table `fileName` (".DBF" added when it has no extension; quotes removed) in the
  // folder `path`, of the dialect `format` (dfAuto: detected from the file).
  TDBFData(std::string path, std::string fileName, TDBFFormat format);
  // Around a table object made by the caller.
  TDBFData(std::string path, std::string fileName, std::unique_ptr<TDBFDBase> table);
  ~TDBFData() override;

  // Connection options by property id (dbf_props.h); every id answers true.
  bool SetProp(int32_t id, const Variant& value);
  // Hands the options to the table object and opens its files (a table object handed over
  // with its files open keeps them: reopening would let go of an exclusive hold).
  void ApplyOptions();
  // Takes the table object out, files and all; the source is left without one and only
  // closes and frees after this.
  std::unique_ptr<TDBFDBase> ReleaseTable();
  // Puts back a table object taken with ReleaseTable.
  void RestoreTable(std::unique_ptr<TDBFDBase> table) { Table = std::move(table); }
  TDBFDBase& GetTable() const { return *Table; }
  const std::string& GetPath() const { return Path; }
  const std::string& GetFileName() const { return FileName; }
  // The database type of a column (dbChar ...), as the table described it.
  uint16_t GetFieldDBType(int32_t fieldIndex) const;
  // The local-index key kind of a column (dk..., dbf_local_index.h).
  int32_t GetKeyKind(int32_t fieldIndex) const;
  // Reads a stale item's key of a column from its record.
  void LoadIndexKey(TVirtualDBFIndexItem& item, int32_t fieldIndex, int32_t keyKind);

  // ---- TVirtualData ----
  TVirtualLocalIndexClass GetLocalIndexClass() const override;
  const TFieldAccessor& GetFieldAccessorClass() const override;
  std::unique_ptr<TVirtualSQLInfo> CreateSQLInfo() const override;
  bool NextMatch(TVirtualConstraint& constraint) override;
  // Opens the files for the statement first (OpenForStatement).
  void PrepareSearch(TVirtualConstraint& constraint) override;
  void ReopenSource() override;
  void DescribeFields(TVirtualTypeNames& typeNames) override;
  void MoveNext() override {}
  bool IsEof() override { return true; }
  bool CompareFieldValue(int32_t fieldIndex, uint8_t operation, const Variant& value, uint8_t collationKind) override;
  bool CompareFieldInt64(int32_t fieldIndex, uint8_t operation, int64_t value) override;
  bool CompareFieldDouble(int32_t fieldIndex, uint8_t operation, double value) override;
  std::string GetFieldTypeName(const TVirtualFieldDesc& field) const override;
  std::string GetFieldDeclaration(const TVirtualFieldDesc& field) const override;
  bool IsOpen() override { return Table && Table->IsFileOpen(); }
  void Open() override;
  int64_t FindRecord(TVirtualConstraint* constraint) override;
  // Without terms, the live records from the deletion flags alone (TDBFDBase::CountLiveRecords);
  // a table opened without fields (IgnoreBrokenTables) is left to SQLite.
  bool CountMatches(TVirtualConstraint& constraint, int64_t& count) override;
  void Close() override;
  // Between statements outside cmExclusive the files stay open without their share locks
  // (TDBFDBase::Suspend); a table SQLite's transaction writes stays held until it ends.
  void CloseUnused() override;
  // Before a write: a table without open files opens them for writing at once.
  void EnsureOpen() override;
  // The table object read other fields than the columns describe (another program altered the
  // table): the virtual table must be declared again (TDBFDatabase::RedeclareChangedTables).
  bool ColumnsChanged() const { return Table && Table->GetLayoutVersion() != describedLayout_; }
  // The table file was found gone from the folder (another program dropped the table): the
  // virtual table must go (TDBFDatabase::RedeclareChangedTables).
  bool Gone() const { return gone_; }
  // ColumnsChanged after a look at the files: a table whose files are not open (between
  // statements) has them opened for reading, as a statement would, which reads fields another
  // program changed, and let go again. A table that cannot be opened now is left to the
  // statement that meets it.
  bool FieldsChangedElsewhere();
  // Counts the times a statement opened the files for its searches or writes: a statement that
  // left it unchanged read nothing of the table.
  uint64_t GetStatementOpens() const { return statementOpens_; }
  int64_t GetRecordId() override { return Table->GetRecNo() + 1; }
  void SetRecordNo(int64_t rowId) override;
  // Positions on rowId without reading it (the next match reads what it needs), then matches.
  int64_t NextRecord(int64_t rowId, TVirtualConstraint* constraint) override;
  int64_t GetRecordCount() override { return Table->GetRecordCount(); }
  bool RecordExists(int64_t rowId) override;
  bool IsFieldNull(int32_t fieldIndex) override;
  void ReadFieldValue(Variant& value, int32_t fieldIndex) override;
  void GetValue(Variant& value, int32_t fieldIndex, bool& isNull) override;
  bool GetTypedValue(int32_t fieldIndex, TVirtualTypedValue& value) override;
  void FreeValue(Variant& value) override;
  void UpdateRecord(TVirtualValues& values) override;
  void AppendRecord(TVirtualValues& values) override;
  void DeleteRecord(TVirtualValues& values) override;
  bool InTransaction() override { return Table->GetInTransaction(); }
  // SQLite's write transaction on the table: BeginStatement at the first change, then the
  // end of the statement (outside a transaction) or of SQLite's batch transaction.
  void StartTransaction() override {
    Table->BeginStatement();
    writing_ = true;
  }
  // The appends the table keeps in memory are written, then the true header.
  void SyncTransaction() override { Table->FinishHeader(); }
  void CommitTransaction() override {
    writing_ = false;
    Table->EndStatement(true);
  }
  void RollbackTransaction() override {
    writing_ = false;
    Table->EndStatement(false);
  }
  void NoteStatement(uint64_t serial) override { Table->NoteStatement(serial); }
  bool SupportsIndexes(int32_t fieldIndex) override;
  // Integer keys of local indexes compare exactly, those that are doubles too (CompareIntegerKey).
  int CompareKeyInt64(int32_t keyKind, const void* itemKey, int64_t value) const override;
  int CompareKeyInt64WithDouble(int32_t keyKind, const void* itemKey, double value) const override;
  bool CanCreateLocalIndex(const TVirtualConstraint& constraint) override;
  int32_t CreateLocalIndex(TVirtualConstraint& constraint) override;
  void DataChanged(TVirtualValues& values) override;
  double GetIndexCost(const TVirtualConstraint& constraint) override;

  // Options (SetProp; handed to the table by ApplyOptions).
  TDBFTableOptions Options;

  // Records read from the table since creation (the tests count reads with it).
  int64_t RecordReads = 0;
  // Index entries the searches through the table's tags have listed since creation.
  int64_t TagEntriesRead = 0;
  // Local indexes built since creation.
  int64_t LocalIndexBuilds = 0;

private:
  // Makes record recNo (0-based) current and reads it; false past the records.
  bool ReadRecordAt(int32_t recNo);
  // The current record's value of a field, read by the table: Null for a NULL field and for a
  // value the stored bytes do not give when IgnoreDataErrors or AllFieldsAsNullable is set;
  // "Invalid data for the field ..." otherwise.
  void ReadField(int32_t fieldIndex, TDBFFieldValue& value);
  // Steps of NextMatch.
  bool NextLocalMatch(TVirtualConstraint& constraint, int32_t position);
  bool NextNativeMatch(TVirtualConstraint& constraint, bool& used);
  bool NextScanMatch(TVirtualConstraint& constraint);
  // OmitRecord for a scan and a search through the tags: the terms on N and F fields with a number
  // compare the field's digits, those on binary integer fields (I, +) the integer it reads as.
  bool OmitScannedRecord(const TVirtualConstraint& constraint, const std::vector<TDBFNumberTerm>& numbers);
  bool TestNumberTerm(const TDBFNumberTerm& term, const TVirtualConstraintItem& item);
  static bool IntegerTermHolds(const TDBFNumberTerm& term, int64_t stored);
  // A date field's value as ISO text straight from its stored digits; false when the field is
  // no 'D' date of eight bytes.
  bool DateAsIsoText(int32_t fieldIndex, TVirtualTypedValue& value);

  std::string Path;
  std::string FileName;
  std::unique_ptr<TDBFDBase> Table;
  std::vector<uint16_t> dbTypes_;        // per column
  TDBFFieldValue value_;                 // reused by reads
  std::vector<std::string> memoTexts_;   // per column: the last memo or date text handed out
  // Raises EColumnsChanged when ColumnsChanged: nothing is read or written through columns
  // that no longer match the fields.
  void CheckColumns() const;
  // Table->Reopen; a table file that is no longer in the folder raises EDBFTableGone, and the
  // table is Gone from then on.
  void ReopenTable(bool readOnly);
  // Opens the files for a statement's first search: for writing when the statement writes the
  // table, else for reading; then CheckColumns. Local indexes built before the files were last
  // opened are retired: another program may have changed the records since. So are those that a
  // write of the table's records came past since they were last kept in step (DataChanged): an
  // undo, a rollback, a repair.
  void OpenForStatement();

  bool recordLoaded_ = false;            // the record buffer holds the current record
  bool gone_ = false;                    // the table file was found gone
  uint64_t describedLayout_ = 0;         // the table's layout version the columns describe
  uint64_t indexedOpens_ = 0;            // the table's open count the local indexes were built at
  uint64_t indexedChanges_ = 0;          // the table's change count the local indexes follow
  bool writing_ = false;                 // inside SQLite's write transaction on the table
  uint64_t statementOpens_ = 0;          // GetStatementOpens
};

}  // namespace zbx
