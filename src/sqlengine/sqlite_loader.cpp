// The code of sqlite_loader.h: the bulk loader of the SQLite connection: the simple loader's INSERT through a
// SQLite command. Used by sqlite_connection.cpp.
#include "sqlengine/sqlite_loader.h"

#include "access/cr_connection.h"
#include "access/cr_transaction.h"
#include "sqlengine/lite_props.h"
#include "sqlengine/sqlite_command.h"

namespace zbx {

// The function-local static is built once, on the first call.
const TSQLiteLoaderClass& TSQLiteLoaderClass::Instance() {
  static const TSQLiteLoaderClass instance;
  return instance;
}

std::unique_ptr<TCRLoader> TSQLiteLoaderClass::Create() const { return Construct<TSQLiteLoader>(); }

// Every command this loader runs is a SQLite command.
void TSQLiteLoader::CreateCommand() { Command = TSQLiteCommandClass::Instance().Create(); }

// Only the two commit properties belong to this loader; any other property goes to the simple
// loader.
bool TSQLiteLoader::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prAutoCommitFlag: SetPropField(AutoCommit, value); return true;
    case prCommitInterval: SetPropField(CommitInterval, value); return true;
    default: return TCRSimpleLoader::SetProp(prop, value);
  }
}

bool TSQLiteLoader::GetProp(TPropId prop, Variant& value) {
  switch (prop) {
    case prAutoCommitFlag: value = PropValue(AutoCommit); return true;
    case prCommitInterval: value = PropValue(CommitInterval); return true;
    default: return TCRSimpleLoader::GetProp(prop, value);
  }
}

// The loader's own transaction comes first, then the connection's internal one. With neither, the
// result is null and no commit takes place.
TCRTransaction* TSQLiteLoader::UsedTransaction() const {
  if (Transaction != nullptr) return Transaction;
  return Connection != nullptr ? Connection->GetInternalTransaction() : nullptr;
}

// Committing only when a transaction is open makes the call do nothing when none is open.
void TSQLiteLoader::CommitIfActive() {
  TCRTransaction* transaction = UsedTransaction();
  if (transaction != nullptr && transaction->GetInTransaction()) transaction->Commit();
}

void TSQLiteLoader::CommitAndRestart() {
  CommitIfActive();
  // A new transaction starts even when there was nothing to commit.
  if (TCRTransaction* transaction = UsedTransaction()) transaction->StartTransaction();
}

void TSQLiteLoader::InternalPrepare() {
  TCRSimpleLoader::InternalPrepare();
  // CommitActive is fixed here, so changing AutoCommit after Prepare has no effect until the next
  // Prepare. Without a connection, the load never commits.
  CommitActive = Connection != nullptr && AutoCommit;
  if (CommitActive) CommitAndRestart();
}

void TSQLiteLoader::LoadRow() {
  TCRSimpleLoader::LoadRow();
  // This runs after the base has loaded the row. With CommitInterval 1000, it commits and begins
  // again when LoadedRows reaches 1000, 2000 and so on.
  if (CommitActive && CommitInterval > 0 && LoadedRows % CommitInterval == 0) CommitAndRestart();
}

void TSQLiteLoader::Finish() {
  // The last rows are committed before the simple loader finishes.
  if (CommitActive) CommitIfActive();
  TCRSimpleLoader::Finish();
}

}  // namespace zbx
