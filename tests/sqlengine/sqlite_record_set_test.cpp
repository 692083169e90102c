// The SQLite record set over real SQLite: field description, the reading of every data type,
// literals, types from values, origins and keys, fetching in blocks, and bad input.
#include "sqlengine/sqlite_record_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "access/cr_tables_info.h"
#include "access/cr_transaction.h"
#include "access/data_helper.h"
#include "error_message.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/sql_timestamp.h"
#include "lite_record_set_support.h"
#include "refused_post_check.h"
#include "shared_records_check.h"
#include "sqlengine/lite_function.h"
#include "sqlengine/lite_type_map.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_error.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using testing::Exec;
using testing::FieldOf;
using testing::FieldText;
using testing::MakeLiteRecordSet;
using testing::OpenLiteConnection;
using testing::RowTexts;

using Rows = std::vector<std::vector<std::string>>;

// Connection settings of a field-description case.
constexpr int kKeepLongOff = 1;
constexpr int kInlineOff = 2;
constexpr int kFmtBCD = 4;    // property 28 on the connection
constexpr int kBCD = 8;       // property 27 on the command
constexpr int kBigInt = 16;   // prIntegerAsBigInt
constexpr int kSingle = 32;   // prRealAsFloat off
constexpr int kUnicode = 64;  // prUseUnicode

std::unique_ptr<TSQLiteConnection> ConnectionWith(int settings) {
  auto connection = testing::MakeLiteConnection();
  connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
  if (settings & kFmtBCD) connection->SetProp(prEnableFmtBCD, Variant::FromBoolean(true));
  if (settings & kBigInt) connection->SetProp(prIntegerAsBigInt, Variant::FromBoolean(true));
  if (settings & kSingle) connection->SetProp(prRealAsFloat, Variant::FromBoolean(false));
  if (settings & kUnicode) connection->SetProp(prUseUnicode, Variant::FromBoolean(true));
  connection->Connect("");
  return connection;
}

TEST(SQLiteRecordSet, FieldTypesFromDeclaredTypes) {
  struct Case {
    const char* Declared;
    int Settings;
    DataType Type;
    DataType SubType;
    uint16_t Length;
    uint16_t Scale;
    bool Fixed;
  } cases[] = {
      {"VARCHAR(300)", kKeepLongOff, dtMemo, dtString, 300, 0, false},
      {"VARCHAR(300)", 0, dtString, dtString, 1200, 0, false},
      {"VARCHAR(9000)", 0, dtMemo, dtString, 9000, 0, false},
      {"VARCHAR(20)", 0, dtString, dtString, 80, 0, false},
      {"VARCHAR(20)", kInlineOff, dtExtString, dtString, 80, 0, false},
      {"VARCHAR", 0, dtMemo, dtString, 0, 0, false},
      {"NUMERIC(40,50)", kFmtBCD, dtFmtBCD, 0, 32, 32, false},
      {"NUMERIC(40,50)", kBCD, dtBCD, 0, 18, 4, false},
      {"NUMERIC(40,50)", 0, dtFloat, 0, 40, 50, false},
      {"DECIMAL(10,2)", kFmtBCD | kBCD, dtFmtBCD, 0, 10, 2, false},
      {"TIMESTAMP", 0, dtSQLTimeStamp, dtDateTime, 0, 6, false},
      {"DATETIME", 0, dtSQLTimeStamp, dtDateTime, 0, 6, false},
      {"TIME", 0, dtInternal252, 0, 0, 6, false},
      {"DATE", 0, dtDate, 0, 0, 0, false},
      {"TIMESTAMPTZ", 0, dtSQLTimeStampOffset, 0, 0, 0, false},
      {"CHAR(10)", 0, dtString, dtFixedChar, 40, 0, true},
      {"TEXT", 0, dtMemo, 0, 0, 0, false},
      {"BLOB", 0, dtBlob, 0, 0, 0, false},
      {"BOOLEAN", 0, dtBool, 0, 0, 0, false},
      {"GUID", 0, dtGuid, 0, 38, 0, false},
      {"INTEGER", 0, dtInt32, 0, 0, 0, false},
      {"INTEGER", kBigInt, dtInt64, 0, 0, 0, false},
      {"SMALLINT", 0, dtInt16, 0, 0, 0, false},
      {"REAL", 0, dtFloat, dtFloat, 0, 0, false},
      {"REAL", kSingle, dtSingle, dtSingle, 0, 0, false},
      {"MONEY", 0, dtCurrency, 0, 0, 0, false},
      {"VARCHAR(20)", kUnicode, dtWideString, dtString, 20, 0, false},
      {"TEXT", kUnicode, dtWideMemo, 0, 0, 0, false},
      {"VARBINARY(40)", 0, dtVarBytes, 0, 40, 0, false},
      {"VARBINARY(40)", kInlineOff, dtExtVarBytes, 0, 40, 0, false},
      {"VARBINARY", 0, dtBlob, 0, 0, 0, false},
      // A room beyond a record slot's 16-bit length is a blob's.
      {"VARBINARY(100000)", 0, dtBlob, 0, 65535, 0, false},
      {"WHATEVER", 0, dtMemo, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Declared) + " settings " + std::to_string(c.Settings));
    auto connection = ConnectionWith(c.Settings);
    Exec(*connection, std::string("CREATE TABLE t (c ") + c.Declared + ")");
    auto rs = MakeLiteRecordSet(*connection, "SELECT c FROM t");
    if (c.Settings & kKeepLongOff) rs->SetProp(prKeepLongStrings, Variant::FromBoolean(false));
    if (c.Settings & kInlineOff) rs->SetProp(prInlineValues, Variant::FromBoolean(false));
    if (c.Settings & kBCD) rs->GetCommand()->SetProp(prEnableBCD, Variant::FromBoolean(true));
    rs->Open();
    TCRFieldDesc* field = FieldOf(*rs, "c");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(StoredType(field), c.Type);
    EXPECT_EQ(field->GetSubDataType(), c.SubType);
    EXPECT_EQ(field->Length, c.Length);
    EXPECT_EQ(field->Scale, c.Scale);
    EXPECT_EQ(field->Fixed, c.Fixed);
    EXPECT_EQ(field->Size, rs->GetFieldStoreSize(c.Type, c.Length));
  }
}

TEST(SQLiteRecordSet, ExpressionsAndAutoIncrement) {
  auto connection = OpenLiteConnection();
  Exec(*connection,
       "CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT); "
       "INSERT INTO a VALUES (10, 'ten'); INSERT INTO a VALUES (-5, 'minus five'); INSERT INTO a VALUES (3, 'three')");

  // An expression has no origin and no declared type: its first value's storage class types it.
  auto expression = MakeLiteRecordSet(*connection, "SELECT 1 + 1 AS e, 'x' AS s, 2.5 AS f");
  expression->Open();
  EXPECT_EQ(FieldOf(*expression, "e")->DBType, liteInteger);
  EXPECT_EQ(StoredType(FieldOf(*expression, "e")), dtInt32);
  EXPECT_EQ(StoredType(FieldOf(*expression, "s")), dtMemo);
  EXPECT_EQ(StoredType(FieldOf(*expression, "f")), dtFloat);
  EXPECT_EQ(FieldOf(*expression, "e")->ActualName, "e");

  // Fields described without opening: the statement runs for its first row, then goes.
  auto described = MakeLiteRecordSet(*connection, "SELECT 1 + 1 AS e, v FROM a");
  described->InitFields();
  EXPECT_EQ(StoredType(FieldOf(*described, "e")), dtInt32);
  EXPECT_EQ(StoredType(FieldOf(*described, "v")), dtMemo);
  EXPECT_EQ(described->GetLiteCommand()->GetStatement(), nullptr);
  EXPECT_EQ(described->GetLiteCommand()->GetCursorState(), cstInactive);
  described->Open();
  EXPECT_EQ(RowTexts(*described).size(), 3u);

  // INTEGER PRIMARY KEY AUTOINCREMENT with property 1036: 420, ordered as signed 32-bit values.
  auto rs = MakeLiteRecordSet(*connection, "SELECT id, v FROM a");
  rs->SetProp(prAutoIncrementType, Variant::FromBoolean(true));
  rs->SetProp(prIndexFieldNames, Variant::FromAnsiString("id"));
  rs->Open();
  TCRFieldDesc* id = FieldOf(*rs, "id");
  EXPECT_EQ(id->DBType, liteAutoInc);
  EXPECT_EQ(StoredType(id), dtAutoInc);
  EXPECT_TRUE(id->IsAutoIncrement);
  EXPECT_TRUE(id->IsKey);
  EXPECT_EQ(RowTexts(*rs), (Rows{{"-5", "minus five"}, {"3", "three"}, {"10", "ten"}}));

  // Without the property the column is an ordinary INTEGER.
  auto plain = MakeLiteRecordSet(*connection, "SELECT id FROM a");
  plain->Open();
  EXPECT_EQ(StoredType(FieldOf(*plain, "id")), dtInt32);
  EXPECT_TRUE(FieldOf(*plain, "id")->IsAutoIncrement);
}

// A record set whose engine reports every column as auto-increment, as an engine may.
class TEveryColumnAutoIncrement : public TSQLiteRecordSet {
public:
  void CreateColumnFields(int32_t count) override {
    TSQLiteRecordSet::CreateColumnFields(count);
    for (int32_t i = 0; i < Fields->Count(); ++i) Fields->Items(i)->IsAutoIncrement = true;
  }
};

TEST(SQLiteRecordSet, KeyOfSeveralColumnsHasNoAutoIncrement) {
  auto connection = OpenLiteConnection();
  Exec(*connection,
       "CREATE TABLE pair (a INTEGER, b INTEGER, PRIMARY KEY (a, b)); CREATE TABLE one (k INTEGER PRIMARY KEY)");
  auto rs =
      testing::MakeRecordSetOf<TEveryColumnAutoIncrement>(*connection, "SELECT pair.a, pair.b, one.k FROM pair, one");
  rs->Open();
  EXPECT_TRUE(FieldOf(*rs, "a")->IsKey);
  EXPECT_FALSE(FieldOf(*rs, "a")->IsAutoIncrement);
  EXPECT_FALSE(FieldOf(*rs, "b")->IsAutoIncrement);
  EXPECT_TRUE(FieldOf(*rs, "k")->IsAutoIncrement);
}

// An engine with type rules of its own, as the virtual record set has: every declared type is
// its code 9999, which it gives a data type the rows cannot be read as.
class TOwnTypeRules : public TSQLiteRecordSet {
public:
  uint16_t DBTypeFromDeclaredType(const std::string& typeName, int32_t& length, int32_t& scale) override {
    names.push_back(typeName + "/" + std::to_string(length) + "/" + std::to_string(scale));
    return 9999;
  }
  DataType DataTypeFromDBType(uint16_t dbType, DataType& subDataType) override {
    subDataType = 0;
    return dbType == 9999 ? dtVariant : TSQLiteRecordSet::DataTypeFromDBType(dbType, subDataType);
  }
  std::vector<std::string> names;
};

TEST(SQLiteRecordSet, TypeRulesOfAnEngine) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE t (c DECIMAL(8, 3), n INTEGER); INSERT INTO t VALUES (1.5, NULL)");
  auto rs = testing::MakeRecordSetOf<TOwnTypeRules>(*connection, "SELECT c, n FROM t");
  EXPECT_EQ(MessageOf([&] { rs->Open(); }), "The c field has unknown data type 34");
  EXPECT_EQ(rs->names, (std::vector<std::string>{"DECIMAL/8/3", "INTEGER/-1/-1"}));
}

TEST(SQLiteRecordSet, Properties) {
  auto connection = OpenLiteConnection();
  auto rs = MakeLiteRecordSet(*connection, "SELECT 1");
  EXPECT_TRUE(rs->SetProp(prFieldsAsLiterals, Variant::FromBoolean(true)));
  EXPECT_TRUE(rs->FieldsAsLiterals);
  EXPECT_EQ(MessageOf([&] {
              Variant value;
              rs->GetProp(prFieldsAsLiterals, value);
            }),
            "Internal error in TCRRecordSet.GetProp.\r\nInvalid Prop: 1003");
  for (TPropId prop : {prUnsizedTextAsString, prDetectTypesFromValues, prAutoIncrementType}) {
    Variant value;
    ASSERT_TRUE(rs->GetProp(prop, value));
    EXPECT_FALSE(VarToBoolean(value)) << prop;
    rs->SetProp(prop, Variant::FromBoolean(true));
    ASSERT_TRUE(rs->GetProp(prop, value));
    EXPECT_TRUE(VarToBoolean(value)) << prop;
  }
  // A fresh record set reads 25 rows a block and not all of them at open.
  Variant fetchAll;
  rs->GetProp(prFetchAll, fetchAll);
  EXPECT_FALSE(VarToBoolean(fetchAll));
  EXPECT_EQ(rs->FetchRows, 25);
}

TEST(SQLiteRecordSet, StatementWithoutRows) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE t (a INTEGER)");
  auto rs = MakeLiteRecordSet(*connection, "INSERT INTO t VALUES (1)");
  std::vector<bool> executions;
  rs->GetCommand()->AfterExecute = [&](bool success) { executions.push_back(success); };
  EXPECT_EQ(MessageOf([&] { rs->Open(); }), "SQL statement doesn't return rows");
  EXPECT_FALSE(rs->Active);
  EXPECT_EQ(rs->GetLiteCommand()->GetStatement(), nullptr);
  // The statement ran once, and reported it.
  EXPECT_EQ(testing::QueryText(*connection, "SELECT count(*) FROM t"), "1");
  EXPECT_EQ(executions, std::vector<bool>{true});

  auto failing = MakeLiteRecordSet(*connection, "SELECT * FROM missing");
  failing->GetCommand()->AfterExecute = [&](bool success) { executions.push_back(success); };
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { failing->Open(); }), "no such table: missing");
  EXPECT_EQ(executions, (std::vector<bool>{true, false}));
}

TEST(SQLiteRecordSet, TypesFromValues) {
  auto connection = OpenLiteConnection();
  Exec(*connection,
       "CREATE TABLE t (a, b, c GUID, d INTEGER); INSERT INTO t VALUES (NULL, 'x', 'ab', 1); "
       "INSERT INTO t VALUES (5, 'y', NULL, 2); INSERT INTO t VALUES (7, NULL, NULL, 3)");
  // Without detection a column without a type reads as text.
  auto plain = MakeLiteRecordSet(*connection, "SELECT a, b, c, d FROM t");
  plain->Open();
  EXPECT_EQ(FieldOf(*plain, "a")->DBType, liteUnknown);
  EXPECT_EQ(StoredType(FieldOf(*plain, "a")), dtMemo);

  // With it a NULL first value lets the next row decide the database type, and the rows start
  // from the first; each value keeps its own type in the slot.
  auto rs = MakeLiteRecordSet(*connection, "SELECT a, b, c, d FROM t");
  rs->SetProp(prDetectTypesFromValues, Variant::FromBoolean(true));
  rs->Open();
  EXPECT_EQ(FieldOf(*rs, "a")->DBType, liteInteger);
  EXPECT_EQ(StoredType(FieldOf(*rs, "a")), dtVariant);
  EXPECT_EQ(FieldOf(*rs, "b")->DBType, liteText);
  EXPECT_EQ(StoredType(FieldOf(*rs, "b")), dtVariant);
  EXPECT_EQ(StoredType(FieldOf(*rs, "d")), dtInt32);
  // A GUID column keeps its type; the values' type becomes its sub type.
  EXPECT_EQ(StoredType(FieldOf(*rs, "c")), dtGuid);
  EXPECT_EQ(FieldOf(*rs, "c")->GetSubDataType(), dtMemo);
  EXPECT_EQ(rs->ColumnTypeStates, (std::vector<int32_t>{liteInteger, liteText, liteText, -1}));
  EXPECT_EQ(RowTexts(*rs), (Rows{{"NULL", "x", "ab", "1"}, {"5", "y", "NULL", "2"}, {"7", "NULL", "NULL", "3"}}));

  // Prepared first: a statement whose parameters are not bound yet is never stepped; the
  // fields are described again from the values of each run.
  auto prepared = MakeLiteRecordSet(*connection, "SELECT a, ? AS p FROM t WHERE d >= ? ORDER BY d");
  prepared->SetProp(prDetectTypesFromValues, Variant::FromBoolean(true));
  prepared->Prepare();
  EXPECT_EQ(FieldOf(*prepared, "a")->DBType, liteUnknown);
  TParamDescs& params = prepared->GetCommand()->Params;
  params.GetItem(0)->SetDataType(dtInt32);
  params.GetItem(0)->SetValue(Variant::FromInteger(9));
  params.GetItem(1)->SetValue(Variant::FromInteger(2));
  prepared->Open();
  EXPECT_EQ(FieldOf(*prepared, "a")->DBType, liteInteger);
  EXPECT_EQ(FieldOf(*prepared, "p")->DBType, liteInteger);
  EXPECT_EQ(RowTexts(*prepared), (Rows{{"5", "9"}, {"7", "9"}}));
  prepared->Close();
  params.GetItem(0)->SetDataType(dtString);
  params.GetItem(0)->SetValue(Variant::FromAnsiString("x"));
  params.GetItem(1)->SetValue(Variant::FromInteger(1));
  prepared->Open();
  EXPECT_EQ(FieldOf(*prepared, "p")->DBType, liteText);
  EXPECT_EQ(RowTexts(*prepared), (Rows{{"NULL", "x"}, {"5", "x"}, {"7", "x"}}));
}

TEST(SQLiteRecordSet, ValuesTypedByValueKeepTheirOwnType) {
  // A column typed by its values: the first one gives the database type, and every value stays
  // what SQLite computed (2.5 after 1 is no 2; an integer beyond 2^53 keeps its digits).
  auto connection = OpenLiteConnection();
  auto rs = MakeLiteRecordSet(*connection,
                              "SELECT x, y FROM (SELECT 1 AS x, NULL AS y UNION ALL SELECT 2.5, 1.5 UNION ALL "
                              "SELECT '3', 2 UNION ALL SELECT X'00FF', 'z' UNION ALL SELECT NULL, X'' UNION ALL "
                              "SELECT 9007199254740993, -1)");
  rs->SetProp(prDetectTypesFromValues, Variant::FromBoolean(true));
  rs->Open();
  EXPECT_EQ(FieldOf(*rs, "x")->DBType, liteInteger);
  EXPECT_EQ(FieldOf(*rs, "y")->DBType, liteFloat);
  TDataHelper helper(rs.get());
  helper.AllocBuffer();
  using Value = std::pair<VarType, std::string>;
  std::vector<std::vector<Value>> rows;
  while (helper.NextRecord()) {
    std::vector<Value>& row = rows.emplace_back();
    for (int32_t field = 1; field <= 2; ++field)
      row.emplace_back(helper.GetFieldValue(field).Type(), FieldText(helper, field));
  }
  const auto bytes = static_cast<VarType>(varArray | varByte);
  EXPECT_EQ(rows, (std::vector<std::vector<Value>>{{{varInt64, "1"}, {varNull, "NULL"}},
                                                   {{varDouble, "2.5"}, {varDouble, "1.5"}},
                                                   {{varString, "3"}, {varInt64, "2"}},
                                                   {{bytes, "X'00FF'"}, {varString, "z"}},
                                                   {{varNull, "NULL"}, {bytes, "X''"}},
                                                   {{varInt64, "9007199254740993"}, {varInt64, "-1"}}}));
}

TEST(SQLiteRecordSet, OriginsFromColumnMetadataOrFromTheText) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT NOT NULL); CREATE TABLE u (c INT)");
  const std::string sql = "SELECT t.a AS x, t.b, 1 AS one FROM t JOIN u ON u.c = t.a";
  auto rs = MakeLiteRecordSet(*connection, sql);
  EXPECT_TRUE(rs->EngineKnowsFieldOrigins());
  rs->Open();
  TCRFieldDesc* x = FieldOf(*rs, "x");
  EXPECT_EQ(x->ActualName, "a");
  ASSERT_NE(x->TableInfo, nullptr);
  EXPECT_EQ(x->TableInfo->TableName, "t");
  EXPECT_EQ(x->TableInfo->GetTableNameFull(), "main.t");
  EXPECT_TRUE(x->IsKey);
  EXPECT_FALSE(x->Required);
  EXPECT_TRUE(FieldOf(*rs, "b")->Required);
  EXPECT_EQ(FieldOf(*rs, "b")->TableInfo, x->TableInfo);
  EXPECT_EQ(FieldOf(*rs, "one")->TableInfo, nullptr);
  EXPECT_EQ(rs->GetTablesInfo()->GetCount(), 1);

  // Without the origin entry points the statement's tables come from its text, and fields have
  // no origin.
  auto plain = OpenLiteConnection();
  Exec(*plain, "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT NOT NULL); CREATE TABLE u (c INT)");
  TSQLite3API& api = *plain->API;
  api.sqlite3_column_origin_name = &TSQLiteStub<decltype(api.sqlite3_column_origin_name)>::NotLinked;
  auto parsed = MakeLiteRecordSet(*plain, sql);
  EXPECT_FALSE(parsed->EngineKnowsFieldOrigins());
  parsed->Open();
  EXPECT_EQ(FieldOf(*parsed, "x")->ActualName, "x");
  EXPECT_EQ(FieldOf(*parsed, "x")->TableInfo, nullptr);
  EXPECT_FALSE(FieldOf(*parsed, "x")->IsKey);
  const TCRTablesInfo& tables = *parsed->GetTablesInfo();
  ASSERT_EQ(tables.GetCount(), 2);
  EXPECT_EQ(tables.GetItem(0)->TableName, "t");
  EXPECT_EQ(tables.GetItem(1)->TableName, "u");
  EXPECT_FALSE(tables.GetCaseSensitive());
  EXPECT_EQ(RowTexts(*parsed), Rows{});
}

TEST(SQLiteRecordSet, IdentityField) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE a (v TEXT, id INTEGER PRIMARY KEY AUTOINCREMENT); CREATE TABLE b (x TEXT)");
  auto rs = MakeLiteRecordSet(*connection, "SELECT b.x, a.v, a.id FROM b, a");
  rs->SetProp(prUpdatingTable, Variant::FromAnsiString("a"));
  rs->Open();
  EXPECT_EQ(rs->IdentityField, FieldOf(*rs, "id"));
  // Without an auto-increment column the row id of the updating table is the identity.
  auto rowid = MakeLiteRecordSet(*connection, "SELECT a.id, b.x, b.rowid AS r FROM a, b");
  rowid->SetProp(prUpdatingTable, Variant::FromAnsiString("b"));
  rowid->Open();
  ASSERT_NE(rowid->IdentityField, nullptr);
  EXPECT_EQ(rowid->IdentityField, FieldOf(*rowid, "r"));
  EXPECT_TRUE(rowid->IdentityFieldIsWritable());
  // No such field of the updating table: none.
  auto none = MakeLiteRecordSet(*connection, "SELECT a.id, b.x FROM a, b");
  none->SetProp(prUpdatingTable, Variant::FromAnsiString("b"));
  none->Open();
  EXPECT_EQ(none->IdentityField, nullptr);
}

TEST(SQLiteRecordSet, ReadsEveryDataType) {
  auto connection = OpenLiteConnection();
  Exec(*connection,
       "CREATE TABLE v (i INTEGER, b BIGINT, s SMALLINT, t TINYINT, r REAL, f FLOAT, m MONEY, bo BOOLEAN, "
       "d DATE, tm TIME, dt DATETIME, ts TIMESTAMP, tz TIMESTAMPTZ, vc VARCHAR(3), ch CHAR(2), tx TEXT, bl BLOB, "
       "vb VARBINARY(3), g GUID, gt GUID, n NUMERIC(10,2));"
       "INSERT INTO v VALUES (-2147483648, 9007199254740993, -32768, 255, 1.5, -2.25, 12.34, 1, '2024-01-15', "
       "'10:30:45.5', '2024-01-15 10:30:45', '2024-01-15 10:30:45.123', '2024-01-15 10:30:45 +05:30', "
       "'abcdefghij\xC3\xA9', 'ab', 'long text', X'00FF', X'010203', X'33221100554477668899AABBCCDDEEFF', "
       "'{00112233-4455-6677-8899-AABBCCDDEEFF}', 12.5);"
       "INSERT INTO v DEFAULT VALUES;"
       "INSERT INTO v (i, bo, tx, bl, vc) VALUES (0, 0, '', X'', '');");
  auto rs = MakeLiteRecordSet(*connection, "SELECT * FROM v");
  rs->Open();
  const Rows rows = RowTexts(*rs);
  ASSERT_EQ(rows.size(), 3u);
  // VARCHAR(3) holds 12 bytes in an 8-bit connection. TIME and TIMESTAMP keep milliseconds (see
  // SubMillisecondDigitsAreRefused).
  EXPECT_EQ(rows[0], (std::vector<std::string>{"-2147483648",
                                               "9007199254740993",
                                               "-32768",
                                               "255",
                                               "1.5",
                                               "-2.25",
                                               "12.34",
                                               "True",
                                               "2024-01-15 00:00:00",
                                               "1899-12-30 10:30:45.500",
                                               "2024-01-15 10:30:45.000",
                                               "2024-01-15 10:30:45.123",
                                               "2024-01-15 10:30:45.000 5:30",
                                               "abcdefghij\xC3\xA9",
                                               "ab",
                                               "long text",
                                               "X'00FF'",
                                               "X'010203'",
                                               "{00112233-4455-6677-8899-AABBCCDDEEFF}",
                                               "{00112233-4455-6677-8899-AABBCCDDEEFF}",
                                               "12.5"}));
  EXPECT_EQ(rows[1], std::vector<std::string>(21, "NULL"));
  // Empty texts and blobs are values, not nulls (an empty GUID text, a number in a date column:
  // SQLiteWriteBack.EveryDeclaredTypeOverEveryStoredValue).
  EXPECT_EQ(rows[2], (std::vector<std::string>{"0",    "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
                                               "False", "NULL", "NULL", "NULL", "NULL", "NULL", "", "NULL", "",
                                               "X''", "NULL", "NULL", "NULL", "NULL"}));
}

// A GUID column holds a GUID's text or its sixteen bytes: a number or a blob of another length is
// refused naming the column, never read as null (or a longer blob as its first sixteen bytes).
TEST(SQLiteRecordSet, AGuidColumnRefusesWhatHoldsNoGuid) {
  struct Case {
    const char* Value;
    std::string Read;  // the GUID read, or the refusal
  } cases[] = {
      {"X'33221100554477668899AABBCCDDEEFF'", "{00112233-4455-6677-8899-AABBCCDDEEFF}"},
      {"'{00112233-4455-6677-8899-AABBCCDDEEFF}'", "{00112233-4455-6677-8899-AABBCCDDEEFF}"},
      {"12", "Column g: 12 does not fit its declared type GUID; CAST the column, as in CAST(x AS INTEGER), to read "
             "every value as it is"},
      {"1.5", "Column g: 1.5 does not fit its declared type GUID; CAST the column, as in CAST(x AS REAL), to read "
              "every value as it is"},
      {"X'0011'", "Column g: a blob of 2 bytes does not fit its declared type GUID; CAST the column, as in "
                  "CAST(x AS BLOB), to read every value as it is"},
      {"X'33221100554477668899AABBCCDDEEFF00'", "Column g: a blob of 17 bytes does not fit its declared type GUID; "
                                                "CAST the column, as in CAST(x AS BLOB), to read every value as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    auto connection = OpenLiteConnection();
    Exec(*connection, std::string("CREATE TABLE t (g GUID); INSERT INTO t VALUES (") + c.Value + ")");
    auto rs = MakeLiteRecordSet(*connection, "SELECT g FROM t");
    std::string read;
    const std::string error = MessageOf<EDataValueError>([&] {
      rs->Open();
      read = RowTexts(*rs).at(0).at(0);
    });
    EXPECT_EQ(error == "<no exception>" ? read : error, c.Read);
  }
}

// A date-time text with digits past the millisecond (as Python's sqlite3 writes microseconds) is
// refused naming the column: its field keeps milliseconds, and the value read cut would be written
// back cut. Zeros past the millisecond would be written back without them: refused too.
TEST(SQLiteRecordSet, SubMillisecondDigitsAreRefused) {
  struct Case {
    const char* Declared;
    const char* Value;
    const char* Read;  // nullptr: refused
  } cases[] = {
      {"TIMESTAMP", "2024-03-05 07:08:09.123456", nullptr},
      {"DATETIME", "2024-03-05 07:08:09.000001", nullptr},
      {"TIME", "07:08:09.654321", nullptr},
      {"TIMESTAMP", "2024-03-05 07:08:09.123000", nullptr},
      {"TIMESTAMPTZ", "2024-03-05 07:08:09.1234567 +05:30", nullptr},
      {"TIME", "07:08:09.5", "1899-12-30 07:08:09.500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Declared) + " " + c.Value);
    auto connection = OpenLiteConnection();
    Exec(*connection, std::string("CREATE TABLE t (v ") + c.Declared + "); INSERT INTO t VALUES ('" + c.Value + "')");
    auto rs = MakeLiteRecordSet(*connection, "SELECT v FROM t");
    const std::string message = MessageOf<EDataValueError>([&] { rs->Open(); });
    if (c.Read == nullptr) {
      const std::string past = std::string("Column v: '") + c.Value +
                               "' has digits past the millisecond, which its field does not keep, under its declared "
                               "type " + c.Declared + "; CAST the column, as in CAST(x AS TEXT), to read every value "
                               "as it is";
      const std::string form = std::string("Column v: '") + c.Value + "' is not in the form its field writes back ('" +
                               std::string(c.Value).substr(0, 23) + "') under its declared type " + c.Declared +
                               "; CAST the column, as in CAST(x AS TEXT), to read every value as it is";
      EXPECT_EQ(message, std::string(c.Value).ends_with("000") ? form : past);
      continue;
    }
    ASSERT_EQ(message, "<no exception>");
    EXPECT_EQ(RowTexts(*rs), (Rows{{c.Read}}));
  }
}

// An engine whose INTEGER columns are unsigned 32-bit fields.
class TUnsignedIntegers : public TSQLiteRecordSet {
public:
  DataType DataTypeFromDBType(uint16_t dbType, DataType& subDataType) override {
    const DataType type = TSQLiteRecordSet::DataTypeFromDBType(dbType, subDataType);
    return type == dtInt32 ? dtUInt32 : type;
  }
};

TEST(SQLiteRecordSet, DecimalsAndRanges) {
  auto connection = ConnectionWith(kFmtBCD | kSingle);
  Exec(*connection,
       "CREATE TABLE n (f NUMERIC(20,4), i INTEGER, r REAL);"
       "INSERT INTO n VALUES (12345678901234567, 2147483647, 3.5); INSERT INTO n VALUES ('1.25', -1, -1e-3);"
       "INSERT INTO n VALUES (0.1, NULL, NULL)");
  auto rs = MakeLiteRecordSet(*connection, "SELECT f, i, r FROM n");
  rs->Open();
  ASSERT_EQ(StoredType(FieldOf(*rs, "f")), dtFmtBCD);
  EXPECT_EQ(RowTexts(*rs), (Rows{{"12345678901234567", "2147483647", "3.5"},
                                 {"1.25", "-1", "-0.001000000047"},
                                 {"0.1", "NULL", "NULL"}}));
  auto bcd = MakeLiteRecordSet(*connection, "SELECT f FROM n WHERE i IS NOT 2147483647");
  connection->SetProp(prEnableFmtBCD, Variant::FromBoolean(false));
  bcd->GetCommand()->SetProp(prEnableBCD, Variant::FromBoolean(true));
  bcd->Open();
  EXPECT_EQ(StoredType(FieldOf(*bcd, "f")), dtBCD);
  EXPECT_EQ(RowTexts(*bcd), (Rows{{"1.25"}, {"0.1"}}));

  // A value beyond the field's type raises the range error (the DB-API's DataError) instead of
  // wrapping, naming the column, the value and the declared type.
  const auto beyond = [](const std::string& value, const std::string& declared) {
    return "Column F: " + value + " is beyond the range of its declared type " + declared +
           "; CAST the column, as in CAST(x AS REAL), to read every value as it is";
  };
  struct Case {
    const char* Declared;
    const char* Value;
    std::string Message;
  } cases[] = {
      {"SMALLINT", "70000", beyond("70000", "SMALLINT")},
      {"SMALLINT", "-32769", beyond("-32769", "SMALLINT")},
      {"INTEGER", "2147483648", beyond("2147483648", "INTEGER")},
      {"INTEGER", "1e19", beyond("1E19", "INTEGER")},
      {"REAL", "1e39", beyond("1E39", "REAL")},
      {"NUMERIC(20,4)", "1e15 + 0.5", beyond("1E15", "NUMERIC(20,4)")},
      {"NUMERIC(20,4)", "922337203685478", beyond("922337203685478", "NUMERIC(20,4)")},
      {"SMALLINT", "32767", "<no exception>"},
  };
  for (const Case& c : cases) {
    auto db = ConnectionWith(kSingle);
    Exec(*db, std::string("CREATE TABLE r (F ") + c.Declared + "); INSERT INTO r VALUES (" + c.Value + ")");
    auto range = MakeLiteRecordSet(*db, "SELECT F FROM r");
    range->GetCommand()->SetProp(prEnableBCD, Variant::FromBoolean(true));
    EXPECT_EQ(MessageOf<EDataValueError>([&] { range->Open(); }), c.Message) << c.Declared << " " << c.Value;
  }

  // An engine whose INTEGER is an unsigned 32-bit field; -2^63 as a float is still a 64-bit
  // integer, only out of this field's range.
  const Case unsigned32[] = {
      {"INTEGER", "-1", beyond("-1", "INTEGER")},
      {"INTEGER", "8589934592", beyond("8589934592", "INTEGER")},
      {"INTEGER", "-9223372036854775808.0", beyond("-9223372036854775808", "INTEGER")},
      {"INTEGER", "4294967295", "<no exception>"},
  };
  for (const Case& c : unsigned32) {
    auto db = ConnectionWith(0);
    Exec(*db, std::string("CREATE TABLE r (F ") + c.Declared + "); INSERT INTO r VALUES (" + c.Value + ")");
    auto range = testing::MakeRecordSetOf<TUnsignedIntegers>(*db, "SELECT F FROM r");
    EXPECT_EQ(MessageOf<EDataValueError>([&] { range->Open(); }), c.Message) << c.Value;
    if (c.Message[0] == '<') {
      EXPECT_EQ(StoredType(FieldOf(*range, "F")), dtUInt32);
      EXPECT_EQ(RowTexts(*range), (Rows{{c.Value}}));
    }
  }
}

// A NUMERIC, DECIMAL, NUMBER or MONEY column keeps a whole number as SQLite's 64-bit integer,
// which sqlite3 returns exactly. Its field (a double, without BCD) holds it when the double is
// exact; beyond that it is refused naming the column, where it was read rounded
// (123456789012345678 as 123456789012345680). FmtBCD reads it digit for digit.
TEST(SQLiteRecordSet, WholeNumbersADoubleCannotHoldAreRefused) {
  struct Case {
    const char* Declared;
    int64_t Value;
    int Settings;
    bool Refused;
  } cases[] = {
      {"DECIMAL(18,0)", 123456789012345678, 0, true},
      {"NUMERIC", 9007199254740993, 0, true},
      {"NUMBER(19)", -123456789012345678, 0, true},
      {"MONEY", 9007199254740993, 0, true},
      {"NUMERIC", INT64_MAX, 0, true},
      {"NUMERIC", 9007199254740992, 0, false},
      {"NUMERIC", -9007199254740992, 0, false},
      {"DECIMAL(18,0)", 1152921504606846976, 0, false},  // 2^60
      {"NUMERIC", INT64_MIN, 0, true},  // -2^63: its double is exact, but SQLite stores it back as a real
      {"DECIMAL(18,0)", 123456789012345678, kFmtBCD, false},
  };
  for (const Case& c : cases) {
    const std::string value = std::to_string(c.Value);
    SCOPED_TRACE(std::string(c.Declared) + " " + value);
    auto connection = ConnectionWith(c.Settings);
    Exec(*connection, std::string("CREATE TABLE n (F ") + c.Declared + "); INSERT INTO n VALUES (" + value + ")");
    ASSERT_EQ(testing::QueryText(*connection, "SELECT F FROM n"), value);  // sqlite3's answer
    auto rs = MakeLiteRecordSet(*connection, "SELECT F FROM n");
    const std::string message = MessageOf<EDataValueError>([&] { rs->Open(); });
    if (c.Refused) {
      EXPECT_EQ(message, "Column F: " + value + " is beyond the exact range of the double read from its declared type " +
                             c.Declared + "; CAST the column, as in CAST(x AS NUMERIC), to read every value as it is");
      continue;
    }
    ASSERT_EQ(message, "<no exception>");
    TDataHelper helper(rs.get());
    helper.AllocBuffer();
    ASSERT_TRUE(helper.NextRecord());
    const Variant read = helper.GetFieldValue(1);
    if (c.Settings & kFmtBCD)
      EXPECT_EQ(VarToAnsiText(read), value);
    else
      EXPECT_EQ(VarToDouble(read), static_cast<double>(c.Value));
  }
}

TEST(SQLiteRecordSet, LongTextsInAUnicodeConnection) {
  auto connection = ConnectionWith(kUnicode);
  Exec(*connection, "CREATE TABLE w (m TEXT, e VARCHAR(4))");
  // 100,000 characters, more than the conversion buffer's 65,537 units, the last a pair.
  std::string text(99999, 'x');
  text.insert(0, "\xC3\xA9");
  text += "\xF0\x9F\x98\x80";
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(connection->GetDatabaseHandle(), "INSERT INTO w VALUES (?1, ?2)", -1, &insert, nullptr);
  sqlite3_bind_text(insert, 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 2, "ab\xF0\x9F\x98\x80", -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
  sqlite3_finalize(insert);
  auto rs = MakeLiteRecordSet(*connection, "SELECT m, e FROM w");
  rs->Prepare();  // keeps the statement and its buffers after the last row
  rs->Open();
  ASSERT_EQ(StoredType(FieldOf(*rs, "m")), dtWideMemo);
  ASSERT_EQ(StoredType(FieldOf(*rs, "e")), dtWideString);
  TDataHelper helper(rs.get());
  helper.AllocBuffer();
  ASSERT_TRUE(helper.NextRecord());
  const std::u16string memo = VarToWideText(helper.GetFieldValue(1));
  EXPECT_EQ(memo.size(), 100002u);
  EXPECT_EQ(memo.substr(memo.size() - 3), u"x\U0001F600");
  // Four units, the last two a pair.
  EXPECT_EQ(VarToWideText(helper.GetFieldValue(2)), u"ab\U0001F600");
  EXPECT_GE(rs->GetLiteCommand()->WideBufferUnits, 100005u);
}

// TEXT values are read as SQLite holds them, without the terminator sqlite3_column_text adds: in a
// database of UTF-16 texts as their UTF-8 (never the UTF-16 bytes held), an empty text as empty and
// a text with a NUL whole; in each encoding, as sqlite3 gives them.
TEST(SQLiteRecordSet, TextsAreReadWholeInEveryDatabaseEncoding) {
  const std::string nul("a\0b", 3);
  for (const char* encoding : {"UTF-8", "UTF-16le", "UTF-16be"}) {
    SCOPED_TRACE(encoding);
    auto connection = ConnectionWith(0);
    Exec(*connection, std::string("PRAGMA encoding = '") + encoding + "'");
    Exec(*connection, "CREATE TABLE t (n INTEGER, c VARCHAR(40), m TEXT)");
    ASSERT_EQ(testing::QueryText(*connection, "PRAGMA encoding"), encoding);
    const std::vector<std::string> texts = {"h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC \xF0\x9F\x98\x80", "", "plain",
                                            nul};
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(connection->GetDatabaseHandle(), "INSERT INTO t VALUES (?1, ?2, ?2)", -1, &insert, nullptr);
    for (size_t i = 0; i < texts.size(); ++i) {
      sqlite3_bind_int(insert, 1, static_cast<int>(i));
      sqlite3_bind_text(insert, 2, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    auto rs = MakeLiteRecordSet(*connection, "SELECT c, m FROM t ORDER BY n");
    rs->Open();
    TDataHelper helper(rs.get());
    helper.AllocBuffer();
    for (const std::string& text : texts) {
      SCOPED_TRACE(::testing::PrintToString(text));
      ASSERT_TRUE(helper.NextRecord());
      EXPECT_EQ(VarToAnsiText(helper.GetFieldValue(1)), text);
      EXPECT_EQ(VarToAnsiText(helper.GetFieldValue(2)), text);
    }
    EXPECT_FALSE(helper.NextRecord());
  }
}

// SQLite keeps a declared width as a name only. A value longer than its field's room (n UTF-16
// units with prUseUnicode, else 4n bytes of UTF-8; n bytes of a binary) is refused naming the
// column, where it was cut (and a row read and written back stored it cut); a value within the
// room reads whole, as sqlite3 gives it.
TEST(SQLiteRecordSet, ValuesBeyondTheirDeclaredWidthAreRefused) {
  const auto refused = [](const std::string& value, const std::string& declared, const char* cast) {
    return "Column v: " + value + " does not fit the width of its declared type " + declared +
           "; CAST the column, as in " + cast + ", to read every value as it is";
  };
  struct Case {
    const char* Declared;
    const char* Value;
    int Settings;
    DataType Type;
    std::string Message;  // empty: read whole
  } cases[] = {
      {"VARCHAR(5)", "'abcdefgh'", kUnicode, dtWideString, refused("'abcdefgh'", "VARCHAR(5)", "CAST(x AS TEXT)")},
      {"VARCHAR(5)", "'abcdefgh'", 0, dtString, ""},  // 20 bytes of room
      {"VARCHAR(3)", "'\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4'", kUnicode, dtWideString,
       refused("'\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4'", "VARCHAR(3)", "CAST(x AS TEXT)")},
      {"VARCHAR(3)", "'ab\xF0\x9F\x98\x80'", kUnicode, dtWideString,
       refused("'ab\xF0\x9F\x98\x80'", "VARCHAR(3)", "CAST(x AS TEXT)")},
      {"VARCHAR(3)", "'abcdefghij\xC3\xA9'", 0, dtString, ""},
      {"VARCHAR(3)", "'abcdefghijk\xC3\xA9'", 0, dtString,
       refused("'abcdefghijk\xC3\xA9'", "VARCHAR(3)", "CAST(x AS TEXT)")},
      {"CHAR(2)", "'abc'", kUnicode, dtWideString, refused("'abc'", "CHAR(2)", "CAST(x AS TEXT)")},
      {"NVARCHAR(2)", "12345", kUnicode, dtWideString, refused("'12345'", "NVARCHAR(2)", "CAST(x AS TEXT)")},
      {"VARCHAR(40)", "printf('%.161c', 'x')", kInlineOff, dtExtString,
       refused("'" + std::string(40, 'x') + "...'", "VARCHAR(40)", "CAST(x AS TEXT)")},
      {"VARCHAR(40)", "printf('%.41c', 'x')", kInlineOff | kUnicode, dtExtWideString,
       refused("'" + std::string(40, 'x') + "...'", "VARCHAR(40)", "CAST(x AS TEXT)")},
      {"VARBINARY(2)", "X'00FF00AA'", 0, dtVarBytes, refused("a blob of 4 bytes", "VARBINARY(2)", "CAST(x AS BLOB)")},
      {"VARBINARY(2)", "X'00FF'", 0, dtVarBytes, ""},
      {"BINARY(2)", "X'00FF00'", 0, dtVarBytes, refused("a blob of 3 bytes", "BINARY(2)", "CAST(x AS BLOB)")},
      {"VARBINARY(40)", "zeroblob(41)", kInlineOff, dtExtVarBytes,
       refused("a blob of 41 bytes", "VARBINARY(40)", "CAST(x AS BLOB)")},
      {"VARBINARY(40)", "zeroblob(40)", kInlineOff, dtExtVarBytes, ""},
      {"GUID", "printf('%.39c', 'x')", 0, dtGuid, refused("'" + std::string(39, 'x') + "'", "GUID", "CAST(x AS TEXT)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Declared) + " " + c.Value + " settings " + std::to_string(c.Settings));
    auto connection = ConnectionWith(c.Settings);
    Exec(*connection, std::string("CREATE TABLE t (v ") + c.Declared + "); INSERT INTO t VALUES (" + c.Value + ")");
    const std::string whole = testing::QueryText(*connection, "SELECT quote(v) FROM t");
    auto rs = MakeLiteRecordSet(*connection, "SELECT v FROM t");
    if (c.Settings & kInlineOff) rs->SetProp(prInlineValues, Variant::FromBoolean(false));
    EXPECT_EQ(MessageOf<EDataValueError>([&] { rs->Open(); }), c.Message.empty() ? "<no exception>" : c.Message);
    EXPECT_EQ(StoredType(FieldOf(*rs, "v")), c.Type);
    if (c.Message.empty()) {
      // The whole value, as sqlite3 quotes it.
      std::string text = RowTexts(*rs).at(0).at(0);
      if (c.Type == dtString) text = "'" + text + "'";
      EXPECT_EQ(text, whole);
    } else {
      // The CAST the message names reads it whole.
      const bool binary = c.Type == dtVarBytes || c.Type == dtExtVarBytes;
      const std::string cast = binary ? "CAST(v AS BLOB)" : "CAST(v AS TEXT)";
      auto casting = MakeLiteRecordSet(*connection, "SELECT " + cast + " AS v FROM t");
      casting->Open();
      EXPECT_EQ(RowTexts(*casting).at(0).at(0),
                testing::QueryText(*connection, "SELECT " + (binary ? "quote(" + cast + ")" : cast) + " FROM t"));
    }
  }
}

TEST(SQLiteRecordSet, Vectors) {
  auto connection = OpenLiteConnection();
  Exec(*connection,
       "CREATE TABLE vec (v); INSERT INTO vec VALUES ('[1.5,2,-3]'); INSERT INTO vec VALUES (NULL);"
       "INSERT INTO vec VALUES (X'0000C03F00002040'); INSERT INTO vec VALUES (X''); INSERT INTO vec VALUES (7)");
  auto rs = MakeLiteRecordSet(*connection, "SELECT v FROM vec");
  rs->MapRules->AddRule("v", 0, -1, -1, -1, -1, dtVectorFloat32, -1, -1, false, "");
  rs->Open();
  TCRFieldDesc* v = FieldOf(*rs, "v");
  ASSERT_EQ(StoredType(v), dtVectorFloat32);
  EXPECT_FALSE(v->IsMapped());
  // Texts are parsed, blobs taken as elements; an empty blob and other values give no vector.
  EXPECT_EQ(RowTexts(*rs), (Rows{{"[1.50000,2.00000,-3.00000]"}, {"NULL"}, {"[1.50000,2.50000]"}, {"NULL"}, {"NULL"}}));

  Exec(*connection, "INSERT INTO vec VALUES ('no vector')");
  auto bad = MakeLiteRecordSet(*connection, "SELECT v FROM vec");
  bad->MapRules->AddRule("v", 0, -1, -1, -1, -1, dtVectorFloat32, -1, -1, false, "");
  bad->SetProp(prFetchAll, Variant::FromBoolean(true));
  EXPECT_EQ(MessageOf([&] { bad->Open(); }), "Invalid vector string");
}

TEST(SQLiteRecordSet, FieldsAsLiterals) {
  auto connection = OpenLiteConnection();
  auto rs = MakeLiteRecordSet(*connection, "SELECT 42, 1.5, 'O''Brien', X'0AFF', NULL, -2.5e-7");
  rs->SetProp(prFieldsAsLiterals, Variant::FromBoolean(true));
  rs->Open();
  for (int32_t i = 0; i < rs->Fields->Count(); ++i) EXPECT_EQ(StoredType(rs->Fields->Items(i)), dtWideMemo);
  TDataHelper helper(rs.get());
  helper.AllocBuffer();
  ASSERT_TRUE(helper.NextRecord());
  const char* expected[] = {"42", "1.5", "'O''Brien'", "X'0AFF'", "NULL", "-2.5E-7"};
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_FALSE(rs->GetNull(rs->Fields->Items(i), helper.GetBuffer())) << i;
    EXPECT_EQ(VarToAnsiText(helper.GetFieldValue(i + 1)), expected[i]);
  }

  // The property takes effect when fields are described: a prepared record set keeps its types.
  auto prepared = MakeLiteRecordSet(*connection, "SELECT 42, 'x'");
  prepared->Prepare();
  prepared->SetProp(prFieldsAsLiterals, Variant::FromBoolean(true));
  prepared->Open();
  EXPECT_EQ(StoredType(prepared->Fields->Items(1)), dtMemo);
  EXPECT_EQ(RowTexts(*prepared), (Rows{{"42", "x"}}));
}

// A TEXT column is read as a memo, whose blob an edit changes in place in the record it shares it
// with: sorted by it, a posted edit still moves its record to its place (front or back, ascending
// or descending, direct or cached), and a cancel puts it back where its old value belongs (it
// stayed: the edit compared the new value with itself). A VARCHAR key did so already.
TEST(SQLiteRecordSet, AnEditedTextSortKeyMovesItsRecord) {
  struct Case {
    const char* Order;
    const char* Value;
    std::vector<std::string> Sorted;
  };
  const Case cases[] = {
      {"t", "c9", {"b1", "b2", "b4", "c9"}},
      {"t", "a0", {"a0", "b1", "b2", "b4"}},
      {"t DESC", "c9", {"c9", "b4", "b2", "b1"}},
      {"t DESC", "a0", {"b4", "b2", "b1", "a0"}},
  };
  for (const char* declared : {"TEXT", "VARCHAR(10)"}) {
    for (bool cached : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(declared) + " " + c.Order + " to " + c.Value + (cached ? " cached" : ""));
        auto connection = OpenLiteConnection();
        Exec(*connection, std::string("CREATE TABLE s (id INTEGER, t ") + declared +
                              "); INSERT INTO s VALUES (1, 'b1'), (2, 'b2'), (3, 'b3'), (4, 'b4')");
        auto rs = MakeLiteRecordSet(*connection, "SELECT id, t FROM s");
        rs->CachedUpdates = cached;
        rs->Open();
        rs->SetProp(prIndexFieldNames, Variant::FromAnsiString(c.Order));
        TFieldDesc* t = rs->FindField("t");
        ASSERT_EQ(StoredType(t), std::string(declared) == "TEXT" ? dtMemo : dtString);
        const auto texts = [&] {
          rs->SetToBegin();
          std::vector<std::string> values;
          for (const std::vector<std::string>& row : RowTexts(*rs)) values.push_back(row[1]);
          return values;
        };
        // Record "b3" edited the way a record buffer is posted.
        rs->SetToBegin();
        TDataHelper helper(rs.get());
        helper.AllocBuffer();
        while (helper.NextRecord() && FieldText(helper, 2) != "b3") {
        }
        uint8_t* buffer = nullptr;
        rs->AllocRecBuf(buffer);
        rs->GetRecord(buffer);
        rs->AddRefComplexFields(buffer, false);
        rs->PutFieldAsVariant(t, buffer, Variant::FromAnsiString(c.Value), false);
        rs->PostRecord(buffer);
        rs->FreeComplexFields(buffer, false);
        TData::FreeRecBuf(buffer);
        EXPECT_EQ(texts(), c.Sorted);
        EXPECT_EQ(rs->GetRecordCount(), 4);
        if (cached) {
          rs->CancelUpdates();
          std::vector<std::string> restored = {"b1", "b2", "b3", "b4"};
          if (std::string(c.Order) == "t DESC") std::reverse(restored.begin(), restored.end());
          EXPECT_EQ(texts(), restored);
        }
      }
    }
  }
}

// A TEXT or BLOB value is held in a blob object that the edit buffer shares with the record, and a
// column typed by its values in a value object: a post that failed left the record with the edit
// (a TEXT value changed until CancelRecord, a typed value for good) where a VARCHAR one kept its old
// value. Sorted by the text, whose edit moves the record to the end.
TEST(SQLiteRecordSet, ARefusedPostLeavesTheRecordAsItWas) {
  auto connection = OpenLiteConnection();
  Exec(*connection,
       "CREATE TABLE s (id INTEGER, v VARCHAR(10), t TEXT, b BLOB, x); "
       "INSERT INTO s VALUES (1, 'v1', 't1', X'6231', 'x1'), (2, 'v2', 't2', X'6232', 2)");
  const auto make = [&](bool cached) {
    auto rs = MakeLiteRecordSet(*connection, "SELECT id, v, t, b, x FROM s");
    rs->SetProp(prDetectTypesFromValues, Variant::FromBoolean(true));
    rs->CachedUpdates = cached;
    rs->Open();
    rs->SetProp(prIndexFieldNames, Variant::FromAnsiString("t"));
    EXPECT_EQ(StoredType(rs->FindField("t")), dtMemo);
    EXPECT_EQ(StoredType(rs->FindField("b")), dtBlob);
    EXPECT_EQ(StoredType(rs->FindField("x")), dtVariant);
    return rs;
  };
  using testing::TEditWrite;
  testing::CheckRefusedPosts(make, {{"v", TEditWrite::Put, "v9"},
                                    {"v", TEditWrite::Null, "NULL"},
                                    {"t", TEditWrite::Put, "t9"},
                                    {"t", TEditWrite::InPlace, "t9"},
                                    {"t", TEditWrite::Null, "NULL"},
                                    {"b", TEditWrite::Put, "b9"},
                                    {"b", TEditWrite::InPlace, "b9"},
                                    {"x", TEditWrite::Put, "x9"},
                                    {"x", TEditWrite::Null, "NULL"}});
}

TEST(SQLiteRecordSet, FetchesInBlocks) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE t (id INTEGER, name VARCHAR(10))");
  for (int i = 1; i <= 60; ++i)
    Exec(*connection, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");

  auto rs = MakeLiteRecordSet(*connection, "SELECT id, name FROM t ORDER BY id");
  rs->Open();
  EXPECT_EQ(rs->RecordCount, 25);
  EXPECT_FALSE(rs->IsFetchedAll());
  // The block the binding reads: 25 records, values in their slots.
  const TRecordBlockView view = rs->GetLastBlockView();
  ASSERT_EQ(view.RowCount, 25);
  const std::vector<TFieldSlot> slots = rs->GetFieldSlots();
  EXPECT_EQ(LoadLE<int32_t>(view.Record(24) + slots[0].ValueOffset), 25);
  EXPECT_EQ(LoadLE<uint16_t>(view.Record(24) + slots[1].LengthOffset), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Record(24) + slots[1].ValueOffset)), "row 25");
  EXPECT_EQ(view.Record(24)[slots[1].NullOffset], 0);
  ASSERT_NE(rs->GetLiteCommand()->GetStatement(), nullptr);
  rs->SetToEnd();
  EXPECT_EQ(rs->RecordCount, 60);
  EXPECT_TRUE(rs->IsFetchedAll());
  // Not prepared: the statement goes once every row is read.
  EXPECT_EQ(rs->GetLiteCommand()->GetStatement(), nullptr);
  EXPECT_EQ(rs->GetLastBlockView().RowCount, 10);
  rs->Close();

  // Prepared: the statement stays for the next open; a close in the middle of the rows puts it
  // back to its start, so the table is not held.
  auto prepared = MakeLiteRecordSet(*connection, "SELECT id FROM t ORDER BY id");
  prepared->SetProp(prFetchRows, Variant::FromInteger(7));
  prepared->Prepare();
  prepared->Open();
  EXPECT_EQ(prepared->RecordCount, 7);
  prepared->Close();
  EXPECT_NE(prepared->GetLiteCommand()->GetStatement(), nullptr);
  prepared->Open();
  prepared->SetToEnd();
  EXPECT_EQ(prepared->RecordCount, 60);
  EXPECT_NE(prepared->GetLiteCommand()->GetStatement(), nullptr);
  prepared->Close();
  prepared->Open();
  EXPECT_EQ(RowTexts(*prepared).size(), 60u);
  prepared->Close();
  // A prepared record set closed in the middle of its rows holds no lock on the table.
  prepared->Open();
  prepared->Close();
  EXPECT_EQ(testing::QueryText(*connection, "DROP TABLE t"), "<no row>");

  // UniDirectional: one block held, every row delivered.
  Exec(*connection, "CREATE TABLE u (id INTEGER); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                    "WHERE x < 1000) INSERT INTO u SELECT x FROM c");
  auto uni = MakeLiteRecordSet(*connection, "SELECT id FROM u");
  uni->SetProp(prUniDirectional, Variant::FromBoolean(true));
  uni->Open();
  int64_t sum = 0, rows = 0;
  for (;;) {
    const TRecordBlockView block = uni->GetLastBlockView();
    const int32_t offset = uni->GetFieldSlots()[0].ValueOffset;
    for (int32_t i = 0; i < block.RowCount; ++i) sum += LoadLE<int32_t>(block.Record(i) + offset);
    rows += block.RowCount;
    if (!uni->Fetch(false)) break;
  }
  EXPECT_EQ(rows, 1000);
  EXPECT_EQ(sum, 500500);
  // Block headers are packed: read the field by value.
  const TBlockHeader* next = uni->BlockManager->FirstBlock->Next;
  EXPECT_EQ(next, nullptr);
}

// A first block of other rows than FetchRows (FirstBlockRows, fewer or more) loses no row and
// repeats none, whatever the count of rows against the two sizes, at each open.
TEST(SQLiteRecordSet, AFirstBlockOfItsOwnSizeDeliversEveryRow) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE t (id INTEGER); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                    "WHERE x < 7) INSERT INTO t SELECT x FROM c");
  for (const int32_t first : {2, 5}) {
    for (const int count : {0, 1, 2, 3, 4, 7}) {
      SCOPED_TRACE("first block " + std::to_string(first) + ", rows " + std::to_string(count));
      auto rs = MakeLiteRecordSet(*connection, "SELECT id FROM t WHERE id <= " + std::to_string(count) + " ORDER BY id");
      rs->SetProp(prFetchRows, Variant::FromInteger(3));
      rs->FirstBlockRows = first;
      rs->Prepare();
      std::vector<std::vector<std::string>> expected;
      for (int id = 1; id <= count; ++id) expected.push_back({std::to_string(id)});
      for (int open = 0; open < 2; ++open) {
        rs->Open();
        EXPECT_EQ(RowTexts(*rs), expected);
        EXPECT_EQ(rs->RecordCount, count);
        rs->Close();
      }
    }
  }
}

// A disconnect finalizes the statements of the connection. A result in the middle of its rows
// then raises at its next fetch, where it ended quietly after the block in hand, as if the rows
// not read did not exist (Python's sqlite3 raises "Cannot operate on a closed database." there).
// A result that had read its last row before reads to its end.
TEST(SQLiteRecordSet, ADisconnectBeforeTheLastRowIsReported) {
  TempFolder folder;
  const std::string path = folder.Path() + "/rows.db";
  for (bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "connected again" : "disconnected");
    auto connection = OpenLiteConnection(path);
    Exec(*connection, "DROP TABLE IF EXISTS t; CREATE TABLE t (id INTEGER); WITH RECURSIVE c(x) AS (SELECT 1 "
                      "UNION ALL SELECT x + 1 FROM c WHERE x < 100) INSERT INTO t SELECT x FROM c");
    auto rs = MakeLiteRecordSet(*connection, "SELECT id FROM t ORDER BY id");
    auto few = MakeLiteRecordSet(*connection, "SELECT id FROM t WHERE id <= 10");
    few->Prepare();
    rs->Open();
    few->Open();
    TDataHelper helper(rs.get());
    helper.AllocBuffer();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(helper.NextRecord());
    connection->Disconnect();
    if (reconnect) connection->Connect("");
    int read = 3;
    std::string message = "<no exception>";
    try {
      while (helper.NextRecord()) ++read;
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode(), SQLITE_MISUSE);
      message = e.Message();
    }
    // The block in hand is read; the 75 rows after it are reported lost.
    EXPECT_EQ(read, 25);
    EXPECT_EQ(message, "The rows not read yet are lost: the connection was disconnected while the result was read");
    EXPECT_FALSE(rs->IsFetchedAll());
    EXPECT_EQ(RowTexts(*few).size(), 10u);
    rs->Close();
    few->Close();
    if (!reconnect) connection->Connect("");
    rs->Open();
    EXPECT_EQ(RowTexts(*rs).size(), 100u);
    few->Open();
    EXPECT_EQ(RowTexts(*few).size(), 10u);
  }
}

// Another connection changes the schema of the file between runs: SQLite prepares the statement
// again at its step, and the fields are described again from it, for a statement run before and
// for one prepared before the change and run after it (under the connection's old copy of the
// schema): the columns' names, order and declared types are those of the new schema.
TEST(SQLiteRecordSet, FieldsFollowAnotherConnectionsSchemaChange) {
  TempFolder folder;
  const std::string path = folder.Path() + "/schema.db";
  auto connection = OpenLiteConnection(path);
  Exec(*connection, "CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (1, 'x')");
  auto other = OpenLiteConnection(path);
  auto ran = MakeLiteRecordSet(*connection, "SELECT * FROM t");
  auto prepared = MakeLiteRecordSet(*connection, "SELECT * FROM t WHERE 1");
  ran->Open();
  EXPECT_EQ(RowTexts(*ran), (Rows{{"1", "x"}}));
  ran->Close();
  prepared->Prepare();
  Exec(*other, "DROP TABLE t; CREATE TABLE t (b TEXT, c DATE, a INTEGER); "
               "INSERT INTO t VALUES ('y', '2020-01-02', 2)");
  for (TSQLiteRecordSet* rs : {ran.get(), prepared.get()}) {
    SCOPED_TRACE(rs->GetCommand()->SQL);
    rs->Open();
    ASSERT_EQ(rs->Fields->Count(), 3);
    EXPECT_EQ(rs->Fields->Items(0)->Name, "b");
    EXPECT_EQ(rs->Fields->Items(2)->Name, "a");
    EXPECT_EQ(StoredType(FieldOf(*rs, "c")), dtDate);
    EXPECT_EQ(RowTexts(*rs), (Rows{{"y", "2020-01-02 00:00:00", "2"}}));
    rs->Close();
  }
}

// Reopen over a statement that SQLite prepared again after another connection changed the table
// describes the fields again, as Open does: each field reads its own column (v read w's values and w
// read NULL). A clone reading the old layout is closed. Without a schema change Reopen keeps the fields.
TEST(SQLiteRecordSet, ReopenFollowsAnotherConnectionsSchemaChange) {
  struct Case {
    std::string change;
    Rows rows;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"ALTER TABLE t DROP COLUMN v", {{"1", "10"}, {"2", "20"}}, {"id", "w"}},
      {"ALTER TABLE t DROP COLUMN w", {{"1", "a"}, {"2", "b"}}, {"id", "v"}},
      {"ALTER TABLE t ADD COLUMN x TEXT DEFAULT 'x'", {{"1", "a", "10", "x"}, {"2", "b", "20", "x"}},
       {"id", "v", "w", "x"}},
      {"CREATE TABLE other (a)", {{"1", "a", "10"}, {"2", "b", "20"}}, {"id", "v", "w"}},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(c.change + (prepared ? ", prepared" : ""));
      const std::string path = folder.Path() + "/reopen" + std::to_string(&c - cases) + (prepared ? "p" : "") + ".db";
      auto connection = OpenLiteConnection(path);
      Exec(*connection, "CREATE TABLE t (id INTEGER, v TEXT, w INTEGER); INSERT INTO t VALUES (1, 'a', 10), (2, 'b', 20)");
      auto other = OpenLiteConnection(path);
      auto rs = MakeLiteRecordSet(*connection, "SELECT * FROM t");
      if (prepared) rs->Prepare();
      rs->Open();
      ASSERT_EQ(RowTexts(*rs), (Rows{{"1", "a", "10"}, {"2", "b", "20"}}));
      TFieldDesc* const id = rs->Fields->Items(0);
      auto clone = MakeLiteRecordSet(*connection, "SELECT 1");
      clone->ShareDataWith(rs.get());
      Exec(*other, c.change);
      rs->Reopen();
      std::vector<std::string> names;
      for (int32_t i = 0; i < rs->Fields->Count(); ++i) names.push_back(rs->Fields->Items(i)->Name);
      EXPECT_EQ(names, c.names);
      rs->SetToBegin();
      EXPECT_EQ(RowTexts(*rs), c.rows);
      const bool described = c.names.size() != 3 || c.names.back() != "w";
      EXPECT_EQ(clone->IsClone(), !described);
      if (!described) {
        EXPECT_EQ(rs->Fields->Items(0), id);
        EXPECT_EQ(RowTexts(*clone), c.rows);
      } else {
        EXPECT_TRUE(RowTexts(*clone).empty());
      }
      rs->Close();
      rs->Open();
      EXPECT_EQ(RowTexts(*rs), c.rows);
    }
  }
}

// What a record set parsed against its fields (a filter, a range, a sort order) reads the fields by name
// after a Reopen that describes them anew, as Close and Open do: it read the freed descriptors (wrong
// rows, or a TEXT column read under the old offset of an integer). One that names a column no longer
// there fails the Reopen as it fails an Open, and the record set is left closed.
TEST(SQLiteRecordSet, ReopenReadsTheFilterAndSortOverTheFieldsDescribedAnew) {
  struct Change {
    std::string name, sql;
    std::vector<std::string> names;  // the fields after the change
    bool idGone = false;
  };
  const Change changes[] = {
      {"a column added", "ALTER TABLE t ADD COLUMN x TEXT DEFAULT 'x'", {"id", "v", "x"}},
      {"a column dropped", "ALTER TABLE t DROP COLUMN v", {"id"}},
      {"the columns in another order",
       "CREATE TABLE n (v TEXT, id INTEGER); INSERT INTO n SELECT v, id FROM t; DROP TABLE t; ALTER TABLE n RENAME TO t",
       {"v", "id"}},
      {"a TEXT column before them",
       "CREATE TABLE n (c TEXT, v TEXT, id INTEGER); INSERT INTO n SELECT 'c', v, id FROM t; DROP TABLE t; "
       "ALTER TABLE n RENAME TO t",
       {"c", "v", "id"}},
      {"the filtered column dropped", "ALTER TABLE t DROP COLUMN id", {"v"}, true},
  };
  struct Setting {
    std::string name, filter, sort;
    std::vector<std::string> ids;  // the ids shown, in order
  };
  const Setting settings[] = {
      {"filter", "id > 2", "", {"3", "4"}},
      {"range", "id BETWEEN 2 AND 3", "", {"2", "3"}},
      {"sort", "", "id DESC", {"4", "3", "2", "1"}},
      {"filter and sort", "id <> 2", "id DESC", {"4", "3", "1"}},
  };
  TempFolder folder;
  int n = 0;
  for (const Change& change : changes) {
    for (const Setting& setting : settings) {
      SCOPED_TRACE(change.name + ", " + setting.name);
      const std::string path = folder.Path() + "/described" + std::to_string(++n) + ".db";
      auto connection = OpenLiteConnection(path);
      Exec(*connection, "CREATE TABLE t (id INTEGER, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
      auto other = OpenLiteConnection(path);
      auto rs = MakeLiteRecordSet(*connection, "SELECT * FROM t");
      if (!setting.filter.empty()) rs->SetFilterText(setting.filter);
      if (!setting.sort.empty()) rs->SetProp(prIndexFieldNames, Variant::FromAnsiString(setting.sort));
      rs->Open();
      ASSERT_EQ(rs->RecordCount, int32_t(setting.ids.size()));
      Exec(*other, change.sql);
      if (change.idGone) {
        const std::string reopenError = MessageOf([&] { rs->Reopen(); });
        EXPECT_NE(reopenError.find("Field id not found"), std::string::npos) << reopenError;
        EXPECT_FALSE(rs->Active);
        EXPECT_EQ(MessageOf([&] { rs->Open(); }), reopenError);
        continue;
      }
      rs->Reopen();
      std::vector<std::string> names;
      for (int32_t i = 0; i < rs->Fields->Count(); ++i) names.push_back(rs->Fields->Items(i)->Name);
      EXPECT_EQ(names, change.names);
      EXPECT_EQ(rs->RecordCount, int32_t(setting.ids.size()));
      rs->SetToBegin();
      const Rows reopened = RowTexts(*rs);
      std::vector<std::string> ids;
      const size_t idColumn = size_t(std::find(names.begin(), names.end(), "id") - names.begin());
      for (const auto& row : reopened) ids.push_back(row.at(idColumn));
      EXPECT_EQ(ids, setting.ids);
      rs->Close();
      rs->Open();
      EXPECT_EQ(RowTexts(*rs), reopened);
    }
  }
}

// The other road to fields described while open: Prepare of an open record set describes them again
// under the rows held, and the filter then tests the rows still to fetch against the new descriptors (it
// read the freed ones).
TEST(SQLiteRecordSet, PrepareOfAnOpenRecordSetKeepsItsFilter) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE t (id INTEGER, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
  auto rs = MakeLiteRecordSet(*connection, "SELECT * FROM t");
  rs->SetProp(prFetchRows, Variant::FromInteger(2));
  rs->SetFilterText("id <> 3");
  rs->Open();
  rs->Prepare();
  ASSERT_TRUE(rs->Prepared);
  rs->SetToBegin();
  EXPECT_EQ(RowTexts(*rs), (Rows{{"1", "a"}, {"2", "b"}, {"4", "d"}}));
  EXPECT_EQ(rs->RecordCount, 3);
}

// A Reopen that describes the fields anew asks the clones to close before the new fields are laid out:
// their OnCloseRequest may close or destroy clones, but a walk through the source or a clone is refused
// (it fetched rows in the old layout, which the source then read with the new fields: a wild pointer),
// and so is a close of the source. A refusal the handler lets go fails the Reopen, which leaves the
// source closed.
TEST(SQLiteRecordSet, ACloseRequestDuringAReopenThatDescribesTheFieldsCannotWalk) {
  const std::string moving = "The record set cannot move while its OnCloseRequest hook runs";
  struct Case {
    std::string name;
    std::function<void(TSQLiteRecordSet& source, std::unique_ptr<TSQLiteRecordSet>& clone)> onRequest;
    std::string refusal;  // what the handler meets ("<no exception>": nothing)
    bool letGo = false;   // the handler does not catch it
  };
  const Case cases[] = {
      {"walks the source",
       [](TSQLiteRecordSet& source, auto&) {
         source.SetToBegin();
         RowTexts(source);
       },
       moving},
      {"walks the clone",
       [](auto&, std::unique_ptr<TSQLiteRecordSet>& clone) {
         clone->SetToBegin();
         RowTexts(*clone);
       },
       moving},
      {"fetches", [](TSQLiteRecordSet& source, auto&) { source.FetchAll(); },
       "The record set cannot fetch while its OnCloseRequest hook runs"},
      {"closes the source", [](TSQLiteRecordSet& source, auto&) { source.Close(); },
       "The record set cannot close while its OnCloseRequest hook runs"},
      {"closes the clone", [](auto&, std::unique_ptr<TSQLiteRecordSet>& clone) { clone->Close(); }, "<no exception>"},
      {"destroys the clone", [](auto&, std::unique_ptr<TSQLiteRecordSet>& clone) { clone.reset(); },
       "<no exception>"},
      {"lets the refusal go",
       [](TSQLiteRecordSet& source, auto&) {
         source.SetToBegin();
         RowTexts(source);
       },
       moving, true},
  };
  TempFolder folder;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Path() + "/asked" + std::to_string(++n) + ".db";
    auto connection = OpenLiteConnection(path);
    Exec(*connection, "CREATE TABLE t (id INTEGER, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    auto other = OpenLiteConnection(path);
    auto rs = MakeLiteRecordSet(*connection, "SELECT * FROM t");
    rs->Open();
    auto clone = MakeLiteRecordSet(*connection, "SELECT 1");
    clone->ShareDataWith(rs.get());
    std::string met = "<not asked>";
    clone->OnCloseRequest = [&] {
      // The closure goes with a clone the handler destroys: nothing of it is read after the call.
      std::string& out = met;
      const Case& call = c;
      TSQLiteRecordSet& source = *rs;
      std::unique_ptr<TSQLiteRecordSet>& self = clone;
      if (call.letGo) {
        out = "";
        call.onRequest(source, self);
        return;
      }
      out = MessageOf<EInvalidOperation>([&] { call.onRequest(source, self); });
    };
    Exec(*other, "ALTER TABLE t ADD COLUMN x TEXT DEFAULT 'x'");
    const Rows rows = {{"1", "a", "x"}, {"2", "b", "x"}, {"3", "c", "x"}};
    if (c.letGo) {
      EXPECT_EQ(MessageOf<EInvalidOperation>([&] { rs->Reopen(); }), c.refusal);
      EXPECT_FALSE(rs->Active);
      rs->Open();
    } else {
      rs->Reopen();
      EXPECT_EQ(met, c.refusal);
    }
    ASSERT_TRUE(rs->Active);
    rs->SetToBegin();
    EXPECT_EQ(RowTexts(*rs), rows);
    if (clone) {
      EXPECT_FALSE(clone->IsClone());
      EXPECT_FALSE(clone->Active);
    }
    // A close asks the same handler with the records still held: it may walk them then.
    if (c.refusal == moving) {
      auto late = MakeLiteRecordSet(*connection, "SELECT 1");
      late->ShareDataWith(rs.get());
      Rows walked;
      late->OnCloseRequest = [&] {
        rs->SetToBegin();
        walked = RowTexts(*rs);
      };
      rs->Close();
      EXPECT_EQ(walked, rows);
    }
  }
}

// A value typed by its values is held in a value holder, which a clone's edit buffer shares with the
// source's record; a UniDirectional record set reads each block into the items of the one before.
TEST(SQLiteRecordSet, ClonesAndUniDirectionalBlocksKeepEachRecordItsOwn) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE t (ID INTEGER, U, T TEXT); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                    "FROM c WHERE x < 9) INSERT INTO t SELECT x, 'u' || x, 't' || x FROM c");
  const auto make = [&] {
    auto rs = MakeLiteRecordSet(*connection, "SELECT ID, U, T FROM t ORDER BY ID");
    rs->SetProp(prDetectTypesFromValues, Variant::FromBoolean(true));
    return rs;
  };
  {
    auto rs = make();
    rs->Open();
    ASSERT_EQ(StoredType(FieldOf(*rs, "U")), dtVariant);
  }
  for (const char* name : {"U", "T"}) {
    SCOPED_TRACE(name);
    testing::CheckClonePuts(make, name, std::string(1, char(std::tolower(name[0]))) + "2");
  }
  testing::CheckUniDirectionalBookmarks(make);
  testing::CheckUniDirectionalRecordNumbers(make);
}

// A value its column's declared type refuses ends the result: the statement goes back to its start,
// so that it holds no read lock of the file (another connection writes it) and no old snapshot,
// and a fetch after the refusal raises rather than end the rows early. Running it again reads anew.
TEST(SQLiteRecordSet, ARefusedValueEndsTheResult) {
  TempFolder folder;
  const std::string path = folder.Path() + "/rows.db";
  auto connection = OpenLiteConnection(path);
  Exec(*connection, "CREATE TABLE t (id INTEGER); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                    "WHERE x < 40) INSERT INTO t SELECT x FROM c; INSERT INTO t VALUES ('abc')");
  auto other = OpenLiteConnection(path);
  auto rs = MakeLiteRecordSet(*connection, "SELECT id FROM t ORDER BY rowid");
  rs->SetProp(prFetchRows, Variant::FromInteger(10));
  rs->Prepare();
  rs->Open();
  TDataHelper helper(rs.get());
  helper.AllocBuffer();
  int read = 0;
  const std::string refused = MessageOf([&] {
    while (helper.NextRecord()) ++read;
  });
  EXPECT_EQ(read, 40);
  EXPECT_EQ(refused.substr(0, 52), "Column id: 'abc' does not fit its declared type INTE");
  EXPECT_EQ(testing::QueryText(*other, "DELETE FROM t WHERE id = 'abc'"), "<no row>");
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { rs->Fetch(false); }),
            "The rows not read yet are lost: a value of an earlier row did not fit its column, which ended the "
            "result");
  EXPECT_FALSE(rs->IsFetchedAll());
  rs->Close();
  rs->Open();
  EXPECT_EQ(RowTexts(*rs).size(), 40u);
  rs->Close();
}

// A step that fails in the middle of the rows ends the result as a refused value does: a fetch
// after the error raises rather than step the failed statement again, which SQLite would run anew
// from its first row (the rows read already given a second time).
TEST(SQLiteRecordSet, AFailedStepEndsTheResult) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE t (id INTEGER); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                    "WHERE x < 40) INSERT INTO t SELECT x FROM c");
  connection->GetFunctionManager().RegisterFunction("FAILAT", 1, [](TLiteFunctionArgs args, Variant& result) {
    if (VarToInt64(args[0]) == 25) throw Exception("no row 25");
    result = args[0];
  });
  auto rs = MakeLiteRecordSet(*connection, "SELECT FAILAT(id) AS id FROM t");
  rs->SetProp(prFetchRows, Variant::FromInteger(10));
  rs->Open();
  TDataHelper helper(rs.get());
  helper.AllocBuffer();
  int read = 0;
  EXPECT_NE(MessageOf([&] {
              while (helper.NextRecord()) ++read;
            }).find("no row 25"),
            std::string::npos);
  EXPECT_LE(read, 24);  // the rows of the block the step failed in may go with it
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { rs->Fetch(false); }),
            "The rows not read yet are lost: a step of the statement failed, which ended the result");
  EXPECT_FALSE(rs->IsFetchedAll());
  rs->Close();
}

// A handler that the record set's statement runs calls back into the record set, its command or
// the connection's transaction: each call that would reset, finalize or step the statement, free
// the block being fetched or end the transaction under the statement is refused (ESQLiteError,
// SQLITE_MISUSE) before it changes anything; the statement reads on, whole. Before, Close (and
// Close then Open) freed the fetch block under the fetch: a heap use after free. While the record
// set opens (the first rows) it is not open yet: a close does nothing then, an open is refused.
TEST(SQLiteRecordSet, AHandlerCannotChangeTheStatementRunningIt) {
  using Action = std::function<void(TSQLiteRecordSet&, TSQLiteConnection&)>;
  struct Case {
    const char* Name;
    Action Call;
    std::string WhileOpening;   // the refusal while the record set opens; "" when the call is let be
    std::string WhileFetching;  // the same while it reads a later block
    bool PrepareFirst = false;
  };
  const std::string running = " while its statement runs a handler";
  const std::string connectionRunning = " while one of its statements runs a handler";
  const Case cases[] = {
      {"Close", [](TSQLiteRecordSet& rs, TSQLiteConnection&) { rs.Close(); }, "",
       "The record set cannot close" + running},
      {"Close, Open",
       [](TSQLiteRecordSet& rs, TSQLiteConnection&) {
         rs.Close();
         rs.Open();
       },
       "The record set cannot open" + running, "The record set cannot close" + running},
      {"Reopen", [](TSQLiteRecordSet& rs, TSQLiteConnection&) { rs.Reopen(); },
       "The record set cannot reopen" + running, "The record set cannot reopen" + running},
      {"UnPrepare", [](TSQLiteRecordSet& rs, TSQLiteConnection&) { rs.UnPrepare(); },
       "The record set cannot unprepare" + running, "The record set cannot unprepare" + running, true},
      {"FetchAll", [](TSQLiteRecordSet& rs, TSQLiteConnection&) { rs.FetchAll(); },
       "The record set cannot fetch" + running, "The record set cannot fetch" + running},
      {"ExecCommand", [](TSQLiteRecordSet& rs, TSQLiteConnection&) { rs.ExecCommand(1, 0); },
       "The record set cannot run its statement" + running, "The record set cannot run its statement" + running},
      {"SetSQL", [](TSQLiteRecordSet& rs, TSQLiteConnection&) { rs.SetSQL("SELECT 1"); },
       "The command cannot change its text" + running, "The command cannot change its text" + running},
      {"command Unprepare", [](TSQLiteRecordSet& rs, TSQLiteConnection&) { rs.GetCommand()->Unprepare(); },
       "The command cannot unprepare" + running, "The command cannot unprepare" + running},
      {"command ExecuteRange", [](TSQLiteRecordSet& rs, TSQLiteConnection&) { rs.GetCommand()->ExecuteRange(1, 0); },
       "The command cannot run" + running, "The command cannot run" + running},
      {"ResetRows", [](TSQLiteRecordSet& rs, TSQLiteConnection&) { rs.GetLiteCommand()->ResetRows(); },
       "The command cannot reset its rows" + running, "The command cannot reset its rows" + running},
      {"StartTransaction",
       [](TSQLiteRecordSet&, TSQLiteConnection& c) { c.GetInternalTransaction()->StartTransaction(); },
       "The connection cannot run BEGIN DEFERRED" + connectionRunning,
       "The connection cannot run BEGIN DEFERRED" + connectionRunning},
      {"Commit", [](TSQLiteRecordSet&, TSQLiteConnection& c) { c.GetInternalTransaction()->Commit(); },
       "The connection cannot run COMMIT" + connectionRunning, "The connection cannot run COMMIT" + connectionRunning},
      {"Rollback", [](TSQLiteRecordSet&, TSQLiteConnection& c) { c.GetInternalTransaction()->Rollback(); },
       "The connection cannot run ROLLBACK" + connectionRunning,
       "The connection cannot run ROLLBACK" + connectionRunning},
  };
  for (const Case& c : cases) {
    // At the first step (the open) and in the middle of the third block.
    for (int32_t at : {1, 60}) {
      SCOPED_TRACE(std::string(c.Name) + " at row " + std::to_string(at));
      auto connection = OpenLiteConnection();
      Exec(*connection, "CREATE TABLE t (id INTEGER PRIMARY KEY); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                        "SELECT x + 1 FROM c WHERE x < 80) INSERT INTO t SELECT x FROM c");
      const bool inTransaction = std::string(c.Name) == "Commit" || std::string(c.Name) == "Rollback";
      if (inTransaction) connection->GetInternalTransaction()->StartTransaction();
      auto rs = MakeLiteRecordSet(*connection, "SELECT CALLBACK(id) FROM t ORDER BY id");
      std::string seen = "<not called>";
      connection->GetFunctionManager().RegisterFunction("CALLBACK", 1, [&](TLiteFunctionArgs args, Variant& result) {
        if (VarToInt64(args[0]) == at) {
          try {
            c.Call(*rs, *connection);
            seen = "";
          } catch (const ESQLiteError& e) {
            EXPECT_EQ(e.ErrorCode(), SQLITE_MISUSE);
            seen = e.Message();
          }
        }
        result = args[0];
      });
      if (c.PrepareFirst) rs->Prepare();
      rs->Open();
      const Rows rows = RowTexts(*rs);
      EXPECT_EQ(seen, at == 1 ? c.WhileOpening : c.WhileFetching);
      ASSERT_EQ(rows.size(), 80u);
      EXPECT_EQ(rows.back(), std::vector<std::string>{"80"});
      EXPECT_EQ(connection->GetInternalTransaction()->GetInTransaction(), inTransaction);
      // Once the statement has run, the same calls serve.
      rs->Close();
      rs->Open();
      EXPECT_EQ(RowTexts(*rs).size(), 80u);
    }
  }
}

// A handler may read through another record set of its connection, and change the list of the
// record set it runs under: a block whose read then fails leaves the list as the handler left it
// (it was restored to the records it held before, one of them freed by the handler).
TEST(SQLiteRecordSet, AHandlerUsesOtherRecordSetsAndTheRecordList) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE t (id INTEGER PRIMARY KEY); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                    "SELECT x + 1 FROM c WHERE x < 40) INSERT INTO t SELECT x FROM c");
  auto rs = MakeLiteRecordSet(*connection, "SELECT CALLBACK(id) FROM t ORDER BY id");
  auto other = MakeLiteRecordSet(*connection, "SELECT count(*) FROM t");
  std::string counted;
  connection->GetFunctionManager().RegisterFunction("CALLBACK", 1, [&](TLiteFunctionArgs args, Variant& result) {
    const int64_t id = VarToInt64(args[0]);
    if (id == 2) {
      other->Open();
      counted = RowTexts(*other).at(0).at(0);
      other->Close();
    }
    if (id == 30) {
      // The first record, current since the open, goes.
      rs->SetToBegin();
      TDataHelper helper(rs.get());
      helper.AllocBuffer();
      ASSERT_TRUE(helper.NextRecord());
      rs->DeleteRecord();
    }
    if (id == 35) throw Exception("the 35th row fails");
    result = args[0];
  });
  rs->Open();
  EXPECT_EQ(counted, "40");
  EXPECT_EQ(MessageOf<Exception>([&] { rs->FetchAll(); }), "the 35th row fails");
  // The records held (read without fetching: a statement that failed would run again).
  std::vector<int32_t> ids;
  for (TItemHeader* item = rs->FirstItem; item != nullptr; item = item->Next)
    ids.push_back(LoadLE<int32_t>(rs->ItemRecord(item) + rs->Fields->Items(0)->DataOffset));
  ASSERT_EQ(ids.size(), 24u);
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids.back(), 25);
  EXPECT_TRUE(rs->LastItem->Next == nullptr);
  EXPECT_EQ(rs->GetRecordCount(), 24);
}

// With LazyLongValues a fetched row makes a long-value object only for a non-null value; the
// values read as without it.
TEST(SQLiteRecordSet, LazyLongValuesLeaveNullSlotsEmpty) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE l (id INTEGER, m TEXT, b BLOB)");
  for (int i = 1; i <= 60; ++i) {
    const std::string values = i % 10 == 0 ? "'memo " + std::to_string(i) + "', x'01FF00'"
                               : i % 10 == 5 ? "'', x''"
                                             : "NULL, NULL";
    Exec(*connection, "INSERT INTO l VALUES (" + std::to_string(i) + ", " + values + ")");
  }
  Rows texts[2];
  for (bool lazy : {false, true}) {
    SCOPED_TRACE(lazy ? "lazy" : "eager");
    auto rs = MakeLiteRecordSet(*connection, "SELECT id, m, b FROM l ORDER BY id");
    rs->LazyLongValues = lazy;
    rs->Open();
    rs->SetToEnd();
    ASSERT_EQ(StoredType(FieldOf(*rs, "m")), dtMemo);
    ASSERT_EQ(StoredType(FieldOf(*rs, "b")), dtBlob);
    const std::vector<TFieldSlot> slots = rs->GetFieldSlots();
    int32_t id = 0;
    for (TItemHeader* item = rs->FirstItem; item != nullptr; item = item->Next) {
      const uint8_t* record = rs->ItemRecord(item);
      ++id;
      ASSERT_EQ(LoadLE<int32_t>(record + slots[0].ValueOffset), id);
      for (int column : {1, 2}) {
        const TFieldSlot& slot = slots[static_cast<size_t>(column)];
        const TBlob* blob = LoadPtr<TBlob>(record + slot.ValueOffset);
        if (id % 10 != 0 && id % 10 != 5) {
          EXPECT_EQ(record[slot.NullOffset], 1) << id;
          EXPECT_EQ(blob == nullptr, lazy) << id << " column " << column;
          continue;
        }
        EXPECT_EQ(record[slot.NullOffset], 0) << id;
        ASSERT_NE(blob, nullptr) << id;
        const std::string expected = id % 10 == 5 ? "" : column == 1 ? "memo " + std::to_string(id) : std::string("\x01\xFF\x00", 3);
        EXPECT_EQ(blob->GetAsString(), expected) << id << " column " << column;
      }
    }
    EXPECT_EQ(id, 60);
    // The generic reader: NULL where the slot is empty.
    rs->SetToBegin();
    const Rows rows = RowTexts(*rs);
    ASSERT_EQ(rows.size(), 60u);
    texts[lazy ? 1 : 0] = rows;
    rs->Close();
  }
  EXPECT_EQ(texts[1], texts[0]);
  EXPECT_EQ(texts[1][9][1], "memo 10");
}

TEST(SQLiteRecordSet, BadInput) {
  // Declared types of any bytes.
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE t (a \"ty\x01pe\xFF\"(3, 5), b [(((], c \"\")");
  Exec(*connection, "INSERT INTO t VALUES (1, 2, 3)");
  auto rs = MakeLiteRecordSet(*connection, "SELECT a, b, c FROM t");
  rs->Open();
  EXPECT_EQ(RowTexts(*rs), (Rows{{"1", "2", "3"}}));

  // A file of random bytes is no database: ESQLiteError, not a crash.
  TempFolder folder;
  const std::string path = folder.Path() + "/random.db";
  {
    std::mt19937 random(7);
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < 8192; ++i) file.put(char(random()));
  }
  const std::string message = MessageOf<ESQLiteError>([&] {
    auto db = OpenLiteConnection(path);
    auto query = MakeLiteRecordSet(*db, "SELECT * FROM sqlite_master");
    query->Open();
  });
  EXPECT_EQ(message, "file is not a database");
}

}  // namespace
}  // namespace zbx
