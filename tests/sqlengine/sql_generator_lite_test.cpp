// Statements of the SQL generator run on SQLite: each one is executed through a SQLite command
// with the values its parameter entries name, and the table is read back afterwards, so a
// statement that reads right but does the wrong thing fails here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/recording_engine.h"
#include "access/sql_generator.h"
#include "error_message.h"
#include "lite_record_set_support.h"
#include "lite_test_support.h"
#include "sqlengine/sqlite_info.h"
#include "sqlengine/sqlite_loader.h"

namespace zbx {
namespace {

using testing::MakeLiteCommand;
using testing::MakeLiteRecordSet;
using testing::OpenLiteConnection;
using testing::QueryText;
using testing::TTestColumn;
using testing::TTestResult;

// The recording engine's command with the SQLite dialect, for a record set that describes
// columns its table does not have (names that try to escape their quotes): the generator quotes
// and parses as for SQLite. Everything else runs over real SQLite record sets.
class TLiteDialectCommandClass : public testing::TRecordingCommandClass {
public:
  static const TLiteDialectCommandClass& Instance() {
    static const TLiteDialectCommandClass instance;
    return instance;
  }
  TSQLInfoClass GetSQLInfoClass() const override { return TSQLiteCommandClass::Instance().GetSQLInfoClass(); }
  TSQLParserClass GetParserClass() const override { return TSQLiteCommandClass::Instance().GetParserClass(); }
};

class TLiteDialectRecordSet : public testing::TRecordingRecordSet {
protected:
  void CreateCommand() override { SetCommand(TLiteDialectCommandClass::Instance().Create()); }
};

class TestService : public TSQLGeneratorService {
public:
  uint8_t* GetOldRecBuf() override { return Old; }
  uint8_t* GetNewRecBuf(TFieldDesc*) override { return New; }
  std::string GetUserSQL() override { return UserSQL; }
  std::string GetFinalSQL() override { return FinalSQL; }

  uint8_t* Old = nullptr;
  uint8_t* New = nullptr;
  std::string UserSQL;
  std::string FinalSQL;
};

TTestColumn Col(std::string name, DataType type = dtInt32) {
  TTestColumn column = testing::Column(std::move(name), type, type == dtString ? 20 : 0);
  column.Table = 0;
  return column;
}

// A SQLite table made by `ddl` and holding `rows`; a SQLite record set over `select` with
// `table` as its updating table and `key` as its key field; a generator over it with an old and
// a new record.
struct LiteFixture {
  LiteFixture(const std::string& ddl, const std::vector<std::string>& rows, const std::string& select,
              const std::string& table, const std::string& key) {
    OpenTable(ddl, rows);
    rs = MakeLiteRecordSet(*connection, select);
    Describe(table, key);
  }
  // The same with a record set that describes `columns` of `table` (the first column the key),
  // whether the table has them or not.
  LiteFixture(const std::string& ddl, const std::vector<std::string>& rows, const std::string& table,
              std::vector<TTestColumn> columns) {
    OpenTable(ddl, rows);
    auto result = std::make_shared<TTestResult>();
    result->Tables = {{table, ""}};
    result->Columns = std::move(columns);
    std::unique_ptr<TCRRecordSet> made = TData::Create<TLiteDialectRecordSet>();
    static_cast<TLiteDialectRecordSet&>(*made).SetResult(result, "SELECT * FROM T");
    rs = std::move(made);
    Describe(table, result->Columns[0].Name);
  }
  void OpenTable(const std::string& ddl, const std::vector<std::string>& rows) {
    connection = OpenLiteConnection();
    connection->ExecuteSQL(ddl);
    for (const std::string& row : rows) connection->ExecuteSQL(row);
  }
  void Describe(const std::string& table, const std::string& key) {
    rs->SetProp(prUpdatingTable, Variant::FromAnsiString(table));
    rs->SetProp(prKeyFields, Variant::FromAnsiString(key));
    rs->Open();
    gen = std::make_unique<TDASQLGenerator>(&SQLGeneratorServiceClassOf<TestService>);
    gen->SetRecordSet(rs.get());
    for (uint8_t** buf : {&oldBuf, &newBuf}) {
      rs->AllocRecBuf(*buf);
      rs->InitRecord(*buf);
      rs->CreateComplexFields(*buf, true);
    }
    Service().Old = oldBuf;
    Service().New = newBuf;
  }
  ~LiteFixture() {
    for (uint8_t* buf : {oldBuf, newBuf}) {
      rs->FreeComplexFields(buf, true);
      TData::FreeRecBuf(buf);
    }
  }
  TestService& Service() const { return static_cast<TestService&>(gen->GetService()); }
  void Set(uint8_t* buf, std::string_view field, const Variant& value) {
    TFieldDesc* desc = rs->FindField(field);
    ASSERT_NE(desc, nullptr) << field;
    rs->PutFieldAsVariant(desc, buf, value, false);
  }
  // Both records hold `values` (one per column, in order).
  void SetBoth(const std::vector<Variant>& values) {
    for (uint8_t* buf : {oldBuf, newBuf})
      for (size_t i = 0; i < values.size(); ++i) rs->PutFieldAsVariant(rs->Fields->Items(int32_t(i)), buf, values[i], false);
  }
  std::string Generate(TStatementKind kind, bool modifiedOnly = false) {
    std::string sql;
    gen->GenerateSQL(sql, params, kind, modifiedOnly, -1);
    return sql;
  }
  // Runs `sql` through a SQLite command, each parameter taking the value its entry names (old or
  // new record); the rows a query gives, as "a|b" texts.
  std::vector<std::string> Run(const std::string& sql, const std::vector<Variant>& leading = {}) {
    auto command = MakeLiteCommand(*connection, sql);
    const auto count = size_t(command->Params.Count());
    EXPECT_EQ(count, leading.size() + size_t(params.Count())) << sql;
    for (size_t i = 0; i < count; ++i) {
      TParamDesc* param = command->Params.GetItem(int32_t(i));
      if (i < leading.size()) {
        param->SetValue(leading[i]);
        continue;
      }
      const TDAParamInfo& entry = *params.GetItem(int32_t(i - leading.size()));
      uint8_t* buf = entry.FieldFlag ? oldBuf : newBuf;
      param->SetDataType(entry.FieldRef->GetDataType());
      if (rs->GetNull(entry.FieldRef, buf)) {
        param->SetNull(true);
      } else {
        Variant value;
        rs->GetFieldAsVariant(entry.FieldRef, buf, value, false);
        param->SetValue(value);
      }
    }
    command->Prepare();
    command->Execute();
    std::vector<std::string> rows;
    sqlite3_stmt* statement = command->GetStatement();
    for (int rc = command->LastStepResult; rc == SQLITE_ROW; rc = sqlite3_step(statement)) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        if (c > 0) row += "|";
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        row += text ? text : "NULL";
      }
      rows.push_back(row);
    }
    command->Unprepare();
    return rows;
  }
  std::string Contents(const std::string& query) { return QueryText(*connection, query); }

  std::unique_ptr<TSQLiteConnection> connection;
  std::unique_ptr<TCRRecordSet> rs;
  std::unique_ptr<TDASQLGenerator> gen;
  uint8_t* oldBuf = nullptr;
  uint8_t* newBuf = nullptr;
  TDAParamsInfo params;
};

using Rows = std::vector<std::string>;

// Table T (ID, A, B) with the rows 7 and 8; the records hold row 7.
struct TableT : LiteFixture {
  TableT()
      : LiteFixture("CREATE TABLE T(ID INTEGER PRIMARY KEY, A TEXT, B INTEGER)",
                    {"INSERT INTO T VALUES (7, 'x', 1)", "INSERT INTO T VALUES (8, 'y', 2)"}, "SELECT * FROM T", "T",
                    "ID") {
    SetBoth({Variant::FromInteger(7), Variant::FromAnsiString("x"), Variant::FromInteger(1)});
  }
};

constexpr const char* kAll = "SELECT group_concat(ID || ':' || ifnull(A, 'NULL') || ':' || ifnull(B, 'NULL'), ' ') "
                             "FROM (SELECT * FROM T ORDER BY ID)";

TEST(SQLGeneratorOnSQLite, RowCountRunsAndCounts) {
  TableT f;
  f.Service().UserSQL = "SELECT * FROM T WHERE A = :A";
  const std::string sql = f.gen->GenerateRecCountSQL(true);
  EXPECT_EQ(sql, "SELECT COUNT(*) FROM (SELECT * FROM T WHERE A = :A)");
  f.params.Clear();
  EXPECT_EQ(f.Run(sql, {Variant::FromAnsiString("y")}), Rows{"1"});
  f.connection->ExecuteSQL("INSERT INTO T VALUES (9, 'y', 3)");
  EXPECT_EQ(f.Run(sql, {Variant::FromAnsiString("y")}), Rows{"2"});
  EXPECT_EQ(f.Run(sql, {Variant::FromAnsiString("none")}), Rows{"0"});
}

TEST(SQLGeneratorOnSQLite, ChangesReachTheRightRow) {
  TableT f;
  // UPDATE of every field, by the old key.
  f.Set(f.newBuf, "A", Variant::FromAnsiString("z"));
  f.Set(f.newBuf, "B", Variant::FromInteger(5));
  f.Run(f.Generate(skUpdate));
  EXPECT_EQ(f.Contents(kAll), "7:z:5 8:y:2");
  // Only the modified field, while the key itself changes.
  f.SetBoth({Variant::FromInteger(7), Variant::FromAnsiString("z"), Variant::FromInteger(5)});
  f.Set(f.newBuf, "ID", Variant::FromInteger(70));
  f.Set(f.newBuf, "A", Variant::Null());
  EXPECT_EQ(f.Generate(skUpdate, true), "UPDATE main.T\r\nSET\r\n  ID = ?, A = ?\r\nWHERE\r\n  ID = ?");
  f.Run(f.Generate(skUpdate, true));
  EXPECT_EQ(f.Contents(kAll), "8:y:2 70:NULL:5");
  // INSERT of the set values only, then of every field.
  f.SetBoth({Variant::Null(), Variant::Null(), Variant::Null()});
  f.Set(f.newBuf, "B", Variant::FromInteger(3));
  f.Set(f.newBuf, "ID", Variant::FromInteger(90));
  f.Run(f.Generate(skInsert, true));
  f.Set(f.newBuf, "ID", Variant::FromInteger(91));
  f.Set(f.newBuf, "A", Variant::FromAnsiString("n"));
  f.Run(f.Generate(skInsert));
  EXPECT_EQ(f.Contents(kAll), "8:y:2 70:NULL:5 90:NULL:3 91:n:3");
  // DELETE by the old key; a null old key deletes nothing.
  f.Set(f.oldBuf, "ID", Variant::FromInteger(8));
  f.Run(f.Generate(skDelete));
  f.Set(f.oldBuf, "ID", Variant::Null());
  EXPECT_EQ(f.Generate(skDelete), "DELETE FROM main.T\r\nWHERE\r\n  ID IS NULL");
  f.Run(f.Generate(skDelete));
  EXPECT_EQ(f.Contents(kAll), "70:NULL:5 90:NULL:3 91:n:3");
  // Everything.
  f.params.Clear();
  f.Run(f.gen->GenerateDeleteAllSQL("T"));
  EXPECT_EQ(f.Contents("SELECT count(*) FROM T"), "0");
}

TEST(SQLGeneratorOnSQLite, StatementsThatReadRows) {
  TableT f;
  f.connection->ExecuteSQL("INSERT INTO T VALUES (9, 'z', 0)");
  // Refresh by the new key.
  f.Set(f.oldBuf, "ID", Variant::FromInteger(9));
  EXPECT_EQ(f.Run(f.Generate(skRefresh)), Rows{"7|x|1"});
  // The executed text restricted to the old key: a row outside its condition stays out.
  f.Service().FinalSQL = "SELECT ID, A FROM T WHERE B > 0 ORDER BY ID";
  f.Set(f.oldBuf, "ID", Variant::FromInteger(8));
  EXPECT_EQ(f.Run(f.Generate(skRecordByKey)), Rows{"8|y"});
  f.Set(f.oldBuf, "ID", Variant::FromInteger(9));
  EXPECT_EQ(f.Run(f.Generate(skRecordByKey)), Rows{});
  // The keys of every row of the executed text, in key order.
  f.Service().FinalSQL = "SELECT A FROM T WHERE B > 0 ORDER BY A DESC";
  EXPECT_EQ(f.Run(f.Generate(skKeyList)), (Rows{"7", "8"}));
  // The key-first statements of a query.
  f.rs->SmartFetchSQL = "SELECT A, B FROM T WHERE B < 2 ORDER BY A DESC";
  f.params.Clear();
  EXPECT_EQ(f.Run(f.gen->GenerateSmartFetchKeySQL({})), (Rows{"9", "7"}));
  EXPECT_EQ(f.Run(f.gen->GenerateNoRowsSQL()), Rows{});
  EXPECT_EQ(f.Run(f.gen->GenerateTableSQL("T", " B DESC, ID ")), (Rows{"8|y|2", "7|x|1", "9|z|0"}));
}

// A table named "my table" whose key is named like a keyword and whose fields hold quotes and
// brackets: every statement runs and changes only its own row.
TEST(SQLGeneratorOnSQLite, HostileNamesGiveStatementsThatRun) {
  LiteFixture f("CREATE TABLE \"my table\"(\"order\" INTEGER PRIMARY KEY, \"a\"\"b\" TEXT, \"x]y\" INTEGER)",
                {"INSERT INTO \"my table\" VALUES (1, 'p', 10)", "INSERT INTO \"my table\" VALUES (2, 'q', 20)"},
                "SELECT * FROM \"my table\"", "[my table]", "[order]");
  const char* all = "SELECT group_concat(\"order\" || ':' || \"a\"\"b\" || ':' || \"x]y\", ' ') "
                    "FROM (SELECT * FROM \"my table\" ORDER BY 1)";
  f.SetBoth({Variant::FromInteger(2), Variant::FromAnsiString("q"), Variant::FromInteger(20)});
  f.Set(f.newBuf, "a\"b", Variant::FromAnsiString("Q"));
  const std::string update = f.Generate(skUpdate, true);
  EXPECT_EQ(update, "UPDATE main.[my table]\r\nSET\r\n  [a\"b] = ?\r\nWHERE\r\n  [order] = ?");
  f.Run(update);
  EXPECT_EQ(f.Contents(all), "1:p:10 2:Q:20");
  f.Set(f.newBuf, "order", Variant::FromInteger(3));
  f.Set(f.newBuf, "x]y", Variant::FromInteger(30));
  f.Run(f.Generate(skInsert));
  EXPECT_EQ(f.Contents(all), "1:p:10 2:Q:20 3:Q:30");
  f.Set(f.oldBuf, "order", Variant::FromInteger(1));
  f.Run(f.Generate(skDelete));
  EXPECT_EQ(f.Contents(all), "2:Q:20 3:Q:30");
  f.params.Clear();
  EXPECT_EQ(f.Run(f.gen->GenerateTableSQL("my table", "[order] DESC, \"x]y\"")), (Rows{"3|Q|30", "2|Q|20"}));
  // A table named like a keyword.
  f.connection->ExecuteSQL("CREATE TABLE \"group\"(x); INSERT INTO \"group\" VALUES (1), (2)");
  EXPECT_EQ(f.Run(f.gen->GenerateTableSQL("group", "x DESC")), (Rows{"2", "1"}));
  f.Run(f.gen->GenerateDeleteAllSQL("group"));
  EXPECT_EQ(f.Contents("SELECT count(*) FROM \"group\""), "0");
}

// Names that try to close their quotes or end the statement give an error or a statement that
// changes nothing else; the table keeps its rows either way.
TEST(SQLGeneratorOnSQLite, NamesThatTryToEscape) {
  const std::string names[] = {"a]; DROP TABLE T; --", "a\"; DROP TABLE T; --", std::string("a\0; DROP TABLE T", 16),
                               "a` = 1; DROP TABLE T; --"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    LiteFixture f("CREATE TABLE T(ID INTEGER PRIMARY KEY, A TEXT)", {"INSERT INTO T VALUES (7, 'x')"}, "T",
                  {Col("ID"), Col(name, dtString)});
    f.SetBoth({Variant::FromInteger(7), Variant::FromAnsiString("y")});
    for (TStatementKind kind : {skInsert, skUpdate}) {
      const std::string sql = f.Generate(kind);
      try {
        f.Run(sql);
        ADD_FAILURE() << "ran: " << sql;  // no such column exists
      } catch (const Exception& e) {
        // SQLite read the whole name as one name (or refused the text at the NUL).
        const std::string message = e.Message();
        EXPECT_TRUE(message.find("column") != std::string::npos || message.rfind("unrecognized token", 0) == 0)
            << message;
      }
      EXPECT_EQ(f.Contents("SELECT group_concat(ID || A) FROM T"), "7x");
    }
    EXPECT_EQ(MessageOf([&] { f.gen->GenerateTableSQL("T", name); }).rfind("Invalid ORDER BY list", 0), 0u);
    EXPECT_EQ(MessageOf([&] { f.gen->GenerateTableSQL("T", "A; DROP TABLE T"); }).rfind("Invalid ORDER BY list", 0),
              0u);
  }
}

// A column's name is its own, however it looks as SQL: quotes and brackets of its own, a dot. Each
// value reaches the column of its name, also where a column of the name inside the quotes exists.
TEST(SimpleLoaderOnSQLite, ColumnNamesAreTheColumnsOwn) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL(
      "CREATE TABLE T(\"[c]\" TEXT, c TEXT, [\"q\"] TEXT, q TEXT, [`bq`] TEXT, bq TEXT, [a.b] TEXT, [select] TEXT)");
  const std::vector<std::string> names = {"[c]", "c", "\"q\"", "q", "`bq`", "bq", "a.b", "select"};
  for (const bool quoteNames : {false, true}) {
    SCOPED_TRACE(quoteNames);
    connection->ExecuteSQL("DELETE FROM T");
    std::unique_ptr<TCRLoader> loader = connection->ClassType().GetLoaderClass().Create();
    loader->SetConnection(connection.get());
    loader->SetProp(prQuoteNames, Variant::FromBoolean(quoteNames));
    loader->TableName = "T";
    // Only the columns of odd place: the values of [c], "q" and `bq` must not land in c, q, bq.
    for (size_t i = 0; i < names.size(); i += 2) {
      loader->CreateColumn()->Name = names[i];
      loader->Columns.GetItem(loader->Columns.Count() - 1)->SetDataType(dtString);
    }
    loader->Prepare();
    for (int32_t col = 0; col < loader->Columns.Count(); ++col)
      loader->PutColumnData(col, 1, Variant::FromAnsiString("v" + std::to_string(col)));
    loader->FlushRow();
    loader->Finish();
    std::string row = "SELECT ";
    for (const char* column : {"\"[c]\"", "c", "[\"q\"]", "q", "[`bq`]", "bq", "[a.b]", "[select]"})
      row += std::string(row.size() > 7 ? " || '|' || " : "") + "ifnull(" + column + ", 'NULL')";
    EXPECT_EQ(QueryText(*connection, row + " FROM T"), "v0|NULL|v1|NULL|v2|NULL|v3|NULL");
  }
}

TEST(SimpleLoaderOnSQLite, RowsReachTheTableUntilOneFails) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL("CREATE TABLE \"my table\"(\"a\"\"b\" INTEGER UNIQUE, \"order\" TEXT NOT NULL)");
  std::unique_ptr<TCRLoader> loader = connection->ClassType().GetLoaderClass().Create();
  loader->SetConnection(connection.get());
  loader->TableName = "my table";
  for (const char* name : {"a\"b", "order"}) loader->CreateColumn()->Name = name;
  loader->Columns.GetItem(0)->SetDataType(dtInt32);
  loader->Columns.GetItem(1)->SetDataType(dtString);
  loader->Prepare();
  EXPECT_EQ(static_cast<TSQLiteLoader&>(*loader).GetCommand()->SQL,
            "INSERT INTO [my table]([a\"b],[order]) VALUES (?,?)");
  // Row 3 repeats row 1's unique value.
  const int32_t keys[] = {1, 2, 1, 4};
  const auto putRow = [&](int32_t row) {
    loader->PutColumnData(0, row, Variant::FromInteger(keys[row - 1]));
    loader->PutColumnData(1, row, Variant::FromAnsiString("r" + std::to_string(row)));
  };
  for (int32_t row = 1; row <= 3; ++row) putRow(row);
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(\"order\") FROM \"my table\""), "r1,r2");
  EXPECT_EQ(MessageOf([&] { putRow(4); }).find("UNIQUE constraint failed"), 0u);
  EXPECT_EQ(loader->LoadedRows, 2);
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM \"my table\""), "2");
}

}  // namespace
}  // namespace zbx
