// The DBF connection: the folder database and its tables, connection parameters, command and
// record set.
#include "dbf/dbf_connection.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "access/cr_meta_data.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_database.h"
#include "foundation/str_value_string_list.h"
#include "access/cr_loader.h"
#include "access/pool_test_support.h"
#include "dbf/dbf_direct_connector.h"
#include "dbf/dbf_direct_loader.h"
#include "dbf_connection_support.h"
#include "dialect_table_builder.h"
#include "dbf/corpus_dump.h"
#include "error_message.h"
#include "platform/file_stream.h"
#include "sqlengine/lite_function.h"
#include "sqlengine/sqlite_module.h"
#include "sqlengine/raw_handle_cases.h"

namespace zbx {
namespace {

using testing::ConnectDBF;
using testing::ExecDBF;
using testing::QueryDBF;
using testing::Rows;
using testing::WriteSmallTable;

std::vector<std::string> TableNames(TDBFConnection& connection) {
  std::vector<std::string> names;
  TDBFDatabase* database = connection.GetDatabase();
  for (int32_t i = 0; database != nullptr && i < database->TableCount(); ++i)
    names.push_back(database->Table(i).TableName);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DBFFolderDatabase, ListsTheTableFilesOfTheFolder) {
  TempFolder folder;
  WriteSmallTable(folder, "a.dbf", 1);
  WriteSmallTable(folder, "B.DBF", 2);
  folder.Write("c.txt", "not a table");
  std::filesystem::create_directory(folder / "x.dbf");
  for (const std::string& path : {folder.Path(), folder.Path() + "/"}) {
    auto connection = ConnectDBF(path);
    EXPECT_EQ(TableNames(*connection), (std::vector<std::string>{"A", "B"})) << path;
    EXPECT_EQ(connection->GetDatabase()->GetFolderPath(), folder.Path() + "/");
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM b"), (Rows{{"2"}}));
  }
}

TEST(DBFFolderDatabase, NamesIgnoreCase) {
  TempFolder folder;
  WriteSmallTable(folder, "Sales.dbf", 3);
  auto connection = ConnectDBF(folder.Path());
  EXPECT_EQ(TableNames(*connection), (std::vector<std::string>{"SALES"}));
  for (const char* name : {"SALES", "sales", "Sales"})
    EXPECT_EQ(QueryDBF(*connection, std::string("SELECT NAME FROM ") + name + " WHERE ID = 2"), (Rows{{"row2"}}))
        << name;
  // The folder qualifies the same table.
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM \"" + folder.Path() + "/\".sales"), (Rows{{"3"}}));
}

// A Database that names no folder says which: a missing one, or a file (a table's own).
TEST(DBFFolderDatabase, MissingFolder) {
  TempFolder folder;
  const std::string table = folder.Write("t.dbf", "");
  const struct {
    std::string Database, Message;
  } cases[] = {
      {folder / "nothing",
       "\"" + (folder / "nothing") + "/\" is not a valid path: the folder that Database names does not exist"},
      {folder / "nothing/deeper",
       "\"" + (folder / "nothing/deeper") + "/\" is not a valid path: the folder that Database names does not exist"},
      {table, "\"" + table + "\" is a file: Database names the folder that holds the tables (\"" + folder.Path() +
                  "/\" for this one)"},
  };
  for (const auto& c : cases) {
    auto connection = testing::MakeDBFConnection("Database=\"" + c.Database + "\"");
    EXPECT_EQ(MessageOf([&] { connection->Connect(""); }), c.Message);
    EXPECT_FALSE(connection->GetConnected());
    EXPECT_EQ(connection->GetDatabase(), nullptr);
  }
}

TEST(DBFFolderDatabase, ARelativeFolderIsTheOneOfTheConnect) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "one/data");
  std::filesystem::create_directories(folder / "two/data");
  WriteSmallTable(folder, "one/data/t.dbf", 1, "one");
  WriteSmallTable(folder, "two/data/t.dbf", 1, "two");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder / "one");
  auto connection = ConnectDBF("./data");
  std::filesystem::current_path(folder / "two");
  EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t"), (Rows{{"one1"}}));
  EXPECT_EQ(connection->GetDatabase()->GetFolderPath(), folder.Path() + "/one/data/");
  std::filesystem::current_path(before);
}

TEST(DBFFolderDatabase, TablesAddedLaterAreFoundByName) {
  TempFolder folder;
  WriteSmallTable(folder, "first.dbf", 1);
  auto connection = ConnectDBF(folder.Path());
  WriteSmallTable(folder, "Later.DBF", 4, "later");
  EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM later WHERE ID = 4"), (Rows{{"later4"}}));
  EXPECT_EQ(TableNames(*connection), (std::vector<std::string>{"FIRST", "LATER"}));
  // A join naming two new tables registers both.
  WriteSmallTable(folder, "n1.dbf", 2);
  WriteSmallTable(folder, "n2.dbf", 2);
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM n1 JOIN n2 ON n1.ID = n2.ID"), (Rows{{"2"}}));
  const std::string error = MessageOf([&] { QueryDBF(*connection, "SELECT * FROM nosuch"); });
  EXPECT_NE(error.find("no such table:"), std::string::npos) << error;
  EXPECT_NE(error.find("nosuch"), std::string::npos) << error;
}

// A function handler that disconnects the DBF connection whose statement runs it is refused
// before the tables are let go (they were freed under the running statement).
TEST(DBFConnection, AHandlerCannotDisconnectItsConnection) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 3);
  auto connection = ConnectDBF(folder.Path());
  std::string seen;
  connection->GetVirtualConnection().GetFunctionManager().RegisterFunction(
      "BYE", 1, [&](TLiteFunctionArgs args, Variant& result) {
        seen = MessageOf([&] { connection->Disconnect(); });
        result = args[0];
      });
  EXPECT_EQ(QueryDBF(*connection, "SELECT BYE(ID) FROM t"), (Rows{{"1"}, {"2"}, {"3"}}));
  EXPECT_EQ(seen, "The connection cannot disconnect while one of its statements runs a handler");
  EXPECT_TRUE(connection->GetConnected());
  EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 2"), (Rows{{"row2"}}));
  connection->Disconnect();
  EXPECT_FALSE(connection->GetConnected());
}

// The names of the tables registered with the SQL engine, sorted.
std::vector<std::string> RegisteredNames(TDBFConnection& connection) {
  std::vector<std::string> names;
  TDBFDatabase* database = connection.GetDatabase();
  for (int32_t i = 0; database != nullptr && i < database->TableCount(); ++i)
    if (database->Table(i).Registered) names.push_back(database->Table(i).TableName);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DBFFolderDatabase, TablesAreDeclaredWhenFirstNamed) {
  TempFolder folder;
  for (int i = 1; i <= 6; ++i) WriteSmallTable(folder, "t" + std::to_string(i) + ".dbf", i, "t" + std::to_string(i) + "-");
  for (const char* mode : {"Shared", "Exclusive"}) {
    auto connection = ConnectDBF(folder.Path(), std::string("ConnectMode=") + mode);
    TSQLiteVirtualTables& declared = *connection->GetVirtualConnection().GetVirtualTables();
    // The connect lists the folder and declares nothing.
    EXPECT_EQ(TableNames(*connection).size(), 6u);
    EXPECT_EQ(RegisteredNames(*connection), std::vector<std::string>{}) << mode;
    EXPECT_EQ(declared.Count(), 0) << mode;
    // The first statement names a table through the folder.
    EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM \"" + folder.Path() + "/\".t2 WHERE ID = 2"),
              (Rows{{"t2-2"}}));
    EXPECT_EQ(RegisteredNames(*connection), std::vector<std::string>{"T2"}) << mode;
    // A join of two tables never declared declares both, and only them.
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*), max(t5.NAME) FROM t3 JOIN T5 ON t3.ID = t5.ID"),
              (Rows{{"3", "t5-3"}}));
    EXPECT_EQ(RegisteredNames(*connection), (std::vector<std::string>{"T2", "T3", "T5"})) << mode;
    EXPECT_EQ(declared.Count(), 3) << mode;
    // Once declared, a table is found under any spelling without a new declaration.
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM T2, t3"), (Rows{{"6"}}));
    EXPECT_EQ(declared.Count(), 3) << mode;
    EXPECT_NE(declared.Find(connection->GetDatabase()->FindTable("T5")->VirtualTable->SchemaName, "t5"), nullptr);
    // A statement naming a table in a subquery and a write to another.
    EXPECT_EQ(ExecDBF(*connection, "DELETE FROM t6 WHERE ID IN (SELECT ID FROM t1)"), 1);
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t6"), (Rows{{"5"}}));
    EXPECT_EQ(RegisteredNames(*connection), (std::vector<std::string>{"T1", "T2", "T3", "T5", "T6"})) << mode;
    connection->Disconnect();
    ExecDBF(*ConnectDBF(folder.Path()), "INSERT INTO t6 (ID, NAME) VALUES (1, 't6-1')");
  }
}

TEST(DBFFolderDatabase, MetadataBeforeAnyStatement) {
  TempFolder folder;
  WriteSmallTable(folder, "a.dbf", 1);
  WriteSmallTable(folder, "b.dbf", 2);
  WriteSmallTable(folder, "c.dbf", 3);
  auto connection = ConnectDBF(folder.Path());
  std::unique_ptr<TCRMetaData> metaData = connection->GetMetaDataClass().Create();
  const auto rows = [&](const std::string& kind) {
    return testing::RowTexts(*metaData->GetMetaData(connection.get(), nullptr, kind, TStrValueStringList()));
  };
  TSQLiteVirtualTables& declared = *connection->GetVirtualConnection().GetVirtualTables();
  // The tables list opens nothing; the columns of every table register each of them, and
  // declare none to the SQL engine.
  EXPECT_EQ(rows("Tables").size(), 3u);
  EXPECT_EQ(RegisteredNames(*connection), std::vector<std::string>{});
  EXPECT_EQ(rows("Columns").size(), 12u);
  EXPECT_EQ(RegisteredNames(*connection), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(rows("Indexes").size(), 0u);
  EXPECT_EQ(declared.Count(), 0);
  // Registered for the metadata, the tables are declared when statements name them.
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM a JOIN c ON a.ID = c.ID"), (Rows{{"1"}}));
  EXPECT_EQ(declared.Count(), 2);
  EXPECT_EQ(QueryDBF(*connection, "SELECT max(NAME) FROM b"), (Rows{{"row2"}}));
  EXPECT_EQ(rows("Columns").size(), 12u);
}

TEST(DBFFolderDatabase, TableRemovedFromTheFolderAfterConnect) {
  TempFolder folder;
  WriteSmallTable(folder, "keep.dbf", 2);
  const std::string gone = WriteSmallTable(folder, "gone.dbf", 3);
  const std::string later = WriteSmallTable(folder, "later.dbf", 1);
  auto connection = ConnectDBF(folder.Path());
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM later"), (Rows{{"1"}}));
  std::filesystem::remove(gone);
  std::filesystem::remove(later);
  // Listed at connect, never declared: the table leaves the list, as from the folder, and a
  // metadata call over the folder leaves it out (LATER keeps the fields it was declared with).
  std::unique_ptr<TCRMetaData> metaData = connection->GetMetaDataClass().Create();
  EXPECT_EQ(testing::RowTexts(*metaData->GetMetaData(connection.get(), nullptr, "Columns", TStrValueStringList())).size(),
            8u);
  EXPECT_EQ(TableNames(*connection), (std::vector<std::string>{"KEEP", "LATER"}));
  WriteSmallTable(folder, "gone2.dbf", 1);
  auto second = ConnectDBF(folder.Path());
  std::filesystem::remove(folder / "gone2.dbf");
  const std::string error = MessageOf([&] { QueryDBF(*second, "SELECT * FROM gone2"); });
  EXPECT_NE(error.find("no such table: gone2"), std::string::npos) << error;
  EXPECT_EQ(TableNames(*second), (std::vector<std::string>{"KEEP"}));
  // Declared before the file went: the statement fails on the missing file.
  EXPECT_NE(MessageOf([&] { QueryDBF(*connection, "SELECT * FROM later"); }), "<no exception>");
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM keep"), (Rows{{"2"}}));
  // Back in the folder, the table is found by name again.
  WriteSmallTable(folder, "gone.dbf", 4);
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM gone"), (Rows{{"4"}}));
}

// Memo and index files spelled in lower case beside a lower-case table: found once, and a
// change to them is still seen by the next statement of a shared connection.
TEST(DBFFolderDatabase, CompanionFilesInLowerCase) {
  TempFolder folder;
  {
    auto maker = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
    ExecDBF(*maker, "CREATE TABLE t (ID INTEGER, NOTE MEMO)");
    for (int i = 1; i <= 5; ++i)
      ExecDBF(*maker, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'note " + std::to_string(i) + "')");
    ExecDBF(*maker, "CREATE INDEX ID ON t (ID)");
  }
  // Whatever spelling the statements gave them, the files become "t.dbf", "t.fpt", "t.cdx".
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    std::string lower = entry.path().filename().string();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::filesystem::rename(entry.path(), folder / lower);
  }
  ASSERT_TRUE(std::filesystem::exists(folder / "t.cdx"));
  ASSERT_TRUE(std::filesystem::exists(folder / "t.fpt"));
  // Files written long ago: a connection that let go of them may trust them by their times alone.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    std::filesystem::last_write_time(entry.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  auto connection = ConnectDBF(folder.Path(), "ConnectMode=Shared");
  const std::string byKey = "SELECT NOTE FROM t WHERE ID = 4";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(QueryDBF(*connection, byKey), (Rows{{"note 4"}}));
  // Renamed under another spelling: found again.
  std::filesystem::rename(folder / "t.fpt", folder / "T.Fpt");
  std::filesystem::rename(folder / "t.cdx", folder / "T.cDx");
  EXPECT_EQ(QueryDBF(*connection, byKey), (Rows{{"note 4"}}));
  // Removed: the statement fails on it; back under yet another spelling, found once more.
  std::filesystem::rename(folder / "T.cDx", folder / "saved");
  const std::string error = MessageOf([&] { QueryDBF(*connection, byKey); });
  EXPECT_NE(error.find(".CDX"), std::string::npos) << error;
  std::filesystem::rename(folder / "saved", folder / "t.cdx");
  EXPECT_EQ(QueryDBF(*connection, byKey), (Rows{{"note 4"}}));
  std::filesystem::rename(folder / "T.Fpt", folder / "saved");
  EXPECT_NE(MessageOf([&] { QueryDBF(*connection, byKey); }), "<no exception>");
  std::filesystem::rename(folder / "saved", folder / "t.FPT");
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*), max(NOTE) FROM t WHERE ID > 1"), (Rows{{"4", "note 5"}}));
}

TEST(DBFFolderDatabase, NamesNeverLeaveTheFolder) {
  TempFolder outer;
  std::filesystem::create_directory(outer / "db");
  std::filesystem::create_directory(outer / "db/sub");
  const std::string folder = outer / "db";
  WriteSmallTable(outer, "x.dbf", 5);
  WriteSmallTable(outer, "y.dbf", 5);
  std::ofstream(folder + "/sub/z.dbf", std::ios::binary) << testing::SmallTableBytes(5);
  std::filesystem::create_symlink(outer / "x.dbf", folder + "/link.dbf");
  auto connection = ConnectDBF(folder);
  const std::vector<std::string> statements = {
      "SELECT * FROM \"../x\"",         "SELECT * FROM [../y]",          "SELECT * FROM [sub/z]",
      "SELECT * FROM \"" + outer.Path() + "/x\"", "SELECT * FROM \"..\"",  "SELECT * FROM \"a\\b\"",
  };
  for (const std::string& sql : statements) {
    const std::string error = MessageOf([&] { QueryDBF(*connection, sql); });
    EXPECT_NE(error.find("no such table"), std::string::npos) << sql << ": " << error;
  }
  // A name with NUL reaches the folder database only as far as the NUL; it is refused too.
  EXPECT_EQ(connection->GetDatabase()->FindOrAddTable(std::string("x\0y", 3)), nullptr);
  EXPECT_EQ(connection->GetDatabase()->FindOrAddTable("../x"), nullptr);
  // The link out of the folder is no table of it, and a statement naming it says why.
  EXPECT_NE(MessageOf([&] { connection->GetDatabase()->FindOrAddTable("link"); })
                .find("The table file link.dbf is a symbolic link"),
            std::string::npos);
  EXPECT_NE(MessageOf([&] { QueryDBF(*connection, "SELECT * FROM link"); }).find("link.dbf is a symbolic link"),
            std::string::npos);
  EXPECT_EQ(TableNames(*connection), std::vector<std::string>{});
}

// A folder of five tables whose third has a header the engine refuses.
void WriteFiveTablesWithABrokenThird(const TempFolder& folder) {
  for (const char* name : {"t1.dbf", "t2.dbf", "t4.dbf", "t5.dbf"}) WriteSmallTable(folder, name, 2);
  folder.Write("t3.dbf", std::string("\x03\x7C\x05\x06", 4) + std::string(28, '\xFF'));
}

TEST(DBFFolderDatabase, BrokenTables) {
  TempFolder folder;
  WriteFiveTablesWithABrokenThird(folder);
  const std::string brokenError = "Invalid header size (65535): " + folder / "t3.dbf";
  // The connect opens no table: the broken one fails what names it, and then leaves the list.
  {
    auto connection = ConnectDBF(folder.Path());
    EXPECT_EQ(TableNames(*connection), (std::vector<std::string>{"T1", "T2", "T3", "T4", "T5"}));
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t5"), (Rows{{"2"}}));
    EXPECT_EQ(MessageOf([&] { QueryDBF(*connection, "SELECT * FROM t3"); }), brokenError);
    EXPECT_EQ(TableNames(*connection), (std::vector<std::string>{"T1", "T2", "T4", "T5"}));
    EXPECT_EQ(MessageOf([&] { QueryDBF(*connection, "SELECT * FROM t1 JOIN t3 ON t1.ID = t3.ID"); }), brokenError);
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t1 JOIN t2 ON t1.ID = t2.ID"), (Rows{{"2"}}));
  }
  for (const bool ignore : {false, true}) {
    const auto columns = [&](TDBFConnection& connection, const std::string& table) {
      std::unique_ptr<TCRMetaData> metaData = connection.GetMetaDataClass().Create();
      TStrValueStringList restrictions;
      if (!table.empty()) restrictions.Add("TABLE_NAME", table);
      return testing::RowTexts(*metaData->GetMetaData(&connection, nullptr, "Columns", restrictions)).size();
    };
    // Named, the broken table fails the metadata call either way.
    auto naming = ConnectDBF(folder.Path(), ignore ? "IgnoreBrokenTables=True" : "");
    EXPECT_EQ(columns(*naming, "t5"), 4u);
    EXPECT_EQ(MessageOf([&] { columns(*naming, "t3"); }), brokenError) << ignore;
    // A call over the whole folder fails too, unless IgnoreBrokenTables leaves the table out.
    auto connection = ConnectDBF(folder.Path(), ignore ? "IgnoreBrokenTables=True" : "");
    if (ignore) {
      EXPECT_EQ(columns(*connection, ""), 16u);
    } else {
      EXPECT_EQ(MessageOf([&] { columns(*connection, ""); }), brokenError);
    }
    EXPECT_EQ(TableNames(*connection), (std::vector<std::string>{"T1", "T2", "T4", "T5"})) << ignore;
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t5"), (Rows{{"2"}}));
    EXPECT_EQ(MessageOf([&] { QueryDBF(*connection, "SELECT * FROM t3"); }), brokenError);
  }
}

TEST(DBFFolderDatabase, FilesDifferingOnlyInCase) {
  TempFolder folder;
  WriteSmallTable(folder, "a.dbf", 1, "lower");
  WriteSmallTable(folder, "A.DBF", 1, "upper");
  auto connection = testing::MakeDBFConnection("Database=\"" + folder.Path() + "\"");
  const std::string error = MessageOf([&] { connection->Connect(""); });
  // Both files and the folder are named, each once, the folder in quotes of its own.
  for (const std::string& part : {std::string("a.dbf"), std::string("A.DBF"), "\"" + folder.Path() + "/\" both"})
    EXPECT_NE(error.find(part), std::string::npos) << error;
  EXPECT_NE(error.find("both name the table A (names that differ only in letter case"), std::string::npos) << error;
  EXPECT_FALSE(connection->GetConnected());
  auto ignoring = ConnectDBF(folder.Path(), "IgnoreBrokenTables=True");
  EXPECT_EQ(TableNames(*ignoring), (std::vector<std::string>{"A"}));
  const Rows rows = QueryDBF(*ignoring, "SELECT NAME FROM a");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0][0] == "lower1" || rows[0][0] == "upper1") << rows[0][0];
}

}  // namespace
}  // namespace zbx

namespace zbx {
namespace {

int64_t IntProp(TCRConnection& connection, TPropId prop) {
  Variant value;
  connection.GetProp(prop, value);
  return VarToInt64(value);
}

bool BoolProp(TCRConnection& connection, TPropId prop) {
  Variant value;
  connection.GetProp(prop, value);
  return VarToBoolean(value);
}

TEST(DBFConnection, ConnectionStringParameters) {
  struct Case {
    const char* text;
    int64_t format, mode, codePage, identifierCase;
  };
  const Case cases[] = {
      {"", dfAuto, cmShared, dpDefault, icOriginal},
      {"DBFFormat=dBaseIV", dfdBaseIV, cmShared, dpDefault, icOriginal},
      {"DBF Format=dfdBaseIV", dfdBaseIV, cmShared, dpDefault, icOriginal},
      {"dbf format=DBASEIV;connect mode=exclusive", dfdBaseIV, cmExclusive, dpDefault, icOriginal},
      {"ConnectMode=cmUnsafe;Code Page=CyrillicDOS;Identifier Case=icLower", dfAuto, cmUnsafe, dpCyrillicDOS, icLower},
      {"CodePage=dpUTF8;IdentifierCase=Upper;DBFFormat=VisualFoxPro", dfVisualFoxPro, cmShared, dpUTF8, icUpper},
  };
  for (const Case& c : cases) {
    auto connection = testing::MakeDBFConnection(c.text);
    EXPECT_EQ(IntProp(*connection, prDBFFormat), c.format) << c.text;
    EXPECT_EQ(IntProp(*connection, prConnectMode), c.mode) << c.text;
    EXPECT_EQ(IntProp(*connection, prCodePage), c.codePage) << c.text;
    EXPECT_EQ(IntProp(*connection, prIdentifierCase), c.identifierCase) << c.text;
  }
  // The alias of Database, and the Boolean defaults (UseFileCodepage is on).
  auto connection = testing::MakeDBFConnection("Host=/data/x;Ignore Data Errors=True");
  EXPECT_EQ(connection->Database, "/data/x");
  EXPECT_TRUE(connection->Options.IgnoreDataErrors);
  EXPECT_TRUE(connection->Options.UseFileCodepage);
  EXPECT_FALSE(connection->Options.IgnoreBrokenTables);
  // The builder writes back what differs from its defaults.
  EXPECT_EQ(connection->CreateConnectionStringBuilder()->GetConnectionString(),
            "Database=/data/x;IgnoreDataErrors=True");
  // A new connection object (no connection string) starts with dBase VII.
  std::unique_ptr<TCRConnection> plain = TDBFConnectionClass::Instance().Create();
  EXPECT_EQ(IntProp(*plain, prDBFFormat), dfdBaseVII);
}

TEST(DBFConnection, UnknownEnumerationValuesAreRefused) {
  for (const char* text : {"DBFFormat=dBase3", "ConnectMode=Exclusiv", "IndexOnReading=ikRemote", "CodePage=866"}) {
    auto connection = testing::MakeDBFConnection("");
    const std::string error = MessageOf([&] { connection->CreateConnectionStringBuilder()->SetConnectionString(text); });
    const std::string name = std::string(text).substr(0, std::string(text).find('='));
    EXPECT_NE(error.find("Invalid connection parameter or value"), std::string::npos) << text << ": " << error;
    EXPECT_NE(error.find(name), std::string::npos) << text << ": " << error;
  }
  auto connection = testing::MakeDBFConnection("");
  EXPECT_EQ(MessageOf([&] { connection->SetProp(prDBFFormat, Variant::FromInteger(10)); }),
            "Invalid value 10 for DBFFormat");
  EXPECT_EQ(IntProp(*connection, prDBFFormat), dfAuto);
}

TEST(DBFConnection, OptionsThatReadTheFolderAgainDisconnect) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 1);
  auto connection = ConnectDBF(folder.Path(), "DBFFormat=dBaseIII");
  struct Case {
    TPropId prop;
    Variant value;
    bool staysConnected;
  };
  const Case cases[] = {
      {prDBFFormat, Variant::FromInteger(dfdBaseIII), true},
      {prCodePage, Variant::FromInteger(dpCyrillicDOS), true},
      {prAllFieldsAsNullable, Variant::FromBoolean(true), true},
      {prUseFileCodepage, Variant::FromBoolean(false), true},
      {prUseUnicode, Variant::FromBoolean(true), true},
      {prDBFTag, Variant::FromAnsiString("kept"), true},
      {prConnectMode, Variant::FromInteger(cmShared), true},
      {prDBFFormat, Variant::FromInteger(dfdBaseIV), false},
      {prConnectMode, Variant::FromInteger(cmExclusive), false},
      {prIndexOnReading, Variant::FromInteger(ikLocal), false},
      {prIgnoreDataErrors, Variant::FromBoolean(true), false},
      {prIgnoreMetadataErrors, Variant::FromBoolean(true), false},
      {prIgnoreBrokenTables, Variant::FromBoolean(true), false},
      {prIdentifierCase, Variant::FromInteger(icUpper), false},
  };
  for (const Case& c : cases) {
    connection->Connect("");
    ASSERT_TRUE(connection->GetConnected());
    connection->SetProp(c.prop, c.value);
    EXPECT_EQ(connection->GetConnected(), c.staysConnected) << c.prop;
    Variant stored;
    connection->GetProp(c.prop, stored);
    EXPECT_EQ(VarToAnsiText(stored), VarToAnsiText(c.value)) << c.prop;
  }
  connection->Connect("");
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"1"}}));
}

TEST(DBFConnection, Properties) {
  auto first = testing::MakeDBFConnection("");
  auto second = testing::MakeDBFConnection("");
  EXPECT_EQ(IntProp(*first, prMaxStringSize), 254);
  first->SetProp(prIgnoreIndexErrors, Variant::FromBoolean(true));
  EXPECT_TRUE(BoolProp(*second, prIgnoreIndexErrors));
  second->SetProp(prIgnoreIndexErrors, Variant::FromBoolean(false));
  EXPECT_FALSE(BoolProp(*first, prIgnoreIndexErrors));
  EXPECT_EQ(first->GetServerVersion(), "Direct access");
  EXPECT_EQ(first->GetServerVersionFull(), "Direct access");
  EXPECT_EQ(first->GetClientVersion(), "Direct access");
  EXPECT_THROW(first->SetProp(-12345, Variant::FromInteger(1)), Exception);
}

TEST(DBFConnection, DirectModeOnly) {
  TempFolder folder;
  std::unique_ptr<TCRConnection> made = TDBFConnectionClass::Instance().Create();
  auto& connection = static_cast<TDBFConnection&>(*made);
  connection.SetProp(prDatabase, Variant::FromAnsiString(folder.Path()));
  const std::string nonDirect = "Non-Direct Mode is not supported";
  EXPECT_EQ(connection.GetServerVersion(), "");
  EXPECT_EQ(MessageOf([&] { connection.GetCommandClass(); }), nonDirect);
  EXPECT_EQ(MessageOf([&] { connection.GetRecordSetClass(); }), nonDirect);
  EXPECT_EQ(MessageOf([&] { connection.GetMetaDataClass(); }), nonDirect);
  EXPECT_EQ(MessageOf([&] { connection.GetLoaderClass(); }), nonDirect);
  // Without Direct, Connect only stamps the connection: no database is opened.
  connection.Connect("");
  EXPECT_FALSE(connection.GetConnected());
  EXPECT_EQ(connection.GetConnectorIfAny(), nullptr);
  for (const bool direct : {false, true}) {
    if (direct) connection.SetProp(prDBFDirect, Variant::FromBoolean(true));
    EXPECT_EQ(MessageOf([&] { connection.SetProp(prDBFDirect, Variant::FromBoolean(false)); }), nonDirect);
    EXPECT_EQ(BoolProp(connection, prDBFDirect), direct);
  }
  EXPECT_NO_THROW(connection.GetCommandClass());
}

TEST(DBFConnection, ConnectTwiceReadsTheFolderOnce) {
  TempFolder folder;
  WriteSmallTable(folder, "a.dbf", 1);
  auto connection = ConnectDBF(folder.Path());
  TDBFDatabase* database = connection->GetDatabase();
  WriteSmallTable(folder, "b.dbf", 1);
  connection->Connect("");
  EXPECT_EQ(connection->GetDatabase(), database);
  EXPECT_EQ(TableNames(*connection), (std::vector<std::string>{"A"}));
  // Connected again after a disconnect, the folder is read anew.
  connection->Disconnect();
  connection->Connect("");
  EXPECT_EQ(TableNames(*connection), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace zbx

namespace zbx {
namespace {

TEST(DBFDirectRecordSet, PropertiesAndOptions) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 2);
  auto connection = ConnectDBF(folder.Path());
  auto recordSet = testing::MakeDBFRecordSet(*connection, "SELECT NAME FROM t ORDER BY ID");
  Variant value;
  ASSERT_TRUE(recordSet->GetProp(prReserved92, value));
  EXPECT_EQ(VarToInt32(value), 0);
  EXPECT_TRUE(recordSet->SetProp(prReserved92, Variant::FromInteger(7)));
  recordSet->GetProp(prReserved92, value);
  EXPECT_EQ(VarToInt32(value), 0);
  recordSet->GetProp(prDetectTypesFromValues, value);
  EXPECT_TRUE(VarToBoolean(value));
  EXPECT_NE(dynamic_cast<TDBFDirectCommand*>(recordSet->GetCommand()), nullptr);
  EXPECT_EQ(recordSet->DBFConnection, connection.get());
  // SQL runs in the connection's virtual connection.
  EXPECT_EQ(recordSet->GetConnection(), &connection->GetVirtualConnection());
  recordSet->Open();
  EXPECT_EQ(testing::RowTexts(*recordSet), (Rows{{"row1"}, {"row2"}}));
}

// Reopen in cmShared reads the header again; in cmExclusive the table stays as it was opened.
TEST(DBFDirectRecordSet, ReopenReadsTheHeaderAgainOutsideExclusiveMode) {
  for (const bool exclusive : {false, true}) {
    TempFolder folder;
    WriteSmallTable(folder, "t.dbf", 2);
    auto connection = ConnectDBF(folder.Path(), exclusive ? "ConnectMode=Exclusive" : "");
    auto recordSet = testing::MakeDBFRecordSet(*connection, "SELECT count(*) FROM t");
    recordSet->Open();
    EXPECT_EQ(testing::RowTexts(*recordSet), (Rows{{"2"}}));
    if (exclusive) {
      // Nobody else may open the files: the same bytes written past the lock.
      WriteSmallTable(folder, "t.dbf", 3);
    } else {
      auto other = ConnectDBF(folder.Path());
      ExecDBF(*other, "INSERT INTO t (ID, NAME) VALUES (3, 'other')");
    }
    recordSet->Reopen();
    EXPECT_EQ(testing::RowTexts(*recordSet), (Rows{{exclusive ? "2" : "3"}})) << exclusive;
  }
}

// Each statement sees the fields another connection left since the last one: a query whose
// result needs no record (the table never opened) asks to be prepared again, and a statement
// written for the new fields prepares with them.
TEST(DBFDirectCommand, StatementsSeeTheFieldsAnotherConnectionLeft) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 2);
  auto connection = ConnectDBF(folder.Path());
  auto other = ConnectDBF(folder.Path());
  auto empty = testing::MakeDBFRecordSet(*connection, "SELECT * FROM t WHERE 0");
  empty->Open();
  const int32_t fields = empty->Fields->Count();
  empty->Close();
  ExecDBF(*other, "ALTER TABLE t ADD Z NUMERIC(3)");
  const std::string error = MessageOf([&] { empty->Open(); });
  EXPECT_NE(error.find("were changed by another program"), std::string::npos) << error;
  empty->Close();
  empty->UnPrepare();
  empty->Open();
  EXPECT_EQ(empty->Fields->Count(), fields + 1);
  empty->Close();
  ExecDBF(*other, "ALTER TABLE t DROP Z");
  EXPECT_EQ(ExecDBF(*connection, "INSERT INTO t VALUES (3, 'three', 4.25, 1)"), 1);
  ExecDBF(*other, "ALTER TABLE t ADD Y NUMERIC(3)");
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(Y), count(*) FROM t"), (Rows{{"0", "3"}}));
}

TEST(DBFDirectCommand, RunsSQLInTheVirtualConnection) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 2);
  auto connection = ConnectDBF(folder.Path());
  EXPECT_EQ(ExecDBF(*connection, "INSERT INTO t (ID, NAME, AMOUNT, FLAG) VALUES (3, 'three', 4.25, 1)"), 1);
  EXPECT_EQ(connection->GetVirtualConnection().LastInsertId, 3);
  EXPECT_EQ(ExecDBF(*connection, "UPDATE t SET NAME = 'second' WHERE ID = 2"), 1);
  EXPECT_EQ(ExecDBF(*connection, "DELETE FROM t WHERE ID = 1"), 1);
  EXPECT_EQ(QueryDBF(*connection, "SELECT ID, NAME, AMOUNT, FLAG FROM t ORDER BY ID"),
            (Rows{{"2", "second", "3", "False"}, {"3", "three", "4.25", "True"}}));
  // A second connection reads what the first wrote (the files are closed after each statement).
  auto other = ConnectDBF(folder.Path());
  EXPECT_EQ(QueryDBF(*other, "SELECT count(*) FROM t"), (Rows{{"2"}}));
  // A parameter and a statement error.
  std::unique_ptr<TCRCommand> command = connection->GetCommandClass().Create();
  command->SetConnection(connection.get());
  command->SetSQL("SELEC 1");
  const std::string error = MessageOf([&] { command->Execute(); });
  EXPECT_NE(error.find("syntax error"), std::string::npos) << error;
}

}  // namespace
}  // namespace zbx

namespace zbx {
namespace {

class DBFMetaDataTest : public ::testing::Test {
protected:
  void SetUp() override {
    WriteSmallTable(folder, "Customers.dbf", 1);
    WriteSmallTable(folder, "orders.dbf", 1);
  }

  Rows Meta(TDBFConnection& connection, const std::string& kind,
            const std::vector<std::pair<std::string, std::string>>& restrictions = {}) {
    if (!metaData) metaData = connection.GetMetaDataClass().Create();
    TStrValueStringList list;
    for (const auto& [key, value] : restrictions) list.Add(key, value);
    return testing::RowTexts(*metaData->GetMetaData(&connection, nullptr, kind, list));
  }

  TempFolder folder;
  std::unique_ptr<TCRMetaData> metaData;
};

TEST_F(DBFMetaDataTest, KindsAndRestrictions) {
  auto connection = ConnectDBF(folder.Path());
  EXPECT_EQ(Meta(*connection, "MetaDataKinds"),
            (Rows{{"MetaDataKinds"}, {"Restrictions"}, {"Tables"}, {"Columns"}, {"Indexes"}, {"IndexColumns"},
                  {"Constraints"}, {"ConstraintColumns"}}));
  EXPECT_EQ(Meta(*connection, "Restrictions", {{"METAINFO_NAME", "Columns"}}),
            (Rows{{"columns", "TABLE_NAME"}, {"columns", "COLUMN_NAME"}}));
  EXPECT_EQ(Meta(*connection, "Restrictions").size(), 14u);
  for (const char* kind : {"ConstraintColumns", "Procedures", "ProcedureParameters", "Users"})
    EXPECT_EQ(MessageOf([&] { Meta(*connection, kind); }), "Unsupported metadata kind") << kind;
  EXPECT_EQ(MessageOf([&] { Meta(*connection, "Constraints"); }), "TABLE_NAME restriction must be set");
  EXPECT_EQ(MessageOf([&] { Meta(*connection, "Constraints", {{"TABLE_NAME", "  "}}); }),
            "TABLE_NAME restriction must be set");
  EXPECT_EQ(Meta(*connection, "Constraints", {{"TABLE_NAME", "orders"}}), Rows{});
}

TEST_F(DBFMetaDataTest, Tables) {
  const std::string catalog = folder.Path() + "/";
  auto connection = ConnectDBF(folder.Path(), "IdentifierCase=Lower");
  Rows rows = Meta(*connection, "Tables");
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[2] < b[2]; });
  EXPECT_EQ(rows, (Rows{{catalog, "NULL", "customers", "TABLE"}, {catalog, "NULL", "orders", "TABLE"}}));
  auto original = ConnectDBF(folder.Path());
  EXPECT_EQ(Meta(*original, "Tables", {{"TABLE_NAME", " Customers "}}),
            (Rows{{catalog, "NULL", "CUSTOMERS", "TABLE"}}));
  // A restriction is a name, never SQL.
  for (const char* name : {"x' OR '1'='1", "customers\"", "'customers'"})
    EXPECT_EQ(Meta(*original, "Tables", {{"TABLE_NAME", name}}), Rows{}) << name;
}

TEST_F(DBFMetaDataTest, Columns) {
  auto connection = ConnectDBF(folder.Path());
  const std::string catalog = folder.Path() + "/";
  TDBFTable& table = *connection->GetDatabase()->FindTable("CUSTOMERS");
  ASSERT_FALSE(table.Registered);
  EXPECT_EQ(Meta(*connection, "Columns", {{"TABLE_NAME", "customers"}}),
            (Rows{{catalog, "NULL", "CUSTOMERS", "ID", "1", "BIGINT", "8", "NULL", "NULL", "1", "NULL"},
                  {catalog, "NULL", "CUSTOMERS", "NAME", "2", "VARCHAR", "20", "NULL", "NULL", "1", "NULL"},
                  {catalog, "NULL", "CUSTOMERS", "AMOUNT", "3", "NUMERIC", "NULL", "10", "2", "1", "NULL"},
                  {catalog, "NULL", "CUSTOMERS", "FLAG", "4", "BOOLEAN", "NULL", "NULL", "NULL", "1", "NULL"}}));
  ASSERT_TRUE(table.Registered);
  EXPECT_FALSE(table.GetData()->IsOpen());
  // A column restriction; the names cased. (A dBase III field reads blank as NULL: nullable.)
  auto nullable = ConnectDBF(folder.Path(), "AllFieldsAsNullable=True;IdentifierCase=Lower");
  EXPECT_EQ(Meta(*nullable, "Columns", {{"TABLE_NAME", "ORDERS"}, {"COLUMN_NAME", "Amount"}}),
            (Rows{{catalog, "NULL", "orders", "amount", "3", "numeric", "NULL", "10", "2", "1", "NULL"}}));
  // All tables.
  EXPECT_EQ(Meta(*connection, "Columns").size(), 8u);
}

}  // namespace
}  // namespace zbx

namespace zbx {
namespace {

TEST(DBFConnectionTransaction, RollbackUndoesEveryTableInEveryMode) {
  for (const char* mode : {"Shared", "Exclusive", "Unsafe"}) {
    TempFolder folder;
    WriteSmallTable(folder, "t.dbf", 2);
    auto connection = ConnectDBF(folder.Path(), std::string("ConnectMode=") + mode);
    TCRTransaction* transaction = connection->GetInternalTransaction();
    ASSERT_NE(dynamic_cast<TDBFDirectTransaction*>(transaction), nullptr);
    transaction->StartTransaction();
    ExecDBF(*connection, "INSERT INTO t (ID, NAME) VALUES (3, 'new')");
    ExecDBF(*connection, "UPDATE t SET NAME = 'changed' WHERE ID = 1");
    // A table first named inside the transaction joins it.
    WriteSmallTable(folder, "late.dbf", 2, "late");
    ExecDBF(*connection, "DELETE FROM late WHERE ID = 2");
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM late"), (Rows{{"1"}})) << mode;
    transaction->Rollback();
    EXPECT_EQ(QueryDBF(*connection, "SELECT ID, NAME FROM t ORDER BY ID"), (Rows{{"1", "row1"}, {"2", "row2"}}))
        << mode;
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM late"), (Rows{{"2"}})) << mode;
  }
}

// A transaction left open (the connection's own, or a transaction object's that holds the
// connection) is rolled back when the connection disconnects or is destroyed, in every mode; a
// later Rollback has nothing left to undo. Before, the tables went with their undo logs and the
// changes stayed.
TEST(DBFConnectionTransaction, DisconnectAndDestructionRollBackAnOpenTransaction) {
  for (const char* mode : {"Shared", "Exclusive", "Unsafe"}) {
    for (const bool destroy : {false, true}) {
      for (const bool own : {true, false}) {
        SCOPED_TRACE(std::string(mode) + (destroy ? " destroyed" : " disconnected") + (own ? " own" : " object"));
        TempFolder folder;
        WriteSmallTable(folder, "t.dbf", 2);
        auto connection = ConnectDBF(folder.Path(), std::string("ConnectMode=") + mode);
        std::unique_ptr<TCRTransaction> object;
        TCRTransaction* transaction = connection->GetInternalTransaction();
        if (!own) {
          object = std::make_unique<TDBFDirectTransaction>();
          object->AddConnection(connection.get());
          transaction = object.get();
          // The object's walk takes the tables registered when it starts.
          QueryDBF(*connection, "SELECT count(*) FROM t");
        }
        transaction->StartTransaction();
        ExecDBF(*connection, "INSERT INTO t (ID, NAME) VALUES (3, 'new')");
        ExecDBF(*connection, "UPDATE t SET NAME = 'changed' WHERE ID = 1");
        if (destroy) {
          if (object) object->RemoveConnection(connection.get());
          connection.reset();
        } else {
          connection->Disconnect();
          EXPECT_FALSE(connection->GetConnected());
          transaction->Rollback();
        }
        auto reader = ConnectDBF(folder.Path());
        EXPECT_EQ(QueryDBF(*reader, "SELECT ID, NAME FROM t ORDER BY ID"), (Rows{{"1", "row1"}, {"2", "row2"}}));
      }
    }
  }
}

// A disconnect whose rollback cannot write a table (another program holds it) is refused: the
// connection stays connected with its transaction, and once the table is free a rollback undoes it.
TEST(DBFConnectionTransaction, DisconnectThatCannotRollBackIsRefused) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 2);
  auto connection = ConnectDBF(folder.Path());
  TCRTransaction* transaction = connection->GetInternalTransaction();
  transaction->StartTransaction();
  ExecDBF(*connection, "UPDATE t SET NAME = 'changed' WHERE ID = 1");
  auto holder = ConnectDBF(folder.Path(), "ConnectMode=Exclusive");
  QueryDBF(*holder, "SELECT count(*) FROM t");
  EXPECT_NE(MessageOf([&] { connection->Disconnect(); }).find("Cannot open file"), std::string::npos);
  EXPECT_TRUE(connection->GetConnected());
  EXPECT_TRUE(transaction->GetInTransaction());
  holder.reset();
  transaction->Rollback();
  EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 1"), (Rows{{"row1"}}));
}

constexpr const char* kTablesInAnotherTransaction =
    "A connection of the transaction has its tables in another transaction: a DBF connection's tables are in one "
    "transaction at a time";

// A connection's tables are in one transaction at a time. Whichever of the connection's own
// transaction and a transaction object holds them, another's start is refused, and so is a commit
// of a transaction that was not started; a rollback of one that was not started touches nothing. A
// table first named during the transaction joins the one that holds the tables, and its rollback
// undoes every change of it.
TEST(DBFConnectionTransaction, OneTransactionHoldsTheTablesAtATime) {
  enum Step { kStart, kCommit, kRollback };
  const struct {
    const char* name;
    bool firstOwn;   // the connection's own transaction holds the tables, else object A
    int second;      // 0 the own transaction, 1 object A, 2 object B
    Step step;
  } cases[] = {
      {"own, then an object starts", true, 1, kStart},
      {"an object, then the own starts", false, 0, kStart},
      {"an object, then another object starts", false, 2, kStart},
      {"own, then an object never started commits", true, 1, kCommit},
      {"an object, then the own never started commits", false, 0, kCommit},
      {"own, then an object never started rolls back", true, 1, kRollback},
      {"an object, then the own never started rolls back", false, 0, kRollback},
  };
  for (const char* mode : {"Shared", "Exclusive"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode) + ": " + c.name);
      TempFolder folder;
      WriteSmallTable(folder, "t.dbf", 5);
      auto connection = ConnectDBF(folder.Path(), std::string("ConnectMode=") + mode);
      EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"5"}}));
      TDBFDirectTransaction a, b;
      a.AddConnection(connection.get());
      b.AddConnection(connection.get());
      TCRTransaction* transactions[] = {connection->GetInternalTransaction(), &a, &b};
      TCRTransaction& first = *transactions[c.firstOwn ? 0 : 1];
      TCRTransaction& second = *transactions[c.second];

      first.StartTransaction();
      ExecDBF(*connection, "UPDATE t SET NAME = 'first' WHERE ID = 1");
      WriteSmallTable(folder, "late.dbf", 2, "late");
      ExecDBF(*connection, "DELETE FROM late WHERE ID = 2");
      switch (c.step) {
        case kStart:
          EXPECT_EQ(MessageOf([&] { second.StartTransaction(); }), kTablesInAnotherTransaction);
          break;
        case kCommit:
          EXPECT_EQ(MessageOf([&] { second.Commit(); }), "Can't perform operation on inactive transaction");
          break;
        case kRollback:
          second.Rollback();
          EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 1"), (Rows{{"first"}}));
          break;
      }
      EXPECT_FALSE(second.GetInTransaction());
      EXPECT_TRUE(first.GetInTransaction());
      ExecDBF(*connection, "UPDATE t SET NAME = 'again' WHERE ID = 2");
      first.Rollback();
      EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID <= 2 ORDER BY ID"), (Rows{{"row1"}, {"row2"}}));
      EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM late"), (Rows{{"2"}}));

      // The tables are free again: the second transaction takes them.
      second.StartTransaction();
      ExecDBF(*connection, "UPDATE t SET NAME = 'second' WHERE ID = 3");
      second.Rollback();
      EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 3"), (Rows{{"row3"}}));
    }
  }
}

// A transaction object lists a connection that is destroyed, given back to its pool (below) or
// removed from its list: the connection leaves it, its tables rolled back first. The object then
// has nothing to roll back and nothing to commit. An object destroyed while it holds the tables
// rolls them back, and the connection's own transaction may start then.
TEST(DBFConnectionTransaction, AConnectionLeavesTheTransactionObjectsThatListIt) {
  for (const char* mode : {"Shared", "Exclusive"}) {
    for (const bool destroy : {true, false}) {
      SCOPED_TRACE(std::string(mode) + (destroy ? ": destroyed" : ": removed"));
      TempFolder folder;
      WriteSmallTable(folder, "t.dbf", 5);
      auto connection = ConnectDBF(folder.Path(), std::string("ConnectMode=") + mode);
      EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"5"}}));
      TDBFDirectTransaction object;
      object.AddConnection(connection.get());
      object.StartTransaction();
      ExecDBF(*connection, "UPDATE t SET NAME = 'object' WHERE ID = 1");
      if (destroy)
        connection.reset();
      else
        EXPECT_TRUE(object.RemoveConnection(connection.get()));
      EXPECT_EQ(object.Connections.Count(), 0);
      EXPECT_FALSE(object.GetInTransaction());
      object.Rollback();
      EXPECT_EQ(MessageOf([&] { object.Commit(); }), "Can't perform operation on inactive transaction");
      if (destroy) {
        EXPECT_EQ(QueryDBF(*ConnectDBF(folder.Path()), "SELECT NAME FROM t WHERE ID = 1"), (Rows{{"row1"}}));
      } else {
        EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 1"), (Rows{{"row1"}}));
        TCRTransaction* own = connection->GetInternalTransaction();
        own->StartTransaction();
        ExecDBF(*connection, "UPDATE t SET NAME = 'own' WHERE ID = 2");
        own->Rollback();
        EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 2"), (Rows{{"row2"}}));
      }
    }

    SCOPED_TRACE(std::string(mode) + ": the object destroyed");
    TempFolder folder;
    WriteSmallTable(folder, "t.dbf", 5);
    auto connection = ConnectDBF(folder.Path(), std::string("ConnectMode=") + mode);
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"5"}}));
    auto object = std::make_unique<TDBFDirectTransaction>();
    object->AddConnection(connection.get());
    object->StartTransaction();
    ExecDBF(*connection, "UPDATE t SET NAME = 'object' WHERE ID = 1");
    object.reset();
    EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 1"), (Rows{{"row1"}}));
    TCRTransaction* own = connection->GetInternalTransaction();
    own->StartTransaction();
    ExecDBF(*connection, "UPDATE t SET NAME = 'own' WHERE ID = 2");
    own->Rollback();
    EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 2"), (Rows{{"row2"}}));
  }
}

// A disconnect while a record set is in the middle of its rows succeeds and ends that read (as a
// SQLite connection's does), where it raised "database table is locked" and disconnected all the
// same; a command or record set used after its connection was destroyed raises.
TEST(DBFConnection, DisconnectEndsAReadAndOutlivedObjectsRaise) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 40);
  auto connection = ConnectDBF(folder.Path());
  auto recordSet = testing::MakeDBFRecordSet(*connection, "SELECT ID FROM t");
  recordSet->SetProp(prFetchRows, Variant::FromInteger(5));
  recordSet->Open();
  TDataHelper helper(recordSet.get());
  helper.AllocBuffer();
  ASSERT_TRUE(helper.NextRecord());
  connection->Disconnect();
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_NE(MessageOf([&] {
              while (helper.NextRecord()) {
              }
            }).find("disconnected"),
            std::string::npos);
  recordSet->Close();
  connection->Connect("");
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"40"}}));

  for (const bool prepared : {false, true}) {
    std::unique_ptr<TCRCommand> command = connection->GetCommandClass().Create();
    command->SetConnection(connection.get());
    command->SetSQL("UPDATE t SET NAME = 'x' WHERE ID = 1");
    if (prepared) command->Prepare();
    auto reader = testing::MakeDBFRecordSet(*connection, "SELECT ID FROM t");
    auto gone = std::move(connection);
    gone.reset();
    EXPECT_EQ(MessageOf([&] { command->Execute(); }), "Connection is not defined") << prepared;
    EXPECT_FALSE(MessageOf([&] { reader->Open(); }).empty());
    connection = ConnectDBF(folder.Path());
  }
}

// The transaction undoes the tables' changes only: while it is active, a statement that changes an
// attached SQLite database fails and leaves it as it was; after its end such a statement runs.
TEST(DBFConnectionTransaction, AttachedDatabasesAreNotChangedInside) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 2);
  const std::string side = folder / "side.db";
  const auto sideRows = [&] {
    sqlite3* db = nullptr;
    std::string rows;
    sqlite3_open_v2(side.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS s(a); SELECT group_concat(a) FROM s",
                 [](void* out, int, char** values, char**) {
                   *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
                   return 0;
                 },
                 &rows, nullptr);
    sqlite3_close(db);
    return rows;
  };
  EXPECT_EQ(sideRows(), "");
  auto connection = ConnectDBF(folder.Path());
  ExecDBF(*connection, "ATTACH '" + side + "' AS e");
  ExecDBF(*connection, "INSERT INTO e.s VALUES (1)");
  TCRTransaction* transaction = connection->GetInternalTransaction();
  transaction->StartTransaction();
  ExecDBF(*connection, "INSERT INTO t (ID, NAME) VALUES (3, 'new')");
  for (const char* change : {"INSERT INTO e.s VALUES (2)", "UPDATE e.s SET a = 2", "DELETE FROM e.s"}) {
    EXPECT_EQ(MessageOf([&] { ExecDBF(*connection, change); }),
              "Changes to the database \"e\" cannot be part of the transaction, which undoes those of the DBF tables "
              "only: make them outside a transaction (with autocommit on)")
        << change;
    EXPECT_EQ(sideRows(), "1") << change;
  }
  transaction->Rollback();
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"2"}}));
  ExecDBF(*connection, "UPDATE e.s SET a = 2");
  EXPECT_EQ(sideRows(), "2");
}

// Roads to an attached database that its commit does not show the transaction (PRAGMA rekey,
// which writes through a connection of its own; VACUUM, which commits the file it rewrites itself)
// and names SQLite keeps apart from the connection's own schemas (an empty one, one holding
// brackets, the folder schema's name with the quotes in it): each change fails inside the
// transaction, and the file is as before, also after the rollback.
TEST(DBFConnectionTransaction, NoRoadChangesAnAttachedDatabaseInside) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 2);
  auto connection = ConnectDBF(folder.Path());
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"2"}}));
  // The folder's schema, which the connection attached for its tables.
  const Rows schemas = QueryDBF(*connection, "SELECT name FROM pragma_database_list WHERE seq >= 2");
  ASSERT_EQ(schemas.size(), 1u);
  const std::string own = schemas[0][0];
  const auto quoted = [](const std::string& name) {
    std::string out = "\"";
    for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  struct Case {
    std::string name;  // SQLite's name of the attached file
    const char* key;   // the file's key, or nullptr
    std::vector<std::string> changes;  // "%" stands for the quoted name
  };
  const Case cases[] = {
      {"", nullptr, {"INSERT INTO %.s VALUES (2)", "UPDATE %.s SET a = 2"}},
      {"[]", nullptr, {"INSERT INTO %.s VALUES (2)"}},
      {"\"" + own + "\"", nullptr, {"INSERT INTO %.s VALUES (2)", "DELETE FROM %.s"}},
      {"e", nullptr, {"PRAGMA %.page_size = 8192; VACUUM %", "PRAGMA %.auto_vacuum = FULL; VACUUM %"}},
      {"e", "k", {"PRAGMA %.rekey = 'k2'", "PRAGMA %.rekey = ''", "PRAGMA %.HexReKey = '6b32'", "VACUUM %"}},
      {"", "k", {"PRAGMA %.rekey = 'k2'"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty file: the connection creates no database files.
    const std::string side = folder.Write("side" + std::to_string(++n) + ".db", "");
    const std::string name = quoted(c.name);
    const std::string key = c.key != nullptr ? std::string(" KEY '") + c.key + "'" : "";
    ExecDBF(*connection, "ATTACH '" + side + "' AS x" + key + "; CREATE TABLE x.s(a); INSERT INTO x.s VALUES (1)");
    ExecDBF(*connection, "DETACH x; ATTACH '" + side + "' AS " + name + key);
    const std::string bytes = testing::ReadFile(side);
    TCRTransaction* transaction = connection->GetInternalTransaction();
    transaction->StartTransaction();
    ExecDBF(*connection, "INSERT INTO t (ID, NAME) VALUES (3, 'new')");
    for (std::string change : c.changes) {
      for (size_t at; (at = change.find('%')) != std::string::npos;) change.replace(at, 1, name);
      EXPECT_NE(MessageOf([&] { ExecDBF(*connection, change); })
                    .find("Changes to the database \"" + c.name + "\" cannot be part of the transaction"),
                std::string::npos)
          << change;
      EXPECT_TRUE(testing::ReadFile(side) == bytes) << change;
    }
    if (c.key != nullptr) {
      // The entry points' rekeys take the pragma's road, with SQLite's name of the schema: refused by
      // the connection's guard ("not authorized").
      TSQLiteConnection& lite = connection->GetVirtualConnection();
      sqlite3* db = lite.GetDatabaseHandle();
      for (const std::string key : {"k2", ""}) {
        EXPECT_EQ(lite.API->sqlite3_rekey_v2(db, c.name.c_str(), key.data(), static_cast<int>(key.size())), SQLITE_AUTH)
            << key;
        EXPECT_TRUE(testing::ReadFile(side) == bytes) << key;
      }
    }
    transaction->Rollback();
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"2"}}));
    EXPECT_EQ(QueryDBF(*connection, "SELECT group_concat(a) FROM " + name + ".s"), (Rows{{"1"}}));
    EXPECT_TRUE(testing::ReadFile(side) == bytes);
    ExecDBF(*connection, "DETACH " + name);
  }
  // Outside a transaction the rekey goes through.
  ExecDBF(*connection, "ATTACH '" + folder / "side5.db" + "' AS e KEY 'k'; PRAGMA e.rekey = 'k2'; DETACH e");
  ExecDBF(*connection, "ATTACH '" + folder / "side5.db" + "' AS e KEY 'k2'");
  EXPECT_EQ(QueryDBF(*connection, "SELECT group_concat(a) FROM e.s"), (Rows{{"1"}}));
}

// The schemas the connection attached for its tables cannot be detached: its tables would be gone,
// and a file attached under the name would count as the connection's own.
TEST(DBFConnection, ItsOwnSchemasCannotBeDetached) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 2);
  auto connection = ConnectDBF(folder.Path());
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"2"}}));
  const Rows schemas = QueryDBF(*connection, "SELECT name FROM pragma_database_list WHERE seq >= 2");
  ASSERT_EQ(schemas.size(), 1u);
  std::string upper = schemas[0][0];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& name : {schemas[0][0], upper}) {
    std::string sql = "DETACH DATABASE \"";
    for (const char c : name) sql += c == '"' ? std::string("\"\"") : std::string(1, c);
    EXPECT_EQ(MessageOf([&] { ExecDBF(*connection, sql + "\""); }),
              "The database \"" + name + "\" holds the connection's tables: it cannot be detached");
  }
  // A name known only as the statement runs could be the folder schema's.
  for (const char* sql : {"DETACH (SELECT name FROM pragma_database_list WHERE seq = 2)",
                          "DETACH DATABASE ((SELECT name FROM pragma_database_list WHERE seq = 2) || '')"})
    EXPECT_EQ(MessageOf([&] { ExecDBF(*connection, sql); }),
              "DETACH names its database by a literal on this connection, whose tables a schema of its own holds")
        << sql;
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"2"}}));
  ExecDBF(*connection, "ATTACH ':memory:' AS side; DETACH side");
}

// Pools of DBF connections on the folder their server names.
class TDBFTestPool : public TCRLocalConnectionPool {
public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;
  const TCRConnectionClass& GetConnectorClass() const override { return TDBFConnectionClass::Instance(); }
  void InitConnection(TCRConnection& connection) override {
    TCRLocalConnectionPool::InitConnection(connection);
    auto& dbf = static_cast<TDBFConnection&>(connection);
    dbf.CreateConnectionStringBuilder()->SetConnectionString("Database=\"" + Params->Server + "\";" +
                                                             Params->ConnectionString);
    dbf.SetProp(prDBFDirect, Variant::FromBoolean(true));
  }
};
class TDBFTestManager : public TCRConnectionPoolManager {
public:
  std::unique_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& params) override {
    return std::make_unique<TDBFTestPool>(*this, params);
  }
};
using TDBFTestManagerClass = testing::TIndexedManagerClass<TCRConnectionPoolManagerClass, TDBFTestManager>;
using DBFPool = testing::PoolTest;

// A transaction its user left open is rolled back when the connection goes back to its pool,
// before its files close: the idle connection holds neither the changes nor the files.
// The pool's ReturnConnection is the same road as ReturnToPool.
TEST_F(DBFPool, ATransactionLeftOpenIsRolledBack) {
  for (const bool throughPool : {false, true}) {
    SCOPED_TRACE(throughPool ? "Pool->ReturnConnection" : "ReturnToPool");
    TempFolder folder;
    WriteSmallTable(folder, "t.dbf", 2);
    TCRConnectionParameters params;
    params.Server = folder.Path();
    std::unique_ptr<TCRConnection> c =
        TCRConnectionPoolManager::GetConnection(TDBFTestManagerClass::Instance(), params, nullptr);
    auto& dbf = static_cast<TDBFConnection&>(*c);
    dbf.GetInternalTransaction()->StartTransaction();
    ExecDBF(dbf, "INSERT INTO t (ID, NAME) VALUES (3, 'new')");
    if (throughPool)
      c->Pool->ReturnConnection(c.get());
    else
      c->ReturnToPool();
    c.release();
    auto exclusive = ConnectDBF(folder.Path(), "ConnectMode=Exclusive");
    EXPECT_EQ(QueryDBF(*exclusive, "SELECT count(*) FROM t"), (Rows{{"2"}}));
    exclusive.reset();
    c = TCRConnectionPoolManager::GetConnection(TDBFTestManagerClass::Instance(), params, nullptr);
    EXPECT_TRUE(c->TakenFromPool);
    EXPECT_FALSE(c->GetInternalTransaction()->GetInTransaction());
    c.release()->ReturnToPool();
  }
}

// A give-back whose rollback cannot be written now (another program holds the table) is refused with
// that error: the connection stays its caller's, connected, with its transaction (its own, or the
// rollback a transaction object destroyed meanwhile left it), and once the table is free the
// give-back rolls it back. Before, the pool freed the connection, which let the table go with its
// log: the user's uncommitted change stayed, and nothing said so.
TEST_F(DBFPool, AGiveBackThatCannotRollBackIsRefused) {
  for (const bool object : {false, true}) {
    SCOPED_TRACE(object ? "a transaction object destroyed meanwhile" : "the connection's own transaction");
    TempFolder folder;
    WriteSmallTable(folder, "t.dbf", 2);
    TCRConnectionParameters params;
    params.Server = folder.Path();
    std::unique_ptr<TCRConnection> c =
        TCRConnectionPoolManager::GetConnection(TDBFTestManagerClass::Instance(), params, nullptr);
    auto& dbf = static_cast<TDBFConnection&>(*c);
    auto transaction = std::make_unique<TDBFDirectTransaction>();
    if (object) {
      transaction->AddConnection(c.get());
      transaction->StartTransaction();
    } else {
      dbf.GetInternalTransaction()->StartTransaction();
    }
    ExecDBF(dbf, "UPDATE t SET NAME = 'user A' WHERE ID = 1");
    {
      auto holder = ConnectDBF(folder.Path(), "ConnectMode=Exclusive");
      QueryDBF(*holder, "SELECT count(*) FROM t");
      if (object) transaction.reset();
      EXPECT_NE(MessageOf([&] { c->ReturnToPool(); }).find("Cannot open file"), std::string::npos);
      EXPECT_TRUE(c->GetConnected());
      EXPECT_NE(c->Pool, nullptr);
      EXPECT_TRUE(c->GetInternalTransaction()->GetInTransaction());
    }
    c->ReturnToPool();
    c.release();
    auto reader = ConnectDBF(folder.Path());
    EXPECT_EQ(QueryDBF(*reader, "SELECT NAME FROM t ORDER BY ID"), (Rows{{"row1"}, {"row2"}}));
    reader.reset();
    c = TCRConnectionPoolManager::GetConnection(TDBFTestManagerClass::Instance(), params, nullptr);
    EXPECT_TRUE(c->TakenFromPool);
    EXPECT_FALSE(c->GetInternalTransaction()->GetInTransaction());
    c.release()->ReturnToPool();
  }
}

// What a user set by calling SQLite on the handle of the connection's SQL engine itself (handlers and
// hooks with data of its own, the authorizer, switches) is not handed to the next user, who gets a
// connection that answers as a fresh one does; no handler of the last user runs again.
TEST_F(DBFPool, WhatAUserSetOnTheSQLHandleItselfIsNotHandedOn) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 2);
  TCRConnectionParameters params;
  params.Server = folder.Path();
  const auto take = [&] {
    std::unique_ptr<TCRConnection> c =
        TCRConnectionPoolManager::GetConnection(TDBFTestManagerClass::Instance(), params, nullptr);
    return std::unique_ptr<TDBFConnection>(static_cast<TDBFConnection*>(c.release()));
  };
  const auto handle = [](TDBFConnection& c) { return c.GetVirtualConnection().GetDatabaseHandle(); };
  for (const testing::TRawHandleCase& use : testing::kRawHandleCases) {
    if (use.FileOnly) continue;
    SCOPED_TRACE(use.Name);
    auto c = take();
    EXPECT_EQ(QueryDBF(*c, "SELECT count(*) FROM t"), (Rows{{"2"}}));
    auto data = std::make_unique<testing::TLastUserData>();
    use.Change(handle(*c), data.get());
    c.release()->ReturnToPool();
    data.reset();
    testing::lastUserCalls = 0;
    auto reference = ConnectDBF(folder.Path());
    const std::string expected = testing::ProbeHandle(handle(*reference), use.Probe);
    c = take();
    EXPECT_EQ(testing::ProbeHandle(handle(*c), use.Probe), expected);
    EXPECT_EQ(QueryDBF(*c, "SELECT count(*) FROM t"), (Rows{{"2"}}));
    EXPECT_EQ(testing::lastUserCalls.load(), 0);
    c.release()->ReturnToPool();
  }
}

// A transaction object's transaction left open on a connection given back to its pool is rolled
// back before the files close, and the connection leaves the object: while it idles another
// connection reads none of the change, the next user's transaction takes its tables, and the
// object reaches it no more (its commit is refused and ends nothing of the next user's).
TEST_F(DBFPool, ATransactionObjectLeavesAConnectionGivenBack) {
  for (const char* mode : {"Shared", "Exclusive"}) {
    SCOPED_TRACE(mode);
    TempFolder folder;
    WriteSmallTable(folder, "t.dbf", 5);
    TCRConnectionParameters params;
    params.Server = folder.Path();
    params.ConnectionString = std::string("ConnectMode=") + mode;
    const auto take = [&] {
      std::unique_ptr<TCRConnection> c =
          TCRConnectionPoolManager::GetConnection(TDBFTestManagerClass::Instance(), params, nullptr);
      return std::unique_ptr<TDBFConnection>(static_cast<TDBFConnection*>(c.release()));
    };
    auto c = take();
    EXPECT_EQ(QueryDBF(*c, "SELECT count(*) FROM t"), (Rows{{"5"}}));
    TDBFDirectTransaction object;
    object.AddConnection(c.get());
    object.StartTransaction();
    ExecDBF(*c, "UPDATE t SET NAME = 'user A' WHERE ID = 1");
    c.release()->ReturnToPool();
    EXPECT_EQ(object.Connections.Count(), 0);
    EXPECT_FALSE(object.GetInTransaction());
    auto reader = ConnectDBF(folder.Path());
    EXPECT_EQ(QueryDBF(*reader, "SELECT NAME FROM t WHERE ID = 1"), (Rows{{"row1"}}));
    reader.reset();

    c = take();
    EXPECT_TRUE(c->TakenFromPool);
    TCRTransaction* own = c->GetInternalTransaction();
    own->StartTransaction();
    ExecDBF(*c, "UPDATE t SET NAME = 'user B' WHERE ID = 2");
    EXPECT_EQ(MessageOf([&] { object.Commit(); }), "Can't perform operation on inactive transaction");
    own->Rollback();
    EXPECT_EQ(QueryDBF(*c, "SELECT NAME FROM t WHERE ID <= 2 ORDER BY ID"), (Rows{{"row1"}, {"row2"}}));
    c.release()->ReturnToPool();
  }
}

// A setting its user changed on a pooled connection is not handed to the next user, whether it
// changed while connected or before a reconnect, and whether the open connection takes it as it
// is (what its next tables and statements use) or it disconnects the connection: the connection is
// closed when given back, and the next one gets the settings its connection string gives. Set to
// the value it has, or set back before the give-back, a setting changes nothing and the connection
// stays pooled. Every parameter of the connection string is in the table: IgnoreIndexErrors, the
// process's switch, was handed on (the pooled connection kept true where a fresh one sets false),
// and so were the base's settings.
TEST_F(DBFPool, SettingsOfItsLastUserAreNotHandedOn) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 2);
  std::filesystem::create_directory(folder / "elsewhere");
  TCRConnectionParameters params;
  params.Server = folder.Path();
  const auto take = [&] {
    std::unique_ptr<TCRConnection> c =
        TCRConnectionPoolManager::GetConnection(TDBFTestManagerClass::Instance(), params, nullptr);
    return std::unique_ptr<TDBFConnection>(static_cast<TDBFConnection*>(c.release()));
  };
  // The settings of the base that no GetProp answers are read from their fields.
  const auto read = [](TDBFConnection& c, TPropId prop) {
    switch (prop) {
      case prEnableBCD: return Variant::FromBoolean(c.EnableBCD);
      case prEnableFmtBCD: return Variant::FromBoolean(c.EnableFmtBCD);
      case prConvertEOL: return Variant::FromBoolean(c.ConvertEOL);
      default: break;
    }
    Variant value;
    c.GetProp(prop, value);
    return value;
  };
  const auto text = [&](TDBFConnection& c, TPropId prop) { return VarToAnsiText(read(c, prop)); };
  const struct {
    TPropId prop;
    Variant value;
  } cases[] = {
      // The process's switch, which a connection made of the pool's string sets again.
      {prIgnoreIndexErrors, Variant::FromBoolean(true)},
      // The base's, which reads and writes of values follow.
      {prEnableBCD, Variant::FromBoolean(true)},
      {prEnableFmtBCD, Variant::FromBoolean(true)},
      {prConvertEOL, Variant::FromBoolean(true)},
      {prTimeKind, Variant::FromInteger(tkUTC)},
      {prCodePage, Variant::FromInteger(dpWesternEuropeanDOS)},
      {prAllFieldsAsNullable, Variant::FromBoolean(true)},
      {prUseFileCodepage, Variant::FromBoolean(false)},
      {prDBFTag, Variant::FromAnsiString("last user's tag")},
      {prUseUnicode, Variant::FromBoolean(true)},
      {prDatabase, Variant::FromAnsiString(folder / "elsewhere")},
      // These disconnect the connection: its user connects again.
      {prDBFFormat, Variant::FromInteger(dfVisualFoxPro)},
      {prConnectMode, Variant::FromInteger(cmExclusive)},
      {prIndexOnReading, Variant::FromInteger(ikLocal)},
      {prIgnoreDataErrors, Variant::FromBoolean(true)},
      {prIgnoreMetadataErrors, Variant::FromBoolean(true)},
      {prIgnoreBrokenTables, Variant::FromBoolean(true)},
      {prIdentifierCase, Variant::FromInteger(icLower)},
  };
  // Every parameter of the connection string is in the table.
  {
    auto c = take();
    std::unique_ptr<TConnectionStringBuilder> builder = c->CreateConnectionStringBuilder();
    for (int32_t i = 0; i < builder->ParamCount(); ++i)
      EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                              [&](const auto& setting) { return setting.prop == builder->Param(i).PropId; }))
          << builder->Param(i).Name;
    c.release()->ReturnToPool();
  }
  for (const auto& setting : cases) {
    for (const bool reconnect : {false, true}) {
      SCOPED_TRACE(std::to_string(setting.prop) + (reconnect ? " before a reconnect" : " while connected"));
      auto c = take();
      EXPECT_EQ(QueryDBF(*c, "SELECT count(*) FROM t"), (Rows{{"2"}}));
      const std::string fresh = text(*c, setting.prop);
      ASSERT_NE(fresh, VarToAnsiText(setting.value));
      if (reconnect) c->Disconnect();
      c->SetProp(setting.prop, setting.value);
      c->Connect("");
      c.release()->ReturnToPool();
      c = take();
      EXPECT_FALSE(c->TakenFromPool);
      EXPECT_EQ(text(*c, setting.prop), fresh);
      const Variant same = read(*c, setting.prop);
      c->SetProp(setting.prop, same);
      c.release()->ReturnToPool();
      c = take();
      EXPECT_TRUE(c->TakenFromPool);
      // Changed and set back across a reconnect, it is as the pool opened it.
      c->SetProp(setting.prop, setting.value);
      c->Connect("");
      c->Disconnect();
      c->SetProp(setting.prop, same);
      c->Connect("");
      c.release()->ReturnToPool();
      c = take();
      EXPECT_TRUE(c->TakenFromPool);
      c.release()->ReturnToPool();
    }
  }
}

// A handler that an UPDATE runs cannot end or start the transaction under it (a rollback
// replayed the undo logs of the tables the statement was changing); the statement goes on, and
// the transaction ends as its caller says.
TEST(DBFConnectionTransaction, AHandlerCannotEndOrStartTheTransaction) {
  for (const char* call : {"commit", "roll back", "start a transaction"}) {
    SCOPED_TRACE(call);
    TempFolder folder;
    WriteSmallTable(folder, "t.dbf", 3);
    auto connection = ConnectDBF(folder.Path());
    TCRTransaction* transaction = connection->GetInternalTransaction();
    const bool start = std::string(call) == "start a transaction";
    if (!start) transaction->StartTransaction();
    std::string seen;
    connection->GetVirtualConnection().GetFunctionManager().RegisterFunction(
        "TX", 1, [&](TLiteFunctionArgs args, Variant& result) {
          seen = MessageOf([&] {
            if (start)
              transaction->StartTransaction();
            else if (std::string(call) == "commit")
              transaction->Commit();
            else
              transaction->Rollback();
          });
          result = Variant::FromAnsiString(VarToAnsiText(args[0]) + "!");
        });
    EXPECT_EQ(ExecDBF(*connection, "UPDATE t SET NAME = TX(NAME)"), 3);
    EXPECT_EQ(seen, "The connection cannot " + std::string(call) + " while one of its statements runs a handler");
    EXPECT_EQ(transaction->GetInTransaction(), !start);
    if (!start) transaction->Rollback();
    EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 2"), (Rows{{start ? "row2!" : "row2"}}));
  }
}

TEST(DBFConnectionTransaction, TheTransactionClassFollowsDirect) {
  std::unique_ptr<TCRConnection> made = TDBFConnectionClass::Instance().Create();
  auto& connection = static_cast<TDBFConnection&>(*made);
  EXPECT_STREQ(connection.GetInternalTransaction()->ClassName(), "TCRTransaction");
  connection.SetProp(prDBFDirect, Variant::FromBoolean(true));
  EXPECT_STREQ(connection.GetInternalTransaction()->ClassName(), "TDBFDirectTransaction");
}

TEST(DBFDirectLoader, RowsArriveAsIfInsertedOneByOne) {
  TempFolder folder;
  WriteSmallTable(folder, "loaded.dbf", 0);
  WriteSmallTable(folder, "inserted.dbf", 0);
  auto connection = ConnectDBF(folder.Path());
  struct Row {
    int id;
    const char* name;
    double amount;
  };
  const Row rows[] = {{1, "one", 1.25}, {2, "two \xC3\xA9", -7.5}, {3, "", 0}};
  for (const Row& row : rows) {
    ExecDBF(*connection, "INSERT INTO inserted (ID, NAME, AMOUNT) VALUES (" + std::to_string(row.id) + ", '" +
                             row.name + "', " + std::to_string(row.amount) + ")");
  }
  std::unique_ptr<TCRLoader> loader = connection->GetLoaderClass().Create();
  ASSERT_NE(dynamic_cast<TDBFDirectLoader*>(loader.get()), nullptr);
  loader->SetConnection(connection.get());
  loader->TableName = "loaded";
  const std::pair<const char*, DataType> columns[] = {{"ID", dtInt32}, {"NAME", dtString}, {"AMOUNT", dtFloat}};
  for (const auto& [name, type] : columns) {
    TCRLoaderColumn* column = loader->CreateColumn();
    column->Name = name;
    column->SetDataType(type);
  }
  loader->Prepare();
  for (int32_t r = 0; r < 3; ++r) {
    loader->PutColumnData(0, r + 1, Variant::FromInteger(rows[r].id));
    loader->PutColumnData(1, r + 1, Variant::FromAnsiString(rows[r].name));
    loader->PutColumnData(2, r + 1, Variant::FromDouble(rows[r].amount));
  }
  loader->FlushRow();
  EXPECT_EQ(loader->GetLoadedRows(), 3);
  loader->Finish();
  EXPECT_EQ(QueryDBF(*connection, "SELECT * FROM loaded"), QueryDBF(*connection, "SELECT * FROM inserted"));
  EXPECT_EQ(testing::ReadFile(folder / "loaded.dbf"), testing::ReadFile(folder / "inserted.dbf"));
}

// A loader of `table` with the named columns of the given types, prepared.
std::unique_ptr<TCRLoader> PreparedLoader(TDBFConnection& connection, const std::string& table,
                                          const std::vector<std::pair<std::string, DataType>>& columns) {
  std::unique_ptr<TCRLoader> loader = connection.GetLoaderClass().Create();
  loader->SetConnection(&connection);
  loader->TableName = table;
  for (const auto& [name, type] : columns) {
    TCRLoaderColumn* column = loader->CreateColumn();
    column->Name = name;
    column->SetDataType(type);
  }
  loader->Prepare();
  return loader;
}

// The value `road` stored in `field` of t, or "refused" where it stored no row.
std::string StoredBy(TDBFConnection& connection, const std::string& road, const std::string& field) {
  const Rows rows = QueryDBF(connection, "SELECT " + field + " FROM t WHERE ROAD = '" + road + "'");
  return rows.empty() ? std::string("refused") : rows[0][0];
}

// `text` given for `field` of t by SQL (road "sql") and by a loader cell of `type` (road "loader"),
// a refusal of either left as no row.
void InsertBySQLAndLoader(TDBFConnection& connection, const std::string& field, DataType type, const char* text) {
  try {
    ExecDBF(connection, "INSERT INTO t (ROAD, " + field + ") VALUES ('sql', '" + text + "')");
  } catch (const Exception&) {
  }
  std::unique_ptr<TCRLoader> loader = PreparedLoader(connection, "t", {{"ROAD", dtString}, {field, type}});
  loader->PutColumnData(0, 1, Variant::FromAnsiString("loader"));
  loader->PutColumnData(1, 1, Variant::FromAnsiString(text));
  try {
    loader->FlushRow();
  } catch (const Exception&) {
  }
  loader->Finish();
}

// Bytes that are no UTF-8 text are refused for a character or memo field by the loader and by a
// command's parameter, in a table that keeps its text as UTF-8 (made without CodePage) as in one
// with a code page: nothing is written, and every record stays readable.
TEST(DBFDirectLoader, TextThatIsNoUtf8IsRefused) {
  for (const char* options : {"DBFFormat=VisualFoxPro", "DBFFormat=VisualFoxPro;CodePage=WindowsANSILatin1"}) {
    SCOPED_TRACE(options);
    TempFolder folder;
    auto connection = ConnectDBF(folder.Path(), options);
    ExecDBF(*connection, "CREATE TABLE t (ID INT, NAME CHAR(10), NOTE MEMO)");
    struct Case {
      const char* field;
      std::string text;
    };
    const Case cases[] = {{"NAME", "a\xFF\xFE"}, {"NOTE", "m\xC3"}, {"NAME", "\xED\xA0\x80"}, {"NOTE", "\xC0\xAF"}};
    int32_t row = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.field);
      std::unique_ptr<TCRLoader> loader = PreparedLoader(*connection, "t", {{"ID", dtInt32}, {c.field, dtString}});
      loader->PutColumnData(0, 1, Variant::FromInteger(++row));
      loader->PutColumnData(1, 1, Variant::FromAnsiString("good"));
      loader->PutColumnData(0, 2, Variant::FromInteger(++row));
      loader->PutColumnData(1, 2, Variant::FromAnsiString(c.text));
      const std::string message = MessageOf<EDataValueError>([&] { loader->FlushRow(); });
      EXPECT_EQ(message.rfind("Field \"" + std::string(c.field) + "\" of record ", 0), 0u) << message;
      EXPECT_NE(message.find("its bytes are no UTF-8 text"), std::string::npos) << message;
      EXPECT_EQ(loader->GetLoadedRows(), 1);
      loader->Finish();

      std::unique_ptr<TCRCommand> command = connection->GetCommandClass().Create();
      command->SetConnection(connection.get());
      command->SetSQL("INSERT INTO t (ID, " + std::string(c.field) + ") VALUES (:id, :text)");
      command->Params.GetItem(0)->SetDataType(dtInt32);
      command->Params.GetItem(0)->SetValue(Variant::FromInteger(++row));
      command->Params.GetItem(1)->SetDataType(dtString);
      command->Params.GetItem(1)->SetValue(Variant::FromAnsiString(c.text));
      EXPECT_NE(MessageOf<EDataValueError>([&] { command->Execute(); }).find("its bytes are no UTF-8 text"),
                std::string::npos);
    }
    // Only the good rows, each readable.
    const Rows rows = QueryDBF(*connection, "SELECT ID, trim(coalesce(NAME, '')) || coalesce(NOTE, '') FROM t");
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& read : rows) EXPECT_EQ(read[1], "good");
  }
}

// A cell the engine cannot bind to its column's type is refused naming the field and the row of
// the load; the rows before it are loaded.
TEST(DBFDirectLoader, CellsThatCannotBeBoundNameTheirFieldAndRow) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 0);
  auto connection = ConnectDBF(folder.Path());
  struct Case {
    const char* field;
    DataType type;
    Variant value;
    std::string error;
  };
  const Case cases[] = {
      {"AMOUNT", dtFloat, Variant::FromAnsiString("1,500"), "'1,500' is not a valid floating point value"},
      {"AMOUNT", dtFloat, Variant::FromDouble(std::nan("")), "NaN is no number a field holds"},
      {"ID", dtInt32, Variant::FromAnsiString("abc"), "'abc' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::unique_ptr<TCRLoader> loader = PreparedLoader(*connection, "t", {{"NAME", dtString}, {c.field, c.type}});
    for (int32_t row = 1; row <= 2; ++row) {
      loader->PutColumnData(0, row, Variant::FromAnsiString("row" + std::to_string(row)));
      loader->PutColumnData(1, row, Variant::FromInteger(row));
    }
    loader->PutColumnData(0, 3, Variant::FromAnsiString("bad"));
    loader->PutColumnData(1, 3, c.value);
    const std::string message = MessageOf([&] { loader->FlushRow(); });
    EXPECT_EQ(message.rfind("Field \"" + std::string(c.field) + "\" of row 3 of the load: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.error), std::string::npos) << message;
    EXPECT_EQ(loader->GetLoadedRows(), 2);
    loader->Finish();
    ExecDBF(*connection, "DELETE FROM t");
  }
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE NAME = 'bad'"), (Rows{{"0"}}));
}

// A text given for an integer cell of the loader is read as the same text given to SQL for the
// field: decimal number text, rounded as the field rounds it; what SQL refuses ("$12", "0x10", "x10",
// which the variant conversions read as hexadecimal) the loader refuses too.
TEST(DBFDirectLoader, IntegerTextReadsAsSQLReadsIt) {
  TempFolder folder;
  auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
  ExecDBF(*connection, "CREATE TABLE t (ROAD CHAR(6), WHOLE INT, DIGITS NUMERIC(12, 0))");
  const char* texts[] = {"12",   " 12 ", "+3",    "-7",     "2.5",        "-2.5",        "0.49999", "1e3",
                         "1E2",  ".5",   "5.",    "$12",    "0x10",       "x10",         "X10",     "%101",
                         "&17",  "1,500", "abc",  "",       "e5",         "12abc",       "-",       "2147483647",
                         "-2147483648", "2147483648", "99999999999999999999999"};
  for (const char* field : {"WHOLE", "DIGITS"}) {
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(field) + " '" + text + "'");
      InsertBySQLAndLoader(*connection, field, dtInt32, text);
      EXPECT_EQ(StoredBy(*connection, "loader", field), StoredBy(*connection, "sql", field));
      ExecDBF(*connection, "DELETE FROM t");
    }
  }
  // The texts SQL takes, as both roads stored them.
  ExecDBF(*connection, "INSERT INTO t (ROAD, WHOLE) VALUES ('x', ' 12 '), ('y', '2.5'), ('z', '-2.5')");
  EXPECT_EQ(QueryDBF(*connection, "SELECT WHOLE FROM t ORDER BY ROAD"), (Rows{{"12"}, {"3"}, {"-3"}}));
}

// A text given for a date or date-time cell of the loader, or for such a parameter of a command, is
// read as the same text given to SQL for the field: "20240229" is a date, "2024-2-3" none (where the
// variant conversion read "2024-2-3" and refused the field's own digits).
TEST(DBFDirectLoader, DateTextReadsAsSQLReadsIt) {
  TempFolder folder;
  auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
  ExecDBF(*connection, "CREATE TABLE t (ROAD CHAR(6), DAY DATE, STAMP DATETIME)");
  const char* texts[] = {"2024-02-03", "2024-2-3",   "20240229",         "20240230",         "2024-02-29 10:30",
                         " 2024-02-03 ", "03.02.2024", "2024/02/03",     "2024-02-03T10:30:15", "20240229 12:00",
                         "12:30",      "abc",        "2024-13-01",       "-0001-05-06"};
  const std::pair<const char*, DataType> fields[] = {{"DAY", dtDate}, {"STAMP", dtDateTime}};
  for (const auto& [field, type] : fields) {
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(field) + " '" + text + "'");
      InsertBySQLAndLoader(*connection, field, type, text);
      std::unique_ptr<TCRCommand> command = connection->GetCommandClass().Create();
      command->SetConnection(connection.get());
      command->SetSQL("INSERT INTO t (ROAD, " + std::string(field) + ") VALUES ('param', :value)");
      command->Params.GetItem(0)->SetDataType(type);
      command->Params.GetItem(0)->SetValue(Variant::FromAnsiString(text));
      try {
        command->Execute();
      } catch (const Exception&) {
      }
      EXPECT_EQ(StoredBy(*connection, "loader", field), StoredBy(*connection, "sql", field));
      EXPECT_EQ(StoredBy(*connection, "param", field), StoredBy(*connection, "sql", field));
      ExecDBF(*connection, "DELETE FROM t");
    }
  }
  // Dates both roads take, as they stored them; a date value is still written as the date it is.
  ExecDBF(*connection, "INSERT INTO t (ROAD, DAY) VALUES ('x', '20240229'), ('y', '2024-02-03')");
  std::unique_ptr<TCRLoader> loader = PreparedLoader(*connection, "t", {{"ROAD", dtString}, {"DAY", dtDate}});
  loader->PutColumnData(0, 1, Variant::FromAnsiString("z"));
  loader->PutColumnData(1, 1, Variant::FromDate(45352.0));  // 2024-03-01
  loader->FlushRow();
  loader->Finish();
  EXPECT_EQ(QueryDBF(*connection, "SELECT DAY FROM t ORDER BY ROAD"), (Rows{{"2024-02-29 00:00:00"}, {"2024-02-03 00:00:00"}, {"2024-03-01 00:00:00"}}));
}

}  // namespace
}  // namespace zbx

namespace zbx {
namespace {

using testing::JsonValue;

// A record-set value as DumpCell writes a dump's cell.
std::string RecordSetCell(const Variant& value, char letter) {
  if (value.IsNull() || value.IsEmpty()) return "NULL";
  if (value.Type() == varBoolean) return VarToBoolean(value) ? "1" : "0";
  if (letter == 'D') return VarToAnsiText(value).substr(0, 10);
  if (letter == 'N' || letter == 'F') {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", VarToDouble(value));
    return buffer;
  }
  return VarToAnsiText(value);
}

TEST(DBFConnectionSamples, ReadEqualsDump) {
  struct Sample {
    const char* folder;
    const char* table;
    const char* options;
  };
  for (const Sample& s : {Sample{"dbase3_dbt", "journal", ""}, Sample{"cdx_fpt", "inventory", ""},
                          Sample{"cp866", "towns", "CodePage=CyrillicDOS"}}) {
    TempFolder folder;
    const std::string copy = testing::CopySample(folder, s.folder);
    JsonValue dump = testing::ReadJsonFile(copy + "/" + s.table + ".json");
    std::filesystem::remove(copy + "/" + s.table + ".json");
    const JsonValue& fields = dump["fields"];
    std::vector<std::string> expected, actual;
    for (const JsonValue& row : dump["rows"].items) {
      if (row["deleted"].boolean) continue;
      std::string line = std::to_string(static_cast<int64_t>(row["recno"].AsNumber()));
      for (const JsonValue& field : fields.items)
        line += "|" + testing::DumpCell(row[field.items[0].text], field.items[1].text[0]);
      expected.push_back(line);
    }
    auto connection = ConnectDBF(copy, s.options);
    auto recordSet = testing::MakeDBFRecordSet(*connection, std::string("SELECT rowid, * FROM ") + s.table);
    recordSet->Open();
    TDataHelper helper(recordSet.get());
    helper.AllocBuffer();
    while (helper.NextRecord()) {
      std::string line = VarToAnsiText(helper.GetFieldValue(1));
      for (size_t f = 0; f < fields.items.size(); ++f)
        line += "|" + RecordSetCell(helper.GetFieldValue(static_cast<int32_t>(f) + 2), fields.items[f].items[1].text[0]);
      actual.push_back(line);
    }
    EXPECT_EQ(actual, expected) << s.table;
    EXPECT_FALSE(expected.empty());
  }
}

}  // namespace
}  // namespace zbx

namespace zbx {
namespace {

TEST(DBFDirectCommand, RunsDBFStatements) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 3);
  auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
  ExecDBF(*connection, "CREATE TABLE made (ID NUMERIC(5, 0), NAME CHAR(10))");
  ExecDBF(*connection, "INSERT INTO made (ID, NAME) VALUES (1, 'a'), (2, 'b')");
  EXPECT_EQ(QueryDBF(*connection, "SELECT ID, NAME FROM made ORDER BY ID"), (Rows{{"1", "a"}, {"2", "b"}}));
  // A rewrite: the table is read again with its new layout and records.
  ExecDBF(*connection, "DELETE FROM t WHERE ID = 2");
  ExecDBF(*connection, "PACK t");
  EXPECT_EQ(QueryDBF(*connection, "SELECT rowid, ID FROM t"), (Rows{{"1", "1"}, {"2", "3"}}));
  ExecDBF(*connection, "ALTER TABLE t ADD COLUMN EXTRA NUMERIC(4, 0)");
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(EXTRA), count(*) FROM t"), (Rows{{"0", "2"}}));
  // CREATE TABLE ... AS SELECT reads the query through the connection.
  ExecDBF(*connection, "CREATE TABLE copy AS SELECT ID, NAME FROM t");
  EXPECT_EQ(QueryDBF(*connection, "SELECT ID, NAME FROM copy ORDER BY ID"), (Rows{{"1", "row1"}, {"3", "row3"}}));
  ExecDBF(*connection, "DROP TABLE made");
  EXPECT_FALSE(std::filesystem::exists(folder / "made.dbf"));
  const std::string error = MessageOf([&] { QueryDBF(*connection, "SELECT * FROM made"); });
  EXPECT_NE(error.find("no such table"), std::string::npos) << error;
  EXPECT_NE(MessageOf([&] { ExecDBF(*connection, "DROP TABLE nosuch"); }), "<no exception>");
}

// Visual FoxPro's binary fields under tags: an empty blob is keyed (searched for, written) in a
// tagged varbinary field like any other value; fields that hold memo references (memo, general,
// blob) or a logical take no tag at CREATE INDEX, and the table stays writable.
TEST(DBFDirectCommand, VisualFoxProBinaryFieldsAndTags) {
  TempFolder folder;
  auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
  ExecDBF(*connection, "CREATE TABLE t (id INT, q VARBINARY(6), m MEMO, g GENERAL, w BLOB, l LOGICAL)");
  for (const char* field : {"m", "g", "w", "l"}) {
    const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(field[0]))));
    EXPECT_EQ(MessageOf([&] { ExecDBF(*connection, std::string("CREATE INDEX x ON t (") + field + ")"); }),
              "Unknown index type for field type " + letter);
  }
  ExecDBF(*connection, "CREATE INDEX q ON t (q)");
  ExecDBF(*connection,
          "INSERT INTO t (id, q, g, w) VALUES (1, X'00', X'', X''), (2, X'6162', X'01', X'02'), (3, NULL, NULL, NULL), "
          "(4, X'01', NULL, NULL)");
  const struct {
    const char* Where;
    Rows Ids;
  } cases[] = {
      {"q = X''", {}},
      {"q > X''", {{"1"}, {"2"}, {"4"}}},
      {"q >= X''", {{"1"}, {"2"}, {"4"}}},
      {"q < X'01'", {{"1"}}},
      {"q = X'6162'", {{"2"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QueryDBF(*connection, std::string("SELECT id FROM t WHERE ") + c.Where + " ORDER BY id"), c.Ids) << c.Where;
  // Keys of empty blobs written through the tag, and of an empty text (no bytes to copy).
  ExecDBF(*connection, "INSERT INTO t (id, q) VALUES (5, X''), (6, '')");
  ExecDBF(*connection, "UPDATE t SET q = X'' WHERE id = 2");
  ExecDBF(*connection, "UPDATE t SET q = '' WHERE id = 4");
  EXPECT_EQ(QueryDBF(*connection, "SELECT id FROM t WHERE q > X'' ORDER BY id"), (Rows{{"1"}}));
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"6"}}));
}

// A connection in exclusive mode runs every DBF statement on the table it holds; another
// connection is kept out before, during and after.
TEST(DBFDirectCommand, ExclusiveConnectionRunsDBFStatementsOnItsHold) {
  TempFolder folder;
  {
    auto maker = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
    ExecDBF(*maker, "CREATE TABLE t (ID INT, NAME CHAR(10))");
    ExecDBF(*maker, "INSERT INTO t (ID, NAME) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  }
  WriteSmallTable(folder, "other.dbf", 2);
  auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro;ConnectMode=Exclusive");
  ASSERT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"3"}}));
  auto keptOut = [&](const std::string& step) {
    for (const char* mode : {"Shared", "Exclusive"}) {
      const std::string error = MessageOf([&] {
        auto second = ConnectDBF(folder.Path(), std::string("DBFFormat=VisualFoxPro;ConnectMode=") + mode);
        QueryDBF(*second, "SELECT count(*) FROM t");
      });
      EXPECT_NE(error.find("being used by another process"), std::string::npos) << step << " " << mode << ": " << error;
    }
  };
  keptOut("held");
  struct Step {
    const char* sql;
    const char* query;
    Rows expected;
  };
  const std::vector<Step> steps = {
      {"CREATE INDEX ID ON t (ID)", "SELECT NAME FROM t WHERE ID = 2", {{"b"}}},
      {"DELETE FROM t WHERE ID = 2", "SELECT count(*) FROM t", {{"2"}}},
      {"PACK t", "SELECT rowid, ID FROM t", {{"1", "1"}, {"2", "3"}}},
      {"REINDEX t", "SELECT NAME FROM t WHERE ID = 3", {{"c"}}},
      {"ALTER TABLE t ADD COLUMN EXTRA INT", "SELECT ID, EXTRA FROM t WHERE ID = 1", {{"1", "NULL"}}},
      {"ZAP t", "SELECT count(*) FROM t", {{"0"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    EXPECT_EQ(MessageOf([&] { ExecDBF(*connection, step.sql); }), "<no exception>");
    EXPECT_EQ(QueryDBF(*connection, step.query), step.expected);
    keptOut(step.sql);
  }
  // A table the connection does not hold yet: the statement opens it itself.
  EXPECT_EQ(MessageOf([&] { ExecDBF(*connection, "PACK other"); }), "<no exception>");
  EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM other"), (Rows{{"2"}}));
  EXPECT_EQ(MessageOf([&] { ExecDBF(*connection, "DROP TABLE t"); }), "<no exception>");
  EXPECT_FALSE(std::filesystem::exists(folder / "t.dbf"));
  EXPECT_FALSE(std::filesystem::exists(folder / "T.DBF"));
}

}  // namespace
}  // namespace zbx

namespace zbx {
namespace {

// Another process that holds `path` with the given access and share from when the call returns
// until about `ms` milliseconds later, then lets go; the destructor waits for it.
class LateHolder {
public:
  LateHolder(const std::string& path, platform::FileAccess access, platform::FileShare share, int ms) {
    int gate[2];
    if (::pipe(gate) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(gate[0]);
      try {
        platform::FileStream held(path, access, share);
        (void)!::write(gate[1], "h", 1);
        ::usleep(static_cast<useconds_t>(ms) * 1000);
      } catch (...) {
        (void)!::write(gate[1], "e", 1);
      }
      ::_exit(0);
    }
    ::close(gate[1]);
    char c = 0;
    held_ = ::read(gate[0], &c, 1) == 1 && c == 'h';
    ::close(gate[0]);
  }
  ~LateHolder() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  bool Held() const { return held_; }

private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// A holder in another process that lets go of the table file 0.15 s later, well inside the half
// second an exclusive open tries again: the statements that open the table exclusively (the first
// statement of an exclusive connection, PACK, ALTER TABLE) wait for it instead of failing, whatever
// the holder (another program's shared reader, its shared writer, its exclusive connection).
TEST(DBFDirectCommand, ExclusiveOpensWaitForAHolderThatLetsGo) {
  using platform::FileAccess;
  using platform::FileShare;
  TempFolder folder;
  {
    auto maker = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
    ExecDBF(*maker, "CREATE TABLE t (ID INT, NAME CHAR(10), NOTE MEMO)");
    ExecDBF(*maker, "CREATE INDEX ID ON t (ID)");
    ExecDBF(*maker, "INSERT INTO t (ID, NAME, NOTE) VALUES (1, 'a', 'x'), (2, 'b', 'y'), (3, 'c', 'z')");
  }
  std::string table;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    if (entry.path().extension() == ".dbf" || entry.path().extension() == ".DBF") table = entry.path().string();
  struct Holder {
    const char* Name;
    FileAccess Access;
    FileShare Share;
  };
  const Holder holders[] = {{"shared reader", FileAccess::Read, FileShare::DenyWrite},
                            {"shared writer", FileAccess::ReadWrite, FileShare::DenyWrite},
                            {"exclusive", FileAccess::ReadWrite, FileShare::Exclusive}};
  struct Statement {
    const char* Options;
    const char* Sql;
  };
  const Statement statements[] = {{"ConnectMode=Exclusive", "SELECT count(*) FROM t"},
                                  {"ConnectMode=Exclusive", "INSERT INTO t (ID, NAME) VALUES (4, 'd')"},
                                  {"", "PACK t"},
                                  {"", "ALTER TABLE t ADD COLUMN EXTRA"}};
  int run = 0;
  for (const Statement& statement : statements) {
    for (const Holder& holder : holders) {
      SCOPED_TRACE(std::string(statement.Sql) + " beside a " + holder.Name);
      auto connection = ConnectDBF(folder.Path(), std::string("DBFFormat=VisualFoxPro;") + statement.Options);
      const std::string sql = std::string(statement.Sql) + (std::string_view(statement.Sql).starts_with("ALTER")
                                                                ? std::to_string(++run) + " INT"
                                                                : "");
      LateHolder late(table, holder.Access, holder.Share, 150);
      ASSERT_TRUE(late.Held());
      EXPECT_EQ(MessageOf([&] {
                  if (sql.starts_with("SELECT"))
                    QueryDBF(*connection, sql);
                  else
                    ExecDBF(*connection, sql);
                }),
                "<no exception>");
    }
  }
}

}  // namespace
}  // namespace zbx

namespace zbx {
namespace {

// Runs `sql` once per row of `rows` as one batch, as the Python cursor's executemany does.
void ExecBatch(TDBFConnection& connection, const std::string& sql, const std::vector<std::vector<int32_t>>& rows) {
  auto recordSet = testing::MakeDBFRecordSet(connection, sql);
  recordSet->Prepare();
  TParamDescs& params = recordSet->GetCommand()->Params;
  for (int32_t p = 0; p < params.Count(); ++p) {
    params.GetItem(p)->SetDataType(dtInt32);
    params.GetItem(p)->SetArraySize(static_cast<int32_t>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
      params.GetItem(p)->SetItemValue(static_cast<int32_t>(r), Variant::FromInteger(rows[r][static_cast<size_t>(p)]));
  }
  recordSet->ExecCommand(static_cast<int32_t>(rows.size()), 0);
}

// The same batch by a command's properties (prBatchIters), run by Execute.
void ExecBatchByProps(TDBFConnection& connection, const std::string& sql,
                      const std::vector<std::vector<int32_t>>& rows) {
  std::unique_ptr<TCRCommand> command = connection.GetCommandClass().Create();
  command->SetConnection(&connection);
  command->SetSQL(sql);
  TParamDescs& params = command->Params;
  for (int32_t p = 0; p < params.Count(); ++p) {
    params.GetItem(p)->SetDataType(dtInt32);
    params.GetItem(p)->SetArraySize(static_cast<int32_t>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
      params.GetItem(p)->SetItemValue(static_cast<int32_t>(r), Variant::FromInteger(rows[r][static_cast<size_t>(p)]));
  }
  command->SetProp(prBatchIters, Variant::FromInteger(static_cast<int32_t>(rows.size())));
  command->Execute();
}

// A batch keeps the sets before a failing one and undoes that one whole (here an UPDATE whose
// third row does not fit), outside a transaction and in the connection's own, whose rollback then
// undoes the rest. A SQLite transaction a caller began on the SQL engine holds none of the tables'
// changes: a batch in it is refused before it writes, whether the batch's call or the command's
// properties make it one. Before, it set a savepoint the tables do not keep and left the failing
// set's first rows changed while reporting the batch undone (by the properties, it ran there, and the
// caller's rollback left the first set's rows).
TEST(DBFConnectionTransaction, AFailingBatchKeepsTheSetsBeforeIt) {
  enum Kind { kNone, kOwn, kEngine };
  for (const auto run : {&ExecBatch, &ExecBatchByProps})
  for (const Kind kind : {kNone, kOwn, kEngine}) {
    SCOPED_TRACE(std::to_string(kind) + (run == &ExecBatch ? " ExecCommand" : " prBatchIters"));
    TempFolder folder;
    WriteSmallTable(folder, "t.dbf", 5);
    auto connection = ConnectDBF(folder.Path());
    const Rows original{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}};
    EXPECT_EQ(QueryDBF(*connection, "SELECT ID FROM t ORDER BY NAME"), original);
    TCRTransaction* transaction = kind == kOwn      ? connection->GetInternalTransaction()
                                  : kind == kEngine ? connection->GetVirtualConnection().GetInternalTransaction()
                                                    : nullptr;
    if (transaction) transaction->StartTransaction();
    const std::string error =
        MessageOf([&] { run(*connection, "UPDATE t SET ID = ID * ? WHERE ID >= ?", {{2, 4}, {40000000, 1}, {3, 1}}); });
    if (kind == kEngine) {
      EXPECT_NE(error.find("A batch does not run in SQLite's transaction"), std::string::npos) << error;
      EXPECT_EQ(QueryDBF(*connection, "SELECT ID FROM t ORDER BY NAME"), original);
      transaction->Rollback();
      EXPECT_EQ(QueryDBF(*connection, "SELECT ID FROM t ORDER BY NAME"), original);
      continue;
    }
    EXPECT_EQ(error.rfind("Value 120000000 does not fit the field \"ID\" (N 8,0).", 0), 0u) << error;
    EXPECT_EQ(QueryDBF(*connection, "SELECT ID FROM t ORDER BY NAME"), (Rows{{"1"}, {"2"}, {"3"}, {"8"}, {"10"}}));
    if (transaction) {
      EXPECT_TRUE(transaction->GetInTransaction());
      transaction->Rollback();
      EXPECT_EQ(QueryDBF(*connection, "SELECT ID FROM t ORDER BY NAME"), original);
    }
  }
}

// A transaction object destroyed while its rollback cannot be written (another program holds the
// table) leaves that rollback pending in the connection's own transaction: the connection reports a
// transaction, a transaction object's start over its tables is refused, and its rollback (or
// disconnect) undoes the change once the table is free. Nobody started that transaction: the
// connection's next statement, its own start and its Commit do the pending rollback first, so that
// the statement, outside any transaction, stays (it joined the log and a disconnect undid it) and
// the Commit commits nothing (it kept the object's change for good: it raises, as for a transaction
// not started). Before the own transaction took it over, the tables went with their logs in no
// transaction: a new start emptied the logs, so the change stayed as if committed.
TEST(DBFConnectionTransaction, ARollbackADestroyedObjectCouldNotWriteStaysPending) {
  enum Next { kRollback, kStartOwn, kStartObject, kStatementThenDisconnect, kQuery, kCommit, kDestroy };
  for (const Next next : {kRollback, kStartOwn, kStartObject, kStatementThenDisconnect, kQuery, kCommit, kDestroy}) {
    SCOPED_TRACE(next);
    TempFolder folder;
    WriteSmallTable(folder, "t.dbf", 3);
    auto connection = ConnectDBF(folder.Path());
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (Rows{{"3"}}));
    auto object = std::make_unique<TDBFDirectTransaction>();
    object->AddConnection(connection.get());
    object->StartTransaction();
    ExecDBF(*connection, "UPDATE t SET NAME = 'object' WHERE ID = 1");
    {
      auto holder = ConnectDBF(folder.Path(), "ConnectMode=Exclusive");
      QueryDBF(*holder, "SELECT count(*) FROM t");
      object.reset();
      if (next == kStatementThenDisconnect) {
        // A disconnect cannot roll back either: it is refused, the connection stays.
        EXPECT_NE(MessageOf([&] { connection->Disconnect(); }).find("Cannot open file"), std::string::npos);
        EXPECT_TRUE(connection->GetConnected());
      }
    }
    TCRTransaction* own = connection->GetInternalTransaction();
    EXPECT_TRUE(own->GetInTransaction());
    switch (next) {
      case kRollback: own->Rollback(); break;
      case kStartOwn:
        own->StartTransaction();
        EXPECT_TRUE(own->GetInTransaction());
        EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 1"), (Rows{{"row1"}}));
        own->Rollback();
        break;
      case kStartObject: {
        TDBFDirectTransaction other;
        other.AddConnection(connection.get());
        EXPECT_EQ(MessageOf([&] { other.StartTransaction(); }), kTablesInAnotherTransaction);
        own->Rollback();
        break;
      }
      case kStatementThenDisconnect:
        ExecDBF(*connection, "UPDATE t SET NAME = 'later' WHERE ID = 2");
        EXPECT_FALSE(own->GetInTransaction());
        connection->Disconnect();
        connection = ConnectDBF(folder.Path());
        EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 2"), (Rows{{"later"}}));
        ExecDBF(*connection, "UPDATE t SET NAME = 'row2' WHERE ID = 2");
        break;
      case kQuery:
        EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 1"), (Rows{{"row1"}}));
        EXPECT_FALSE(own->GetInTransaction());
        break;
      case kCommit:
        EXPECT_EQ(MessageOf([&] { own->Commit(); }), "Can't perform operation on inactive transaction");
        break;
      case kDestroy:
        connection.reset();
        connection = ConnectDBF(folder.Path());
        break;
    }
    EXPECT_FALSE(connection->GetInternalTransaction()->GetInTransaction());
    EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t ORDER BY ID"), (Rows{{"row1"}, {"row2"}, {"row3"}}));
    // The tables are free: a transaction starts and commits.
    own = connection->GetInternalTransaction();
    own->StartTransaction();
    ExecDBF(*connection, "UPDATE t SET NAME = 'kept' WHERE ID = 3");
    own->Commit();
    EXPECT_EQ(QueryDBF(*ConnectDBF(folder.Path()), "SELECT NAME FROM t WHERE ID = 3"), (Rows{{"kept"}}));
  }
}

}  // namespace
}  // namespace zbx
