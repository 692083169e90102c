// The SQLite connection: one database handle. Used by the SQL engine and the DBF engine.
#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "access/cr_connection.h"
#include "foundation/flag_scope.h"
#include "sqlengine/lite_authorizer.h"
#include "sqlengine/lite_encryption.h"
#include "sqlengine/lite_props.h"
#include "sqlengine/sqlite_api.h"
#include "sqlengine/sqlite_types.h"

namespace zbx {

class TCRVirtualConnection;
class TSQLiteCommand;

class TSQLiteCollationManager;
class TSQLiteFunctionManager;
class TSQLiteConnection;

// A function-manager class: makes the user-function manager of a connection.
using TSQLiteFunctionManagerClass = std::unique_ptr<TSQLiteFunctionManager> (*)(TSQLiteConnection& connection);

// The class reference of the SQLite connection.
class TSQLiteConnectionClass : public TCRConnectionClass {
public:
  static const TSQLiteConnectionClass& Instance();

  const char* ClassName() const override { return "TSQLiteConnection"; }
  std::unique_ptr<TCRConnection> Create() const override;
  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TCRMetaDataClass& GetMetaDataClass() const override;
  TCRTransactionClass GetTransactionClass() const override;
  const TCRLoaderClass& GetLoaderClass() const override;
  TCRMapRulesClass GetMapRulesClass() const override;
};

// The SQLite connection: one database handle, opened with the flags and settings of its
// property bag, with the per-connection PRAGMAs, the "UniNoCase" collation and the math
// functions. Every SQLite call goes through its entry-point table API, which also holds the
// handle. Failed calls become ESQLiteError through Check (or the silent abort EAbort when the
// fail-over handler clears Fail).
//
// Texts: 8-bit strings are UTF-8 and reach SQLite unconverted; UTF-16 strings are encoded as
// UTF-8. Functions and collations receive UTF-16 texts (SQLITE_UTF16) unless prAnsiTexts is on
// and prUseUnicode off, when they receive the stored bytes (SQLITE_UTF8).
class TSQLiteConnection : public TCRConnection {
public:
  explicit TSQLiteConnection(CreateKey key);
  ~TSQLiteConnection() override;

  TSQLiteConnection* AsSQLiteConnection() noexcept final { return this; }
  // This connection as a virtual-table connection, or null, without a search of the class tree.
  virtual TCRVirtualConnection* AsVirtualConnection() noexcept { return nullptr; }

  void Connect(std::string_view connectString) override;
  // Closes the handle when this connection owns it (a close that fails raises, and the handle
  // is dropped all the same). Refused (CheckDisconnectAllowed) from inside a handler that a
  // statement of this connection runs.
  void Disconnect() override;
  // Runs "SELECT 1".
  void Ping() override;
  // The base settings and the SQLite options (not Direct, the open flags, the algorithm, the
  // formats, the Julian rule or the two type flags), and the source's entry points.
  void Assign(const TCRConnection& source) override;
  // Uses the source's open handle without owning it.
  void AssignConnect(TCRConnection& source) override;
  bool CheckIsValid() override { return true; }
  // Whether statements, registrations or settings changed the connection since it opened
  // (Session, which the entry-point table's calls that change the handle note too), its handle's
  // limits, switches or busy time-out differ from those its open left or its authorizer is no
  // longer the connection's (as code that calls SQLite on the handle itself changes them), or its
  // handle holds a transaction: one of SQL's own (BEGIN,
  // SAVEPOINT), or the read of a result not read to its end. The next user of a pooled connection
  // would see its changes (and call functions whose data their owner freed), and others find the
  // database locked while it idles.
  bool HoldsSessionState() const override;
  // The rowid last inserted (SQL's last_insert_rowid(), prLastInsertId) goes back to 0, and SQL's
  // changes() and total_changes() count from here (Direct: the connection answers them). On a handle
  // of its own (Direct) the handlers and hooks that code calling SQLite on the handle may have set,
  // which SQLite does not report, are the open's again: the busy handling of prBusyTimeout, no
  // progress handler, update or rollback hook, tracing or collation-needed callback, the
  // connection's commit hook, the open's WAL checkpoints and extended result codes, and SQL's
  // load_extension() as prEnableLoadExtension says.
  void ResetForNextUser() noexcept override;
  std::string GetServerVersion() override { return GetClientVersion(); }
  // The version, with " (direct access)" in Direct mode.
  std::string GetServerVersionFull() override;
  // sqlite3_libversion (the table is loaded first when needed).
  std::string GetClientVersion() override;
  bool ReservedQuery2() override { return false; }
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) override;

  virtual TSQLiteTypesClass GetTypesClass() const;
  virtual TSQLiteFunctionManagerClass GetFunctionManagerClass() const;
  // Raises ESQLiteError(code, message) after the fail-over handler; EAbort ("Operation
  // aborted") when the handler cleared Fail.
  [[noreturn]] virtual void RaiseError(int32_t code, const std::string& message);
  // The bytes-per-character factor of texts read back: 1 with prUseUnicode, else 4.
  virtual int32_t GetTextEncoding() const { return UseUnicode ? 1 : 4; }

  // Marks a user handler (a function or collation) running inside a statement of this
  // connection, for as long as the scope lives. What the handler prepares is not the command's
  // (TLiteSessionState::CommandPrepares).
  class TCallbackScope {
  public:
    explicit TCallbackScope(TSQLiteConnection& connection)
        : connection_(connection), notCommand_(connection.Session.CommandPrepares, false) {
      ++connection_.callbackDepth_;
    }
    ~TCallbackScope() { --connection_.callbackDepth_; }
    TCallbackScope(const TCallbackScope&) = delete;
    TCallbackScope& operator=(const TCallbackScope&) = delete;

  private:
    TSQLiteConnection& connection_;
    const TFlagScope notCommand_;
  };
  // A disconnect would finalize the statement running the handler and close the database under
  // it, a transaction statement end the transaction under it: raises ESQLiteError (SQLITE_MISUSE)
  // while a handler of this connection runs.
  void CheckNoHandlerRuns(std::string_view what) const override;
  void CheckDisconnectAllowed() const { CheckNoHandlerRuns("disconnect"); }

  // Raises the error of a failed SQLite call; nothing for 0.
  void Check(int32_t code) {
    if (code != SQLITE_OK) RaiseCheckError(code);
  }
  // A data error raised inside a callback of this database: the failing call's Check
  // rethrows it instead of the SQLite error that carries its message.
  void SetPendingDataError(std::exception_ptr error, std::string message) {
    pendingDataError_ = std::move(error);
    pendingDataMessage_ = std::move(message);
  }
  // What a virtual table's rollback of the failing statement could not do (SQLite drops the
  // error of that call): the failing call's Check adds it to the error it raises. A statement's
  // first change of a table clears it.
  void AddStatementErrorNote(const std::string& note);
  void ClearStatementErrorNote() { statementErrorNote_.clear(); }
  // The database's extended code and message, or `code` and its fixed text when the database
  // reports none.
  int32_t GetLastError(int32_t code, std::string& message) const;
  void Interrupt();
  // sqlite3_limit; the previous limit is not reported.
  void SetLimit(int32_t id, int32_t value);

  TSQLiteTypes& GetTypes();
  TSQLiteCollationManager& GetCollationManager();
  TSQLiteFunctionManager& GetFunctionManager();
  // Registers the math SQL functions (COS ... LOG10) with the function manager, each one only
  // where SQLite has no function of its name and argument count (COT, TRUNCATE and RAND with
  // the usual build): they stand in for SQLite's, never hide them.
  void RegisterMathFunctions();
  // Whether the SQLite library has a function of this name (letter case ignored) taking
  // `argCount` arguments or any number of them, as PRAGMA function_list names its built-in
  // functions; false where the list cannot be read. The list is read once per connect.
  bool HasBuiltInFunction(std::string_view name, int32_t argCount);

  // The open flags of Connect.
  int32_t GetOpenFlags() const;
  // The SQLite text representation of functions and collations: SQLITE_UTF16, or SQLITE_UTF8
  // with prAnsiTexts on and prUseUnicode off.
  int32_t GetSQLiteTextEncoding() const { return UseUnicode || !AnsiTexts ? SQLITE_UTF16 : SQLITE_UTF8; }
  sqlite3* GetDatabaseHandle() const { return API->DatabaseHandle; }
  // A statement of the connection is under way: stepped and not yet reset or read to its end.
  bool RunsStatement() const;
  // Finalizes the statement of every registered command (they prepare anew when used again; a
  // result in the middle of its rows cannot be read on).
  void FinalizeStatements();
  // Runs a statement of the connection's own text on the handle, without a command: one that
  // binds nothing and whose rows nobody reads (a PRAGMA, the schema statements of virtual
  // tables). A failure raises as a command's does (Check).
  void RunOnHandle(const std::string& sql);
  // Runs a statement of the connection's own text (the open's first read of the schema and its
  // PRAGMAs, a virtual connection's schema statements): on the handle where OwnStatementsOnHandle,
  // else through a command, whose steps wait out a database another connection holds.
  void RunOwnStatement(const std::string& sql);

  // Texts toward SQLite and back (UTF-8 on both sides).
  std::string EncodeText(std::string_view value) const { return std::string(value); }
  std::string EncodeWideText(std::u16string_view value) const;
  std::string DecodeText(const char* text) const { return text ? std::string(text) : std::string(); }
  std::u16string DecodeWideText(const char* text) const;

  // A table or column name as it can stand in SQL: unquoted when it needs no quotes, quoted
  // when it needs them, is a keyword of the dialect or holds a ".".
  std::string NormalizeName(std::string_view name);

  std::unique_ptr<TSQLiteTypes> Types;
  std::unique_ptr<TSQLiteCollationManager> CollationManager;
  std::unique_ptr<TSQLiteFunctionManager> FunctionManager;
  std::string Database;            // prDatabase
  std::string ClientLibrary;       // prClientLibrary
  bool UseUnicode = false;         // prUseUnicode
  bool AnsiTexts = false;          // prAnsiTexts
  int32_t TextEncoding = 0;        // GetTextEncoding at the last Connect
  std::string EncryptionKey;       // prEncryptionKey
  std::string DateFormat;          // prDateFormat
  std::string TimeFormat;          // prTimeFormat
  // prUnixJulianDates: kept as a property; the record set reads no number into a date field (it
  // would be written back as a date's text), whatever it says.
  bool UnixJulianDates = true;
  bool SharedCache = false;        // prSharedCache
  bool EnableLoadExtension = false;  // prEnableLoadExtension
  int32_t BusyTimeout = 0;         // prBusyTimeout
  bool ReadUncommitted = false;    // prReadUncommitted
  bool UniNoCase = true;           // prUniNoCaseCollation
  int64_t LastInsertId = 0;        // prLastInsertId, written by the commands
  // Counts the statements run (each parameter set of a batch is one): a virtual table's undo
  // log tells the statement that fails from the earlier ones of a batch by it. The statements the
  // transaction runs itself (the ROLLBACK that ends a failed batch) count none
  // (RunsTransactionStatement): the statement that failed stays the last one.
  uint64_t StatementSerial = 0;
  bool RunsTransactionStatement = false;
  // Updates of a virtual table's row that the running statement had updated already (an UPDATE
  // ... FROM whose join meets a row more than once): SQLite counts each in sqlite3_changes, the
  // commands take them off, as SQLite's own tables change such a row once.
  int64_t RepeatedRowChanges = 0;
  // The decimal texts bound to the statement being stepped for numbers no SQLite integer or real
  // holds (a whole number beyond 64 bits): a text a virtual table is given with the same bytes is
  // taken for that number (TVirtualValue::NumberText). SQLite passes such a value on as a text
  // (an UPDATE through a copy of it), so the bytes tell it, not the value's own storage; where a
  // text of the same digits was bound as text too (BoundDigitTexts), the value is a text.
  std::vector<std::string> BoundNumberTexts, BoundDigitTexts;
  // The same for the texts a virtual table gives SQLite while such a statement steps: a whole
  // number beyond 64 bits of a numeric column (ColumnNumberTexts), the digits of a text column
  // or of a text literal of the statement (ColumnDigitTexts). An INSERT ... SELECT or UPDATE that
  // gives the number to a text field gives it as a number, never text cut to the field.
  std::unordered_set<std::string> ColumnNumberTexts, ColumnDigitTexts;
  bool StepWrites = false;
  // Whether a text a virtual table is given is one of BoundNumberTexts or ColumnNumberTexts.
  bool IsBoundNumberText(std::string_view text) const;
  // Notes a text a virtual table gives SQLite while a statement writes (ColumnNumberTexts or
  // ColumnDigitTexts); `numeric`: the column is a number's.
  void NoteColumnText(std::string_view text, bool numeric);
  // Digits with an optional sign, as long as a number beyond 64 bits may be written.
  static bool IsDigitText(std::string_view text);
  // Notes the text literals of digits of a statement's SQL (ColumnDigitTexts).
  void NoteDigitLiterals(std::string_view sql);
  void ForgetNumberTexts();
  // Counts the tables dropped (also to be declared again with other columns): a statement
  // prepared before a change of it is prepared again by callers that keep one.
  uint64_t SchemaVersion = 0;
  // The commands on this connection, whose statements a disconnect finalizes first.
  void RegisterCommand(TSQLiteCommand* command);
  void UnregisterCommand(TSQLiteCommand* command);
  bool ForeignKeys = true;         // prForeignKeys
  bool Direct = true;              // prDirect
  bool ForceCreateDatabase = false;  // prForceCreateDatabase
  TLiteEncryptionAlgorithm EncryptionAlgorithm = leTripleDES;  // prEncryptionAlgorithm
  uint8_t OpenMode = 0;            // prOpenMode: 2 read-only
  uint8_t LockingMode = 0;         // prLockingMode: NORMAL, EXCLUSIVE
  uint8_t Synchronous = 1;         // prSynchronous: OFF, NORMAL, FULL, EXTRA
  uint8_t JournalMode = 6;         // prJournalMode: DELETE ... OFF; 6 leaves it alone
  std::unique_ptr<TSQLite3API> API;
  bool IntegerAsBigInt = false;    // prIntegerAsBigInt
  bool RealAsFloat = true;         // prRealAsFloat
  // What the authorizer of the handle (Direct) keeps: the connection's own statements, the
  // command's prepares, and whether the connection still is as its open left it.
  TLiteSessionState Session;
  // Set while a transaction over the virtual tables runs (a DBF connection's), which undoes their
  // changes and no others. Meanwhile the commit of a statement that changed a database of
  // SQLite's own other than the connection's (an attached file or in-memory database, the
  // temporary one) is refused (Direct): SQLite rolls the statement back and it fails, where the
  // change would stay through the transaction's rollback. So are, before they run, what changes
  // such a database without that commit (StatementRefusal): a rekey, which writes through a
  // connection of its own, and a statement prepared while such a database holds a write
  // transaction (those of VACUUM, which commits the file it rewrites itself).
  bool VirtualTablesTransaction = false;
  // Runs `body` as the connection's own work, which Session does not count.
  template <class F>
  void RunAsOwnWork(F&& body) {
    {
      const TFlagScope own(Session.OwnStatements);
      body();
    }
    if (Session.OwnSettingsChanged) NoteOpenSettings();
  }

protected:
  // Whether the connection's own statements run on the handle (RunOwnStatement): a database that
  // nothing else holds waits for nobody. No by default.
  virtual bool OwnStatementsOnHandle() const { return false; }
  // Whether the schema of that name (as SQLite names it, letter case of ASCII aside) holds the
  // connection's own tables, which a transaction over the virtual tables covers: "main" here.
  virtual bool IsOwnSchema(std::string_view schema);
  // Whether a schema other than "main" holds tables of the connection's own (IsOwnSchema).
  virtual bool HasOwnSchemaBesideMain() const { return false; }

private:
  // The authorizer's refusals of the connection (TLiteSessionState::Refuse): a DETACH of a schema
  // of its own (but "main", which SQLite keeps), also one whose name is no literal (known only as it
  // runs) where such a schema exists, and, in a transaction over the virtual tables,
  // what changes another database around the commit hook (VirtualTablesTransaction).
  std::string StatementRefusal(int action, const char* first, const char* second, const char* schema);
  // The commit hook (VirtualTablesTransaction): non-zero refuses the commit.
  static int RefuseUncoveredCommit(void* connection);
  [[noreturn]] void RaiseCheckError(int32_t code);
  std::string commitRefusal_;  // why the commit hook refused the last commit
  // SQLite's count of changed rows when the connection's current user began (ResetForNextUser).
  int64_t changesBase_ = 0;
  int walAutoCheckpoint_ = 0;  // the frames between automatic checkpoints the open left (Direct)
  static void ChangesFunction(sqlite3_context* context, int argc, sqlite3_value** argv);
  static void TotalChangesFunction(sqlite3_context* context, int argc, sqlite3_value** argv);
  std::exception_ptr pendingDataError_;
  std::string pendingDataMessage_;
  std::string statementErrorNote_;
  void OpenDatabase();
  // The key of the main database: prEncryptionKey, else (Direct) the "hexkey", "key" or
  // "textkey" of the database's URI. A URI key without an algorithm, or a malformed hex key,
  // raises.
  std::string MainDatabaseKey() const;
  // The PRAGMAs of the locking, synchronous and journal modes; a busy or locked database is
  // passed over when `lockedAtOpen`.
  void ApplyModes(bool lockedAtOpen);
  void ApplyPragma(const std::string& sql, bool lockedAtOpen);

  // The handle's limits, switches (sqlite3_db_config), busy time-out and whether its authorizer is
  // the connection's (HandleSettings), which it reports at little cost, as the open and the
  // connection's own work left them; none for a handle the connection does not own.
  // (Its lists of functions, collations and modules take a statement of a hundred microseconds and
  // more: a pool gives connections back at a fraction of that.)
  std::vector<int32_t> HandleSettings() const;
  void NoteOpenSettings();
  std::optional<std::vector<int32_t>> openSettings_;

  std::vector<TSQLiteCommand*> commands_;
  int32_t callbackDepth_ = 0;  // handlers of this connection's statements running (TCallbackScope)
  // SQLite's built-in functions (upper-case name, argument count or -1) sorted, read on first use:
  // the list of the library, which its connections share.
  std::shared_ptr<const std::vector<std::pair<std::string, int32_t>>> builtInFunctions_;
  bool builtInFunctionsRead_ = false;
};

// Whether a result code says the database or a table is locked (5, 6, 262).
constexpr bool IsLiteBusyCode(int32_t code) {
  return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_LOCKED_SHAREDCACHE;
}

}  // namespace zbx
