/*
 * Tests the SQLite dialect description: how it recognises, strips and adds quotes on names, splits
 * a qualified name, reads table lists from a SELECT, and which words it treats as keywords. Most
 * checks go through the shared instance returned by SQLiteInfo(). Table lists are read by
 * instances built with a TLiteParser parser class, which fill a TCRTablesInfo with
 * TSQLiteTableInfo items. The keyword test compares LiteKeywords() with the list reported by the
 * linked SQLite library, so it depends on that library's version.
 */
#include "sqlengine/sqlite_info.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access/cr_tables_info.h"
#include "sqlengine/cr_virtual_sql_info.h"
#include "sqlengine/lite_parser.h"

namespace zbx {
namespace {

TEST(SQLiteInfo, QuotedNames) {
  const TSQLiteInfo& info = SQLiteInfo();
  const std::pair<const char*, const char*> quoted[] = {
      {"[a b]", "a b"}, {"\"a\"\"b\"", "a\"b"}, {"`a``b`", "a`b"}, {"[a\"b]", "a\"b"},
  };
  // Each pair is a quoted form and the name it stands for. A doubled quote of the enclosing kind
  // is one character, while a double quote inside brackets is kept as written.
  for (const auto& [name, unquoted] : quoted) {
    EXPECT_TRUE(info.IsQuoted(name)) << name;
    EXPECT_EQ(info.UnquoteName(name), unquoted) << name;
  }
  // Forms that could end early, or whose quotes do not pair, are not quoted names.
  for (const char* name : {"\"a\"b\"", "[a]b]", "`a`b`", "\"abc]", "[abc\"", "ab", "\"", ""}) {
    EXPECT_FALSE(info.IsQuoted(name)) << name;
    // A form that is not quoted comes back from UnquoteName unchanged, the empty string included.
    EXPECT_EQ(info.UnquoteName(name), name);
  }
  // Brackets are used unless the name holds ']'. Then double quotes are used, and any double quote
  // inside is doubled: "abc] becomes three quotes, abc], and a closing quote.
  EXPECT_EQ(info.Quote("my col"), "[my col]");
  EXPECT_EQ(info.Quote("a]b"), "\"a]b\"");
  EXPECT_EQ(info.Quote("\"abc]"), "\"\"\"abc]\"");  // not taken as quoted already
  EXPECT_FALSE(info.ParamQuoteAllowed());
  EXPECT_EQ(info.NormalizeName("[x]", false, true), "x");
}

TEST(SQLiteInfo, QualifiedNames) {
  const TSQLiteInfo& info = SQLiteInfo();
  TSQLObjectInfo parts;
  // The one qualifier of a two-part name lands in Catalog, and Schema stays empty.
  info.SplitObjectName("main.t", parts);
  EXPECT_EQ(parts.Name, "t");
  EXPECT_EQ(parts.Schema, "");
  EXPECT_EQ(parts.Catalog, "main");

  TSQLiteInfo parsing(&SQLParserClassOf<TLiteParser>);
  TCRTablesInfo tables(&TableInfoClassOf<TSQLiteTableInfo>);
  // The full name keeps the qualifier and the brackets, while GetTableName drops only the
  // qualifier. IndexByName then finds the table under that bracketed name.
  parsing.ParseTablesInfo("SELECT * FROM aux.[my table] x, plain", tables);
  ASSERT_EQ(tables.GetCount(), 2);
  EXPECT_EQ(tables.GetItem(0)->GetTableNameFull(), "aux.[my table]");
  EXPECT_EQ(tables.GetItem(0)->GetTableName(), "[my table]");
  EXPECT_EQ(tables.GetItem(0)->GetTableAlias(), "x");
  EXPECT_EQ(tables.GetItem(1)->GetTableNameFull(), "plain");
  EXPECT_EQ(tables.IndexByName("[my table]"), 0);
}

// The table readers follow SQLite's grammar: a reserved word after a table is no alias, a word
// SQLite takes as a name is one, and a doubled quote stays inside its quoted name.
TEST(SQLiteInfo, TableListsFollowTheGrammar) {
  TSQLiteInfo plain(&SQLParserClassOf<TLiteParser>);
  TCRVirtualSQLInfo scan(&SQLParserClassOf<TLiteParser>);
  struct Case {
    const char* sql;
    std::vector<std::pair<std::string, std::string>> tables;  // name, alias
  };
  const Case cases[] = {
      {"SELECT * FROM t LIMIT 5", {{"t", ""}}},
      {"SELECT * FROM t limit 5 offset 1", {{"t", ""}}},
      {"SELECT * FROM t key, u", {{"t", "key"}, {"u", ""}}},
      {"SELECT * FROM \"a\"\"b\" x", {{"\"a\"\"b\"", "x"}}},
      {"SELECT * FROM `a``b` WHERE 1", {{"`a``b`", ""}}},
  };
  // The same cases run through both readers, each held through its TSQLiteInfo base.
  for (const TSQLiteInfo* info : {static_cast<const TSQLiteInfo*>(&plain), static_cast<const TSQLiteInfo*>(&scan)}) {
    for (const Case& c : cases) {
      TCRTablesInfo tables(&TableInfoClassOf<TSQLiteTableInfo>);
      info->ParseTablesInfo(c.sql, tables);
      std::vector<std::pair<std::string, std::string>> got;
      for (int32_t i = 0; i < tables.GetCount(); ++i)
        got.emplace_back(tables.GetItem(i)->GetTableNameFull(), tables.GetItem(i)->GetTableAlias());
      EXPECT_EQ(got, c.tables) << info->ClassName() << ": " << c.sql;
    }
  }
}

TEST(SQLiteInfo, KeywordsAreTheLibrarys) {
  // The list is SQLite's own; a library that knows another keyword fails this test.
  std::set<std::string> library;
  for (int i = 0; i < sqlite3_keyword_count(); ++i) {
    const char* name = nullptr;
    int length = 0;
    ASSERT_EQ(sqlite3_keyword_name(i, &name, &length), SQLITE_OK);
    // The name from sqlite3_keyword_name is not NUL-terminated, so it is copied by its length.
    library.emplace(name, size_t(length));
  }
  std::set<std::string> ours;
  for (std::string_view word : LiteKeywords()) ours.emplace(word);
  EXPECT_EQ(ours, library);
  const TSQLiteInfo& info = SQLiteInfo();
  // Matching ignores case but needs the whole word, so "orders", "current_dat" and
  // "current_timestamps" fail. "TRUE" and "rowid" are not in the list at all.
  for (const char* word : {"order", "Current_Date", "NULL", "select"}) EXPECT_TRUE(info.IsKeywordName(word)) << word;
  for (const char* word : {"", "orders", "TRUE", "rowid", "current_dat", "current_timestamps"})
    EXPECT_FALSE(info.IsKeywordName(word)) << word;
  EXPECT_TRUE(info.NameNeedsQuotes("order"));
}

}  // namespace
}  // namespace zbx
