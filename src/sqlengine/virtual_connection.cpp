// The code of virtual_connection.h: the SQLite connection of the virtual engine. Used by the SQL engine and the DBF
// engine.
#include "sqlengine/virtual_connection.h"

#include <algorithm>
#include <exception>

#include "foundation/ascii_text.h"
#include "foundation/bcd_variant.h"
#include "foundation/decimal_text.h"
#include "foundation/number_text.h"
#include "foundation/errors.h"
#include "foundation/flag_scope.h"
#include "foundation/utf_text.h"
#include "sqlengine/lite_collation.h"
#include "sqlengine/sqlite_module.h"
#include "sqlengine/virtual_command.h"
#include "sqlengine/virtual_count.h"
#include "sqlengine/virtual_meta_data.h"
#include "sqlengine/virtual_record_set.h"
#include "sqlengine/virtual_type_map.h"

namespace zbx {
namespace {

// The module name written after USING in every CREATE VIRTUAL TABLE this connection runs.
constexpr const char* kModuleName = "LiteModule";
// Both texts are cut to this many UTF-8 characters in CompareBcdTexts before they are parsed or
// compared.
constexpr size_t kBcdTextLimit = 255;

// The first `limit` characters of a UTF-8 text.
std::string_view FirstCharacters(std::string_view text, size_t limit) {
  // Only lead bytes are counted, as bytes of the form 10xxxxxx continue a character; at the
  // (limit+1)-th lead byte the text ends just before it, e.g. limit 2 on "aéb" (bytes a, two for
  // é, b) ends at index 3, giving "aé". A shorter text comes back whole.
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == limit) return text.substr(0, i);
  }
  return text;
}

// Runs `body` with `flag` set, restoring it afterwards.
template <class Body>
void WithFlag(bool& flag, Body&& body) {
  const TFlagScope scope(flag);
  body();
}

}  // namespace

// The comparison behind the "BCD" collation registered in Connect; it returns only -1, 0 or 1.
int32_t CompareBcdTexts(std::string_view a, std::string_view b) {
  a = FirstCharacters(a, kBcdTextLimit);
  b = FirstCharacters(b, kBcdTextLimit);
  Bcd x{}, y{};
  // TrimControlChars applies to the parse only; the byte comparison below uses the untrimmed
  // texts.
  const bool numberA = TryParseDecimalText(std::string(TrimControlChars(a)), x);
  const bool numberB = TryParseDecimalText(std::string(TrimControlChars(b)), y);
  // Two numbers compare by decimal value, so "10" sorts after "9" although its bytes sort first.
  if (numberA && numberB) return CompareBcd(x, y);
  // Texts that are no numbers sort before the numbers, by their bytes among themselves.
  if (numberA != numberB) return numberA ? 1 : -1;
  // The raw compare result is narrowed to -1, 0 or 1.
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// ---- TCRVirtualConnectionClass ------------------------------------------------------------

const TCRVirtualConnectionClass& TCRVirtualConnectionClass::Instance() {
  // A function-local static, built once on first use and shared by every caller.
  static const TCRVirtualConnectionClass instance;
  return instance;
}

std::unique_ptr<TCRConnection> TCRVirtualConnectionClass::Create() const { return Construct<TCRVirtualConnection>(); }

const TCRCommandClass& TCRVirtualConnectionClass::GetCommandClass() const { return TCRVirtualCommandClass::Instance(); }

const TCRRecordSetClass& TCRVirtualConnectionClass::GetRecordSetClass() const {
  return TCRVirtualRecordSetClass::Instance();
}

const TCRMetaDataClass& TCRVirtualConnectionClass::GetMetaDataClass() const {
  return TCRVirtualMetaDataClass::Instance();
}

TCRMapRulesClass TCRVirtualConnectionClass::GetMapRulesClass() const { return &MapRulesClassOf<TVirtualMapRules>; }

// ---- TCRVirtualConnection -----------------------------------------------------------------

TCRVirtualConnection::TCRVirtualConnection(CreateKey key) : TSQLiteConnection(key) {
  // Called in this constructor's body, SetProp reaches this class's override, so
  // prVirtualTablesMode sets VirtualTablesMode; the defaults are direct mode, no shared cache,
  // SQLite's private in-memory database and mode 0.
  SetProp(prDirect, Variant::FromBoolean(true));
  SetProp(prSharedCache, Variant::FromBoolean(false));
  SetProp(prUnixJulianDates, Variant::FromBoolean(false));
  SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
  SetProp(prVirtualTablesMode, Variant::FromInteger(0));
}

TCRVirtualConnection::~TCRVirtualConnection() {
  // The order matters: closing first lets SQLite disconnect the tables while their objects live,
  // and Module is cleared before the owned module is released so it never points at a freed
  // object.
  CloseForDestruction();
  FreeTables();
  Module = nullptr;
  ownModule_.reset();
}

const TSQLiteVirtualTableClass& TCRVirtualConnection::GetVirtualTableClass() const {
  return TSQLiteVirtualTableClass::Instance();
}

void TCRVirtualConnection::Connect(std::string_view connectString) {
  if (Connected) return;
  try {
    // A module taken over by AssignConnect is used as it is; only without one does the connection
    // make and own a module.
    if (Module == nullptr) {
      ownModule_ = std::make_unique<TSQLiteModule>(*this, kModuleName);
      Module = ownModule_.get();
    }
    TSQLiteConnection::Connect(connectString);
    // Registration needs a connected native connection, and CountsThroughSources follows Direct,
    // so the count function exists only in direct mode.
    if (Connected && NativeConnection) {
      RunAsOwnWork([&] {
        GetCollationManager().RegisterCollation("BCD", &CompareBcdTexts);
        Module->Register();
        CountsThroughSources = Direct;
        if (CountsThroughSources) RegisterVirtualCountFunction(*this);
      });
    }
  } catch (...) {
    // On failure the connection is disconnected, a further failure of that is dropped, and the
    // first exception is rethrown.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

void TCRVirtualConnection::Disconnect() {
  // The tables go before the database: a refused disconnect must not touch them.
  if (Connected) CheckDisconnectAllowed();
  std::exception_ptr failure;
  // Only an owned module in mode 0 has its tables closed or dropped here; mode 1 leaves that to
  // the commands' DropUsedTables, and a module shared from another connection is left to that
  // connection.
  const bool drops =
      Connected && NativeConnection && Module == ownModule_.get() && Module != nullptr && VirtualTablesMode == 0;
  // sqlite3_next_stmt with nullptr gives the handle's first prepared statement, so nullptr means
  // no statement is open on it.
  if (drops && OwnStatementsOnHandle() && sqlite3_next_stmt(GetDatabaseHandle(), nullptr) == nullptr) {
    // A database in memory that is the connection's alone, which no statement holds: it goes
    // below with its schema, so the tables are not dropped one by one (a schema change each),
    // only their sources closed, as a drop would (XDestroy), the last first. (The objects live
    // until the handle is closed.)
    for (int32_t i = Module->Tables.Count() - 1; i >= 0; --i) {
      TSQLiteVirtualTable& table = *Module->Tables.Items(i);
      if (!table.Created) continue;
      // Marked not created and SchemaVersion raised, as DropTable does, so later code sees each
      // table gone.
      table.Created = false;
      ++SchemaVersion;
      // A failing source keeps only the first exception; the loop goes on so every remaining
      // source is closed.
      try {
        table.GetData()->Close();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  } else if (drops) {
    try {
      WithFlag(InternalExecution, [&] {
        WithFlag(DroppingTables, [&] {
          // Registered tables are dropped last first and unregistered as they go.
          for (int32_t i = Module->Tables.Count() - 1; i >= 0; --i) DropTable(*Module->Tables.Items(i), true);
        });
      });
    } catch (...) {
      // The failure is kept and the disconnect continues, so the database is still closed.
      failure = std::current_exception();
    }
  }
  // Counters and schema names are cleared whichever path ran, since the attached schemas go with
  // the database.
  VirtualTableCount = 0;
  AttachedSchemas.clear();
  ownSchemaNames_.clear();
  // The database goes first: SQLite disconnects its tables while their objects still live.
  try {
    // A base failure is kept only if no earlier one was.
    TSQLiteConnection::Disconnect();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // Tables are freed only after the handle is closed, and the first failure is rethrown once
  // everything is released.
  FreeTables();
  if (failure) std::rethrow_exception(failure);
}

void TCRVirtualConnection::FreeTables() {
  // A module shared from another connection keeps its tables; links are cleared before the tables
  // they point to.
  if (ownModule_ == nullptr) return;
  ownModule_->LinkTables.Clear();
  ownModule_->Tables.Clear();
}

void TCRVirtualConnection::Assign(const TCRConnection& source) {
  TSQLiteConnection::Assign(source);
  const auto* other = dynamic_cast<const TCRVirtualConnection*>(&source);
  // The virtual fields are copied only from another virtual connection; copying from itself is
  // skipped.
  if (other == nullptr || other == this) return;
  VirtualTablesMode = other->VirtualTablesMode;
  VirtualTableCount = other->VirtualTableCount;
  TypeNames = other->TypeNames;
  AttachedSchemas = other->AttachedSchemas;
  ownSchemaNames_ = other->ownSchemaNames_;
}

void TCRVirtualConnection::AssignConnect(TCRConnection& source) {
  TSQLiteConnection::AssignConnect(source);
  auto* other = dynamic_cast<TCRVirtualConnection*>(&source);
  if (other == nullptr || other == this) return;
  // The owned module and its tables are released before the source's module is taken, after which
  // both connections share one module and its tables.
  FreeTables();
  ownModule_.reset();
  Module = other->Module;
  Assign(*other);
}

bool TCRVirtualConnection::SetProp(TPropId prop, const Variant& value) {
  if (prop == prVirtualTablesMode) {
    // The property value is narrowed to uint8_t; only modes 0 and 1 change behaviour in the code.
    VirtualTablesMode = static_cast<uint8_t>(PropInt32(value));
    return true;
  }
  return TSQLiteConnection::SetProp(prop, value);
}

bool TCRVirtualConnection::GetProp(TPropId prop, Variant& value) {
  if (prop == prVirtualTablesMode) {
    value = Variant::FromInteger(VirtualTablesMode);
    return true;
  }
  return TSQLiteConnection::GetProp(prop, value);
}

std::string TCRVirtualConnection::SchemaKey(std::string_view schema) {
  // Empty and "main" in any case give the empty key, so both name the same tables; other names go
  // through NormalizeName.
  if (schema.empty() || EqualsNoCase(schema, "main")) return std::string();
  return NormalizeName(schema);
}

bool TCRVirtualConnection::IsOwnSchema(std::string_view schema) {
  if (TSQLiteConnection::IsOwnSchema(schema)) return true;
  const std::string name(schema);
  // Names match without case through sqlite3_stricmp; sqlite3_db_filename gives an empty name for
  // an in-memory database, so only an in-memory schema of that name counts as own.
  for (const std::string& own : ownSchemaNames_) {
    if (sqlite3_stricmp(own.c_str(), name.c_str()) != 0) continue;
    // A file attached in its place (after a DETACH whose name was known only as it ran) is not.
    sqlite3* db = GetDatabaseHandle();
    const char* file = db != nullptr ? sqlite3_db_filename(db, name.c_str()) : nullptr;
    return file == nullptr || *file == '\0';
  }
  return false;
}

TSQLiteVirtualTables* TCRVirtualConnection::GetVirtualTables() const {
  return Module != nullptr ? &Module->Tables : nullptr;
}

TSQLiteVirtualTable* TCRVirtualConnection::FindVirtualTable(std::string_view schema, std::string_view name) {
  if (Module == nullptr || name.empty()) return nullptr;
  const std::string schemaKey = SchemaKey(schema);
  const std::string nameKey = NormalizeName(name);
  // If the exact key fails, the default schema stands in for "main": with a default schema key
  // "s", ("", "t") also tries ("s", "t") and ("s", "t") also tries ("", "t").
  if (TSQLiteVirtualTable* table = Module->Tables.Find(schemaKey, nameKey)) return table;
  // The default schema and "main" name the same tables.
  const std::string defaultKey = SchemaKey(DefaultSchema);
  if (defaultKey.empty()) return nullptr;
  if (schemaKey.empty()) return Module->Tables.Find(defaultKey, nameKey);
  if (schemaKey == defaultKey) return Module->Tables.Find(std::string(), nameKey);
  return nullptr;
}

void TCRVirtualConnection::RegisterTable(std::string_view schema, std::string_view name,
                                         std::unique_ptr<TVirtualData> data) {
  if (name.empty()) throw Exception("Table name cannot be empty");
  if (Module == nullptr) {
    ownModule_ = std::make_unique<TSQLiteModule>(*this, kModuleName);
    Module = ownModule_.get();
  }
  const std::string schemaKey = SchemaKey(schema);
  const std::string nameKey = NormalizeName(name);
  // The check goes through FindVirtualTable, so a name already reachable through the
  // default-schema rule also counts as registered.
  if (FindVirtualTable(schema, name) != nullptr)
    throw EVirtualQueryError("Table " + (schemaKey.empty() ? nameKey : schemaKey + "." + nameKey) +
                             " already registered");
  // A registered table is not created yet; CreateTable creates it when a statement first needs it.
  Module->Tables.Add(GetVirtualTableClass().Create(*Module, schemaKey, nameKey, std::move(data)));
}

// True only for SQLite's private ":memory:" database without a shared cache.
bool TCRVirtualConnection::OwnStatementsOnHandle() const { return Database == ":memory:" && !SharedCache; }

void TCRVirtualConnection::ExecuteInternal(const std::string& sql) {
  // InternalExecution stays set while the statement runs, so it creates no tables through
  // CreateUsedTables.
  WithFlag(InternalExecution, [&] { RunAsOwnWork([&] { RunOwnStatement(sql); }); });
}

void TCRVirtualConnection::CreateVirtualTable(std::string_view schema, std::string_view name) {
  TSQLiteVirtualTable* table = FindVirtualTable(schema, name);
  if (table == nullptr) {
    const std::string schemaKey = SchemaKey(schema);
    const std::string nameKey = name.empty() ? std::string() : NormalizeName(name);
    throw EVirtualQueryError("Table " + (schemaKey.empty() ? nameKey : schemaKey + "." + nameKey) + " is not found");
  }
  CreateTable(*table);
}

void TCRVirtualConnection::CreateTable(TSQLiteVirtualTable& table) {
  // A table is created once, whichever name reached it.
  if (table.Created) return;
  const std::string& schemaKey = table.SchemaName;
  const std::string& nameKey = table.TableName;
  // Each schema other than main is attached once as an in-memory database; AttachedSchemas
  // prevents a second ATTACH of the same key.
  if (!schemaKey.empty() && schemaKey != "main" && AttachedSchemas.count(schemaKey) == 0) {
    ExecuteInternal("ATTACH DATABASE ':memory:' AS " + schemaKey);
    AttachedSchemas.insert(schemaKey);
    // SQLite's name of it: the last schema.
    int last = 0;
    while (sqlite3_db_name(GetDatabaseHandle(), last + 1) != nullptr) ++last;
    ownSchemaNames_.emplace_back(sqlite3_db_name(GetDatabaseHandle(), last));
  }
  const std::string fullName = schemaKey.empty() ? nameKey : schemaKey + "." + nameKey;
  ExecuteInternal("CREATE VIRTUAL TABLE " + fullName + " USING " + Module->Name);
  // Created is set only after the CREATE succeeds; a failure leaves it false, so the next attempt
  // runs the CREATE again.
  table.Created = true;
  ++VirtualTableCount;
  // A table of the default schema gets a second virtual table of the same name in main, so that
  // name also exists in SQLite's main schema.
  if (!schemaKey.empty() && schemaKey == SchemaKey(DefaultSchema))
    ExecuteInternal("CREATE VIRTUAL TABLE main." + nameKey + " USING " + Module->Name);
}

void TCRVirtualConnection::DropVirtualTable(std::string_view schema, std::string_view name) {
  if (TSQLiteVirtualTable* table = FindVirtualTable(schema, name)) DropTable(*table, true);
}

void TCRVirtualConnection::CreateLinkName(TSQLiteVirtualTable& target, std::string_view name) {
  // Only a created target gets a link name; a name already taken by a link or by a table
  // registered without schema is skipped silently.
  if (Module == nullptr || !target.Created) return;
  const std::string nameKey = NormalizeName(name);
  if (nameKey.empty() || Module->LinkTables.Find("main", nameKey) != nullptr ||
      Module->Tables.Find(std::string(), nameKey) != nullptr)
    return;
  // The link is added before its CREATE runs and, if that fails, removed again as the last one
  // added.
  Module->LinkTables.Add(GetVirtualTableClass().CreateLink(*Module, "main", nameKey, target.Registered()));
  try {
    ExecuteInternal("CREATE VIRTUAL TABLE main." + nameKey + " USING " + Module->Name);
  } catch (...) {
    Module->LinkTables.Remove(Module->LinkTables.Items(Module->LinkTables.Count() - 1));
    throw;
  }
}

void TCRVirtualConnection::DropTable(TSQLiteVirtualTable& table, bool unregister) {
  const std::string& schemaKey = table.SchemaName;
  const std::string& nameKey = table.TableName;
  // The link of its own name and those of other names (CreateLinkName).
  std::vector<TSQLiteVirtualTable*> links;
  // Links are collected before anything is dropped, since the drops below use the list.
  for (int32_t i = 0; i < Module->LinkTables.Count(); ++i)
    if (Module->LinkTables.Items(i)->Link == &table) links.push_back(Module->LinkTables.Items(i));
  if (table.Created) {
    // The links go first: they must not outlive their target. (A table of "main" is its link.)
    for (const TSQLiteVirtualTable* link : links)
      if (!schemaKey.empty() || !EqualsNoCase(link->TableName, nameKey))
        ExecuteInternal("DROP TABLE IF EXISTS main." + link->TableName);
    ExecuteInternal("DROP TABLE IF EXISTS " + (schemaKey.empty() ? nameKey : schemaKey + "." + nameKey));
    table.Created = false;
    // SchemaVersion is raised on every drop, as in Disconnect's close path.
    ++SchemaVersion;
    // VirtualTableCount never goes below 0.
    if (VirtualTableCount > 0) --VirtualTableCount;
  }
  // The links leave the module even when the table was never created.
  for (TSQLiteVirtualTable* link : links) Module->LinkTables.Remove(link);
  // unregister false keeps the entry so the table can be created again.
  if (unregister) Module->Tables.Remove(&table);
}

bool TCRVirtualConnection::IsModuleTable(std::string_view schema, std::string_view name) {
  if (Module == nullptr) return false;
  if (FindVirtualTable(schema, name) != nullptr) return true;
  // An unqualified or "main" name also matches a link created by CreateLinkName.
  return SchemaKey(schema).empty() && Module->LinkTables.Find("main", NormalizeName(name)) != nullptr;
}

bool TCRVirtualConnection::FindTypeName(std::string_view name, DataType& dataType, int32_t& length,
                                        int32_t& scale) const {
  std::string key(name);
  // Only ASCII A to Z are lowered before the lookup, e.g. "VarChar" looks up "varchar"; other
  // bytes stay as they are.
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  const auto found = TypeNames.find(key);
  // On a miss the outputs are left untouched, so callers must not read them after false.
  if (found == TypeNames.end()) return false;
  dataType = found->second.DataType;
  length = found->second.Length;
  scale = found->second.Scale;
  return true;
}

}  // namespace zbx
