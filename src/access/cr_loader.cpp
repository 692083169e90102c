// The code of cr_loader.h: the engine-neutral bulk loader. Used by the SQL engine and the DBF engine.
#include "access/cr_loader.h"

#include "access/cr_command.h"
#include "access/cr_errors.h"
#include "access/param_desc.h"
#include "access/sql_info.h"
#include "foundation/field_desc.h"
#include "foundation/number_text.h"
#include "platform/exception.h"

namespace zbx {

const TCRLoaderClass& TCRLoaderClass::Base() {
  static const TCRLoaderClass instance;
  return instance;
}

std::unique_ptr<TCRLoader> TCRLoaderClass::Create() const { return Construct<TCRLoader>(); }

// ---- TCRLoader -----------------------------------------------------------------------

TCRLoaderColumn* TCRLoader::CreateColumn() {
  std::unique_ptr<TCRLoaderColumn> column = GetColumnClass()();
  TCRLoaderColumn* raw = column.get();
  Columns.Add(std::move(column));
  return raw;
}

void TCRLoader::FillColumn(TCRLoaderColumn& column, const TFieldDesc& field) {
  column.FieldNo = field.FieldNo;
  column.Name = field.Name;
  const DataType dataType = field.GetDataType();
  column.SetDataType(dataType);
  column.SubDataType = field.GetSubDataType();
  if ((dataType >= dtInt8 && dataType <= dtFloat) || (dataType >= dtCurrency && dataType <= dtFmtBCD)) {
    column.Precision = field.GetLength();
    column.Scale = field.Scale;
  } else {
    column.Size = field.GetLength();
    column.DataSize = field.Size;
  }
}

bool TCRLoader::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prQuoteNames: SetPropField(QuoteNames, value); return true;
    case prNullParamsAfterRow: SetPropField(NullParamsAfterRow, value); return true;
    default: RaiseInvalidProp("TCRLoader.SetProp", prop);
  }
}

bool TCRLoader::GetProp(TPropId prop, Variant& value) {
  value.Clear();
  switch (prop) {
    case prQuoteNames: value = PropValue(QuoteNames); return true;
    case prNullParamsAfterRow: value = PropValue(NullParamsAfterRow); return true;
    default: RaiseInvalidProp("TCRLoader.GetProp", prop);
  }
}

void TCRLoader::Prepare() {
  HasObjects = false;
  if (TrimControlChars(TableName).empty()) throw Exception("TableName must be defined");
  Reset();
  InternalPrepare();
}

void TCRLoader::Reset() {
  LastRow = -1;
  LoadedRows = 0;
}

void TCRLoader::CheckColumnData(int32_t col, int32_t row) {
  if (col >= Columns.Count()) throw Exception("Invalid column number");
  if (row < 1 || (row != LastRow + 1 && row != LastRow + 2)) throw Exception("Invalid row number");
  if (!IsPutAllowed()) throw Exception("The PutColumnData method must be called from the OnPutData event only");
}

void TCRLoader::PutColumnData(int32_t col, int32_t row, const Variant& value) {
  CheckColumnData(col, row);
  LastRow = row - 1;
  DoPutColumnData(col, row, value);
}

// ---- TCRSimpleLoader -----------------------------------------------------------------

TCRSimpleLoader::~TCRSimpleLoader() {
  // The command's parameters may hold the objects as raw pointers: they go first.
  Command.reset();
  heldObjects_.clear();
}

void TCRSimpleLoader::AfterConstruction() {
  CreateCommand();
  Command->SetProp(prRawSQL, Variant::FromBoolean(true));
}

void TCRSimpleLoader::CreateCommand() { RaiseAbstractError(); }

void TCRSimpleLoader::InternalPrepare() {
  Command->Unprepare();
  Command->SetConnection(Connection);
  const TSQLInfo& info = Command->GetSQLInfo();
  std::string sql = "INSERT INTO " + info.NormalizeWrittenName(TableName, false) + "(";
  // A column's name is its own name, never SQL text: quoted wherever it would not read as itself
  // (a dot, a quote or bracket of its own, a keyword), so that "[c]" is not the column c.
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    if (i > 0) sql += ',';
    const std::string& name = Columns.GetItem(i)->Name;
    sql += QuoteNames || info.NameNeedsQuotes(name) ? info.QuoteRaw(name) : name;
  }
  sql += ") VALUES (";
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    if (i >= Command->Params.Count()) {
      const TCRLoaderColumn& column = *Columns.GetItem(i);
      TParamDesc* param = Command->AddParam();
      param->SetDataType(column.GetDataType());
      param->SetSize(column.Size);
      param->SetParamType(1);
    }
    sql += i == 0 ? "?" : ",?";
  }
  sql += ")";
  Command->SetSQL(sql);
  Command->Prepare();
}

bool TCRSimpleLoader::IsPutAllowed() { return !Command->SQL.empty(); }

void TCRSimpleLoader::DoPutColumnData(int32_t col, int32_t, const Variant& value) {
  TParamDesc* param = Command->Params.GetItem(col);
  param->SetValue(value);
  if (heldObjects_.size() < size_t(Columns.Count())) heldObjects_.resize(size_t(Columns.Count()));
  if (value.Type() == varSharedObject) {
    // The parameter holds the pointer only: the loader keeps the object alive for its row.
    heldObjects_[size_t(col)] = Ref<TSharedObject>::Share(TSharedObject::FromVariant(value));
    HasObjects = true;
  } else {
    heldObjects_[size_t(col)] = Ref<TSharedObject>();
  }
}

void TCRSimpleLoader::PutColumnData(int32_t col, int32_t row, const Variant& value) {
  CheckColumnData(col, row);
  // Only a pending row runs: one already flushed must not run a second time.
  if (LastRow >= LoadedRows && row > LastRow + 1) LoadRow();
  TCRLoader::PutColumnData(col, row, value);
}

void TCRSimpleLoader::LoadRow() {
  Command->UnboundParam = -1;
  try {
    Command->Execute();
  } catch (Exception& e) {
    // A cell the engine could not bind is named by its field and row, as the table's own
    // refusals name theirs.
    const int32_t col = Command->UnboundParam;
    if (col >= 0 && col < Columns.Count())
      e.SetMessage("Field \"" + Columns.GetItem(col)->Name + "\" of row " + std::to_string(LastRow + 1) +
                   " of the load: " + e.Message());
    throw;
  }
  LoadedRows = LastRow + 1;
  if (!NullParamsAfterRow) return;  // the cells stay for the next row, and so do their objects
  for (const auto& param : Command->Params) {
    if (param->GetValue().Type() == varSharedObject) {
      param->SetValue(Variant::Null());
    } else {
      param->SetNull(true);
    }
  }
  if (HasObjects) ReleaseHeldObjects();
}

void TCRSimpleLoader::ReleaseHeldObjects() {
  for (Ref<TSharedObject>& object : heldObjects_) object = Ref<TSharedObject>();
}

void TCRSimpleLoader::FlushRow() {
  if (LastRow >= LoadedRows) LoadRow();
}

void TCRSimpleLoader::Reset() {
  TCRLoader::Reset();
  Command->Params.Clear();
  ReleaseHeldObjects();
}

void TCRSimpleLoader::Finish() {
  Command->Unprepare();
  Reset();
}

}  // namespace zbx
