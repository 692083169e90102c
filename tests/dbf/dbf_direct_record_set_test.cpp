// The DBF record set as the Python binding sees it: the table's type codes and lengths in the
// field descriptors, and the type casts of the DBF connection.
#include "dbf/dbf_direct_record_set.h"

#include <gtest/gtest.h>

#include <utility>

#include "access/cr_field_desc.h"
#include "access/cr_loader.h"
#include "dbf/dbf_types.h"
#include "dbf_connection_support.h"
#include "foundation/errors.h"
#include "sqlengine/refused_post_check.h"
#include "sqlengine/shared_records_check.h"
#include "typemap/map_rules.h"

#include <sqlite3.h>

namespace zbx {
namespace {

using testing::ConnectDBF;
using testing::WriteSmallTable;

TCRFieldDesc& FieldOf(TCRRecordSet& recordSet, int32_t index) {
  return *static_cast<TCRFieldDesc*>(recordSet.Fields->Items(index));
}

// ID N(8,0), NAME C(20), AMOUNT N(10,2), FLAG L keep their DBF codes and lengths; an
// expression column keeps the SQL engine's description.
TEST(DBFDirectRecordSetFields, ColumnsOfATableHaveTheTablesTypes) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 2);
  auto connection = ConnectDBF(folder.Path());
  auto recordSet = testing::MakeDBFRecordSet(*connection, "SELECT ID, NAME, AMOUNT, FLAG, NAME || 'x' FROM t");
  recordSet->Open();
  ASSERT_EQ(recordSet->Fields->Count(), 5);
  struct Want {
    uint16_t dbType;
    int32_t length;
  };
  const Want want[] = {{dbNumeric, 8}, {dbChar, 20}, {dbNumeric, 10}};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(FieldOf(*recordSet, i).DBType, want[i].dbType) << i;
    EXPECT_EQ(FieldOf(*recordSet, i).DBLength, want[i].length) << i;
  }
  EXPECT_EQ(FieldOf(*recordSet, 3).DBType, dbLogical);
  EXPECT_EQ(FieldOf(*recordSet, 2).DBScale, 2);
  EXPECT_GT(FieldOf(*recordSet, 4).DBType, 5000);
  EXPECT_EQ(testing::RowTexts(*recordSet)[0][1], "row1");
}

// Rules of the DBF connection reach its record sets (they run in the virtual connection, whose
// rules are empty), after the record set's own rules of the same kind.
TEST(DBFDirectRecordSetFields, ConnectionTypeCastsApply) {
  TempFolder folder;
  WriteSmallTable(folder, "t.dbf", 2);
  auto connection = ConnectDBF(folder.Path());
  TCRMapRule* byType = connection->MapRules->AddRule("", dbChar, -1, -1, -1, -1, dtInt64, -1, -1, true, "");
  TCRMapRule* byName = connection->MapRules->AddRule("AMOUNT", 0, -1, -1, -1, -1, dtString, -1, -1, true, "");
  auto recordSet = testing::MakeDBFRecordSet(*connection, "SELECT NAME, AMOUNT, ID FROM t");
  EXPECT_EQ(recordSet->FindMapRule("NAME", dbChar, 20, 0), byType);
  EXPECT_EQ(recordSet->FindMapRule("AMOUNT", dbNumeric, 10, 2), byName);
  EXPECT_EQ(recordSet->FindMapRule("ID", dbNumeric, 8, 0), nullptr);
  TCRMapRule* own = recordSet->MapRules->AddRule("AMOUNT", 0, -1, -1, -1, -1, dtInt32, -1, -1, true, "");
  EXPECT_EQ(recordSet->FindMapRule("AMOUNT", dbNumeric, 10, 2), own);
  // The NAME column is fetched through the connection's rule.
  recordSet->Open();
  EXPECT_EQ(FieldOf(*recordSet, 0).MapRule, byType);
}

// A Visual FoxPro date-time and a dBase VII timestamp read by a record set with their milliseconds
// and bound back as a date-time parameter (as a generated UPDATE binds them) store the same moment
// and find their rows, through a command and through the loader. The parameter was written to the
// second: UPDATE stored 10:30:45, WHERE T = :p found nothing.
TEST(DBFDirectRecordSetFields, DateTimesBoundBackKeepTheirMilliseconds) {
  struct Case {
    const char* options;
    const char* type;
  };
  for (const Case& c : {Case{"DBFFormat=VisualFoxPro", "DATETIME"}, Case{"DBFFormat=dBaseVII", "TIMESTAMP"}}) {
    SCOPED_TRACE(c.options);
    TempFolder folder;
    auto connection = ConnectDBF(folder.Path(), c.options);
    testing::ExecDBF(*connection, std::string("CREATE TABLE t (ID INT, T ") + c.type + ")");
    testing::ExecDBF(*connection, "INSERT INTO t VALUES (1, '2024-01-15 10:30:45.123'), (2, NULL)");
    auto read = testing::MakeDBFRecordSet(*connection, "SELECT T FROM t WHERE ID = 1");
    read->Open();
    read->SetRecordNo(1);
    Variant value;
    read->GetFieldAsVariant(read->Fields->Items(0), read->ItemRecord(read->GetCurrentItem()), value, false);
    const auto bind = [&](TCRCommand& command) {
      TParamDesc* param = command.Params.GetItem(0);
      param->SetDataType(dtDateTime);
      param->SetValue(value);
    };
    std::unique_ptr<TCRCommand> update = connection->GetCommandClass().Create();
    update->SetConnection(connection.get());
    update->SetSQL("UPDATE t SET T = :p WHERE ID = 2");
    bind(*update);
    update->Execute();
    std::unique_ptr<TCRLoader> loader = connection->GetLoaderClass().Create();
    loader->SetConnection(connection.get());
    loader->TableName = "t";
    for (const auto& [name, type] : {std::pair<const char*, DataType>{"ID", dtInt32}, {"T", dtDateTime}}) {
      TCRLoaderColumn* column = loader->CreateColumn();
      column->Name = name;
      column->SetDataType(type);
    }
    loader->Prepare();
    loader->PutColumnData(0, 1, Variant::FromInteger(3));
    loader->PutColumnData(1, 1, value);
    loader->FlushRow();
    loader->Finish();
    EXPECT_EQ(testing::QueryDBF(*connection, "SELECT ID, T || '' FROM t ORDER BY ID"),
              (testing::Rows{{"1", "2024-01-15 10:30:45.123"},
                             {"2", "2024-01-15 10:30:45.123"},
                             {"3", "2024-01-15 10:30:45.123"}}));
    auto found = testing::MakeDBFRecordSet(*connection, "SELECT ID FROM t WHERE T = :p ORDER BY ID");
    bind(*found->Command);
    found->Open();
    EXPECT_EQ(testing::RowTexts(*found), (testing::Rows{{"1"}, {"2"}, {"3"}}));
  }
}

// A memo or blob value is held in a blob object that the edit buffer shares with the record: a post
// that failed left the record with the edit until CancelRecord, where a character field kept its
// old value.
TEST(DBFDirectRecordSetFields, ARefusedPostLeavesTheRecordAsItWas) {
  TempFolder folder;
  auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
  testing::ExecDBF(*connection, "CREATE TABLE t (ID INT, C CHAR(10), M MEMO, W BLOB)");
  testing::ExecDBF(*connection, "INSERT INTO t VALUES (1, 'c1', 'm1', CAST('w1' AS BLOB)), (2, 'c2', 'm2', NULL)");
  const auto make = [&](bool cached) {
    auto rs = testing::MakeDBFRecordSet(*connection, "SELECT ID, C, M, W FROM t");
    rs->CachedUpdates = cached;
    rs->Open();
    EXPECT_EQ(StoredType(rs->FindField("M")), dtMemo);
    EXPECT_EQ(StoredType(rs->FindField("W")), dtBlob);
    return std::unique_ptr<TSQLiteRecordSet>(std::move(rs));
  };
  using testing::TEditWrite;
  testing::CheckRefusedPosts(make, {{"C", TEditWrite::Put, "c9"},
                                    {"M", TEditWrite::Put, "m9"},
                                    {"M", TEditWrite::InPlace, "m9"},
                                    {"M", TEditWrite::Null, "NULL"},
                                    {"W", TEditWrite::InPlace, "w9"}});
}

// An expression's values are held in value holders (typed by the values), which a clone's edit buffer
// shares with the source's record; a UniDirectional result is read block over block.
TEST(DBFDirectRecordSetFields, ClonesAndUniDirectionalBlocksKeepEachRecordItsOwn) {
  TempFolder folder;
  auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
  testing::ExecDBF(*connection, "CREATE TABLE t (ID INT, C CHAR(10), M MEMO)");
  for (int i = 1; i <= 9; ++i)
    testing::ExecDBF(*connection, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'c" + std::to_string(i) + "', 'm" +
                                      std::to_string(i) + "')");
  const auto make = [&] {
    return std::unique_ptr<TSQLiteRecordSet>(
        testing::MakeDBFRecordSet(*connection, "SELECT ID, rtrim(C) || 'u' AS U, M FROM t ORDER BY ID"));
  };
  {
    auto rs = make();
    rs->Open();
    ASSERT_EQ(StoredType(rs->FindField("U")), dtVariant);
  }
  testing::CheckClonePuts(make, "U", "c2u");
  testing::CheckClonePuts(make, "M", "m2");
  testing::CheckUniDirectionalBookmarks(make);
  testing::CheckUniDirectionalRecordNumbers(make);
}

TEST(DBFDirectRecordSetFields, MissingFolderIsADataAccessError) {
  TempFolder folder;
  auto connection = testing::MakeDBFConnection("Database=\"" + (folder / "nothing") + "\"");
  try {
    connection->Connect("");
    FAIL() << "connected to a missing folder";
  } catch (const ECRError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_CANTOPEN);
  }
}

}  // namespace
}  // namespace zbx
