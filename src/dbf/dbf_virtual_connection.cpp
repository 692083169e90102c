// The code of dbf_virtual_connection.h: the private in-memory SQL database of a DBF connection. Used within the DBF
// engine.
#include "dbf/dbf_virtual_connection.h"

#include "dbf/dbf_direct_command.h"
#include "dbf/dbf_direct_record_set.h"
#include "dbf/dbf_sql_functions.h"
#include "dbf/dbf_sql_info.h"
#include "dbf/dbf_virtual_types.h"

namespace zbx {

// The class object is a function-local static, built on first use and then shared by every caller.
const TDBFVirtualConnectionClass& TDBFVirtualConnectionClass::Instance() {
  static const TDBFVirtualConnectionClass instance;
  return instance;
}

std::unique_ptr<TCRConnection> TDBFVirtualConnectionClass::Create() const {
  return Construct<TDBFVirtualConnection>();
}

const TCRCommandClass& TDBFVirtualConnectionClass::GetCommandClass() const {
  return TDBFDirectCommandClass::Instance();
}

const TCRRecordSetClass& TDBFVirtualConnectionClass::GetRecordSetClass() const {
  return TDBFDirectRecordSetClass::Instance();
}

// The SQL info takes the parser class of TDBFDirectCommandClass, the same command class that
// GetCommandClass hands out, so statements are parsed with the DBF identifier rules.
std::unique_ptr<TSQLInfo> TDBFVirtualConnection::CreateSQLInfo() {
  return std::make_unique<TDBFSQLInfo>(TDBFDirectCommandClass::Instance().GetParserClass());
}

// A second Connect on a connected connection returns at once. So the DBF functions are registered
// once for each real connect, after the base connection has built its function manager, and the
// registration runs through RunAsOwnWork.
void TDBFVirtualConnection::Connect(std::string_view connectString) {
  if (GetConnected()) return;
  TCRVirtualConnection::Connect(connectString);
  RunAsOwnWork([&] { RegisterDBFFunctions(GetFunctionManager()); });
}

TSQLiteTypesClass TDBFVirtualConnection::GetTypesClass() const { return &SQLiteTypesClassOf<TDBFVirtualTypes>; }

TSQLiteFunctionManagerClass TDBFVirtualConnection::GetFunctionManagerClass() const {
  return &SQLiteFunctionManagerClassOf<TDBFFunctionManager>;
}

}  // namespace zbx
