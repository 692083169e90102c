// The folder of a DBF connection as a list of tables. Used within the DBF engine.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/object_list.h"
#include "foundation/variant.h"

namespace zbx {

class TDBFData;
class TDBFDBase;
class TDBFDirectConnector;
class TDBFVirtualConnection;
class TSQLiteVirtualTable;

// One table file of the folder. Registered, it has its data source: held here until the table
// is declared to the SQL engine, which owns it from then on.
class TDBFTable {
public:
  TDBFTable();
  ~TDBFTable();
  TDBFTable(const TDBFTable&) = delete;
  TDBFTable& operator=(const TDBFTable&) = delete;

  TSQLiteVirtualTable* VirtualTable = nullptr;  // once declared; its data source is a TDBFData
  std::unique_ptr<TDBFData> Source;              // registered, not yet declared
  std::string TableName;   // the SQL name: the file name without ".dbf", upper-cased
  std::string LookupName;  // TableName normalised
  std::string FileName;    // the file's name in the folder
  bool Registered = false;

  // The table's data source; nullptr until registered.
  TDBFData* GetData() const;
};

// The folder of a DBF connection as a list of tables, each registered with the virtual
// connection as a virtual table over a TDBFData when a statement or a metadata call first
// needs it (a connect only lists the folder). Names from SQL are checked by the file layer
// before a file name is made of them, so no name reaches outside the folder; names compare
// by Unicode case folding ("Müller", "MÜLLER" and "müller", "Straße" and "STRASSE" name one
// table), through a hash, whichever statement names them.
class TDBFDatabase {
public:
  TDBFDatabase(TDBFDirectConnector& connector, TDBFVirtualConnection& virtualConnection);
  ~TDBFDatabase();
  TDBFDatabase(const TDBFDatabase&) = delete;
  TDBFDatabase& operator=(const TDBFDatabase&) = delete;

  // prDatabase: the folder, "/" added when missing. Answers true for every id.
  bool SetProp(int32_t prop, const Variant& value);
  // Adds a table for every regular file of the folder whose extension is ".dbf" (any case),
  // opening none. Two files whose names fold alike raise EVirtualQueryError naming both files,
  // or the second is left out with IgnoreBrokenTables.
  void ListTables();
  // The table whose LookupName folds like `lookupName`; nullptr if none.
  TDBFTable* FindTable(std::string_view lookupName) const;
  // The table a statement names (quoted or not, qualified by the folder or "main" or not),
  // added when its file is in the folder, and registered. nullptr when there is none; a
  // registration error removes the table from the list and passes on.
  // With `object`, the new data source is made around that table object instead of a new one.
  TDBFTable* FindOrAddTable(std::string_view name, std::unique_ptr<TDBFDBase> object = nullptr);
  // PrepareTable, then DeclareTable.
  void RegisterTable(TDBFTable& table, std::unique_ptr<TDBFDBase> object = nullptr);
  // Unless registered: creates the table's data source (around `object` when given), reads
  // its fields (a broken table raises its message) and keeps it, the files closed outside
  // cmExclusive. Metadata needs no more; a failure leaves the table unregistered.
  void PrepareTable(TDBFTable& table, std::unique_ptr<TDBFDBase> object = nullptr);
  // Hands a registered table's data source to the SQL engine and declares the virtual table,
  // unless declared; a failure drops what was made, leaves the table unregistered and passes on.
  void DeclareTable(TDBFTable& table);
  // The table object of a registered table whose files are open, taken out of its data source
  // with them still open; the table then leaves the SQL engine and the list. nullptr (and
  // nothing changed) when the table is not registered or its files are closed.
  std::unique_ptr<TDBFDBase> TakeOpenTable(std::string_view name);
  // Drops the virtual table of the table `name` names (as FindOrAddTable, never adding) and
  // removes it from the list. False when there is no such table.
  bool RemoveTable(std::string_view name);
  // SQLite finds a table by its own name, ignoring the case of ASCII letters only: another
  // spelling of a declared table's name that a statement gave SQLite ("müller" for MÜLLER)
  // becomes another name of it there. Nothing for a name SQLite finds already.
  void DeclareName(TDBFTable& table, std::string_view name);
  // The registered table a name in a statement stands for (as FindOrAddTable reads names);
  // nullptr when none is.
  TDBFTable* FindRegisteredTable(std::string_view name) const;
  // Removes a table listed but not registered whose file has left the folder since it was
  // listed; false (nothing changed) for any other table.
  bool ForgetIfGone(TDBFTable& table);
  // Removes a table from the list (its virtual table stays as it is).
  void DeleteTable(TDBFTable& table);
  // Every registered table whose object read other fields than its columns describe (another
  // program altered the table) is declared again around the same table object (its undo log
  // kept), so that statements prepared from now on see the new columns. A table whose file was
  // found gone leaves the SQL engine and the list.
  void RedeclareChangedTables();

  int32_t TableCount() const { return Tables.Count(); }
  TDBFTable& Table(int32_t index) const { return *Tables.Items(index); }
  const std::string& GetFolderPath() const { return FolderPath; }
  // The folder path as the virtual connection normalises names (TABLE_CATALOG).
  std::string NormalizedFolderPath() const;

  TDBFDirectConnector& Connector;
  TDBFVirtualConnection& VirtualConnection;
  std::string FolderPath;
  TCRObjectList<TDBFTable> Tables;

private:
  // The plain table name a statement's name stands for: unquoted, without the folder or
  // "main" qualifier.
  std::string PlainName(std::string_view name) const;
  // The new table, or nullptr (nothing taken from the arguments) when one of that LookupName
  // is listed already.
  TDBFTable* AddTable(std::string&& fileName, std::string&& tableName, std::string&& lookupName);
  // The key of a name in byName_: unquoted and case-folded.
  std::string KeyOf(std::string_view lookupName) const;

  std::unordered_map<std::string, TDBFTable*> byName_;  // by KeyOf(LookupName)
};

}  // namespace zbx
