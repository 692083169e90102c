// The connection of the DBF engine: its database is a folder of DBF tables. Used by the DBF engine and the Python
// binding.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/connection_string.h"
#include "access/cr_connection.h"
#include "dbf/dbf_direct_transaction.h"
#include "dbf/dbf_format.h"
#include "dbf/dbf_options.h"
#include "dbf/dbf_props.h"
#include "dbf/dbf_statement.h"

namespace zbx {

class TParamDescs;

class TDBFDatabase;
class TDBFDBase;
class TDBFDirectConnector;
class TDBFVirtualConnection;

// Property id of the connection's free text (kept, never read).
constexpr TPropId prDBFTag = 2001;

class TDBFConnectionClass : public TCRConnectionClass {
public:
  static const TDBFConnectionClass& Instance();

  const char* ClassName() const override { return "TDBFConnection"; }
  std::unique_ptr<TCRConnection> Create() const override;
  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  TCRTransactionClass GetTransactionClass() const override;
  const TCRLoaderClass& GetLoaderClass() const override;
  const TCRMetaDataClass& GetMetaDataClass() const override;
  TCRMapRulesClass GetMapRulesClass() const override;
};

// The connection of the DBF engine: its database is a folder of DBF tables. It keeps the
// options as properties and on Connect hands the folder to its connector, which opens the
// private in-memory SQL database and registers every table as a virtual table. It works only
// in direct mode (the engine reads and writes the files itself): Direct must be switched on
// before connecting.
//
// Every SQL statement runs in the connector's virtual connection; commands and record sets of
// this connection reach it through TDBFDirectCommand::SetConnection.
class TDBFConnection : public TCRConnection, public IDBFTransactionTables, public IDBFStatementHost {
public:
  explicit TDBFConnection(CreateKey key);
  ~TDBFConnection() override;

  // The class answers that depend on Direct: "Non-Direct Mode is not supported" when it is off.
  const TCRCommandClass& GetCommandClass() const;
  const TCRRecordSetClass& GetRecordSetClass() const;
  const TCRMetaDataClass& GetMetaDataClass() const;
  const TCRLoaderClass& GetLoaderClass() const;
  // The transaction class: TDBFDirectTransaction with Direct on, TCRTransaction with it off.
  TCRTransactionClass GetTransactionClass() const;

  bool IsCommandCompatible(TCRCommand& command) override;
  bool IsRecordSetCompatible(TCRRecordSet& recordSet) override;
  // With Direct off only the base step runs. Otherwise, when not connected: the connector
  // (made on first use) is given the folder and connects; a failure leaves the connection
  // disconnected and passes on.
  void Connect(std::string_view connectString) override;
  // Results under way end first; then a transaction left open (the connection's own, or a
  // transaction object's that holds it) is rolled back before the tables go with their undo logs.
  // A table that keeps its log (its files cannot be written now) refuses the disconnect with the
  // rollback's error: the connection stays connected, the transaction open. The destructor
  // disconnects so too; where it cannot roll back, the changes stay.
  void Disconnect() override;
  // The virtual connection's.
  void CheckNoHandlerRuns(std::string_view what) const override;
  // Every registered table writes what failed statements left owed to its files
  // (TDBFDBase::PayWhatIsOwed); the first table that cannot raises, once each has tried.
  void PayOwedWrites() override;
  // The virtual connection's (see TSQLiteConnection), or settings other than those of the
  // connection's first connect (the pool's): CodePage, ConnectMode, Tag and the like, whether changed
  // while connected or before a reconnect.
  bool HoldsSessionState() const override;
  void ResetForNextUser() noexcept override;
  // "Not connected" when not connected; otherwise the virtual connection's own check.
  void Ping() override;
  void Assign(const TCRConnection& source) override;
  // Replaces the connection's transaction by one of GetTransactionClass when it is of another
  // class (an active one raises "Can't perform operation on active transaction").
  TCRTransaction* GetInternalTransaction() override;
  // "Direct access" with Direct on, else empty.
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) override;

  // A builder of the connection-string parameters over this connection's properties.
  std::unique_ptr<TConnectionStringBuilder> CreateConnectionStringBuilder();

  // The connector, made on first use (its virtual connection exists from then on).
  TDBFDirectConnector& GetConnector();
  TDBFDirectConnector* GetConnectorIfAny() const { return Connector.get(); }
  // The virtual connection in which SQL runs.
  TDBFVirtualConnection& GetVirtualConnection();
  // The virtual connection's count of dropped tables (none before it exists).
  uint64_t GetSchemaVersion() override;
  // The folder database while connected; nullptr otherwise.
  TDBFDatabase* GetDatabase() const;
  // Calls `visit` with the table object of every registered table of the folder, in list
  // order; a table only listed is left alone (it joins an active transaction when it is
  // registered). Nothing when not connected.
  void ForEachTransactionTable(const std::function<void(TDBFDBase&)>& visit) override;
  // Handed on to the virtual connection (VirtualTablesTransaction), made later too.
  void NoteTransaction(bool active) override;
  // Before each statement: the rollback a destroyed transaction object left the connection's own
  // transaction is done (a statement outside any transaction would join its logs, and be undone with
  // them); raises, refusing the statement, while a table still keeps its log.
  void SettleTakenOverRollback();
  std::vector<std::string> TakeEndedUndoLogs() override;
  TDBFDirectTransaction* OwnTransaction() override;

  // ---- the DBF statements' view of the folder (dbf_connection_statements.cpp) ----
  // The settings a DBF statement runs with.
  TDBFStatementSettings GetStatementSettings() const;
  // Over the registered table (registered first when only listed or only a file): "Table %s
  // not found" when the folder has none.
  int32_t FieldCount(const std::string& table) override;
  int32_t FieldNumber(const std::string& table, const std::string& field) override;
  // CREATE TABLE ... AS SELECT: the query's columns, then its rows, through a DBF record set.
  void DescribeQuery(const std::string& select, TTableMembers& members) override;
  TDBFRowSource OpenQuery(const std::string& select) override;
  // The registered table's files close (what failed statements left owed written first); the
  // table stays registered. "database table is locked" while a statement of the connection runs.
  bool LetGoOfTable(const std::string& plainName) override;
  // The table leaves the SQL engine and the list; its source and table object (with its undo
  // log) are freed, so its files are closed.
  void ForgetTable(const std::string& plainName) override;
  void RegisterTable(const std::string& plainName) override;
  // Kept for the transaction's rollback (TakeEndedUndoLogs).
  void NoteUndoLogEnded(const std::string& fileName, const std::string& statement) override;
  // In cmExclusive: the registered table's object with its files open (see TakeOpenTable).
  std::unique_ptr<TDBFDBase> TakeHeldTable(const std::string& plainName) override;
  void ReturnHeldTable(const std::string& plainName, std::unique_ptr<TDBFDBase> table) override;

  std::unique_ptr<TDBFDirectConnector> Connector;
  std::string Database;  // prDatabase: the folder
  std::string Tag;       // prDBFTag
  bool Direct = false;   // prDBFDirect
  TDBFFormat DBFFormat = dfdBaseVII;
  // CodePage ... UseFileCodepage: the options every table is registered with.
  TDBFTableOptions Options;
  bool UseUnicode = false;  // prUseUnicode
  // While the command runs a DBF statement: its parameters, whose values the query of CREATE
  // TABLE ... AS SELECT binds (the marks of the text are all the query's). Null while it is
  // prepared: the query is then described without being run.
  const TParamDescs* StatementParams = nullptr;

protected:
  // Before the pool takes the connection: a transaction left open on its tables is rolled back (the
  // connection's own or a transaction object's, which leaves the connection after), then every
  // table's files close, their locks with them (the exclusive mode's too), so that an idle pooled
  // connection holds nothing another program or connection needs. The tables stay registered; the
  // next statement opens their files again. A rollback that cannot be written now (another program
  // holds a table) raises before anything closes: freed, the connection would keep the changes.
  void PrepareForPool() override;

private:
  [[noreturn]] static void RaiseNonDirect();
  // Disconnect's rollback of a transaction left open, the own or the one that holds the tables, which
  // then lets go of them; raises while a table keeps its log.
  void RollBackLeftTransaction();
  void CheckDirect() const;
  // Stores an option whose change re-reads the folder: a new value disconnects first.
  template <class T>
  void SetReconnectingOption(T& field, T value);

  // What the connection's tables and statements follow, and the IgnoreIndexErrors its SetProp last
  // gave the process (the switch is the process's; a connection made of the pool's string sets it
  // again, a pooled one would not).
  struct TSettings {
    std::string Database;
    std::string Tag;
    bool UseUnicode = false;
    TDBFFormat DBFFormat = dfAuto;
    TDBFTableOptions Options;
    std::optional<bool> IgnoreIndexErrors;
    bool operator==(const TSettings&) const = default;
  };
  TSettings CurrentSettings() const {
    return {Database, Tag, UseUnicode, DBFFormat, Options, ignoreIndexErrorsSet_};
  }
  std::optional<bool> ignoreIndexErrorsSet_;  // the last IgnoreIndexErrors its SetProp set

  TCRTransactionClass transactionClass_;  // the class InternalTransaction was made of
  bool inTransaction_ = false;            // NoteTransaction
  // The settings of the first connect: a pooled connection given back with others is closed
  // (HoldsSessionState), since its next user would inherit them.
  std::optional<TSettings> openedWith_;
  std::vector<std::string> endedUndoLogs_;  // NoteUndoLogEnded
};

// The connection-string parameters of the DBF connection.
class TDBFConnectionStringBuilder : public TCRConnectionStringBuilder {
public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

protected:
  void InitParams() override;
};

}  // namespace zbx
