// The code of sqlite_transaction.h: the transaction of a SQLite connection: BEGIN, COMMIT, ROLLBACK and the
// savepoint statements run on the first connection of the list. Used by sqlite_connection.cpp.
#include "sqlengine/sqlite_transaction.h"

#include <string>

#include "sqlengine/sqlite_connection.h"

namespace zbx {
namespace {

constexpr const char* kNoConnections = "There are no connections in the transaction";

}  // namespace

TSQLiteConnection* TSQLiteTransaction::MapConnection(TCRConnection* connection) {
  return connection ? connection->AsSQLiteConnection() : nullptr;
}

bool TSQLiteTransaction::GetInTransaction() {
  if (Connections.Count() > 0) {
    TSQLiteConnection* connection = MapConnection(Connections.GetItem(0));
    if (connection != nullptr && connection->GetConnected())
      Active = connection->API->sqlite3_get_autocommit(connection->GetDatabaseHandle()) == 0;
  }
  return Active;
}

void TSQLiteTransaction::Execute(std::string_view sql) {
  CheckNoHandlerRuns("run " + std::string(sql));
  // The connection was removed or destroyed while the transaction was active.
  if (Connections.Count() == 0) throw Exception(kNoConnections);
  TCRConnection* connection = Connections.GetItem(0);
  TSQLiteConnection* lite = MapConnection(connection);
  // No statement of its own for the undo logs of virtual tables: a ROLLBACK after a failed
  // statement of a batch undoes that statement.
  struct Scope {
    TSQLiteConnection* Lite;
    bool Saved;
    ~Scope() {
      if (Lite) Lite->RunsTransactionStatement = Saved;
    }
  } scope{lite, lite && lite->RunsTransactionStatement};
  if (lite) lite->RunsTransactionStatement = true;
  connection->ExecuteSQL(sql);
}

void TSQLiteTransaction::StartTransaction() {
  if (Connections.Count() == 0) throw Exception(kNoConnections);
  if (!Connections.GetItem(0)->GetConnected())
    throw Exception("One of the connections in the transaction is not active");
  const char* mode;
  switch (IsolationLevel) {
    case 0:
    case 1:
    case 2: mode = "BEGIN DEFERRED"; break;
    case 3:
    case 4: mode = "BEGIN IMMEDIATE"; break;
    default: throw Exception("Unsupported transaction isolation level");
  }
  Execute(mode);
  Active = true;
  NativeTransaction = true;
}

void TSQLiteTransaction::Commit() {
  CheckActive();
  if (NativeTransaction) Execute("COMMIT");
  Active = false;
}

void TSQLiteTransaction::Rollback() {
  CheckActive();
  if (NativeTransaction) Execute("ROLLBACK");
  Active = false;
}

void TSQLiteTransaction::Savepoint(std::string_view name) {
  CheckActive();
  Execute("SAVEPOINT " + std::string(name));
}

void TSQLiteTransaction::ReleaseSavepoint(std::string_view name) {
  CheckActive();
  Execute("RELEASE SAVEPOINT " + std::string(name));
}

void TSQLiteTransaction::RollbackToSavepoint(std::string_view name) {
  CheckActive();
  Execute("ROLLBACK TO SAVEPOINT " + std::string(name));
}

}  // namespace zbx
