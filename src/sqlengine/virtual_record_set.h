// The record set of a virtual connection. Used by the SQL engine and the DBF engine.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "sqlengine/sqlite_record_set.h"

namespace zbx {

class TCRVirtualCommand;
class TCRVirtualConnection;

class TCRVirtualRecordSetClass : public TSQLiteRecordSetClass {
public:
  static const TCRVirtualRecordSetClass& Instance();
  const char* ClassName() const override { return "TCRVirtualRecordSet"; }
  std::unique_ptr<TCRRecordSet> Create() const override;
};

// The record set of a virtual connection: its command creates the statement's virtual tables
// before the statement is prepared or opened (and, in mode 1, drops them when it closes or
// fails); the data sources are told of fetches and re-opens; column types come from the
// virtual engine's type catalogue (a declared name it does not know from the connection's type
// names), those of the tables of SQLite's own from SQLite's type names.
class TCRVirtualRecordSet : public TSQLiteRecordSet {
public:
  void InternalPrepare() override;
  void InternalOpen(bool disableInitFields) override;
  void InternalClose() override;
  // Every registered data source gets FetchStep(true) and ClearConstraints; then the query runs
  // again.
  void Reopen() override;
  void SetSQL(std::string_view value) override;

  uint16_t DBTypeFromDeclaredType(const std::string& typeName, int32_t& length, int32_t& scale) override;
  // The tables of SQLite's own (not the module's: an attached database, a temporary table).
  bool ReadsBySQLiteTypes(const std::string& database, const std::string& table) override;
  bool DeclaredColumnsAreStored() const override { return false; }
  uint16_t DBTypeFromStorageClass(int32_t storageClass) override;
  uint16_t GetUnknownDBType() override;
  bool IsFixedCharDBType(uint16_t dbType) override;
  DataType DataTypeFromDBType(uint16_t dbType, DataType& subDataType) override;

  TCRVirtualCommand* GetVirtualCommand() const;
  TCRVirtualConnection* GetVirtualConnection() const;

  bool Reopening = false;

protected:
  void CreateCommand() override;
  bool CheckFetchCancel() override;
  void DoAfterFetch() override;

private:
  // Runs `body`; a failure drops the statement's tables (mode 1) and passes on.
  template <class Body>
  void DroppingOnFailure(Body&& body);
  template <class Action>
  void ForEachSource(Action&& action);
};

}  // namespace zbx
