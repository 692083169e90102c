// The code of dbf_direct_connector.h: the connector of the folder database: opens the in-memory SQL database, lists
// the folder's tables and registers each one (TDBFDatabase). Used by dbf_connection.cpp and dbf_database.cpp.
#include "dbf/dbf_direct_connector.h"

#include "access/cr_props.h"
#include "dbf/dbf_connection.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_database.h"
#include "dbf/dbf_virtual_connection.h"
#include "foundation/errors.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "sqlengine/lite_props.h"

#include <sqlite3.h>

namespace zbx {

TCustomDBFDirectConnector::~TCustomDBFDirectConnector() {
  if (VirtualConnection == nullptr) return;
  try {
    VirtualConnection->Disconnect();
  } catch (...) {
  }
}

TDBFDirectConnector::TDBFDirectConnector(TDBFConnection& connection, bool useUnicode)
    : TCustomDBFDirectConnector(connection, useUnicode) {
  std::unique_ptr<TCRConnection> made = TDBFVirtualConnectionClass::Instance().Create();
  VirtualConnection.reset(static_cast<TDBFVirtualConnection*>(made.release()));
  VirtualConnection->Owner = this;
  VirtualConnection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
  VirtualConnection->SetProp(prUseUnicode, Variant::FromBoolean(useUnicode));
}

TDBFDirectConnector::~TDBFDirectConnector() { Database.reset(); }

bool TDBFDirectConnector::SetProp(int32_t prop, const Variant& value) {
  if (prop == prDatabase) {
    Path = PropString(value);
    Database.reset();
    Database = std::make_unique<TDBFDatabase>(*this, *VirtualConnection);
    Database->SetProp(prDatabase, value);
  }
  return true;
}

void TDBFDirectConnector::Connect() {
  if (Database == nullptr) SetProp(prDatabase, Variant::FromAnsiString(Path));
  TDBFDatabase& database = *Database;
  const std::string& folder = database.GetFolderPath();
  // A data-access error with the SQL engine's code for a database that cannot be opened.
  if (!platform::DirectoryExists(folder)) {
    const std::string path = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    throw ECRError(SQLITE_CANTOPEN,
                   platform::FileExists(path)
                       ? "\"" + path + "\" is a file: Database names the folder that holds the tables (\"" +
                             path.substr(0, path.rfind('/') + 1) + "\" for this one)"
                       : "\"" + folder + "\" is not a valid path: the folder that Database names does not exist");
  }
  VirtualConnection->Connect("");
  // Tables are registered when a statement or a metadata call first needs them.
  database.ListTables();
  VirtualConnection->DefaultSchema = folder;
}

void TDBFDirectConnector::Disconnect() {
  // The virtual connection frees the tables' sources: the list goes with them.
  Database.reset();
  VirtualConnection->Disconnect();
}

}  // namespace zbx
