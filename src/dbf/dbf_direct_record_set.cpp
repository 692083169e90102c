#include "dbf/dbf_direct_record_set.h"

#include "access/cr_props.h"
#include "dbf/dbf_connection.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_direct_command.h"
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
  TCRVirtualConnection* connection = GetVirtualConnection();
  TSQLiteVirtualTables* tables = connection != nullptr ? connection->GetVirtualTables() : nullptr;
  if (DBFConnection != nullptr && DBFConnection->ConnectMode != cmExclusive && tables != nullptr) {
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
