// The transaction of a SQLite connection: BEGIN, COMMIT, ROLLBACK and the savepoint statements run on the first
// connection of the list. Used by sqlite_connection.cpp.
#pragma once
#include <string_view>

#include "access/cr_transaction.h"

namespace zbx {

class TSQLiteConnection;

// The transaction of a SQLite connection: BEGIN, COMMIT, ROLLBACK and the savepoint statements
// run on the first connection of the list. Whether a transaction is open is read from SQLite,
// so one opened or ended by the user's own statements counts too.
class TSQLiteTransaction : public TCRTransaction {
public:
  const char* ClassName() const override { return "TSQLiteTransaction"; }

  // The active flag, refreshed from SQLite's autocommit state while the first connection is open.
  bool GetInTransaction() override;
  // "BEGIN DEFERRED" for isolation levels 0-2, "BEGIN IMMEDIATE" for 3 and 4.
  void StartTransaction() override;
  // "COMMIT" / "ROLLBACK" unless the transaction took over another one's open state.
  void Commit() override;
  void Rollback() override;
  // The name is written as given.
  void Savepoint(std::string_view name) override;
  void ReleaseSavepoint(std::string_view name) override;
  void RollbackToSavepoint(std::string_view name) override;

  // The SQLite connection that a connection of the list stands for: the connection itself.
  virtual TSQLiteConnection* MapConnection(TCRConnection* connection);

private:
  void Execute(std::string_view sql);
};

}  // namespace zbx
