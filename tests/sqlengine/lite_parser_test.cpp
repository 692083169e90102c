#include "sqlengine/lite_parser.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/sql_parser.h"

namespace zbx {
namespace {

using Token = std::pair<LexemCode, std::string>;
using Tokens = std::vector<Token>;

Tokens ReadAll(TParser& parser) {
  Tokens out;
  std::string lexem;
  for (LexemCode code; (code = parser.GetNext(lexem)) != lexEnd;) out.emplace_back(code, lexem);
  return out;
}

Tokens Lex(std::string text) {
  auto parser = TParser::Create<TLiteParser>(std::move(text));
  return ReadAll(*parser);
}

TEST(LiteParser, QuotedIdentifiers) {
  const struct {
    const char* text;
    Tokens tokens;
  } kCases[] = {
      {"[select]", {{lexIdentifier, "[select]"}}},
      {"`a b`", {{lexIdentifier, "`a b`"}}},
      {"\"x\"", {{lexIdentifier, "\"x\""}}},
      // Inside brackets a double quote or backquote is plain text.
      {"[a\"b] c", {{lexIdentifier, "[a\"b]"}, {lexIdentifier, "c"}}},
      {"[a`b]", {{lexIdentifier, "[a`b]"}}},
      {"`x]`.[y`]", {{lexIdentifier, "`x]`"}, {lxDot, "."}, {lexIdentifier, "[y`]"}}},
      {"SELECT [from] FROM `order`",
       {{lxSELECT, "SELECT"}, {lexIdentifier, "[from]"}, {lxFROM, "FROM"}, {lexIdentifier, "`order`"}}},
      // An unclosed name runs to the end of the text.
      {"[open name", {{lexIdentifier, "[open name"}}},
      {"'s' [", {{lexString, "s"}, {lexIdentifier, "["}}},
  };
  for (const auto& c : kCases) EXPECT_EQ(Lex(c.text), c.tokens) << c.text;
}

TEST(LiteParser, BracketsSpanLinesInStreams) {
  const std::string text = "[a\nb] x";
  std::istringstream stream(text);
  auto parser = TParser::CreateFromStream<TLiteParser>(stream);
  EXPECT_EQ(ReadAll(*parser), (Tokens{{lexIdentifier, "[a\nb]"}, {lexIdentifier, "x"}}));
  EXPECT_EQ(parser->GetLine(), 1);
}

TEST(LiteParser, DialectKeywords) {
  const struct {
    const char* word;
    LexemCode code;
  } kCases[] = {
      {"ALTER", 1000}, {"CREATE", 1001}, {"pragma", 1002}, {"Trigger", 1003}, {"DROP", 1004},
      {"DEFAULT", 1005}, {"INDEX", 1006}, {"FOREIGN", 1007}, {"TABLE", 1008}, {"FIELD", 1009},
      {"ADD", 1010}, {"UNIQUE", 1011}, {"DATE", 1012}, {"TYPE", 1013}, {"CHECK", 1014},
      {"USER", 1015}, {"ORDER", 136}, {"LIMIT", 128}, {"SELECT", 148}, {"FIRST", 164},
      {"PRAGMAS", lexIdentifier},
  };
  for (const auto& c : kCases) {
    const Tokens tokens = Lex(c.word);
    ASSERT_EQ(tokens.size(), 1u) << c.word;
    EXPECT_EQ(tokens[0].first, c.code) << c.word;
  }
  // The SQL lexer itself does not know them.
  EXPECT_EQ(TParser::Create<TSQLParser>("PRAGMA")->GetNextCode(), lexIdentifier);
}

TEST(LiteParser, LimitIsAClause) {
  auto lite = TParser::Create<TLiteParser>("");
  auto sql = TParser::Create<TSQLParser>("");
  for (LexemCode code : {lxWHERE, lxGROUP, lxHAVING, lxUNION, lxUnnamedClause, lxMINUS, lxORDER})
    EXPECT_TRUE(lite->IsClauseCode(code)) << code;
  EXPECT_TRUE(lite->IsClauseCode(lxLIMIT));
  EXPECT_FALSE(sql->IsClauseCode(lxLIMIT));
  EXPECT_FALSE(lite->IsClauseCode(lxFROM));

  const TSQLParserClass kLite = &SQLParserClassOf<TLiteParser>;
  const char* query = "SELECT [a] FROM [t] WHERE [x]=1 ORDER BY [a] LIMIT 5";
  EXPECT_EQ(FindWhereClause(query, kLite, true, "&"), "[x]=1");
  EXPECT_EQ(AddWhereCondition("SELECT * FROM t LIMIT 5", "[y]=2", kLite, true, "&"),
            "SELECT * FROM t\r\nWHERE [y]=2 LIMIT 5");
}

// Rows of a query as texts, sorted; a statement SQLite refuses gives its message.
std::vector<std::string> Rows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    return {"error: " + std::string(sqlite3_errmsg(db))};
  std::vector<std::string> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i)
      row += std::string(i ? "|" : "") + reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The rows of a query, as Rows, with the parameters :limit = 4, @limit = 4, :order = 'y' and
// @order = 1 bound where the query has them.
std::vector<std::string> RowsWithParameters(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    return {"error: " + std::string(sqlite3_errmsg(db))};
  for (const char* name : {":limit", "@limit"})
    if (int at = sqlite3_bind_parameter_index(statement, name)) sqlite3_bind_int(statement, at, 4);
  if (int at = sqlite3_bind_parameter_index(statement, ":order"))
    sqlite3_bind_text(statement, at, "y", -1, SQLITE_STATIC);
  if (int at = sqlite3_bind_parameter_index(statement, "@order")) sqlite3_bind_int(statement, at, 1);
  std::vector<std::string> rows;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i)
      row += std::string(i ? "|" : "") + reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
    rows.push_back(row);
  }
  if (rc != SQLITE_DONE) rows.push_back("error: " + std::string(sqlite3_errmsg(db)));
  sqlite3_finalize(statement);
  return rows;
}

// A condition added to a bare VALUES list, to a WHERE or before a clause word written without
// blanks around them, beside parameters named like clause words, and one of its own with an OR
// (or a comment at its end) gives the rows of the same filter written by hand, in SQLite (the
// VALUES list was left unfiltered, the condition was glued to the clause word, ":limit" or
// "@order" ended the WHERE clause, and the OR took rows outside the statement's WHERE).
TEST(LiteParser, AddedConditionsAgreeWithHandWrittenFilters) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t (a, b); INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'z'), (4, 'x'), (5, 'x')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  struct Case {
    const char* Query;
    const char* Condition;
    const char* Model;
  };
  const Case cases[] = {
      {"VALUES (1,'x'), (9,'y'), (4,'x')", "column1 > 2",
       "SELECT * FROM (VALUES (1,'x'), (9,'y'), (4,'x')) WHERE column1 > 2"},
      {"  values (1,'x'), (9,'y'), (4,'x') ORDER BY 1 DESC LIMIT 1", "column2 = 'x'",
       "SELECT * FROM (VALUES (1,'x'), (9,'y'), (4,'x')) WHERE column2 = 'x' ORDER BY 1 DESC LIMIT 1"},
      {"WITH q(a) AS (SELECT 7) VALUES ((SELECT a FROM q)), (1)", "column1 > 2",
       "SELECT * FROM (WITH q(a) AS (SELECT 7) VALUES ((SELECT a FROM q)), (1)) WHERE column1 > 2"},
      {"SELECT a, b FROM t WHERE(a<4)ORDER BY a", "b = 'x'", "SELECT a, b FROM t WHERE a < 4 AND b = 'x' ORDER BY a"},
      {"SELECT a, b FROM t WHERE b='x'LIMIT 3", "a > 1", "SELECT a, b FROM t WHERE b = 'x' AND a > 1 LIMIT 3"},
      {"SELECT a, b FROM t WHERE'x'=b", "a > 1", "SELECT a, b FROM t WHERE b = 'x' AND a > 1"},
      {"SELECT a, b FROM(t)ORDER BY a", "a > 2", "SELECT a, b FROM t WHERE a > 2 ORDER BY a"},
      {"SELECT a, b FROM t WHERE a < :limit ORDER BY @order", "b = 'x'",
       "SELECT a, b FROM t WHERE a < 4 AND b = 'x'"},
      {"SELECT a, b FROM t WHERE b <> :order", "a > 1", "SELECT a, b FROM t WHERE b <> 'y' AND a > 1"},
      {"SELECT a, b FROM t WHERE a < @limit", "b = 'x'", "SELECT a, b FROM t WHERE a < 4 AND b = 'x'"},
      {"SELECT a, b FROM t WHERE a IN (2, 3) OR b = :order", "a > 2",
       "SELECT a, b FROM t WHERE (a IN (2, 3) OR b = 'y') AND a > 2"},
      // The added condition's OR stays inside it (it reached out of the statement's WHERE).
      {"SELECT a, b FROM t WHERE a < 4 ORDER BY a", "b = 'x' OR a = 5",
       "SELECT a, b FROM t WHERE a < 4 AND (b = 'x' OR a = 5) ORDER BY a"},
      {"SELECT a, b FROM t WHERE a < 4 ORDER BY a", "b = 'x' OR a = 5 -- the added one",
       "SELECT a, b FROM t WHERE a < 4 AND (b = 'x' OR a = 5) ORDER BY a"},
      {"SELECT a, b FROM t WHERE a < 4", "b = 'x' OR a = 5 /* the added one */",
       "SELECT a, b FROM t WHERE a < 4 AND (b = 'x' OR a = 5)"},
  };
  const TSQLParserClass kLite = &SQLParserClassOf<TLiteParser>;
  for (const Case& c : cases) {
    const std::string filtered = AddWhereCondition(c.Query, c.Condition, kLite, true, "&");
    const std::vector<std::string> expected = RowsWithParameters(db, c.Model);
    ASSERT_FALSE(expected.empty()) << c.Model;
    ASSERT_EQ(expected.back().rfind("error", 0), std::string::npos) << c.Model << ": " << expected.back();
    EXPECT_EQ(RowsWithParameters(db, filtered), expected) << c.Query << " became " << filtered;
  }
  sqlite3_close(db);
}

// A condition added to a query filters every row SQLite gives for it: a compound's too (before
// its own ORDER BY and LIMIT, as a plain query's WHERE), and one with a WINDOW clause (where the
// WHERE goes before the window is computed).
TEST(LiteParser, AddedConditionsFilterEveryRowInSQLite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t (a, b); INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'z'), (4, 'x');"
                         "CREATE TABLE u (a, b); INSERT INTO u VALUES (3, 'z'), (5, 'x'), (6, 'w');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const TSQLParserClass kLite = &SQLParserClassOf<TLiteParser>;
  const char* compounds[] = {
      "SELECT a, b FROM t UNION SELECT a, b FROM u",
      "SELECT a, b FROM t WHERE b <> 'y' UNION ALL SELECT a, b FROM u ORDER BY 1 LIMIT 4;",
      "SELECT a, b FROM t EXCEPT SELECT a, b FROM u",
      "SELECT a, b FROM u INTERSECT SELECT a, b FROM t",
      "WITH q(a, b) AS (SELECT a + 10, b FROM t) SELECT a, b FROM q UNION SELECT a, b FROM u WHERE a > 5",
  };
  for (const char* query : compounds) {
    const std::string filtered = AddWhereCondition(query, "a > 2", kLite, true, "&");
    std::string model = query;
    model.erase(model.find_last_not_of(";") + 1);
    const size_t tail = std::min(model.find(" ORDER BY"), model.size());
    model = "SELECT * FROM (" + model.substr(0, tail) + ") WHERE a > 2" + model.substr(tail);
    EXPECT_EQ(Rows(db, filtered), Rows(db, model)) << filtered;
  }
  const std::string window =
      AddWhereCondition("SELECT a, count(*) OVER w FROM t WINDOW w AS (ORDER BY a)", "a > 2", kLite, true, "&");
  EXPECT_EQ(Rows(db, window), (std::vector<std::string>{"3|1", "4|2"})) << window;
  sqlite3_close(db);
}

}  // namespace
}  // namespace zbx
