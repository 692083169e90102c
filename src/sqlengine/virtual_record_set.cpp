// The code of virtual_record_set.h: the record set of a virtual connection. Used by the SQL engine and the DBF
// engine.
#include "sqlengine/virtual_record_set.h"

#include "sqlengine/lite_type_map.h"
#include "sqlengine/sqlite_module.h"
#include "sqlengine/virtual_command.h"
#include "sqlengine/virtual_connection.h"
#include "sqlengine/virtual_type_map.h"

namespace zbx {

const TCRVirtualRecordSetClass& TCRVirtualRecordSetClass::Instance() {
  // A function-local static: built once, on the first call, and shared by every caller.
  static const TCRVirtualRecordSetClass instance;
  return instance;
}

std::unique_ptr<TCRRecordSet> TCRVirtualRecordSetClass::Create() const { return Construct<TCRVirtualRecordSet>(); }

// The command comes from the virtual command class, so GetVirtualCommand can reach it through
// AsVirtualCommand.
void TCRVirtualRecordSet::CreateCommand() { SetCommand(TCRVirtualCommandClass::Instance().Create()); }

TCRVirtualCommand* TCRVirtualRecordSet::GetVirtualCommand() const {
  TSQLiteCommand* command = GetLiteCommand();
  return command ? command->AsVirtualCommand() : nullptr;
}

TCRVirtualConnection* TCRVirtualRecordSet::GetVirtualConnection() const {
  TSQLiteConnection* connection = GetLiteConnection();
  return connection ? connection->AsVirtualConnection() : nullptr;
}

// Runs the body; on any exception, when the connection holds virtual tables, it drops the tables
// the command created. Errors from that cleanup are swallowed, and the first exception is
// rethrown.
template <class Body>
void TCRVirtualRecordSet::DroppingOnFailure(Body&& body) {
  try {
    body();
  } catch (...) {
    TCRVirtualConnection* connection = GetVirtualConnection();
    if (connection != nullptr && connection->VirtualTableCount > 0) {
      try {
        // In mode 1 the prepared statement goes before the tables, as in InternalClose.
        if (connection->VirtualTablesMode == 1) ForceUnPrepare();
        GetVirtualCommand()->DropUsedTables();
      } catch (...) {
      }
    }
    throw;
  }
}

template <class Action>
void TCRVirtualRecordSet::ForEachSource(Action&& action) {
  TCRVirtualConnection* connection = GetVirtualConnection();
  TSQLiteVirtualTables* tables = connection != nullptr ? connection->GetVirtualTables() : nullptr;
  if (tables == nullptr) return;
  // Each registered virtual table's data source gets the action; nothing runs without a connection
  // or tables.
  for (int32_t i = 0; i < tables->Count(); ++i) action(*tables->Items(i)->Data);
}

void TCRVirtualRecordSet::InternalPrepare() {
  DroppingOnFailure([&] {
    // The used tables must exist before SQLite prepares a statement that names them.
    GetVirtualCommand()->CreateUsedTables();
    TSQLiteRecordSet::InternalPrepare();
  });
}

void TCRVirtualRecordSet::InternalOpen(bool disableInitFields) {
  DroppingOnFailure([&] {
    // When disableInitFields is set, the tables are not created here.
    if (!disableInitFields) GetVirtualCommand()->CreateUsedTables();
    TSQLiteRecordSet::InternalOpen(disableInitFields);
  });
}

void TCRVirtualRecordSet::InternalClose() {
  TSQLiteRecordSet::InternalClose();
  TCRVirtualConnection* connection = GetVirtualConnection();
  // Only VirtualTablesMode 1 drops the used tables on close; any other mode keeps them until the
  // connection drops them.
  if (connection == nullptr || connection->VirtualTablesMode != 1) return;
  // A statement prepared over the tables would keep them locked: it goes before they do.
  if (Prepared) ForceUnPrepare();
  GetVirtualCommand()->DropUsedTables();
}

void TCRVirtualRecordSet::Reopen() {
  CheckStateChange("reopen");
  ForEachSource([](TVirtualData& data) {
    // Before the base reopen, each source gets FetchStep(true) and loses its constraints.
    data.FetchStep(true);
    data.ClearConstraints();
  });
  // While Reopening is set, CheckFetchCancel sends no FetchStep(false); the flag is cleared on
  // both success and failure.
  Reopening = true;
  try {
    TSQLiteRecordSet::Reopen();
  } catch (...) {
    Reopening = false;
    throw;
  }
  Reopening = false;
}

bool TCRVirtualRecordSet::CheckFetchCancel() {
  const bool cancel = TSQLiteRecordSet::CheckFetchCancel();
  if (!Reopening) ForEachSource([](TVirtualData& data) { data.FetchStep(false); });
  return cancel;
}

void TCRVirtualRecordSet::DoAfterFetch() {
  TSQLiteRecordSet::DoAfterFetch();
  // Each source gets FetchDone once the base fetch is finished.
  ForEachSource([](TVirtualData& data) { data.FetchDone(); });
}

void TCRVirtualRecordSet::SetSQL(std::string_view value) {
  TSQLiteRecordSet::SetSQL(value);
  // New SQL leaves the command's cursor inactive.
  Command->SetCursorState(cstInactive);
}

uint16_t TCRVirtualRecordSet::DBTypeFromDeclaredType(const std::string& typeName, int32_t& length, int32_t& scale) {
  const uint16_t dbType = VirtualConverterManager().GetDBTypeByName(typeName, false);
  if (dbType == vdbTime || dbType == vdbDateTime || dbType == vdbTimestamp) {
    // "TIME(3)": the number is the fraction digits.
    if (scale == -1) {
      // "TIME(3)" arrives as length 3 and scale -1, and leaves as scale 3 and length -1.
      scale = length;
      length = -1;
    }
    return dbType;
  }
  // Only vdbProvider names are looked up among the connection's own types.
  if (dbType != vdbProvider) return dbType;
  DataType dataType;
  int32_t typeLength, typeScale;
  TCRVirtualConnection* connection = GetVirtualConnection();
  if (connection == nullptr || !connection->FindTypeName(typeName, dataType, typeLength, typeScale)) {
    // A binary type of a table of an attached SQLite database (VARBINARY(8), LONGBLOB) holds
    // bytes, as the SQLite record set reads it; other names read as text.
    switch (LiteConverterManager().GetDBTypeByName(typeName, false)) {
      case liteBlob: return vdbBlob;
      case liteBinary:
      case liteVarBinary: return vdbVarBytes;
      // Any other unknown name keeps vdbProvider.
      default: return dbType;
    }
  }
  // The connection's registered type supplies length and scale, replacing the parsed ones.
  length = typeLength;
  scale = typeScale;
  return TVirtualConverterManager::DataTypeToDBType(dataType);
}

bool TCRVirtualRecordSet::ReadsBySQLiteTypes(const std::string& database, const std::string& table) {
  TCRVirtualConnection* connection = GetVirtualConnection();
  // False without a connection; otherwise true for every table that is not a module table.
  return connection != nullptr && !connection->IsModuleTable(database, table);
}

uint16_t TCRVirtualRecordSet::DBTypeFromStorageClass(int32_t storageClass) {
  return VirtualConverterManager().GetDBType(storageClass, false);
}

uint16_t TCRVirtualRecordSet::GetUnknownDBType() { return vdbNull; }

bool TCRVirtualRecordSet::IsFixedCharDBType(uint16_t dbType) { return dbType == vdbChar || dbType == vdbWideChar; }

DataType TCRVirtualRecordSet::DataTypeFromDBType(uint16_t dbType, DataType& subDataType) {
  subDataType = 0;
  // SQLite's types, of the columns of its own tables (ReadsBySQLiteTypes).
  switch (dbType) {
    case liteInteger:
    case liteTinyInt:
    case liteInt2:
    case liteSmallInt:
    case liteInt:
    case liteMediumInt:
    case liteBigInt:
    case liteUnsignedBigInt:
    case liteInt8:
    case liteInt64:
    case liteAutoInc:
      return dtInt64;
    case liteReal:
    case liteFloat:
    case liteDouble:
    case liteNumeric:  // read as Numbers: dtVariant
    case liteDecimal:
    case liteNumber:
    case liteMoney:
      return dtFloat;
    case liteChar:
    case liteVarChar:
      return dtString;  // never fixed: SQLite keeps a text's trailing blanks
    case liteText:
    case liteClob:
      return dtMemo;
    case liteBlob:
      return dtBlob;
    case liteBinary:
    case liteVarBinary:
      return dtVarBytes;
    case liteBool:
    case liteBit:
      return dtBool;
    case liteDate:
      return dtDate;
    // Timestamps, which may keep the microseconds of a text (TSubMilliseconds::Keep).
    case liteTime:
      return dtInternal252;
    case liteDateTime:
    case liteTimestamp:
      subDataType = dtDateTime;
      return dtSQLTimeStamp;
    case liteGuid:
      return dtGuid;
    default:
      break;
  }
  // For vdbNumeric, FmtBCD from the command or the connection comes before BCD, and dtFloat
  // applies when neither is enabled.
  if (dbType == vdbNumeric) {
    const TCRConnection* connection = GetConnection();
    const bool fmtBcd = Command->EnableFmtBCD || (connection != nullptr && connection->EnableFmtBCD);
    const bool bcd = Command->EnableBCD || (connection != nullptr && connection->EnableBCD);
    return fmtBcd ? dtFmtBCD : (bcd ? dtBCD : dtFloat);
  }
  // Every other code maps through the virtual converter manager.
  return TVirtualConverterManager::DBTypeToDataType(dbType);
}

}  // namespace zbx
