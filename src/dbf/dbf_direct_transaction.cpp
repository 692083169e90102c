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

std::vector<std::string> TDBFDirectTransaction::TakeEndedUndoLogs() {
  std::vector<std::string> ended;
  for (int32_t i = 0; i < Connections.Count(); ++i)
    if (auto* tables = dynamic_cast<IDBFTransactionTables*>(Connections.GetItem(i)))
      for (std::string& table : tables->TakeEndedUndoLogs()) ended.push_back(std::move(table));
  return ended;
}

void TDBFDirectTransaction::StartTransaction() {
  CheckNoHandlerRuns("start a transaction");
  CheckInactive();
  TakeEndedUndoLogs();
  ForEachTable([](TDBFDBase& table) { table.StartTransaction(); });
  Active = true;
  NoteActive();
}

void TDBFDirectTransaction::Commit() {
  CheckNoHandlerRuns("commit");
  ForEachTable([](TDBFDBase& table) { table.CommitTransaction(); });
  TakeEndedUndoLogs();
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
  std::string ended;
  if (!pending)
    for (const std::string& table : TakeEndedUndoLogs()) ended += (ended.empty() ? "" : ", ") + table;
  if (!ended.empty())
    ended = "The changes the transaction made to " + ended +
            " cannot be rolled back: a DBF statement is not part of the transaction, and one that rewrites a "
            "table ends its undo log; those changes stay, the other changes were rolled back";
  if (firstError) {
    if (ended.empty()) std::rethrow_exception(firstError);
    try {
      std::rethrow_exception(firstError);
    } catch (Exception& e) {
      std::string message = e.Message();
      if (!message.empty() && message.back() != '.') message += '.';
      e.SetMessage(message + " " + ended);
      throw;
    }
  }
  if (!ended.empty()) throw Exception(ended);
}

void TDBFDirectTransaction::JoinIfActive(TCRConnection& connection, TDBFDBase& table) {
  TCRTransaction* transaction = connection.GetInternalTransaction();
  // A table object declared again keeps the transaction it is in, and its log.
  if (transaction && transaction->GetInTransaction() && !table.GetInTransaction()) table.StartTransaction();
}

}  // namespace zbx
