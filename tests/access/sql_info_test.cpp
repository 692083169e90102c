/*
 * Tests TSQLInfo on identifiers and SQL text: whether a name needs quotes, quoting and unquoting
 * with doubled quote characters, case folding and splitting of dotted names, and reading table and
 * column lists out of SELECT statements into TCRTablesInfo and TCRColumnsInfo. TTestSQLInfo
 * overrides the dialect hooks, so one table of cases can run under different identifier cases and
 * quote characters. Parsing needs a parser class. kSQL supplies it, and a TSQLInfo built with
 * nullptr must fail an assertion. The table tests also cover lookups by name and alias, case
 * sensitivity, renaming and the update bracket that a parse opens and closes.
 */
#include "access/sql_info.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "access/cr_tables_info.h"
#include "error_message.h"
#include "foundation/errors.h"
#include "foundation/sql_parser.h"

namespace zbx {
namespace {

// The parser class given to every TSQLInfo here. ParseTablesInfo and ParseColumnsInfo cannot run
// without one, as BadInput shows.
const TSQLParserClass kSQL = &SQLParserClassOf<TSQLParser>;

// A dialect with a chosen identifier case and quote characters.
class TTestSQLInfo : public TSQLInfo {
public:
  // By default both quotes are double quotes, like the base TSQLInfo. The cases below show what
  // identCase does: 0 folds unquoted names to upper case, 1 to lower case, and 2 keeps case.
  TTestSQLInfo(uint8_t identCase, char left = '"', char right = '"')
      : TSQLInfo(kSQL), identCase_(identCase), left_(left), right_(right) {}
  uint8_t IdentCase() const override { return identCase_; }
  char LeftQuote() const override { return left_; }
  char RightQuote() const override { return right_; }

private:
  uint8_t identCase_;
  char left_;
  char right_;
};

// With identCase 2, a name needs quotes if it starts with a digit or underscore, or if it holds a
// space, dot, quote or non-ASCII byte. Letters, digits, '_' and '$' after the first character are
// fine, and the empty name needs none. With 0 or 1, a letter in the other case forces quoting,
// because the name would otherwise be folded.
TEST(SQLInfo, QuotesNeeded) {
  const struct {
    uint8_t identCase;
    const char* name;
    bool needed;
  } cases[] = {
      {2, "", false},      {2, "_x", true},     {2, "1a", true},      {2, "a b", true},
      {2, "a.b", true},    {2, "Name1", false}, {2, "a\"b", true},    {2, "x$_9", false},
      {2, "\xC3\xA9", true},  // a letter outside ASCII
      {0, "NAME_1", false}, {0, "Name", true},  {1, "name", false},   {1, "nAme", true},
  };
  for (const auto& c : cases) {
    // Each case builds its own dialect, because identCase is fixed at construction.
    TTestSQLInfo info(c.identCase);
    EXPECT_EQ(info.QuotesNeeded(c.name), c.needed) << c.name << " identCase " << int(c.identCase);
  }
}

// The quoted form of any name is one well-formed quoted name (no quote inside ends it early),
// and unquoting gives the name back.
TEST(SQLInfo, QuotedNamesRoundTrip) {
  TSQLInfo info(kSQL);
  // An embedded quote is doubled and the whole name is wrapped, so a"b becomes "a""b".
  EXPECT_EQ(info.Quote("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(info.Quote("\"ab\""), "\"ab\"");  // already quoted
  // The lone quote after a would end the name early, so the whole string counts as a raw name.
  // Each of its three quotes is doubled and the result is wrapped in a new pair.
  EXPECT_EQ(info.Quote("\"a\"b\""), "\"\"\"a\"\"b\"\"\"");  // not a well-formed quoted name
  // The names cover embedded, leading and trailing quotes, an already doubled pair, a space, a
  // comma and the empty string. Each must survive Quote followed by UnquoteName.
  const char* names[] = {"a\"b", "\"", "a\"\"b", "\"a\"b\"", "plain", "a b", "x\" , y", ""};
  for (const char* name : names) {
    std::string quoted = info.Quote(name);
    // IsQuoted must hold for every result, so Quote wraps even a plain name or the empty name.
    EXPECT_TRUE(info.IsQuoted(quoted)) << quoted;
    EXPECT_EQ(info.UnquoteName(quoted), name) << quoted;
  }
}

// With '[' and ']' as quotes, a name is bracketed unless it contains ']', which brackets cannot
// escape. In that case Quote falls back to double quotes and doubles any inner '"'. A name already
// in brackets is returned as it is.
TEST(SQLInfo, BracketQuotesFallBackToDoubleQuotes) {
  TTestSQLInfo info(2, '[', ']');
  const struct {
    const char* name;
    const char* quoted;
  } cases[] = {
      {"a b", "[a b]"},
      {"a]b", "\"a]b\""},
      {"a\"b]", "\"a\"\"b]\""},
      {"[x]", "[x]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(info.Quote(c.name), c.quoted) << c.name;
    // "[x]" is the only case whose unquoted form differs from its input. Quote treated it as
    // already quoted, so unquoting strips the brackets and gives x.
    EXPECT_EQ(info.UnquoteName(c.quoted), std::string(c.name) == "[x]" ? "x" : c.name) << c.quoted;
  }
}

// NormalizeName splits on dots outside quotes and folds unquoted parts by identCase. It quotes
// parts that still need it, or every part when quote is set. Unquote strips quotes first, so with
// both flags "a b" is unquoted and then quoted again. Example with identCase 0: a."b" becomes
// A."b", because the quoted part keeps its case. Empty parts, as in a..b, are kept.
TEST(SQLInfo, NormalizeName) {
  const struct {
    uint8_t identCase;
    const char* value;
    bool quote;
    bool unquote;
    const char* expected;
  } cases[] = {
      {2, "a.b", false, false, "a.b"},
      {2, "a.b", true, false, "\"a\".\"b\""},
      {0, "a.\"b\"", false, false, "A.\"b\""},
      {1, "A.\"B\"", false, false, "a.\"B\""},
      {0, "\xC3\xA9t", false, false, "\"\xC3\x89T\""},  // case folding beyond ASCII, then quoted
      {2, "\"a\".\"b c\"", false, true, "a.b c"},
      {2, "\"a.b\".c", true, false, "\"a.b\".\"c\""},  // no split inside quotes
      {2, "a b.c", false, false, "\"a b\".c"},
      {2, "\"x\"\"y\"", false, true, "x\"y"},
      {2, "\"a b\"", true, true, "\"a b\""},  // unquoted, then quoted again
      {2, "a..b", false, false, "a..b"},
      {2, "\"ab", false, false, "\"\"\"ab\""},  // an unmatched quote stays in the name
      {2, "", true, false, ""},
  };
  for (const auto& c : cases) {
    TTestSQLInfo info(c.identCase);
    EXPECT_EQ(info.NormalizeName(c.value, c.quote, c.unquote), c.expected) << c.value;
  }
}

// The last dotted part becomes Name, the one before it Schema, and the one before that Catalog.
// Anything earlier is dropped: in x.y.z.w the x is lost. Dots inside a quoted part do not split,
// quoted parts keep their quotes, and an unmatched quote as in a"b.c does not hide the dot.
TEST(SQLInfo, SplitObjectName) {
  TSQLInfo info(kSQL);
  const struct {
    const char* value;
    const char* name;
    const char* schema;
    const char* catalog;
  } cases[] = {
      {"x.y.z.w", "w", "z", "y"},
      {"\"a.b\".c", "c", "\"a.b\"", ""},
      {"s.\"t.u\"", "\"t.u\"", "s", ""},
      {"t", "t", "", ""},
      {".t", "t", "", ""},
      {"a\"b.c", "c", "a\"b", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    TSQLObjectInfo parts;
    // Preset values show which fields the split resets: Reserved1 is cleared and Used is left as
    // it was.
    parts.Reserved1 = "old";
    parts.Used = true;
    info.SplitObjectName(c.value, parts);
    EXPECT_EQ(std::tie(parts.Name, parts.Schema, parts.Catalog), std::tie(c.name, c.schema, c.catalog)) << c.value;
    EXPECT_EQ(parts.Reserved1, "");
    EXPECT_TRUE(parts.Used);  // not the split's business
  }
}

using TableList = std::vector<std::pair<std::string, std::string>>;

// Parses into a fresh list and returns the (name, alias) pairs in list order. It also checks that
// each item's Index equals its position.
TableList Tables(std::string_view sql) {
  TSQLInfo info(kSQL);
  TCRTablesInfo tables(&TableInfoClassOf<TCRTableInfo>);
  info.ParseTablesInfo(sql, tables);
  TableList out;
  for (int32_t i = 0; i < tables.GetCount(); ++i) {
    EXPECT_EQ(tables.GetItem(i)->Index, i);
    out.emplace_back(tables.GetItem(i)->TableName, tables.GetItem(i)->TableAlias);
  }
  return out;
}

// Only plain table references in the outer FROM are collected. Derived tables, function calls, CTE
// bodies, subqueries in WHERE and INSERT targets give nothing, while parentheses around tables and
// joins are looked through. Names keep their schema prefix and quotes. A repeated t is listed
// once, but t u followed by t gives two entries.
TEST(SQLInfo, ParseTablesInfo) {
  const struct {
    const char* sql;
    TableList tables;
  } cases[] = {
      {"SELECT * FROM a AS x, b y LEFT JOIN c ON a.id = c.id WHERE a.v > 1", {{"a", "x"}, {"b", "y"}, {"c", ""}}},
      {"SELECT * FROM (SELECT a FROM t) s", {}},
      {"SELECT * FROM f(1)", {}},
      {"SELECT f(1)", {}},
      {"WITH q AS (SELECT * FROM x) SELECT * FROM t", {{"t", ""}}},
      {"SELECT * FROM (a JOIN b ON a.id = b.id) j, c", {{"a", ""}, {"b", ""}, {"c", ""}}},
      {"SELECT * FROM s.t1 AS \"X Y\", \"my tab\"", {{"s.t1", "\"X Y\""}, {"\"my tab\"", ""}}},
      {"SELECT * FROM t, t", {{"t", ""}}},
      {"SELECT * FROM t u, t", {{"t", "u"}, {"t", ""}}},
      {"SELECT * FROM a ORDER BY b", {{"a", ""}}},
      {"SELECT * FROM a WHERE b IN (SELECT c FROM d)", {{"a", ""}}},
      {"select * from /* x */ Tab -- y", {{"Tab", ""}}},
      {"INSERT INTO t VALUES (1)", {}},
      {"SELECT * FROM ((((a))))", {{"a", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tables(c.sql), c.tables) << c.sql;

  // Tables already in the list count as known: a table without alias covers any alias.
  TSQLInfo info(kSQL);
  TCRTablesInfo tables(&TableInfoClassOf<TCRTableInfo>);
  tables.Add()->TableName = "T";
  // T is listed without an alias and matching ignores case by default, so t u counts as known and
  // only v is added.
  info.ParseTablesInfo("SELECT * FROM t u, v", tables);
  ASSERT_EQ(tables.GetCount(), 2);
  EXPECT_EQ(tables.GetItem(1)->TableName, "v");
  tables.SetCaseSensitive(true);
  // Once case-sensitive, t no longer matches T, so it becomes a third entry.
  info.ParseTablesInfo("SELECT * FROM t u", tables);
  EXPECT_EQ(tables.GetCount(), 3);
}

TEST(SQLInfo, TableLookups) {
  TSQLInfo info(kSQL);
  TCRTablesInfo tables(&TableInfoClassOf<TCRTableInfo>);
  info.ParseTablesInfo("SELECT * FROM Orders o, Lines, Items i", tables);
  ASSERT_EQ(tables.GetCount(), 3);
  // Lookups by name and by alias ignore case by default.
  EXPECT_EQ(tables.IndexByName("ITEMS"), 2);
  EXPECT_EQ(tables.IndexByAlias("O"), 0);
  EXPECT_EQ(tables.FindByName("lines"), tables.GetItem(1));
  EXPECT_EQ(tables.IndexByName("Nothing"), -1);
  EXPECT_EQ(tables.FindByName("Nothing"), nullptr);

  // An empty alias matches any alias unless the alias is strict.
  EXPECT_EQ(tables.FindByNameAndAlias("LINES", "x", false), tables.GetItem(1));
  EXPECT_EQ(tables.FindByNameAndAlias("LINES", "x", true), nullptr);
  // The alias comparison also ignores case here, so O matches o even when the alias is strict.
  EXPECT_EQ(tables.FindByNameAndAlias("orders", "O", true), tables.GetItem(0));

  tables.SetCaseSensitive(true);
  EXPECT_EQ(tables.IndexByName("ITEMS"), -1);
  EXPECT_EQ(tables.IndexByName("Items"), 2);
  // Under case sensitivity this fails on the name alone, because orders differs from Orders.
  EXPECT_EQ(tables.FindByNameAndAlias("orders", "o", true), nullptr);

  // A renamed table is found by its new name.
  tables.GetItem(1)->SetTableName("Parts");
  // After SetTableName the index follows the new name, and the old one is no longer found.
  EXPECT_EQ(tables.IndexByName("Parts"), 1);
  EXPECT_EQ(tables.IndexByName("Lines"), -1);

  // During an update the items are searched in order.
  tables.BeginUpdate();
  TCRTableInfo* added = tables.Add();
  added->TableName = "Extra";
  // Extra was named by plain assignment after Add, yet it is found both inside the update bracket
  // and after EndUpdate.
  EXPECT_EQ(tables.IndexByName("Extra"), 3);
  tables.EndUpdate();
  EXPECT_EQ(tables.IndexByName("Extra"), 3);

  // GetItem checks both bounds and puts the bad index in its message.
  EXPECT_EQ(MessageOf([&] { tables.GetItem(5); }), "List index (5) out of bounds");
  EXPECT_EQ(MessageOf([&] { tables.GetItem(-1); }), "List index (-1) out of bounds");
  tables.Clear();
  // After Clear, every lookup answers -1.
  EXPECT_EQ(tables.IndexByName("Orders"), -1);
}

// Flattens each column into name, table, expression and alias. TableIndex is checked to stay -1,
// because parsing alone leaves it unset in these cases.
std::vector<std::vector<std::string>> Columns(std::string_view sql) {
  TSQLInfo info(kSQL);
  TCRColumnsInfo columns;
  info.ParseColumnsInfo(sql, columns);
  std::vector<std::vector<std::string>> out;
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCRColumnInfo* c = columns.GetItem(i);
    EXPECT_EQ(c->TableIndex, -1);
    out.push_back({c->Name, c->Table, c->Expr, c->Alias});
  }
  return out;
}

// A plain column reference fills name and table, where the table is the qualifier and may itself
// be dotted (s.t). Literals, NULL, arithmetic, function calls and subqueries go to the expression
// with an empty name. Quoted names lose their quotes, and DISTINCT and ALL are skipped. Commas
// inside parentheses or string literals do not split columns. Only the main SELECT list of a WITH
// query is read, and a statement without a select list gives nothing.
TEST(SQLInfo, ParseColumnsInfo) {
  using Items = std::vector<std::vector<std::string>>;
  const struct {
    const char* sql;
    Items items;  // name, table, expression, alias
  } cases[] = {
      {"SELECT DISTINCT t.a AS x, b FROM t", {{"a", "t", "", "x"}, {"b", "", "", ""}}},
      {"SELECT NULL, a+1 s FROM t", {{"", "", "NULL", ""}, {"", "", "a+1", "s"}}},
      {"SELECT \"My Col\" c, s.t.col FROM t", {{"My Col", "", "", "c"}, {"col", "s.t", "", ""}}},
      {"SELECT COUNT(*) AS n, (SELECT x FROM y) z, 'a,b' FROM t",
       {{"", "", "COUNT(*)", "n"}, {"", "", "(SELECT x FROM y)", "z"}, {"", "", "'a,b'", ""}}},
      {"WITH q AS (SELECT k FROM u) SELECT v FROM q", {{"v", "", "", ""}}},
      {"SELECT *", {{"*", "", "", ""}}},
      {"SELECT ALL x.* FROM x", {{"*", "x", "", ""}}},
      {"UPDATE t SET a = 1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Columns(c.sql), c.items) << c.sql;
}

TEST(SQLInfo, ListsOfNames) {
  TSQLInfo info(kSQL);
  std::vector<std::string> list{"stale"};
  // NamesToList splits on both ',' and ';', trims spaces, drops empty entries and replaces the
  // list's old content, so "stale" is gone.
  info.NamesToList(" a, b;c ,, ", list, false);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
  // With unquote set, the surrounding quotes are stripped from each name.
  info.NamesToList("\"x y\"; \"z\"", list, true);
  EXPECT_EQ(list, (std::vector<std::string>{"x y", "z"}));
  // When quoting is asked for, only names that need it are quoted: "a b" gets quotes and c stays
  // bare.
  EXPECT_EQ(info.NamesFromList({"a b", "c"}, true, ", "), "\"a b\", c");
  EXPECT_EQ(info.NamesFromList({"a b", "c"}, false, ";"), "a b;c");

  std::string fields = "A; B;C";
  // ExtractFieldName takes a 1-based position, returns the trimmed text up to the next ';' and
  // moves pos past it. Trace for "A; B;C": A is read and pos becomes 3, then B and pos 6, then C
  // and pos 7.
  int32_t pos = 1;
  std::vector<std::string> names;
  while (pos <= static_cast<int32_t>(fields.size())) names.push_back(ExtractFieldName(fields, pos));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(pos, 7);  // past the end
  pos = 0;
  // Position 0 lies before the 1-based start, so it is refused with ERangeError.
  EXPECT_THROW(ExtractFieldName(fields, pos), ERangeError);
}

TEST(SQLInfo, BadInput) {
  TSQLInfo noParser(nullptr);
  TCRTablesInfo tables(&TableInfoClassOf<TCRTableInfo>);
  TCRColumnsInfo columns;
  // Parsing needs a parser class. Without one, both parse methods fail an assertion before reading
  // the text.
  EXPECT_THROW(noParser.ParseTablesInfo("SELECT * FROM t", tables), EAssertionFailed);
  EXPECT_THROW(noParser.ParseColumnsInfo("SELECT a FROM t", columns), EAssertionFailed);

  TSQLInfo info(kSQL);
  // The control byte is unknown to the lexer. rfind with start 0 checks that the message begins
  // with the expected text.
  std::string message = MessageOf([&] { info.ParseTablesInfo("SELECT * FROM a, \x01", tables); });
  EXPECT_EQ(message.rfind("Parser: The unknown symbol $01", 0), 0u) << message;
  // The update opened by the parse was closed: the index answers again.
  EXPECT_EQ(tables.UpdateCount, 0);
  // Table a, read before the error, stays in the list.
  EXPECT_EQ(tables.IndexByName("a"), 0);
}

TEST(SQLInfo, DefaultInfoHasNoParser) {
  // The shared default info has no parser class, but quoting does not need one.
  EXPECT_EQ(DefaultSQLInfo().ParserClass, nullptr);
  EXPECT_EQ(DefaultSQLInfo().Quote("a b"), "\"a b\"");
}

}  // namespace
}  // namespace zbx
