// The operations every SQL generator offers. Used by its tests.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/cr_field_desc.h"
#include "access/param_desc.h"
#include "foundation/ansi_string_builder.h"
#include "foundation/sql_parser.h"
#include "platform/exception.h"

namespace zbx {

class TCRCommand;
class TCRRecordSet;
class TCRTableInfo;
class TFieldDesc;
class TSQLInfo;
struct TItemHeader;

// Statement kinds of the generator.
using TStatementKind = uint8_t;
constexpr TStatementKind skInsert = 1;
constexpr TStatementKind skUpdate = 2;
constexpr TStatementKind skDelete = 3;
constexpr TStatementKind skLock = 4;
constexpr TStatementKind skRefresh = 5;
constexpr TStatementKind skKeyValues = 6;    // parameters of the key-first data statement only
constexpr TStatementKind skRecordByKey = 7;  // the executed text restricted to the record's old key
constexpr TStatementKind skKeyList = 8;      // the key values of every row of the executed text
constexpr TStatementKind skRecCount = 10;

class ESmartFetchError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ESmartFetchError"; }
};

// What the key-first fetch hands the generator: the parameter entries of the statement being
// split, its key fields and the two halves of the statement around its WHERE condition.
class TSmartFetchInfo {
public:
  TDAParamsInfo ParamsInfo;
  TFieldDescArray KeyFieldDescs;
  std::string SQLBeforeWhere;
  std::string SQLAfterWhere;
};

// What the generator asks of its user: the record's old and new values, the user's and the
// executed SQL text, and how errors are raised. The base raises a plain Exception and has no
// buffers and no texts (EAbstractError): a user derives.
class TSQLGeneratorService {
public:
  TSQLGeneratorService() = default;
  virtual ~TSQLGeneratorService() = default;
  TSQLGeneratorService(const TSQLGeneratorService&) = delete;
  TSQLGeneratorService& operator=(const TSQLGeneratorService&) = delete;

  virtual const char* ClassName() const { return "TSQLGeneratorService"; }

  // Raises Exception(message); a service may raise another class.
  virtual void RaiseError(const std::string& message);
  // The record buffer of the old values / of the new value of `field`.
  virtual uint8_t* GetOldRecBuf();
  virtual uint8_t* GetNewRecBuf(TFieldDesc* field);
  // Whether a blob was changed by other means than its cached pieces.
  virtual bool BlobChanged(TFieldDesc* field) { return false; }
  // Whether a refresh parameter of that name gets the "P_1_" prefix.
  virtual bool RefreshParamNeedsPrefix(std::string_view paramName) { return false; }
  // The SQL text as the user wrote it / as it is executed.
  virtual std::string GetUserSQL();
  virtual std::string GetFinalSQL();
};

// A service class: makes the service of a new generator.
using TSQLGeneratorServiceClass = std::unique_ptr<TSQLGeneratorService> (*)();
template <class T>
std::unique_ptr<TSQLGeneratorService> SQLGeneratorServiceClassOf() {
  return std::make_unique<T>();
}

// The operations every SQL generator offers.
class TSQLGenerator {
public:
  TSQLGenerator() = default;
  virtual ~TSQLGenerator() = default;
  TSQLGenerator(const TSQLGenerator&) = delete;
  TSQLGenerator& operator=(const TSQLGenerator&) = delete;

  virtual std::unique_ptr<TSQLGenerator> Clone() = 0;
  virtual std::string GenerateTableSQL(std::string_view tableName, std::string_view orderFields) = 0;
  virtual std::string GenerateRecCountSQL(bool useUserSQL) = 0;
  virtual std::string GenerateSelectSQL(std::string_view text) = 0;
  virtual std::string GenerateDeleteAllSQL(std::string_view tableName) = 0;
  virtual std::string GenerateNoRowsSQL() = 0;
  virtual std::string GenerateSmartFetchKeySQL(const TFieldDescArray& prefetchedFields) = 0;
  virtual std::string GenerateSmartFetchDataSQL(TSmartFetchInfo& info, TDAParamsInfo& paramsInfo,
                                                TItemHeader* firstItem, int32_t count) = 0;
  virtual void PrepareSmartFetchInfo(std::string_view sql, TSmartFetchInfo& info) = 0;
};

// Writes SQL for a record set: the INSERT, UPDATE and DELETE that carry a changed record back to
// the updating table, the statements that read a record again by its key, the key list and the
// row count of a query. A statement is built in six builders (header, fields, middle, values,
// condition, footer) and is their concatenation; every parameter mark gets an entry in a
// TDAParamsInfo (the field, old or new value, the name, the builder and the 1-based positions in
// it; GetParamOffset makes them positions in the whole text).
//
// Every name is written through the dialect's quoting: field and parameter names are quoted
// (inner quotes doubled) whenever they need quotes, table names are normalised, and an order
// list is read as names with ASC or DESC, so no name can change what a statement does.
class TDASQLGenerator : public TSQLGenerator {
public:
  explicit TDASQLGenerator(TSQLGeneratorServiceClass serviceClass);
  ~TDASQLGenerator() override;

  // ---- the generator operations ------------------------------------------------------
  // A new generator with a fresh service of the same class and the same record set.
  std::unique_ptr<TSQLGenerator> Clone() override;
  // "SELECT * FROM <table>" CRLF, then "ORDER BY <list>" CRLF when the list is not blank. The
  // list holds names (plain or quoted, dotted parts allowed), each optionally followed by ASC
  // or DESC, separated by commas; anything else raises "Invalid ORDER BY list: <text>".
  std::string GenerateTableSQL(std::string_view tableName, std::string_view orderFields) override;
  // "SELECT COUNT(*) FROM (<text>)" of the service's user text (or executed text);
  // "No SQL statement provided" for an empty text.
  std::string GenerateRecCountSQL(bool useUserSQL) override;
  std::string GenerateSelectSQL(std::string_view text) override;
  std::string GenerateDeleteAllSQL(std::string_view tableName) override;
  // The record set's key-first text with the condition 1=0.
  std::string GenerateNoRowsSQL() override;
  // The key fields (and the prefetched fields) of the record set's key-first text;
  // ESmartFetchError "Key fields not found" without key fields.
  std::string GenerateSmartFetchKeySQL(const TFieldDescArray& prefetchedFields) override;
  // The split statement of `info` restricted to the keys of up to `count` records from
  // `firstItem`; a parameter descriptor is added to the command for every key value.
  std::string GenerateSmartFetchDataSQL(TSmartFetchInfo& info, TDAParamsInfo& paramsInfo, TItemHeader* firstItem,
                                        int32_t count) override;
  // Splits a SELECT around the place of its WHERE condition; ESmartFetchError "Only SELECT
  // statement is allowed" for another text.
  void PrepareSmartFetchInfo(std::string_view sql, TSmartFetchInfo& info) override;

  // ---- main entry --------------------------------------------------------------------
  // The statement of `kind` for the record set's updating table and current record: empty (and
  // `paramsInfo` untouched) without an updating table; "TableInfo name must be provided" when the
  // updating table has no name or no table info; "Bad statement type" for a kind other than
  // 1-5, 7, 8 and 10. `index` >= 0 prefixes parameter names with "P_<index>_".
  virtual void GenerateSQL(std::string& sql, TDAParamsInfo& paramsInfo, TStatementKind kind, bool modifiedOnly,
                           int32_t index = -1);

  void SetRecordSet(TCRRecordSet* recordSet);
  TCRRecordSet* GetRecordSet() const { return RecordSet; }
  TSQLGeneratorService& GetService() const { return *Service; }
  // What must be added to an entry's positions to make them positions in the whole statement;
  // the internal error "Invalid ParamInfo.SB: Unknown" for an entry of the header or middle.
  int32_t GetParamOffset(const TDAParamInfo& paramInfo) const;
  // The number n of an alias "_n"; -1 for anything else.
  virtual int32_t FieldIndexOfAlias(std::string_view alias) const;

  // ---- building blocks ---------------------------------------------------------------
  virtual void Clear();
  virtual bool IsNullValue(TFieldDesc* field, bool old, TCRRecordSet& recordSet, uint8_t* oldRecBuf,
                           uint8_t* newRecBuf);
  virtual bool FieldIsNull(TFieldDesc* field, bool old);
  virtual bool ValueChanged(TFieldDesc* field, TCRRecordSet& recordSet, uint8_t* oldRecBuf, uint8_t* newRecBuf);
  virtual bool FieldModified(TFieldDesc* field);
  // The full name of the field's table; empty when the field has none.
  virtual std::string GetFieldTableName(const TCRFieldDesc* field) const;
  virtual std::string FieldAlias(std::string_view text) const { return "_" + std::string(text); }
  virtual int32_t MaxParamNameLength() const { return 2147483647; }
  virtual char ParamMarkChar() const { return ':'; }
  virtual bool GetUseQuestionMarks() const { return UseQuestionMarks; }
  virtual std::string QuestionMark(TDAParamsInfo& paramsInfo) const { return "?"; }
  // Writes one parameter mark into `sb` and (unless an equal entry exists and forceAdd is
  // false) adds its entry.
  virtual void AddParam(TDAParamsInfo& paramsInfo, AnsiStringBuilder& sb, TCRFieldDesc* field, TStatementKind kind,
                        uint8_t paramKind, int32_t index, bool old, bool forceAdd);
  virtual void AddFieldToInsertSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int32_t index);
  virtual void AddFieldToUpdateSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, bool modifiedOnly, int32_t index);
  virtual void AddFieldToRefreshSQL(TCRFieldDesc* field);
  virtual void AddFieldToCondition(TDAParamsInfo& paramsInfo, AnsiStringBuilder& sb, TCRFieldDesc* field,
                                   TStatementKind kind, int32_t index);
  virtual void GenerateInsertSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndData, bool modifiedOnly,
                                 int32_t index);
  virtual void GenerateUpdateSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndData, bool modifiedOnly,
                                 int32_t index);
  virtual void GenerateDeleteSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndData, int32_t index);
  virtual void GenerateLockSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndData, int32_t index) {}
  virtual void GenerateRefreshSelectPart(const TKeyAndDataFields& keyAndData);
  virtual void GenerateRefreshFromPart();
  virtual void GenerateRefreshSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndData);
  virtual void GenerateRecordByKeySQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndData);
  virtual void GenerateKeyListSQL(const TKeyAndDataFields& keyAndData);
  virtual void AddKeyCondition(TDAParamsInfo& paramsInfo, AnsiStringBuilder& sb, const TKeyAndDataFields& keyAndData,
                               TStatementKind kind, int32_t index);

  // The command's SQL info, or the process-wide default one without a command.
  TSQLInfo& GetSQLInfo() const;
  TSQLParserClass GetParserClass() const;
  // The command's prQuoteNames.
  bool QuoteAllNames() const;
  // The record set's prFullRefresh or prRefreshByQuery.
  bool RefreshByFlags() const;
  // The field's column name as written in a statement, with its table's alias (or name) in
  // front when asked and the statement has another number of tables than one.
  std::string GetActualFieldName(TCRFieldDesc* field, bool withTablePrefix);
  // A raw name quoted (inner quotes doubled) when it needs quotes or every name is quoted.
  std::string QuoteNameIfNeeded(std::string_view name) const;
  // A table name (or alias) as written in SQL: normalised, quoted where needed.
  std::string NormalizeTableName(std::string_view name) const;
  void GenerateSQLForTable(std::string& sql, TDAParamsInfo& paramsInfo, TCRTableInfo* tableInfo,
                           const TKeyAndDataFields& keyAndData, TStatementKind kind, bool modifiedOnly, int32_t index);
  std::string AssembleSQL() const;

  std::unique_ptr<TSQLGeneratorService> Service;
  TCRRecordSet* RecordSet = nullptr;  // not owned
  TCRCommand* Command = nullptr;      // the record set's command; not owned
  TCRTableInfo* TableInfo = nullptr;  // the table of the statement being built; not owned
  AnsiStringBuilder HeaderSB{100};
  AnsiStringBuilder FieldsSB{100};
  AnsiStringBuilder MiddleSB{100};
  AnsiStringBuilder ValuesSB{100};
  AnsiStringBuilder ConditionSB{100};
  AnsiStringBuilder FooterSB{100};
  uint8_t* OldRecBuf = nullptr;  // asked from the service once per statement
  uint8_t* NewRecBuf = nullptr;
  bool UseQuestionMarks = true;

protected:
  // Raises through the service; a service whose RaiseError returns still stops the statement.
  [[noreturn]] void RaiseError(const std::string& message);

private:
  void ObtainRecBufs(TFieldDesc* field);
  // Empties a statement's entries, keeping them for the next statement's marks.
  void EmptyParamsInfo(TDAParamsInfo& paramsInfo);
  // A new entry appended to `paramsInfo` (a kept one when there is one).
  TDAParamInfo* NewParamInfo(TDAParamsInfo& paramsInfo);
  // The order list as written after ORDER BY; throws for anything but names with ASC / DESC.
  std::string OrderByList(std::string_view orderFields);
  // One field in a key list: its column name and, when the field's name differs, " AS " name.
  void AddKeyListField(AnsiStringBuilder& sb, TCRFieldDesc* field);

  TSQLGeneratorServiceClass serviceClass_;
  std::vector<std::unique_ptr<TDAParamInfo>> spareParamInfos_;
};

}  // namespace zbx
