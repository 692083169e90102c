// The engine-neutral transaction: its connections, the in-transaction flag, the isolation level and a lock. Used by
// the data-access framework, the SQL engine, the DBF engine and the Python binding.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "access/class_refs.h"
#include "access/cr_props.h"

namespace zbx {

class TCRConnection;

// The connections of a transaction: references, never owned, each at most once. A connection
// knows the transactions that list it and leaves them as it goes (TCRTransaction::ForgetConnection).
class TCRConnections {
public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // The list index error outside 0..count-1.
  TCRConnection* GetItem(int32_t index) const;
  int32_t IndexOf(const TCRConnection* connection) const;
  void Add(TCRConnection* connection) { items_.push_back(connection); }
  void Delete(int32_t index);

private:
  std::vector<TCRConnection*> items_;
};

// The engine-neutral transaction: its connections, the in-transaction flag, the isolation level
// and a lock. The base does no database work: an engine derives, overrides StartTransaction,
// Commit and Rollback (and the savepoint operations it supports), and sets / clears Active.
// Its class reference is `&TransactionClassOf<TMyTransaction>`, answered by the engine
// connection's class operation GetTransactionClass.
class TCRTransaction {
public:
  TCRTransaction() = default;
  // Neither commits nor rolls back; leaves the lists of its connections.
  virtual ~TCRTransaction();
  TCRTransaction(const TCRTransaction&) = delete;
  TCRTransaction& operator=(const TCRTransaction&) = delete;

  virtual const char* ClassName() const { return "TCRTransaction"; }

  // True when added, false when the connection was in the list already.
  virtual bool AddConnection(TCRConnection* connection);
  // True when removed, false when it was not in the list.
  virtual bool RemoveConnection(TCRConnection* connection);
  // The connection is going (destroyed, or given back to its pool): it leaves the list whatever
  // the transaction's state, so that the transaction never reaches it again.
  virtual void ForgetConnection(TCRConnection* connection) noexcept;

  // Properties 22 (prIsolationLevel) and 23 (prOption23); any other id raises the internal error
  // naming "TCRTransaction.SetProp" / "TCRTransaction.GetProp".
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);

  virtual bool GetInTransaction() { return Active; }
  virtual bool CheckInTransaction() { return GetInTransaction(); }
  // Takes the other transaction's state: Active, and NativeTransaction false when that is active.
  virtual void AssignState(const TCRTransaction& source);

  // "The TCRTransaction.<name> procedure must be overriden".
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  // Commit / roll back and keep the transaction open: "Operation is not supported by the database".
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  // "Operation is not supported by the database".
  virtual void Savepoint(std::string_view name);
  virtual void ReleaseSavepoint(std::string_view name);
  virtual void RollbackToSavepoint(std::string_view name);
  virtual void ResetActive() { Active = false; }

  // "Can't perform operation on active transaction" when GetInTransaction answers true.
  void CheckInactive();
  // "Can't perform operation on inactive transaction" when GetInTransaction answers false.
  void CheckActive();
  // A transaction statement run under a statement that calls a user handler would end the
  // transaction under it: each connection's CheckNoHandlerRuns.
  void CheckNoHandlerRuns(std::string_view what) const;
  // The transaction's critical section (re-entrant).
  void Lock() { LockObject.lock(); }
  void Unlock() { LockObject.unlock(); }

  std::recursive_mutex LockObject;
  bool Active = false;
  TCRConnections Connections;
  uint8_t IsolationLevel = 0;
  bool Option23 = false;
  // False after AssignState took over an active state: the engine then neither commits nor rolls
  // back a transaction it did not begin.
  bool NativeTransaction = true;

private:
  friend class TCRConnection;
  // Takes the connection out of the list and the transaction out of the connection's.
  void Unlist(TCRConnection* connection) noexcept;
};

}  // namespace zbx
