#pragma once
// A small engine over the framework's abstract classes that runs nothing: its commands record
// the SQL they are asked to execute (in the connection's log) and fail on texts containing
// "FAIL"; its transaction issues BEGIN / COMMIT / ROLLBACK and the savepoint statements through
// the connection, like a real engine.
#include <memory>
#include <string>
#include <vector>

#include "access/cr_command.h"
#include "access/cr_connection.h"
#include "access/cr_record_set.h"
#include "access/cr_transaction.h"
#include "access/sql_info.h"
#include "foundation/errors.h"
#include "foundation/sql_parser.h"

namespace zbx::testing {

class TRecordingConnection;

class TRecordingTransaction : public TCRTransaction {
public:
  const char* ClassName() const override { return "TRecordingTransaction"; }
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(std::string_view name) override;
  void RollbackToSavepoint(std::string_view name) override;

private:
  void Run(std::string_view sql);
};

class TRecordingCommand : public TCRCommand {
public:
  using TCRCommand::TCRCommand;
  ~TRecordingCommand() override { ++Destroyed; }

  bool GetPrepared() override { return State == csPrepared; }
  void Execute() override;
  TCursorState GetCursorState() override { return State; }
  void SetCursorState(TCursorState value) override { State = value; }
  bool NeedBatchTransaction() override;
  bool NeedBatchSavepoint() override;

  TCursorState State = csInactive;
  std::vector<std::string> Executed;  // used when the command has no connection
  static inline int Destroyed = 0;
};

class TRecordingCommandClass : public TCRCommandClass {
public:
  static const TRecordingCommandClass& Instance() {
    static const TRecordingCommandClass instance;
    return instance;
  }
  const char* ClassName() const override { return "TRecordingCommand"; }
  std::unique_ptr<TCRCommand> Create() const override { return Construct<TRecordingCommand>(); }
  TSQLParserClass GetParserClass() const override { return &SQLParserClassOf<TSQLParser>; }
};

class TRecordingConnection : public TCRConnection {
public:
  using TCRConnection::TCRConnection;
  ~TRecordingConnection() override { CloseForDestruction(); }

  void Connect(std::string_view connectString) override {
    Log.push_back("connect");
    if (FailConnect) throw ECRError(2, "cannot connect");
    Connected = true;
    TCRConnection::Connect(connectString);
  }
  void Disconnect() override {
    Log.push_back("disconnect(" + std::to_string(FailOverDisconnect) + ")");
    if (FailDisconnect) throw ECRError(3, "cannot disconnect");
    Connected = false;
  }
  // Keeps property 4, which the base accepts without effect, to show the fail-over steps.
  bool SetProp(TPropId prop, const Variant& value) override {
    if (prop != prFailOverDisconnect) return TCRConnection::SetProp(prop, value);
    FailOverDisconnect = PropInt32(value);
    return true;
  }
  bool GetProp(TPropId prop, Variant& value) override {
    if (prop != prFailOverDisconnect) return TCRConnection::GetProp(prop, value);
    value = Variant::FromInteger(FailOverDisconnect);
    return true;
  }
  bool IsCommandCompatible(TCRCommand&) override { return Compatible; }
  void InitInternalCommand(TCRCommand&) override { ++CommandsMade; }

  std::vector<std::string> Log;
  bool Compatible = true;
  bool FailConnect = false;
  bool FailDisconnect = false;
  bool BatchTransaction = false;
  bool BatchSavepoint = false;
  int CommandsMade = 0;
  int32_t FailOverDisconnect = 7;
};

class TRecordingConnectionClass : public TCRConnectionClass {
public:
  static const TRecordingConnectionClass& Instance() {
    static const TRecordingConnectionClass instance;
    return instance;
  }
  const char* ClassName() const override { return "TRecordingConnection"; }
  std::unique_ptr<TCRConnection> Create() const override { return Construct<TRecordingConnection>(); }
  const TCRCommandClass& GetCommandClass() const override { return TRecordingCommandClass::Instance(); }
  TCRTransactionClass GetTransactionClass() const override { return &TransactionClassOf<TRecordingTransaction>; }
};

// A recording connection, typed.
inline std::unique_ptr<TRecordingConnection> MakeConnection() {
  std::unique_ptr<TCRConnection> made = TRecordingConnectionClass::Instance().Create();
  return std::unique_ptr<TRecordingConnection>(static_cast<TRecordingConnection*>(made.release()));
}

// A recording command, typed; attached to `connection` when one is given.
inline std::unique_ptr<TRecordingCommand> MakeCommand(TCRConnection* connection = nullptr) {
  std::unique_ptr<TCRCommand> made = TRecordingCommandClass::Instance().Create();
  made->SetConnection(connection);
  return std::unique_ptr<TRecordingCommand>(static_cast<TRecordingCommand*>(made.release()));
}

inline TRecordingConnection& RecordingConnectionOf(TCRCommand& command) {
  return static_cast<TRecordingConnection&>(*command.GetConnection());
}

inline void TRecordingCommand::Execute() {
  std::string entry = SQL;
  if (ParentCommand) entry += " [" + std::to_string(BatchIters) + "@" + std::to_string(BatchOffset) + "]";
  if (Connection) {
    RecordingConnectionOf(*this).Log.push_back(entry);
  } else {
    Executed.push_back(entry);
  }
  if (SQL.find("FAIL") != std::string::npos) throw ECRError(1, "statement failed");
}

inline bool TRecordingCommand::NeedBatchTransaction() { return RecordingConnectionOf(*this).BatchTransaction; }
inline bool TRecordingCommand::NeedBatchSavepoint() { return RecordingConnectionOf(*this).BatchSavepoint; }

inline void TRecordingTransaction::Run(std::string_view sql) { Connections.GetItem(0)->ExecuteSQL(sql); }

inline void TRecordingTransaction::StartTransaction() {
  Run("BEGIN");
  Active = true;
}

inline void TRecordingTransaction::Commit() {
  CheckActive();
  Run("COMMIT");
  Active = false;
}

inline void TRecordingTransaction::Rollback() {
  CheckActive();
  Run("ROLLBACK");
  Active = false;
}

inline void TRecordingTransaction::Savepoint(std::string_view name) { Run("SAVEPOINT " + std::string(name)); }

inline void TRecordingTransaction::RollbackToSavepoint(std::string_view name) {
  Run("ROLLBACK TO SAVEPOINT " + std::string(name));
}

// A record set that records the properties it is given.
class TRecordingRecordSet : public TCRRecordSet {
public:
  bool SetProp(TPropId prop, const Variant& value) override {
    Props.emplace_back(prop, value);
    return true;
  }
  std::vector<std::pair<TPropId, Variant>> Props;
};

}  // namespace zbx::testing
