// The engine-neutral connection: login strings and connection-wide options. Used by the data-access framework, the
// SQL engine, the DBF engine and the Python binding.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/class_refs.h"
#include "access/cr_props.h"
#include "access/transport_options.h"
#include "platform/exception.h"

namespace zbx {

class TCRCommand;
class TCRCommandClass;
class TCRConnection;
class TCRConnectionPool;
class TCRIOHandler;
class TCRRecordSet;
class TCRTransaction;
class TSQLInfo;
class TSQLiteConnection;

using TTimeKind = uint8_t;
constexpr TTimeKind tkLocal = 0;
constexpr TTimeKind tkUTC = 1;

// Raised by TCRConnection::DoError when the fail-over handler reconnected and asked for the
// failed operation to be run again. The message is empty.
class EFailOver : public Exception {
public:
  explicit EFailOver(bool failOverFlag) : Exception(std::string()), FailOverFlag(failOverFlag) {}
  const char* ClassName() const noexcept override { return "EFailOver"; }

  bool FailOverFlag;
};

// The class reference of the connection family (the connection classes' metaclass). An engine
// derives from the metaclass of its parent class, overrides Create (with
// Construct<TMyConnection>()) and the class operations it answers, and hands one object out
// from a static accessor. The five companion getters are abstract here (EAbstractError).
class TCRConnectionClass {
public:
  TCRConnectionClass() = default;
  virtual ~TCRConnectionClass() = default;
  TCRConnectionClass(const TCRConnectionClass&) = delete;
  TCRConnectionClass& operator=(const TCRConnectionClass&) = delete;

  // The metaclass of TCRConnection itself (its Create fails: the base has no transaction class).
  static const TCRConnectionClass& Base();

  virtual const char* ClassName() const { return "TCRConnection"; }
  // The virtual constructor: a ready, unconnected connection of this class.
  virtual std::unique_ptr<TCRConnection> Create() const;
  virtual const TCRCommandClass& GetCommandClass() const;
  virtual const TCRRecordSetClass& GetRecordSetClass() const;
  virtual TCRTransactionClass GetTransactionClass() const;
  virtual const TCRLoaderClass& GetLoaderClass() const;
  virtual const TCRMetaDataClass& GetMetaDataClass() const;
  // The class of the internal commands: GetCommandClass.
  virtual const TCRCommandClass& GetInternalCommandClass() const { return GetCommandClass(); }
  // The map-rules class that the base command class names.
  virtual TCRMapRulesClass GetMapRulesClass() const;

protected:
  // Makes a T (which derives from TCRConnection and has a constructor taking
  // TCRConnection::CreateKey) that knows this metaclass as its class.
  template <class T>
  std::unique_ptr<TCRConnection> Construct() const;
};

// The engine-neutral connection: login strings and connection-wide options, the transport
// option sets, its own transaction, its SQL info and mapping rules, a one-slot cache of an
// internal command, the fail-over loop and the pool fields.
//
// Engines derive: constructors take the CreateKey that only a metaclass makes, so every
// connection knows its class from its first instruction and the base constructor can make the
// engine's transaction and mapping rules. An engine overrides Disconnect, Ping, AssignConnect,
// CheckIsValid and the version getters it supports, Connect (opening its database, then calling
// the base part), and SetProp / GetProp for its own ids (passing the others on). Its destructor
// calls CloseForDestruction() first, so that the cached command and Disconnect run while the
// engine's part is still whole.
class TCRConnection {
public:
  class CreateKey {
  public:
    const TCRConnectionClass& Class() const { return *class_; }

  private:
    friend class TCRConnectionClass;
    explicit CreateKey(const TCRConnectionClass& cls) : class_(&cls) {}
    const TCRConnectionClass* class_;
  };

  // The fail-over handler: (error, fail, reconnect, reexecute, reconnect attempt, fail-over flag).
  using TErrorProc = std::function<void(const Exception& error, bool& fail, bool& reconnect, bool& reexecute,
                                        int32_t reconnectAttempt, bool& failOverFlag)>;
  using TNotifyProc = std::function<void()>;

  explicit TCRConnection(CreateKey key);
  virtual ~TCRConnection();
  TCRConnection(const TCRConnection&) = delete;
  TCRConnection& operator=(const TCRConnection&) = delete;

  const TCRConnectionClass& ClassType() const { return *class_; }
  const char* ClassName() const { return class_->ClassName(); }
  // This connection as a SQLite connection, or null, without a search of the class tree.
  virtual TSQLiteConnection* AsSQLiteConnection() noexcept { return nullptr; }

  // A new SQL info of the command class's SQL-info class over its parser class.
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  // "MS DTC transactions not supported".
  virtual void Enlist(TCRTransaction* transaction);
  virtual void Unenlist(TCRTransaction* transaction);
  // Whether the cached internal command may be handed out again.
  virtual bool IsCommandCompatible(TCRCommand& command) { return true; }
  // Called once for every newly made internal command.
  virtual void InitInternalCommand(TCRCommand& command) {}
  virtual bool IsRecordSetCompatible(TCRRecordSet& recordSet) { return true; }
  // Sets record-set properties 15 (false), 14 (true) and 12 (true), in that order.
  virtual void InitInternalRecordSet(TCRRecordSet& recordSet);
  // "Operation is not supported by the database".
  [[noreturn]] virtual void UnsupportedOperation(uint16_t code, const void* reference);
  // The fail-over loop; see the source.
  virtual void DoError(const Exception& error, bool& fail);
  // The base part: stamps ConnectTime and sets PoolValid.
  virtual void Connect(std::string_view connectString);
  virtual void Disconnect();  // abstract
  virtual void Ping();        // abstract
  // Before a close: writes what failed statements left owed to the files, where the engine keeps
  // such debts, and raises naming what stays where that cannot be done now (the connection stays
  // as it was). Nothing here.
  virtual void PayOwedWrites() {}
  // Raises when one of the connection's statements runs a user handler that calls back: the
  // connection cannot `what` (end or start a transaction, disconnect) under the statement. Nothing
  // here.
  virtual void CheckNoHandlerRuns(std::string_view what) const { (void)what; }
  // Copies the settings of another connection; does not connect.
  virtual void Assign(const TCRConnection& source);
  virtual void AssignConnect(TCRConnection& source);  // abstract
  virtual TCRTransaction* GetInternalTransaction() { return InternalTransaction.get(); }
  // Moves on whenever a table that statements may name is dropped or declared again with other
  // columns: a caller that keeps a prepared statement prepares it again. 0 where the engine
  // prepares again itself.
  virtual uint64_t GetSchemaVersion() { return 0; }
  virtual void SetOption22(uint8_t value) { Option22 = value; }
  virtual void SetUsername(std::string_view value) { Username = value; }
  virtual void SetPassword(std::string_view value) { Password = value; }
  virtual void SetServer(std::string_view value) { Server = value; }
  // The pool's validity check of an idle connection; true for a class without a check of its own.
  virtual bool CheckIsValid();
  // Whether the connection holds state its open did not give it (attached databases, settings,
  // temporary objects, registered functions): the pool then closes it instead of keeping it. Here:
  // the settings of every engine that values read and written follow (EnableBCD, EnableFmtBCD,
  // ConvertEOL, TimeKind) differ from those of its first connect (the pool's).
  virtual bool HoldsSessionState() const;
  // Called when the pool keeps a connection given back, for its next user: what the engine answers
  // of the last user's work and keeps anyway is forgotten. Nothing here.
  virtual void ResetForNextUser() noexcept {}
  // Gives a pooled connection back to its pool (an assertion failure without one):
  // Pool->ReturnConnection(this), the one road back (PrepareGiveBack, then the pool takes it). The
  // pool keeps it idle (registered with its I/O handler) or disconnects and frees it: the caller
  // must not touch the connection afterwards. Raises where what its user left cannot be rolled back
  // now (another program holds a table): the connection is still its caller's then, in the pool's
  // count, with its transaction and OnError, to give back again later (or DetachConnection it).
  virtual void ReturnToPool();
  // The give-back's preparation, which TCRConnectionPool::ReturnConnection runs: clears OnError,
  // rolls back what its user left open (PrepareForPool) and leaves every transaction object that
  // lists it; its own transaction keeps it alone. A rollback that raises leaves the connection as
  // it was and passes the error on.
  void PrepareGiveBack();
  virtual std::string GetServerVersion();      // abstract
  virtual std::string GetServerVersionFull();  // abstract
  virtual std::string GetClientVersion();      // abstract
  // Queries without a meaning in the framework; engines may answer them (the SQLite connection
  // answers false to the second).
  virtual int32_t ReservedQuery1() { return 0; }
  virtual bool ReservedQuery2() { return true; }
  virtual bool ReservedQuery3() { return false; }
  // The property bag; an id nobody handles raises the internal error naming
  // "TCRConnection.SetProp" / "TCRConnection.GetProp".
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);

  bool GetConnected() const { return Connected; }
  // Made on first use by CreateSQLInfo; kept until destruction.
  TSQLInfo& GetSQLInfo();
  // Runs one SQL text that returns no rows through an internal command; the command goes back
  // to the cache (or is freed) in every case.
  void ExecuteSQL(std::string_view sql);
  // The cached command when it is compatible, else a new one.
  std::unique_ptr<TCRCommand> GetInternalCommand();
  // An empty cache takes the command, a full one frees it; `command` becomes null.
  void ReleaseInternalCommand(std::unique_ptr<TCRCommand>& command);

  // Fail-over handler and reconnect notices; empty unless a user installs them.
  TErrorProc OnError;
  TNotifyProc OnReconnectError;
  TNotifyProc OnReconnectSuccess;
  uint32_t ConnectTime = 0;  // low 32 bits of the millisecond tick count at the last Connect
  std::unique_ptr<TSQLInfo> SQLInfo;
  std::unique_ptr<TCRMapRules> MapRules;
  std::unique_ptr<TCRCommand> CachedCommand;
  std::recursive_mutex Lock;  // guards CachedCommand
  std::unique_ptr<TCRTransaction> InternalTransaction;
  bool Connected = false;
  bool NativeConnection = true;
  std::string Username;  // property 1
  std::string Password;  // property 2
  std::string Server;    // property 3
  bool AutoCommit = false;  // property 5
  bool ConvertEOL = false;  // property 16
  bool PoolValid = true;
  TCRConnectionPool* Pool = nullptr;  // the pool that owns this connection; not owned
  int32_t PoolVersion = 0;
  bool TakenFromPool = false;
  uint8_t Option22 = 0;        // property 22
  bool EnableBCD = false;      // property 27
  bool EnableFmtBCD = false;   // property 28
  bool Option47 = true;        // property 47
  TTimeKind TimeKind = tkLocal;  // property 101
  bool InProcessError = false;
  bool ReconnectSucceeded = false;
  uint8_t NewRecordFlag = 0;  // property 34
  TCRIOHandler* IOHandler = nullptr;  // not owned; must outlive the connection
  std::unique_ptr<THttpOptions> HttpOptions;
  std::unique_ptr<TProxyOptions> ProxyOptions;
  std::unique_ptr<TSSHOptions> SshOptions;
  std::unique_ptr<TSSLOptions> SslOptions;

protected:
  // For the destructors of engines: frees the cached internal command and calls Disconnect, errors
  // swallowed; then the connection leaves every transaction that lists it.
  void CloseForDestruction() noexcept;
  // Before the connection goes back to its pool: rolls back the transaction of InternalTransaction its
  // user left open; a rollback that fails clears PoolValid, so that the pool closes it (a close ends
  // what its user left). The next user would find that transaction's changes to commit, and the idle
  // connection its locks. An engine whose tables another transaction may hold rolls that back too,
  // and raises where a close would keep the changes.
  virtual void PrepareForPool();
  // Leaves the transactions that list the connection (TCRTransaction::ForgetConnection), its own
  // InternalTransaction too when `own`.
  void LeaveTransactions(bool own) noexcept;

private:
  friend class TCRTransaction;
  std::unique_ptr<TCRCommand> MakeInternalCommand();

  struct TBaseSettings {
    bool EnableBCD, EnableFmtBCD, ConvertEOL;
    TTimeKind TimeKind;
    bool operator==(const TBaseSettings&) const = default;
  };
  TBaseSettings BaseSettings() const { return {EnableBCD, EnableFmtBCD, ConvertEOL, TimeKind}; }
  std::optional<TBaseSettings> openedWith_;  // BaseSettings at the first connect

  const TCRConnectionClass* class_;
  std::vector<TCRTransaction*> listedIn_;  // the transactions whose lists hold the connection
};

template <class T>
std::unique_ptr<TCRConnection> TCRConnectionClass::Construct() const {
  return std::unique_ptr<TCRConnection>(new T(TCRConnection::CreateKey(*this)));
}

}  // namespace zbx
