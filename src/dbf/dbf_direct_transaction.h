// The transaction of DBF connections. Used by dbf_connection.h and dbf_database.cpp.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "access/cr_transaction.h"

namespace zbx {

class TCRConnection;
class TDBFDBase;
class TDBFDirectTransaction;

// What a DBF connection gives its transaction: the tables of its folder database. A DBF
// connection class derives from TCRConnection and from this interface; the transaction finds
// it on each of its connections by a cross-cast and skips connections without it.
class IDBFTransactionTables {
public:
  virtual ~IDBFTransactionTables() = default;
  // Calls `visit` for every table of the folder database that takes part, in list order: the
  // registered ones, or every listed one, registered first (a registration error propagates
  // and ends the walk). A table registered later joins an active transaction then.
  virtual void ForEachTransactionTable(const std::function<void(TDBFDBase&)>& visit) = 0;
  // The transaction became active or ended. While it is active the SQL engine refuses changes to
  // databases of SQLite's own, which the tables' logs do not undo (attached SQLite databases).
  virtual void NoteTransaction(bool active) = 0;
  // The tables whose undo log a DBF statement ended, with changes of the transaction in it, since
  // the last call ("T.DBF before PACK" ...); the list is emptied.
  virtual std::vector<std::string> TakeEndedUndoLogs() { return {}; }
  // The connection's own transaction, when it is a DBF transaction listing the connection: it takes
  // over the rollback a destroyed transaction object could not write. Null here.
  virtual TDBFDirectTransaction* OwnTransaction() { return nullptr; }

  // The transaction whose undo logs the tables keep: a connection's tables are in one transaction
  // at a time, the connection's own or a transaction object's. Null while none holds them.
  TDBFDirectTransaction* TablesHolder() const { return tablesHolder_; }
  // Rolls back every table that keeps an undo log (whatever transaction it was of); once each has
  // tried, raises the error of the first that still keeps its log. An error of a table rolled back
  // as far as it can be is not raised.
  void RollBackTables();

private:
  friend class TDBFDirectTransaction;
  TDBFDirectTransaction* tablesHolder_ = nullptr;
};

// The transaction of DBF connections: puts every table of its connections into transaction
// mode, where each table keeps an undo log of the records it appends, changes and deletes;
// commit drops the logs, rollback replays them backwards. Statements that the DBF engine runs
// itself (table rewrites and definitions) are not part of it. While it is active, a statement
// that changes an attached SQLite database fails and changes nothing
// (TSQLiteConnection::VirtualTablesTransaction): its rollback could not undo that change.
//
// From its start to its end it holds the tables of its DBF connections (TablesHolder): another
// transaction's start over one of them is refused, since it would empty the logs. Commit and
// rollback walk the connections it holds only. A connection that rolls the tables back itself
// (its disconnect) or goes (destroyed, given back to its pool) lets go of them; the transaction
// ends when it holds none.
class TDBFDirectTransaction : public TCRTransaction {
public:
  // Rolls back the tables it holds, errors swallowed, and lets go of them. A connection whose tables
  // still keep their logs (the rollback could not be written) hands them to its own transaction,
  // which is active from then on with that rollback pending (HoldsTakenOverRollback); without one
  // (or being it) they go as they are.
  ~TDBFDirectTransaction() override;

  const char* ClassName() const override { return "TDBFDirectTransaction"; }

  // A connection whose tables it holds is rolled back first; where a table keeps its log the
  // connection stays in the list and the error is raised.
  bool RemoveConnection(TCRConnection* connection) override;
  // Lets go of the connection's tables as they are (the connection rolled them back) and takes it
  // out of the list.
  void ForgetConnection(TCRConnection* connection) noexcept override;

  // Whether the transaction is active only with the rollback a destroyed transaction object left it:
  // nobody started it, so nothing of it may be committed. Its connection rolls it back before its next
  // statement (TDBFConnection::SettleTakenOverRollback), StartTransaction and Commit first.
  bool HoldsTakenOverRollback() const { return takenOver_; }
  // Rolls back a taken-over rollback; raises while a table still keeps its log.
  void SettleTakenOver();

  // Starts every table's undo log, then the transaction is active (no log ended yet). An active transaction
  // raises "Can't perform operation on active transaction": starting again would drop the logs; so does
  // a connection whose tables another transaction holds. A table that cannot be registered ends the
  // walk: the transaction stays inactive, and the tables started leave transaction mode.
  void StartTransaction() override;
  // Ends every table's log; then the transaction is inactive. "Can't perform operation on inactive
  // transaction" when it was not started, also where it holds a taken-over rollback (which is
  // done first; its error is raised where it still cannot be written).
  void Commit() override;
  // Replays every table's log. A table whose replay fails still leaves transaction mode and
  // the other tables are rolled back; the first error is raised after the walk. The
  // transaction stays active while a table keeps its log (its files could not be opened for
  // writing, or it could not be registered), so that Rollback can be called again. Once it ends,
  // the tables whose log a DBF statement ended (TakeEndedUndoLogs) are named in an error: their
  // changes before that statement stay. An inactive transaction has nothing to roll back.
  void Rollback() override;

  // The connection rolled back the tables this transaction holds there (its disconnect): the
  // transaction lets go of them, and ends when it holds no other connection's.
  void LetGo(IDBFTransactionTables& tables) noexcept;

  // For a connection's registration of a table: a table registered while a transaction holds the
  // connection's tables joins it at once, so its changes are undone too.
  static void JoinIfActive(IDBFTransactionTables& tables, TDBFDBase& table);

private:
  // The connections whose tables it holds, in list order.
  std::vector<IDBFTransactionTables*> Held() const;
  // Tells each connection it holds whether the transaction is active.
  void NoteActive(const std::vector<IDBFTransactionTables*>& held);
  // Ends the transaction (inactive, no taken-over rollback).
  void End() {
    Active = false;
    takenOver_ = false;
  }

  bool takenOver_ = false;  // HoldsTakenOverRollback
};

}  // namespace zbx
