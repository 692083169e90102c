// The DBF record set as the Python binding sees it: the table's type codes and lengths in the
// field descriptors, and the type casts of the DBF connection.
#include "dbf/dbf_direct_record_set.h"

#include <gtest/gtest.h>

#include "access/cr_field_desc.h"
#include "dbf/dbf_types.h"
#include "dbf_connection_support.h"
#include "foundation/errors.h"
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
