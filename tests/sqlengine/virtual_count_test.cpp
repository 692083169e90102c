/*
 * Tests recognising a single-table count(*) with simple AND-ed comparisons in SQL text, and
 * rewriting it into a call to the zbx_count_rows function. ParseVirtualCountQuery fills a
 * TVirtualCountQuery with the result column name, the table and the terms. VirtualCountStatement
 * turns that query into a statement against the connection, or returns an empty string when it
 * can't. The rewritten statement's rows are compared with SQLite's own count. The last test checks
 * the statement that ExecuteSQL issues, and how the function answers a malformed call.
 */
#include "sqlengine/virtual_count.h"

#include <gtest/gtest.h>

#include "lite_test_support.h"
#include "virtual_connection_support.h"

namespace zbx {
namespace {

using fixture::MemKind;
using fixture::TMemoryDataSource;
using Rows = std::vector<std::vector<std::string>>;

// Flattens the terms into one "column,operation,value;" group per term, so a whole term list is
// checked with one string compare. A query without WHERE gives an empty string.
std::string Terms(const TVirtualCountQuery& query) {
  std::string text;
  for (const TVirtualCountTerm& term : query.Terms)
    text += term.Column + "," + std::to_string(term.Operation) + "," + term.Value + ";";
  return text;
}

// The expected column is the alias with its quotes removed and doubled quotes collapsed, or else
// the count text as written. BETWEEN splits into a >= term and a <= term. The qualifier (t. or the
// alias a.) is dropped, == parses as operation 1, and literals and parameters keep their text
// exactly, quotes and signs included.
TEST(VirtualCount, TakesApartCountsOfOneTable) {
  const struct {
    const char* sql;
    const char* column;
    const char* table;
    const char* terms;  // column,operation,value; operations: 1 =, 2 >, 3 <, 4 >=, 5 <=
  } cases[] = {
      {"select count(*) from t", "count(*)", "t", ""},
      {" SELECT COUNT( * )  FROM [T x] ; ", "COUNT( * )", "T x", ""},
      {"select count(*) as n from t where id = ?", "n", "t", "id,1,?;"},
      {"select count(*) \"x \"\"y\" from \"T\" a where a.id between :lo and ?2", "x \"y", "T",
       "id,4,:lo;id,5,?2;"},
      {"select count(*) as 'n' from t where t.id >= -5 and name == 'it''s' and k < .5e1 and k > ?",
       "n", "t", "id,4,-5;name,1,'it''s';k,3,.5e1;k,2,?;"},
      {"select count(*) from t where `id` <= @p", "count(*)", "t", "id,5,@p;"},
  };
  for (const auto& c : cases) {
    TVirtualCountQuery query;
    ASSERT_TRUE(ParseVirtualCountQuery(c.sql, query)) << c.sql;
    EXPECT_EQ(query.ColumnName, c.column) << c.sql;
    EXPECT_EQ(query.Table, c.table) << c.sql;
    EXPECT_EQ(Terms(query), c.terms) << c.sql;
  }
}

// Every statement here falls outside the accepted form, so the parser must return false and SQLite
// runs it unchanged. The cases include other aggregates, extra columns, joins, schema or subquery
// sources, OR, <>, IN, COLLATE, blobs, NULL, expressions, a value on the left, parentheses, a
// qualifier that is not the table's or its alias, trailing clauses, comments, a second statement
// and truncated text.
TEST(VirtualCount, LeavesEverythingElseToSQLite) {
  for (const char* sql : {
           "select count(id) from t",
           "select count(*), 1 from t",
           "select count(*) from t, u",
           "select count(*) from t join u on t.id = u.id",
           "select count(*) from main.t",
           "select count(*) from (select * from t)",
           "select count(*) from t where id = ? or id = 2",
           "select count(*) from t where id <> 1",
           "select count(*) from t where id != 1",
           "select count(*) from t where id in (1, 2)",
           "select count(*) from t where id = ? collate nocase",
           "select count(*) from t where id = x'01'",
           "select count(*) from t where id = null",
           "select count(*) from t where id is null",
           "select count(*) from t where id = 1 + 1",
           "select count(*) from t where 1 = id",
           "select count(*) from t where (id = 1)",
           "select count(*) from t where u.id = 1",
           "select count(*) from t a where t.id = 1",
           "select count(*) from t group by id",
           "select count(*) from t order by 1",
           "select count(*) from t limit 1",
           "select count(*) from t -- a comment",
           "select /* a comment */ count(*) from t",
           "select count(*) from t; select 1",
           "select count(*) from t where",
           "select count(*) as from t",
           "select count(*) from t where id between 1",
           "select count(*) from t where id = 'open",
           "select distinct count(*) from t",
           "with x as (select 1) select count(*) from t",
       }) {
    TVirtualCountQuery query;
    EXPECT_FALSE(ParseVirtualCountQuery(sql, query)) << sql;
  }
}

// A source that answers no count: the function asks SQLite.
class TNoCountSource : public TMemoryDataSource {
public:
  bool CountMatches(TVirtualConstraint&, int64_t&) override { return false; }
};

TEST(VirtualCount, FunctionAnswersAsSQLite) {
  auto connection = testing::OpenVirtualConnection();
  for (const char* name : {"t", "u"}) {
    TMemoryDataSource& source = testing::Register(
        *connection, "main", name, std::string(name) == "u" ? std::make_unique<TNoCountSource>() : nullptr);
    source.AddColumn("id", MemKind::Int64);
    source.AddColumn("name", MemKind::Text);
    source.AddColumn("x", MemKind::Double);
    // Names cycle n1, n2, n0 by i % 3 and x is i / 2, e.g. i = 4 gives "n1" and 2.0. The tenth row
    // has null name and x, so name terms must not count it.
    for (int i = 1; i <= 9; ++i) source.AddRow({i, "n" + std::to_string(i % 3), i / 2.0});
    source.AddRow({10, fixture::MemCell(), fixture::MemCell()});
    connection->CreateVirtualTable("main", name);
  }
  sqlite3* db = connection->GetDatabaseHandle();
  // The WHERE clauses mix types and case on purpose: text against the integer 1, 'N1' against
  // 'n1', a fractional BETWEEN bound, and id compared with the text '4'. The rewrite must reach
  // SQLite's answer in each.
  for (const char* table : {"t", "u"})
    for (const std::string where : {"", " where name = 'n1'", " where name >= 'n1' and name < 'n2'",
                                    " where name = 1", " where name = 'N1'", " where name <= 'n1'",
                                    " where id between 3 and 7.5", " where id > '4' and name = 'n2'"}) {
      const std::string sql = std::string("select count(*) from ") + table + where;
      TVirtualCountQuery query;
      ASSERT_TRUE(ParseVirtualCountQuery(sql, query)) << sql;
      const std::string rewritten = VirtualCountStatement(*connection, query);
      ASSERT_FALSE(rewritten.empty()) << sql;
      const std::string reference = std::string("select count(*) + 0 from ") + table + where;
      EXPECT_EQ(testing::QueryRows(db, rewritten), testing::QueryRows(db, reference)) << sql;
    }
  // Terms the source would decide otherwise than SQLite (a float column), a column or a table it
  // does not have: no rewrite.
  for (const char* sql : {"select count(*) from t where x = 1", "select count(*) from t where nothing = 1",
                          "select count(*) from nowhere"}) {
    TVirtualCountQuery query;
    ASSERT_TRUE(ParseVirtualCountQuery(sql, query)) << sql;
    // An empty string means no rewrite, and the query is left as it was.
    EXPECT_EQ(VirtualCountStatement(*connection, query), "") << sql;
  }
}

// ExecuteSQL turns a recognised count into a single SELECT of zbx_count_rows aliased to the
// original column name. The plan string is the first argument and the term's literal a separate
// argument.
TEST(VirtualCount, CommandPreparesTheFunctionCall) {
  auto connection = testing::OpenVirtualConnection();
  TMemoryDataSource& source = testing::Register(*connection, "main", "t");
  source.AddColumn("name", MemKind::Text);
  source.AddRow({"a"});
  connection->CreateVirtualTable("main", "t");
  testing::StatementLog log(connection->GetDatabaseHandle());
  connection->ExecuteSQL("select count(*) from t where name = 'a'");
  EXPECT_EQ(log.Statements,
            (std::vector<std::string>{"SELECT zbx_count_rows('1:t4:name1', 'a') AS \"count(*)\""}));
  // The function's plan comes from the statement: a damaged one is an error, not a crash.
  EXPECT_EQ(testing::QueryRows(connection->GetDatabaseHandle(), "select zbx_count_rows('9:t')"),
            (Rows{{"error: Invalid count plan"}}));
  // This call's plan differs from the valid one. The next call carries the valid plan but lacks
  // its value argument. Both return the error text as a row.
  EXPECT_EQ(testing::QueryRows(connection->GetDatabaseHandle(), "select zbx_count_rows('1:t4:name7', 1)"),
            (Rows{{"error: Invalid count plan"}}));
  EXPECT_EQ(testing::QueryRows(connection->GetDatabaseHandle(), "select zbx_count_rows('1:t4:name1')"),
            (Rows{{"error: Invalid count plan"}}));
  // With the plan and its one value, the single row named "a" is counted: 1.
  EXPECT_EQ(testing::QueryRows(connection->GetDatabaseHandle(), "select zbx_count_rows('1:t4:name1', 'a')"),
            (Rows{{"1"}}));
}

}  // namespace
}  // namespace zbx
