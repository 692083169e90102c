// The SQLite command on a virtual connection. Used by the SQL engine and the DBF engine.
#pragma once
#include <memory>

#include "access/cr_tables_info.h"
#include "sqlengine/sqlite_command.h"

namespace zbx {

class TCRVirtualConnection;

class TCRVirtualCommandClass : public TSQLiteCommandClass {
public:
  static const TCRVirtualCommandClass& Instance();

  const char* ClassName() const override { return "TCRVirtualCommand"; }
  std::unique_ptr<TCRCommand> Create() const override;
  TSQLInfoClass GetSQLInfoClass() const override;
  TCRMapRulesClass GetMapRulesClass() const override;
};

// The SQLite command on a virtual connection: before a statement is prepared the virtual
// tables it needs are created (mode 0: every registered table not created yet; mode 1: the
// tables its FROM lists name, which DropUsedTables drops again). Decimal parameters held as
// FMTBCD values are bound as their text.
class TCRVirtualCommand : public TSQLiteCommand {
public:
  explicit TCRVirtualCommand(CreateKey key);

  TCRVirtualCommand* AsVirtualCommand() noexcept final { return this; }

  void InternalPrepare() override;
  // INSERT ... RETURNING into a registered virtual table reads its rows back from the table.
  std::string ReadBackText(std::string_view text, sqlite3_stmt* statement) override;
  void BindParam(int32_t index, DataType dataType, DataType subDataType, bool isNull, const Variant& value,
                 const TFormatSettings& formatSettings) override;

  // Fills TablesInfo with the tables of the SQL text.
  virtual void ParseUsedTables();
  virtual void CreateUsedTables();
  virtual void DropUsedTables();

  TCRVirtualConnection* GetVirtualConnection() const;

  TCRTablesInfo TablesInfo;
};

}  // namespace zbx
