// One session with a folder of DBF tables. Used within the Python binding.
#pragma once
#include "python/python_api.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/connection_string.h"
#include "access/cr_props.h"
#include "platform/process_fork.h"
#include "python/python_columns.h"
#include "python/python_object.h"
#include "python/statement_cache.h"

namespace zbx {

class TCRConnection;
class TCRConnectionParameters;
class TPythonConnection;
class TPythonCursor;

constexpr TPropId prAutocommit = 50002;
constexpr TPropId prDisablePooling = 50003;
constexpr TPropId prPoolId = 50004;
constexpr TPropId prCachedStatements = 50005;

// The Python connection object: the connect string and the native connection (null once closed).
struct TPyConnectionObject {
  PyObject_HEAD
  char* connectstring;
  TPythonConnection* native;
};

// The binding's connection-string parameters; the DBF engine's builder is its extra builder.
// Empty DSN, HOST, PORT, USER, PASSWORD and DATABASE pairs that no builder knows are dropped.
class TPythonConnectionStringBuilder : public TCRConnectionStringBuilder {
public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;
  bool AcceptUnknownParam(std::string_view name, std::string_view value) override;

protected:
  void InitParams() override;
  void Constructed() override;
};

// For the module's test hook: the connections kept for a later rollback (KeepUntilRolledBack), those of
// them a try has taken out now, and the tries of their rollbacks so far.
struct TKeptRollbackCounts {
  size_t Kept;
  size_t BeingTried;
  uint64_t Tries;
};

// Why a connection opened before a fork() refuses every use in the child.
inline constexpr const char* kOpenedInAnotherProcess = "the connection was opened in another process";

// One session with a folder of DBF tables: the database connection, its transaction as the
// binding manages it, the type-cast rules of the connection and the list of open cursors. The
// list holds no references: a cursor leaves it when it is closed or freed.
//
// A connection belongs to the process that opened it. In the child of a fork every use of it, or
// of its cursors, raises ProgrammingError (kOpenedInAnotherProcess), and its close or freeing there
// only forgets it (Abandon): nothing of the parent's (its transaction, its tables' files and locks,
// its pool) is written, rolled back, let go or closed by the child, whose copies of the tables'
// descriptors the fork itself closed (platform::FileStream).
class TPythonConnection : public TPythonDbObject {
public:
  TPythonConnection();
  ~TPythonConnection() override;

  // Whether the process is not the one that made the connection: the child of a fork.
  bool OpenedInAnotherProcess() const { return forkGeneration_ != platform::ForkGeneration(); }
  // In the child of a fork, for the close or freeing of its object: the native connection is left
  // as the fork found it, never freed, and leaves the list of live connections.
  void Abandon();
  // A call of the connection is in a pause of a lock wait without the interpreter lock
  // (TConnectionUse): Paused is set and cleared under the interpreter lock, and the pausing thread
  // holds Window meanwhile, which the other threads' uses of the connection wait for.
  bool Paused = false;
  std::mutex Window;

  PyObject* ReportedConnection() const override { return Object; }

  void AddTypeCast(int32_t dbType, DataType dataType, int32_t size) override;
  void AddTypeCast(std::string_view fieldName, DataType dataType, int32_t size) override;
  void ClearTypeCast() override;
  // Counts the changes of the connection's type casts: a cursor describes its statement anew
  // when the count differs from the one it was described with.
  uint64_t TypeCastChanges = 0;

  // The prepared statements the cursors give back, for the next cursor that runs the same text
  // (capacity from the connection string's CachedStatements).
  TStatementCache<TCachedStatement> Statements;
  // What the statements are prepared under now besides their text.
  TStatementConditions StatementConditions() const;

  bool SetProp(TPropId prop, const Variant& value);
  Variant GetProp(TPropId prop);
  void SetConnectionString(std::string_view text);
  // Whether the connection string takes a parameter of this name (and value).
  bool KnowsParam(std::string_view name, std::string_view value) { return builder_->KnowsParam(name, value); }
  // With pooling enabled and not disabled by the connection string: a database connection from
  // the pool of this connection string and pool settings in place of the one made by the
  // constructor (Pooled), or the new one attached to that pool, which takes it at Close.
  void AcquirePooledConnection();
  // Connects the database connection unless it came connected from a pool; clears the type casts.
  void Open();
  // Rolls back an open transaction first, then closes the open cursors and gives the database
  // connection back to its pool, or disconnects and frees it. A rollback that cannot be written
  // yet (a table another program holds) raises before anything closes: the connection stays open
  // with its transaction (StillOpen), for rollback() or close() again. While calls run (EnterCall)
  // only the idle cursors close and Closing becomes true: the last call finishes the close.
  void Close();
  // After Close raised: the connection is open, its transaction not rolled back yet.
  bool StillOpen() const { return database_ != nullptr && InTransaction(); }
  // For a close that cannot raise to its caller (the collector's, the end of the last call of a
  // connection closed during it): the database connection, its transaction and undo logs with it,
  // leaves this object and is kept for the process until its rollback is written, which each later
  // connect() and close() and the interpreter's exit try again (the exit for a few seconds); said
  // on stderr. Kept after the exit's tries, it stays with its changes, said on stderr.
  void KeepUntilRolledBack(const std::string& error);
  // For connect() and close(): one try of the rollback of each connection KeepUntilRolledBack kept, as a
  // statement runs (letting go of the interpreter lock while it waits for a table: TDetachedUse), and
  // those rolled back are freed. Each kept connection is tried by one thread at a time: a try takes it
  // out of the list and puts it back while still pending.
  static void RetryKeptRollbacks();
  // Before the interpreter's end: every connection still open with a transaction, but one in a call of
  // another thread, is closed as close() closes it, its rollback first, and the kept rollbacks are
  // tried (as RetryKeptRollbacks tries them), again for a few seconds while a table is held; then a line
  // on stderr names each connection whose changes stay. No thread tries a kept rollback from then on.
  static void RollBackAtExit();
  static TKeptRollbackCounts KeptRollbackCounts();
  // For the end of the pools: every open connection's database connection leaves its pool, so
  // that closing it later disconnects it instead of reaching a freed pool.
  static void DetachAllFromPools();

  bool Connected() const;
  TCRConnection* Database() const { return database_.get(); }
  bool InTransaction() const;
  void StartTransaction();
  void Commit();
  void Rollback();
  bool GetAutocommit() const { return autocommit_; }
  void SetAutocommit(bool value);
  // Before a statement runs: starts a transaction when autocommit is off and none is active;
  // true when this call started it.
  bool BeginStatement();
  // After the statement: a failure rolls back the transaction that BeginStatement started.
  void EndStatement(bool success);

  void AddCursor(TPythonCursor* cursor);
  void RemoveCursor(TPythonCursor* cursor);

  // A call of the connection or of one of its cursors that runs the caller's Python code (a
  // parameter generator, a key's hash, a finaliser the collector runs during an allocation, and
  // other threads meanwhile), or that waits for another thread's lock wait (TConnectionUse). A
  // close during such calls closes the idle cursors at once and leaves the busy ones, the
  // statements and the database connection to the end of the last call, which then frees the
  // connection: LeaveCall then answers true.
  void EnterCall() { calls_.push_back(std::this_thread::get_id()); }
  static bool LeaveCall(TPythonConnection* connection);
  // Whether Close waits for the calls running.
  bool Closing() const { return closing_; }
  // Whether another thread has a call of the connection under way.
  bool CalledFromAnotherThread() const;

  bool Pooled = false;
  bool DisablePooling = false;
  int32_t PoolId = 0;

private:
  // Frees a database connection that Close took: back to its pool when `giveBack`, else
  // disconnected (a pooled one leaves its pool first).
  static void ReleaseDatabase(std::unique_ptr<TCRConnection> database, bool giveBack);

private:
  std::unique_ptr<TCRConnection> database_;
  std::unique_ptr<TConnectionStringBuilder> builder_;
  bool autocommit_ = true;
  int32_t baseRuleCount_ = 0;
  std::mutex cursorsLock_;
  std::vector<TPythonCursor*> cursors_;
  std::vector<std::thread::id> calls_;  // the thread of each call under way
  bool closing_ = false;
  bool changesStaySaid_ = false;  // the exit gave up on its rollback, saying so
  const uint64_t forkGeneration_ = platform::ForkGeneration();
};

// The type `connection`.
class TPythonConnectionType : public TPythonObjectType {
public:
  explicit TPythonConnectionType(TPythonModuleType* owner);
  PyObject* CreateInstance(PyTypeObject* type, PyObject* args, PyObject* kwds) override;

protected:
  void FillType(PyTypeObject& type) override;
};

// The native connection of a connection object, or null with InterfaceError "connection is
// closed" raised (ProgrammingError kOpenedInAnotherProcess in the child of a fork).
TPythonConnection* OpenConnectionOf(PyObject* self);
// The native connection of a connection object (null once closed), for TConnectionUse.
TPythonConnection* NativeConnectionOf(PyObject* self);

}  // namespace zbx
