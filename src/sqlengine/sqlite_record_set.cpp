// The SQLite record set: creation, the property bag, execution, fetching and the values of the
// codes the base does not know (the field description is in sqlite_record_set_fields.cpp).
#include "sqlengine/sqlite_record_set.h"

#include <algorithm>
#include <cstring>

#include "access/cr_tables_info.h"
#include "foundation/ascii_text.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/shared_object.h"
#include "foundation/sql_timestamp.h"
#include "foundation/variant.h"
#include "sqlengine/lite_vector.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_connection.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {

// ---- classes --------------------------------------------------------------------------------

const TLiteDataTypeClass& TLiteDataTypeClass::Instance() {
  // A function-local static: the one instance is built on the first call and every later call
  // returns the same object.
  static const TLiteDataTypeClass instance;
  return instance;
}

// True only for the five vector codes; the record set asks this to route vector fields to its own
// slot handling instead of the base's.
bool TLiteDataTypeClass::IsVectorType(DataType dataType) {
  return dataType == dtVectorFloat16 || dataType == dtVectorFloat32 || dataType == dtVectorInt8 ||
         dataType == dtVectorUInt8 || dataType == dtVectorBit;
}

bool TLiteDataTypeClass::IsBlobOrObjectType(DataType dataType) const {
  // Vector codes count as blob-or-object types here, so code asking the class treats vector fields
  // as it treats the base's blob and object types.
  return TDataTypeClass::IsBlobOrObjectType(dataType) || IsVectorType(dataType);
}

const TSQLiteRecordSetClass& TSQLiteRecordSetClass::Instance() {
  static const TSQLiteRecordSetClass instance;
  return instance;
}

std::unique_ptr<TCRRecordSet> TSQLiteRecordSetClass::Create() const { return Construct<TSQLiteRecordSet>(); }

// ---- creation -------------------------------------------------------------------------------

TSQLiteRecordSet::TSQLiteRecordSet() {
  // Rows are read in blocks: InternalFetch reads at most FetchRows rows (25 here) or the block's
  // item count, whichever is smaller, per call.
  FetchAllFlag = false;
  FetchRows = 25;
}

void TSQLiteRecordSet::CreateCommand() { SetCommand(TSQLiteCommandClass::Instance().Create()); }

void TSQLiteRecordSet::SetCommand(std::unique_ptr<TCRCommand> value) {
  TCRRecordSet::SetCommand(std::move(value));
  // The cast gives null when the command is not a TSQLiteCommand; the methods below that
  // dereference LiteCommand without a check need it to be one.
  LiteCommand = dynamic_cast<TSQLiteCommand*>(Command.get());
}

TSQLiteConnection* TSQLiteRecordSet::GetLiteConnection() const {
  return LiteCommand ? LiteCommand->GetLiteConnection() : nullptr;
}

// ---- property bag ---------------------------------------------------------------------------

bool TSQLiteRecordSet::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    // Each property this class knows is stored in its own field and reported as handled; any other
    // goes to the base class, whose result tells whether it was handled.
    case prFieldsAsLiterals: SetPropField(FieldsAsLiterals, value); return true;
    case prUnsizedTextAsString: SetPropField(UnsizedTextAsString, value); return true;
    case prDetectTypesFromValues: SetPropField(ValueTypeDetection, value); return true;
    case prAutoIncrementType: SetPropField(AutoIncrementType, value); return true;
    default: return TCRRecordSet::SetProp(prop, value);
  }
}

bool TSQLiteRecordSet::GetProp(TPropId prop, Variant& value) {
  switch (prop) {
    case prUnsizedTextAsString: value = PropValue(UnsizedTextAsString); return true;
    case prDetectTypesFromValues: value = PropValue(ValueTypeDetection); return true;
    case prAutoIncrementType: value = PropValue(AutoIncrementType); return true;
    default: return TCRRecordSet::GetProp(prop, value);
  }
}

// ---- statement ------------------------------------------------------------------------------

void TSQLiteRecordSet::InternalPrepare() {
  // Reset before preparing, so a reprepare count recorded for an earlier statement is not compared
  // with the new statement's count in PreparedAgain.
  describedReprepares_ = -1;
  TCRRecordSet::InternalPrepare();
  TSQLiteCommand& command = *LiteCommand;
  sqlite3_stmt* statement = command.GetStatement();
  const bool columns =
      statement && command.GetLiteConnection()->API->sqlite3_column_count(statement) > 0;
  command.ResultKind = columns || command.RowsReturningPragma ? 2 : 1;
}

bool TSQLiteRecordSet::PreparedAgain() const {
  // True when a connection and a statement exist and SQLite's reprepare count for the statement
  // differs from the one recorded when the fields were described.
  const TSQLiteConnection* connection = GetLiteConnection();
  sqlite3_stmt* statement = LiteCommand->GetStatement();
  return connection != nullptr && statement != nullptr &&
         connection->API->Reprepares(statement) != describedReprepares_;
}

// One entry per result column: its name and declared type joined by a NUL byte, a missing name or
// type taken as empty, so a column "a" declared INT gives "a\0INT".
std::vector<std::string> TSQLiteRecordSet::StatementColumns() const {
  std::vector<std::string> columns;
  const TSQLiteConnection* connection = GetLiteConnection();
  sqlite3_stmt* statement = LiteCommand->GetStatement();
  if (connection == nullptr || statement == nullptr) return columns;
  const int count = connection->API->sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    const char* name = connection->API->sqlite3_column_name(statement, i);
    const char* declared = connection->API->sqlite3_column_decltype(statement, i);
    // The NUL keeps name and type apart: a column "ab" with no declared type and a column "a"
    // declared "b" give different entries.
    columns.push_back(std::string(name ? name : "") + '\0' + (declared ? declared : ""));
  }
  return columns;
}

bool TSQLiteRecordSet::DescribeOnReopen() {
  // The fields are described again only when the statement was prepared again and its columns
  // changed; otherwise they are kept.
  if (!PreparedAgain()) return false;
  if (StatementColumns() != describedColumns_) return true;
  // Prepared again with the columns described: the fields stand.
  describedReprepares_ = GetLiteConnection()->API->Reprepares(LiteCommand->GetStatement());
  return false;
}

bool TSQLiteRecordSet::IsQuery() { return LiteCommand->ResultKind != rkNoColumns && TCRRecordSet::IsQuery(); }

void TSQLiteRecordSet::InternalClose() {
  TSQLiteCommand& command = *LiteCommand;
  // The command's pending rows are reset before the base closes the record set.
  command.ResetRows();
  TCRRecordSet::InternalClose();
  // A record set that is not kept prepared also releases the statement that was prepared for this
  // open.
  if (!Prepared) InternalUnPrepare();
}

void TSQLiteRecordSet::ExecCommand(int32_t iterations, int32_t offset) {
  TSQLiteCommand& command = *LiteCommand;
  CheckHooks(THookCall::Change, "run its statement");
  command.CheckNotRunning("record set", "run its statement");
  // The formats are taken again from the connection on each run, so parameters bound during this
  // execution follow the connection's current date and time formats.
  command.InitDateTimeFormats();
  // True only for "-" and ":" separators with the "yyyy-mm-dd" date format; a connection date
  // format "dd.mm.yyyy" gives the separator "." and false.
  IsoDateFormats = command.DateSeparator == '-' && command.TimeSeparator == ':' && command.DateFormat == "yyyy-mm-dd";
  command.ExecutingFromRecordSet = true;
  bool preparedHere = false;
  // Runs on both success and failure: clears the executing flag, then calls AfterExecute, when
  // set, inside a hook scope with the outcome.
  const auto finish = [&](bool success) {
    command.ExecutingFromRecordSet = false;
    if (!command.AfterExecute) return;
    // The record set is not described or read yet (while it opens), or its rows are replaced.
    THookScope hook(*this, "AfterExecute", true);
    command.AfterExecute(success);
  };
  try {
    // A prepared record set prepares again after a disconnect finalized its statement.
    if (!Prepared || !command.GetPrepared()) {
      InternalPrepare();
      // True only when the record set itself is not marked prepared, so a statement prepared just
      // for this run is released again after it.
      preparedHere = !Prepared;
    }
    TCRRecordSet::ExecCommand(iterations, offset);
    // With result columns the cursor is fetched when the first step already returned SQLITE_DONE,
    // and executed when a row is waiting to be read.
    if (command.ResultKind == rkColumns) command.SetCursorState(command.LastStepResult == SQLITE_DONE ? cstFetched : cstExecuted);
    else if (preparedHere)
      InternalUnPrepare();
  } catch (...) {
    // Errors while releasing the statement are swallowed, so the exception of the run itself is
    // the one rethrown.
    try {
      if (preparedHere) InternalUnPrepare();
    } catch (...) {
    }
    finish(false);
    throw;
  }
  finish(true);
}

void TSQLiteRecordSet::SetToEnd() {
  CheckHooks(THookCall::Move, "move");
  // Every remaining row is read before the position moves past the last one.
  FetchAll();
  TMemData::SetToEnd();
}

bool TSQLiteRecordSet::Fetch(bool fetchBack) {
  // Once the command reports its pending rows lost, each fetch fails with SQLITE_MISUSE and the
  // command's reason.
  if (LiteCommand != nullptr && LiteCommand->RowsLost())
    throw ESQLiteError(SQLITE_MISUSE, std::string("The rows not read yet are lost: ") + LiteCommand->RowsLostReason());
  return TCRRecordSet::Fetch(fetchBack);
}

bool TSQLiteRecordSet::IsFetchedAll() {
  // Lost rows are never reported as all fetched, so callers do not take a cut-off result for a
  // complete one.
  return !(LiteCommand != nullptr && LiteCommand->RowsLost()) && TCRRecordSet::IsFetchedAll();
}

void TSQLiteRecordSet::InitFields() {
  // The flag is cleared on both the normal and the exception path.
  InInitFields = true;
  try {
    TCRRecordSet::InitFields();
  } catch (...) {
    InInitFields = false;
    throw;
  }
  InInitFields = false;
}

// ---- fetching -------------------------------------------------------------------------------

void TSQLiteRecordSet::ClearFields() {
  // Invalidated so the row reader is built again from the new fields on the next fetch.
  rowReaderValid_ = false;
  TCRRecordSet::ClearFields();
}

void TSQLiteRecordSet::CalcRecordLayout() {
  // A new record layout moves field offsets, so the row reader must be rebuilt.
  rowReaderValid_ = false;
  TCRRecordSet::CalcRecordLayout();
}

// Built once per field layout with describedAsLiterals_, but BeginBlock runs on every call, once
// for each block fetched.
const TLiteRowReader& TSQLiteRecordSet::RowReader() {
  if (!rowReaderValid_) {
    rowReader_.Build(*this, describedAsLiterals_);
    rowReaderValid_ = true;
  }
  rowReader_.BeginBlock(*this);
  return rowReader_;
}

void TSQLiteRecordSet::InternalFetch(TBlockHeader* block, bool, int32_t& rowsFetched) {
  rowsFetched = 0;
  TSQLiteCommand& command = *LiteCommand;
  command.AllocBindBuffers();
  const TLiteRowReader& reader = RowReader();
  TSQLiteConnection& connection = *command.GetLiteConnection();
  sqlite3_stmt* statement = command.GetRowStatement();
  // With FetchRows 25 and a block of 10 items, 10 rows are read.
  const int32_t rows = std::min<int32_t>(FetchRows, block->ItemCount);
  const int64_t stride = BlockManager->ItemSize();
  // Padding and field marks after the null indicators start cleared.
  const size_t tail = RecordSize > FieldMarksOffset ? size_t(RecordSize - FieldMarksOffset) : 0;
  uint8_t* record = BlockRecord(block, 0);
  std::vector<TFieldDesc*>& longValueFields = longValueFields_;
  longValueFields.clear();
  // Only with lazy long values are the stored blob fields holding value objects collected; their
  // slots are set to null in each record below.
  if (LazyLongValues && HasComplexFields)
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      TFieldDesc* f = Fields->Items(i);
      if (f && IsStoredField(f) && f->HasValueObject() && f->IsBlob()) longValueFields.push_back(f);
    }
  // Each pass reads the row the statement stands on, then steps, so the statement must stand on a
  // row when this is called.
  for (int32_t count = 1;; ++count, record += stride) {
    if (HasComplexFields) {
      CreateComplexFields(record, !LazyLongValues);
      if (LazyLongValues)
        for (TFieldDesc* f : longValueFields) StorePtr<TSharedObject>(record + f->DataOffset, nullptr);
    }
    if (tail) std::memset(record + FieldMarksOffset, 0, tail);
    // Counts this row before it is read, so a read that fails still counts it.
    rowsFetched = count;
    try {
      reader.Read(record);
    } catch (...) {
      // A failed read gives up the remaining rows before the error goes on.
      command.AbandonRows();
      throw;
    }
    const int rc = command.StepStatement(statement);
    // The last row was read: the cursor is fetched, and read-back ends here unless it is held for
    // EndReadBack to decide.
    if (rc == SQLITE_DONE) {
      command.SetCursorState(cstFetched);
      if (!HoldReadBack) command.ReadBackDone();
      return;
    }
    // Any code other than SQLITE_ROW and SQLITE_DONE goes through the connection's check; when
    // that throws, the remaining rows are abandoned.
    if (rc != SQLITE_ROW) {
      try {
        connection.Check(rc);
      } catch (...) {
        command.AbandonRows(true);
        throw;
      }
    }
    // The block is full; the statement stays on the next row for the next call.
    if (count >= rows) return;
  }
}

bool TSQLiteRecordSet::ReadBackHeld() const { return LiteCommand != nullptr && LiteCommand->ReadBackPending(); }

void TSQLiteRecordSet::EndReadBack(bool keep) {
  // Without pending read-back nothing is done; keep finishes it, otherwise the rows are abandoned.
  if (!ReadBackHeld()) return;
  if (keep)
    LiteCommand->ReadBackDone();
  else
    LiteCommand->AbandonRows();
}

// ---- values ---------------------------------------------------------------------------------

bool TSQLiteRecordSet::GetNull(TFieldDesc* field, uint8_t* recBuf) {
  EnsureRecordLoaded(recBuf, false);
  // A top-level vector field is null when its slot holds no vector or the vector reports null;
  // nested fields use the base rule.
  if (!field->HasParent() && TLiteDataTypeClass::IsVectorType(StoredType(field))) {
    const auto* vector = LoadPtr<TCRVector>(recBuf + field->DataOffset);
    return !vector || vector->GetIsNull();
  }
  return TCRRecordSet::GetNull(field, recBuf);
}

namespace {

// The base code of a slot of the engine's own codes: auto-increment values are signed 32-bit
// integers, a TIME column's values (252) SQL timestamps of day 0.
DataType BaseSlotType(DataType dataType) {
  // dtAutoInc maps to dtInt32 and dtInternal252 to dtSQLTimeStamp; every other code passes
  // unchanged.
  return dataType == dtAutoInc ? dtInt32 : dataType == dtInternal252 ? dtSQLTimeStamp : dataType;
}

}  // namespace

void TSQLiteRecordSet::GetDataAsVariant(const void* dataPtr, uint16_t dataLen, DataType dataType,
                                        uint16_t subDataType, bool hasParent, bool fixed, Variant& value,
                                        bool useRollback) {
  if (TLiteDataTypeClass::IsVectorType(dataType)) {
    const auto* vector = LoadPtr<TCRVector>(dataPtr);
    // A vector value is read as its text in a string variant.
    value = !vector || vector->GetIsNull() ? Variant::Null() : Variant::FromAnsiString(vector->GetAsString());
  } else if (dataType == dtSQLTimeStampOffset) {
    // With its offset (the base reads the timestamp without it).
    TSQLTimeStampOffset stamp;
    // The slot's bytes are copied whole into the offset timestamp.
    std::memcpy(&stamp, dataPtr, sizeof stamp);
    value = VarSQLTimeStampOffsetCreate(stamp);
  } else {
    TCRRecordSet::GetDataAsVariant(dataPtr, dataLen, BaseSlotType(dataType), subDataType, hasParent, fixed, value,
                                   useRollback);
  }
}

void TSQLiteRecordSet::PutDataAsVariant(void* dest, void* destLen, DataType dataType, uint16_t length,
                                        uint16_t scale, bool hasParent, const Variant& value, bool isDatabaseValue) {
  // An offset timestamp (or its text, or a day count) with its offset; a timestamp without one
  // leaves the offset as it was.
  if (dataType == dtSQLTimeStampOffset && value.Resolved().Type() != VarSQLTimeStamp()) {
    // The value, converted with its offset, replaces the slot's bytes whole.
    const TSQLTimeStampOffset stamp = VarToSQLTimeStampOffset(value);
    std::memcpy(dest, &stamp, sizeof stamp);
    return;
  }
  TCRRecordSet::PutDataAsVariant(dest, destLen, BaseSlotType(dataType), length, scale, hasParent, value,
                                 isDatabaseValue);
}

int32_t TSQLiteRecordSet::InternalCompareFieldValue(const void* value1, int32_t len1, DataType type1,
                                                    const void* value2, int32_t len2, DataType type2, bool hasParent,
                                                    bool fixed, TCompareOptions options) {
  // Both codes go through BaseSlotType, so auto-increment values compare as 32-bit integers and
  // TIME values as timestamps.
  return TCRRecordSet::InternalCompareFieldValue(value1, len1, BaseSlotType(type1), value2, len2, BaseSlotType(type2),
                                                 hasParent, fixed, options);
}

void TSQLiteRecordSet::CreateComplexField(uint8_t* recBuf, TFieldDesc* field) {
  const DataType dataType = StoredType(field);
  if (!TLiteDataTypeClass::IsVectorType(dataType)) {
    TCRRecordSet::CreateComplexField(recBuf, field);
    return;
  }
  // The vector takes the field's type and length; Detach hands its reference to the record slot,
  // which FreeComplexField releases.
  Ref<TLiteVector> vector = TCRVector::Create<TLiteVector>(dataType, field->Length);
  StorePtr<TSharedObject>(recBuf + field->DataOffset, vector.Detach());
}

void TSQLiteRecordSet::FreeComplexField(uint8_t* recBuf, TFieldDesc* field) {
  if (!TLiteDataTypeClass::IsVectorType(StoredType(field))) {
    TCRRecordSet::FreeComplexField(recBuf, field);
    return;
  }
  TSharedObject* vector = LoadPtr<TSharedObject>(recBuf + field->DataOffset);
  if (!vector) return;
  // The count is read before Release because a last release can free the object; only then is the
  // slot set to null.
  const bool last = vector->RefCount() == 1;
  vector->Release();
  if (last) StorePtr<TSharedObject>(recBuf + field->DataOffset, nullptr);
}

void TSQLiteRecordSet::CopyComplexField(const uint8_t* source, uint8_t* dest, TFieldDesc* field) {
  if (!TLiteDataTypeClass::IsVectorType(StoredType(field))) {
    TCRRecordSet::CopyComplexField(source, dest, field);
    return;
  }
  const auto* from = LoadPtr<TCRVector>(source + field->DataOffset);
  auto* to = LoadPtr<TCRVector>(dest + field->DataOffset);
  // The source vector's contents are assigned into the vector already in the destination; nothing
  // is copied when either slot is empty.
  if (from && to) to->Assign(*from);
}

// ---- key fields -----------------------------------------------------------------------------

bool TSQLiteRecordSet::EngineKnowsFieldOrigins() {
  const TSQLiteConnection* connection = GetLiteConnection();
  // True only with a connection whose SQLite API provides column metadata.
  return connection && connection->API->HasColumnMetadata();
}

void TSQLiteRecordSet::DetectIdentityField() {
  IdentityField = nullptr;
  const TCRTableInfo* updating = GetUpdatingTableInfo();
  if (!updating) return;
  // The first data field of the updating table that is auto-increment or named "rowid" in any case
  // becomes the identity field; with none it stays null.
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = dynamic_cast<TCRFieldDesc*>(Fields->Items(i));
    if (!field || field->FieldKind != fkData || field->TableInfo != updating) continue;
    if (field->IsAutoIncrement || EqualsNoCase(field->ActualName, "rowid")) {
      IdentityField = field;
      return;
    }
  }
}

}  // namespace zbx
