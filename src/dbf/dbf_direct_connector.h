// The connector of the folder database: opens the in-memory SQL database, lists the folder's tables and registers
// each one (TDBFDatabase). Used by dbf_connection.cpp and dbf_database.cpp.
#pragma once
#include <memory>
#include <string>

#include "dbf/dbf_virtual_connection.h"
#include "foundation/variant.h"

namespace zbx {

class TDBFConnection;
class TDBFDatabase;

// The abstract connector of a DBF connection: the owning connection, the virtual connection
// (owned; made by the concrete connector) and the use-Unicode flag. Destroying it disconnects
// the virtual connection and frees it.
class TCustomDBFDirectConnector {
public:
  TCustomDBFDirectConnector(TDBFConnection& connection, bool useUnicode)
      : Connection(connection), UseUnicode(useUnicode) {}
  virtual ~TCustomDBFDirectConnector();
  TCustomDBFDirectConnector(const TCustomDBFDirectConnector&) = delete;
  TCustomDBFDirectConnector& operator=(const TCustomDBFDirectConnector&) = delete;

  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual bool SetProp(int32_t prop, const Variant& value) = 0;

  TDBFVirtualConnection& GetVirtualConnection() const { return *VirtualConnection; }

  TDBFConnection& Connection;
  std::unique_ptr<TDBFVirtualConnection> VirtualConnection;
  bool UseUnicode;
};

// The connector of the folder database: opens the in-memory SQL database, lists the folder's
// tables and registers each one (TDBFDatabase).
class TDBFDirectConnector : public TCustomDBFDirectConnector {
public:
  TDBFDirectConnector(TDBFConnection& connection, bool useUnicode);
  ~TDBFDirectConnector() override;

  // "\"%s\" is not a valid path: the folder that Database names does not exist" for a folder that
  // is none ("... is a file: ..." for the path of a file); then the virtual
  // connection connects, the folder is listed and the main schema's alias becomes the folder.
  // No table file is opened: a table is registered when first named, and a broken one fails
  // the statement or metadata call that names it.
  void Connect() override;
  // Disconnects the virtual connection (which frees the tables) and drops the table list.
  void Disconnect() override;
  // prDatabase: a new database for the folder. Other ids are accepted and ignored.
  bool SetProp(int32_t prop, const Variant& value) override;

  TDBFDatabase* GetDatabase() const { return Database.get(); }

  std::unique_ptr<TDBFDatabase> Database;
  std::string Path;
};

}  // namespace zbx
