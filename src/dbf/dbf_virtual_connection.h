// The private in-memory SQL database of a DBF connection. Used within the DBF engine.
#pragma once
#include <memory>

#include "sqlengine/virtual_connection.h"

namespace zbx {

class TDBFDirectConnector;

class TDBFVirtualConnectionClass : public TCRVirtualConnectionClass {
public:
  static const TDBFVirtualConnectionClass& Instance();

  const char* ClassName() const override { return "TDBFVirtualConnection"; }
  std::unique_ptr<TCRConnection> Create() const override;
  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
};

// The private in-memory SQL database of a DBF connection: the virtual engine's connection with
// the DBF identifier rules, value conversion and the dBase/FoxPro functions (registered after
// every connect).
class TDBFVirtualConnection : public TCRVirtualConnection {
public:
  using TCRVirtualConnection::TCRVirtualConnection;

  std::unique_ptr<TSQLInfo> CreateSQLInfo() override;
  void Connect(std::string_view connectString) override;
  TSQLiteTypesClass GetTypesClass() const override;
  TSQLiteFunctionManagerClass GetFunctionManagerClass() const override;

  TDBFDirectConnector* GetConnector() const { return static_cast<TDBFDirectConnector*>(Owner); }
};

}  // namespace zbx
