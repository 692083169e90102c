// DBF statements over real files: the recogniser, table creation, DROP TABLE, the rewrites
// (PACK, ZAP, REINDEX, ALTER TABLE, CREATE and DROP INDEX) and the path rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "dbf/dbf_statement.h"
#include "dbf/dbf_table_classes.h"
#include "dbf/dbf_table_image.h"
#include "dbf/dialect_table_builder.h"
#include "error_message.h"
#include "foundation/byte_order.h"
#include "dbf/dbf_variant.h"
#include "foundation/variant_convert.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/time_zone.h"
#include "temp_folder.h"
#include "test_paths.h"

namespace zbx {
namespace {

using testing::FloatValue;
using testing::IntValue;
using testing::NullValue;
using testing::ReadFile;
using testing::TextValue;

// StatementSettings of a folder in a dialect.
TDBFStatementSettings StatementSettings(const std::string& folder, TDBFFormat format, TDBFCodePage codePage = dpDefault) {
  // Only the folder, the dialect and the code page are set here; every other setting keeps the
  // default a fresh TDBFStatementSettings holds, and tests that need more, such as IdentifierCase,
  // change the returned copy.
  TDBFStatementSettings s;
  s.Folder = folder;
  s.Format = format;
  s.Options.CodePage = codePage;
  return s;
}

// Runs a statement with the folder's own host; false when the text is no DBF statement.
bool RunSql(const TDBFStatementSettings& settings, const std::string& sql) {
  // Each call builds its own folder host from the same settings it hands to RunDBFStatement, so a
  // statement always sees the folder as the previous one left it on disk.
  TDBFFolderHost host(settings);
  // The bool is passed through unchanged; any exception escapes to the caller, where MessageOf
  // turns it into the message text the tests compare.
  return RunDBFStatement(sql, settings, host);
}

// The whole file as one string, so headers can be read at byte offsets and two states of a file
// compared byte for byte.
std::string Bytes(const std::string& path) { return ReadFile(path); }

std::unique_ptr<TDBFDBase> Open(const TDBFStatementSettings& s, const std::string& file) {
  TDBFTableOptions options = s.Options;
  // The options are copied from the settings, so the code page carries over; exclusive mode is
  // what lets the tests append, update and delete records directly.
  options.ConnectMode = cmExclusive;
  std::unique_ptr<TDBFDBase> table = testing::OpenTable(s.Folder, file, s.Format, options);
  table->Reopen(false, false);
  return table;
}

void Append(TDBFDBase& table, TVirtualValues values) {
  // The values are padded or cut to the table's field count, so a test may name only the leading
  // fields: HeadersOfTheDialects appends {TextValue("x")} to tables of two or three fields, and
  // the rest get default-constructed values.
  values.resize(static_cast<size_t>(table.FieldCount()));
  table.AppendRecord(values);
}

// The text of every field of every live record, "|"-joined per record.
std::vector<std::string> TableRows(TDBFDBase& table, bool withDeleted = false) {
  std::vector<std::string> rows;
  for (table.First(); !table.IsEof(); table.Next()) {
    // A record that fails to read ends the walk rather than being skipped, so no later records are
    // listed.
    if (!table.ReadRecord()) break;
    // Deleted records are left out unless withDeleted is set, which is why PACK MEMO tests see
    // three rows of a four-record table.
    if (table.IsDeleted() && !withDeleted) continue;
    std::string row;
    for (int32_t f = 0; f < table.FieldCount(); ++f) {
      // The null flags field is not a column of the user's, so rows of Visual FoxPro tables show
      // only the declared fields; nulls of those fields appear as the text NULL.
      if (table.IsNullFlagsField(f)) continue;
      // The separator goes only between fields, so a record of "abc", 12.5 and True reads
      // "abc|12.5|True".
      if (!row.empty()) row += "|";
      row += testing::FieldText(table, f);
    }
    rows.push_back(row);
  }
  return rows;
}

// The record numbers of a tag in key order.
std::vector<int32_t> TagRecords(TDBFDBase& table, const std::string& tag) {
  TDBFIndexFile* index = table.GetIndexFile();
  std::vector<int32_t> records;
  // An empty list means any of three things: no index file, no tag of that name, or a tag without
  // keys, so callers cannot tell them apart.
  if (!index) return records;
  int32_t t = index->IndexOfTag(tag);
  if (t < 0) return records;
  // CollectRecords walks the tag from its first key path to its last; the numbers it yields start
  // at 1 and follow key order, with equal keys in record order.
  TIndexPath first = index->First(t), last = index->Last(t);
  if (first.IsEmpty()) return records;
  index->CollectRecords(first, last, t, records);
  return records;
}

// ---- the recogniser ----

// Tables a, b, c in a fake catalogue; a query of two columns.
class FakeHost : public IDBFStatementHost {
public:
  // Only three table names are known, and each reports three fields; any other name throws the
  // "not found" text that the recogniser cases expect unchanged.
  int32_t FieldCount(const std::string& table) override {
    if (table != "t" && table != "customers" && table != "my table") throw Exception("Table " + table + " not found");
    // Three fields is why a column added by ALTER TABLE gets ColumnIndex 3: it takes the position
    // after fields 0, 1 and 2.
    return 3;
  }
  int32_t FieldNumber(const std::string& table, const std::string& field) override {
    // FieldCount is called first only for its check, so an unknown table fails before the field is
    // looked up.
    FieldCount(table);
    // a, b and name map to 0, 1 and 2; any other name gives -1, which the recogniser reports as
    // "Field zz not found".
    return field == "a" ? 0 : field == "b" ? 1 : field == "name" ? 2 : -1;
  }
  void DescribeQuery(const std::string& select, TTableMembers& members) override {
    // The text is kept so a test can check exactly which SELECT the recogniser passed on for
    // CREATE TABLE ... AS SELECT.
    Select = select;
    // Every query is described with the same two columns, a and b, whatever its text says.
    for (const char* name : {"a", "b"}) {
      TColumnInfo c;
      c.Name = name;
      c.TypeCode = 501;
      c.Length = 10;
      members.Columns.push_back(c);
    }
  }
  TDBFRowSource OpenQuery(const std::string&) override {
    // The row source ends at once, so no query ever yields a row here.
    return [](TVirtualValues&) { return false; };
  }
  std::string Select;
};

struct RecogniserCase {
  const char* Text;
  uint8_t Kind;
  // Kind 255 marks a case the recogniser must refuse; TableName then holds the exception message
  // instead of a name.
  const char* TableName;  // or the error's text when Kind is 255
};

TEST(DBFStatementRecogniser, KindsNamesAndErrors) {
  const RecogniserCase cases[] = {
      {"CREATE TABLE IF NOT EXISTS t (a INT)", dskCreateTableIfNotExists, "t"},
      {"create table IF NOT EXISTS \"T\" (a INT)", dskCreateTableIfNotExists, "T"},
      {"CREATE TABLE IF EXISTS t (a INT)", 255, "Invalid statement"},
      {"DROP TABLE IF NOT EXISTS t", 255, "Invalid statement"},
      {"CREATE TABLE t", 255, "Invalid statement"},
      {"CREATE TABLE", dskNone, ""},
      {"CREATE VIEW v AS SELECT 1", 255,
       "Temporary tables and views are not supported: every table is a DBF file of the folder"},
      {"CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; END", 255, "Unexpected token TRIGGER"},
      {"SELECT * FROM t", dskNone, ""},
      {"PACK", dskNone, ""},
      {"PACK MEMO", dskNone, ""},
      {"DROP TABLE t", dskDropTable, "t"},
      {"DROP TABLE IF EXISTS t", dskDropTableIfExists, "t"},
      {"zap [my table]", dskZap, "[my table]"},
      {"REINDEX `my table`", dskReindex, "[my table]"},
      {"ZAP 'my table'", dskZap, "[my table]"},
      {"ALTER TABLE nosuch ADD c INT", 255, "Table nosuch not found"},
      {"ALTER TABLE t ADD c INT NOT 5", 255, "\"NULL\" expected after \"NOT\" instead of \"5\""},
      {"DROP INDEX byname ON customers", dskDropIndex, "customers"},
      {"CREATE INDEX byname ON customers name", 255, "Invalid index expression"},
      {"CREATE INDEX byname ON customers ()", 255, "Invalid index expression"},
      {"CREATE INDEX byname ON customers (a, b)", 255, "Invalid index expression"},
      {"CREATE INDEX byname ON customers (a", 255, "Invalid index expression"},
      {"CREATE INDEX byname ON customers (zz)", 255, "Field zz not found"},
      {"CREATE INDEX byname ON nosuch (a)", 255, "Table nosuch not found"},
      {"CREATE INDEX 5 ON t (a)", 255, "IndexName expected"},
      {"CREATE INDEX i ON 5 (a)", 255, "TableName expected"},
  };
  FakeHost host;
  for (const RecogniserCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TDBFStatement s;
    if (c.Kind == 255) {
      // For a refused case the parse must throw; its return value and the statement object are not
      // checked.
      EXPECT_EQ(MessageOf([&] { ParseDBFStatement(c.Text, host, s); }), c.TableName);
      continue;
    }
    // True only for a DBF statement: a SELECT, a bare PACK or PACK MEMO and a CREATE TABLE with
    // nothing after it all yield false with kind dskNone.
    EXPECT_EQ(ParseDBFStatement(c.Text, host, s), c.Kind != dskNone);
    EXPECT_EQ(s.Kind, c.Kind);
    // The name is stored as the quoting left it: double quotes are dropped ("T"), while brackets
    // stay and backticks and single quotes become brackets, so `my table` and 'my table' both read
    // "[my table]".
    EXPECT_EQ(s.TableName, c.TableName);
  }
}

TEST(DBFStatementRecogniser, PartsOfTheStatements) {
  FakeHost host;
  TDBFStatement s;
  // The select text goes to the host's DescribeQuery, and the two columns it reports become the
  // statement's members.
  ASSERT_TRUE(ParseDBFStatement("CREATE TABLE t AS SELECT a, b FROM s", host, s));
  EXPECT_EQ(s.Kind, dskCreateTableAsSelect);
  EXPECT_EQ(s.SelectText, "SELECT a, b FROM s");
  EXPECT_EQ(host.Select, "SELECT a, b FROM s");
  ASSERT_EQ(s.Members.Columns.size(), 2u);

  // The statement object is reused, and the two PACK forms are checked to clear the other's flag:
  // MEMO sets only PackMemo, DBF only PackDbf.
  ASSERT_TRUE(ParseDBFStatement("PACK MEMO customers", host, s));
  EXPECT_TRUE(s.PackMemo);
  EXPECT_FALSE(s.PackDbf);
  ASSERT_TRUE(ParseDBFStatement("PACK DBF customers", host, s));
  EXPECT_TRUE(s.PackDbf);
  EXPECT_FALSE(s.PackMemo);

  // The long form with TABLE and COLUMN and the short form without them must parse to the same
  // column.
  for (const char* text : {"ALTER TABLE t ADD COLUMN c CHAR(10) NOT NULL", "ALTER t ADD c CHAR NOT NULL"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(ParseDBFStatement(text, host, s));
    EXPECT_EQ(s.AlterAction, daAdd);
    ASSERT_EQ(s.Members.Columns.size(), 1u);
    EXPECT_EQ(s.Members.Columns[0].Name, "c");
    EXPECT_EQ(s.Members.Columns[0].TypeName, "CHAR");
    EXPECT_TRUE(s.Members.Columns[0].NotNull);
  }
  // The loop's last text was CHAR without a length, so -1 here marks a length the statement does
  // not give.
  EXPECT_EQ(s.Members.Columns[0].Length, -1);
  // NUMERIC(8, 2) splits into Length 8 and Scale 2.
  ASSERT_TRUE(ParseDBFStatement("ALTER TABLE t ALTER COLUMN c NUMERIC(8, 2)", host, s));
  EXPECT_EQ(s.AlterAction, daAlter);
  EXPECT_EQ(s.Members.Columns[0].Length, 8);
  EXPECT_EQ(s.Members.Columns[0].Scale, 2);

  // INTEGER PRIMARY KEY becomes an AUTOINC column plus a one-column key constraint; the constraint
  // names the column by the index it will have after the host's three fields.
  ASSERT_TRUE(ParseDBFStatement("ALTER TABLE t ADD id INTEGER PRIMARY KEY", host, s));
  EXPECT_EQ(s.Members.Columns[0].TypeName, "AUTOINC");
  ASSERT_EQ(s.Members.Constraints.size(), 1u);
  EXPECT_EQ(s.Members.Constraints[0].Kind, ctPrimaryKeyOrIndex);
  ASSERT_EQ(s.Members.Constraints[0].Columns.size(), 1u);
  EXPECT_EQ(s.Members.Constraints[0].Columns[0].ColumnIndex, 3);  // the position the new column takes

  // DROP INDEX carries the index name in a single constraint entry; CREATE INDEX also fills
  // Columns with the indexed field, found at index 2 through the host.
  ASSERT_TRUE(ParseDBFStatement("DROP INDEX byname ON customers", host, s));
  ASSERT_EQ(s.Members.Constraints.size(), 1u);
  EXPECT_EQ(s.Members.Constraints[0].Name, "byname");
  ASSERT_TRUE(ParseDBFStatement("CREATE INDEX byname ON customers (name)", host, s));
  EXPECT_EQ(s.Members.Constraints[0].Columns[0].ColumnIndex, 2);
  EXPECT_EQ(s.Members.Columns[0].Name, "name");
}

TEST(DBFStatementRecogniser, LongTextsEndPromptly) {
  FakeHost host;
  TDBFStatement s;
  // One MiB of text, long enough that work growing with the nesting or length of the input would
  // show.
  const std::string body(1 << 20, 'x');
  // An unclosed bracket is accepted: the name runs to the end of the text, and PlainTableName
  // gives it back without the bracket.
  ASSERT_TRUE(ParseDBFStatement("ZAP [" + body, host, s));
  EXPECT_EQ(s.PlainTableName(), body);
  // An unclosed column list and 2^19 opening parentheses must both end in the same plain error.
  for (const std::string& text : {"CREATE INDEX i ON t (" + body, "CREATE INDEX i ON t (" + std::string(1 << 19, '(')})
    EXPECT_EQ(MessageOf([&] { ParseDBFStatement(text, host, s); }), "Invalid index expression");
  // An unclosed column list of CREATE TABLE is accepted with the single column it holds, named by
  // the whole megabyte.
  ASSERT_TRUE(ParseDBFStatement("CREATE TABLE t (" + body + " CHAR(3)", host, s));
  EXPECT_EQ(s.Members.Columns.size(), 1u);
  // A type followed by many parentheses fails on the length, not on the nesting.
  EXPECT_EQ(MessageOf([&] { ParseDBFStatement("ALTER TABLE t ADD c CHAR" + std::string(1 << 19, '('), host, s); }),
            "Invalid field length");
}

// Text after a statement's grammar is a syntax error, never ignored: nothing runs. A closing
// semicolon is allowed; a second statement is refused as a text of several.
TEST(DBFStatementRecogniser, TextAfterTheGrammarIsRefused) {
  FakeHost host;
  TDBFStatement s;
  const struct {
    const char* Sql;
    const char* Message;
  } refused[] = {
      {"DROP TABLE a WHERE 1 = 0", "Syntax error near \"WHERE\""},
      {"DROP TABLE a, b", "Syntax error near \",\""},
      {"ZAP a WHERE A = 'nothing'", "Syntax error near \"WHERE\""},
      {"PACK a b", "Syntax error near \"b\""},
      {"PACK MEMO [a] x", "Syntax error near \"x\""},
      {"REINDEX a 1", "Syntax error near \"1\""},
      {"ALTER TABLE t DROP A, DROP NOSUCH", "Syntax error near \",\""},
      {"ALTER TABLE t ADD c CHAR(5) junk", "Syntax error near \"junk\""},
      {"ALTER TABLE t ADD c CHAR(5) DEFAULT upper('x')",
       "DEFAULT of ALTER TABLE takes a number, a text, TRUE, FALSE or NULL for a new field (field \"c\")"},
      {"ALTER TABLE t ADD c CHAR(5) DEFAULT",
       "DEFAULT of ALTER TABLE takes a number, a text, TRUE, FALSE or NULL for a new field (field \"c\")"},
      {"ALTER TABLE t ALTER c NUMERIC(5) DEFAULT 0",
       "DEFAULT of ALTER TABLE takes a number, a text, TRUE, FALSE or NULL for a new field (field \"c\")"},
      {"CREATE TEMP TABLE x (a INT)", "Temporary tables and views are not supported: every table is a DBF file of the folder"},
      {"CREATE TABLE temp.x (a INT)",
       "Tables of the schema \"temp\" are not supported: every table is a DBF file of the folder"},
      {"ALTER TABLE t ADD c NUMERIC(5 2)", "Invalid field length"},
      {"ALTER TABLE t RENAME TO b", "ADD, DROP or ALTER expected instead of \"RENAME\""},
      {"ALTER TABLE t", "Invalid statement"},
      {"CREATE INDEX i ON t (A) WHERE 1", "Syntax error near \"WHERE\""},
      {"CREATE INDEX i FOR t (A)", "\"ON\" expected"},
      {"DROP INDEX i ON t x", "Syntax error near \"x\""},
      {"CREATE TABLE \"a\" \"b\" (a INT)", "Syntax error near \"\"b\"\""},
      {"CREATE TABLE [x]y (a INT)", "Syntax error near \"y\""},
      {"CREATE TABLE [a]]b] (a INT)", "Syntax error near \"]\""},
      {"CREATE TABLE IF NOT EXISTS a b (a INT)", "Syntax error near \"b\""},
      {"CREATE TABLE a (a INT) junk", "Syntax error near \"junk\""},
      {"CREATE TABLE a (a CHAR(5) DEFAULT ')', b INT) WHERE 1 = 0", "Syntax error near \"WHERE\""},
      {"CREATE TABLE IF (a INT) x", "Syntax error near \"x\""},
      {"CREATE TABLE a (a INT); SELECT 1", "You can only execute one statement at a time."},
      {"DROP TABLE a; DROP TABLE b", "You can only execute one statement at a time."},
      {"ZAP a;;select 1", "You can only execute one statement at a time."},
  };
  // Each text must throw exactly its message; the parse result is never looked at for these.
  for (const auto& c : refused) EXPECT_EQ(MessageOf([&] { ParseDBFStatement(c.Sql, host, s); }), c.Message) << c.Sql;
  // Accepted endings are one or more semicolons, blanks and a trailing "--" comment; text after a
  // semicolon is refused, as the ";;select 1" case above shows.
  for (const char* sql : {"DROP TABLE a;", "ZAP a ; ", "PACK a -- the end", "ALTER TABLE t DROP A;",
                          "ALTER TABLE t ADD c NUMERIC(5, 2) NOT NULL;", "REINDEX [a b];",
                          "ALTER TABLE t ADD c CHAR(5) DEFAULT NULL", "CREATE TABLE a (a NUMERIC(5, 2), b CHAR(3));",
                          "CREATE TABLE IF NOT EXISTS a (a INT) ;; -- the end"}) {
    EXPECT_TRUE(ParseDBFStatement(sql, host, s)) << sql;
  }
  // The literal of ADD ... DEFAULT as written.
  const struct {
    const char* Sql;
    const char* Default;
  } defaults[] = {{"ALTER TABLE t ADD c CHAR(5) DEFAULT 'a b'", "'a b'"},
                  {"ALTER TABLE t ADD c NUMERIC(5, 2) DEFAULT -1.5 NOT NULL", "-1.5"},
                  {"ALTER TABLE t ADD c NUMERIC(5) DEFAULT +7", "+7"},
                  {"ALTER TABLE t ADD c LOGICAL DEFAULT true", "true"},
                  {"ALTER TABLE t ALTER c CHAR(5) DEFAULT NULL", "NULL"}};
  // DefaultValue keeps the literal as written, with its quotes, a leading "+" and lower-case true;
  // NULL is taken for both ADD and ALTER, while ALTER refuses a number.
  for (const auto& c : defaults) {
    ASSERT_TRUE(ParseDBFStatement(c.Sql, host, s)) << c.Sql;
    EXPECT_EQ(s.Members.Columns.at(0).DefaultValue, c.Default) << c.Sql;
  }
}

// ---- creation ----

class DBFCreateTable : public ::testing::Test {
protected:
  void SetUp() override {
    // 2026-12-11 12:00 UTC, in UTC.
    platform::SetClockOverride([] { return int64_t{1796990400}; });
    // A zero bias makes local time equal UTC, so header dates derive from the fixed clock alone:
    // year byte 126 is 2026 minus 1900, then month 12 and day 11.
    platform::SetBiasOverride([](int64_t) { return 0; });
  }
  void TearDown() override {
    // Clearing both overrides gives later tests the real clock and time zone again.
    platform::SetClockOverride({});
    platform::SetBiasOverride({});
  }
  // Each test works in its own temporary folder, so file listings and existence checks see only
  // that test's files.
  TempFolder folder;
};

TEST_F(DBFCreateTable, NeedsADialect) {
  // With dfAuto there is no dialect to build a new file from, so creation is refused before
  // anything is written.
  EXPECT_EQ(MessageOf([&] { RunSql(StatementSettings(folder.Path(), dfAuto), "CREATE TABLE t (a CHAR(10))"); }),
            "A new table needs the connection parameter DBFFormat, its dialect: dBaseIII, dBaseIV, dBaseV, dBaseVII, "
            "FoxPro2, VisualFoxPro, HiPerSix, Codebase or Clipper");
  EXPECT_FALSE(std::filesystem::exists(folder / "t.DBF"));
}

TEST_F(DBFCreateTable, DBaseIIILayoutByteForByte) {
  auto s = StatementSettings(folder.Path(), dfdBaseIII);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (c CHAR(10), n NUMERIC(8,2), d DATE, l LOGICAL, m MEMO)"));
  const std::string bytes = Bytes(folder / "t.DBF");
  // 194 bytes: a 32-byte header, five 32-byte field descriptors and the 0x0D terminator make the
  // 193-byte header length, and one 0x1A end mark follows with no records.
  ASSERT_EQ(bytes.size(), 194u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x83);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 126);
  EXPECT_EQ(static_cast<uint8_t>(bytes[2]), 12);
  EXPECT_EQ(static_cast<uint8_t>(bytes[3]), 11);
  EXPECT_EQ(LoadLE<uint16_t>(bytes.data(), 8), 193);
  // Record length 38 is 1 deletion byte plus 10 (C), 8 (N), 8 (D), 1 (L) and 10 (M).
  EXPECT_EQ(LoadLE<uint16_t>(bytes.data(), 10), 38);
  EXPECT_EQ(static_cast<uint8_t>(bytes[192]), 0x0D);
  EXPECT_EQ(static_cast<uint8_t>(bytes[193]), 0x1A);
  // A new memo file holds just its 512-byte header block.
  EXPECT_EQ(Bytes(folder / "t.DBT").size(), 512u);
  // Nothing else is left in the folder.
  EXPECT_EQ(platform::ListFiles(folder.Path()).size(), 2u);

  auto table = Open(s, "t");
  // The date is given as text and the logical as the integer 1; they read back as a date with
  // midnight time and as True.
  Append(*table, {TextValue("abc"), FloatValue(12.5), TextValue("2024-02-29"), IntValue(1), TextValue("memo text")});
  EXPECT_EQ(TableRows(*table), std::vector<std::string>{"abc|12.5|2024-02-29 00:00:00|True|memo text"});
}

TEST_F(DBFCreateTable, HeadersOfTheDialects) {
  struct Case {
    TDBFFormat Format;
    const char* Sql;
    uint8_t Version;
    uint8_t Year;
    uint16_t HeaderLength;
    const char* Memo;
    const char* Index;
  };
  const Case cases[] = {
      {dfFoxPro2, "CREATE TABLE t (a CHAR(5), b CHAR(5), c CHAR(5))", 0x03, 126, 393, nullptr, nullptr},
      {dfFoxPro2, "CREATE TABLE t (a CHAR(5), m MEMO)", 0xF5, 126, 32 + 64 + 265, "t.FPT", nullptr},
      {dfVisualFoxPro, "CREATE TABLE t (a CHAR(5) NOT NULL)", 0x30, 26, 32 + 32 + 265, nullptr, nullptr},
      {dfdBaseVII, "CREATE TABLE t (a CHAR(5))", 0x04, 126, 68 + 48 + 1, nullptr, nullptr},
      {dfHiPerSix, "CREATE TABLE t (a CHAR(5))", 0x65, 126, 65, nullptr, nullptr},
      {dfHiPerSix, "CREATE TABLE t (a CHAR(5), m MEMO)", 0xE5, 126, 97, "t.SMT", nullptr},
      {dfCodebase, "CREATE TABLE t (a CHAR(5) PRIMARY KEY, m MEMO)", 0xF5, 126, 32 + 64 + 265, "t.FPT", "t.CDX"},
      // dBase IV, V and Clipper: 0x03 as their programs write it, with the memo mark once a memo
      // field is there (0x8B, and 0x83 in Clipper).
      {dfdBaseIV, "CREATE TABLE t (a CHAR(5) PRIMARY KEY)", 0x03, 126, 65, nullptr, "t.MDX"},
      {dfdBaseIV, "CREATE TABLE t (a CHAR(5), m MEMO)", 0x8B, 126, 97, "t.DBT", nullptr},
      {dfdBaseV, "CREATE TABLE t (a CHAR(5))", 0x03, 126, 65, nullptr, nullptr},
      {dfClipper, "CREATE TABLE t (a CHAR(5))", 0x03, 126, 65, nullptr, nullptr},
      {dfClipper, "CREATE TABLE t (a CHAR(5), m MEMO)", 0x83, 126, 97, "t.DBT", nullptr},
      {dfdBaseIII, "CREATE TABLE t (a CHAR(5) PRIMARY KEY)", 0x03, 126, 65, nullptr, nullptr},
      {dfFoxPro2, "CREATE TABLE t (a CHAR(5) PRIMARY KEY)", 0x03, 126, 32 + 32 + 265, nullptr, "t.CDX"},
      {dfVisualFoxPro, "CREATE TABLE t (a CHAR(5) PRIMARY KEY NOT NULL)", 0x30, 26, 32 + 32 + 265, nullptr, "t.CDX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(DBFFormatName(c.Format)) + " " + c.Sql);
    // A folder per case, so the memo and index existence checks never see another case's files.
    TempFolder f;
    ASSERT_TRUE(RunSql(StatementSettings(f.Path(), c.Format), c.Sql));
    const std::string bytes = Bytes(f / "t.DBF");
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), c.Version);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), c.Year);
    EXPECT_EQ(LoadLE<uint16_t>(bytes.data(), 8), c.HeaderLength);
    // Exactly one of the memo extensions must exist when a memo is expected and none otherwise,
    // catching a memo file of the wrong dialect.
    EXPECT_EQ(std::filesystem::exists(f / "t.SMT") || std::filesystem::exists(f / "t.FPT") ||
                  std::filesystem::exists(f / "t.DBT"),
              c.Memo != nullptr);
    if (c.Memo) EXPECT_TRUE(std::filesystem::exists(f / c.Memo));
    EXPECT_EQ(std::filesystem::exists(f / "t.MDX") || std::filesystem::exists(f / "t.CDX"), c.Index != nullptr);
    if (c.Index) {
      EXPECT_TRUE(std::filesystem::exists(f / c.Index));
      // Bit 0 of header byte 28 is set whenever the table gets an index file.
      EXPECT_EQ(bytes[28] & 1, 1);
    }
    // dBase VII's longer header is checked at the eight bytes after its first 32.
    if (c.Format == dfdBaseVII) EXPECT_EQ(bytes.substr(32, 8), "DBWINUS0");
    // Every created table opens and takes a record.
    auto table = Open(StatementSettings(f.Path(), c.Format), "t");
    Append(*table, {TextValue("x")});
    EXPECT_EQ(table->GetRecordCount(), 1);
  }
}

TEST_F(DBFCreateTable, PrimaryKeyOfDBaseIVMarksItsDescriptorAndIsAnOrdinaryTag) {
  auto s = StatementSettings(folder.Path(), dfdBaseIV);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(5), b NUMERIC(5) PRIMARY KEY)"));
  const std::string bytes = Bytes(folder / "t.DBF");
  // Byte 31 of each 32-byte descriptor: 0 for field a, 1 for b, the primary key field.
  EXPECT_EQ(bytes[32 + 31], 0);
  EXPECT_EQ(bytes[64 + 31], 1);
  auto table = Open(s, "t");
  for (int64_t v : {3, 1, 3, 2}) Append(*table, {TextValue("x"), IntValue(v)});
  // Equal values are allowed: the tag is no unique one.
  EXPECT_EQ(TagRecords(*table, "pk_t"), (std::vector<int32_t>{2, 4, 1, 3}));
}

TEST_F(DBFCreateTable, TypeNamesAndSizes) {
  auto s = StatementSettings(folder.Path(), dfVisualFoxPro);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR, c CHAR(5), d DOUBLE, l LOGICAL, "
                     "abcdefghij CHAR(3))"));
  auto table = Open(s, "t");
  EXPECT_EQ(table->FieldInfo(0).Letter, 'I');
  EXPECT_EQ(table->GetFieldFlags(0) & 0x08, 0x08);  // autoincrement
  EXPECT_EQ(table->FieldInfo(1).Letter, 'V');
  // A VARCHAR without a length gets 254.
  EXPECT_EQ(table->FieldInfo(1).Length, 254);
  EXPECT_EQ(table->FieldInfo(4).Length, 1);
  EXPECT_EQ(table->GetFieldName(5), "ABCDEFGHIJ");  // ten characters at most: longer names are refused
  EXPECT_GE(table->GetNullFlagsField(), 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "t.CDX"));

  // Only the message's first 44 characters are compared; the text after them is not fixed here.
  EXPECT_EQ(MessageOf([&] { RunSql(s, "CREATE TABLE u (q VARBINARY)"); }).substr(0, 44),
            "Unknown field length for field q of type Q. ");

  auto upper = StatementSettings(folder.Path(), dfdBaseIII);
  upper.Options.IdentifierCase = icUpper;
  // With icUpper the file takes the upper-cased name, LOWER_NAME.DBF.
  ASSERT_TRUE(RunSql(upper, "CREATE TABLE lower_name (a CHAR(3))"));
  EXPECT_TRUE(std::filesystem::exists(folder / "LOWER_NAME.DBF"));
}

TEST_F(DBFCreateTable, ExistingFilesAndNames) {
  auto s = StatementSettings(folder.Path(), dfdBaseIII);
  folder.Write("T.dbf", "not a table");
  // A file named T.dbf counts as table t although its case differs and its content is no table.
  EXPECT_EQ(MessageOf([&] { RunSql(s, "CREATE TABLE t (a CHAR(3))"); }), "Table \"t\" already exists");
  // IF NOT EXISTS succeeds without touching the file, which still holds its plain text.
  EXPECT_TRUE(RunSql(s, "CREATE TABLE IF NOT EXISTS t (a CHAR(3))"));
  EXPECT_EQ(Bytes(folder / "T.dbf"), "not a table");
}

// Names that reach outside the folder: refused, and a file planted outside stays as it is.
TEST_F(DBFCreateTable, PathRule) {
  TempFolder outside;
  // The table y is created in the parent of the inner folder, so "../y" from inner names a real
  // file that must stay untouched.
  const std::string inner = folder / "db";
  std::filesystem::create_directory(inner);
  auto s = StatementSettings(inner, dfdBaseIII);
  // y gets a memo file so the check below shows that neither of its files was removed.
  ASSERT_TRUE(RunSql(StatementSettings(folder.Path(), dfdBaseIII), "CREATE TABLE y (a CHAR(3), m MEMO)"));
  const std::string planted = Bytes(folder / "y.DBF");
  struct Case {
    std::string Sql;
    std::string Message;
  };
  // Only CREATE TABLE reports an invalid name; the other statements report that no such table
  // exists in the folder.
  const Case cases[] = {
      {"CREATE TABLE \"../x\" (a CHAR(3))", "Invalid table name \"../x\""},
      {"CREATE TABLE [a/b] (a CHAR(3))", "Invalid table name \"a/b\""},
      {"CREATE TABLE [..] (a CHAR(3))", "Invalid table name \"..\""},
      {"DROP TABLE [../y]", "Table \"[../y]\" not found"},
      {"ZAP [" + folder / "y" + "]", "Table \"[" + folder / "y" + "]\" not found"},
      {std::string("PACK [y\0x]", 10), std::string("Table \"[y\0x]\" not found", 23)},
      {"ALTER TABLE [../y] DROP COLUMN a", "Table ../y not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(MessageOf([&] { RunSql(s, c.Sql); }), c.Message);
  }
  // IF EXISTS turns the outside name into a statement that succeeds and does nothing.
  EXPECT_TRUE(RunSql(s, "DROP TABLE IF EXISTS [../y]"));
  EXPECT_EQ(Bytes(folder / "y.DBF"), planted);
  EXPECT_TRUE(std::filesystem::exists(folder / "y.DBT"));
  // The inner folder must stay empty after all the refused statements.
  EXPECT_TRUE(platform::ListFiles(inner).empty());
  // Names with blanks inside brackets are ordinary names.
  ASSERT_TRUE(RunSql(s, "CREATE TABLE [my table] (a CHAR(3))"));
  EXPECT_TRUE(std::filesystem::exists(inner + "/my table.DBF"));
  ASSERT_TRUE(RunSql(s, "ZAP [my table]"));
}

// ---- DROP TABLE ----

TEST_F(DBFCreateTable, DropTableRemovesItsFilesWhateverTheirCase) {
  auto s = StatementSettings(folder.Path(), dfFoxPro2);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(3) PRIMARY KEY, m MEMO)"));
  // The renames give the memo and index files other upper and lower cases; DROP TABLE must still
  // find and remove them.
  std::filesystem::rename(folder / "t.FPT", folder / "T.fpt");
  std::filesystem::rename(folder / "t.CDX", folder / "t.cdx");
  ASSERT_TRUE(RunSql(s, "DROP TABLE t"));
  EXPECT_TRUE(platform::ListFiles(folder.Path()).empty());

  EXPECT_TRUE(RunSql(s, "DROP TABLE IF EXISTS nosuch"));
  // Without IF EXISTS a missing table is an error; with it the statement succeeds.
  EXPECT_EQ(MessageOf([&] { RunSql(s, "DROP TABLE nosuch"); }), "Table \"nosuch\" not found");

  // A link named like the memo file goes as a link; its target stays.
  TempFolder other;
  const std::string target = other.Write("keep.FPT", "keep me");
  ASSERT_TRUE(RunSql(s, "CREATE TABLE u (a CHAR(3))"));
  // u.FPT becomes a symbolic link to a file in another folder.
  ASSERT_EQ(::symlink(target.c_str(), (folder / "u.FPT").c_str()), 0);
  ASSERT_TRUE(RunSql(s, "DROP TABLE u"));
  struct stat st;
  // lstat fails once the link itself is gone, while the bytes of its target are unchanged.
  EXPECT_NE(::lstat((folder / "u.FPT").c_str(), &st), 0);
  EXPECT_EQ(Bytes(target), "keep me");
  // A link to nothing goes too (the switch judges a link by its identity, not by bytes it cannot read).
  ASSERT_TRUE(RunSql(s, "CREATE TABLE u (a CHAR(3))"));
  // This link points at a file that does not exist.
  ASSERT_EQ(::symlink((other / "gone.FPT").c_str(), (folder / "u.FPT").c_str()), 0);
  ASSERT_TRUE(RunSql(s, "DROP TABLE u"));
  EXPECT_NE(::lstat((folder / "u.FPT").c_str(), &st), 0);
}

// ---- rewrites ----

class DBFRewrite : public DBFCreateTable {};

// With DBFFormat automatic, a statement on an existing table takes the table's own dialect.
TEST_F(DBFRewrite, ExistingTablesKeepTheirDialect) {
  ASSERT_TRUE(RunSql(StatementSettings(folder.Path(), dfFoxPro2), "CREATE TABLE t (a CHAR(3) PRIMARY KEY, m MEMO)"));
  // Both statements run with dfAuto, so the FoxPro2 header and its CDX must come from the existing
  // files.
  ASSERT_TRUE(RunSql(StatementSettings(folder.Path(), dfAuto), "ALTER TABLE t ADD b CHAR(2)"));
  ASSERT_TRUE(RunSql(StatementSettings(folder.Path(), dfAuto), "CREATE INDEX byb ON t (b)"));
  auto table = Open(StatementSettings(folder.Path(), dfFoxPro2), "t");
  EXPECT_EQ(table->GetIndexKind(), 2);
  // Two tags: pk_t from the primary key and byb from CREATE INDEX.
  EXPECT_EQ(table->GetIndexFile()->GetTagCount(), 2);
  // The header grew to three descriptors (a, m, b) and kept the trailing 265 bytes of the FoxPro2
  // layout.
  EXPECT_EQ(LoadLE<uint16_t>(table->GetHeader().data(), 8), 32 + 3 * 32 + 265);
}

TEST_F(DBFRewrite, PackWithoutDeletedRecordsKeepsEveryByte) {
  auto s = StatementSettings(folder.Path(), dfdBaseIII);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(3), n NUMERIC(4))"));
  {
    auto table = Open(s, "t");
    for (int i = 0; i < 3; ++i) Append(*table, {TextValue("r" + std::to_string(i)), IntValue(i)});
  }
  const std::string before = Bytes(folder / "t.DBF");
  ASSERT_TRUE(RunSql(s, "PACK t"));
  // With nothing to drop, PACK leaves every byte, including the end mark, as it was.
  EXPECT_EQ(Bytes(folder / "t.DBF"), before);
  EXPECT_EQ(before.back(), '\x1A');
}

TEST_F(DBFRewrite, PackDropsDeletedRecordsAndRebuildsEveryTag) {
  for (TDBFFormat format : {dfdBaseIV, dfFoxPro2}) {
    SCOPED_TRACE(DBFFormatName(format));
    TempFolder f;
    auto s = StatementSettings(f.Path(), format);
    ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(3) PRIMARY KEY, n NUMERIC(4))"));
    ASSERT_TRUE(RunSql(s, "CREATE INDEX byn ON t (n)"));
    {
      auto table = Open(s, "t");
      // Records 0 to 5 hold f..a and n = i % 3, so n runs 0, 1, 2, 0, 1, 2.
      for (int i = 0; i < 6; ++i) Append(*table, {TextValue(std::string(1, static_cast<char>('f' - i))), IntValue(i % 3)});
      // SetRecNo takes 0-based positions: 1 and 4 are "e|1" and "b|1".
      for (int rec : {1, 4}) {
        table->SetRecNo(rec);
        table->ReadRecord();
        table->SetDeleted(true);
      }
    }
    ASSERT_TRUE(RunSql(s, "PACK t"));
    auto table = Open(s, "t");
    EXPECT_EQ(table->GetRecordCount(), 4);
    EXPECT_EQ(TableRows(*table), (std::vector<std::string>{"f|0", "d|2", "c|0", "a|2"}));
    // After packing, f, d, c and a are records 1 to 4, so the key order a, c, d, f gives 4, 3, 2,
    // 1.
    EXPECT_EQ(TagRecords(*table, "pk_t"), (std::vector<int32_t>{4, 3, 2, 1}));
    // n is 0, 2, 0, 2 in records 1 to 4; the zeros (1, 3) come before the twos (2, 4), each pair
    // in record order.
    EXPECT_EQ(TagRecords(*table, "byn"), (std::vector<int32_t>{1, 3, 2, 4}));
  }
}

// Memo text of single-byte code pages is copied as bytes, never decoded and encoded again.
TEST_F(DBFRewrite, PackMemoKeepsReferencedValuesByteForByte) {
  struct Case {
    TDBFFormat Format;
    TDBFCodePage CodePage;
    std::string Text;  // UTF-8
  };
  // Each text is given in UTF-8 and stored in the table's single-byte code page.
  const Case cases[] = {{dfFoxPro2, dpWindowsANSILatin1, "Gr\xC3\xBC\xC3\x9F" "e"},
                        {dfdBaseIII, dpCyrillicDOS, "\xD0\x9F\xD1\x80\xD0\xB8"},
                        {dfVisualFoxPro, dpWindowsANSILatin1, "caf\xC3\xA9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(DBFFormatName(c.Format));
    TempFolder f;
    auto s = StatementSettings(f.Path(), c.Format, c.CodePage);
    ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(3), m MEMO)"));
    {
      auto table = Open(s, "t");
      // Four records whose memo is the case's text plus the record's digit.
      for (int i = 0; i < 4; ++i) Append(*table, {TextValue("r" + std::to_string(i)), TextValue(c.Text + std::to_string(i))});
      // A value written over leaves its old blocks unreferenced.
      table->SetRecNo(0);
      table->ReadRecord();
      TVirtualValues values(static_cast<size_t>(table->FieldCount()));
      values[0] = TextValue("r0");
      // Record 0 gets a value over 600 characters longer, so the blocks of its old value are no
      // longer referenced.
      values[1] = TextValue(c.Text + "0" + std::string(600, 'x'));
      table->UpdateRecord(values);
      table->SetRecNo(2);
      table->ReadRecord();
      // Record 2 is only marked deleted; PACK MEMO keeps it as a record.
      table->SetDeleted(true);
    }
    // dBase III keeps memos in a DBT file, the FoxPro dialects in FPT.
    const std::string memoFile = c.Format == dfdBaseIII ? "t.DBT" : "t.FPT";
    const auto before = Bytes(f / memoFile).size();
    ASSERT_TRUE(RunSql(s, "PACK MEMO t"));
    // Dropping the unreferenced blocks must shrink the memo file.
    EXPECT_LT(Bytes(f / memoFile).size(), before);
    auto table = Open(s, "t");
    EXPECT_EQ(table->GetRecordCount(), 4);  // PACK MEMO keeps the records
    // The deleted record 2 is hidden by TableRows, so three rows remain with their texts
    // unchanged.
    EXPECT_EQ(TableRows(*table), (std::vector<std::string>{"r0|" + c.Text + "0" + std::string(600, 'x'),
                                                      "r1|" + c.Text + "1", "r3|" + c.Text + "3"}));
  }
}

// A rewrite ends the table's undo log: a rollback afterwards keeps the changes made before it
// (the log's record numbers no longer name the same records).
TEST_F(DBFRewrite, PackEndsTheUndoLog) {
  auto s = StatementSettings(folder.Path(), dfdBaseIII);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(3))"));
  auto table = Open(s, "t");
  for (const char* v : {"a", "b", "c"}) Append(*table, {TextValue(v)});
  table->SetRecNo(1);
  table->ReadRecord();
  // The deletion of "b" is made before the transaction starts.
  table->SetDeleted(true);
  table->StartTransaction();
  table->SetRecNo(0);
  table->ReadRecord();
  TVirtualValues values{TextValue("A")};
  table->UpdateRecord(values);
  // Pack runs directly on the open table inside the transaction.
  table->Pack(false, true);
  table->RollbackTransaction();
  // The rollback after Pack keeps the update to "A", and "b" stays dropped.
  EXPECT_EQ(TableRows(*table), (std::vector<std::string>{"A", "c"}));
}

TEST_F(DBFRewrite, PackMemoWithoutMemoFieldsChangesNothing) {
  auto s = StatementSettings(folder.Path(), dfdBaseIII);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(3))"));
  {
    auto table = Open(s, "t");
    Append(*table, {TextValue("a")});
  }
  const std::string before = Bytes(folder / "t.DBF");
  struct stat st1, st2;
  ::stat((folder / "t.DBF").c_str(), &st1);
  ASSERT_TRUE(RunSql(s, "PACK MEMO t"));
  ::stat((folder / "t.DBF").c_str(), &st2);
  // An unchanged inode together with equal bytes shows the file was neither replaced nor
  // rewritten.
  EXPECT_EQ(st1.st_ino, st2.st_ino);
  EXPECT_EQ(Bytes(folder / "t.DBF"), before);
}

TEST_F(DBFRewrite, ZapLeavesAnEmptyTable) {
  for (TDBFFormat format : {dfFoxPro2, dfVisualFoxPro}) {
    SCOPED_TRACE(DBFFormatName(format));
    TempFolder f;
    auto s = StatementSettings(f.Path(), format);
    ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(3) PRIMARY KEY NOT NULL, m MEMO)"));
    {
      auto table = Open(s, "t");
      for (int i = 0; i < 5; ++i) Append(*table, {TextValue("r" + std::to_string(i)), TextValue("memo")});
    }
    ASSERT_TRUE(RunSql(s, "ZAP t"));
    const std::string bytes = Bytes(f / "t.DBF");
    const uint16_t headerLength = LoadLE<uint16_t>(bytes.data(), 8);
    // After ZAP the file is its header alone, plus the one-byte end mark in FoxPro2 but not in
    // Visual FoxPro.
    EXPECT_EQ(bytes.size(), headerLength + (format == dfVisualFoxPro ? 0u : 1u));
    // The record count at offset 4 is back to zero.
    EXPECT_EQ(LoadLE<uint32_t>(bytes.data(), 4), 0u);
    const std::string memo = Bytes(f / "t.FPT");
    // The memo file is cut back to its 512-byte header block.
    EXPECT_EQ(memo.size(), 512u);
    EXPECT_EQ(memo.substr(0, 4), std::string("\0\0\0\x08", 4));  // next free block, big-endian
    auto table = Open(s, "t");
    // The primary key tag survives ZAP but holds no keys.
    EXPECT_TRUE(TagRecords(*table, "pk_t").empty());
  }
}

TEST_F(DBFRewrite, ReindexRebuildsEveryTagFromTheLiveRecords) {
  auto s = StatementSettings(folder.Path(), dfdBaseIV);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(3) PRIMARY KEY)"));
  {
    auto table = Open(s, "t");
    for (const char* v : {"c", "a", "b"}) Append(*table, {TextValue(v)});
    // Reset empties the tags while the three records stay.
    table->GetIndexFile()->Reset();  // tags that lost their keys
  }
  {
    auto table = Open(s, "t");
    // The reopened table shows the tag has really lost its keys, so REINDEX has something to
    // rebuild.
    EXPECT_TRUE(TagRecords(*table, "pk_t").empty());
  }
  ASSERT_TRUE(RunSql(s, "REINDEX t"));
  auto table = Open(s, "t");
  // Records 1 to 3 hold c, a and b, so the rebuilt tag reads 2, 3, 1.
  EXPECT_EQ(TagRecords(*table, "pk_t"), (std::vector<int32_t>{2, 3, 1}));
}

TEST_F(DBFRewrite, CorpusInventoryPacksAndReindexes) {
  const std::string source = zbx::testing::XBaseSamples() + "cdx_fpt";
  for (const auto& entry : std::filesystem::directory_iterator(source)) {
    std::string name = entry.path().filename().string();
    // Only files whose names start with inventory in lower or upper case are copied, so the table,
    // its memo and its index files come along.
    if (name.rfind("inventory", 0) == 0 || name.rfind("INVENTORY", 0) == 0)
      std::filesystem::copy_file(entry.path(), folder / name);
  }
  auto s = StatementSettings(folder.Path(), dfFoxPro2);
  ASSERT_FALSE(FindTableFile(folder.Path(), "inventory").empty()) << "no inventory table in " << source;
  ASSERT_TRUE(RunSql(s, "REINDEX inventory"));
  ASSERT_TRUE(RunSql(s, "PACK inventory"));
  auto table = Open(s, "inventory");
  TDBFIndexFile* index = table->GetIndexFile();
  ASSERT_NE(index, nullptr);
  // The corpus content is not fixed, so each tag is only checked to list no more records than the
  // table has and no number past its record count.
  for (int32_t tag = 0; tag < index->GetTagCount(); ++tag) {
    SCOPED_TRACE(index->GetTagName(tag));
    std::vector<int32_t> records = TagRecords(*table, index->GetTagName(tag));
    EXPECT_LE(records.size(), static_cast<size_t>(table->GetRecordCount()));
    for (int32_t r : records) EXPECT_LE(r, table->GetRecordCount());
  }
}

// ALTER TABLE in the dialects.
TEST_F(DBFRewrite, AlterTableAddDropAndAlterColumns) {
  auto s = StatementSettings(folder.Path(), dfVisualFoxPro);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(5) NOT NULL, n NUMERIC(6,1) NOT NULL)"));
  {
    auto table = Open(s, "t");
    // With every field NOT NULL the Visual FoxPro table has no null flags field.
    EXPECT_LT(table->GetNullFlagsField(), 0);
    Append(*table, {TextValue("one"), FloatValue(1.5)});
    Append(*table, {TextValue("two"), FloatValue(-20)});
  }
  // Adding a nullable field brings the null flags field in, and the existing records get NULL in
  // the new column.
  ASSERT_TRUE(RunSql(s, "ALTER TABLE t ADD v VARCHAR(10)"));
  {
    auto table = Open(s, "t");
    EXPECT_GE(table->GetNullFlagsField(), 0);
    EXPECT_EQ(TableRows(*table), (std::vector<std::string>{"one|1.5|NULL", "two|-20|NULL"}));
  }
  ASSERT_TRUE(RunSql(s, "ALTER TABLE t ADD m MEMO"));
  EXPECT_TRUE(std::filesystem::exists(folder / "t.FPT"));
  // n becomes text of the same value, so rows read the same as before.
  ASSERT_TRUE(RunSql(s, "ALTER TABLE t ALTER COLUMN n CHAR(8) NOT NULL"));
  {
    auto table = Open(s, "t");
    EXPECT_EQ(TableRows(*table), (std::vector<std::string>{"one|1.5|NULL|NULL", "two|-20|NULL|NULL"}));
  }
  ASSERT_TRUE(RunSql(s, "ALTER TABLE t ALTER COLUMN n NUMERIC(6,1) NOT NULL"));
  // a moves from CHAR to memo with its text kept.
  ASSERT_TRUE(RunSql(s, "ALTER TABLE t ALTER COLUMN a MEMO"));
  {
    auto table = Open(s, "t");
    EXPECT_EQ(TableRows(*table), (std::vector<std::string>{"one|1.5|NULL|NULL", "two|-20|NULL|NULL"}));
  }
  const std::string before = Bytes(folder / "t.DBF");
  // a now holds the memo "one", which no number can hold, so the statement fails on record 1 and
  // the file keeps every byte.
  EXPECT_EQ(MessageOf([&] { RunSql(s, "ALTER TABLE t ALTER COLUMN a NUMERIC(5)"); }).substr(0, 53),
            "Cannot convert the value of the field \"A\" in record 1");
  EXPECT_EQ(Bytes(folder / "t.DBF"), before);
  EXPECT_EQ(MessageOf([&] { RunSql(s, "ALTER TABLE t DROP COLUMN x"); }), "Field x not found");
  ASSERT_TRUE(RunSql(s, "ALTER TABLE t DROP COLUMN v"));
  ASSERT_TRUE(RunSql(s, "ALTER TABLE t DROP COLUMN m"));
  ASSERT_TRUE(RunSql(s, "ALTER TABLE t DROP COLUMN a"));
  // Dropping the last memo field removes the FPT file.
  EXPECT_FALSE(std::filesystem::exists(folder / "t.FPT"));
  auto table = Open(s, "t");
  // Only the NOT NULL field n remains, so the null flags field is gone again.
  EXPECT_LT(table->GetNullFlagsField(), 0);
  EXPECT_EQ(TableRows(*table), (std::vector<std::string>{"1.5", "-20"}));
}

// A value the new field refuses fails ALTER TABLE with the table's file, the field and the
// record named (never the new table's temporary file), and the table stays as it was.
TEST_F(DBFRewrite, AValueTheNewFieldRefusesNamesTheTableTheFieldAndTheRecord) {
  for (const TDBFFormat format : {dfVisualFoxPro, dfdBaseIV}) {
    SCOPED_TRACE(DBFFormatName(format));
    TempFolder here;
    auto s = StatementSettings(here.Path(), format);
    ASSERT_TRUE(RunSql(s, "CREATE TABLE t (A CHAR(5), M MEMO)"));
    {
      auto table = Open(s, "t");
      // Record 1 holds "12" and a null memo, record 2 "abc" and "memo".
      Append(*table, {TextValue("12"), NullValue()});
      Append(*table, {TextValue("abc"), TextValue("memo")});
    }
    const std::string table = here / "t.DBF";
    const struct {
      const char* Sql;
      std::string Message;
    } cases[] = {
        {"ALTER TABLE t ALTER COLUMN A NUMERIC(3)",
         "Cannot convert the value of the field \"A\" in record 2 of the table " + table +
             ": 'abc' is not a valid number"},
        {"ALTER TABLE t ALTER COLUMN M DATE",
         "Cannot convert the value of the field \"M\" in record 2 of the table " + table +
             ": Field \"M\" of record 2 (type D) cannot hold the text 'memo'."},
        {"ALTER TABLE t ADD Z NUMERIC(2) DEFAULT 12345",
         "Cannot write the DEFAULT value 12345 into the field \"Z\" of the table " + table +
             ": Value 12345 does not fit the field \"Z\" (N 2,0)."},
        {"ALTER TABLE t ADD Z DATE DEFAULT 'abc'",
         "Cannot write the DEFAULT value 'abc' into the field \"Z\" of the table " + table +
             ": Field \"Z\" of record 1 (type D) cannot hold the text 'abc'."},
    };
    const std::string before = Bytes(table);
    for (const auto& c : cases) {
      EXPECT_EQ(MessageOf([&] { RunSql(s, c.Sql); }), c.Message) << c.Sql;
      // After every failure the table file is unchanged.
      EXPECT_EQ(Bytes(table), before) << c.Sql;
    }
  }
}

// ALTER COLUMN to and from BINARY follows the dialect's B: a binary memo in dBase VII, which
// takes the text and numbers a column held as their text, a double in Visual FoxPro, which takes
// numbers and refuses text that is none.
TEST_F(DBFRewrite, AlterToAndFromBinaryFollowsTheDialect) {
  const struct {
    TDBFFormat Format;
    const char* Text;
    const char* AsBinary;  // the row once C and N are binary; null: the text is refused
    const char* Back;      // the row once both are text again
  } cases[] = {
      {dfdBaseVII, "abc", "abc|12.5", "abc|12.5"},
      {dfdBaseVII, " 2.5", " 2.5|12.5", " 2.5|12.5"},
      {dfVisualFoxPro, "2.5", "2.5|12.5", "2.5|12.5"},
      {dfVisualFoxPro, "abc", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(DBFFormatName(c.Format)) + " " + c.Text);
    TempFolder here;
    auto s = StatementSettings(here.Path(), c.Format);
    ASSERT_TRUE(RunSql(s, "CREATE TABLE t (C CHAR(6), N NUMERIC(6,1))"));
    {
      auto table = Open(s, "t");
      Append(*table, {TextValue(c.Text), FloatValue(12.5)});
      // The all-null second record must stay NULL in both columns through every conversion.
      Append(*table, {NullValue(), NullValue()});
    }
    if (c.AsBinary == nullptr) {
      // Visual FoxPro refuses text that is no number; the failure comes on C, the first column
      // converted.
      EXPECT_EQ(MessageOf([&] { RunSql(s, "ALTER TABLE t ALTER COLUMN C BINARY"); }),
                "Cannot convert the value of the field \"C\" in record 1 of the table " + (here / "t.DBF") + ": '" +
                    c.Text + "' is not a valid number");
      continue;
    }
    ASSERT_TRUE(RunSql(s, "ALTER TABLE t ALTER COLUMN C BINARY"));
    ASSERT_TRUE(RunSql(s, "ALTER TABLE t ALTER COLUMN N BINARY"));
    {
      auto table = Open(s, "t");
      EXPECT_EQ(table->FieldInfo(0).Letter, 'B');
      EXPECT_EQ(table->FieldInfo(1).Letter, 'B');
      EXPECT_EQ(TableRows(*table), (std::vector<std::string>{c.AsBinary, "NULL|NULL"}));
    }
    ASSERT_TRUE(RunSql(s, "ALTER TABLE t ALTER COLUMN C CHAR(6)"));
    ASSERT_TRUE(RunSql(s, "ALTER TABLE t ALTER COLUMN N CHAR(6)"));
    auto table = Open(s, "t");
    EXPECT_EQ(TableRows(*table), (std::vector<std::string>{c.Back, "NULL|NULL"}));
  }
}

// ALTER COLUMN to a number takes decimal text only: hexadecimal or currency text is no number
// the column held, and fails the statement instead of becoming another value.
TEST_F(DBFRewrite, OnlyDecimalTextBecomesANumber) {
  const struct {
    const char* Text;
    const char* Number;  // null: refused
  } cases[] = {{" 12 ", "12"},  {"-1.5e1", "-15"}, {"+.5", "0.5"}, {"7.", "7"},    {"x1", nullptr},
               {"0x10", nullptr}, {"$10", nullptr}, {"1e", nullptr}, {"1 2", nullptr}, {".", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TempFolder here;
    auto s = StatementSettings(here.Path(), dfFoxPro2);
    ASSERT_TRUE(RunSql(s, "CREATE TABLE t (A CHAR(6))"));
    {
      auto table = Open(s, "t");
      Append(*table, {TextValue(c.Text)});
    }
    const std::string message = MessageOf([&] { RunSql(s, "ALTER TABLE t ALTER COLUMN A NUMERIC(6,1)"); });
    if (c.Number == nullptr) {
      EXPECT_EQ(message, "Cannot convert the value of the field \"A\" in record 1 of the table " + (here / "t.DBF") +
                             ": '" + std::string(c.Text) + "' is not a valid number");
    } else {
      // MessageOf yields "<no exception>" when the call does not throw.
      EXPECT_EQ(message, "<no exception>");
      auto table = Open(s, "t");
      EXPECT_EQ(TableRows(*table), std::vector<std::string>{c.Number});
    }
  }
}

TEST_F(DBFRewrite, DroppingAnIndexedFieldDropsItsTags) {
  auto s = StatementSettings(folder.Path(), dfdBaseIV);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(3) PRIMARY KEY, b CHAR(3))"));
  ASSERT_TRUE(RunSql(s, "CREATE INDEX byb ON t (b)"));
  // Dropping a removes its tag pk_t and leaves byb.
  ASSERT_TRUE(RunSql(s, "ALTER TABLE t DROP COLUMN a"));
  {
    auto table = Open(s, "t");
    ASSERT_NE(table->GetIndexFile(), nullptr);
    EXPECT_EQ(table->GetIndexFile()->GetTagCount(), 1);
  }
  ASSERT_TRUE(RunSql(s, "ALTER TABLE t DROP COLUMN b"));
  // With its last tag the index file goes.
  EXPECT_FALSE(std::filesystem::exists(folder / "t.MDX"));
  // Without an index file, bit 0 of header byte 28 is cleared.
  EXPECT_EQ(Bytes(folder / "t.DBF")[28] & 1, 0);
}

TEST_F(DBFRewrite, CreateAndDropIndex) {
  // Each lambda makes its own folder; the first statement succeeds, so the message compared is
  // that of CREATE INDEX.
  EXPECT_EQ(MessageOf([&] {
              TempFolder f;
              auto s = StatementSettings(f.Path(), dfdBaseIII);
              RunSql(s, "CREATE TABLE t (a CHAR(3))");
              RunSql(s, "CREATE INDEX i ON t (a)");
            }),
            "CREATE INDEX is not supported for a table of type dBaseIII: the dialect has no index file");
  EXPECT_EQ(MessageOf([&] {
              TempFolder f;
              auto s = StatementSettings(f.Path(), dfHiPerSix);
              RunSql(s, "CREATE TABLE t (a CHAR(3))");
              RunSql(s, "CREATE INDEX i ON t (a)");
            }),
            "CREATE INDEX is not supported for a table of type HiPerSix: the dialect has no index file");
  auto s = StatementSettings(folder.Path(), dfdBaseIV);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(3))"));
  {
    auto table = Open(s, "t");
    // x, x, a in records 1 to 3, so the tag reads a (3), then both x in record order (1, 2).
    for (const char* v : {"x", "x", "a"}) Append(*table, {TextValue(v)});
  }
  ASSERT_TRUE(RunSql(s, "CREATE INDEX bya ON t (a)"));
  {
    auto table = Open(s, "t");
    EXPECT_EQ(TagRecords(*table, "bya"), (std::vector<int32_t>{3, 1, 2}));
    EXPECT_EQ(table->GetHeader()[28] & 1, 1);
  }
  // Dropping the only tag removes the MDX and clears the header bit as well.
  ASSERT_TRUE(RunSql(s, "DROP INDEX bya ON t"));
  EXPECT_FALSE(std::filesystem::exists(folder / "t.MDX"));
  EXPECT_EQ(Bytes(folder / "t.DBF")[28] & 1, 0);
}

// A statement on a table that another open holds fails with the sharing error (once the short
// wait of an exclusive open is over), and changes nothing.
TEST_F(DBFRewrite, HeldTableFailsWithTheSharingError) {
  auto s = StatementSettings(folder.Path(), dfdBaseIII);
  ASSERT_TRUE(RunSql(s, "CREATE TABLE t (a CHAR(3))"));
  // The opened table is destroyed at the end of this statement, so only the holder below keeps the
  // file open.
  Append(*Open(s, "t"), {TextValue("abc")});
  const std::string before = Bytes(folder / "t.DBF");
  // The holder reads the file and denies others write access, so the exclusive open of ZAP cannot
  // share it.
  platform::FileStream holder(folder / "t.DBF", platform::FileAccess::Read, platform::FileShare::DenyWrite);
  try {
    // Only an EOSError is caught here; another exception type escapes and fails the test.
    RunSql(s, "ZAP t");
    FAIL() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), kErrorSharingViolation);
  }
  // The held table keeps its single record byte for byte.
  EXPECT_EQ(Bytes(folder / "t.DBF"), before);
}

}  // namespace
}  // namespace zbx
