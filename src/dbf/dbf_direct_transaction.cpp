// The code of dbf_direct_transaction.h: the transaction of DBF connections. Used by dbf_connection.h and
// dbf_database.cpp.
#include "dbf/dbf_direct_transaction.h"

#include <exception>

#include "access/cr_connection.h"
#include "dbf/dbf_table.h"

namespace zbx {
namespace {

// Raised by StartTransaction before any table starts, so the refusal leaves every table and holder
// as it was.
constexpr const char* kTablesInAnotherTransaction =
    "A connection of the transaction has its tables in another transaction: a DBF connection's tables are in one "
    "transaction at a time";

// Cross-cast from the connection to its table interface; null for a connection without it, which
// callers skip.
IDBFTransactionTables* TablesOf(TCRConnection* connection) {
  return dynamic_cast<IDBFTransactionTables*>(connection);
}

}  // namespace

// Only a table still in transaction mode after its failed rollback keeps an error; a table that
// left the mode despite throwing is taken as rolled back as far as it can be.
void IDBFTransactionTables::RollBackTables() {
  std::exception_ptr kept;
  ForEachTransactionTable([&](TDBFDBase& table) {
    if (!table.GetInTransaction()) return;
    try {
      table.RollbackTransaction();
    } catch (...) {
      if (table.GetInTransaction() && !kept) kept = std::current_exception();
    }
  });
  if (kept) std::rethrow_exception(kept);
}

// A destructor may not throw, so each connection's rollback error is swallowed; what still keeps a
// log decides below whether the tables are handed on or released.
TDBFDirectTransaction::~TDBFDirectTransaction() {
  for (IDBFTransactionTables* tables : Held()) {
    auto* connection = dynamic_cast<TCRConnection*>(tables);
    try {
      if (connection != nullptr) connection->CheckNoHandlerRuns("roll back");
      tables->RollBackTables();
    } catch (...) {
    }
    bool pending = false;
    tables->ForEachTransactionTable([&](TDBFDBase& table) { pending = pending || table.GetInTransaction(); });
    TDBFDirectTransaction* own = pending ? tables->OwnTransaction() : nullptr;
    // When the connection's own transaction is this object, or there is none, nothing could settle
    // the rollback later, so the tables are released as they are.
    if (own != nullptr && own != this) {
      // Let go, the tables would start another transaction with their logs emptied (the changes
      // kept as if committed), and a statement's changes would join the logs a disconnect undoes.
      tables->tablesHolder_ = own;
      own->Active = true;
      own->takenOver_ = true;
      own->NoteActive({tables});
      continue;
    }
    LetGo(*tables);
  }
}

// Only connections whose holder is this object count; listed connections held by another
// transaction are left out.
std::vector<IDBFTransactionTables*> TDBFDirectTransaction::Held() const {
  std::vector<IDBFTransactionTables*> held;
  for (int32_t i = 0; i < Connections.Count(); ++i)
    if (IDBFTransactionTables* tables = TablesOf(Connections.GetItem(i)); tables && tables->tablesHolder_ == this)
      held.push_back(tables);
  return held;
}

void TDBFDirectTransaction::NoteActive(const std::vector<IDBFTransactionTables*>& held) {
  for (IDBFTransactionTables* tables : held) tables->NoteTransaction(Active);
}

// If RollBackTables throws, LetGo and the base removal are skipped, so the connection stays listed
// and held.
bool TDBFDirectTransaction::RemoveConnection(TCRConnection* connection) {
  if (Connections.IndexOf(connection) < 0) return false;
  if (IDBFTransactionTables* tables = TablesOf(connection); tables && tables->tablesHolder_ == this) {
    connection->CheckNoHandlerRuns("roll back");
    tables->RollBackTables();
    LetGo(*tables);
  }
  return TCRTransaction::RemoveConnection(connection);
}

// Makes no rollback; LetGo ignores tables this transaction does not hold.
void TDBFDirectTransaction::ForgetConnection(TCRConnection* connection) noexcept {
  if (IDBFTransactionTables* tables = TablesOf(connection)) LetGo(*tables);
  TCRTransaction::ForgetConnection(connection);
}

void TDBFDirectTransaction::LetGo(IDBFTransactionTables& tables) noexcept {
  if (tables.tablesHolder_ != this) return;
  tables.tablesHolder_ = nullptr;
  tables.NoteTransaction(false);
  // What a DBF statement ended there is the connection's to report no more.
  tables.TakeEndedUndoLogs();
  // Letting go of the last held connection ends the transaction, e.g. when the only connection
  // disconnects.
  if (Held().empty()) End();
}

void TDBFDirectTransaction::SettleTakenOver() {
  if (!takenOver_) return;
  takenOver_ = false;  // nothing the rollback runs settles it again
  // Rollback ends the transaction (End clears the flag) only when every table left transaction
  // mode.
  try {
    Rollback();
  } catch (...) {
    // Still in transaction: the pending taken-over rollback is flagged again and its error passes
    // on.
    if (GetInTransaction()) {
      takenOver_ = true;
      throw;
    }
    // Rolled back as far as it can be (a table gone): what stays is that error's, which the
    // destroyed object's owner was never told either.
  }
}

void TDBFDirectTransaction::StartTransaction() {
  CheckNoHandlerRuns("start a transaction");
  SettleTakenOver();
  // Checked after settling, so a settled taken-over rollback does not block a new start.
  CheckInactive();
  // Every connection is checked first: one held elsewhere throws before any table has started.
  std::vector<IDBFTransactionTables*> claimed;
  for (int32_t i = 0; i < Connections.Count(); ++i) {
    IDBFTransactionTables* tables = TablesOf(Connections.GetItem(i));
    if (tables == nullptr) continue;
    if (tables->tablesHolder_ != nullptr && tables->tablesHolder_ != this) throw Exception(kTablesInAnotherTransaction);
    claimed.push_back(tables);
  }
  std::vector<TDBFDBase*> started;
  try {
    for (IDBFTransactionTables* tables : claimed) {
      // Emptied so a later Rollback names only logs ended within this transaction.
      tables->TakeEndedUndoLogs();
      tables->ForEachTransactionTable([&](TDBFDBase& table) {
        table.StartTransaction();
        started.push_back(&table);
      });
    }
  } catch (...) {
    // The tables started had no changes yet, so committing only takes them out of transaction mode
    // again.
    for (TDBFDBase* table : started) table->CommitTransaction();
    throw;
  }
  // Holder is set only after every table started, so a failed start holds nothing.
  for (IDBFTransactionTables* tables : claimed) tables->tablesHolder_ = this;
  Active = true;
  NoteActive(claimed);
}

void TDBFDirectTransaction::Commit() {
  CheckNoHandlerRuns("commit");
  SettleTakenOver();
  CheckActive();
  // Taken before End and LetGo, which change the holders.
  const std::vector<IDBFTransactionTables*> held = Held();
  for (IDBFTransactionTables* tables : held)
    tables->ForEachTransactionTable([](TDBFDBase& table) { table.CommitTransaction(); });
  End();
  for (IDBFTransactionTables* tables : held) LetGo(*tables);
}

void TDBFDirectTransaction::Rollback() {
  CheckNoHandlerRuns("roll back");
  // An inactive transaction is a no-op, with no error.
  if (!Active) return;
  const std::vector<IDBFTransactionTables*> held = Held();
  std::exception_ptr firstError;
  bool pending = false;
  for (IDBFTransactionTables* tables : held)
    tables->ForEachTransactionTable([&](TDBFDBase& table) {
      try {
        table.RollbackTransaction();
      } catch (...) {
        if (!firstError) firstError = std::current_exception();
      }
      pending = pending || table.GetInTransaction();
    });
  std::string ended;
  // Some log remains: stays active and held so Rollback can be called again.
  if (pending) {
    NoteActive(held);
  } else {
    for (IDBFTransactionTables* tables : held) {
      // Names joined with ", ", e.g. "T.DBF before PACK, U.DBF before ZAP".
      for (const std::string& table : tables->TakeEndedUndoLogs()) ended += (ended.empty() ? "" : ", ") + table;
      LetGo(*tables);
    }
    End();
  }
  if (!ended.empty())
    ended = "The changes the transaction made to " + ended +
            " cannot be rolled back: a DBF statement is not part of the transaction, and one that rewrites a "
            "table ends its undo log; those changes stay, the other changes were rolled back";
  if (firstError) {
    if (ended.empty()) std::rethrow_exception(firstError);
    // Only an Exception gets the ended tables appended, e.g. "Cannot open T.DBF" becomes "Cannot
    // open T.DBF. The changes..."; another exception type propagates unchanged.
    try {
      std::rethrow_exception(firstError);
    } catch (Exception& e) {
      std::string message = e.Message();
      if (!message.empty() && message.back() != '.') message += '.';
      e.SetMessage(message + " " + ended);
      throw;
    }
  }
  // No table failed, yet some changes could not be undone: this is still an error.
  if (!ended.empty()) throw Exception(ended);
}

// Starts the table's log only when a holder is active and the table is not already in transaction
// mode.
void TDBFDirectTransaction::JoinIfActive(IDBFTransactionTables& tables, TDBFDBase& table) {
  const TDBFDirectTransaction* holder = tables.TablesHolder();
  // A table object declared again keeps the transaction it is in, and its log.
  if (holder != nullptr && holder->Active && !table.GetInTransaction()) table.StartTransaction();
}

}  // namespace zbx
