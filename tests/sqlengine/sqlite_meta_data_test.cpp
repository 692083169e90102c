// The SQLite metadata provider over a real schema.
#include "sqlengine/sqlite_meta_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "error_message.h"
#include "foundation/str_value_string_list.h"
#include "lite_record_set_support.h"

namespace zbx {
namespace {

using testing::Exec;
using testing::OpenLiteConnection;
using testing::RowTexts;

using Rows = std::vector<std::vector<std::string>>;

// Each test gets a fresh connection built by OpenLiteConnection(), with the same schema: a parent
// table with a two-column key, a table t holding every kind of constraint and two extra indexes,
// and a view. The metadata object comes from the connection's class type.
class SQLiteMetaDataTest : public ::testing::Test {
protected:
  void SetUp() override {
    connection_ = OpenLiteConnection();
    Exec(*connection_,
         "CREATE TABLE parent (x INTEGER, y INTEGER, PRIMARY KEY (x, y));"
         "CREATE TABLE t (id INTEGER PRIMARY KEY, a VARCHAR(30) NOT NULL DEFAULT 'none', b DECIMAL(10,2) UNIQUE, "
         "c INT, px INTEGER, py INTEGER, CHECK (c > 0), FOREIGN KEY (px, py) REFERENCES parent (x, y));"
         "CREATE INDEX t_a ON t (a DESC, c); CREATE UNIQUE INDEX t_c ON t (c); CREATE VIEW v AS SELECT id FROM t");
    // The connection names its metadata class.
    metaData_ = connection_->ClassType().GetMetaDataClass().Create();
  }

  // The rows of a metadata kind under restrictions "NAME=value".
  Rows Query(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& restrictions = {}) {
    TStrValueStringList list;
    for (const auto& [name, value] : restrictions) list.Add(name, value);
    // The restriction list is read by name, so a restriction the kind does not know is not checked
    // here. RowTexts turns every value into text, with NULL written as "NULL".
    TData* result = metaData_->GetMetaData(connection_.get(), nullptr, kind, list);
    return RowTexts(*result);
  }

  std::unique_ptr<TSQLiteConnection> connection_;
  std::unique_ptr<TCRMetaData> metaData_;
};

TEST_F(SQLiteMetaDataTest, KindsAndUnsupportedKinds) {
  // Only these eight kinds are offered. Any other kind fails with "Unsupported metadata kind".
  EXPECT_EQ(Query("MetaDataKinds"), (Rows{{"MetaDataKinds"},
                                          {"Restrictions"},
                                          {"Tables"},
                                          {"Columns"},
                                          {"Indexes"},
                                          {"IndexColumns"},
                                          {"Constraints"},
                                          {"ConstraintColumns"}}));
  EXPECT_EQ(MessageOf([&] { Query("Procedures"); }), "Unsupported metadata kind");
  EXPECT_EQ(MessageOf([&] { Query("ProcedureParameters"); }), "Unsupported metadata kind");
  // Every kind that is read per table refuses a TABLE_NAME made only of spaces, so a blank name is
  // trimmed before it is checked.
  for (const char* kind : {"Columns", "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"})
    EXPECT_EQ(MessageOf([&] { Query(kind, {{"TABLE_NAME", "  "}}); }), "TABLE_NAME restriction must be set") << kind;
}

TEST_F(SQLiteMetaDataTest, Tables) {
  EXPECT_EQ(Query("Tables"), (Rows{{"NULL", "NULL", "parent", "table"},
                                   {"NULL", "NULL", "t", "table"},
                                   {"NULL", "NULL", "v", "view"}}));
  // The log records every statement sent to the database from here on, so the three queries below
  // must each send exactly one.
  testing::StatementLog log(connection_->GetDatabaseHandle());
  EXPECT_EQ(Query("Tables", {{"TABLE_TYPE", "View"}}), (Rows{{"NULL", "NULL", "v", "view"}}));
  // A type the provider does not accept leaves the IN list with one empty string, which matches no
  // row.
  EXPECT_EQ(Query("Tables", {{"TABLE_TYPE", "index"}}), Rows{});
  // The name is trimmed, unbracketed and lowered, then bound as the ? of the statement. The type
  // list is split at commas with the spaces dropped.
  EXPECT_EQ(Query("Tables", {{"TABLE_NAME", " [T] "}, {"TABLE_TYPE", "table, view"}}),
            (Rows{{"NULL", "NULL", "t", "table"}}));
  ASSERT_EQ(log.Statements.size(), 3u);
  EXPECT_EQ(log.Statements[0], "SELECT name, type FROM sqlite_master WHERE lower(type) IN ('view') ORDER BY name");
  EXPECT_EQ(log.Statements[1], "SELECT name, type FROM sqlite_master WHERE lower(type) IN ('') ORDER BY name");
  EXPECT_EQ(log.Statements[2],
            "SELECT name, type FROM sqlite_master WHERE lower(name) = ? AND lower(type) IN ('table', 'view') ORDER BY "
            "name");
}

// TABLE_NAME is echoed as the caller wrote it ("T" against t). Length, precision and scale come
// from the declared type: VARCHAR(30) gives a length of 30, and DECIMAL(10,2) gives a precision of
// 10 and a scale of 2.
TEST_F(SQLiteMetaDataTest, Columns) {
  // TABLE_CATALOG .. COLUMN_NAME, POSITION, DATA_TYPE, DATA_LENGTH, DATA_PRECISION, DATA_SCALE,
  // NULLABLE, DEFAULT_VALUE, PRIMARY_KEY.
  EXPECT_EQ(Query("Columns", {{"TABLE_NAME", "T"}}),
            (Rows{{"NULL", "NULL", "T", "id", "1", "INTEGER", "NULL", "NULL", "NULL", "1", "NULL", "1"},
                  {"NULL", "NULL", "T", "a", "2", "VARCHAR", "30", "NULL", "NULL", "0", "'none'", "0"},
                  {"NULL", "NULL", "T", "b", "3", "DECIMAL", "NULL", "10", "2", "1", "NULL", "0"},
                  {"NULL", "NULL", "T", "c", "4", "INT", "NULL", "NULL", "NULL", "1", "NULL", "0"},
                  {"NULL", "NULL", "T", "px", "5", "INTEGER", "NULL", "NULL", "NULL", "1", "NULL", "0"},
                  {"NULL", "NULL", "T", "py", "6", "INTEGER", "NULL", "NULL", "NULL", "1", "NULL", "0"}}));
  // COLUMN_NAME, like TABLE_NAME, matches without regard to case.
  EXPECT_EQ(Query("Columns", {{"TABLE_NAME", "t"}, {"COLUMN_NAME", "B"}}),
            (Rows{{"NULL", "NULL", "t", "b", "3", "DECIMAL", "NULL", "10", "2", "1", "NULL", "0"}}));
  EXPECT_EQ(Query("Columns", {{"TABLE_NAME", "missing"}}), Rows{});
}

TEST_F(SQLiteMetaDataTest, Indexes) {
  // The UNIQUE on column b shows up as SQLite's own index sqlite_autoindex_t_1. The last value is
  // 1 for a unique index.
  EXPECT_EQ(Query("Indexes", {{"TABLE_NAME", "t"}}),
            (Rows{{"NULL", "NULL", "t", "NULL", "NULL", "t_c", "1"},
                  {"NULL", "NULL", "t", "NULL", "NULL", "t_a", "0"},
                  {"NULL", "NULL", "t", "NULL", "NULL", "sqlite_autoindex_t_1", "1"}}));
  EXPECT_EQ(Query("Indexes", {{"TABLE_NAME", "t"}, {"INDEX_NAME", "t_a"}}),
            (Rows{{"NULL", "NULL", "t", "NULL", "NULL", "t_a", "0"}}));
  // Unlike table and constraint names, INDEX_NAME must match exactly, so "T_A" finds nothing.
  EXPECT_EQ(Query("Indexes", {{"TABLE_NAME", "t"}, {"INDEX_NAME", "T_A"}}), Rows{});

  // Index columns in order with their direction, filtered by uniqueness.
  EXPECT_EQ(Query("IndexColumns", {{"TABLE_NAME", "t"}, {"UNIQUE", "0"}}),
            (Rows{{"NULL", "NULL", "t", "NULL", "NULL", "t_a", "a", "1", "DESC"},
                  {"NULL", "NULL", "t", "NULL", "NULL", "t_a", "c", "2", "ASC"}}));
  // Only the indexes whose uniqueness equals the value are kept. "2" matches none, and with no
  // UNIQUE restriction both sets are returned: 2 + 2 = 4 rows.
  EXPECT_EQ(Query("IndexColumns", {{"TABLE_NAME", "t"}, {"UNIQUE", "1"}}),
            (Rows{{"NULL", "NULL", "t", "NULL", "NULL", "t_c", "c", "1", "ASC"},
                  {"NULL", "NULL", "t", "NULL", "NULL", "sqlite_autoindex_t_1", "b", "1", "ASC"}}));
  EXPECT_EQ(Query("IndexColumns", {{"TABLE_NAME", "t"}}).size(), 4u);
  EXPECT_EQ(Query("IndexColumns", {{"TABLE_NAME", "t"}, {"UNIQUE", "2"}}), Rows{});
}

TEST_F(SQLiteMetaDataTest, Constraints) {
  // Constraint names are built from the table, the column or the key's number: pk_t, u_t_b, c_t_c,
  // fk_t_0. The unique index t_c is not listed here; only the UNIQUE written on column b is.
  EXPECT_EQ(Query("Constraints", {{"TABLE_NAME", "t"}}),
            (Rows{{"NULL", "NULL", "t", "pk_t", "PRIMARY KEY", "NULL", "NULL", "NULL"},
                  {"NULL", "NULL", "t", "u_t_b", "UNIQUE", "NULL", "NULL", "NULL"},
                  {"NULL", "NULL", "t", "c_t_c", "CHECK", "NULL", "NULL", "NULL"},
                  {"NULL", "NULL", "t", "fk_t_0", "FOREIGN KEY", "NULL", "NULL", "NULL"}}));
  EXPECT_EQ(Query("ConstraintColumns", {{"TABLE_NAME", "t"}}), (Rows{{"NULL", "NULL", "t", "pk_t", "id", "1"},
                                                                     {"NULL", "NULL", "t", "u_t_b", "b", "1"},
                                                                     {"NULL", "NULL", "t", "c_t_c", "c", "1"},
                                                                     {"NULL", "NULL", "t", "fk_t_0", "px", "1"},
                                                                     {"NULL", "NULL", "t", "fk_t_0", "py", "2"}}));
  // CONSTRAINT_NAME matches without regard to case, so "FK_T_0" finds fk_t_0.
  EXPECT_EQ(Query("ConstraintColumns", {{"TABLE_NAME", "t"}, {"CONSTRAINT_NAME", "FK_T_0"}}),
            (Rows{{"NULL", "NULL", "t", "fk_t_0", "px", "1"}, {"NULL", "NULL", "t", "fk_t_0", "py", "2"}}));
  // A composite key lists its columns by their position in the key, so x is 1 and y is 2.
  EXPECT_EQ(Query("ConstraintColumns", {{"TABLE_NAME", "parent"}}),
            (Rows{{"NULL", "NULL", "parent", "pk_parent", "x", "1"},
                  {"NULL", "NULL", "parent", "pk_parent", "y", "2"}}));
}

TEST_F(SQLiteMetaDataTest, NamesNeverBecomeSQL) {
  const std::string hostile = "x'); DROP TABLE t; --";
  // The name holds a quote, a semicolon and a comment. It finds no table, and the count below
  // shows that t still exists afterwards.
  EXPECT_EQ(Query("Tables", {{"TABLE_NAME", hostile}}), Rows{});
  for (const char* kind : {"Columns", "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"})
    EXPECT_EQ(Query(kind, {{"TABLE_NAME", hostile}}), Rows{}) << kind;
  EXPECT_EQ(Query("IndexColumns", {{"TABLE_NAME", "t"}, {"INDEX_NAME", hostile}}), Rows{});
  EXPECT_EQ(testing::QueryText(*connection_, "SELECT count(*) FROM sqlite_master WHERE name = 't'"), "1");
  // A table whose name needs quotes is found by its name.
  Exec(*connection_, "CREATE TABLE [it's] (q TEXT)");
  // The quote in the name needs no escaping from the caller, because the name goes to the database
  // as a value.
  EXPECT_EQ(Query("Columns", {{"TABLE_NAME", "it's"}}),
            (Rows{{"NULL", "NULL", "it's", "q", "1", "TEXT", "NULL", "NULL", "NULL", "1", "NULL", "0"}}));
}

}  // namespace
}  // namespace zbx
