// The code of cr_connection.h: the engine-neutral connection: login strings and connection-wide options. Used by
// the data-access framework, the SQL engine, the DBF engine and the Python binding.
#include "access/cr_connection.h"

#include "access/connection_pool.h"
#include "access/cr_command.h"
#include "access/cr_errors.h"
#include "access/cr_io_handler.h"
#include "access/cr_record_set.h"
#include "access/cr_transaction.h"
#include "access/sql_info.h"
#include "foundation/errors.h"
#include "platform/ticks.h"
#include "typemap/map_rules.h"

namespace zbx {

// ---- TCRConnectionClass -------------------------------------------------------------------

const TCRConnectionClass& TCRConnectionClass::Base() {
  // A function-local static, so the base metaclass is built once, on the first call, and lives
  // until the program ends.
  static const TCRConnectionClass base;
  return base;
}

std::unique_ptr<TCRConnection> TCRConnectionClass::Create() const { return Construct<TCRConnection>(); }

const TCRCommandClass& TCRConnectionClass::GetCommandClass() const { RaiseAbstractError(); }

const TCRRecordSetClass& TCRConnectionClass::GetRecordSetClass() const { RaiseAbstractError(); }

// The connection constructor calls this getter. A metaclass that leaves it abstract therefore
// cannot create connections, and its Create raises EAbstractError.
TCRTransactionClass TCRConnectionClass::GetTransactionClass() const { RaiseAbstractError(); }

const TCRLoaderClass& TCRConnectionClass::GetLoaderClass() const { RaiseAbstractError(); }

const TCRMetaDataClass& TCRConnectionClass::GetMetaDataClass() const { RaiseAbstractError(); }

TCRMapRulesClass TCRConnectionClass::GetMapRulesClass() const {
  // This goes through the base command class, not GetCommandClass(), so it answers even on a
  // metaclass whose GetCommandClass is still abstract.
  return TCRCommandClass::Base().GetMapRulesClass();
}

// ---- TCRConnection ------------------------------------------------------------------------

TCRConnection::TCRConnection(CreateKey key) : class_(&key.Class()) {
  // class_ is already set by the initializer list, so the metaclass from the key decides the
  // transaction class. The connection is listed in its own transaction from the start, and
  // PrepareGiveBack later trims that list back to this connection alone.
  InternalTransaction = class_->GetTransactionClass()();
  InternalTransaction->AddConnection(this);
  // The four option sets exist from construction until the destructor resets them. SetProp,
  // GetProp and Assign therefore dereference them without checks.
  SslOptions = std::make_unique<TSSLOptions>();
  SshOptions = std::make_unique<TSSHOptions>();
  HttpOptions = std::make_unique<THttpOptions>();
  ProxyOptions = std::make_unique<TProxyOptions>();
  MapRules = class_->GetMapRulesClass()();
}

TCRConnection::~TCRConnection() {
  // The I/O handler lets go of the connection first, while all of its members still exist.
  if (IOHandler) TCRIOHandlerUtils::UnRegisterClient(*IOHandler, this);
  // Only the lists here: the engine's part is gone (CloseForDestruction let its transactions go).
  while (!listedIn_.empty()) listedIn_.back()->Unlist(this);
  // The explicit resets fix the order of destruction: the internal transaction goes first and the
  // cached command last. Implicit member destruction would instead follow reverse declaration
  // order.
  InternalTransaction.reset();
  SQLInfo.reset();
  SslOptions.reset();
  SshOptions.reset();
  HttpOptions.reset();
  ProxyOptions.reset();
  MapRules.reset();
  CachedCommand.reset();
}

void TCRConnection::CloseForDestruction() noexcept {
  // Errors from freeing the cached command or from Disconnect are swallowed, since this runs from
  // destructors and is noexcept. Leaving the transactions happens outside the try, so it runs
  // either way.
  try {
    CachedCommand.reset();
    Disconnect();
  } catch (...) {
  }
  LeaveTransactions(true);
}

void TCRConnection::LeaveTransactions(bool own) noexcept {
  // The loop walks a copy of listedIn_ because ForgetConnection may change that list during the
  // loop. With own false, the connection stays in InternalTransaction.
  for (TCRTransaction* transaction : std::vector<TCRTransaction*>(listedIn_))
    if (own || transaction != InternalTransaction.get()) transaction->ForgetConnection(this);
}

std::unique_ptr<TSQLInfo> TCRConnection::CreateSQLInfo() {
  // On a metaclass without its own GetCommandClass this raises EAbstractError.
  const TCRCommandClass& commandClass = ClassType().GetCommandClass();
  return commandClass.GetSQLInfoClass()(commandClass.GetParserClass());
}

TSQLInfo& TCRConnection::GetSQLInfo() {
  if (!SQLInfo) SQLInfo = CreateSQLInfo();
  return *SQLInfo;
}

// Enlist and Unenlist always throw in this class.
void TCRConnection::Enlist(TCRTransaction*) { throw Exception("MS DTC transactions not supported"); }

void TCRConnection::Unenlist(TCRTransaction*) { throw Exception("MS DTC transactions not supported"); }

void TCRConnection::InitInternalRecordSet(TCRRecordSet& recordSet) {
  recordSet.SetProp(prInlineValues, Variant::FromBoolean(false));
  recordSet.SetProp(prKeepLongStrings, Variant::FromBoolean(true));
  recordSet.SetProp(prFetchAll, Variant::FromBoolean(true));
}

// Both arguments are ignored; it always raises.
void TCRConnection::UnsupportedOperation(uint16_t, const void*) { RaiseUnsupportedOperation(); }

// The fail-over loop. Without an OnError handler the first pass asks for no reconnect and the
// loop ends at once with `fail` unchanged. A handler that asks for a reconnect is called again
// in every following pass (with reconnect preset) until it clears reconnect or a reconnect
// succeeds. While a handler or a reconnect runs, a nested DoError returns at once.
void TCRConnection::DoError(const Exception& error, bool& fail) {
  int32_t attempt = 0;
  while (!InProcessError) {
    // The reconnect flag is preset only from the second pass on. Attempt 0 gives false, so the
    // handler must ask for it; attempt 1 gives true, so the handler must clear it to stop.
    bool reconnect = attempt > 0;
    bool reexecute = false;
    bool failOverFlag = false;
    if (OnError) {
      // The flag is set around the handler so that a nested DoError returns at once. It is cleared
      // again on both a normal return and a throw, which passes the handler's error on.
      InProcessError = true;
      try {
        OnError(error, fail, reconnect, reexecute, attempt, failOverFlag);
      } catch (...) {
        InProcessError = false;
        throw;
      }
      InProcessError = false;
    }
    if (reconnect) {
      ReconnectSucceeded = false;
      try {
        InProcessError = true;
        // Only the first reconnect pass disconnects. prFailOverDisconnect is set to 1 for that
        // Disconnect and restored afterwards, even when Disconnect throws.
        if (attempt == 0) {
          Variant saved;
          GetProp(prFailOverDisconnect, saved);
          SetProp(prFailOverDisconnect, Variant::FromInteger(1));
          try {
            Disconnect();
          } catch (...) {
            SetProp(prFailOverDisconnect, saved);
            throw;
          }
          SetProp(prFailOverDisconnect, saved);
        }
      } catch (...) {
      }
      try {
        // Every reconnect pass connects with an empty string. A throw from Connect or from
        // OnReconnectSuccess leaves ReconnectSucceeded false, because the flag is set only after
        // both.
        Connect("");
        if (OnReconnectSuccess) OnReconnectSuccess();
        ReconnectSucceeded = true;
      } catch (...) {
      }
      InProcessError = false;
      // A reconnect that succeeded, where the handler also asked for re-execution, leaves the loop
      // by throwing EFailOver with the handler's flag.
      if (ReconnectSucceeded && reexecute) throw EFailOver(failOverFlag);
      ++attempt;
    }
    // This runs after a failed reconnect, on the pass where the handler declines another.
    // Connected reads true only while OnReconnectError runs, and errors from that handler are
    // swallowed.
    if (!reconnect && attempt > 0 && !ReconnectSucceeded && OnReconnectError) {
      InProcessError = true;
      Connected = true;
      try {
        OnReconnectError();
      } catch (...) {
      }
      Connected = false;
      InProcessError = false;
    }
    // Another pass follows only when a reconnect was asked for and failed. For example: attempt 0
    // reconnects and fails, then attempt 1 calls the handler with reconnect true. If the handler
    // clears it, OnReconnectError runs and the loop ends.
    if (!reconnect || ReconnectSucceeded) break;
  }
}

void TCRConnection::Connect(std::string_view) {
  // The tick count is a 32-bit millisecond value, so it wraps after about 49.7 days.
  ConnectTime = platform::GetTickCount32();
  PoolValid = true;
  // The settings are recorded only at the first Connect. Later reconnects keep that snapshot.
  if (!openedWith_) openedWith_ = BaseSettings();
}

// This is false before any connect. Example: opened with TimeKind tkLocal, then prTimeKind set to
// 1, and the settings differ, so it is true.
bool TCRConnection::HoldsSessionState() const { return openedWith_ && BaseSettings() != *openedWith_; }

void TCRConnection::Disconnect() { RaiseAbstractError(); }

void TCRConnection::Ping() { RaiseAbstractError(); }

void TCRConnection::Assign(const TCRConnection& source) {
  // Only these fields are copied. AutoCommit, ConvertEOL, Option22 and NewRecordFlag keep their
  // own values. The I/O handler pointer is shared, not owned.
  Server = source.Server;
  Username = source.Username;
  Password = source.Password;
  EnableBCD = source.EnableBCD;
  EnableFmtBCD = source.EnableFmtBCD;
  Option47 = source.Option47;
  TimeKind = source.TimeKind;
  OnError = source.OnError;
  IOHandler = source.IOHandler;
  HttpOptions->Assign(*source.HttpOptions);
  ProxyOptions->Assign(*source.ProxyOptions);
  SshOptions->Assign(*source.SshOptions);
  SslOptions->Assign(*source.SslOptions);
}

void TCRConnection::AssignConnect(TCRConnection&) { RaiseAbstractError(); }

// A class without a check of its own counts as valid.
bool TCRConnection::CheckIsValid() { return true; }

// The pool registers a connection it keeps with the connection's I/O handler; after the hand-back
// the connection is the pool's (or freed), so nothing here may touch it.
void TCRConnection::ReturnToPool() {
  ZBX_ASSERT(Pool != nullptr, "CRAccess");
  // After this call the connection may already be freed.
  Pool->ReturnConnection(this);
}

void TCRConnection::PrepareGiveBack() {
  // While PrepareForPool runs, OnError is empty, so a DoError reached meanwhile asks for no
  // reconnect. The handler is restored only when PrepareForPool throws; after success it stays
  // cleared for the next user.
  TErrorProc onError = std::move(OnError);
  OnError = nullptr;
  try {
    PrepareForPool();
  } catch (...) {
    OnError = std::move(onError);
    throw;
  }
  // A transaction object of its user's would reach the next user's connection, and its own
  // transaction the connections its user added.
  LeaveTransactions(false);
  // The loop runs downwards so that removing item i leaves the lower indices valid.
  if (TCRTransaction* own = InternalTransaction.get())
    for (int32_t i = own->Connections.Count() - 1; i >= 0; --i)
      if (TCRConnection* other = own->Connections.GetItem(i); other != this) own->ForgetConnection(other);
}

void TCRConnection::PrepareForPool() {
  try {
    if (InternalTransaction && InternalTransaction->GetInTransaction()) InternalTransaction->Rollback();
  } catch (...) {
    // A failed rollback is swallowed here; only PoolValid records it.
    PoolValid = false;
  }
}

std::string TCRConnection::GetServerVersion() { RaiseAbstractError(); }

std::string TCRConnection::GetServerVersionFull() { RaiseAbstractError(); }

std::string TCRConnection::GetClientVersion() { RaiseAbstractError(); }

bool TCRConnection::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prUsername: SetUsername(PropString(value)); return true;
    case prPassword: SetPassword(PropString(value)); return true;
    case prServer: SetServer(PropString(value)); return true;
    // These ids are accepted and ignored, so DoError can save and set prFailOverDisconnect on any
    // connection.
    case prFailOverDisconnect:
    case prReserved19:
    case prDatabase:
    case prReserved25:
      return true;
    case prAutoCommitFlag: SetPropField(AutoCommit, value); return true;
    case prConvertEOL: SetPropField(ConvertEOL, value); return true;
    case prOption22: SetOption22(PropByte(value)); return true;
    case prEnableBCD: SetPropField(EnableBCD, value); return true;
    case prEnableFmtBCD: SetPropField(EnableFmtBCD, value); return true;
    case prNewRecordFlag: SetPropField(NewRecordFlag, value); return true;
    case prOption47: SetPropField(Option47, value); return true;
    case prTimeKind: SetPropField(TimeKind, value); return true;
    default:
      // Ids outside the switch are offered to the option sets in turn, HTTP, proxy, SSL, then SSH,
      // and the first set that accepts one ends the search.
      if (HttpOptions->SetProp(prop, value) || ProxyOptions->SetProp(prop, value) ||
          SslOptions->SetProp(prop, value) || SshOptions->SetProp(prop, value))
        return true;
      RaiseInvalidProp("TCRConnection.SetProp", prop);
  }
}

bool TCRConnection::GetProp(TPropId prop, Variant& value) {
  value.Clear();
  switch (prop) {
    case prUsername: value = PropValue(Username); return true;
    case prPassword: value = PropValue(Password); return true;
    case prServer: value = PropValue(Server); return true;
    // These ids always read 0 here, so DoError saves and restores 0 on a connection that does not
    // answer them.
    case prFailOverDisconnect:
    case prMaxStringSize:
    case prLastInsertId:
      value = PropValue(int32_t{0});
      return true;
    case prAutoCommitFlag: value = PropValue(AutoCommit); return true;
    case prOption22: value = PropValue(Option22); return true;
    case prOption47: value = PropValue(Option47); return true;
    case prTimeKind: value = PropValue(TimeKind); return true;
    default:
      if (HttpOptions->GetProp(prop, value) || ProxyOptions->GetProp(prop, value) ||
          SslOptions->GetProp(prop, value) || SshOptions->GetProp(prop, value))
        return true;
      RaiseInvalidProp("TCRConnection.GetProp", prop);
  }
}

std::unique_ptr<TCRCommand> TCRConnection::MakeInternalCommand() {
  std::unique_ptr<TCRCommand> command = ClassType().GetInternalCommandClass().Create();
  command->SetConnection(this);
  command->Internal = true;
  InitInternalCommand(*command);
  return command;
}

std::unique_ptr<TCRCommand> TCRConnection::GetInternalCommand() {
  // The lock covers both the check and the take. Moving the command out empties the slot, so a
  // concurrent caller gets a new command, never the same one.
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (CachedCommand) {
    if (IsCommandCompatible(*CachedCommand)) return std::move(CachedCommand);
    // An incompatible cached command is freed, not kept.
    CachedCommand.reset();
  }
  return MakeInternalCommand();
}

void TCRConnection::ReleaseInternalCommand(std::unique_ptr<TCRCommand>& command) {
  if (!command) return;
  std::lock_guard<std::recursive_mutex> guard(Lock);
  // The cache has one slot: the first command given back fills it, and any command given back
  // while it is full is freed.
  if (!CachedCommand) {
    CachedCommand = std::move(command);
  } else {
    command.reset();
  }
}

void TCRConnection::ExecuteSQL(std::string_view sql) {
  std::unique_ptr<TCRCommand> command = GetInternalCommand();
  try {
    command->SetSQL(sql);
    command->Execute();
  } catch (...) {
    // The command goes back to the cache before the error is rethrown, so a failing statement does
    // not lose the cached command.
    ReleaseInternalCommand(command);
    throw;
  }
  ReleaseInternalCommand(command);
}

}  // namespace zbx
