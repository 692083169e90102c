// The code of dbf_direct_record_set.h: the record set of a DBF connection: its command is a TDBFDirectCommand;
// column types are detected from the values (property 1023 on). Used within the DBF engine.
#include "dbf/dbf_direct_record_set.h"

#include "access/cr_props.h"
#include "dbf/dbf_connection.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_database.h"
#include "dbf/dbf_direct_command.h"
#include "dbf/dbf_types.h"
#include "foundation/ascii_text.h"
#include "sqlengine/sqlite_module.h"
#include "sqlengine/virtual_connection.h"

namespace zbx {

const TDBFDirectRecordSetClass& TDBFDirectRecordSetClass::Instance() {
  static const TDBFDirectRecordSetClass instance;
  return instance;
}

std::unique_ptr<TCRRecordSet> TDBFDirectRecordSetClass::Create() const { return Construct<TDBFDirectRecordSet>(); }

TDBFDirectRecordSet::TDBFDirectRecordSet() { ValueTypeDetection = true; }

void TDBFDirectRecordSet::CreateCommand() { SetCommand(TDBFDirectCommandClass::Instance().Create()); }

void TDBFDirectRecordSet::SetConnection(TCRConnection* value) {
  DBFConnection = dynamic_cast<TDBFConnection*>(value);
  TCRVirtualRecordSet::SetConnection(value);
}

void TDBFDirectRecordSet::DescribeColumn(TCRFieldDesc* field, int32_t column) {
  TCRVirtualRecordSet::DescribeColumn(field, column);
  // A table of SQLite's own (an attached database) of a DBF table's name is none of the folder's.
  if (!field->TableInfo || !DBFConnection || FieldsAsLiterals || ColumnReading(field) != TColumnReading::Declared)
    return;
  TDBFDatabase* database = DBFConnection->GetDatabase();
  TDBFTable* table = database ? database->FindTable(field->TableInfo->GetTableName()) : nullptr;
  TDBFData* data = table && table->Registered ? table->GetData() : nullptr;
  if (!data) return;
  for (const TVirtualFieldDesc& desc : data->FieldDescs) {
    if (desc.Hidden || !EqualsNoCase(desc.Name, field->ActualName)) continue;
    const uint16_t dbType = data->GetFieldDBType(desc.NativeIndex);
    if (dbType == 0) return;
    field->DBType = dbType;
    field->DBLength = desc.Length;
    // Currency keeps four decimals whatever its descriptor says.
    field->DBScale = dbType == dbCurrency && desc.Scale == 0 ? 4 : desc.Scale;
    // Whole numbers of 19 digits and more may lie beyond 64 bits, which no integer slot holds
    // (SQLite gets those as their text): a decimal slot takes each exactly.
    if (dbType == dbNumeric && desc.Scale == 0 && desc.Length >= kLargeIntegerDigits && field->GetDataType() == dtInt64) {
      field->SetDataType(dtFmtBCD);
      field->Length = static_cast<uint16_t>(desc.Length);
      field->Scale = 0;
      field->Size = GetFieldStoreSize(dtFmtBCD, field->Length);
    }
    return;
  }
}

const TCRMapRules* TDBFDirectRecordSet::GetConnectionMapRules() const {
  return DBFConnection ? DBFConnection->MapRules.get() : TCRVirtualRecordSet::GetConnectionMapRules();
}

bool TDBFDirectRecordSet::SetProp(TPropId prop, const Variant& value) {
  if (prop == prReserved92) return true;
  return TCRVirtualRecordSet::SetProp(prop, value);
}

bool TDBFDirectRecordSet::GetProp(TPropId prop, Variant& value) {
  if (prop == prReserved92) {
    value = Variant::FromInteger(0);
    return true;
  }
  return TCRVirtualRecordSet::GetProp(prop, value);
}

void TDBFDirectRecordSet::Reopen() {
  CheckStateChange("reopen");
  TCRVirtualConnection* connection = GetVirtualConnection();
  TSQLiteVirtualTables* tables = connection != nullptr ? connection->GetVirtualTables() : nullptr;
  if (DBFConnection != nullptr && DBFConnection->Options.ConnectMode != cmExclusive && tables != nullptr) {
    for (int32_t i = 0; i < tables->Count(); ++i) {
      if (auto* data = dynamic_cast<TDBFData*>(tables->Items(i)->Data.get())) {
        data->Close();
        data->ReopenSource();
      }
    }
  }
  TCRVirtualRecordSet::Reopen();
}

}  // namespace zbx
