// The record set over a command: creation, the open / close cycle and the property bag.
#include "access/cr_record_set.h"

#include "access/cr_command.h"
#include "access/cr_connection.h"
#include "access/cr_errors.h"
#include "access/cr_tables_info.h"
#include "foundation/errors.h"
#include "foundation/marshal.h"
#include "foundation/number_text.h"
#include "typemap/map_rules.h"

namespace zbx {

// ---- TCRRecordSetClass ----------------------------------------------------------------------

std::unique_ptr<TCRRecordSet> TCRRecordSetClass::Create() const { RaiseAbstractError(); }

// ---- creation and destruction ---------------------------------------------------------------

TCRRecordSet::TCRRecordSet() = default;

// Destruction frees the mapped buffer through the noexcept release, so the destructor cannot throw
// from it.
TCRRecordSet::~TCRRecordSet() { ReleaseMappedBuffer(); }

// Safe to call more than once: an existing command is kept. CreateCommand is abstract here, so an
// engine override must set Command, which the assert checks; the map rules are then made by the
// factory that the command's class names.
void TCRRecordSet::CreateCommandObjects() {
  if (Command) return;
  CreateCommand();
  ZBX_ASSERT(Command != nullptr, "CRAccess");
  MapRules = Command->ClassType().GetMapRulesClass()();
}

void TCRRecordSet::CreateInternalObjects() {
  // The command first: its class names the table-info class.
  CreateCommandObjects();
  // The base objects come after the command and before the table info, which needs the command's
  // class.
  TMemData::CreateInternalObjects();
  TablesInfo.Own(std::make_unique<TCRTablesInfo>(Command->ClassType().GetTableInfoClass()));
}

void TCRRecordSet::FreeInternalObjects() {
  // Freed in reverse order of creation: the table info before the base objects.
  TablesInfo.Reset();
  TMemData::FreeInternalObjects();
}

void TCRRecordSet::CreateCommand() { RaiseAbstractError(); }

void TCRRecordSet::SetCommand(std::unique_ptr<TCRCommand> value) { Command = std::move(value); }

void TCRRecordSet::FreeMappedBuffer() { ReleaseMappedBuffer(); }

void TCRRecordSet::ReleaseMappedBuffer() noexcept {
  // Pointer and size are both reset, so InternalClose, FreeMappedBuffer and the destructor all
  // leave the record set showing no buffer.
  Marshal::FreeHGlobal(MappedBuffer);
  MappedBuffer = nullptr;
  MappedBufferSize = 0;
}

void TCRRecordSet::ShareDataWith(TData* source) {
  // Two record sets cannot both walk rows that are read over as they are walked.
  if (auto* src = dynamic_cast<TCRRecordSet*>(source); src && src->ReadsOverBlock())
    throw EInvalidOperation(
        "The record set cannot be a clone of a UniDirectional record set: each block of rows is read over the "
        "records of the one before");
  // Only when the source is a record set and this object became a clone does it take the source's
  // table info (borrowed, not owned), updating-table index, mapped-field flag and field-mark
  // layout, so both read the same rows the same way.
  TMemData::ShareDataWith(source);
  auto* src = dynamic_cast<TCRRecordSet*>(source);
  if (!src || !IsClone()) return;
  TablesInfo.Borrow(src->TablesInfo.Get());
  UpdatingTableIndex = src->UpdatingTableIndex;
  // The shared fields and layout: their mapping and mark bitmap.
  hasMappedFields_ = src->hasMappedFields_;
  FieldMarks = src->FieldMarks;
  FieldMarksOffset = src->FieldMarksOffset;
  markBytes_ = src->markBytes_;
}

// ---- command and connection -----------------------------------------------------------------

TCRConnection* TCRRecordSet::GetConnection() const { return Command ? Command->GetConnection() : nullptr; }

void TCRRecordSet::SetConnection(TCRConnection* value) {
  // Command is used without a null check: CreateCommandObjects must have run first.
  CheckHooks(THookCall::Change, "change its connection");
  Command->SetConnection(value);
}

void TCRRecordSet::SetTransaction(TCRTransaction* value) { Command->SetTransaction(value); }

void TCRRecordSet::SetSQL(std::string_view value) {
  CheckHooks(THookCall::Change, "change its text");
  Command->SetSQL(value);
}

// Afterwards IsQuery answers false until the command detects the statement type again.
void TCRRecordSet::ResetCommandState() {
  Command->ReleaseStatement();
  Command->SetCursorState(cstInactive);
  Command->StatementType = stNotDetected;
}

// Only a SELECT counts as a query, and Prepare sets Prepared only for queries.
bool TCRRecordSet::IsQuery() { return Command->StatementType == stSelect; }

bool TCRRecordSet::IsFetchedAll() {
  // Any other cursor state means rows may still be waiting on the server side.
  const TCursorState state = Command->GetCursorState();
  return state == cstInactive || state == cstFetched;
}

void TCRRecordSet::SetTrimFixedChar(bool value) {
  // The flag is kept in two places: the record set's buffers and the command that reads the
  // values.
  TMemData::SetTrimFixedChar(value);
  Command->TrimFixedChar = value;
}

bool TCRRecordSet::NeedConvertEOL() const {
  const TCRConnection* connection = GetConnection();
  return connection && connection->ConvertEOL;
}

// ---- prepare, open, close -------------------------------------------------------------------

void TCRRecordSet::InternalPrepare() { Command->Prepare(); }

void TCRRecordSet::InternalUnPrepare() { Command->Unprepare(); }

void TCRRecordSet::CheckStateChange(std::string_view what) {
  TMemData::CheckStateChange(what);
  // Clones skip the running-command check because the command belongs to the record set they were
  // cloned from.
  if (Command && !IsClone()) Command->CheckNotRunning("record set", what);
}

void TCRRecordSet::Prepare() {
  // A non-query statement is prepared on the command but leaves Prepared false, so a later Prepare
  // runs again.
  if (Prepared) return;
  CheckStateChange("prepare");
  try {
    TMemData::Prepare();
    if (IsQuery()) {
      InternalInitFields();
      Prepared = true;
    }
  } catch (...) {
    // On failure the flag is reset and the command unprepared; an error from unpreparing is
    // swallowed so the original one is rethrown.
    Prepared = false;
    try {
      InternalUnPrepare();
    } catch (...) {
    }
    throw;
  }
}

void TCRRecordSet::UnPrepare() {
  if (Prepared) CheckStateChange("unprepare");
  try {
    TMemData::UnPrepare();
  } catch (...) {
    // The table info is cleared whether the base unprepare succeeds or throws.
    ClearTablesInfo();
    throw;
  }
  ClearTablesInfo();
}

void TCRRecordSet::ForceUnPrepare() {
  // Skips the state check that UnPrepare makes.
  InternalUnPrepare();
  Prepared = false;
}

bool TCRRecordSet::IsBatchExecution(int32_t iterations, int32_t offset) const {
  // Example: iterations 1, offset 0 and a first parameter with array size 3 is a batch; iterations
  // 1, offset 0 and no parameters is a single run.
  return iterations != 1 || offset != 0 ||
         (Command->Params.Count() > 0 && Command->Params.GetItem(0)->GetArraySize() >= 2);
}

void TCRRecordSet::ExecCommand(int32_t iterations, int32_t offset) {
  CheckHooks(THookCall::Change, "run its statement");
  if (IsBatchExecution(iterations, offset)) {
    Command->ExecuteBatch(iterations, offset);
  } else {
    // A single run resets the command's batch properties so the values of an earlier batch do not
    // carry over.
    Command->SetProp(prBatchIters, Variant::FromInteger(1));
    Command->SetProp(prBatchOffset, Variant::FromInteger(0));
    Command->Execute();
  }
  BreakRequested = false;
}

void TCRRecordSet::ExecuteAndOpen(bool disableInitFields) {
  // The command's stored batch settings are used only when they describe a batch; otherwise a
  // single run.
  if (IsBatchExecution(Command->BatchIters, Command->BatchOffset))
    ExecCommand(Command->BatchIters, Command->BatchOffset);
  else
    ExecCommand(1, 0);
  // Reopen passes disableInitFields as true, so it describes fields only when DescribeOnReopen
  // answers true, and then only if the set is unprepared or NeedsFieldDescs asks.
  if ((!disableInitFields || DescribeOnReopen()) && (!Prepared || NeedsFieldDescs())) CheckFieldDescs();
  // An updating table named while closed, or whose fields were described anew, is looked up
  // among the statement's tables now.
  if (updatingTablePending_) {
    ResolveUpdatingTable();
    DetectIdentityField();
    updatingTablePending_ = false;
  }
  if (FetchAllFlag)
    FetchAll();
  else
    Fetch(false);
}

void TCRRecordSet::InternalOpen(bool disableInitFields) {
  // The flags are reset before running, so a reopen starts with no rows read and no end reached.
  BreakRequested = false;
  AllRowsFetched = false;
  Eof = false;
  try {
    ExecuteAndOpen(disableInitFields);
    // Rows arrive in the cursor's order: a sorted record set orders them once all are read.
    if (GetSortColumnCount() > 0) SortItems();
  } catch (...) {
    try {
      // Rollback: an unprepared set releases its statement, and a cursor that got as far as
      // executed drops back to prepared or inactive. Secondary errors are swallowed.
      if (!Prepared) InternalUnPrepare();
      if (Command->GetCursorState() >= cstExecuted) Command->SetCursorState(Prepared ? cstPrepared : cstInactive);
    } catch (...) {
    }
    throw;
  }
}

void TCRRecordSet::InternalClose() {
  AllRowsFetched = false;
  FreeMappedBuffer();
}

void TCRRecordSet::InitData() {
  TMemData::InitData();
  viewBlock_ = nullptr;
  viewRows_ = 0;
}

void TCRRecordSet::FreeData() {
  // The view pointer is cleared before the base frees the rows.
  viewBlock_ = nullptr;
  viewRows_ = 0;
  TMemData::FreeData();
}

void TCRRecordSet::Reopen() {
  if (IsClone()) return;
  CheckStateChange("reopen");
  // The cursor steps back to prepared so the statement runs again without being prepared again.
  if (Command->GetCursorState() > cstPrepared) Command->SetCursorState(cstPrepared);
  FreeData();
  try {
    InternalOpen(true);
    // A filter renumbers the freshly read records.
    if (HasRecordFilter()) RenumberRecords();
  } catch (...) {
    // The rows are gone and the fields may be described for another statement (a filter or a sort
    // naming a column no longer there): the record set is left closed, as a failed Open leaves it.
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

// ---- property bag ---------------------------------------------------------------------------

bool TCRRecordSet::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prUniDirectional: {
      // Switching off is allowed at any time; switching on also forces FetchAll off.
      const bool on = PropBool(value);
      // The rows held, their cached changes and the clones reading them would be read over.
      if (on && !UniDirectional && Active)
        throw EInvalidOperation(
            "The record set cannot switch UniDirectional on while it is open: each block of rows would be read over "
            "the records of the one before");
      UniDirectional = on;
      if (UniDirectional) FetchAllFlag = false;
      return true;
    }
    case prFetchRows: {
      // The block manager takes a 16-bit capacity, and 0 would fetch nothing.
      const int32_t rows = PropInt32(value);
      // Example: 0 or 70000 raises the range error; 100 is stored.
      if (rows < 1 || rows > 65535) throw ERangeError("Range check error");
      // An unchanged count keeps the mapped buffer; a new count frees it first.
      if (rows == FetchRows) return true;
      FreeMappedBuffer();
      FetchRows = rows;
      return true;
    }
    case prFetchAll:
      // While FetchAllLocked is set, the value is ignored without error; FetchAll can never become
      // true while UniDirectional is on.
      if (!FetchAllLocked) FetchAllFlag = PropBool(value) && !UniDirectional;
      return true;
    case prKeepLongStrings: SetPropField(KeepLongStrings, value); return true;
    case prInlineValues: SetPropField(InlineValues, value); return true;
    case prIndexFieldNames: {
      const std::string text = PropString(value);
      // Names are checked only when the text is non-empty after trimming, so an empty text clears
      // them without a check.
      if (!TrimControlChars(text).empty()) CheckIndexFieldNames();
      SetIndexFieldNames(text);
      return true;
    }
    case prRefreshByQuery: SetPropField(RefreshByQuery, value); return true;
    case prFetchAllLocked: SetPropField(FetchAllLocked, value); return true;
    case prFieldsOrigin: SetPropField(FieldsOrigin, value); return true;
    case prDefaultValues: SetPropField(DefaultValues, value); return true;
    case prFieldOriginMode: SetPropField(FieldOriginMode, value); return true;
    case prReserved41: return true;
    case prEncryptedFields: SetPropField(EncryptedFields, value); return true;
    case prFullRefresh: SetPropField(FullRefresh, value); return true;
    case prOption85: SetPropField(Option85, value); return true;
    case prKeyFields:
      SetPropField(KeyFields, value);
      // KeyFields passes true to DropFieldCaches, the updating table passes false.
      DropFieldCaches(true);
      return true;
    case prUpdatingTable:
      SetPropField(UpdatingTable, value);
      updatingTableNamed_ = true;
      DropFieldCaches(false);
      // The old index and identity field no longer apply. An open set resolves the table now; a
      // closed one is resolved in ExecuteAndOpen after the fields are described.
      UpdatingTableIndex = -1;
      IdentityField = nullptr;
      if (Active) {
        updatingTablePending_ = false;
        ResolveUpdatingTable();
        DetectIdentityField();
      } else {
        updatingTablePending_ = true;
      }
      return true;
    case prPrefetchedFields: SetPropField(PrefetchedFields, value); return true;
    case prReleaseLoadedValues: SetPropField(ReleaseLoadedValues, value); return true;
    case prFieldMarks: SetPropField(FieldMarks, value); return true;
    default:
      // Unknown identifiers end in the internal error and never return.
      RaiseInvalidProp("TCRRecordSet.SetProp", prop);
  }
}

bool TCRRecordSet::GetProp(TPropId prop, Variant& value) {
  // Only nine identifiers can be read back. Settable ones such as prFetchRows or prUniDirectional
  // raise here.
  value.Clear();
  switch (prop) {
    case prFetchAll: value = PropValue(FetchAllFlag); return true;
    case prRefreshByQuery: value = PropValue(RefreshByQuery); return true;
    case prFieldsOrigin: value = PropValue(FieldsOrigin); return true;
    case prDefaultValues: value = PropValue(DefaultValues); return true;
    case prFieldOriginMode: value = PropValue(FieldOriginMode); return true;
    case prFullRefresh: value = PropValue(FullRefresh); return true;
    case prOption85: value = PropValue(Option85); return true;
    case prKeyFields: value = PropValue(KeyFields); return true;
    case prFieldMarks: value = PropValue(FieldMarks); return true;
    default:
      RaiseInvalidProp("TCRRecordSet.GetProp", prop);
  }
}

}  // namespace zbx
