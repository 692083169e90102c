// The code of dbf_direct_command.h: the command of a DBF connection. Used within the DBF engine.
#include "dbf/dbf_direct_command.h"

#include "dbf/dbf_connection.h"
#include "dbf/dbf_database.h"
#include "dbf/dbf_sql_info.h"
#include "dbf/dbf_virtual_connection.h"
#include "foundation/number_text.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {
namespace {

constexpr std::string_view kNoSuchTable = "no such table:";
// Prepares that find a table altered by another program before the statement gives up.
constexpr int kPrepareAttempts = 3;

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
  if (TDBFDatabase* database = GetDatabase()) database->RedeclareChangedTables();
  std::string lastName;
  for (int changed = 0;;) {
    try {
      TCRVirtualCommand::InternalPrepare();
      return;
    } catch (const ESQLiteError& error) {
      if (!RegisterMissingTable(error, lastName)) throw;
    } catch (const EColumnsChanged&) {
      TDBFDatabase* database = GetDatabase();
      if (database == nullptr || ++changed > kPrepareAttempts) throw;
      database->RedeclareChangedTables();
    }
  }
}

void TDBFDirectCommand::InternalExecute() {
  if (Kind != 0)
    ExecuteDBFStatement();
  else
    TCRVirtualCommand::InternalExecute();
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
  return database->FindOrAddTable(name) != nullptr;
}

}  // namespace zbx
