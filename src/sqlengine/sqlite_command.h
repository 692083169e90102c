// Runs SQL text on a SQLite connection. Used by the SQL engine and the Python binding.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "access/cr_command.h"
#include "access/param_desc.h"
#include "foundation/format_settings.h"
#include "foundation/sql_timestamp.h"

namespace zbx {

class TCRVirtualCommand;
class TSQLiteConnection;

// Statement types of SQLite texts besides those of every command.
constexpr TCRStatementType stCreate = 10;
constexpr TCRStatementType stDrop = 11;

// A parameter of a SQLite command: SQLName is its name as written into the prepared text
// (a quoted name with its blanks made "_").
class TSQLiteParamDesc : public TParamDesc {
public:
  const char* ClassName() const override { return "TSQLiteParamDesc"; }

  std::string SQLName;
  bool Positional = false;  // a "?" mark: bound by its place, it has no name of the caller's
};

// The stored form of a GUID, as the sub data type of a GUID field or parameter says it: text
// (a text code: the record set reads a TEXT value so), or 16 bytes (any other code); a column
// whose values the record set read in both forms is marked dtGuidFormsMixed, and its values
// are not bound in a guessed form.
constexpr DataType dtGuidFormsMixed = dtVariant;
bool IsGuidTextForm(DataType subDataType);

// What a prepared statement gives (TSQLiteCommand::ResultKind).
constexpr uint8_t rkNone = 0;       // not prepared yet
constexpr uint8_t rkNoColumns = 1;  // no result columns
constexpr uint8_t rkColumns = 2;    // result columns

class TSQLiteCommandClass : public TCRCommandClass {
public:
  static const TSQLiteCommandClass& Instance();

  const char* ClassName() const override { return "TSQLiteCommand"; }
  std::unique_ptr<TCRCommand> Create() const override;
  TCRTableInfoClass GetTableInfoClass() const override;
  TSQLInfoClass GetSQLInfoClass() const override;
  TSQLParserClass GetParserClass() const override;
  TParamDescClass GetParamDescClass() const override;
  TCRMapRulesClass GetMapRulesClass() const override;
};

// Runs SQL text on a SQLite connection: finds the parameters in the text (":name", ":"quoted
// name"", "?"), prepares each statement of the text with sqlite3_prepare_v2 (retrying while
// the database is busy and prBusyTimeout is set), binds the parameter values of each batch row
// by data type, steps, counts the changed rows and records the last row id. Texts up to 65,536
// UTF-16 units are converted in the command's one buffer. A text of several statements runs
// them one after the other.
class TSQLiteCommand : public TCRCommand {
public:
  // Bytes of the conversion buffers: UTF-8 of bound texts, UTF-16 of column texts.
  static constexpr size_t kTextBufferSize = 0x40000 + 1;
  static constexpr size_t kWideBufferSize = 2 * 65537;
  // UTF-16 units of the longest text converted in the text buffer.
  static constexpr size_t kMaxBufferedUnits = 65536;

  explicit TSQLiteCommand(CreateKey key);
  // Finalizes a statement still prepared.
  ~TSQLiteCommand() override;

  TSQLiteCommand* AsSQLiteCommand() noexcept final { return this; }
  // This command as a virtual-table command, or null, without a search of the class tree.
  virtual TCRVirtualCommand* AsVirtualCommand() noexcept { return nullptr; }

  // The batch runs in this command itself.
  void CreateAuxCommand() override {}
  bool NeedBatchTransaction() override { return true; }
  bool NeedBatchSavepoint() override { return true; }
  // Runs `iters` batch rows from `offset` (prepared for the call when not prepared).
  void ExecuteRange(int32_t iters, int32_t offset) override;
  // "Connection is not defined", "No SQL statement provided"; prepares the next statement.
  void Prepare() override;
  void Unprepare() override;
  // Unprepare for a disconnect of the connection. A result whose rows were not all read loses
  // them: RowsLost holds until the command runs again or its rows are reset.
  void FinalizeForDisconnect();
  // A row the result could not take (a value its column's declared type refuses), or a step that
  // failed, ends the result: the statement goes back to its start, so that it keeps no read
  // transaction (which holds an old snapshot and the database's lock) and is not stepped again
  // (SQLite would run it anew from its first row), rows read back roll back as after a failed
  // read, and the rows not read yet are lost (RowsLost).
  void AbandonRows(bool stepFailed = false) noexcept;
  bool RowsLost() const { return rowsLost_ != nullptr; }
  // Why the rows not read yet are lost; nullptr when they are not.
  const char* RowsLostReason() const { return rowsLost_; }
  bool GetPrepared() override { return Statement != nullptr; }
  // Runs the prepared (or the whole) text once per batch row; nothing while a record set reads.
  void Execute() override;
  void ReleaseStatement() override;
  // The text of the statement last prepared (one statement of the command's text).
  const std::string& PreparedText() const { return preparedText_; }
  void SetConnection(TCRConnection* value) override;
  // The connection is being destroyed (its statements are finalized): the command lets go of it,
  // and raises "Connection is not defined" when used again.
  void ForgetConnection();
  TCursorState GetCursorState() override { return CursorState; }
  void SetCursorState(TCursorState value) override { CursorState = value; }
  // A statement left in the middle of its rows keeps its read transaction and its tables busy:
  // it goes back to its start (rows read back are done with: their transaction commits).
  void ResetRows();
  // The statement whose rows the result reads: the one read back after an INSERT ... RETURNING
  // (ReadBackText), else the prepared one.
  sqlite3_stmt* GetRowStatement() const { return readingBack_ ? readBack_ : Statement; }
  // The record set read the last row read back (its transaction commits), or reading failed
  // (it rolls back: the rows written are undone when this command began the transaction).
  void ReadBackDone();
  void ReadBackFailed() noexcept;
  // Whether the result's rows are read back and the transaction that holds the rows written is
  // still open (ReadBackDone or ReadBackFailed ends it).
  bool ReadBackPending() const { return readingBack_ && readBackTransaction_; }
  // Whether the prepared statement's rows are read back when it runs alone (ReadBackText).
  bool ReadsBack() const { return readBack_ != nullptr; }
  void SetSQL(std::string_view value) override;
  // The parameter scan; also sets the statement type and the rows-returning PRAGMA flag. Names
  // stay in the text (a quoted one as its SQLName). "Params cannot be nil" without a list.
  std::string ParseSQL(std::string_view sql, TParamDescs* params, std::string_view renamePrefix) override;
  void DetectStatementType() override;
  // "SQLite does not support stored procedures".
  std::string GetProcCallText(std::string_view procName) override;
  bool GetProp(TPropId prop, Variant& value) override;
  // Interrupts the connection's running statement.
  void BreakExec() override;
  // While one of the command's statements steps, a handler it runs that calls back into the
  // command or its record set would reset, finalize or step the statement under SQLite (or free
  // the rows being read): raises ESQLiteError (SQLITE_MISUSE), "The <owner> cannot <what> while
  // its statement runs a handler". Other commands of the connection serve the handler.
  void CheckNotRunning(std::string_view owner, std::string_view what) const override;
  // The text a date, time or timestamp value binds as through a parameter of `dataType` and
  // `subDataType` (dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtInternal252,
  // dtSQLTimeStampOffset), in the command's formats. Valid until the next call. The value as a
  // variant, or in the form the field holds it (a day count for dtDate, dtTime and dtDateTime).
  const std::string& DateTimeParamText(DataType dataType, DataType subDataType, const Variant& value);
  const std::string& DateTimeParamText(DataType dataType, DataType subDataType, double dayCount);
  const std::string& DateTimeParamText(DataType dataType, DataType subDataType, const TSQLTimeStamp& stamp);
  // sqlite3_step of one of the command's statements (the prepared one, its read-back query),
  // marked as running for CheckNotRunning.
  int32_t StepStatement(sqlite3_stmt* statement);

  // Binds one value (a null, or the value by data type); every bind is checked.
  virtual void BindParam(int32_t index, DataType dataType, DataType subDataType, bool isNull, const Variant& value,
                         const TFormatSettings& formatSettings);
  // Raises the error of a failed SQLite call; nothing for 0.
  void CheckResult(int32_t code);
  virtual void InternalPrepare();
  virtual void InternalExecute();

  // The formats the binding writes dates and times with: the defaults, then prDateFormat and
  // prTimeFormat of the connection.
  void SetDefaultDateTimeFormats();
  void InitDateTimeFormats();
  // Binds every statement parameter for one batch row, by position when the parameter list
  // matches the statement's parameters, else by name.
  void BindParams(int32_t row);
  // The same into Statement, for the parameters of `naming` (their count and names).
  void BindParamsNamedBy(sqlite3_stmt* naming, int32_t row);
  // A decimal (dtBCD, dtFmtBCD) as the double that holds it exactly, else as its 64-bit integer,
  // else as its decimal text: never rounded through a double (123456789012345678 stays itself).
  void BindDouble(int32_t index, double number);
  void BindDecimal(int32_t index, const Variant& value);
  void BindBlob(int32_t index, const Variant& value);
  void BindTextValue(int32_t index, const Variant& value);
  // UTF-8 text whose terminating NUL follows at bytes[length] (a std::string's, the text buffer's).
  void BindRawText(int32_t index, const char* bytes, size_t length);
  // The decimal text of a number no SQLite integer or real holds, noted on the connection for the
  // statement's step (TSQLiteConnection::BoundNumberTexts).
  void BindNumberText(int32_t index, const std::string& text);
  void BindWideText(int32_t index, std::u16string_view text);
  // The first parameter whose SQLName equals `name` ignoring ASCII case; nullptr when none.
  TParamDesc* FindParamByName(std::string_view name) const;
  void AllocBindBuffers();
  void FreeBindBuffers();
  // The UTF-16 conversion buffer with room for at least `units` units: grown when a value
  // needs more, kept until the buffers are freed.
  char16_t* WideBufferFor(size_t units);

  TSQLiteConnection* GetLiteConnection() const { return LiteConnection; }
  sqlite3_stmt* GetStatement() const { return Statement; }
  // Whether more than blanks, comments and semicolons follows the prepared statement: the
  // text holds another statement.
  bool HasFollowingStatement() const;
  // Whether the prepared statement's result may hold rows of several SELECTs in one column: a
  // compound SELECT (UNION, EXCEPT, INTERSECT, a recursive WITH, also through a subquery, a view
  // or a WITH clause in its FROM). SQLite then names the origin and declared type of one of them
  // only. Read from the statement's query plan, once per preparation; false when that cannot be
  // had.
  bool ResultOfCompound();

  // The parts of an INSERT (or REPLACE) ... RETURNING found at the top level of a statement's
  // text: the WITH clause before it, the target table as written (schema, name, alias) and the
  // RETURNING list. Parameter marks of the WITH clause and the list are written "?<n>", n being
  // the number the prepared `statement` gives them.
  struct TInsertReturning {
    std::string With;
    std::string Schema;
    std::string Table;
    std::string Alias;
    std::string List;
  };
  // False for any other statement, and where a parameter mark's number is not known.
  bool ParseInsertReturning(std::string_view text, sqlite3_stmt* statement, TInsertReturning& parts) const;
  // SQLite gives the rows of INSERT ... RETURNING into a virtual table from the values the
  // statement supplied, not from what the table stored (a text cut to its field, a number
  // rounded, a generated key, the row id). A command that knows the table answers the query
  // that reads the inserted rows back instead: the RETURNING list over the table, its row ids
  // between parameters count + 1 and count + 2 (count: the statement's parameters). Empty:
  // SQLite's own rows are the result.
  virtual std::string ReadBackText(std::string_view /*text*/, sqlite3_stmt* /*statement*/) { return {}; }
  // Set: a text of several statements is refused at its preparation (ESeveralStatements)
  // instead of run statement after statement.
  bool SingleStatement = false;

  std::string StatementText;              // the text being prepared
  size_t CurrentPosition = 0;             // offset of the statement to prepare next
  size_t TailPosition = 0;                // where SQLite stopped, blanks passed over
  size_t RemainingLength = 0;             // bytes from there; 0 starts again from the whole text
  bool RowsReturningPragma = false;
  // The text is a PRAGMA (whether it returns rows or not).
  bool Pragma = false;
  // The text is an INSERT, UPDATE, DELETE or REPLACE (after a WITH clause too): a statement
  // that changes rows, as opposed to a query, a definition, a PRAGMA or a transaction statement.
  bool RowChange = false;
  bool AttachStatement = false;           // the prepared statement is an ATTACH
  // Its file name when that is a text literal (an expression hands its value to the codec itself).
  std::optional<std::string> AttachFileName;
  std::unique_ptr<char[]> TextBuffer;     // kTextBufferSize bytes
  std::unique_ptr<char16_t[]> WideBuffer;  // WideBufferUnits units, at least kWideBufferSize bytes
  size_t WideBufferUnits = 0;
  TCursorState CursorState = cstInactive;
  int32_t RowsAffected = 0;                // prRowsAffected
  int32_t LastStepResult = 0;
  bool ExecutingFromRecordSet = false;     // set by the record set while it executes the command
  uint8_t ResultKind = rkNone;
  TSQLiteConnection* LiteConnection = nullptr;
  sqlite3_stmt* Statement = nullptr;
  char DateSeparator = '-';
  std::string DateFormat;
  char TimeSeparator = ':';
  char DateTimeSeparator = ' ';
  std::string TimeZoneSuffix;
  std::string TimeFormat;
  // The default format settings with the separators and formats above.
  TFormatSettings FormatSettings;

private:
  // An ATTACH statement is prepared again with its file name handed to the codec's guard and its
  // KEY to the page codec (GuardedAttachText).
  void PrepareAttach(std::string_view statement);
  // Runs a prepare of this command's (TLiteSessionState::CommandPrepares).
  int PrepareAsCommand(const std::function<int()>& prepare);
  // Prepares the read-back query of the statement just prepared (ReadBackText), if it has one.
  void PrepareReadBack(std::string_view text);
  // Runs the prepared INSERT ... RETURNING to its end inside a transaction that holds its table,
  // then starts the read-back query on the rows it inserted.
  void RunWithReadBack(int32_t row);
  // Runs BEGIN, COMMIT or ROLLBACK on the connection.
  void RunTransactionStatement(const char* sql);
  // Ends the transaction RunWithReadBack began: commits, or rolls back.
  void EndReadBackTransaction(bool commit);
  // Makes the prepared statement the result's statement again (the read-back query reset).
  void StopReadingBack();
  // sqlite3_step with the busy retry.
  int32_t Step();
  // The rows the statement just run changed: sqlite3_changes without the repeated updates of a
  // virtual table's rows (TSQLiteConnection::RepeatedRowChanges).
  int32_t StatementChanges() const;
  // Runs the statements of one batch row.
  void ExecuteRow(int32_t row);
  void UpdateFormatSettings();
  // The separators and formats FormatSettings was last built from.
  struct {
    std::string DateFormat, TimeFormat;
    char DateSeparator = 0, TimeSeparator = 0;
  } built_;
  // The date or time text of a value in the command's formats.
  std::string DateTimeText(DataType dataType, DataType subDataType, const Variant& value);
  std::string dateTimeParamText_;  // DateTimeParamText's text

  // The query plan of the prepared statement holds a compound SELECT whose rows reach the result.
  bool PlanHasResultCompound() const;
  // The number of schemas of the connection's database (main, temp, the attached ones).
  int32_t SchemaCount() const;
  // After an ATTACH that opened no file: the schema at `index`, which it attached, shares the
  // pager another connection opened for a shared cache. When that file has a codec (another
  // connection keyed it), or the statement asked for a key, which a shared pager cannot take, the
  // schema is detached again and SQLITE_NOTADB (kSharedKeyedFileText), or SQLITE_CANTOPEN
  // (kSharedCacheKeyText), raised.
  void RefuseSharedKeyedSchema(int32_t index, bool asksForKey);

  sqlite3_stmt* readBack_ = nullptr;    // the read-back query of the prepared statement
  std::string preparedText_;            // the text of the prepared statement
  int8_t compound_ = -1;                // ResultOfCompound: -1 not yet known
  bool readingBack_ = false;            // the result's rows come from readBack_
  bool readBackTransaction_ = false;    // RunWithReadBack began the open transaction
  const char* rowsLost_ = nullptr;      // why rows not read yet were dropped (FinalizeForDisconnect, AbandonRows)
  int32_t stepDepth_ = 0;               // StepStatement calls under way
};

}  // namespace zbx
