// The transaction of DBF connections. Used by dbf_connection.h and dbf_database.cpp.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "access/cr_transaction.h"

namespace zbx {

class TCRConnection;
class TDBFDBase;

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
};

// The transaction of DBF connections: puts every table of its connections into transaction
// mode, where each table keeps an undo log of the records it appends, changes and deletes;
// commit drops the logs, rollback replays them backwards. Statements that the DBF engine runs
// itself (table rewrites and definitions) are not part of it. While it is active, a statement
// that changes an attached SQLite database fails and changes nothing
// (TSQLiteConnection::VirtualTablesTransaction): its rollback could not undo that change.
class TDBFDirectTransaction : public TCRTransaction {
public:
  const char* ClassName() const override { return "TDBFDirectTransaction"; }

  // Starts every table's undo log, then the transaction is active (no log ended yet). An active transaction
  // raises "Can't perform operation on active transaction": starting again would drop the logs.
  void StartTransaction() override;
  // Ends every table's log; then the transaction is inactive.
  void Commit() override;
  // Replays every table's log. A table whose replay fails still leaves transaction mode and
  // the other tables are rolled back; the first error is raised after the walk. The
  // transaction stays active while a table keeps its log (its files could not be opened for
  // writing, or it could not be registered), so that Rollback can be called again. Once it ends,
  // the tables whose log a DBF statement ended (TakeEndedUndoLogs) are named in an error: their
  // changes before that statement stay.
  void Rollback() override;

  // For a connection's registration of a table: a table registered while the connection's
  // transaction is active joins it at once, so its changes are undone too.
  static void JoinIfActive(TCRConnection& connection, TDBFDBase& table);

private:
  // Every connection's TakeEndedUndoLogs.
  std::vector<std::string> TakeEndedUndoLogs();
  void ForEachTable(const std::function<void(TDBFDBase&)>& visit);
  // Tells each connection whether the transaction is active.
  void NoteActive();
};

}  // namespace zbx
