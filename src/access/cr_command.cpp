// The code of cr_command.h: the engine-neutral SQL statement. Used by the data-access framework, the SQL engine and
// the Python binding.
#include "access/cr_command.h"

#include <cinttypes>
#include <cstdio>

#include "access/cr_connection.h"
#include "access/cr_errors.h"
#include "access/cr_tables_info.h"
#include "access/cr_transaction.h"
#include "access/sql_info.h"
#include "typemap/map_rules.h"

namespace zbx {

// ---- TCRCommandClass ----------------------------------------------------------------------

const TCRCommandClass& TCRCommandClass::Base() {
  // Built on first call and kept for the program's life; commands made through it report this
  // object as their ClassType.
  static const TCRCommandClass base;
  return base;
}

// Construct hands this metaclass to the new command, so a derived metaclass that does not override
// Create still yields a TCRCommand whose class operations are the derived ones.
std::unique_ptr<TCRCommand> TCRCommandClass::Create() const { return Construct<TCRCommand>(); }

TCRTableInfoClass TCRCommandClass::GetTableInfoClass() const { return &TableInfoClassOf<TCRTableInfo>; }

TSQLInfoClass TCRCommandClass::GetSQLInfoClass() const { return &SQLInfoClassOf<TSQLInfo>; }

TSQLParserClass TCRCommandClass::GetParserClass() const {
  // The base has no lexer, so every engine metaclass must override this: CreateSQLInfo, the
  // parameter scan and ScanStatementType all call it.
  RaiseFunctionNotOverridden("TCRCommand.GetParserClass");
}

TParamDescClass TCRCommandClass::GetParamDescClass() const { return &ParamDescClassOf<TParamDesc>; }

TCRMapRulesClass TCRCommandClass::GetMapRulesClass() const { return &MapRulesClassOf<TCRMapRules>; }

// ---- TCRCommand ---------------------------------------------------------------------------

TCRCommand::TCRCommand(CreateKey key) : class_(&key.Class()) {}

TCRCommand::~TCRCommand() {
  // The auxiliary command goes first; it points back to this command through ParentCommand.
  AuxCommand.reset();
  Params.Clear();
  ParamsInfo.Clear();
  OwnSQLInfo.reset();
}

std::unique_ptr<TSQLInfo> TCRCommand::CreateSQLInfo() {
  // Both the SQL-info factory and the parser class come from the metaclass, so an engine that
  // overrides either changes what a connectionless command builds.
  return ClassType().GetSQLInfoClass()(ClassType().GetParserClass());
}

TSQLInfo& TCRCommand::GetSQLInfo() {
  // With a connection, OwnSQLInfo is neither made nor used; without one it is made once and kept.
  if (Connection) return Connection->GetSQLInfo();
  if (!OwnSQLInfo) OwnSQLInfo = CreateSQLInfo();
  return *OwnSQLInfo;
}

void TCRCommand::CreateAuxCommand() {
  // An existing auxiliary command is reused by later batches, so its preparation survives between
  // them.
  if (AuxCommand) return;
  // The auxiliary command's class comes from the connection, not from this command's metaclass, so
  // a connection is required.
  ZBX_ASSERT(Connection != nullptr, "CRAccess");
  std::unique_ptr<TCRCommand> aux = Connection->ClassType().GetCommandClass().Create();
  aux->ParentCommand = this;
  aux->SetConnection(Connection);
  // Raw SQL makes the SetSQL in ExecuteRange take the batch text as is, with no second parameter
  // scan rebuilding the auxiliary command's own Params.
  aux->SetProp(prRawSQL, Variant::FromBoolean(true));
  aux->TrimFixedChar = TrimFixedChar;
  AuxCommand = std::move(aux);
}

void TCRCommand::ExecuteRange(int32_t iters, int32_t offset) {
  ZBX_ASSERT(AuxCommand != nullptr, "CRAccess");
  std::string text = GetBatchSQL(iters, offset);
  AuxCommand->SetSQL(text);
  // The range is set after SetSQL because SetSQL resets BatchIters to 1 and BatchOffset to 0;
  // earlier values would be lost. BatchRowsDone restarts at 0 for the engine to count this run.
  AuxCommand->BatchIters = iters;
  AuxCommand->BatchOffset = offset;
  AuxCommand->BatchRowsDone = 0;
  AuxCommand->Execute();
}

void TCRCommand::Prepare() { SetCursorState(cstPrepared); }

void TCRCommand::Unprepare() {
  SetCursorState(cstInactive);
  if (AuxCommand && AuxCommand->GetPrepared()) AuxCommand->Unprepare();
}

// These abstract operations raise in the base; each engine overrides them.
bool TCRCommand::GetPrepared() { RaiseAbstractError(); }

void TCRCommand::Execute() { RaiseAbstractError(); }

TCursorState TCRCommand::GetCursorState() { RaiseAbstractError(); }

void TCRCommand::SetCursorState(TCursorState) { RaiseAbstractError(); }

std::string TCRCommand::GetProcCallText(std::string_view) { RaiseAbstractError(); }

void TCRCommand::ExecuteBatch(int32_t iters, int32_t offset) {
  if (!IsValidBatchSQL()) throw Exception("The SQL statement is not allowable for a bulk operation");
  // The sum is taken in 64 bits so large counts cannot wrap. Example: array size 10, offset 8,
  // iters 3 gives 11 > 10 and raises. Without parameters only the signs are checked.
  if (iters < 0 || offset < 0 ||
      (Params.Count() > 0 && int64_t{iters} + offset > Params.GetItem(0)->GetArraySize()))
    throw Exception("Invalid batch parameters count");
  CreateAuxCommand();
  TCRTransaction* transaction = Connection->GetInternalTransaction();
  // Read before a possible StartTransaction: it decides whether the batch commits its own
  // transaction or works under a savepoint in the caller's.
  bool wasActive = transaction->Active;
  std::unique_lock<std::recursive_mutex> lock(transaction->LockObject, std::defer_lock);
  // The transaction's lock is taken only for a transaction that was already active.
  if (wasActive) lock.lock();

  std::string savepoint;
  if (NeedBatchTransaction() && !transaction->Active) transaction->StartTransaction();
  if (NeedBatchSavepoint() && wasActive && transaction->Active) {
    char id[17];
    // The name comes from this object's address as 16 zero-padded upper-case hex digits (17 bytes
    // with the terminator), so batches of different commands get different savepoints.
    std::snprintf(id, sizeof id, "%016" PRIX64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
    savepoint = std::string("SAVEPOINT_BU_") + id;
    transaction->Savepoint(savepoint);
  }
  try {
    ExecuteRange(iters, offset);
    // Only a transaction this batch started is committed here.
    if (transaction->Active && !wasActive) transaction->Commit();
  } catch (...) {
    // A savepoint rollback undoes just the batch inside the caller's transaction; an own
    // transaction is rolled back whole; a caller's transaction without a savepoint is left alone.
    if ((NeedBatchTransaction() || NeedBatchSavepoint()) && transaction->Active) {
      // The batch's own failure is the one reported.
      try {
        if (!savepoint.empty()) {
          transaction->RollbackToSavepoint(savepoint);
        } else if (!wasActive) {
          transaction->Rollback();
        }
      } catch (...) {
      }
    }
    // The lock, if held, is released by unique_lock as the exception leaves.
    if (AfterExecute) AfterExecute(false);
    throw;
  }
  // Released explicitly so that AfterExecute(true) runs without the transaction's lock.
  if (lock.owns_lock()) lock.unlock();
  if (AfterExecute) AfterExecute(true);
}

bool TCRCommand::IsValidBatchSQL() {
  if (StatementType == stNotDetected) DetectStatementType();
  // Insert, update, delete and their RETURNING forms are the contiguous codes 4 to 8.
  return StatementType >= stInsert && StatementType <= stUpdateReturning;
}

TParamDesc* TCRCommand::AddParam(TParamDescs* params) {
  std::unique_ptr<TParamDesc> param = ClassType().GetParamDescClass()();
  param->Command = this;
  TParamDesc* raw = param.get();
  (params ? *params : Params).Add(std::move(param));
  return raw;
}

void TCRCommand::AddParamPosition(std::string_view paramName, int32_t startPos, int32_t endPos, TParamDesc* param) {
  TDAParamInfo* info = ParamsInfo.AddItem();
  info->ParamName = paramName;
  info->StartPosition = startPos;
  info->EndPosition = endPos;
  info->Param = param;
}

bool TCRCommand::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prAutoCommitFlag:
    case prReserved29:
    case prReserved49:
    case prBatchRowsDone:
    case prReserved92:
    case prReserved95:
      // These ids are accepted and ignored; BatchRowsDone is counted by the engine, not set.
      return true;
    case prScanParams: {
      bool scan = PropBool(value);
      if (scan != ScanParams) {
        ScanParams = scan;
        // Turning the scan on rescans UserSQL and rebuilds Params; turning it off keeps the
        // current list and text.
        if (scan && !UserSQL.empty()) SQL = ParseSQL(UserSQL, &Params, "");
      }
      return true;
    }
    case prRawSQL: SetPropField(RawSQL, value); return true;
    case prQuoteNames: SetPropField(QuoteNames, value); return true;
    case prEnableBCD: SetPropField(EnableBCD, value); return true;
    case prEnableFmtBCD: SetPropField(EnableFmtBCD, value); return true;
    case prOption31: SetPropField(Option31, value); return true;
    case prBatchIters: SetPropField(BatchIters, value); return true;
    case prBatchOffset: SetPropField(BatchOffset, value); return true;
    // Ids unknown here raise; a derived SetProp handles its own ids before passing the rest on.
    default: RaiseInvalidProp("TCRCommand.SetProp", prop);
  }
}

bool TCRCommand::GetProp(TPropId prop, Variant& value) {
  // Cleared first, so the caller never sees an earlier value.
  value.Clear();
  switch (prop) {
    case prScanParams: value = PropValue(ScanParams); return true;
    case prRawSQL: value = PropValue(RawSQL); return true;
    case prQuoteNames: value = PropValue(QuoteNames); return true;
    // Reserved ids answer fixed values.
    case prReserved29: value = PropValue(true); return true;
    case prOption31: value = PropValue(Option31); return true;
    case prReserved32:
    case prReserved40:
    case prReserved95:
      value = PropValue(false);
      return true;
    case prReserved49: value = PropValue(int32_t{2}); return true;
    case prBatchRowsDone: value = PropValue(BatchRowsDone); return true;
    case prReserved92: value = PropValue(int32_t{0}); return true;
    default: RaiseInvalidProp("TCRCommand.GetProp", prop);
  }
}

}  // namespace zbx
