// The code of dbf_database.h: the folder of a DBF connection as a list of tables. Used within the DBF engine.
#include "dbf/dbf_database.h"

#include "access/cr_props.h"
#include "access/sql_info.h"
#include "dbf/dbf_connection.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_direct_connector.h"
#include "dbf/dbf_direct_transaction.h"
#include "dbf/dbf_virtual_connection.h"
#include "foundation/ascii_text.h"
#include "platform/case_map.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "sqlengine/sqlite_module.h"
#include "sqlengine/virtual_data.h"

namespace zbx {
namespace {

// The suffix's length is also used to cut it off file names when the table names are made, so
// "orders.DBF" becomes ORDERS.
constexpr std::string_view kTableExtension = ".dbf";

}  // namespace

TDBFTable::TDBFTable() = default;
TDBFTable::~TDBFTable() = default;

TDBFData* TDBFTable::GetData() const {
  // Once DeclareTable has run, Source is empty because its TDBFData moved into the virtual table,
  // so the data is reached through VirtualTable->Data. Before that it is Source, or nullptr when
  // not registered.
  return VirtualTable != nullptr ? static_cast<TDBFData*>(VirtualTable->Data.get()) : Source.get();
}

TDBFDatabase::TDBFDatabase(TDBFDirectConnector& connector, TDBFVirtualConnection& virtualConnection)
    : Connector(connector), VirtualConnection(virtualConnection) {}

TDBFDatabase::~TDBFDatabase() = default;

bool TDBFDatabase::SetProp(int32_t prop, const Variant& value) {
  if (prop == prDatabase) {
    FolderPath = PropString(value);
    // Ensures one trailing slash so that later joins and prefix checks work: "/data" becomes
    // "/data/", and an empty value becomes "/".
    if (FolderPath.empty() || FolderPath.back() != '/') FolderPath += '/';
  }
  return true;
}

std::string TDBFDatabase::NormalizedFolderPath() const { return VirtualConnection.NormalizeName(FolderPath); }

// Two spellings of one table share a key: the quoted "Straße" is unquoted and then folded, and it
// meets the key of STRASSE.
std::string TDBFDatabase::KeyOf(std::string_view lookupName) const {
  const TSQLInfo& info = VirtualConnection.GetSQLInfo();
  std::string plain(lookupName);
  if (info.IsQuoted(plain)) plain = info.UnquoteName(plain);
  return platform::FoldCaseUtf8(plain);
}

TDBFTable* TDBFDatabase::AddTable(std::string&& fileName, std::string&& tableName, std::string&& lookupName) {
  // try_emplace inserts a null slot only when the key is new, so a duplicate returns early before
  // any argument is moved from. The caller can still use its strings, as ListTables does.
  const auto [slot, added] = byName_.try_emplace(KeyOf(lookupName), nullptr);
  if (!added) return nullptr;
  auto table = std::make_unique<TDBFTable>();
  table->FileName = std::move(fileName);
  table->TableName = std::move(tableName);
  table->LookupName = std::move(lookupName);
  // The map keeps a raw pointer, and Tables owns the object; DeleteTable must remove both
  // together.
  slot->second = table.get();
  Tables.Add(std::move(table));
  return slot->second;
}

void TDBFDatabase::ListTables() {
  std::vector<std::string> names;
  try {
    names = platform::ListFilesEndingWith(FolderPath, kTableExtension);
  } catch (EOSError& e) {
    e.SetMessage("Cannot read the folder \"" + FolderPath + "\" that Database names. " + e.Message());
    throw;
  }
  // Reserving space up front avoids rehashing while one entry per listed file is added.
  byName_.reserve(byName_.size() + names.size());
  for (std::string& name : names) {
    std::string tableName = platform::UpperCaseUtf8(std::string_view(name).substr(0, name.size() - kTableExtension.size()));
    std::string lookupName = VirtualConnection.NormalizeName(tableName);
    // When AddTable refuses a duplicate and IgnoreBrokenTables is set, the later file is skipped
    // and the first listed file keeps the name.
    if (AddTable(std::move(name), std::move(tableName), std::move(lookupName)) != nullptr ||
        Connector.Connection.Options.IgnoreBrokenTables)
      continue;
    // A second file whose name differs only in case (the strings were left as they were).
    const TDBFTable* first = FindTable(lookupName);
    throw EVirtualQueryError("The table files " + (first != nullptr ? first->FileName : std::string()) + " and " +
                             name + " of the folder \"" + FolderPath + "\" both name the table " + tableName +
                             " (names that differ only in letter case name one table); IgnoreBrokenTables leaves one "
                             "of them out");
  }
}

TDBFTable* TDBFDatabase::FindTable(std::string_view lookupName) const {
  const auto found = byName_.find(KeyOf(lookupName));
  return found != byName_.end() ? found->second : nullptr;
}

std::string TDBFDatabase::PlainName(std::string_view name) const {
  const TSQLInfo& info = VirtualConnection.GetSQLInfo();
  std::string plain(name);
  if (info.IsQuoted(plain)) plain = info.UnquoteName(plain);
  size_t skip = 0;
  // A name qualified by the folder drops the folder prefix, e.g. "/data/orders" with FolderPath
  // "/data/" becomes "orders". For "main." only four characters are counted, and the dot is then
  // skipped by the loop below.
  if (StartsNoCase(plain, 0, FolderPath))
    skip = FolderPath.size();
  else if (StartsNoCase(plain, 0, "main."))
    skip = 4;
  if (skip > 0) {
    while (skip < plain.size() && std::string_view("\"'.[").find(plain[skip]) != std::string_view::npos) ++skip;
    plain.erase(0, skip);
    if (info.IsQuoted(plain)) plain = info.UnquoteName(plain);
  }
  return plain;
}

TDBFTable* TDBFDatabase::FindOrAddTable(std::string_view name, std::unique_ptr<TDBFDBase> object) {
  const std::string plain = PlainName(name);
  // An empty name, such as a bare qualifier, never matches a file.
  if (plain.empty()) return nullptr;
  std::string tableName = platform::UpperCaseUtf8(plain);
  std::string lookupName = VirtualConnection.NormalizeName(tableName);
  TDBFTable* table = FindTable(lookupName);
  // A switch that a DROP TABLE (or a rewrite) left pending is completed before the table is
  // looked at: the table may be gone then.
  if (table != nullptr && !table->Registered) FinishTableSwitch(FolderPath, table->FileName);
  if (table != nullptr && ForgetIfGone(*table)) table = nullptr;
  if (table == nullptr) {
    // The file name keeps the spelling the statement used. The file actually found, which
    // FindTableFileNames returns, is what the table stores.
    const std::string fileName = std::string(plain) + std::string(kTableExtension);
    try {
      // The file layer's check: a name holding a path, NUL, "." or ".." finds no table.
      platform::ResolveNameInFolder(FolderPath, fileName);
    } catch (const EOSError&) {
      // A symbolic link leading out of the folder is refused below, naming it.
      if (fileName.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return nullptr;
    }
    std::vector<std::string> found = FindTableFileNames(FolderPath, fileName);
    // No file means no table: nothing is added to the list.
    if (found.empty()) return nullptr;
    // Only the first file found is used as the table's file.
    table = AddTable(std::move(found.front()), std::move(tableName), std::move(lookupName));
  }
  try {
    RegisterTable(*table, std::move(object));
  } catch (...) {
    // A table that fails to register is removed from the list, so the next statement naming it
    // searches the folder again from scratch.
    DeleteTable(*table);
    throw;
  }
  return table;
}

void TDBFDatabase::RegisterTable(TDBFTable& table, std::unique_ptr<TDBFDBase> object) {
  PrepareTable(table, std::move(object));
  DeclareTable(table);
}

void TDBFDatabase::PrepareTable(TDBFTable& table, std::unique_ptr<TDBFDBase> object) {
  if (table.Registered) return;
  TDBFConnection& connection = Connector.Connection;
  auto data = object ? std::make_unique<TDBFData>(FolderPath, table.FileName, std::move(object))
                     : std::make_unique<TDBFData>(FolderPath, table.FileName, connection.DBFFormat);
  // Each of these connection settings is copied into the table's own data source before its fields
  // are read, since PrepareFields depends on them.
  for (const TPropId prop : {prConnectMode, prCodePage, prIndexOnReading, prIgnoreDataErrors, prIgnoreMetadataErrors,
                             prIgnoreBrokenTables, prIdentifierCase, prAllFieldsAsNullable, prUseFileCodepage}) {
    Variant value;
    connection.GetProp(prop, value);
    data->SetProp(prop, value);
  }
  data->PrepareFields(VirtualConnection.TypeNames);
  // A table whose layout is damaged is not registered, with IgnoreBrokenTables too: it is
  // left out instead of offered without fields.
  const TDBFDBase& dbf = data->GetTable();
  if (dbf.IsBroken()) throw Exception(dbf.GetBrokenMessage());
  // A table named for the first time during a transaction (the one that holds the connection's
  // tables) takes part in it.
  TDBFDirectTransaction::JoinIfActive(connection, data->GetTable());
  // Outside cmExclusive the files are closed between statements, so that other programs may
  // write them.
  if (connection.Options.ConnectMode != cmExclusive) data->Close();
  // Registered is set last, so any throw above leaves the table unregistered with no Source.
  table.Source = std::move(data);
  table.Registered = true;
}

void TDBFDatabase::DeclareTable(TDBFTable& table) {
  if (table.VirtualTable != nullptr || !table.Registered) return;
  TDBFConnection& connection = Connector.Connection;
  bool registered = false;
  try {
    // Ownership of Source moves here. From this point GetData reaches the data only through
    // VirtualTable, which is why the catch block clears both.
    VirtualConnection.RegisterTable(FolderPath, table.TableName, std::move(table.Source));
    registered = true;
    // The lookup uses LookupName, the normalised form the virtual connection stores.
    table.VirtualTable = VirtualConnection.FindVirtualTable(FolderPath, table.LookupName);
    // The create callback reads the fields again (the file may have changed since).
    VirtualConnection.CreateVirtualTable(FolderPath, table.TableName);
    const TDBFDBase& dbf = table.GetData()->GetTable();
    if (dbf.IsBroken()) throw Exception(dbf.GetBrokenMessage());
    if (connection.Options.ConnectMode != cmExclusive) table.GetData()->Close();
  } catch (...) {
    table.VirtualTable = nullptr;
    table.Source.reset();
    table.Registered = false;
    if (registered) {
      try {
        VirtualConnection.DropVirtualTable(FolderPath, table.TableName);
      } catch (...) {
      }
    }
    throw;
  }
}

void TDBFDatabase::DeclareName(TDBFTable& table, std::string_view name) {
  const std::string plain = PlainName(name);
  // Nothing is done when the spelling already matches TableName under EqualsNoCase, since SQLite
  // finds it itself. Nothing is done either when the spelling folds to a different key, because
  // then it names another table.
  if (table.VirtualTable == nullptr || plain.empty() || EqualsNoCase(plain, table.TableName) ||
      KeyOf(plain) != KeyOf(table.LookupName))
    return;
  VirtualConnection.CreateLinkName(*table.VirtualTable, plain);
}

TDBFTable* TDBFDatabase::FindRegisteredTable(std::string_view name) const {
  const std::string plain = PlainName(name);
  if (plain.empty()) return nullptr;
  // The name is turned into a key the same way FindOrAddTable does, upper-cased and then
  // normalised, but a table that is listed and not registered yields nullptr.
  TDBFTable* table = FindTable(VirtualConnection.NormalizeName(platform::UpperCaseUtf8(plain)));
  return table != nullptr && table->Registered ? table : nullptr;
}

bool TDBFDatabase::ForgetIfGone(TDBFTable& table) {
  // A registered table is never removed here, even if its file is gone. RedeclareChangedTables
  // handles that case through Gone().
  if (table.Registered || platform::FileExists(platform::JoinPath(FolderPath, table.FileName))) return false;
  DeleteTable(table);
  return true;
}

bool TDBFDatabase::RemoveTable(std::string_view name) {
  const std::string plain = PlainName(name);
  TDBFTable* table = plain.empty() ? nullptr : FindTable(VirtualConnection.NormalizeName(platform::UpperCaseUtf8(plain)));
  if (table == nullptr) return false;
  // Only registered tables have a virtual table to drop. A table that is only listed just leaves
  // the list.
  if (table->Registered) VirtualConnection.DropVirtualTable(FolderPath, table->TableName);
  DeleteTable(*table);
  return true;
}

std::unique_ptr<TDBFDBase> TDBFDatabase::TakeOpenTable(std::string_view name) {
  const std::string plain = PlainName(name);
  TDBFTable* table = plain.empty() ? nullptr : FindTable(VirtualConnection.NormalizeName(platform::UpperCaseUtf8(plain)));
  TDBFData* data = table != nullptr && table->Registered ? table->GetData() : nullptr;
  if (data == nullptr || !data->GetTable().HoldsTableFile()) return nullptr;
  // The object is released before the drop, so dropping the virtual table does not close its open
  // files. If the drop throws, the object is put back and the table stays as it was.
  std::unique_ptr<TDBFDBase> object = data->ReleaseTable();
  try {
    VirtualConnection.DropVirtualTable(FolderPath, table->TableName);
  } catch (...) {
    data->RestoreTable(std::move(object));
    throw;
  }
  DeleteTable(*table);
  return object;
}

void TDBFDatabase::RedeclareChangedTables() {
  std::vector<std::string> changed;
  std::vector<TDBFTable*> gone;
  // This loop only collects tables. Tables that are gone or changed are deleted afterwards, so the
  // list is not modified while it is being walked.
  for (int32_t i = 0; i < Tables.Count(); ++i) {
    TDBFTable& table = *Tables.Items(i);
    const TDBFData* data = table.Registered ? table.GetData() : nullptr;
    if (data != nullptr && data->Gone())
      gone.push_back(&table);
    else if (data != nullptr && data->ColumnsChanged())
      changed.push_back(table.FileName);
  }
  // A table another program dropped leaves the SQL engine and the list, as if never listed: a
  // statement naming it finds no such table, or the table of that name made since.
  for (TDBFTable* table : gone) {
    if (table->VirtualTable != nullptr) VirtualConnection.DropVirtualTable(FolderPath, table->TableName);
    DeleteTable(*table);
  }
  for (const std::string& fileName : changed) {
    // The plain name comes from the file name, so FindOrAddTable finds that same file again.
    const std::string plain = fileName.substr(0, fileName.size() - kTableExtension.size());
    TDBFTable* table = FindTable(VirtualConnection.NormalizeName(platform::UpperCaseUtf8(plain)));
    if (table == nullptr) continue;
    // The table object, with its undo log, is taken out before the drop and deletion.
    // FindOrAddTable then builds a new data source around it, and PrepareFields reads the new
    // columns.
    std::unique_ptr<TDBFDBase> object = table->GetData()->ReleaseTable();
    if (table->VirtualTable != nullptr) VirtualConnection.DropVirtualTable(FolderPath, table->TableName);
    DeleteTable(*table);
    FindOrAddTable(plain, std::move(object));
  }
}

void TDBFDatabase::DeleteTable(TDBFTable& table) {
  const auto found = byName_.find(KeyOf(table.LookupName));
  // The map entry is erased only when it points at this table, so another table filed under the
  // same key stays findable.
  if (found != byName_.end() && found->second == &table) byName_.erase(found);
  Tables.Remove(&table);
}

}  // namespace zbx
