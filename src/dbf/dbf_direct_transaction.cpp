// The code of dbf_direct_transaction.h: the transaction of DBF connections. Used by dbf_connection.h and
// dbf_database.cpp.
#include "dbf/dbf_direct_transaction.h"

#include <exception>

#include "access/cr_connection.h"
#include "dbf/dbf_table.h"

namespace zbx {

void TDBFDirectTransaction::ForEachTable(const std::function<void(TDBFDBase&)>& visit) {
  for (int32_t i = 0; i < Connections.Count(); ++i)
    if (auto* tables = dynamic_cast<IDBFTransactionTables*>(Connections.GetItem(i)))
      tables->ForEachTransactionTable(visit);
}

void TDBFDirectTransaction::NoteActive() {
  for (int32_t i = 0; i < Connections.Count(); ++i)
    if (auto* tables = dynamic_cast<IDBFTransactionTables*>(Connections.GetItem(i))) tables->NoteTransaction(Active);
}

void TDBFDirectTransaction::StartTransaction() {
  CheckNoHandlerRuns("start a transaction");
  CheckInactive();
  ForEachTable([](TDBFDBase& table) { table.StartTransaction(); });
  Active = true;
  NoteActive();
}

void TDBFDirectTransaction::Commit() {
  CheckNoHandlerRuns("commit");
  ForEachTable([](TDBFDBase& table) { table.CommitTransaction(); });
  Active = false;
  NoteActive();
}

void TDBFDirectTransaction::Rollback() {
  CheckNoHandlerRuns("roll back");
  std::exception_ptr firstError;
  bool pending = false;
  ForEachTable([&](TDBFDBase& table) {
    try {
      table.RollbackTransaction();
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
    pending = pending || table.GetInTransaction();
  });
  Active = pending;
  NoteActive();
  if (firstError) std::rethrow_exception(firstError);
}

void TDBFDirectTransaction::JoinIfActive(TCRConnection& connection, TDBFDBase& table) {
  TCRTransaction* transaction = connection.GetInternalTransaction();
  // A table object declared again keeps the transaction it is in, and its log.
  if (transaction && transaction->GetInTransaction() && !table.GetInTransaction()) table.StartTransaction();
}

}  // namespace zbx
