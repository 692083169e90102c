#pragma once
// A small engine over the framework's abstract classes that runs nothing: its commands record
// the SQL they are asked to execute (in the connection's log) and fail on texts containing
// "FAIL"; its transaction issues BEGIN / COMMIT / ROLLBACK and the savepoint statements through
// the connection, like a real engine. A SELECT reads the rows of the result the test gives the
// command (TTestResult): its record set describes the columns and fetches the rows block by
// block, failing at a chosen row.
#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/cr_command.h"
#include "access/cr_connection.h"
#include "access/cr_meta_data.h"
#include "access/cr_record_set.h"
#include "access/cr_tables_info.h"
#include "access/cr_transaction.h"
#include "access/data_helper.h"
#include "access/sql_info.h"
#include "foundation/blob.h"
#include "foundation/errors.h"
#include "foundation/field_spec.h"
#include "foundation/marshal.h"
#include "foundation/mem_data.h"
#include "foundation/sql_parser.h"
#include "foundation/str_value_string_list.h"
#include "foundation/variant.h"
#include "typemap/converter_manager.h"
#include "typemap/db_type_info.h"
#include "typemap/map_rules.h"

namespace zbx::testing {

class TRecordingConnection;

// Database types of the recording engine's columns, registered on first use.
constexpr uint16_t dbTestInt = 9001;    // no length
constexpr uint16_t dbTestChar = 9002;   // with length
constexpr uint16_t dbTestDate = 9003;
constexpr uint16_t dbTestBytes = 9004;  // with length

// What the spy pair (dtDate <-> dtInt32) of the recording converter registry last saw.
struct TDateSpy {
  int32_t SourceLength = -1;
  int32_t DayNumber = 0;  // the native day number it was handed (forward) or wrote (backward)
};
inline TDateSpy& DateSpy() {
  static TDateSpy spy;
  return spy;
}

// The converter registry of the recording engine: the conversion matrix and one spy pair that
// hands a date's native day number over as a 32-bit integer.
class TRecordingConverterManager : public TConverterManager {
public:
  TRecordingConverterManager() {
    AddOnDemandConverter(dtDate, dtInt32, &DateToDayNumber, &DayNumberToDate, nullptr, nullptr);
  }
  static TRecordingConverterManager& Instance() {
    static TRecordingConverterManager instance;
    return instance;
  }

private:
  static TConvertStatus DateToDayNumber(TConvertInfo& info) {
    DateSpy().SourceLength = info.SourceLength;
    std::memcpy(&DateSpy().DayNumber, info.Source, 4);
    std::memcpy(info.Dest, info.Source, 4);
    return csSuccess;
  }
  static TConvertStatus DayNumberToDate(TConvertInfo& info) {
    std::memcpy(&DateSpy().DayNumber, info.Source, 4);
    std::memcpy(info.Dest, info.Source, 4);
    return csSuccess;
  }
};

class TRecordingMapRules : public TCRMapRules {
public:
  TRecordingMapRules() {
    if (!DBTypeInfos().Find(dbTestInt)) {
      DBTypeInfos().Add(dbTestInt, "TESTINT", false, false);
      DBTypeInfos().Add(dbTestChar, "TESTCHAR", true, false);
      DBTypeInfos().Add(dbTestDate, "TESTDATE", false, false);
      DBTypeInfos().Add(dbTestBytes, "TESTBYTES", true, false);
    }
  }
  TConverterManager& GetConverterManager() const override { return TRecordingConverterManager::Instance(); }
};

class TRecordingTransaction : public TCRTransaction {
public:
  const char* ClassName() const override { return "TRecordingTransaction"; }
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(std::string_view name) override;
  void RollbackToSavepoint(std::string_view name) override;

private:
  void Run(std::string_view sql);
};

// One column of a test result.
struct TTestColumn {
  std::string Name;
  DataType Type = dtInt32;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  uint16_t DBType = 0;
  int32_t DBLength = -1;
  int32_t DBScale = -1;
  int32_t Table = -1;     // index into TTestResult::Tables
  uint8_t Kind = 0;       // 0 data, 2 calculated
  int32_t ParentOf = -1;  // a child field of that column
  bool AutoIncrement = false;
  bool ReadOnly = false;
};

inline TTestColumn Column(std::string name, DataType type, uint16_t length = 0) {
  TTestColumn column;
  column.Name = std::move(name);
  column.Type = type;
  column.Length = length;
  return column;
}

// What a SELECT of the recording engine answers: its tables (name, alias), columns and rows (one
// variant per column; Null for a null value).
struct TTestResult {
  std::vector<std::pair<std::string, std::string>> Tables;
  std::vector<TTestColumn> Columns;
  std::vector<std::vector<Variant>> Rows;
  int32_t FailAtRow = -1;  // reading this row raises ECRError 5 "row read failed"
};

class TRecordingCommand : public TCRCommand {
public:
  using TCRCommand::TCRCommand;
  ~TRecordingCommand() override { ++Destroyed; }

  bool GetPrepared() override { return State == cstPrepared; }
  void Prepare() override {
    if (StatementType == stNotDetected) DetectStatementType();
    TCRCommand::Prepare();
  }
  void Execute() override;
  TCursorState GetCursorState() override { return State; }
  void SetCursorState(TCursorState value) override { State = value; }
  bool NeedBatchTransaction() override;
  bool NeedBatchSavepoint() override;

  TCursorState State = cstInactive;
  std::vector<std::string> Executed;  // used when the command has no connection
  std::shared_ptr<TTestResult> Result;  // the rows a SELECT reads
  size_t Position = 0;                  // the next row of Result
  static inline int Destroyed = 0;
};

class TRecordingCommandClass : public TCRCommandClass {
public:
  static const TRecordingCommandClass& Instance() {
    static const TRecordingCommandClass instance;
    return instance;
  }
  const char* ClassName() const override { return "TRecordingCommand"; }
  std::unique_ptr<TCRCommand> Create() const override { return Construct<TRecordingCommand>(); }
  TSQLParserClass GetParserClass() const override { return &SQLParserClassOf<TSQLParser>; }
  TCRMapRulesClass GetMapRulesClass() const override { return &MapRulesClassOf<TRecordingMapRules>; }
};

class TRecordingConnection : public TCRConnection {
public:
  using TCRConnection::TCRConnection;
  ~TRecordingConnection() override { CloseForDestruction(); }

  void Connect(std::string_view connectString) override {
    Log.push_back("connect");
    if (FailConnect) throw ECRError(2, "cannot connect");
    Connected = true;
    TCRConnection::Connect(connectString);
  }
  void Disconnect() override {
    Log.push_back("disconnect(" + std::to_string(FailOverDisconnect) + ")");
    if (FailDisconnect) throw ECRError(3, "cannot disconnect");
    Connected = false;
  }
  // Keeps property 4, which the base accepts without effect, to show the fail-over steps.
  bool SetProp(TPropId prop, const Variant& value) override {
    if (prop != prFailOverDisconnect) return TCRConnection::SetProp(prop, value);
    FailOverDisconnect = PropInt32(value);
    return true;
  }
  bool GetProp(TPropId prop, Variant& value) override {
    if (prop != prFailOverDisconnect) return TCRConnection::GetProp(prop, value);
    value = Variant::FromInteger(FailOverDisconnect);
    return true;
  }
  bool IsCommandCompatible(TCRCommand&) override { return Compatible; }
  void InitInternalCommand(TCRCommand&) override { ++CommandsMade; }

  std::vector<std::string> Log;
  bool Compatible = true;
  bool FailConnect = false;
  bool FailDisconnect = false;
  bool BatchTransaction = false;
  bool BatchSavepoint = false;
  int CommandsMade = 0;
  int32_t FailOverDisconnect = 7;
};

class TRecordingConnectionClass : public TCRConnectionClass {
public:
  static const TRecordingConnectionClass& Instance() {
    static const TRecordingConnectionClass instance;
    return instance;
  }
  const char* ClassName() const override { return "TRecordingConnection"; }
  std::unique_ptr<TCRConnection> Create() const override { return Construct<TRecordingConnection>(); }
  const TCRCommandClass& GetCommandClass() const override { return TRecordingCommandClass::Instance(); }
  TCRTransactionClass GetTransactionClass() const override { return &TransactionClassOf<TRecordingTransaction>; }
  TCRMapRulesClass GetMapRulesClass() const override { return &MapRulesClassOf<TRecordingMapRules>; }
};

// A recording connection, typed.
inline std::unique_ptr<TRecordingConnection> MakeConnection() {
  std::unique_ptr<TCRConnection> made = TRecordingConnectionClass::Instance().Create();
  return std::unique_ptr<TRecordingConnection>(static_cast<TRecordingConnection*>(made.release()));
}

// A recording command, typed; attached to `connection` when one is given.
inline std::unique_ptr<TRecordingCommand> MakeCommand(TCRConnection* connection = nullptr) {
  std::unique_ptr<TCRCommand> made = TRecordingCommandClass::Instance().Create();
  made->SetConnection(connection);
  return std::unique_ptr<TRecordingCommand>(static_cast<TRecordingCommand*>(made.release()));
}

inline TRecordingConnection& RecordingConnectionOf(TCRCommand& command) {
  return static_cast<TRecordingConnection&>(*command.GetConnection());
}

inline void TRecordingCommand::Execute() {
  std::string entry = SQL;
  if (ParentCommand) entry += " [" + std::to_string(BatchIters) + "@" + std::to_string(BatchOffset) + "]";
  if (Connection) {
    RecordingConnectionOf(*this).Log.push_back(entry);
  } else {
    Executed.push_back(entry);
  }
  if (SQL.find("FAIL") != std::string::npos) throw ECRError(1, "statement failed");
  if (StatementType == stNotDetected) DetectStatementType();
  if (StatementType == stSelect) {
    Position = 0;
    State = cstExecuted;
  }
}

inline bool TRecordingCommand::NeedBatchTransaction() { return RecordingConnectionOf(*this).BatchTransaction; }
inline bool TRecordingCommand::NeedBatchSavepoint() { return RecordingConnectionOf(*this).BatchSavepoint; }

inline void TRecordingTransaction::Run(std::string_view sql) { Connections.GetItem(0)->ExecuteSQL(sql); }

inline void TRecordingTransaction::StartTransaction() {
  Run("BEGIN");
  Active = true;
}

inline void TRecordingTransaction::Commit() {
  CheckActive();
  Run("COMMIT");
  Active = false;
}

inline void TRecordingTransaction::Rollback() {
  CheckActive();
  Run("ROLLBACK");
  Active = false;
}

inline void TRecordingTransaction::Savepoint(std::string_view name) { Run("SAVEPOINT " + std::string(name)); }

inline void TRecordingTransaction::RollbackToSavepoint(std::string_view name) {
  Run("ROLLBACK TO SAVEPOINT " + std::string(name));
}

// The record set of the recording engine: it records the properties it is given, describes the
// columns of its command's result and fetches its rows, counting what it does.
class TRecordingRecordSet : public TCRRecordSet {
public:
  TRecordingRecordSet() { FetchRows = 25; }

  bool SetProp(TPropId prop, const Variant& value) override {
    Props.emplace_back(prop, value);
    return TCRRecordSet::SetProp(prop, value);
  }

  TRecordingCommand& Cmd() const { return static_cast<TRecordingCommand&>(*Command); }
  TTestResult& Result() const { return *Cmd().Result; }
  // Gives the command a result and a SELECT text.
  void SetResult(std::shared_ptr<TTestResult> result, std::string_view sql = "SELECT * FROM t") {
    SetSQL(sql);
    Cmd().Result = std::move(result);
  }

  void InternalInitFieldDescs() override;
  void InternalFetch(TBlockHeader* block, bool fetchBack, int32_t& rowsFetched) override;
  void AllocMappedBuffer() override {
    MappedBuffer = Marshal::AllocHGlobal(16);
    MappedBufferSize = 16;
  }
  void AfterFetchBlock() override {
    if (FailAfterBlock) throw ECRError(6, "after block failed");
  }
  void FreeMappedBuffer() override {
    if (MappedBuffer) ++MappedBufferFrees;
    TCRRecordSet::FreeMappedBuffer();
  }

  std::vector<std::pair<TPropId, Variant>> Props;
  int Fetches = 0;            // InternalFetch calls
  size_t MostBlocks = 0;      // the most blocks the block manager held during a fetch
  int MappedBufferFrees = 0;  // FreeMappedBuffer calls that freed a buffer
  bool SourceLockHeld = false;  // another thread found the clone lock taken during the last fetch
  bool FailAfterBlock = false;  // AfterFetchBlock raises ECRError 6 "after block failed"

protected:
  void CreateCommand() override { SetCommand(TRecordingCommandClass::Instance().Create()); }
};

class TRecordingRecordSetClass : public TCRRecordSetClass {
public:
  static const TRecordingRecordSetClass& Instance() {
    static const TRecordingRecordSetClass instance;
    return instance;
  }
  const char* ClassName() const override { return "TRecordingRecordSet"; }
  std::unique_ptr<TCRRecordSet> Create() const override { return Construct<TRecordingRecordSet>(); }
};

// A recording record set, typed; attached to `connection` when one is given.
inline std::unique_ptr<TRecordingRecordSet> MakeRecordSet(TCRConnection* connection = nullptr) {
  std::unique_ptr<TCRRecordSet> made = TRecordingRecordSetClass::Instance().Create();
  if (connection) made->SetConnection(connection);
  return std::unique_ptr<TRecordingRecordSet>(static_cast<TRecordingRecordSet*>(made.release()));
}

// The metadata provider of the recording engine: its source is a recording record set; it
// answers "tables" with one row built from the TABLE_NAME restriction and "columns" with the rows
// of its source's result (NAME and POS into COLUMN_NAME and POSITION). The layout operations are
// public for the tests.
class TRecordingMetaData : public TCRMetaData {
public:
  using TCRMetaData::CreateColumnsFields;
  using TCRMetaData::CreateConstraintColumnsFields;
  using TCRMetaData::CreateConstraintsFields;
  using TCRMetaData::CreateDatabasesFields;
  using TCRMetaData::CreateIndexColumnsFields;
  using TCRMetaData::CreateIndexesFields;
  using TCRMetaData::CreateMetaDataKindsFields;
  using TCRMetaData::CreateProcedureParametersFields;
  using TCRMetaData::CreateProceduresFields;
  using TCRMetaData::CreateRestrictionsFields;
  using TCRMetaData::CreateTablesFields;

  TRecordingRecordSet& Source() const { return static_cast<TRecordingRecordSet&>(*RecordSet); }

protected:
  std::unique_ptr<TCRRecordSet> CreateRecordSet() override { return TRecordingRecordSetClass::Instance().Create(); }
  TData* GetTables(const TStrValueStringList& restrictions) override {
    CreateTablesFields();
    OpenResult();
    MemDataHelper->InitRecord();
    MemDataHelper->SetFieldValue(2, Variant::FromAnsiString("main"));
    MemDataHelper->SetFieldValue(3, Variant::FromAnsiString(restrictions.GetValueByKey("TABLE_NAME")));
    MemDataHelper->SetFieldValue(4, Variant::FromAnsiString("TABLE"));
    MemDataHelper->AppendRecord();
    return FinishResult();
  }
  TData* GetColumns(const TStrValueStringList&) override {
    CreateColumnsFields();
    OpenResult();
    RecordSet->Open();
    RecordSetHelper->AllocBuffer();
    while (RecordSetHelper->NextRecord()) {
      MemDataHelper->InitRecord();
      CopyRecord({1, 2}, {4, 5});
      MemDataHelper->AppendRecord();
    }
    return FinishResult();
  }
};

class TRecordingMetaDataClass : public TCRMetaDataClass {
public:
  static const TRecordingMetaDataClass& Instance() {
    static const TRecordingMetaDataClass instance;
    return instance;
  }
  const char* ClassName() const override { return "TRecordingMetaData"; }
  std::unique_ptr<TCRMetaData> Create() const override { return Construct<TRecordingMetaData>(); }
};

inline std::unique_ptr<TRecordingMetaData> MakeMetaData() {
  std::unique_ptr<TCRMetaData> made = TRecordingMetaDataClass::Instance().Create();
  return std::unique_ptr<TRecordingMetaData>(static_cast<TRecordingMetaData*>(made.release()));
}

// An in-memory record list without source.
inline std::unique_ptr<TMemData> MakeMemData() { return TData::Create<TMemData>(); }

inline void TRecordingRecordSet::InternalInitFieldDescs() {
  TTestResult& result = Result();
  std::vector<TCRTableInfo*> tables;
  for (const auto& [name, alias] : result.Tables) {
    TCRTableInfo* table = GetTablesInfo()->FindByName(name);  // tables are kept across statements
    if (!table) {
      table = GetTablesInfo()->Add();
      table->SetTableName(name);
      table->SetTableAlias(alias);
    }
    tables.push_back(table);
  }
  std::vector<TFieldSpec> specs;
  for (const TTestColumn& column : result.Columns)
    specs.push_back({column.Name, column.Type, column.Length, column.Scale, false, column.Kind});
  DescribeFields(*this, specs);
  for (size_t i = 0; i < result.Columns.size(); ++i) {
    const TTestColumn& column = result.Columns[i];
    auto* field = static_cast<TCRFieldDesc*>(Fields->Items(int32_t(i)));
    field->DBType = column.DBType;
    field->DBLength = column.DBLength;
    field->DBScale = column.DBScale;
    field->IsAutoIncrement = column.AutoIncrement;
    field->ReadOnly = column.ReadOnly;
    if (column.ParentOf >= 0) field->SetParentField(Fields->Items(column.ParentOf));
    if (column.Table >= 0) field->TableInfo = tables[size_t(column.Table)];
  }
}

inline void TRecordingRecordSet::InternalFetch(TBlockHeader* block, bool, int32_t& rowsFetched) {
  ++Fetches;
  MostBlocks = std::max(MostBlocks, BlockManager->LiveBlockCount());
  if (Source || (Clones && !Clones->empty())) {
    std::recursive_mutex* lock = ClonesLock.get();
    SourceLockHeld = lock && !std::async(std::launch::async, [lock] {
                         if (!lock->try_lock()) return false;
                         lock->unlock();
                         return true;
                       }).get();
  }
  TTestResult& result = Result();
  TRecordingCommand& command = Cmd();
  rowsFetched = 0;
  while (rowsFetched < block->ItemCount) {
    if (command.Position >= result.Rows.size()) {
      command.State = cstFetched;
      break;
    }
    if (int32_t(command.Position) == result.FailAtRow) throw ECRError(5, "row read failed");
    uint8_t* record = BlockRecord(block, rowsFetched);
    InitRecord(record);
    CreateComplexFields(record, true);
    const std::vector<Variant>& row = result.Rows[command.Position];
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      TFieldDesc* field = Fields->Items(i);
      if (field->FieldKind != 0 || field->HasParent()) continue;
      PutFieldAsVariant(field, record, row[size_t(i)], true);
      // A fetched value is no change: no rollback copy stays, as an engine filling pieces leaves it.
      if (field->IsBlob())
        if (TBlob* blob = GetBlob(field, record)) blob->Commit();
      SetFieldMarked(field, record, false);
    }
    ++command.Position;
    ++rowsFetched;
  }
}

}  // namespace zbx::testing
