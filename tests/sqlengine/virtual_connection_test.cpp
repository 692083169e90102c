// The virtual connection: registration, creation in schemas and modes, the "BCD" collation;
// the virtual command and record set: tables created per statement, re-opens and types.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "access/data_helper.h"
#include "foundation/bcd_variant.h"
#include "foundation/decimal_text.h"
#include "foundation/str_value_string_list.h"
#include "lite_record_set_support.h"
#include "lite_test_support.h"
#include "sqlengine/sqlite_module.h"
#include "sqlengine/virtual_command.h"
#include "sqlengine/virtual_meta_data.h"
#include "sqlengine/virtual_record_set.h"
#include "temp_folder.h"
#include "virtual_connection_support.h"

namespace zbx {
namespace {

using fixture::MemKind;
using fixture::TMemoryDataSource;
using testing::QueryRows;
using testing::StatementLog;
using Rows = std::vector<std::vector<std::string>>;

// Registers a fixture table under the schema and name, with an Int64 column id and a Text column
// name, and fills it with rows numbered from 1. For example, AddTable(c, "main", "a") gives (1,
// "a1"), (2, "a2") and (3, "a3"). Registering alone creates no virtual table: the tests either
// call CreateVirtualTable or let a statement create it. The returned reference points at the
// source that the connection now owns.
TMemoryDataSource& AddTable(TCRVirtualConnection& connection, const std::string& schema, const std::string& name,
                            int rows = 3) {
  TMemoryDataSource& source = testing::Register(connection, schema, name);
  source.AddColumn("id", MemKind::Int64);
  source.AddColumn("name", MemKind::Text);
  for (int i = 1; i <= rows; ++i) source.AddRow({i, name + std::to_string(i)});
  return source;
}

// Returns the what() text of any std::exception that the action throws, or "no error" when it
// returns normally. Throws of other types pass straight through, so a test that expects a message
// fails loudly rather than quietly.
template <class F>
std::string ErrorOf(F&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Builds the record set through the record set class of the connection's own metaclass. The
// static_cast relies on that class making a TCRVirtualRecordSet. The record set comes back with
// its connection and SQL set but not yet opened.
std::unique_ptr<TCRVirtualRecordSet> MakeRecordSet(TCRVirtualConnection& connection, const std::string& sql) {
  std::unique_ptr<TCRRecordSet> made = connection.ClassType().GetRecordSetClass().Create();
  auto recordSet = std::unique_ptr<TCRVirtualRecordSet>(static_cast<TCRVirtualRecordSet*>(made.release()));
  recordSet->SetConnection(&connection);
  recordSet->SetSQL(sql);
  return recordSet;
}

// Each failed registration adds nothing, which is why two tables remain at the end. The empty
// schema is the same as "main", and schema and name are compared without regard to case: ""
// clashes with "MAIN", and "archive.t" clashes with "archive.T". The messages qualify the name
// only outside main.
TEST(VirtualConnection, Registration) {
  auto connection = testing::OpenVirtualConnection();
  EXPECT_EQ(ErrorOf([&] { AddTable(*connection, "main", ""); }), "Table name cannot be empty");
  AddTable(*connection, "MAIN", "T");
  EXPECT_EQ(ErrorOf([&] { AddTable(*connection, "", "T"); }), "Table T already registered");
  AddTable(*connection, "archive", "T");
  EXPECT_EQ(ErrorOf([&] { AddTable(*connection, "archive", "t"); }), "Table archive.t already registered");
  EXPECT_EQ(ErrorOf([&] { connection->CreateVirtualTable("main", "nothing"); }), "Table nothing is not found");
  EXPECT_EQ(ErrorOf([&] { connection->CreateVirtualTable("archive", "nothing"); }),
            "Table archive.nothing is not found");
  EXPECT_EQ(connection->GetVirtualTables()->Count(), 2);
}

// A table in the default schema first attaches an in-memory database under that schema's name. It
// then gets a second table of the same name in main, so an unqualified name finds it.
TEST(VirtualConnection, DefaultSchemaIsAttachedAndLinkedIntoMain) {
  auto connection = testing::OpenVirtualConnection();
  connection->DefaultSchema = "archive";
  AddTable(*connection, "archive", "t");
  AddTable(*connection, "other", "u");
  AddTable(*connection, "other", "v");
  StatementLog log(connection->GetDatabaseHandle());
  connection->CreateVirtualTable("archive", "t");
  EXPECT_EQ(log.Statements, (std::vector<std::string>{"ATTACH DATABASE ':memory:' AS archive",
                                                       "CREATE VIRTUAL TABLE archive.t USING LiteModule",
                                                       "CREATE VIRTUAL TABLE main.t USING LiteModule"}));
  sqlite3* db = connection->GetDatabaseHandle();
  EXPECT_EQ(QueryRows(db, "SELECT name FROM t WHERE id = 2"), (Rows{{"t2"}}));
  EXPECT_EQ(QueryRows(db, "SELECT name FROM archive.t WHERE id = 3"), (Rows{{"t3"}}));
  // Another schema: attached once, no copy in main.
  log.Statements.clear();
  // The schema "other" is attached on its first table only. Its tables get no copy in main, so
  // main's catalogue lists t alone.
  connection->CreateVirtualTable("other", "u");
  connection->CreateVirtualTable("other", "v");
  EXPECT_EQ(log.Statements, (std::vector<std::string>{"ATTACH DATABASE ':memory:' AS other",
                                                       "CREATE VIRTUAL TABLE other.u USING LiteModule",
                                                       "CREATE VIRTUAL TABLE other.v USING LiteModule"}));
  EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM other.v"), (Rows{{"3"}}));
  EXPECT_EQ(QueryRows(db, "SELECT name FROM main.sqlite_master ORDER BY name"), (Rows{{"t"}}));
}

// SQLite folds the case of identifiers in ASCII only, so "müller" does not match the table MÜLLER.
// CreateLinkName adds a table in main over the same source only for a name that SQLite does not
// already resolve. Of the four names tried, only the first produces a statement.
TEST(VirtualConnection, OtherNamesOfATableAreLinksDroppedWithIt) {
  // SQLite finds "Müller" for the table MÜLLER only once it is a name of its own: a link in main
  // over the same source, which goes with the table.
  auto connection = testing::OpenVirtualConnection();
  connection->DefaultSchema = "archive";
  AddTable(*connection, "archive", "M\u00DCLLER");
  AddTable(*connection, "archive", "other");
  connection->CreateVirtualTable("archive", "M\u00DCLLER");
  connection->CreateVirtualTable("archive", "other");
  TSQLiteVirtualTable& target = *connection->FindVirtualTable("archive", "M\u00DCLLER");
  sqlite3* db = connection->GetDatabaseHandle();
  EXPECT_EQ(testing::ExecResult(db, "SELECT count(*) FROM m\u00FCller").second, "no such table: m\u00FCller");
  StatementLog log(db);
  connection->CreateLinkName(target, "m\u00FCller");
  // Names SQLite finds already: one of ASCII case apart, the table's own, another table's.
  connection->CreateLinkName(target, "M\u00FCller");
  connection->CreateLinkName(target, "m\u00DCller");
  connection->CreateLinkName(target, "other");
  EXPECT_EQ(log.Statements,
            (std::vector<std::string>{"CREATE VIRTUAL TABLE main.\"m\u00FCller\" USING LiteModule"}));
  EXPECT_EQ(QueryRows(db, "SELECT name FROM m\u00FCller WHERE id = 2"), (Rows{{"M\u00DCLLER2"}}));
  EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM M\u00FCller a JOIN M\u00DCLLER b ON a.id = b.id"), (Rows{{"3"}}));
  // Three link tables: the main copy of MÜLLER, the main copy of other, and the müller link.
  EXPECT_EQ(connection->Module->LinkTables.Count(), 3);
  log.Statements.clear();
  // Dropping a table also drops its copy in main and every link over it, before the table itself.
  // The link count falls from 3 to 1, and only the main copy of other remains.
  connection->DropVirtualTable("archive", "M\u00DCLLER");
  EXPECT_EQ(log.Statements, (std::vector<std::string>{"DROP TABLE IF EXISTS main.\"M\u00DCLLER\"",
                                                       "DROP TABLE IF EXISTS main.\"m\u00FCller\"",
                                                       "DROP TABLE IF EXISTS archive.\"M\u00DCLLER\""}));
  EXPECT_EQ(connection->Module->LinkTables.Count(), 1);
  EXPECT_EQ(testing::ExecResult(db, "SELECT * FROM m\u00FCller").second, "no such table: m\u00FCller");
  EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM other"), (Rows{{"3"}}));
}

// CUSTOMER is created once through main and once through its alias, and mode 0 then creates
// whatever is still missing. The log must hold four CREATE statements and the connection must
// count two virtual tables, so a second create of a table may not add a duplicate.
TEST(VirtualConnection, StorageRegistrationCreatesEachTableOnce) {
  // The DBF engine's sequence: register under the folder alias, then create through "main".
  auto connection = testing::OpenVirtualConnection();
  connection->DefaultSchema = "\"/data/folder\"";
  AddTable(*connection, "\"/data/folder\"", "CUSTOMER");
  AddTable(*connection, "\"/data/folder\"", "ORDERS");
  StatementLog log(connection->GetDatabaseHandle());
  connection->CreateVirtualTable("main", "CUSTOMER");
  connection->CreateVirtualTable("\"/data/folder\"", "CUSTOMER");
  connection->ExecuteSQL("SELECT count(*) FROM customer");  // mode 0 creates ORDERS, only
  connection->ExecuteSQL("SELECT count(*) FROM \"/data/folder\".orders");
  int creates = 0;
  // rfind(..., 0) == 0 tests for a prefix. The bool counts as 0 or 1.
  for (const std::string& sql : log.Statements) creates += sql.rfind("CREATE", 0) == 0;
  EXPECT_EQ(creates, 4) << ::testing::PrintToString(log.Statements);
  EXPECT_EQ(connection->VirtualTableCount, 2);
}

// Four hundred tables, with every fourth one in archive, test lookup among many entries. Each is
// found by its schema written in a different case (or "" for main) and by its name written in
// upper case. Each is missed under the other schema.
TEST(VirtualConnection, TablesAreFoundByNameAmongMany) {
  auto connection = testing::OpenVirtualConnection();
  for (int i = 0; i < 400; ++i) AddTable(*connection, i % 4 == 0 ? "archive" : "main", "t" + std::to_string(i), 1);
  TSQLiteVirtualTables& tables = *connection->GetVirtualTables();
  for (int i = 0; i < 400; ++i) {
    const std::string schema = i % 4 == 0 ? "ARCHIVE" : "";
    TSQLiteVirtualTable* found = tables.Find(schema, "T" + std::to_string(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->TableName, "t" + std::to_string(i));
    EXPECT_EQ(tables.Find(i % 4 == 0 ? "" : "archive", "t" + std::to_string(i)), nullptr) << i;
  }
  EXPECT_EQ(connection->FindVirtualTable("main", "T7"), tables.Find("", "t7"));
  // Names differ in ASCII case only; other bytes, and where schema and name part, count.
  EXPECT_EQ(tables.Find("", "t1 "), nullptr);
  EXPECT_EQ(tables.Find("archiv", "et0"), nullptr);
  // Dropped tables are no longer found; the others still are.
  for (int i = 0; i < 400; i += 3) connection->DropVirtualTable(i % 4 == 0 ? "archive" : "main", "t" + std::to_string(i));
  for (int i = 0; i < 400; ++i)
    EXPECT_EQ(tables.Find(i % 4 == 0 ? "archive" : "", "t" + std::to_string(i)) == nullptr, i % 3 == 0) << i;
  // Two of one name: the first added is found, then, once it has gone, the other.
  TSQLiteVirtualTables list;
  const TSQLiteVirtualTableClass& made = connection->GetVirtualTableClass();
  list.Add(made.Create(*connection->Module, "", "dup", std::make_unique<fixture::TMemoryDataSource>()));
  list.Add(made.Create(*connection->Module, "", "DUP", std::make_unique<fixture::TMemoryDataSource>()));
  TSQLiteVirtualTable* first = list.Items(0);
  TSQLiteVirtualTable* second = list.Items(1);
  EXPECT_EQ(list.Find("", "Dup"), first);
  // Extract hands the table back to the caller, so it can be added again later and found again
  // once its twin is gone.
  std::unique_ptr<TSQLiteVirtualTable> taken = list.Extract(first);
  EXPECT_EQ(list.Find("", "dup"), second);
  list.Remove(second);
  EXPECT_EQ(list.Find("", "dup"), nullptr);
  list.Add(std::move(taken));
  EXPECT_EQ(list.Find("", "dup"), first);
  list.Clear();
  EXPECT_EQ(list.Find("", "dup"), nullptr);
}

// A source that counts its destruction.
struct CountedSource : TMemoryDataSource {
  explicit CountedSource(int& freed) : freed_(freed) {}
  ~CountedSource() override { ++freed_; }
  int& freed_;
};

// Mode 0 drops its tables at disconnect from a database file, which keeps its schema; its own
// database in memory goes with its schema, and only the tables' sources are closed. Both modes
// free the sources.
TEST(VirtualConnection, DisconnectDropsInModeZeroFromAFileAndFreesInBoth) {
  TempFolder folder;
  // The three cases are mode 0 in memory, mode 0 on a file, and mode 1 in memory. Only mode 0 on a
  // file logs a DROP at disconnect, yet every case must free the source exactly once and leave the
  // list empty.
  for (const auto& [mode, file] : {std::pair{0, false}, {0, true}, {1, false}}) {
    int freed = 0;
    std::unique_ptr<TCRConnection> made = TCRVirtualConnectionClass::Instance().Create();
    auto& connection = static_cast<TCRVirtualConnection&>(*made);
    if (file) {
      connection.SetProp(prDatabase, Variant::FromAnsiString(folder / "schema.db"));
      connection.SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
    }
    connection.Connect("");
    // The mode is set after Connect and before the table is registered and created.
    connection.SetProp(prVirtualTablesMode, Variant::FromInteger(mode));
    TMemoryDataSource& source = testing::Register(connection, "main", "t", std::make_unique<CountedSource>(freed));
    source.AddColumn("id", MemKind::Int64);
    connection.CreateVirtualTable("main", "t");
    // The log starts only after the table exists, so it records just what Disconnect runs.
    StatementLog log(connection.GetDatabaseHandle());
    connection.Disconnect();
    EXPECT_EQ(log.Statements,
              mode == 0 && file ? std::vector<std::string>{"DROP TABLE IF EXISTS t"} : std::vector<std::string>{})
        << mode << file;
    EXPECT_EQ(freed, 1) << mode << file;
    EXPECT_EQ(connection.GetVirtualTables()->Count(), 0);
  }
}

// Texts that are not numbers come before numbers. Numbers sort by value, so -2.5 < 9 < 10, unlike
// the text order where "10" < "9". "9" and "9.0" collate as equal, and the second key v orders
// them as "9" before "9.0".
TEST(VirtualConnection, BcdCollation) {
  auto connection = testing::OpenVirtualConnection();
  EXPECT_EQ(QueryRows(connection->GetDatabaseHandle(),
                      "SELECT v FROM (SELECT '10' AS v UNION ALL SELECT '9' UNION ALL SELECT 'x' UNION ALL SELECT "
                      "'-2.5' UNION ALL SELECT 'abc' UNION ALL SELECT '9.0') ORDER BY v COLLATE BCD, v"),
            (Rows{{"abc"}, {"x"}, {"-2.5"}, {"9"}, {"9.0"}, {"10"}}));
  // Three hundred '1's against 255 '1's followed by '2': the two texts first differ at character
  // 256, past the 255 that are compared, so they compare equal.
  EXPECT_EQ(CompareBcdTexts(std::string(300, '1'), std::string(255, '1') + "2"), 0);  // 255 characters count
}

// No mode is set here. Each ExecuteSQL first creates the registered tables not yet created, so b
// is created before the SELECT and a is not created again.
TEST(VirtualCommand, ModeZeroCreatesNewlyRegisteredTables) {
  auto connection = testing::OpenVirtualConnection();
  AddTable(*connection, "main", "a");
  connection->ExecuteSQL("SELECT * FROM a");
  AddTable(*connection, "main", "b");
  StatementLog log(connection->GetDatabaseHandle());
  connection->ExecuteSQL("SELECT * FROM a");
  EXPECT_EQ(log.Statements, (std::vector<std::string>{"CREATE VIRTUAL TABLE b USING LiteModule",
                                                       "SELECT * FROM a"}));
}

// In mode 1 a statement creates only the registered tables it names: c is left alone. Those tables
// are dropped at Close, in the order they were created.
TEST(VirtualCommand, ModeOneCreatesAndDropsTheStatementsTables) {
  auto connection = testing::OpenVirtualConnection();
  connection->SetProp(prVirtualTablesMode, Variant::FromInteger(1));
  AddTable(*connection, "main", "a");
  AddTable(*connection, "main", "b");
  AddTable(*connection, "main", "c");
  StatementLog log(connection->GetDatabaseHandle());
  auto recordSet = MakeRecordSet(*connection, "SELECT a.id, b.name FROM a JOIN b ON a.id = b.id WHERE a.id > 1");
  recordSet->Open();
  EXPECT_EQ(testing::RowTexts(*recordSet), (Rows{{"2", "b2"}, {"3", "b3"}}));
  recordSet->Close();
  EXPECT_EQ(log.Statements, (std::vector<std::string>{"CREATE VIRTUAL TABLE a USING LiteModule",
                                                       "CREATE VIRTUAL TABLE b USING LiteModule",
                                                       "SELECT a.id, b.name FROM a JOIN b ON a.id = b.id WHERE a.id > 1",
                                                       "DROP TABLE IF EXISTS a", "DROP TABLE IF EXISTS b"}));
  // Again: the tables stay registered.
  recordSet->Open();
  EXPECT_EQ(testing::RowTexts(*recordSet).size(), 2u);
  recordSet->Close();
  // A failed prepare drops what it created.
  log.Statements.clear();
  // The prepare fails after c has been created. The drop that follows shows the created table is
  // not left behind.
  recordSet->SetSQL("SELECT nosuchcolumn FROM c");
  EXPECT_NE(ErrorOf([&] { recordSet->Open(); }), "no error");
  EXPECT_EQ(log.Statements, (std::vector<std::string>{"CREATE VIRTUAL TABLE c USING LiteModule",
                                                       "DROP TABLE IF EXISTS c"}));
  // Names nobody registered: an ordinary table, a common table expression.
  connection->ExecuteSQL("CREATE TABLE native(x)");
  recordSet->SetSQL("SELECT * FROM native");
  EXPECT_EQ(ErrorOf([&] { recordSet->Open(); }), "Table native is not found");
  recordSet->SetSQL("WITH w AS (SELECT 1) SELECT * FROM w");
  EXPECT_EQ(ErrorOf([&] { recordSet->Open(); }), "Table w is not found");
}

// A source that counts its fetch notices.
struct FetchCountingSource : TMemoryDataSource {
  int ReopenSteps = 0, Steps = 0, Done = 0;
  void FetchStep(bool reopening) override { ++(reopening ? ReopenSteps : Steps); }
  void FetchDone() override { ++Done; }
};

TEST(VirtualRecordSet, FetchNoticesAndReopen) {
  auto connection = testing::OpenVirtualConnection();
  auto& source = static_cast<FetchCountingSource&>(
      testing::Register(*connection, "main", "t", std::make_unique<FetchCountingSource>()));
  source.AddColumn("id", MemKind::Int64);
  for (int i = 1; i <= 30; ++i) source.AddRow({i});
  auto recordSet = MakeRecordSet(*connection, "SELECT id FROM t WHERE id > 20");
  recordSet->Open();
  EXPECT_EQ(testing::RowTexts(*recordSet).size(), 10u);
  EXPECT_GT(source.Steps, 0);
  EXPECT_GT(source.Done, 0);
  EXPECT_EQ(source.GetConstraintSetCount(), 1);
  // The row added after the first open must appear on Reopen (11 rows instead of 10), and that
  // pass reports exactly one reopening step.
  source.AddRow({31});
  recordSet->Reopen();
  EXPECT_EQ(source.ReopenSteps, 1);
  EXPECT_EQ(testing::RowTexts(*recordSet).size(), 11u);
}

// A source declaring NUMERIC, TIME(3) and a type name of its own.
struct TypedSource : TMemoryDataSource {
  TypedSource() {
    AddColumn("price", MemKind::Double, dtFloat);
    FieldDescs[0].Length = 10;
    FieldDescs[0].Scale = 2;
    AddColumn("at", MemKind::Double, dtTime);
    FieldDescs[1].Scale = 3;
    AddColumn("cash", MemKind::Double, dtCurrency);
    AddRow({12.5, 0.5 + 0.123 / 86400, 7.25});
  }
  // Ties the type name CASHBOX, which GetFieldTypeName reports for cash, to dtCurrency. The test
  // expects cash to open as dtCurrency.
  void DescribeFields(TVirtualTypeNames& typeNames) override { typeNames["cashbox"] = {dtCurrency, 0, 0}; }
  std::string GetFieldTypeName(const TVirtualFieldDesc& field) const override {
    return field.Name == "cash" ? "CASHBOX" : TMemoryDataSource::GetFieldTypeName(field);
  }
};

TEST(VirtualRecordSet, TypesFromTheVirtualCatalogue) {
  auto connection = testing::OpenVirtualConnection();
  testing::Register(*connection, "main", "t", std::make_unique<TypedSource>());
  connection->CreateVirtualTable("main", "t");
  // With scale 3, SQLite reads the time back as text that keeps its milliseconds.
  EXPECT_EQ(QueryRows(connection->GetDatabaseHandle(), "SELECT at FROM t"), (Rows{{"12:00:00.123"}}));
  // The loop values only choose a setting: 0 leaves both off, 27 turns on EnableBCD and 28 turns
  // on EnableFmtBCD. Only price changes type with them; at and cash keep dtTime and dtCurrency.
  for (int bcdProp : {0, 27, 28}) {
    connection->EnableBCD = bcdProp == 27;
    connection->EnableFmtBCD = bcdProp == 28;
    auto recordSet = MakeRecordSet(*connection, "SELECT price, at, cash FROM t");
    recordSet->Open();
    TFieldDesc* price = recordSet->FindField("price");
    TFieldDesc* at = recordSet->FindField("at");
    TFieldDesc* cash = recordSet->FindField("cash");
    ASSERT_TRUE(price && at && cash);
    EXPECT_EQ(price->GetDataType(), bcdProp == 28 ? dtFmtBCD : (bcdProp == 27 ? dtBCD : dtFloat)) << bcdProp;
    EXPECT_EQ(at->GetDataType(), dtTime);
    EXPECT_EQ(at->Scale, 3);
    EXPECT_EQ(cash->GetDataType(), dtCurrency);
    // The helper numbers fields from 1 in the order of the select list.
    TDataHelper helper(recordSet.get());
    helper.AllocBuffer();
    ASSERT_TRUE(helper.NextRecord());
    EXPECT_EQ(VarToAnsiText(helper.GetFieldValue(1)), "12.5") << bcdProp;
    // 1e-10 of a day is about 8.6 µs, well under one millisecond (about 1.16e-8 of a day). The
    // check therefore fails if the .123 is lost.
    EXPECT_NEAR(VarToDateTime(helper.GetFieldValue(2)), 0.5 + 0.123 / 86400, 1e-10);  // the milliseconds kept
    EXPECT_EQ(VarToDouble(helper.GetFieldValue(3)), 7.25);
  }
}

// The value has 22 significant digits, more than a double holds. Binding the FmtBCD parameter as
// text keeps every digit, and typeof shows "text".
TEST(VirtualCommand, DecimalParametersAreBoundAsText) {
  auto connection = testing::OpenVirtualConnection();
  std::unique_ptr<TCRCommand> command = TCRVirtualCommandClass::Instance().Create();
  command->SetConnection(connection.get());
  command->SetSQL("CREATE TABLE n AS SELECT typeof(:v) AS kind, :v AS value");
  Bcd value{};
  ASSERT_TRUE(TryParseDecimalText("12345678901234567890.25", value));
  // The two :v markers are both served by parameter item 0.
  command->Params.GetItem(0)->SetDataType(dtFmtBCD);
  command->Params.GetItem(0)->SetValue(VarFMTBcdCreate(value));
  command->Execute();
  EXPECT_EQ(QueryRows(connection->GetDatabaseHandle(), "SELECT kind, value FROM n"),
            (Rows{{"text", "12345678901234567890.25"}}));
}

// A source that stores its text column cut to three characters and numbers its rows itself, as
// a fixed-width table with a generated key does.
struct CuttingSource : TMemoryDataSource {
  CuttingSource() {
    AddColumn("id", MemKind::Int64);
    AddColumn("name", MemKind::Text);
  }
  void AppendRecord(TVirtualValues& values) override {
    values[0].SetInt64(++Generated * 10);
    if (values[1].ValueType == vvAnsiText) values[1].SetAnsiText(VarToAnsiText(values[1].Value).substr(0, 3));
    TMemoryDataSource::AppendRecord(values);
  }
  int64_t Generated = 0;
};

// INSERT ... RETURNING gives the rows as the source stored them, parameters of the list and of a
// WITH clause bound as the statement numbers them; a failure in the list undoes the insert.
TEST(VirtualCommand, ReturningReadsTheInsertedRowsBack) {
  auto connection = testing::OpenVirtualConnection();
  auto& source =
      static_cast<CuttingSource&>(testing::Register(*connection, "main", "t", std::make_unique<CuttingSource>()));
  connection->CreateVirtualTable("main", "t");
  const struct {
    const char* sql;
    std::vector<Variant> params;
    Rows rows;
  } cases[] = {
      {"INSERT INTO t AS q (name) VALUES ('abcdef'), ('xy') RETURNING id, rowid, name", {},
       {{"10", "1", "abc"}, {"20", "2", "xy"}}},
      {"INSERT INTO t (name) VALUES (:a) RETURNING name || :b, ?, *",
       {Variant::FromAnsiString("long"), Variant::FromAnsiString("!"), Variant::FromInt64(7)},
       {{"lon!", "7", "30", "lon"}}},
      {"WITH v(x) AS (VALUES (?), (?)) INSERT INTO main.t (name) SELECT x FROM v RETURNING t.name, ? + 1",
       {Variant::FromAnsiString("first"), Variant::FromAnsiString("second"), Variant::FromInt64(41)},
       {{"fir", "42"}, {"sec", "42"}}},
      {"INSERT INTO t (name) SELECT name FROM t WHERE 0 RETURNING id", {}, {}},
  };
  for (const auto& c : cases) {
    auto recordSet = MakeRecordSet(*connection, c.sql);
    for (size_t i = 0; i < c.params.size(); ++i)
      recordSet->GetCommand()->Params.GetItem(static_cast<int32_t>(i))->SetValue(c.params[i]);
    recordSet->Open();
    EXPECT_EQ(testing::RowTexts(*recordSet), c.rows) << c.sql;
    recordSet->Close();
  }
  EXPECT_EQ(source.GetRecordCount(), 5);
  // An error in the list over the stored values (the JSON text given is whole, the one stored is
  // cut) fails the statement: the source's transaction rolls back, and no transaction stays open.
  auto failing = MakeRecordSet(*connection, "INSERT INTO t (name) VALUES ('[1]'), ('[1,2]') RETURNING json(name)");
  source.Notices.clear();
  EXPECT_EQ(ErrorOf([&] { failing->Open(); }), "malformed JSON");
  ASSERT_FALSE(source.Notices.empty());
  EXPECT_EQ(source.Notices.back(), "RollbackTransaction");
  // An autocommit value of 1 means no transaction is left open on the connection's database.
  EXPECT_EQ(connection->API->sqlite3_get_autocommit(connection->GetDatabaseHandle()), 1);
}

TEST(VirtualMetaData, ListsTheVirtualTables) {
  auto connection = testing::OpenVirtualConnection();
  AddTable(*connection, "main", "customers");
  std::unique_ptr<TCRMetaData> metaData = connection->ClassType().GetMetaDataClass().Create();
  TStrValueStringList restrictions;
  // The table has only been registered, never created, yet the "Tables" metadata lists it. The
  // test accepts "customers" in any cell of any row.
  TData* tables = metaData->GetMetaData(connection.get(), nullptr, " Tables ", restrictions);
  bool found = false;
  for (const auto& row : testing::RowTexts(*tables))
    for (const std::string& cell : row) found = found || cell == "customers";
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zbx
