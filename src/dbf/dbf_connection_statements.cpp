// The DBF connection as the DBF statements see the folder: its registered tables, queries run
// through its own record sets, and tables forgotten and registered again around a rewrite.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "access/cr_command.h"
#include "access/cr_field_desc.h"
#include "access/data_helper.h"
#include "access/param_desc.h"
#include "dbf/dbf_connection.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_database.h"
#include "dbf/dbf_direct_record_set.h"
#include "dbf/dbf_virtual_connection.h"
#include "foundation/byte_order.h"
#include "foundation/sql_timestamp.h"
#include "foundation/sql_parser.h"
#include "foundation/variant_convert.h"
#include "foundation/ascii_text.h"
#include "sqlengine/lite_date_time_text.h"
#include "sqlengine/sqlite_error.h"
#include "sqlengine/sqlite_record_set.h"
#include "sqlengine/virtual_type_map.h"

namespace zbx {
namespace {

TDBFDBase& RegisteredTable(TDBFConnection& connection, const std::string& name) {
  TDBFDatabase* database = connection.GetDatabase();
  TDBFTable* table = database != nullptr ? database->FindOrAddTable(name) : nullptr;
  if (table == nullptr) throw Exception("Table " + name + " not found");
  return table->GetData()->GetTable();
}

// The query of CREATE TABLE ... AS SELECT, run with the values of the statement's parameters;
// with parameters whose values are not known yet (the statement is being prepared) only
// prepared, which describes its columns.
std::unique_ptr<TCRRecordSet> OpenQueryRecordSet(TDBFConnection& connection, const std::string& select) {
  std::unique_ptr<TCRRecordSet> recordSet = connection.GetRecordSetClass().Create();
  // The rows go into fields that keep milliseconds, as an INSERT ... SELECT stores them; a date
  // that names a time of day keeps it, for a field that holds it.
  if (auto* lite = dynamic_cast<TSQLiteRecordSet*>(recordSet.get())) {
    lite->SubMilliseconds = TSubMilliseconds::Drop;
    lite->DatesKeepTimes = true;
  }
  recordSet->SetConnection(&connection);
  recordSet->SetSQL(select);
  TParamDescs& params = recordSet->GetCommand()->Params;
  if (params.Count() > 0) {
    const TParamDescs* values = connection.StatementParams;
    if (values == nullptr) {
      recordSet->Prepare();
      return recordSet;
    }
    if (values->Count() != params.Count())
      throw Exception("The query of CREATE TABLE ... AS SELECT has " + std::to_string(params.Count()) +
                      " parameters, the statement " + std::to_string(values->Count()));
    for (int32_t i = 0; i < params.Count(); ++i) {
      const TParamDesc& value = *values->GetItem(i);
      TParamDesc& param = *params.GetItem(i);
      param.Assign(value);
      param.SetItemValue(0, value.GetItemValue(0));
    }
  }
  recordSet->Open();
  return recordSet;
}

// For each column of the select list of `select`, the parameter the column is alone (`? AS d`,
// `:day d`, `?`), else nullptr; empty for a compound query (UNION, EXCEPT, INTERSECT), whose
// columns take no type of their first SELECT, and for any text not starting with SELECT.
std::vector<const TParamDesc*> BareParameterColumns(TCRCommand& command) {
  std::vector<const TParamDesc*> columns;
  const TDAParamsInfo& markers = command.ParamsInfo;
  if (markers.Count() == 0) return columns;
  std::unique_ptr<TSQLParser> parser = command.ClassType().GetParserClass()(command.SQL);
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->KeepQuotes = true;
  std::string text;
  if (parser->GetNext(text) != lxSELECT) return columns;
  const auto isName = [](LexemCode code) { return code == lexIdentifier || code == lexString; };
  // The item under way: the marker it starts with (else nullptr, or a token within parentheses
  // seen), and the codes of the tokens after the marker.
  const TDAParamInfo* marker = nullptr;
  int32_t markerIndex = -1;
  bool started = false;
  std::vector<LexemCode> after;
  // The parameter of the marker: its own, else the one of its name, else the one at its place.
  const auto parameterOf = [&]() -> const TParamDesc* {
    if (marker->Param != nullptr) return marker->Param;
    if (!marker->ParamName.empty() && command.Params.FindParam(marker->ParamName) != nullptr)
      return command.Params.FindParam(marker->ParamName);
    return markers.Count() == command.Params.Count() ? command.Params.GetItem(markerIndex) : nullptr;
  };
  const auto endItem = [&] {
    const bool bare = marker != nullptr && (after.empty() || (after.size() == 1 && isName(after[0])) ||
                                            (after.size() == 2 && after[0] == lxAS && (isName(after[1]) || after[1] >= lxALL)));
    columns.push_back(bare ? parameterOf() : nullptr);
    marker = nullptr;
    started = false;
    after.clear();
  };
  bool inList = true;
  int32_t depth = 0;
  for (LexemCode code = parser->GetNext(text); code != lexEnd; code = parser->GetNext(text)) {
    const int32_t before = depth;
    if (code == lxLeftParen) ++depth;
    if (code == lxRightParen) --depth;
    if (before != 0 || depth != 0) {
      if (inList && !started) started = true;
      if (inList) after.push_back(lexSymbol);
      continue;
    }
    if (code == lxUNION || EqualsNoCase(text, "EXCEPT") || EqualsNoCase(text, "INTERSECT")) return {};
    if (!inList) continue;
    if (code == lxFROM || code == lxWHERE || code == lxGROUP || code == lxHAVING || code == lxORDER ||
        code == lxLIMIT || EqualsNoCase(text, "WINDOW")) {
      endItem();
      inList = false;
      continue;
    }
    if (code == lxComma) {
      endItem();
      continue;
    }
    // (The token's offset: the blanks skipped before it count to the token.)
    const int64_t at = parser->GetCurrentOffset() - static_cast<int64_t>(text.size());
    if (!started) {
      started = true;
      if (columns.empty() && (code == lxDISTINCT || code == lxALL)) {
        started = false;
        continue;
      }
      for (int32_t i = 0; i < markers.Count(); ++i)
        if (markers.GetItem(i)->StartPosition - 1 == at) {
          marker = markers.GetItem(i);
          markerIndex = i;
        }
      continue;
    }
    // The rest of a marker that lexes as several tokens (":day", "?2").
    if (marker != nullptr && at < marker->EndPosition - 1) continue;
    after.push_back(code);
  }
  if (inList && started) endItem();
  return columns;
}

// A record-set value as the table's writer takes it, of its own kind: the table decides what a
// number in a text field becomes (TDBFDBase::AppendFromRecordSet). A date or date-time is its ISO
// text with its milliseconds, as SQLite gives an INSERT ... SELECT the values of such a column (a
// date that names a time of day, of an attached DATE column, its date-time text).
void ToVirtualValue(const Variant& value, DataType fieldType, TVirtualValue& target) {
  const bool stamp = value.Type() == VarSQLTimeStamp();
  if ((value.Type() == varDate || stamp) && fieldType != dtTime && fieldType != dtInternal252) {
    const double days = stamp ? SQLTimeStampToDateTime(VarToSQLTimeStamp(value)) : VarToDouble(value);
    const bool date = fieldType == dtDate && days == std::trunc(days);
    char text[kIsoDateTimeTextSize];
    const size_t length = WriteIsoDateTimeText(date ? dtDate : dtDateTime, days, 3, text);
    if (length > 0) {
      target.SetAnsiText(std::string_view(text, length));
      return;
    }
  }
  if (value.IsNull() || value.IsEmpty()) {
    target.SetNull();
  } else if (value.Type() == varBoolean) {
    target.SetInt64(VarToBoolean(value) ? 1 : 0);
  } else if (IsInt64VarType(value.Type())) {
    target.SetInt64(VarToInt64(value));
  } else if (value.Type() == varSingle || value.Type() == varDouble || value.Type() == varCurrency) {
    target.SetDouble(VarToDouble(value));
  } else if (value.Type() == (varArray | varByte) || value.Type() == varSharedObject) {
    target.ValueType = vvBlob;
    target.Value = value;
  } else {
    target.SetAnsiText(VarToAnsiText(value));
  }
}

}  // namespace

TDBFStatementSettings TDBFConnection::GetStatementSettings() const {
  TDBFStatementSettings settings;
  TDBFDatabase* database = GetDatabase();
  settings.Folder = database != nullptr ? database->GetFolderPath() : Database;
  settings.Format = DBFFormat;
  settings.ConnectMode = Options.ConnectMode;
  settings.Options = Options;
  return settings;
}

int32_t TDBFConnection::FieldCount(const std::string& table) {
  const TDBFDBase& object = RegisteredTable(*this, table);
  return object.FieldCount() - (object.GetNullFlagsField() >= 0 ? 1 : 0);
}

int32_t TDBFConnection::FieldNumber(const std::string& table, const std::string& field) {
  const TDBFDBase& object = RegisteredTable(*this, table);
  const int32_t number = object.FindField(field);
  return number == object.GetNullFlagsField() ? -1 : number;
}

void TDBFConnection::DescribeQuery(const std::string& select, TTableMembers& members) {
  std::unique_ptr<TCRRecordSet> recordSet = OpenQueryRecordSet(*this, select);
  // A column that is a date or date-time parameter alone holds dates or date-times (bound as their
  // text).
  const std::vector<const TParamDesc*> parameters =
      StatementParams != nullptr ? BareParameterColumns(*recordSet->GetCommand()) : std::vector<const TParamDesc*>();
  for (int32_t i = 0; i < recordSet->Fields->Count(); ++i) {
    auto& field = static_cast<TCRFieldDesc&>(*recordSet->Fields->Items(i));
    TColumnInfo column;
    column.Name = field.Name;
    // A column of a table of SQLite's own has SQLite's type, which the new field takes as the
    // virtual engine's.
    const uint16_t virtualType = TVirtualConverterManager::FromLiteDBType(field.DBType);
    column.TypeCode = virtualType != 0 ? virtualType : field.DBType;
    const TParamDesc* parameter = static_cast<size_t>(i) < parameters.size() ? parameters[size_t(i)] : nullptr;
    // A date-time may come as its text, its sub type saying what it is.
    const bool date = parameter != nullptr && parameter->GetDataType() == dtDate;
    const bool stamp = parameter != nullptr && (parameter->GetDataType() == dtDateTime ||
                                                parameter->GetDataType() == dtSQLTimeStamp ||
                                                parameter->GetSubDataType() == dtDateTime);
    if (date || stamp) {
      column.TypeCode = stamp ? vdbDateTime : vdbDate;
      column.Length = 0;
      column.Scale = 0;
      members.Columns.push_back(std::move(column));
      continue;
    }
    column.Length = field.DBLength;
    column.Scale = field.DBScale;
    column.NotNull = field.Required;
    members.Columns.push_back(std::move(column));
    if (field.IsKey) {
      TConstraintInfo key;
      key.Kind = ctPrimaryKey;
      key.Columns.push_back(TIndexColumnInfo{i, false});
      members.Constraints.push_back(std::move(key));
    }
  }
}

TDBFRowSource TDBFConnection::OpenQuery(const std::string& select) {
  std::shared_ptr<TCRRecordSet> recordSet = OpenQueryRecordSet(*this, select);
  auto helper = std::make_shared<TDataHelper>(recordSet.get());
  helper->AllocBuffer();
  return [recordSet, helper](TVirtualValues& values) {
    if (!helper->NextRecord()) return false;
    const int32_t count = std::min<int32_t>(recordSet->Fields->Count(), static_cast<int32_t>(values.size()));
    for (int32_t i = 0; i < count; ++i) {
      TFieldDesc* field = recordSet->Fields->Items(i);
      // A date's day count, with the time of day it may name (DatesKeepTimes), which the value of
      // a date field drops.
      const bool date = field->GetDataType() == dtDate && !recordSet->GetNull(field, helper->Buffer);
      ToVirtualValue(date ? Variant::FromDate(LoadLE<double>(helper->Buffer + field->DataOffset))
                          : helper->GetFieldValue(i + 1),
                     field->GetDataType(), values[static_cast<size_t>(i)]);
    }
    return true;
  };
}

bool TDBFConnection::LetGoOfTable(const std::string& plainName) {
  TDBFDatabase* database = GetDatabase();
  TDBFTable* table = database != nullptr ? database->FindRegisteredTable(plainName) : nullptr;
  TDBFData* data = table != nullptr ? table->GetData() : nullptr;
  if (data == nullptr) return false;
  // A statement under way reads the table through these files.
  if (GetVirtualConnection().RunsStatement())
    throw ESQLiteError(SQLITE_LOCKED, "database table is locked: a statement of the connection is under way");
  TDBFDBase& object = data->GetTable();
  object.WriteWhatIsOwed();
  data->Close();
  return object.HoldsTransactionChanges();
}

void TDBFConnection::NoteUndoLogEnded(const std::string& fileName, const std::string& statement) {
  const size_t slash = fileName.find_last_of('/');
  endedUndoLogs_.push_back((slash == std::string::npos ? fileName : fileName.substr(slash + 1)) + " before " +
                           statement);
}

std::vector<std::string> TDBFConnection::TakeEndedUndoLogs() { return std::exchange(endedUndoLogs_, {}); }

void TDBFConnection::ForgetTable(const std::string& plainName) {
  if (TDBFDatabase* database = GetDatabase()) database->RemoveTable(plainName);
}

void TDBFConnection::RegisterTable(const std::string& plainName) {
  if (TDBFDatabase* database = GetDatabase()) database->FindOrAddTable(plainName);
}

std::unique_ptr<TDBFDBase> TDBFConnection::TakeHeldTable(const std::string& plainName) {
  TDBFDatabase* database = GetDatabase();
  if (database == nullptr || Options.ConnectMode != cmExclusive) return nullptr;
  return database->TakeOpenTable(plainName);
}

void TDBFConnection::ReturnHeldTable(const std::string& plainName, std::unique_ptr<TDBFDBase> table) {
  TDBFDatabase* database = GetDatabase();
  if (database == nullptr) return;
  TDBFTable* registered = database->FindOrAddTable(plainName, std::move(table));
  // A table registered before keeps its own object (the one given is dropped): it takes its files again.
  TDBFData* data = registered != nullptr ? registered->GetData() : nullptr;
  if (data != nullptr && Options.ConnectMode == cmExclusive && !data->GetTable().HoldsTableFile()) data->ReopenSource();
}

}  // namespace zbx
