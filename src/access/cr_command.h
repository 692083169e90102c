// The engine-neutral SQL statement. Used by the data-access framework, the SQL engine and the Python binding.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "access/class_refs.h"
#include "access/cr_props.h"
#include "access/param_desc.h"
#include "foundation/sql_parser.h"

namespace zbx {

class AnsiStringBuilder;
class TCRCommand;
class TCRCommandClass;
class TCRConnection;
class TCRTransaction;
class TSQLiteCommand;

// Statement types of a command.
using TCRStatementType = uint8_t;
constexpr TCRStatementType stNotDetected = 0;
constexpr TCRStatementType stOther = 1;
constexpr TCRStatementType stSelect = 2;
constexpr TCRStatementType stEngineSpecific = 3;
constexpr TCRStatementType stInsert = 4;
constexpr TCRStatementType stUpdate = 5;
constexpr TCRStatementType stDelete = 6;
constexpr TCRStatementType stInsertReturning = 7;
constexpr TCRStatementType stUpdateReturning = 8;
constexpr TCRStatementType stSelectNoFrom = 13;
constexpr TCRStatementType stSelectInto = 14;

// Cursor states shared by commands and record sets (kept by the engine's command).
using TCursorState = uint8_t;
constexpr TCursorState cstInactive = 0;
constexpr TCursorState cstPrepared = 3;
constexpr TCursorState cstExecuted = 7;
constexpr TCursorState cstFetching = 8;
constexpr TCursorState cstFetched = 10;

// The class reference of the command family (the command classes' metaclass). One object per
// command class: the engine derives from the metaclass of its parent class, overrides Create
// (with Construct<TMyCommand>()) and the class operations it changes, and hands the object out
// from a static accessor. The class operations may call each other: they are virtual here.
class TCRCommandClass {
public:
  TCRCommandClass() = default;
  virtual ~TCRCommandClass() = default;
  TCRCommandClass(const TCRCommandClass&) = delete;
  TCRCommandClass& operator=(const TCRCommandClass&) = delete;

  // The metaclass of TCRCommand itself.
  static const TCRCommandClass& Base();

  virtual const char* ClassName() const { return "TCRCommand"; }
  // The virtual constructor: a new command of this class, without connection.
  virtual std::unique_ptr<TCRCommand> Create() const;
  // &TableInfoClassOf<TCRTableInfo>.
  virtual TCRTableInfoClass GetTableInfoClass() const;
  // &SQLInfoClassOf<TSQLInfo>.
  virtual TSQLInfoClass GetSQLInfoClass() const;
  // The engine's lexer class; "The TCRCommand.GetParserClass function must be overriden" here.
  virtual TSQLParserClass GetParserClass() const;
  // &ParamDescClassOf<TParamDesc>.
  virtual TParamDescClass GetParamDescClass() const;
  // &MapRulesClassOf<TCRMapRules>.
  virtual TCRMapRulesClass GetMapRulesClass() const;

protected:
  // Makes a T (which derives from TCRCommand and has a constructor taking TCRCommand::CreateKey)
  // that knows this metaclass as its class.
  template <class T>
  std::unique_ptr<TCRCommand> Construct() const;
};

// The engine-neutral SQL statement. It keeps the user's SQL text and the text that the engine
// executes (each parameter mark replaced by "?"), scans the marks into parameter descriptors and
// positions, detects the statement type, and runs batches (one execution per array row) through
// an auxiliary command inside a transaction or savepoint when the engine asks for one.
//
// Engines derive: constructors take the CreateKey that only a metaclass makes (so every command
// knows its class), and the engine overrides the abstract operations (GetPrepared, Execute,
// GetCursorState, SetCursorState, GetProcCallText) and what else it changes; a SetProp / GetProp
// override handles its own ids and passes the others on.
class TCRCommand {
public:
  class CreateKey {
  public:
    const TCRCommandClass& Class() const { return *class_; }

  private:
    friend class TCRCommandClass;
    explicit CreateKey(const TCRCommandClass& cls) : class_(&cls) {}
    const TCRCommandClass* class_;
  };

  explicit TCRCommand(CreateKey key);
  virtual ~TCRCommand();
  TCRCommand(const TCRCommand&) = delete;
  TCRCommand& operator=(const TCRCommand&) = delete;

  // The class this command was made as; its class operations answer for this object.
  const TCRCommandClass& ClassType() const { return *class_; }
  const char* ClassName() const { return class_->ClassName(); }
  // This command as a SQLite command, or null: a downcast without a search of the class tree
  // (the callers ask it several times per statement).
  virtual TSQLiteCommand* AsSQLiteCommand() noexcept { return nullptr; }
  const TSQLiteCommand* AsSQLiteCommand() const noexcept { return const_cast<TCRCommand*>(this)->AsSQLiteCommand(); }

  // A new SQL info of the class's SQL-info class over its parser class.
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  // Called after each parameter mark has been written to the builder.
  virtual void AfterParseParam(AnsiStringBuilder& builder, TSQLParser& parser, TParamDesc* param) {}
  // True keeps a mark followed by codeAfter (after codeBefore) as plain text.
  virtual bool IsParamMarkExcluded(LexemCode codeAfter, LexemCode codeBefore) { return false; }
  // Makes AuxCommand when there is none: a command of the connection's command class, sharing
  // the connection, with property 20 (prRawSQL) set.
  virtual void CreateAuxCommand();
  virtual std::string GetBatchSQL(int32_t iters, int32_t offset) { return SQL; }
  virtual int32_t GetBatchIters(int32_t iters) { return iters; }
  virtual bool NeedBatchTransaction() { return false; }
  virtual bool NeedBatchSavepoint() { return false; }
  // Runs the batch text through AuxCommand for `iters` rows from `offset`.
  virtual void ExecuteRange(int32_t iters, int32_t offset);
  // Cursor state 3; engines prepare first.
  virtual void Prepare();
  // Cursor state 0, and the auxiliary command unprepared when it is prepared.
  virtual void Unprepare();
  virtual bool GetPrepared();  // abstract
  virtual void Execute();      // abstract
  // Runs the statement (types 4 to 8) once per array row from `offset` for `iters` rows, through
  // the auxiliary command, inside the connection's own transaction: a transaction the batch starts
  // itself (NeedBatchTransaction) is committed after it and rolled back when it fails; in a
  // transaction that was already active the transaction's lock is held for the batch and a
  // savepoint "SAVEPOINT_BU_<16 hex digits>" (NeedBatchSavepoint) is set first and rolled back to
  // on failure. AfterExecute(false) runs before the failure passes on, AfterExecute(true) after
  // the lock is released.
  virtual void ExecuteBatch(int32_t iters, int32_t offset);
  virtual void ReleaseStatement() {}
  // Raises when the command's statement runs below the caller (a handler the statement runs
  // calls back): its owner (`owner`: "command", "record set") cannot `what` then. Nothing here.
  virtual void CheckNotRunning(std::string_view owner, std::string_view what) const {}
  virtual void SetConnection(TCRConnection* value) { Connection = value; }
  virtual void SetTransaction(TCRTransaction* value) {}
  virtual TCursorState GetCursorState();        // abstract
  virtual void SetCursorState(TCursorState value);  // abstract
  // Resets the statement type and batch range, keeps the text as UserSQL and scans it (unless
  // RawSQL) into SQL.
  virtual void SetSQL(std::string_view value);
  // The parameter scan: `sql` with each parameter mark replaced by "?" (or, without a list, by
  // renamePrefix + the name). With a list and ScanParams the list is rebuilt from the marks.
  virtual std::string ParseSQL(std::string_view sql, TParamDescs* params, std::string_view renamePrefix);
  virtual void DetectStatementType() { ScanStatementType(SQL); }
  // Sets StatementType from the first token of `sql`.
  virtual void ScanStatementType(std::string_view sql);
  // Statement types 4 to 8 (detected first when not yet).
  virtual bool IsValidBatchSQL();
  virtual std::string GetProcCallText(std::string_view procName);  // abstract
  // True for data-type codes below 34.
  virtual bool IsPlainDataType(DataType dataType) { return dataType < dtVariant; }
  // A new descriptor of the class's descriptor class, added to `params` (own Params for nullptr).
  virtual TParamDesc* AddParam(TParamDescs* params = nullptr);
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);
  // An engine interrupts its running statement here.
  virtual void BreakExec() {}

  TCRConnection* GetConnection() const { return Connection; }
  // The connection's SQL info, or (without a connection) the command's own.
  TSQLInfo& GetSQLInfo();
  TCRCommand* GetAuxCommand() const { return AuxCommand.get(); }
  // Appends a position item for a mark of the SQL text (1-based; endPos just after the mark).
  void AddParamPosition(std::string_view paramName, int32_t startPos, int32_t endPos, TParamDesc* param);

  std::unique_ptr<TSQLInfo> OwnSQLInfo;
  TCRCommand* ParentCommand = nullptr;  // not owned; set on an auxiliary command
  std::unique_ptr<TCRCommand> AuxCommand;
  TCRConnection* Connection = nullptr;  // not owned
  std::string SQL;
  std::string UserSQL;
  TCRStatementType StatementType = stNotDetected;
  TParamDescs Params;
  TDAParamsInfo ParamsInfo;
  // Called after an execution with true, or with false before the failure passes on.
  std::function<void(bool success)> AfterExecute;
  bool ScanParams = true;   // property 7
  bool RawSQL = false;      // property 20
  bool QuoteNames = false;  // property 21
  bool TrimFixedChar = false;
  bool EnableBCD = false;     // property 27
  bool EnableFmtBCD = false;  // property 28
  int32_t BatchIters = 1;     // property 96
  int32_t BatchOffset = 0;    // property 97
  int32_t BatchRowsDone = 0;  // property 91, counted by the engine
  // The place in Params of the parameter whose value the engine could not bind in the last
  // execution (a text that is no number for a number parameter, a NaN); -1 for none.
  int32_t UnboundParam = -1;
  bool Option31 = false;      // property 31
  // A command of the connection's own statements (ExecuteSQL: transactions, savepoints), not the
  // caller's.
  bool Internal = false;

private:
  const TCRCommandClass* class_;
};

template <class T>
std::unique_ptr<TCRCommand> TCRCommandClass::Construct() const {
  return std::unique_ptr<TCRCommand>(new T(TCRCommand::CreateKey(*this)));
}

}  // namespace zbx
