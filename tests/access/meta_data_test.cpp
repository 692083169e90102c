// The abstract metadata provider: kinds, restrictions, result layouts and the helpers engines
// build their catalogue queries with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/cr_meta_data.h"
#include "access/data_helper.h"
#include "error_message.h"
#include "foundation/str_value_string_list.h"
#include "foundation/variant_convert.h"
#include "recording_engine.h"
#include "typemap/map_rules.h"

namespace zbx {
namespace {

using testing::MakeConnection;
using testing::MakeMetaData;
using testing::TRecordingMetaData;
using testing::TTestColumn;
using testing::TTestResult;

// Every row of a result, its values joined by "|".
std::vector<std::string> Rows(TData* data) {
  // Fields are read by a 1-based index from 1 up to Fields->Count(), and the buffer is allocated
  // before the first NextRecord. A null value is written as "<null>", so it can be told apart from
  // an empty string.
  TDataHelper reader(data);
  reader.AllocBuffer();
  std::vector<std::string> rows;
  while (reader.NextRecord()) {
    std::string row;
    for (int32_t i = 1; i <= data->Fields->Count(); ++i) {
      const Variant v = reader.GetFieldValue(i);
      row += (i > 1 ? "|" : "") + (v.IsNull() ? std::string("<null>") : VarToAnsiText(v));
    }
    rows.push_back(row);
  }
  return rows;
}

// Kind names are matched without regard to case or surrounding spaces: an empty kind and
// "metadatakinds" both list the ten kinds, and " Tables " gives the tables layout. Every kind in
// the loop is refused with "Unsupported metadata kind". "indexes" gets past that check and raises
// EAbstractError instead.
TEST(MetaData, KindsAndTheirNames) {
  auto meta = MakeMetaData();
  TStrValueStringList none;
  const std::vector<std::string> kinds = {"MetaDataKinds", "Restrictions", "Tables",      "Columns",
                                          "Procedures",    "ProcedureParameters", "Indexes", "IndexColumns",
                                          "Constraints",   "ConstraintColumns"};
  EXPECT_EQ(Rows(meta->GetMetaData(nullptr, nullptr, "", none)), kinds);
  EXPECT_EQ(Rows(meta->GetMetaData(nullptr, nullptr, "metadatakinds", none)), kinds);
  TData* tables = meta->GetMetaData(nullptr, nullptr, " Tables ", none);
  // Items() is 0-based, unlike the 1-based index that Rows reads values with.
  EXPECT_EQ(tables->Fields->Items(0)->Name, "TABLE_CATALOG");
  for (const char* kind : {"constraintcolumns", "databases", "datatypes", "users", "roles", "userdefinedtypes",
                           "packages", "foo"})
    EXPECT_EQ(MessageOf([&] { meta->GetMetaData(nullptr, nullptr, kind, none); }), "Unsupported metadata kind")
        << kind;
  // Kinds the engine has not answered are abstract.
  EXPECT_THROW(meta->GetMetaData(nullptr, nullptr, "indexes", none), EAbstractError);
}

// The filter comes from the METAINFO_NAME restriction, trimmed and lowered. " Columns " yields the
// four restrictions of columns, each row carrying the kind in lower case. With no filter, every
// kind's restrictions are listed: 35 rows, in the order the kinds are listed.
TEST(MetaData, Restrictions) {
  auto meta = MakeMetaData();
  TStrValueStringList columns;
  columns.Add("METAINFO_NAME", " Columns ");
  EXPECT_EQ(Rows(meta->GetMetaData(nullptr, nullptr, "restrictions", columns)),
            (std::vector<std::string>{"columns|TABLE_CATALOG", "columns|TABLE_SCHEMA", "columns|TABLE_NAME",
                                      "columns|COLUMN_NAME"}));
  TStrValueStringList none;
  const std::vector<std::string> all = Rows(meta->GetMetaData(nullptr, nullptr, "Restrictions", none));
  ASSERT_EQ(all.size(), 35u);
  EXPECT_EQ(all.front(), "Restrictions|METADATA_NAME");
  EXPECT_EQ(all.back(), "ConstraintColumns|COLUMN_NAME");
  // The restriction read is METAINFO_NAME, not the column's name.
  TStrValueStringList byColumnName;
  byColumnName.Add("METADATA_NAME", "columns");
  // A METADATA_NAME restriction is not used as a filter, so the full 35 rows come back.
  EXPECT_EQ(Rows(meta->GetMetaData(nullptr, nullptr, "restrictions", byColumnName)).size(), 35u);
}

// Each Create*Fields call builds the memory data's field list for one kind. The test checks name,
// data type, length and FieldNo per column. Non-string columns have length 0. The catalog, schema
// and table triple, each 100 long, opens most table-scoped layouts.
TEST(MetaData, Layouts) {
  using Column = std::tuple<std::string, DataType, uint16_t>;
  const Column catalog{"TABLE_CATALOG", dtString, 100}, schema{"TABLE_SCHEMA", dtString, 100},
      table{"TABLE_NAME", dtString, 100};
  struct Case {
    void (TRecordingMetaData::*layout)();
    std::vector<Column> columns;
  };
  const Case cases[] = {
      {&TRecordingMetaData::CreateMetaDataKindsFields, {{"METADATA_NAME", dtString, 50}}},
      {&TRecordingMetaData::CreateRestrictionsFields,
       {{"METADATA_NAME", dtString, 50}, {"RESTRICTION_NAME", dtString, 50}}},
      {&TRecordingMetaData::CreateTablesFields, {catalog, schema, table, {"TABLE_TYPE", dtString, 50}}},
      {&TRecordingMetaData::CreateColumnsFields,
       {catalog, schema, table, {"COLUMN_NAME", dtString, 100}, {"POSITION", dtInt32, 0}, {"DATA_TYPE", dtString, 50},
        {"DATA_LENGTH", dtInt32, 0}, {"DATA_PRECISION", dtInt32, 0}, {"DATA_SCALE", dtInt32, 0},
        {"NULLABLE", dtInt32, 0}, {"DEFAULT_VALUE", dtMemo, 0}}},
      {&TRecordingMetaData::CreateProceduresFields,
       {{"PROCEDURE_CATALOG", dtString, 100}, {"PROCEDURE_SCHEMA", dtString, 100}, {"PROCEDURE_NAME", dtString, 100},
        {"PROCEDURE_TYPE", dtString, 50}}},
      {&TRecordingMetaData::CreateProcedureParametersFields,
       {{"PROCEDURE_CATALOG", dtString, 100}, {"PROCEDURE_SCHEMA", dtString, 100}, {"PROCEDURE_NAME", dtString, 100},
        {"PARAMETER_NAME", dtString, 100}, {"POSITION", dtInt32, 0}, {"DIRECTION", dtString, 10},
        {"DATA_TYPE", dtString, 50}, {"DATA_LENGTH", dtInt32, 0}, {"DATA_PRECISION", dtInt32, 0},
        {"DATA_SCALE", dtInt32, 0}}},
      {&TRecordingMetaData::CreateIndexesFields,
       {catalog, schema, table, {"INDEX_CATALOG", dtString, 100}, {"INDEX_SCHEMA", dtString, 100},
        {"INDEX_NAME", dtString, 100}, {"UNIQUE", dtInt32, 0}}},
      {&TRecordingMetaData::CreateIndexColumnsFields,
       {catalog, schema, table, {"INDEX_CATALOG", dtString, 100}, {"INDEX_SCHEMA", dtString, 100},
        {"INDEX_NAME", dtString, 100}, {"COLUMN_NAME", dtString, 100}, {"COLUMN_POSITION", dtInt32, 0},
        {"SORT_ORDER", dtString, 4}}},
      {&TRecordingMetaData::CreateConstraintsFields,
       {catalog, schema, table, {"CONSTRAINT_NAME", dtString, 100}, {"CONSTRAINT_TYPE", dtString, 100},
        {"INDEX_CATALOG", dtString, 100}, {"INDEX_SCHEMA", dtString, 100}, {"INDEX_NAME", dtString, 100}}},
      {&TRecordingMetaData::CreateConstraintColumnsFields,
       {catalog, schema, table, {"CONSTRAINT_NAME", dtString, 100}, {"COLUMN_NAME", dtString, 100},
        {"COLUMN_POSITION", dtInt32, 0}}},
      {&TRecordingMetaData::CreateDatabasesFields, {{"DATABASE_NAME", dtString, 100}}},
  };
  auto meta = MakeMetaData();
  for (const Case& c : cases) {
    (meta.get()->*c.layout)();
    TFieldDescs& fields = *meta->GetMemData()->Fields;
    // The column count must match exactly, which shows each layout call replaces the fields of the
    // previous one rather than appending. The first column's name identifies the failing case.
    ASSERT_EQ(fields.Count(), int32_t(c.columns.size())) << std::get<0>(c.columns[0]);
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const auto& [name, type, length] = c.columns[size_t(i)];
      EXPECT_EQ(fields.Items(i)->Name, name);
      EXPECT_EQ(fields.Items(i)->GetDataType(), type) << name;
      EXPECT_EQ(fields.Items(i)->Length, length) << name;
      // FieldNo is the 1-based position, one more than the Items index.
      EXPECT_EQ(fields.Items(i)->FieldNo, i + 1) << name;
    }
  }
}

// A name of exactly 100 characters, the TABLE_NAME length, comes back whole in the tables row.
TEST(MetaData, LongestNamesFitTheirColumns) {
  auto meta = MakeMetaData();
  const std::string name(100, 'n');
  TStrValueStringList restrictions;
  restrictions.Add("TABLE_NAME", name);
  EXPECT_EQ(Rows(meta->GetMetaData(nullptr, nullptr, "tables", restrictions)),
            std::vector<std::string>{"<null>|main|" + name + "|TABLE"});
}

// The source record set reads with map rules disabled, InlineValues off and FetchAll on. Its two
// columns land in the columns layout as COLUMN_NAME and POSITION, e.g. row 30 gives "c30|30".
// Every column the source does not supply is null.
TEST(MetaData, RowsCopiedFromTheSourceRecordSet) {
  auto connection = MakeConnection();
  auto meta = MakeMetaData();
  testing::TRecordingRecordSet& source = meta->Source();
  EXPECT_FALSE(source.MapRules->Enabled);
  EXPECT_FALSE(source.InlineValues);
  Variant fetchAll;
  source.GetProp(prFetchAll, fetchAll);
  EXPECT_TRUE(fetchAll.AsBooleanWord());

  auto result = std::make_shared<TTestResult>();
  TTestColumn name{"NAME", dtString, 20}, position{"POS", dtInt32};
  result->Columns = {name, position};
  for (int i = 1; i <= 30; ++i)
    result->Rows.push_back({Variant::FromAnsiString("c" + std::to_string(i)), Variant::FromInteger(i)});
  source.SetResult(result);
  TStrValueStringList none;
  const std::vector<std::string> rows = Rows(meta->GetMetaData(connection.get(), nullptr, "columns", none));
  // The connection handed to GetMetaData is passed on to the source record set.
  EXPECT_EQ(source.GetConnection(), connection.get());
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[29], "<null>|<null>|<null>|c30|30|<null>|<null>|<null>|<null>|<null>|<null>");
  // The next call closes the previous result and reads again.
  EXPECT_EQ(Rows(meta->GetMetaData(connection.get(), nullptr, "columns", none)).size(), 30u);
}

// ParseListRestriction returns one flag per entry of `names`, in that order. The list is split on
// commas and matched case-insensitively after trimming. An empty list selects every name; an
// unknown one selects none.
TEST(MetaData, ListRestrictionsAndWhereConditions) {
  const std::vector<std::string> names = {"TABLE", "VIEW"};
  EXPECT_EQ(TCRMetaData::ParseListRestriction("table, VIEW", names), (std::vector<bool>{true, true}));
  EXPECT_EQ(TCRMetaData::ParseListRestriction("", names), (std::vector<bool>{true, true}));
  EXPECT_EQ(TCRMetaData::ParseListRestriction("x", names), (std::vector<bool>{false, false}));
  EXPECT_EQ(TCRMetaData::ParseListRestriction(" view ", names), (std::vector<bool>{false, true}));

  auto meta = MakeMetaData();
  std::string where;
  // Single quotes in the value are doubled inside the quoted literal. The first condition is
  // written without a leading AND.
  meta->AddWhereCondition(where, "TABLE_NAME", "o'k", false);
  EXPECT_EQ(where, "TABLE_NAME = 'o''k'");
  // An empty value adds nothing unless the last argument is true, in which case it becomes "IS
  // NULL", joined with AND when the string already has a condition.
  meta->AddWhereCondition(where, "TABLE_SCHEMA", "", false);
  EXPECT_EQ(where, "TABLE_NAME = 'o''k'");
  meta->AddWhereCondition(where, "TABLE_SCHEMA", "", true);
  EXPECT_EQ(where, "TABLE_NAME = 'o''k' AND TABLE_SCHEMA IS NULL");
  std::string empty;
  meta->AddWhereCondition(empty, "TABLE_NAME", "", true);
  EXPECT_EQ(empty, "TABLE_NAME IS NULL");
  std::string hostile;
  meta->AddWhereCondition(hostile, "TABLE_NAME", "x' OR '1'='1", false);
  // Every embedded quote is doubled, so the whole input stays one string literal and its OR is not
  // read as SQL.
  EXPECT_EQ(hostile, "TABLE_NAME = 'x'' OR ''1''=''1'");
}

}  // namespace
}  // namespace zbx
