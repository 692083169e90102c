// The code of dbf_direct_command.h: the command of a DBF connection. Used within the DBF engine.
#include "dbf/dbf_direct_command.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "access/param_desc.h"
#include "access/sql_info.h"
#include "dbf/dbf_connection.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_database.h"
#include "dbf/dbf_sql_info.h"
#include "dbf/dbf_virtual_connection.h"
#include "foundation/ascii_text.h"
#include "foundation/number_text.h"
#include "foundation/sql_parser.h"
#include "platform/case_map.h"
#include "sqlengine/lite_parser.h"
#include "sqlengine/sqlite_api.h"
#include "sqlengine/sqlite_connection.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {
namespace {

constexpr std::string_view kNoSuchTable = "no such table:";

// The first words of a statement, up to `count`, comments and blanks skipped.
std::vector<std::string> LeadingWords(TCRCommand& command, std::string_view sql, size_t count) {
  std::unique_ptr<TSQLParser> parser = command.ClassType().GetParserClass()(std::string(sql));
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->KeepQuotes = true;
  std::vector<std::string> words;
  std::string text;
  while (words.size() < count && parser->GetNext(text) != lexEnd) words.push_back(text);
  return words;
}

// Whether a statement is VACUUM [schema] INTO ...: VACUUM first, INTO second or after the name.
bool IsVacuumInto(const std::vector<std::string>& words) {
  return words.size() >= 2 && EqualsNoCase(words[0], "VACUUM") &&
         (EqualsNoCase(words[1], "INTO") || (words.size() > 2 && EqualsNoCase(words[2], "INTO")));
}

// Whether a statement begins, ends or marks SQLite's own transaction (BEGIN, COMMIT, END,
// ROLLBACK, SAVEPOINT, RELEASE).
bool IsTransactionStatement(const std::vector<std::string>& words) {
  static constexpr std::array<std::string_view, 6> kWords = {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT",
                                                             "RELEASE"};
  return !words.empty() && std::any_of(kWords.begin(), kWords.end(),
                                       [&](std::string_view word) { return EqualsNoCase(words[0], word); });
}

// The tables the PRAGMAs that report on one name ("PRAGMA table_info(t)", "PRAGMA
// main.index_list = 't'", and their table-valued forms "pragma_table_info('t')" without another
// schema), unquoted. SQLite answers such a PRAGMA on a table it does not know with no rows
// instead of an error, and describes an attached database's table of that name before the
// folder's is declared.
std::vector<std::string> PragmaTableNames(TCRCommand& command, std::string_view sql) {
  static constexpr std::array<std::string_view, 4> kWords = {"table_info", "table_xinfo", "index_list",
                                                             "foreign_key_list"};
  const auto reports = [](std::string_view word) {
    return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) { return EqualsNoCase(w, word); });
  };
  std::unique_ptr<TSQLParser> parser = command.ClassType().GetParserClass()(std::string(sql));
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->KeepQuotes = true;
  // The name or text after the opening of the arguments; empty for anything else.
  const auto argument = [&](LexemCode& code) {
    std::string text;
    code = parser->GetNextNoKeywords(text);
    if (code == lexString && text.size() >= 2)
      return UndoubleQuotes(std::string_view(text).substr(1, text.size() - 2), '\'');
    return code == lexIdentifier ? command.GetSQLInfo().UnquoteName(text) : std::string();
  };
  std::vector<std::string> names;
  std::string word, text;
  LexemCode code = parser->GetNext(text);
  if (code == lxPRAGMA) {
    parser->GetNextNoKeywords(word);
    code = parser->GetNext(text);
    if (code == lxDot) {
      parser->GetNextNoKeywords(word);
      code = parser->GetNext(text);
    }
    if ((code == lxLeftParen || code == lxEqual) && reports(word)) {
      std::string name = argument(code);
      if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
  }
  bool afterDot = false;
  for (; code != lexEnd; code = parser->GetNext(text)) {
    const bool function = (code == lexIdentifier || code >= lxALL) && !afterDot &&
                          StartsNoCase(text, 0, "pragma_") && reports(std::string_view(text).substr(7));
    afterDot = code == lxDot;
    if (!function || (code = parser->GetNext(text)) != lxLeftParen) continue;
    std::string name = argument(code);
    if (name.empty()) continue;
    // A second argument names the schema: another than main is not the folder's.
    if ((code = parser->GetNext(text)) == lxComma) {
      const std::string schema = argument(code);
      if (!schema.empty() && !EqualsNoCase(schema, "main")) continue;
    }
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

const TDBFDirectCommandClass& TDBFDirectCommandClass::Instance() {
  static const TDBFDirectCommandClass instance;
  return instance;
}

std::unique_ptr<TCRCommand> TDBFDirectCommandClass::Create() const { return Construct<TDBFDirectCommand>(); }

TSQLInfoClass TDBFDirectCommandClass::GetSQLInfoClass() const { return &SQLInfoClassOf<TDBFSQLInfo>; }

TDBFDatabase* TDBFDirectCommand::GetDatabase() const {
  // Without its virtual connection the DBF connection is gone (destroyed): it is not looked at.
  return DBFConnection != nullptr && GetLiteConnection() != nullptr && DBFConnection->GetConnected()
             ? DBFConnection->GetDatabase()
             : nullptr;
}

void TDBFDirectCommand::SetConnection(TCRConnection* value) {
  if (auto* dbf = dynamic_cast<TDBFConnection*>(value)) {
    DBFConnection = dbf;
    TCRVirtualCommand::SetConnection(&dbf->GetVirtualConnection());
    return;
  }
  DBFConnection = nullptr;
  TCRVirtualCommand::SetConnection(value);
}

std::string TDBFDirectCommand::ParseSQL(std::string_view sql, TParamDescs* params, std::string_view renamePrefix) {
  Kind = 0;
  recognised_ = false;
  return TCRVirtualCommand::ParseSQL(sql, params, renamePrefix);
}

void TDBFDirectCommand::Unprepare() {
  if (Kind != 0)
    CursorState = cstInactive;
  else
    TCRVirtualCommand::Unprepare();
  Kind = 0;
}

void TDBFDirectCommand::Execute() {
  // The DBF connection was destroyed with its virtual connection (TSQLiteCommand::ForgetConnection).
  if (GetLiteConnection() == nullptr) DBFConnection = nullptr;
  // The query of CREATE TABLE ... AS SELECT binds the values of the parameters.
  TDBFConnection* const connection = DBFConnection;
  const TParamDescs* const saved = connection != nullptr ? connection->StatementParams : nullptr;
  const auto done = [&] {
    Kind = 0;
    recognised_ = false;
    if (connection != nullptr) connection->StatementParams = saved;
  };
  if (connection != nullptr) connection->StatementParams = &Params;
  try {
    // A batch set by its properties (prBatchIters, prBatchOffset), not the batch's own run.
    if ((BatchIters > 1 || BatchOffset > 0) && ParentCommand == nullptr) RefuseBatchInSQLiteTransaction();
    if (!GetPrepared() && Kind == 0) {
      ParseDBFStatement();
      recognised_ = true;
    }
    TCRVirtualCommand::Execute();
  } catch (...) {
    done();
    throw;
  }
  done();
}

void TDBFDirectCommand::RefuseBatchInSQLiteTransaction() {
  // In a SQLite transaction a caller began, a failing statement is not undone (no statement journal
  // covers the tables), nor are the sets before it: that transaction holds none of the tables'
  // changes. Refused before anything is written, as SQL's transaction statements are.
  if (Connection != nullptr && Connection->GetInternalTransaction()->GetInTransaction())
    throw Exception(
        "A batch does not run in SQLite's transaction of a DBF connection's SQL engine: it holds none of the "
        "tables' changes; a DBF connection's transaction is its own");
}

void TDBFDirectCommand::ExecuteBatch(int32_t iters, int32_t offset) {
  RefuseBatchInSQLiteTransaction();
  TCRVirtualCommand::ExecuteBatch(iters, offset);
}

void TDBFDirectCommand::InternalPrepare() {
  storedForms_ = false;
  // A text Execute has just recognised as SQL is not recognised again.
  if (Kind == 0 && !recognised_) ParseDBFStatement();
  if (Kind != 0) return;
  // Tables that other programs altered since they were declared get their new columns first;
  // a table the planning finds altered too, and the statement is prepared again.
  if (TDBFDatabase* database = GetDatabase()) {
    database->RedeclareChangedTables();
    // A PRAGMA that reports on a table of the folder not yet declared declares it first, under
    // the spelling the PRAGMA gives too ("müller" for MÜLLER, as a statement's name is).
    for (const std::string& pragmaTable : PragmaTableNames(*this, SQL))
      if (TDBFTable* table = database->FindOrAddTable(pragmaTable)) database->DeclareName(*table, pragmaTable);
    DeclareNamesSQLiteWouldTake(false);
  }
  std::string lastName;
  bool redeclared = false;
  bool lookedUp = false;  // the folder was looked in for the names SQLite took for other objects
  TColumnsChangedRetry changes;
  std::vector<std::string> shadowed;
  const size_t position = CurrentPosition;
  const size_t remaining = RemainingLength;
  for (;;) {
    try {
      std::vector<TLiteTableUse> uses;
      std::string text = StatementText;
      PrepareNoting(uses);
      // SELECT count(*) of a folder's table asks the table's data source (a text of its own),
      // reading no column SQLite sees.
      const bool counted = StatementText != text;
      // A name SQLite took for another schema's table (or for one of its own table-valued
      // functions) while the folder holds a table of that name not yet declared: the folder's
      // table is declared in the main schema, which SQLite searches first, and the statement
      // prepared again.
      if (DeclareShadowedTables(uses, shadowed)) {
        ReleaseStatement();
        StatementText = std::move(text);
        CurrentPosition = position;
        RemainingLength = remaining;
        continue;
      }
      const std::vector<std::string> words = LeadingWords(*this, PreparedText(), 3);
      // VACUUM INTO makes a database file wherever its name points; the connection makes no file
      // but its folder's tables (an ATTACH opens only a database that is there).
      if (IsVacuumInto(words)) {
        ReleaseStatement();
        throw Exception("VACUUM INTO is not supported: a DBF connection writes no file but its folder's tables");
      }
      // A caller's transaction statement: SQLite's transaction would hold none of the tables'
      // changes (the connection's own transaction undoes them), so its ROLLBACK would report
      // success and undo nothing.
      if (!Internal && IsTransactionStatement(words)) {
        ReleaseStatement();
        throw Exception("Transaction statements (" + words[0] +
                        ") are not supported: a DBF connection's transaction is its own; use commit() and "
                        "rollback() with Autocommit=False");
      }
      namedTables_ = NamedTables();
      // SELECT count(*) of a folder's table reads that table only.
      storedForms_ = !counted && StoredFormsOf(uses);
      return;
    } catch (const ESQLiteError& error) {
      if (RegisterMissingTable(error, lastName)) continue;
      // A table file another program added since the folder was listed, of a name SQLite took
      // for another object, which the statement does not fit ("no such column").
      if (!lookedUp && (lookedUp = true, DeclareNamesSQLiteWouldTake(true))) continue;
      // A statement written for the fields another program gave a table since it was declared
      // ("no such column", a count of values) is prepared once more with the new columns of
      // the tables it names.
      if (redeclared || !RedeclareNamedTables()) throw;
      redeclared = true;
    } catch (const EColumnsChanged&) {
      TDBFDatabase* database = GetDatabase();
      if (database == nullptr || !changes.Again()) throw;
      database->RedeclareChangedTables();
    }
  }
}

void TDBFDirectCommand::BindParam(int32_t index, DataType dataType, DataType subDataType, bool isNull,
                                  const Variant& value, const TFormatSettings& formatSettings) {
  switch (dataType) {
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtInternal252:
    case dtSQLTimeStampOffset:
      if (!isNull && IsStringVarType(value.Type())) {
        BindTextValue(index, value);
        return;
      }
      break;
    default: break;
  }
  TCRVirtualCommand::BindParam(index, dataType, subDataType, isNull, value, formatSettings);
}

void TDBFDirectCommand::InternalExecute() {
  if (GetDatabase() != nullptr) DBFConnection->SettleTakenOverRollback();
  if (Kind != 0) {
    ExecuteDBFStatement();
    return;
  }
  // A query sees the tables it names as other programs left them: a table its run did not open
  // (an empty result decided without it) is looked at afterwards, and found with other fields
  // than its columns, the statement must be prepared again (its description would name
  // columns the table no longer has). Nothing was read through the old columns.
  TDBFDatabase* database = GetDatabase();
  sqlite3_stmt* statement = GetStatement();
  // (Names copied: running the text prepares what follows the statement, which names anew.)
  std::vector<std::pair<std::string, uint64_t>> unopened;
  if (database != nullptr && statement != nullptr && !GetLiteConnection()->API->Writes(statement))
    for (const std::string& name : namedTables_) {
      const TDBFTable* table = database->FindTable(name);
      if (table != nullptr && table->Registered) unopened.emplace_back(name, table->GetData()->GetStatementOpens());
    }
  TCRVirtualCommand::InternalExecute();
  for (const auto& [name, opens] : unopened) {
    const TDBFTable* table = database->FindTable(name);
    TDBFData* data = table != nullptr && table->Registered ? table->GetData() : nullptr;
    if (data != nullptr && data->GetStatementOpens() == opens && data->FieldsChangedElsewhere())
      throw EColumnsChanged("The fields of the table " + data->GetTable().GetFileName() +
                            " were changed by another program; the statement must be prepared again");
  }
}

void TDBFDirectCommand::PrepareNoting(std::vector<TLiteTableUse>& uses) {
  TSQLiteConnection* connection = GetDatabase() != nullptr ? GetLiteConnection() : nullptr;
  if (connection == nullptr) {
    TCRVirtualCommand::InternalPrepare();
    return;
  }
  std::vector<TLiteTableUse>* const saved = std::exchange(connection->Session.TableUses, &uses);
  try {
    TCRVirtualCommand::InternalPrepare();
  } catch (...) {
    connection->Session.TableUses = saved;
    throw;
  }
  connection->Session.TableUses = saved;
}

bool TDBFDirectCommand::DeclareShadowedTables(const std::vector<TLiteTableUse>& uses,
                                              std::vector<std::string>& shadowed) {
  TDBFDatabase* database = GetDatabase();
  if (database == nullptr) return false;
  bool declared = false;
  for (const TLiteTableUse& use : uses) {
    // A temporary table comes before the main schema's in SQLite's search; SQLite's own tables
    // (sqlite_schema) are no folder's.
    if ((use.SchemaGiven && EqualsNoCase(use.Schema, "temp")) || StartsNoCase(use.Table, 0, "sqlite_")) continue;
    const bool elsewhere = use.SchemaGiven && !EqualsNoCase(use.Schema, "main");
    TDBFTable* table = database->FindRegisteredTable(use.Table);
    // A declared table is the one SQLite found, or the statement names another schema's table
    // of that name (side.t); or SQLite found another schema's under a spelling the declared
    // names lack ("müller" for MÜLLER), which becomes a name of the folder's table where the
    // text gives it without a schema.
    if (table != nullptr && table->VirtualTable != nullptr &&
        (!elsewhere || EqualsNoCase(use.Table, table->TableName) || !NamesUnqualified(use.Table)))
      continue;
    // Each name once per prepare.
    const std::string key = platform::FoldCaseUtf8(use.Table);
    if (std::find(shadowed.begin(), shadowed.end(), key) != shadowed.end()) continue;
    shadowed.push_back(key);
    if (table == nullptr || table->VirtualTable == nullptr) {
      try {
        table = database->FindOrAddTable(use.Table);
      } catch (...) {
        // A table that cannot be declared (a damaged file) fails a statement that names it
        // where the folder's table is meant: without its schema.
        if (NamesUnqualified(use.Table)) throw;
        continue;
      }
      if (table == nullptr) continue;
    }
    database->DeclareName(*table, use.Table);
    declared = true;
  }
  return declared;
}

bool TDBFDirectCommand::StoredFormsOf(const std::vector<TLiteTableUse>& uses) const {
  TCRVirtualConnection* connection = GetVirtualConnection();
  if (connection == nullptr) return true;
  bool own = false;
  for (const TLiteTableUse& use : uses) {
    if (StartsNoCase(use.Table, 0, "sqlite_")) continue;
    if (connection->IsModuleTable(use.Schema, use.Table)) {
      // A folder's field takes the plain value; a comparison with an attached column in the same
      // statement then meets the plain value too (the caller binds `stored` for it).
      if (use.Changed) return false;
      continue;
    }
    // Of the main schema, a table-valued function of SQLite's (json_each), which stores
    // nothing; of another, a table of SQLite's own. A table read for no column comes without
    // the schema the text did not give: SQLite's own where SQLite holds a table of that name.
    if (use.SchemaGiven ? !EqualsNoCase(use.Schema, "main") : SQLiteHoldsTable(use.Table)) own = true;
  }
  return own;
}

bool TDBFDirectCommand::SQLiteFinds(std::string_view name) const {
  TSQLiteConnection* lite = GetLiteConnection();
  sqlite3* db = lite != nullptr ? lite->GetDatabaseHandle() : nullptr;
  if (db == nullptr) return false;
  std::string probe = "SELECT 1 FROM \"";
  for (const char ch : name) probe.append(ch == '"' ? 2 : 1, ch);
  probe += '"';
  sqlite3_stmt* statement = nullptr;
  const int result = lite->API->sqlite3_prepare_v2(db, probe.c_str(), static_cast<int>(probe.size()), &statement,
                                                    nullptr);
  if (statement != nullptr) lite->API->sqlite3_finalize(statement);
  return result == SQLITE_OK;
}

bool TDBFDirectCommand::SQLiteHoldsTable(std::string_view name) const {
  TSQLiteConnection* lite = GetLiteConnection();
  sqlite3* db = lite != nullptr ? lite->GetDatabaseHandle() : nullptr;
  const std::string table(name);
  // Tables of every schema (not views, nor table-valued functions).
  return db != nullptr && lite->API->sqlite3_table_column_metadata(db, nullptr, table.c_str(), nullptr, nullptr,
                                                                   nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool TDBFDirectCommand::DeclareNamesSQLiteWouldTake(bool unlisted) {
  TDBFDatabase* database = GetDatabase();
  TCRVirtualConnection* connection = GetVirtualConnection();
  if (database == nullptr || connection == nullptr) return false;
  bool declared = false;
  std::unique_ptr<TSQLParser> parser = ClassType().GetParserClass()(SQL);
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->KeepQuotes = true;
  const TSQLInfo& info = GetSQLInfo();
  std::vector<std::string> tried;
  std::string text, name;
  bool afterDot = false;
  bool pending = false;  // `name` waits for the next word: a name before a dot is a schema or a table's alias
  const auto consider = [&] {
    if (!pending) return;
    pending = false;
    const TDBFTable* listed = database->FindTable(connection->NormalizeName(platform::UpperCaseUtf8(name)));
    // Names the folder lists (with `unlisted`, any name) that SQLite does not take for its table.
    if ((listed == nullptr && !unlisted) || (listed != nullptr && listed->VirtualTable != nullptr &&
                                             connection->IsModuleTable("", name)))
      return;
    const std::string key = platform::FoldCaseUtf8(name);
    if (std::find(tried.begin(), tried.end(), key) != tried.end()) return;
    tried.push_back(key);
    if (!SQLiteFinds(name)) return;
    // A table that cannot be declared (a damaged file) fails the statement that names it.
    if (TDBFTable* table = database->FindOrAddTable(name)) {
      database->DeclareName(*table, name);
      declared = true;
    }
  };
  for (LexemCode code; (code = parser->GetNext(text)) != lexEnd;) {
    if (code == lxDot) pending = false;
    consider();
    if ((code == lexIdentifier || code >= lxALL) && !afterDot) {
      name = info.UnquoteName(text);
      pending = !name.empty();
    }
    afterDot = code == lxDot;
  }
  consider();
  return declared;
}

bool TDBFDirectCommand::NamesUnqualified(std::string_view name) {
  std::unique_ptr<TSQLParser> parser = ClassType().GetParserClass()(SQL);
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->KeepQuotes = true;
  const TSQLInfo& info = GetSQLInfo();
  const std::string key = platform::FoldCaseUtf8(name);
  std::string text;
  bool afterDot = false;
  for (LexemCode code; (code = parser->GetNext(text)) != lexEnd;) {
    if ((code == lexIdentifier || code >= lxALL) && !afterDot && platform::FoldCaseUtf8(info.UnquoteName(text)) == key)
      return true;
    afterDot = code == lxDot;
  }
  return false;
}

std::vector<std::string> TDBFDirectCommand::NamedTables() const {
  std::vector<std::string> names;
  TDBFDatabase* database = GetDatabase();
  if (database == nullptr) return names;
  std::unique_ptr<TSQLParser> parser = ClassType().GetParserClass()(SQL);
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->KeepQuotes = true;
  std::string text;
  for (LexemCode code; (code = parser->GetNext(text)) != lexEnd;) {
    if (code != lexIdentifier && code < lxALL) continue;
    const TDBFTable* table = database->FindRegisteredTable(text);
    if (table != nullptr && std::find(names.begin(), names.end(), table->LookupName) == names.end())
      names.push_back(table->LookupName);
  }
  return names;
}

bool TDBFDirectCommand::RedeclareNamedTables() {
  TDBFDatabase* database = GetDatabase();
  if (database == nullptr) return false;
  bool changed = false;
  for (const std::string& name : NamedTables()) {
    const TDBFTable* table = database->FindTable(name);
    if (table != nullptr && table->Registered && table->GetData()->FieldsChangedElsewhere()) changed = true;
  }
  if (changed) database->RedeclareChangedTables();
  return changed;
}

void TDBFDirectCommand::ParseDBFStatement() {
  Kind = 0;
  if (GetDatabase() == nullptr) return;
  if (!::zbx::ParseDBFStatement(SQL, *DBFConnection, Statement)) return;
  // A parameter stands for a value, never for a name (a table, a field, an index) or a part of
  // a definition, as in SQLite: only the query of CREATE TABLE ... AS SELECT takes them.
  const size_t query = Statement.Kind == dskCreateTableAsSelect && !Statement.SelectText.empty()
                           ? SQL.rfind(Statement.SelectText)
                           : std::string::npos;
  for (int32_t i = 0; i < ParamsInfo.Count(); ++i) {
    const int32_t start = ParamsInfo.GetItem(i)->StartPosition;
    if (query == std::string::npos || start < 1 || static_cast<size_t>(start - 1) < query)
      throw Exception("A parameter cannot stand in a DBF statement (CREATE, ALTER or DROP TABLE, CREATE or DROP "
                      "INDEX, PACK, ZAP, REINDEX) for a name or a definition: only the query of CREATE TABLE ... "
                      "AS SELECT takes parameters");
  }
  Kind = Statement.Kind;
}

void TDBFDirectCommand::ExecuteDBFStatement() {
  RowsAffected = 0;
  // The query of CREATE TABLE ... AS SELECT is described anew with its parameters' values, which
  // decide the columns its values type.
  if (Statement.Kind == dskCreateTableAsSelect && Params.Count() > 0) {
    TDBFStatement statement = Statement;
    statement.Members = TTableMembers();
    DBFConnection->DescribeQuery(statement.SelectText, statement.Members);
    ::zbx::ExecuteDBFStatement(statement, DBFConnection->GetStatementSettings(), *DBFConnection);
    return;
  }
  ::zbx::ExecuteDBFStatement(Statement, DBFConnection->GetStatementSettings(), *DBFConnection);
}

bool TDBFDirectCommand::RegisterMissingTable(const Exception& error, std::string& lastName) {
  const auto* sqliteError = dynamic_cast<const ESQLiteError*>(&error);
  if (sqliteError == nullptr || (sqliteError->ErrorCode() & 0xFF) != 1) return false;
  const std::string_view message = error.what();
  const size_t at = message.find(kNoSuchTable);
  TDBFDatabase* database = GetDatabase();
  if (at == std::string_view::npos || database == nullptr) return false;
  const std::string name(TrimControlChars(message.substr(at + kNoSuchTable.size())));
  // A name tried once in this prepare and still unknown would loop.
  if (name.empty() || name == lastName) return false;
  lastName = name;
  TDBFTable* table = database->FindOrAddTable(name);
  if (table == nullptr) return false;
  // Found by another spelling than SQLite's rule takes for its name ("müller" for MÜLLER).
  database->DeclareName(*table, name);
  return true;
}

}  // namespace zbx
