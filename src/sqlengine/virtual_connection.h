// The SQLite connection of the virtual engine. Used by the SQL engine and the DBF engine.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sqlengine/sqlite_connection.h"
#include "sqlengine/virtual_data.h"

namespace zbx {

class TSQLiteModule;
class TSQLiteVirtualTable;
class TSQLiteVirtualTableClass;
class TSQLiteVirtualTables;

// Property id of the virtual connection: 0 creates every registered table as a virtual table,
// 1 only the tables a statement names, before it, and drops them after it.
constexpr TPropId prVirtualTablesMode = 1021;

class TCRVirtualConnectionClass : public TSQLiteConnectionClass {
public:
  static const TCRVirtualConnectionClass& Instance();

  const char* ClassName() const override { return "TCRVirtualConnection"; }
  std::unique_ptr<TCRConnection> Create() const override;
  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TCRMetaDataClass& GetMetaDataClass() const override;
  TCRMapRulesClass GetMapRulesClass() const override;
};

// The SQLite connection of the virtual engine: a private in-memory database with the module
// "LiteModule" and the "BCD" collation, and the register of data sources by schema and name.
//
// A storage engine registers one TVirtualData per table with RegisterTable (the connection
// owns it from then on) and makes it a virtual table with CreateVirtualTable; in mode 0 the
// commands also create every registered table not yet created before each statement. A table
// registered under DefaultSchema is attached there and linked into "main", so that both
// `FROM t` and `FROM "<schema>".t` reach it; for lookups DefaultSchema and "main" name the
// same tables. Creating a table that exists does nothing.
class TCRVirtualConnection : public TSQLiteConnection {
public:
  explicit TCRVirtualConnection(CreateKey key);
  ~TCRVirtualConnection() override;

  TCRVirtualConnection* AsVirtualConnection() noexcept final { return this; }

  void Connect(std::string_view connectString) override;
  // Mode 0 drops the created tables; then the database is closed and every registered table
  // (with its data source) is freed.
  void Disconnect() override;
  void Assign(const TCRConnection& source) override;
  void AssignConnect(TCRConnection& source) override;
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) override;

  virtual const TSQLiteVirtualTableClass& GetVirtualTableClass() const;

  // Registers a data source (owned from then on): "Table name cannot be empty",
  // EVirtualQueryError "Table %s already registered".
  void RegisterTable(std::string_view schema, std::string_view name, std::unique_ptr<TVirtualData> data);
  // CREATE VIRTUAL TABLE for a registered table (attaching its schema first, and linking it
  // into "main" when the schema is DefaultSchema); nothing when it exists. EVirtualQueryError
  // "Table %s is not found" for a name nobody registered.
  void CreateVirtualTable(std::string_view schema, std::string_view name);
  void CreateTable(TSQLiteVirtualTable& table);
  // DROP TABLE of a registered table (and its links), then frees it and its data source.
  void DropVirtualTable(std::string_view schema, std::string_view name);
  // Makes `name` another name of a created table in "main" (a link table over the same data
  // source), for a spelling SQLite's own rule (ASCII letters without case) does not find: the
  // storage engine matches names by a rule of its own. Nothing when "main" has a table or link
  // of that name.
  void CreateLinkName(TSQLiteVirtualTable& target, std::string_view name);
  // DROP TABLE of a created table (and its links); with `unregister` the table and its data
  // source are freed, else it stays registered, to be created again.
  void DropTable(TSQLiteVirtualTable& table, bool unregister);
  // The registered tables; nullptr before the first connect.
  TSQLiteVirtualTables* GetVirtualTables() const;
  // The registered table of a schema (DefaultSchema and "main" find each other's) and name.
  TSQLiteVirtualTable* FindVirtualTable(std::string_view schema, std::string_view name);
  bool FindTypeName(std::string_view name, DataType& dataType, int32_t& length, int32_t& scale) const;
  // Whether a table SQLite names by its schema and name is one of the module's (a registered
  // table or a link), not a table of SQLite's own (an attached database, a temporary table).
  bool IsModuleTable(std::string_view schema, std::string_view name);

  // The schema key of a name: empty for "main", else the normalised name.
  std::string SchemaKey(std::string_view schema);

  void* Owner = nullptr;  // the connector that made the connection; not used here
  TSQLiteModule* Module = nullptr;  // its own, or another connection's after AssignConnect
  std::set<std::string> AttachedSchemas;
  TVirtualTypeNames TypeNames;  // lower-case declared type names
  uint8_t VirtualTablesMode = 0;
  int32_t VirtualTableCount = 0;
  bool DroppingTables = false;
  std::string DefaultSchema;
  bool InternalExecution = false;
  // The count function is registered: a command may answer SELECT count(*) of one table
  // through the table's data source (virtual_count.h).
  bool CountsThroughSources = false;

protected:
  // Its own database in memory, private to it (":memory:" without a shared cache).
  bool OwnStatementsOnHandle() const override;
  // "main" and the in-memory schemas the connection attached for its tables: by the names SQLite
  // gave them (a quote or bracket is part of a name, as in SQLite), while they hold no file.
  bool IsOwnSchema(std::string_view schema) override;
  bool HasOwnSchemaBesideMain() const override { return !ownSchemaNames_.empty(); }

private:
  std::vector<std::string> ownSchemaNames_;  // SQLite's names of the schemas CreateTable attached
  // Runs one of the connection's own statements (no table creation for it).
  void ExecuteInternal(const std::string& sql);
  // Frees the registered tables of its own module.
  void FreeTables();

  std::unique_ptr<TSQLiteModule> ownModule_;
};

// Orders two texts as decimal numbers: texts that are no numbers sort before every number and
// by their bytes among themselves. Only the first 255 characters count.
int32_t CompareBcdTexts(std::string_view a, std::string_view b);

}  // namespace zbx
