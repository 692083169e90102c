#include <gtest/gtest.h>

#include <string>

#include "foundation/lexem_list.h"
#include "foundation/lexem_tables.h"
#include "foundation/sql_parser.h"
#include "platform/exception.h"

using namespace zbx;

namespace {

const TSQLParserClass kSQL = &SQLParserClassOf<TSQLParser>;

std::string Add(const std::string& sql, const std::string& condition, bool omitComment = true) {
  return AddWhereCondition(sql, condition, kSQL, omitComment, "&");
}

// A dialect with LIMIT as a clause, built the way engine lexers extend the tables.
class LimitParser : public TSQLParser {
public:
  using TSQLParser::TSQLParser;
  void InitParser() override {
    TSQLParser::InitParser();
    static const TClauseList* clauses = [] {
      auto* list = new TClauseList();
      for (int32_t i = 0; i < SQLClauseLexems()->GetCount(); ++i) list->Add(SQLClauseLexems()->GetItem(i));
      list->Add(lxLIMIT);
      return list;
    }();
    ClauseLexems = clauses;
  }
};

}  // namespace

TEST(SQLClauses, AddWhereCondition) {
  struct Case {
    const char* sql;
    const char* condition;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT * FROM t", "x>0", "SELECT * FROM t\r\nWHERE x>0"},
      {"SELECT * FROM t WHERE a=1 ORDER BY b", "x>0", "SELECT * FROM t WHERE (a=1) AND (x>0) ORDER BY b"},
      {"SELECT * FROM t WHERE a=1;", "x>0", "SELECT * FROM t WHERE (a=1) AND (x>0);"},
      {"SELECT * FROM t WHERE a=1 ;  ", "x>0", "SELECT * FROM t WHERE (a=1) AND (x>0) ;  "},
      {"SELECT * FROM t;", "x>0", "SELECT * FROM t\r\nWHERE x>0;"},
      {"SELECT * FROM t ORDER BY b", "x>0", "SELECT * FROM t\r\nWHERE x>0 ORDER BY b"},
      {"SELECT * FROM t WHERE", "x>0", "SELECT * FROM t WHERE x>0"},
      {"SELECT a FROM t WHERE a=1 GROUP BY a HAVING count(*)>1", "x>0",
       "SELECT a FROM t WHERE (a=1) AND (x>0) GROUP BY a HAVING count(*)>1"},
      // A WHERE inside a subquery is not the main one.
      {"SELECT * FROM (SELECT * FROM u WHERE b=2) q", "x>0",
       "SELECT * FROM (SELECT * FROM u WHERE b=2) q\r\nWHERE x>0"},
      {"SELECT (SELECT max(b) FROM u WHERE b=1) FROM t WHERE a=1", "x>0",
       "SELECT (SELECT max(b) FROM u WHERE b=1) FROM t WHERE (a=1) AND (x>0)"},
      // ... nor one right after the skip word.
      {"SELECT * FROM t &where", "x>0", "SELECT * FROM t &where\r\nWHERE x>0"},
      // WITH clauses: the main query's FROM and WHERE.
      {"WITH q AS (SELECT 1 a FROM u WHERE b=1) SELECT * FROM q WHERE a=1", "x>0",
       "WITH q AS (SELECT 1 a FROM u WHERE b=1) SELECT * FROM q WHERE (a=1) AND (x>0)"},
      // A compound query becomes a subquery: the condition filters all its rows.
      {"select * from t where a=1 union select * from u", "x>0",
       "SELECT * FROM (select * from t where a=1 union select * from u)\r\nWHERE x>0"},
      {"SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY 1;", "x>0",
       "SELECT * FROM (SELECT a FROM t UNION ALL SELECT a FROM u)\r\nWHERE x>0 ORDER BY 1;"},
      {"SELECT a FROM t UNION SELECT a FROM u LIMIT 3", "x>0",
       "SELECT * FROM (SELECT a FROM t UNION SELECT a FROM u)\r\nWHERE x>0 LIMIT 3"},
      {"SELECT a FROM t except SELECT a FROM u WHERE b=1", "x>0",
       "SELECT * FROM (SELECT a FROM t except SELECT a FROM u WHERE b=1)\r\nWHERE x>0"},
      {"  WITH q AS (SELECT 1 a) SELECT a FROM q INTERSECT SELECT a FROM u", "x>0",
       "SELECT * FROM (  WITH q AS (SELECT 1 a) SELECT a FROM q INTERSECT SELECT a FROM u)\r\nWHERE x>0"},
      {"SELECT a FROM t MINUS SELECT a FROM u", "x>0",
       "SELECT * FROM (SELECT a FROM t MINUS SELECT a FROM u)\r\nWHERE x>0"},
      // ... unlike a compound inside parentheses.
      {"SELECT * FROM (SELECT a FROM t UNION SELECT a FROM u) q", "x>0",
       "SELECT * FROM (SELECT a FROM t UNION SELECT a FROM u) q\r\nWHERE x>0"},
      // The WHERE clause comes before a WINDOW clause.
      {"SELECT a, rank() OVER w FROM t WINDOW w AS (ORDER BY a)", "x>0",
       "SELECT a, rank() OVER w FROM t\r\nWHERE x>0 WINDOW w AS (ORDER BY a)"},
      {"SELECT a, rank() OVER w FROM t WHERE a=1 window w AS (ORDER BY a)", "x>0",
       "SELECT a, rank() OVER w FROM t WHERE (a=1) AND (x>0) window w AS (ORDER BY a)"},
      // Keywords in strings and quoted names do not count.
      {"SELECT 'WHERE' FROM \"order\"", "x>0", "SELECT 'WHERE' FROM \"order\"\r\nWHERE x>0"},
      // A blank condition, or no query at all, changes nothing.
      {"SELECT * FROM t WHERE a=1", " \t\r\n", "SELECT * FROM t WHERE a=1"},
      {"SELECT * FROM t", "", "SELECT * FROM t"},
      {"UPDATE t SET a=1", "x>0", "UPDATE t SET a=1"},
      {"", "x>0", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Add(c.sql, c.condition), c.expected) << c.sql;
}

TEST(SQLClauses, CommentsBeforeTheInsertionPoint) {
  // With comments returned, a line comment cannot swallow the added text.
  EXPECT_EQ(Add("SELECT * FROM t WHERE a=1 -- c\nORDER BY b", "x>0", false),
            "SELECT * FROM t WHERE (a=1 -- c\r\n) AND (x>0)\nORDER BY b");
  EXPECT_EQ(Add("SELECT * FROM t -- c", "x>0", false), "SELECT * FROM t -- c\r\nWHERE x>0");
  EXPECT_EQ(Add("SELECT a FROM t UNION SELECT a FROM u -- c", "x>0", false),
            "SELECT * FROM (SELECT a FROM t UNION SELECT a FROM u -- c\r\n)\r\nWHERE x>0");
  EXPECT_EQ(Add("SELECT a FROM t UNION SELECT a FROM u -- c\nORDER BY 1", "x>0", false),
            "SELECT * FROM (SELECT a FROM t UNION SELECT a FROM u -- c\r\n)\r\nWHERE x>0\nORDER BY 1");
  // With comments skipped the condition goes before the comment.
  EXPECT_EQ(Add("SELECT * FROM t WHERE a=1 -- c", "x>0", true), "SELECT * FROM t WHERE (a=1) AND (x>0) -- c");
}

// A condition that ends in a line comment ends with a line break wherever it goes: before, the
// comment took the statement's ORDER BY, LIMIT or semicolon after a condition added without a
// WHERE of the statement's own or to a compound.
TEST(SQLClauses, AConditionEndingInALineComment) {
  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT * FROM t ORDER BY b", "SELECT * FROM t\r\nWHERE x>0 -- c\r\n ORDER BY b"},
      {"SELECT * FROM t;", "SELECT * FROM t\r\nWHERE x>0 -- c\r\n;"},
      {"SELECT * FROM t WHERE ORDER BY b", "SELECT * FROM t WHERE x>0 -- c\r\n ORDER BY b"},
      {"SELECT * FROM t WHERE a=1 ORDER BY b", "SELECT * FROM t WHERE (a=1) AND (x>0 -- c\r\n) ORDER BY b"},
      {"SELECT a FROM t UNION SELECT a FROM u LIMIT 3",
       "SELECT * FROM (SELECT a FROM t UNION SELECT a FROM u)\r\nWHERE x>0 -- c\r\n LIMIT 3"},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY 1;",
       "SELECT * FROM (SELECT a FROM t UNION SELECT a FROM u)\r\nWHERE x>0 -- c\r\n ORDER BY 1;"},
  };
  for (const Case& c : cases) EXPECT_EQ(Add(c.sql, "x>0 -- c"), c.expected) << c.sql;
}

TEST(SQLClauses, InsertWhereConditionPositions) {
  std::string condition = "x>0";
  int64_t wherePos = 0;
  int64_t insertPos = 0;
  InsertWhereCondition("SELECT * FROM t WHERE a=1 ORDER BY b", condition, kSQL, true, "&", wherePos, insertPos);
  EXPECT_EQ(condition, ") AND x>0");
  EXPECT_EQ(wherePos, 23);   // 1-based index of "a"
  EXPECT_EQ(insertPos, 25);  // right after "a=1"
  condition = "x>0";
  InsertWhereCondition("DELETE FROM t", condition, kSQL, true, "&", wherePos, insertPos);
  EXPECT_EQ(wherePos, -1);
  EXPECT_EQ(insertPos, -1);
  EXPECT_EQ(condition, "x>0");
  // A compound query has no WHERE that filters all its rows.
  InsertWhereCondition("SELECT a FROM t UNION SELECT a FROM u", condition, kSQL, true, "&", wherePos, insertPos);
  EXPECT_EQ(wherePos, -1);
  EXPECT_EQ(insertPos, -1);
  EXPECT_EQ(condition, "x>0");
}

TEST(SQLClauses, FindClauses) {
  struct Case {
    const char* sql;
    const char* from;
    const char* where;
  };
  const Case cases[] = {
      {"SELECT a FROM t WHERE x=1 GROUP BY a", "t", "x=1"},
      {"SELECT a FROM t", "t", ""},
      {"SELECT a FROM t, u WHERE t.id = u.id ORDER BY 1", "t, u", "t.id = u.id"},
      {"WITH q AS (SELECT 1 FROM z WHERE y=2) SELECT * FROM q WHERE x=1", "q", "x=1"},
      {"SELECT (SELECT b FROM u WHERE c=1) FROM t", "t", ""},
      // A clause keyword ends the FROM list even after the skip word.
      {"SELECT a FROM t &where WHERE x=1", "t &", "x=1"},
      {"INSERT INTO t VALUES (1)", "", ""},
      {"SELECT a FROM t WHERE x IN (SELECT y FROM u ORDER BY y) ORDER BY a", "t", "x IN (SELECT y FROM u ORDER BY y)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindFromClause(c.sql, kSQL, true, "&"), c.from) << c.sql;
    EXPECT_EQ(FindWhereClause(c.sql, kSQL, true, "&"), c.where) << c.sql;
  }
}

TEST(SQLClauses, ParserClassDecidesTheClauses) {
  const char* sql = "SELECT a FROM t WHERE x=1 LIMIT 5";
  EXPECT_EQ(FindWhereClause(sql, kSQL, true, "&"), "x=1 LIMIT 5");
  EXPECT_EQ(FindWhereClause(sql, &SQLParserClassOf<LimitParser>, true, "&"), "x=1");
  EXPECT_EQ(AddWhereCondition(sql, "y=2", &SQLParserClassOf<LimitParser>, true, "&"),
            "SELECT a FROM t WHERE (x=1) AND (y=2) LIMIT 5");
}

TEST(SQLClauses, LexerErrorsPassThrough) {
  EXPECT_THROW(Add(std::string("SELECT * FROM t WHERE \x02", 23), "x>0"), Exception);
  EXPECT_THROW(FindWhereClause(std::string("SELECT \0", 8), kSQL, true, "&"), Exception);
  // Unterminated strings and comments are read to the end.
  EXPECT_EQ(Add("SELECT * FROM t WHERE a='x", "y=1"), "SELECT * FROM t WHERE (a='x) AND (y=1)");
  EXPECT_EQ(Add("SELECT * FROM t /* open", "y=1"), "SELECT * FROM t\r\nWHERE y=1 /* open");
}

TEST(SQLParser, ClassTests) {
  auto parser = TParser::Create<TSQLParser>("");
  EXPECT_TRUE(parser->IsJoinKeyword(lxFULL));
  EXPECT_TRUE(parser->IsJoinKeyword(lxRIGHT));
  EXPECT_FALSE(parser->IsJoinKeyword(lxON));
  EXPECT_TRUE(parser->IsSelectModifierCode(lxDISTINCT));
  EXPECT_FALSE(parser->IsSelectModifierCode(lxSELECT));
  EXPECT_TRUE(parser->IsNullWord("NULL"));
  EXPECT_FALSE(parser->IsNullWord("null"));
  EXPECT_FALSE(parser->IsNotStringCode(lexString));
  EXPECT_TRUE(parser->IsClauseCode(123));
  EXPECT_FALSE(parser->IsClauseCode(lxFROM));
}
