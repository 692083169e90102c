// The command of a DBF connection. Used within the DBF engine.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_statement.h"
#include "sqlengine/lite_authorizer.h"
#include "sqlengine/virtual_command.h"

namespace zbx {

class TDBFConnection;
class TDBFDatabase;

class TDBFDirectCommandClass : public TCRVirtualCommandClass {
public:
  static const TDBFDirectCommandClass& Instance();

  const char* ClassName() const override { return "TDBFDirectCommand"; }
  std::unique_ptr<TCRCommand> Create() const override;
  TSQLInfoClass GetSQLInfoClass() const override;
};

// The command of a DBF connection. SQL runs in the connection's virtual connection; a table
// that SQLite does not know ("no such table: <name>") is looked up in the folder, registered
// when its file is there, and the statement prepared again. DBF statements (table and index
// definitions, PACK, ZAP, REINDEX) are recognised before a text reaches SQLite
// (ParseDBFStatement) and run by ExecuteDBFStatement; Kind is their code, 0 for SQL.
class TDBFDirectCommand : public TCRVirtualCommand {
public:
  using TCRVirtualCommand::TCRVirtualCommand;

  // A DBF statement only resets the cursor state (it has no SQLite statement); then Kind := 0.
  void Unprepare() override;
  // An unprepared text is recognised first; Kind := 0 afterwards.
  void Execute() override;
  // A TDBFConnection: kept, and its virtual connection goes to the base. Any other connection
  // goes to the base as it is.
  void SetConnection(TCRConnection* value) override;
  std::string ParseSQL(std::string_view sql, TParamDescs* params, std::string_view renamePrefix) override;
  // Recognises a DBF statement; SQL is prepared in SQLite, registering the tables it names
  // that are in the folder but not yet registered.
  void InternalPrepare() override;
  void InternalExecute() override;
  // The tables keep no savepoints (their undo marks follow statements): a batch sets none, and
  // one begun while a caller holds SQLite's transaction of the virtual connection open is refused
  // before it writes, as SQL's transaction statements are (so is an Execute of a batch that
  // prBatchIters or prBatchOffset set). The batch's own transaction keeps the sets before a failing
  // one and undoes that one whole.
  bool NeedBatchSavepoint() override { return false; }
  void ExecuteBatch(int32_t iters, int32_t offset) override;
  // A text given for a date or time parameter (a loader's cell among them) is bound as that text,
  // so that the table reads it as it reads the same text in SQL ("20240229" is a date, "2024-2-3"
  // none); every other value as the base binds it.
  void BindParam(int32_t index, DataType dataType, DataType subDataType, bool isNull, const Variant& value,
                 const TFormatSettings& formatSettings) override;

  // Sets Kind (and Statement) when the text is a DBF statement; the recogniser's errors pass on.
  virtual void ParseDBFStatement();
  // Runs the recognised statement on the folder's files.
  virtual void ExecuteDBFStatement();

  TDBFConnection* GetDBFConnection() const { return DBFConnection; }
  // The folder database of the connection; nullptr without a connected DBF connection.
  TDBFDatabase* GetDatabase() const;

  // Whether a value read in the form SQLite stored it binds that form: the statement prepared
  // reads or changes a table of SQLite's own (an attached database's, a temporary one), which
  // keeps its values as they were stored, and changes no table of the folder, whose fields hold
  // the plain values. False for a DBF statement (CREATE TABLE ... AS SELECT writes a table of the
  // folder) and for a statement of no table or of SQLite's table-valued functions only.
  bool BindsStoredForms() const { return storedForms_; }

  TDBFConnection* DBFConnection = nullptr;  // not owned
  int32_t Kind = 0;
  // The recognised DBF statement (table, members, ...; Kind above).
  TDBFStatement Statement;

private:
  // Raises while a caller holds SQLite's transaction of the virtual connection open.
  void RefuseBatchInSQLiteTransaction();
  bool recognised_ = false;  // Execute recognised the text as SQL before preparing it
  // Registers the table named by a "no such table" error when the folder has it; false when
  // the error is another one or the table is not in the folder.
  bool RegisterMissingTable(const Exception& error, std::string& lastName);
  // The registered tables whose names are words of the text, by LookupName.
  std::vector<std::string> NamedTables() const;
  // The tables the text names that another program altered since they were declared are
  // declared again with their new columns; false when none was.
  bool RedeclareNamedTables();

  // The base's prepare, the tables the statement uses noted in `uses`.
  void PrepareNoting(std::vector<TLiteTableUse>& uses);
  // Declares the folder's tables that `uses` shows SQLite took another table for (an attached
  // database's, or a table-valued function of SQLite's own), the names in `shadowed` (case-
  // folded) left alone and those looked at added; true when one was declared, and the
  // statement must be prepared again.
  bool DeclareShadowedTables(const std::vector<TLiteTableUse>& uses, std::vector<std::string>& shadowed);
  // Whether the text names `name` without a schema before it.
  bool NamesUnqualified(std::string_view name);
  // Whether `uses` reads or changes a table of SQLite's own and changes none of the folder's.
  bool StoredFormsOf(const std::vector<TLiteTableUse>& uses) const;
  // Whether SQLite finds a table, view or table-valued function by `name` without a schema: the
  // folder's table of that name is not declared under it, so SQLite would take that one.
  bool SQLiteFinds(std::string_view name) const;
  // Whether SQLite holds a table of that name in a schema (a view or a table-valued function
  // holds none).
  bool SQLiteHoldsTable(std::string_view name) const;
  // Declares, before SQLite prepares the text, each table of the folder that the text names
  // without a schema where SQLite would find another object by that name (an attached
  // database's table or view, a table-valued function of its own), so that the first statement
  // resolves the name as every later one does. The tables the folder listed; with `unlisted`
  // also a file of such a name added since (looked for after a failed prepare). True when one
  // was declared.
  bool DeclareNamesSQLiteWouldTake(bool unlisted);

  std::vector<std::string> namedTables_;  // NamedTables of the prepared statement
  bool storedForms_ = false;
};

}  // namespace zbx
