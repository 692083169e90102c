// The code of python_dbf_link.h: the one place where the binding meets the DBF engine's connection. Used by
// python_connection.cpp.
#include "python/python_dbf_link.h"

#include <sqlite3.h>

#include "access/cr_connection.h"
#include "dbf/dbf_connection.h"
#include "dbf/dbf_direct_command.h"
#include "dbf/dbf_direct_connector.h"
#include "dbf/dbf_virtual_connection.h"

namespace zbx {

std::unique_ptr<TCRConnection> CreateDBFConnection() { return TDBFConnectionClass::Instance().Create(); }

TConnectionStringBuilderClass DBFConnectionStringBuilderClass() {
  return &ConnectionStringBuilderClassOf<TDBFConnectionStringBuilder>;
}

bool AttachesDatabases(TCRConnection& connection) {
  auto* dbf = dynamic_cast<TDBFConnection*>(&connection);
  TCustomDBFDirectConnector* connector = dbf != nullptr ? dbf->GetConnectorIfAny() : nullptr;
  if (connector == nullptr || !connector->VirtualConnection) return dbf == nullptr;
  TDBFVirtualConnection& sql = *connector->VirtualConnection;
  if (!sql.Direct) return true;
  // Schemas 0 and 1 are main and temp; the others are attached, by the caller or as the engine's
  // own schemas of folder tables (private in-memory databases).
  sqlite3* db = sql.GetDatabaseHandle();
  for (int i = 2; const char* name = db != nullptr ? sqlite3_db_name(db, i) : nullptr; ++i)
    if (sql.AttachedSchemas.count(sql.SchemaKey(name)) == 0) return true;
  return false;
}

bool BindsStoredForms(TCRCommand& command) {
  auto* dbf = dynamic_cast<TDBFDirectCommand*>(&command);
  return dbf == nullptr || dbf->BindsStoredForms();
}

}  // namespace zbx
