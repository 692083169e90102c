// The code of dbf_direct_command.h: the command of a DBF connection. Used within the DBF engine.
#include "dbf/dbf_direct_command.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "access/sql_info.h"
#include "dbf/dbf_connection.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_database.h"
#include "dbf/dbf_sql_info.h"
#include "dbf/dbf_virtual_connection.h"
#include "foundation/ascii_text.h"
#include "foundation/number_text.h"
#include "foundation/sql_parser.h"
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

// The table a PRAGMA that reports on one names ("PRAGMA table_info(t)", "PRAGMA
// main.index_list = 't'"), unquoted; empty for any other text. SQLite answers such a PRAGMA on
// a table it does not know with no rows instead of an error.
std::string PragmaTableName(TCRCommand& command, std::string_view sql) {
  static constexpr std::array<std::string_view, 4> kWords = {"table_info", "table_xinfo", "index_list",
                                                             "foreign_key_list"};
  std::unique_ptr<TSQLParser> parser = command.ClassType().GetParserClass()(std::string(sql));
  parser->OmitBlank = true;
  parser->OmitComment = true;
  parser->KeepQuotes = true;
  std::string word, text;
  if (parser->GetNext(text) != lxPRAGMA) return {};
  parser->GetNextNoKeywords(word);
  LexemCode code = parser->GetNext(text);
  if (code == lxDot) {
    parser->GetNextNoKeywords(word);
    code = parser->GetNext(text);
  }
  if ((code != lxLeftParen && code != lxEqual) ||
      std::none_of(kWords.begin(), kWords.end(), [&](std::string_view w) { return EqualsNoCase(w, word); }))
    return {};
  code = parser->GetNextNoKeywords(text);
  if (code == lexString && text.size() >= 2)
    return UndoubleQuotes(std::string_view(text).substr(1, text.size() - 2), '\'');
  return code == lexIdentifier ? command.GetSQLInfo().UnquoteName(text) : std::string();
}

}  // namespace

const TDBFDirectCommandClass& TDBFDirectCommandClass::Instance() {
  static const TDBFDirectCommandClass instance;
  return instance;
}

std::unique_ptr<TCRCommand> TDBFDirectCommandClass::Create() const { return Construct<TDBFDirectCommand>(); }

TSQLInfoClass TDBFDirectCommandClass::GetSQLInfoClass() const { return &SQLInfoClassOf<TDBFSQLInfo>; }

TDBFDatabase* TDBFDirectCommand::GetDatabase() const {
  return DBFConnection != nullptr && DBFConnection->GetConnected() ? DBFConnection->GetDatabase() : nullptr;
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
  const auto done = [this] {
    Kind = 0;
    recognised_ = false;
  };
  try {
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

void TDBFDirectCommand::InternalPrepare() {
  // A text Execute has just recognised as SQL is not recognised again.
  if (Kind == 0 && !recognised_) ParseDBFStatement();
  if (Kind != 0) return;
  // Tables that other programs altered since they were declared get their new columns first;
  // a table the planning finds altered too, and the statement is prepared again.
  if (TDBFDatabase* database = GetDatabase()) {
    database->RedeclareChangedTables();
    // A PRAGMA that reports on a table of the folder not yet declared declares it first, under
    // the spelling the PRAGMA gives too ("müller" for MÜLLER, as a statement's name is).
    const std::string pragmaTable = PragmaTableName(*this, SQL);
    if (TDBFTable* table = pragmaTable.empty() ? nullptr : database->FindOrAddTable(pragmaTable))
      database->DeclareName(*table, pragmaTable);
  }
  std::string lastName;
  bool redeclared = false;
  TColumnsChangedRetry changes;
  for (;;) {
    try {
      TCRVirtualCommand::InternalPrepare();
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
      return;
    } catch (const ESQLiteError& error) {
      if (RegisterMissingTable(error, lastName)) continue;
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
  if (::zbx::ParseDBFStatement(SQL, *DBFConnection, Statement)) Kind = Statement.Kind;
}

void TDBFDirectCommand::ExecuteDBFStatement() {
  RowsAffected = 0;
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
