// The record set over a command: an in-memory record store whose rows the command's cursor produces, read block by
// block. Used by the data-access framework, the SQL engine and the Python binding.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/cr_field_desc.h"
#include "access/cr_props.h"
#include "foundation/mem_data.h"
#include "typemap/convert_info.h"

namespace zbx {

class TCRCommand;
class TCRConnection;
class TCRMapRules;
class TCRRecordSet;
class TCRTableInfo;
class TCRTablesInfo;
class TCRTransaction;
class TOnDemandConverter;
class TFetchConverter;
class TSQLiteRecordSet;

// The class reference of the record-set family. An engine derives from the metaclass of its
// parent class, overrides ClassName and Create (with Construct<TMyRecordSet>()) and hands one
// object out from a static accessor.
class TCRRecordSetClass {
public:
  TCRRecordSetClass() = default;
  virtual ~TCRRecordSetClass() = default;
  TCRRecordSetClass(const TCRRecordSetClass&) = delete;
  TCRRecordSetClass& operator=(const TCRRecordSetClass&) = delete;

  virtual const char* ClassName() const { return "TCRRecordSet"; }
  // The virtual constructor: a closed record set of this class with its command. Abstract here:
  // the base has no command class.
  virtual std::unique_ptr<TCRRecordSet> Create() const;

protected:
  // A record set of class T (a TDataInstance<T>); T derives from TCRRecordSet.
  template <class T>
  static std::unique_ptr<TCRRecordSet> Construct() {
    return TData::Create<T>();
  }
};

// Where the fields of a record lie, for readers that take values straight from the record
// slots (see docs/ARCHITECTURE.md, "Reading fetched blocks").
struct TFieldSlot {
  TCRFieldDesc* Field = nullptr;
  DataType StoredType = dtUnknown;  // the slot's code; a mapped field is read through Field instead
  int32_t ValueOffset = 0;          // the value (for heap types and blobs: the 8-byte reference)
  int32_t LengthOffset = -1;        // the 16-bit length word of sized codes, -1 for the others
  int32_t NullOffset = 0;           // the null indicator byte: 1 = null
  bool Fixed = false;               // fixed-length text (trailing blanks)
  bool Mapped = false;              // the field has a converter: read it with the mapping path
};

// The rows the last fetch delivered, in fetch order: row i starts at FirstRecord + i * Stride.
// Valid until the next fetch, a close or a change of the record list.
struct TRecordBlockView {
  const uint8_t* FirstRecord = nullptr;
  int64_t Stride = 0;
  int32_t RowCount = 0;

  const uint8_t* Record(int32_t row) const { return FirstRecord + row * Stride; }
};

// The record set over a command: an in-memory record store whose rows the command's cursor
// produces, read block by block (FetchRows records per block). It describes the result columns
// (the engine's InternalInitFieldDescs), maps them through the mapping rules of the record set
// and its connection, converts mapped values on demand, lays out the record buffer (with an
// optional field-mark bitmap) and carries the record-set property bag and what the SQL
// generator asks: the statement's tables, the updating table, key and data fields.
//
// An engine derives (see docs/ARCHITECTURE.md, "How an engine's record set plugs in"): it
// overrides CreateCommand, InternalInitFieldDescs and InternalFetch, and SetProp / GetProp for
// its own ids. Like every record set it exists only as a TDataInstance, made by its metaclass.
class TCRRecordSet : public TMemData {
public:
  TCRRecordSet();
  ~TCRRecordSet() override;

  // ---- command, connection -----------------------------------------------------------
  TCRCommand* GetCommand() const { return Command.get(); }
  // This record set as a SQLite record set, or null, without a search of the class tree.
  virtual TSQLiteRecordSet* AsSQLiteRecordSet() noexcept { return nullptr; }
  const TSQLiteRecordSet* AsSQLiteRecordSet() const noexcept {
    return const_cast<TCRRecordSet*>(this)->AsSQLiteRecordSet();
  }
  TCRConnection* GetConnection() const;
  virtual void SetConnection(TCRConnection* value);
  virtual void SetTransaction(TCRTransaction* value);
  virtual void SetSQL(std::string_view value);
  // Releases the command's statement; cursor state 0, statement type not detected.
  void ResetCommandState();
  // Executes the command: a batch when iterations or offset ask for one or the first parameter
  // holds an array of two or more values; else one execution.
  virtual void ExecCommand(int32_t iterations, int32_t offset);
  virtual void ExecuteAndOpen(bool disableInitFields);
  virtual void ForceUnPrepare();
  // Reads blocks until the cursor has no more rows.
  virtual void FetchAll();
  // Makes the next fetch raise "Query opening was canceled during data fetching".
  virtual void BreakFetch() { BreakRequested = true; }
  // The command's cursor state is 0 or 10.
  virtual bool IsFetchedAll();
  virtual bool IsQuery();
  virtual bool CommandReturnsRows() { return IsQuery(); }

  // ---- property bag ------------------------------------------------------------------
  // Both answer true for every id they handle; an id nobody handles (and SetProp of an id
  // below 10) raises the internal error naming "TCRRecordSet.SetProp" / "TCRRecordSet.GetProp".
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);

  // ---- lifecycle and fetching --------------------------------------------------------
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool disableInitFields) override;
  void InternalClose() override;
  void InitData() override;
  void FreeData() override;
  void CreateInternalObjects() override;
  void FreeInternalObjects() override;
  void ShareDataWith(TData* source) override;
  // Sorting needs every row: refused while UniDirectional is on.
  void CheckIndexFieldNames() override;
  // Cached changes need the records they were made on: refused while each block is read over the
  // one before (UniDirectional).
  void CheckCachedEdit(std::string_view what) override;
  // The command's statement runs a handler that calls back (Open, Close, Prepare, UnPrepare,
  // Reopen, Fetch): refused by the command (CheckNotRunning), before anything changes.
  void CheckStateChange(std::string_view what) override;
  void Prepare() override;
  void UnPrepare() override;
  void Reopen() override;
  // Reads one block (forward, or backward with fetchBack); true when it brought rows.
  bool Fetch(bool fetchBack) override;
  // The rows of the last block fetched; RowCount 0 when there is none.
  TRecordBlockView GetLastBlockView() const;
  // The slot description of every field, in field order.
  std::vector<TFieldSlot> GetFieldSlots() const;
  // The same into `slots` (its memory kept).
  void GetFieldSlots(std::vector<TFieldSlot>& slots) const;
  // The record of item `index` of a block (for InternalFetch).
  uint8_t* BlockRecord(TBlockHeader* block, int32_t index) const {
    return TBlockManager::GetRecordPtr(BlockManager->ItemAt(block, index));
  }

  // ---- navigation and editing --------------------------------------------------------
  void GetNextRecord(uint8_t* recBuf) override;
  void GetPriorRecord(uint8_t* recBuf) override;
  // With UniDirectional a bookmark to a record read over, or the number of a record before those
  // held or (rows left to read) past them, raises EInvalidOperation.
  void SetToBookmark(const TRecBookmark* bookmark) override;
  void SetRecordNo(int32_t value) override;
  void DeleteRecord() override;
  void RenumberRecords() override;
  void SortItems() override;

  // ---- fields, layout and values -----------------------------------------------------
  std::unique_ptr<TFieldDesc> NewFieldDesc() override;
  void ClearFields() override;
  void CreateFieldDescs() override;
  void CalcRecordLayout() override;
  void InitRecord(uint8_t* recBuf) override;
  bool IsFieldMarked(TFieldDesc* field, uint8_t* recBuf) override;
  void SetFieldMarked(TFieldDesc* field, uint8_t* recBuf, bool value) override;
  void GetMappedFieldValue(TFieldDesc* field, const void* valuePtr, uint16_t& len, void* dest,
                           bool needConvert) override;
  void PutMappedFieldValue(TFieldDesc* field, void* dest, void* destLen, const void* source, uint16_t sourceLen,
                           bool needConvert, bool isDatabaseValue) override;
  void* PrepareMappedBuffer(TFieldDesc* field, void* valuePtr, uint16_t& len, DataType& dataType, bool& hasParent,
                            bool& fixed, bool& nativeBuffer) override;
  void AcquireRecordValues(uint8_t* recBuf) override;
  void ReleaseRecordValues(uint8_t* recBuf, bool flag, bool withBlobs) override;
  bool NeedConvertEOL() const override;
  void SetTrimFixedChar(bool value) override;
  bool HasFetchMode() const override { return false; }

  // ---- type mapping ------------------------------------------------------------------
  // The converter that maps `field` (nullptr when none) and the rule that applies (nullptr when
  // none, or when it leaves the field as it is).
  virtual TOnDemandConverter* GetFieldConverter(TCRFieldDesc* field, TCRMapRule*& rule);
  virtual TOnDemandConverter* GetOnDemandConverter(std::string_view name, DataType dataType, uint16_t dbType,
                                                   int32_t dbLength, int32_t dbScale, TCRMapRule*& rule);
  // The first of: a field rule of the record set, one of the connection, a type rule of the
  // record set, one of the connection; nullptr when mapping is disabled or none applies.
  TCRMapRule* FindMapRule(std::string_view name, uint16_t dbType, int32_t dbLength, int32_t dbScale) const;
  // The connection rules FindMapRule consults: those of GetConnection(). A record set whose
  // statements run in an inner connection answers the rules of the connection it was given.
  virtual const TCRMapRules* GetConnectionMapRules() const;
  // The fetch converter of the rule that applies to a column, nullptr when none.
  TFetchConverter* GetFieldMapRule(std::string_view name, uint16_t dbType, int32_t dbLength, int32_t dbScale) const;
  virtual bool IsEncryptableDataType(DataType dataType) const;
  virtual DataType GetEncryptedDataType(DataType dataType) const { return dataType; }
  // A native buffer for dtDate and dtTime (4 bytes) or dtDateTime (8 bytes), filled from the
  // day count at `value` when `fill`; `value` itself for any other code. The caller frees a
  // buffer that differs from `value` with Marshal::FreeHGlobal.
  static void* AllocDateTimeBuffer(const TData& data, void* value, DataType dataType, bool hasParent, bool fill);
  // A native date, time or date-time back into the day count at `dest`; nothing for other codes.
  static void ReadDateTimeBuffer(const TData& data, const void* buffer, void* dest, DataType dataType,
                                 bool hasParent);

  // ---- key fields and updating table -------------------------------------------------
  TCRTableInfo* GetUpdatingTableInfo() const;
  void GetKeyFieldDescs(TFieldDescArray& fields, bool allTables = false);
  void GetDataFieldDescs(TFieldDescArray& fields, bool allTables = false, bool forceAll = false);
  void GetKeyAndDataFields(TKeyAndDataFields& keyAndData, bool allTables, bool forceAll);
  // The fields named in a ';'-separated list; a missing name raises "Field <name> not found"
  // with raiseIfMissing, else it is skipped.
  void FieldsByNames(TFieldDescArray& fields, std::string_view names, bool raiseIfMissing);
  void ResolveUpdatingTable();
  virtual bool EngineKnowsFieldOrigins() { return true; }
  virtual bool SupportsAllTablesKeys() { return false; }
  virtual bool IdentityFieldIsWritable() { return false; }
  virtual void GetTableKeyFieldDescs(TFieldDescArray& fields, bool allTables);
  virtual void GetTableDataFieldDescs(TFieldDescArray& fields, bool allTables, bool forceAll);
  virtual int32_t FindTableInfoIndex(std::string_view tableName) { return -1; }
  virtual void DetectIdentityField();
  virtual void DetectKeyGeneratorField();
  virtual bool NamesAreCaseSensitive() { return true; }
  TCRTablesInfo* GetTablesInfo() const { return TablesInfo.Get(); }

  // ---- state -------------------------------------------------------------------------
  std::unique_ptr<TCRCommand> Command;
  bool UniDirectional = false;  // property 10
  int32_t FetchRows = 0;        // property 11: rows per block, 1..65535 once set
  // Rows of the first block a fetch makes while the record set holds none, when fewer than
  // FetchRows (0: FetchRows; not for a record set that reads each block over the one before): a
  // result of a row or two (a lookup) fills a small block, and the blocks after it have FetchRows.
  int32_t FirstBlockRows = 0;
  bool FetchAllFlag = false;    // property 12
  bool FetchAllLocked = false;  // property 33
  bool AllRowsFetched = false;  // a forward block came back short
  bool KeepLongStrings = true;  // property 14
  bool InlineValues = true;     // property 15
  bool FieldsOrigin = false;    // property 37
  bool DefaultValues = false;   // property 38
  uint8_t FieldOriginMode = 0;  // property 39
  bool RefreshByQuery = false;  // property 30
  bool FullRefresh = false;     // property 84
  bool Option85 = false;        // property 85
  std::string KeyFields;        // property 86
  std::string UpdatingTable;    // property 87
  std::string EncryptedFields;  // property 42
  std::string PrefetchedFields;       // property 89
  bool ReleaseLoadedValues = true;    // property 90
  // The SQL text kept when the record set opens in its key-first fetch mode (the text the SQL
  // generator's key and no-rows statements are made from); no mode of this system sets it.
  std::string SmartFetchSQL;
  void* MappedBuffer = nullptr;  // scratch buffer an engine's row reader may keep between blocks
  int32_t MappedBufferSize = 0;
  bool BreakRequested = false;
  int32_t RowsFetched = 0;  // rows the last InternalFetch delivered
  bool FieldMarks = false;  // property 94
  int32_t FieldMarksOffset = 0;
  bool FetchingBlock = false;
  TConvertInfo ConvertInfo;  // refilled for every mapped value
  std::unique_ptr<TCRMapRules> MapRules;
  bool UpdatingTableAdded = false;
  int32_t UpdatingTableIndex = 0;
  TCRFieldDesc* IdentityField = nullptr;
  TCRFieldDesc* KeyGeneratorField = nullptr;

protected:
  // ---- engine operations -------------------------------------------------------------
  // Creates the engine's command and hands it to SetCommand (abstract here).
  virtual void CreateCommand();
  virtual void SetCommand(std::unique_ptr<TCRCommand> value);
  virtual void DescribeFieldsFromTables() {}
  // Called when a new block is taken while no MappedBuffer exists.
  virtual void AllocMappedBuffer() {}
  virtual void FreeMappedBuffer();
  // Fills the first records of `block` (BlockRecord(block, i), at most block->ItemCount) with
  // the next rows of the cursor and answers their count; sets the command's cursor state to 10
  // when the cursor is exhausted. Delivers nothing here.
  virtual void InternalFetch(TBlockHeader* block, bool fetchBack, int32_t& rowsFetched);
  virtual void AfterFetchBlock() {}
  virtual void AfterEmptyFetch(bool fetchBack) {}
  // True swallows an error of a block read (the fetch then answers false).
  virtual bool HandleFetchError() { return false; }
  virtual bool CanFetch() { return true; }
  virtual bool FetchBlock(bool fetchBack);
  // Clears the complex-value slots of every record of a block.
  virtual void ClearBlockValues(TBlockHeader* block);
  // True reads every block into the same block (UniDirectional does so anyway).
  virtual bool ReusesBlock() { return false; }
  // Whether each block of this record set's list is read over the one before (UniDirectional or
  // ReusesBlock); never for a clone.
  bool ReadsOverBlock();
  // Numbers the new records first .. last and counts them; `firstNumber` is the number of the
  // first visible record held before a backward block.
  virtual void CountFetchedRows(TItemHeader* first, TItemHeader* last, bool fetchBack, int32_t firstNumber);
  // Raises when a break was requested; false stops the fetch.
  virtual bool CheckFetchCancel();
  virtual void DoAfterFetch() { SyncClones(); }
  virtual bool NeedsFieldDescs() { return Fields->Count() == 0; }
  virtual bool UnprepareAfterFetch() { return false; }
  // Whether Reopen (which keeps the fields) describes them again after the statement ran; asked
  // after the run.
  virtual bool DescribeOnReopen() { return false; }

  // Describes and lays out the fields.
  void CheckFieldDescs() { InternalInitFields(); }
  // Whether the command runs as a batch for these iterations and offset.
  bool IsBatchExecution(int32_t iterations, int32_t offset) const;

private:
  // The command (CreateCommand) and its class's mapping rules, when there is no command yet.
  void CreateCommandObjects();
  void ReleaseMappedBuffer() noexcept;
  // Drops the key-field and data-field caches.
  void DropFieldCaches(bool keysOnly);
  // Empties the table list (unless shared) and the fields' references into it.
  void ClearTablesInfo();
  void MapFields();
  void MapField(TCRFieldDesc* field);
  // Readies a block for InternalFetch: a new one or (reused) the first block emptied.
  TBlockHeader* TakeFetchBlock(bool& reused);
  void LinkBlock(TBlockHeader* block, int32_t rows, bool fetchBack, bool reused);
  // Puts the unused items of a fetched block on the block manager's free list.
  void FreeUnusedItems(TBlockHeader* block, int32_t rows);
  void UnlinkFreeItem(TItemHeader* item);
  void FreeBlockValues(TBlockHeader* block);
  // Frees a block that holds no record of the list.
  void DiscardBlock(TBlockHeader* block);
  // The number of the first item that a filter lets through; RecordCount + 1 when none.
  int32_t FirstVisibleNumber();
  // The number of the last item held that a filter lets through; 0 when none.
  int32_t LastVisibleNumber();
  // The field when it is mapped and the caller asks for the mapped form; nullptr otherwise.
  TCRFieldDesc* MappedField(TFieldDesc* field, bool needConvert) const;
  void FillConvertInfo(const TCRFieldDesc& field);
  // EDataMappingError with the value's text; `nativeForm`: a date or time in its native form.
  [[noreturn]] void RaiseMappingError(TCRFieldDesc* field, TConvertStatus status, const void* value,
                                      uint16_t length, DataType dataType, bool nativeForm);
  // The record number an item shows (Order plus the record-number base).
  int32_t NumberOf(const TItemHeader* item) const { return item->Order + RecordNoOffset; }

  OwnedOrBorrowed<TCRTablesInfo> TablesInfo;  // borrowed by a clone
  TFieldDescArray keyFieldsCache_[2];
  bool keyFieldsCached_[2] = {false, false};
  TFieldDescArray dataFieldsCache_[2];
  bool dataFieldsCached_[2] = {false, false};
  bool updatingTableNamed_ = false;  // property 87 was set
  // The updating table is looked up at the next open: property 87 was set while closed, or the
  // fields it refers to were cleared since.
  bool updatingTablePending_ = false;
  bool hasMappedFields_ = false;  // some field has a converter
  int32_t markBytes_ = 0;         // bytes of the field-mark bitmap in the current layout
  TBlockHeader* viewBlock_ = nullptr;  // the block of the last fetch, for GetLastBlockView
  int32_t viewRows_ = 0;
  // Buffers of ClearBlockValues and FreeUnusedItems (their memory kept from one fetch to the next).
  std::vector<int32_t> clearedSlots_;
  std::vector<TFieldDesc*> freedFields_;
};

}  // namespace zbx
