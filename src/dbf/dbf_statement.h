// The DBF statements: what the recogniser found in a text, and the host interface through which they reach the
// folder's tables. Used by the DBF connection and its command.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "dbf/dbf_format.h"
#include "dbf/dbf_options.h"
#include "dbf/dbf_table.h"
#include "sqlengine/column_info.h"

namespace zbx {

// Statement kinds of the DBF statements; 0 is any other text (for the SQL engine).
constexpr uint8_t dskNone = 0;
constexpr uint8_t dskCreateTable = 1;
constexpr uint8_t dskCreateTableIfNotExists = 2;
constexpr uint8_t dskCreateTableAsSelect = 3;
constexpr uint8_t dskDropTable = 4;
constexpr uint8_t dskDropTableIfExists = 5;
constexpr uint8_t dskPack = 6;
constexpr uint8_t dskZap = 7;
constexpr uint8_t dskReindex = 8;
constexpr uint8_t dskAlterTable = 9;
constexpr uint8_t dskCreateIndex = 10;
constexpr uint8_t dskDropIndex = 11;

// ALTER TABLE actions.
constexpr uint8_t daNone = 0;
constexpr uint8_t daAdd = 1;
constexpr uint8_t daDrop = 2;
constexpr uint8_t daAlter = 3;

// What the recogniser found in a text.
struct TDBFStatement {
  uint8_t Kind = dskNone;
  // The table's name as SQL writes it: quoted only when it needs quotes.
  std::string TableName;
  std::string SelectText;  // CREATE TABLE ... AS SELECT: the text after AS
  bool IfNotExists = false;  // CREATE TABLE IF NOT EXISTS ... AS SELECT (Kind is the AS SELECT one)
  TTableMembers Members;   // columns and constraints; CREATE/DROP INDEX: the index definition
  bool PackMemo = false;
  bool PackDbf = false;
  uint8_t AlterAction = daNone;

  // TableName without its quotes: the name of the table's file.
  std::string PlainTableName() const;
};

// What the recogniser and the executor ask of the folder's tables and of the SQL engine. The
// DBF connection implements it over its registered tables; TDBFFolderHost over the files.
class IDBFStatementHost {
public:
  virtual ~IDBFStatementHost() = default;
  // The field count of a table (without "_NullFlags"); "Table %s not found" when there is none.
  virtual int32_t FieldCount(const std::string& table) = 0;
  // A field's number in a table, -1 when it has none; "Table %s not found" as above.
  virtual int32_t FieldNumber(const std::string& table, const std::string& field) = 0;
  // CREATE TABLE ... AS SELECT: the query's result columns (their TypeCode, Length, Scale,
  // NotNull) and a key constraint per key field; then its rows, read one by one.
  virtual void DescribeQuery(const std::string& select, TTableMembers& members) = 0;
  virtual TDBFRowSource OpenQuery(const std::string& select) = 0;
  // The dialect of an existing table file for the connection's DBFFormat (`configured`) and,
  // in `layout`, the format its header is laid out in; by default DetectDBFFormat.
  virtual TDBFFormat TableFormat(const std::string& path, TDBFFormat configured, TDBFFormat& layout);
  // Before a statement opens a registered table's files exclusively: they close, and the table
  // stays registered with its undo log, so that a statement that fails leaves the transaction as
  // it was. Answers whether the log holds changes of a transaction (HoldsTransactionChanges).
  // Refused while a statement of the host reads the table.
  virtual bool LetGoOfTable(const std::string& plainName) { return false; }
  // After a statement rewrote or dropped a table's files: the SQL engine forgets the table, and
  // its undo log ends with its table object.
  virtual void ForgetTable(const std::string& plainName) {}
  // After CREATE (outside cmUnsafe), and after PACK, ZAP, REINDEX, ALTER and CREATE/DROP INDEX
  // rewrote a table: the table is registered again with its new fields and indexes.
  virtual void RegisterTable(const std::string& plainName) {}
  // A statement (`statement`: "PACK", "ALTER TABLE" ...) rewrote the table `fileName` whose undo log
  // held changes of the transaction: they can no longer be undone, and the rollback says so.
  virtual void NoteUndoLogEnded(const std::string& fileName, const std::string& statement) {}
  // The table object of a table the host itself holds exclusively, taken out of the SQL engine
  // with its files still open, so that the statement runs on that hold; nullptr when the host
  // holds none (the statement then opens the files itself).
  virtual std::unique_ptr<TDBFDBase> TakeHeldTable(const std::string& plainName) { return nullptr; }
  // After a statement ran on a held table object, or (in cmExclusive) on one it opened itself: registered
  // again around that object, whose files stay open. A table still registered keeps its own object,
  // which takes its files again in cmExclusive.
  virtual void ReturnHeldTable(const std::string& plainName, std::unique_ptr<TDBFDBase> table) {}
};

// What a statement runs with: the connection's parameters.
struct TDBFStatementSettings {
  std::string Folder;                      // Database
  TDBFFormat Format = dfAuto;              // DBFFormat
  TDBFConnectMode ConnectMode = cmShared;  // ConnectMode
  // CodePage, IdentifierCase, AllFieldsAsNullable, UseFileCodepage; the statement opens the
  // table exclusively with its native indexes and no Ignore option.
  TDBFTableOptions Options;
};

// The folder's tables without an SQL engine: tables are the folder's files; AS SELECT raises.
class TDBFFolderHost : public IDBFStatementHost {
public:
  explicit TDBFFolderHost(TDBFStatementSettings settings) : settings_(std::move(settings)) {}
  int32_t FieldCount(const std::string& table) override;
  int32_t FieldNumber(const std::string& table, const std::string& field) override;
  void DescribeQuery(const std::string& select, TTableMembers& members) override;
  TDBFRowSource OpenQuery(const std::string& select) override;

private:
  std::unique_ptr<TDBFDBase> OpenTable(const std::string& table);
  TDBFStatementSettings settings_;
};

// Recognises a DBF statement: fills `statement` (reset first) and answers whether the text is
// one (Kind above 0). Raises the recogniser's errors ("Invalid statement", "Unexpected token
// %s", "IndexName expected", "TableName expected", "Invalid index expression", "\"NULL\"
// expected after \"NOT\" instead of \"%s\"", "Table %s not found", "Field %s not found").
bool ParseDBFStatement(std::string_view sql, IDBFStatementHost& host, TDBFStatement& statement);

// Runs a recognised statement on the folder's files.
void ExecuteDBFStatement(const TDBFStatement& statement, const TDBFStatementSettings& settings,
                         IDBFStatementHost& host);

// The command's entry point: recognises the text and, when it is a DBF statement, runs it
// and answers true; other text is left alone (false) for the SQL engine.
bool RunDBFStatement(std::string_view sql, const TDBFStatementSettings& settings, IDBFStatementHost& host);

// The path of a table's file when `plainName` names a table of the folder (letter case
// ignored, ".DBF" added when it has no extension); empty when it names none or a name that
// reaches outside the folder.
std::string FindTableFile(const std::string& folder, const std::string& plainName);

}  // namespace zbx
