// The code of cr_transaction.h: the engine-neutral transaction: its connections, the in-transaction flag, the
// isolation level and a lock.
#include "access/cr_transaction.h"

#include "access/cr_connection.h"
#include "access/cr_errors.h"
#include "foundation/object_list.h"

namespace zbx {

// Checks the index before reading, so an index outside 0..Count()-1 raises the list index error
// instead of reading past the vector.
TCRConnection* TCRConnections::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return items_[static_cast<size_t>(index)];
}

// A linear search by pointer identity that answers -1 when the pointer is absent. AddConnection
// and RemoveConnection decide membership by this answer, and a null pointer is found like any
// other if it was added.
int32_t TCRConnections::IndexOf(const TCRConnection* connection) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == connection) return static_cast<int32_t>(i);
  return -1;
}

// Raises the list index error when the index is outside the list. Otherwise it erases one slot, so
// later connections move down by one index.
void TCRConnections::Delete(int32_t index) {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  items_.erase(items_.begin() + index);
}

// Removes connections from the back, so each pass shrinks the list by one and the loop ends at
// zero. Unlist also takes this transaction out of each connection's listedIn_, so no connection
// keeps a pointer to the destroyed transaction.
TCRTransaction::~TCRTransaction() {
  while (Connections.Count() > 0) Unlist(Connections.GetItem(Connections.Count() - 1));
}

// The duplicate check keeps each connection in the list at most once. The back reference in
// listedIn_ is what lets the connection leave through ForgetConnection later.
bool TCRTransaction::AddConnection(TCRConnection* connection) {
  if (Connections.IndexOf(connection) >= 0) return false;
  Connections.Add(connection);
  if (connection != nullptr) connection->listedIn_.push_back(this);
  return true;
}

bool TCRTransaction::RemoveConnection(TCRConnection* connection) {
  if (Connections.IndexOf(connection) < 0) return false;
  Unlist(connection);
  return true;
}

void TCRTransaction::ForgetConnection(TCRConnection* connection) noexcept { Unlist(connection); }

// Works in both directions and accepts a connection that is not listed: the list delete is skipped
// when IndexOf answers -1, and std::erase removes every occurrence of this transaction from the
// connection's own list.
void TCRTransaction::Unlist(TCRConnection* connection) noexcept {
  const int32_t index = Connections.IndexOf(connection);
  if (index >= 0) Connections.Delete(index);
  if (connection != nullptr) std::erase(connection->listedIn_, this);
}

bool TCRTransaction::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prIsolationLevel: SetPropField(IsolationLevel, value); return true;
    case prOption23: SetPropField(Option23, value); return true;
    default: RaiseInvalidProp("TCRTransaction.SetProp", prop);
  }
}

bool TCRTransaction::GetProp(TPropId prop, Variant& value) {
  value.Clear();
  switch (prop) {
    case prIsolationLevel: value = PropValue(IsolationLevel); return true;
    case prOption23: value = PropValue(Option23); return true;
    default: RaiseInvalidProp("TCRTransaction.GetProp", prop);
  }
}

// Copies only Active. Clearing NativeTransaction when the source is active marks the state as
// taken over rather than begun here.
void TCRTransaction::AssignState(const TCRTransaction& source) {
  Active = source.Active;
  if (Active) NativeTransaction = false;
}

void TCRTransaction::StartTransaction() { RaiseProcedureNotOverridden("TCRTransaction.StartTransaction"); }

void TCRTransaction::Commit() { RaiseProcedureNotOverridden("TCRTransaction.Commit"); }

void TCRTransaction::Rollback() { RaiseProcedureNotOverridden("TCRTransaction.Rollback"); }

void TCRTransaction::CommitRetaining() { RaiseUnsupportedOperation(); }

void TCRTransaction::RollbackRetaining() { RaiseUnsupportedOperation(); }

void TCRTransaction::Savepoint(std::string_view) { RaiseUnsupportedOperation(); }

void TCRTransaction::ReleaseSavepoint(std::string_view) { RaiseUnsupportedOperation(); }

void TCRTransaction::RollbackToSavepoint(std::string_view) { RaiseUnsupportedOperation(); }

// Asks the virtual GetInTransaction rather than reading Active, so an engine's override decides.
void TCRTransaction::CheckInactive() {
  if (GetInTransaction()) throw Exception("Can't perform operation on active transaction");
}

// Asks each connection in list order; the first connection that raises stops the loop.
void TCRTransaction::CheckNoHandlerRuns(std::string_view what) const {
  for (int32_t i = 0; i < Connections.Count(); ++i) Connections.GetItem(i)->CheckNoHandlerRuns(what);
}

void TCRTransaction::CheckActive() {
  if (!GetInTransaction()) throw Exception("Can't perform operation on inactive transaction");
}

}  // namespace zbx
