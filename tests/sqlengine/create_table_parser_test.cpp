#include "sqlengine/create_table_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zbx {
namespace {

// A column as "Name|TypeName|Length|Scale|flags|DefaultValue" (flags: A auto-increment, N not null).
std::string ColumnText(const TColumnInfo& c) {
  std::string flags = std::string(c.IsAutoIncrement ? "A" : "") + (c.NotNull ? "N" : "");
  return c.Name + "|" + c.TypeName + "|" + std::to_string(c.Length) + "|" + std::to_string(c.Scale) + "|" + flags +
         "|" + c.DefaultValue;
}

// A constraint as "Kind Name: column column- ..." ("-" marks a descending column).
std::string ConstraintText(const TTableMembers& members, const TConstraintInfo& c) {
  std::string text = std::to_string(c.Kind) + " " + c.Name + ":";
  for (const TIndexColumnInfo& column : c.Columns)
    text += " " + members.Columns.at(static_cast<size_t>(column.ColumnIndex)).Name + (column.Descending ? "-" : "");
  return text;
}

struct Parsed {
  std::string TableName;
  std::vector<std::string> Columns;
  std::vector<std::string> Constraints;
};

Parsed Parse(const std::string& sql, const std::string& tableName = "") {
  Parsed parsed{tableName, {}, {}};
  TTableMembers members;
  members.Columns.resize(3);  // emptied by the parser
  ParseCreateTable(sql, parsed.TableName, members);
  for (const TColumnInfo& c : members.Columns) parsed.Columns.push_back(ColumnText(c));
  for (const TConstraintInfo& c : members.Constraints) parsed.Constraints.push_back(ConstraintText(members, c));
  return parsed;
}

TEST(CreateTableParser, ColumnsAndConstraints) {
  struct Case {
    const char* Sql;
    const char* TableName;
    std::vector<std::string> Columns;
    std::vector<std::string> Constraints;
  } cases[] = {
      {"CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL DEFAULT 'x')",
       "t",
       {"id|INTEGER|-1|-1|A|", "name|VARCHAR|20|-1|N|'x'"},
       {"0 pk_t: id"}},
      {"CREATE TABLE t (a INT, b INT, PRIMARY KEY (a, b DESC), UNIQUE (b))",
       "t",
       {"a|INT|-1|-1||", "b|INT|-1|-1||"},
       {"0 pk_t: a b-", "1 u_t_b: b"}},
      {"create table Prices (price NUMERIC(10,2), note TEXT COLLATE NOCASE, d DOUBLE PRECISION, v VARCHAR (30))",
       "Prices",
       {"price|NUMERIC|10|2||", "note|TEXT COLLATE NOCASE|-1|-1||", "d|DOUBLE PRECISION|-1|-1||",
        "v|VARCHAR|30|-1||"},
       {}},
      {"CREATE TABLE Orders (n autoinc, p INT NULL, q INT, CHECK (p > 0), "
       "CONSTRAINT fk FOREIGN KEY (p, q) REFERENCES parent (x, y) ON DELETE CASCADE)",
       "Orders",
       {"n|autoinc|-1|-1|A|", "p|INT|-1|-1||", "q|INT|-1|-1||"},
       {"2 c_orders_p: p", "3 fk_orders_p_q: p q"}},
      // A one-column INTEGER primary key written after the columns is the row id too; INT is not.
      {"CREATE TABLE t (k integer, j INT, PRIMARY KEY (K))",
       "t",
       {"k|integer|-1|-1|A|", "j|INT|-1|-1||"},
       {"0 pk_t: k"}},
      {"CREATE TABLE t (k INT PRIMARY KEY ASC, u TEXT UNIQUE NOT NULL)",
       "t",
       {"k|INT|-1|-1||", "u|TEXT|-1|-1|N|"},
       {"0 pk_t: k", "1 u_t_u: u"}},
      // Quoted names are unquoted and found ignoring case; the table name stays as written.
      {"CREATE TABLE \"My Table\" ([First Name] TEXT, `b` INT, CONSTRAINT x UNIQUE (\"FIRST NAME\", B DESC))",
       "\"My Table\"",
       {"First Name|TEXT|-1|-1||", "b|INT|-1|-1||"},
       {"1 u_\"my table\"_first name_b: First Name b-"}},
      // Comments and blanks anywhere; a column without a type.
      {"CREATE TABLE t ( -- the key\n a /* typed */ INT , b )", "t", {"a|INT|-1|-1||", "b||-1|-1||"}, {}},
      // Words after PRIMARY KEY and signed defaults are read like the others.
      {"CREATE TABLE t (id INTEGER PRIMARY KEY NOT NULL, n REAL DEFAULT -1.5, m INT DEFAULT (0))",
       "t",
       {"id|INTEGER|-1|-1|AN|", "n|REAL|-1|-1||-1.5", "m|INT|-1|-1||("},
       {"0 pk_t: id"}},
      // A constraint without its column list ends at the table's ")": nothing after it is read.
      {"CREATE TABLE t (a INT, UNIQUE); CREATE INDEX i ON t (a)", "t", {"a|INT|-1|-1||"}, {}},
      // No columns, or none to read.
      {"CREATE TABLE t ()", "t", {}, {}},
      {"CREATE TABLE t AS SELECT 1", "t", {}, {}},
      {"CREATE TABLE", "", {}, {}},
      {"", "", {}, {}},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.Sql);
    EXPECT_EQ(parsed.TableName, c.TableName) << c.Sql;
    EXPECT_EQ(parsed.Columns, c.Columns) << c.Sql;
    EXPECT_EQ(parsed.Constraints, c.Constraints) << c.Sql;
  }
}

TEST(CreateTableParser, GivenTableNameIsKept) {
  // The DBF engine hands its table name in; the text's name is then only passed over.
  const Parsed parsed = Parse("CREATE TABLE other.x (A CHAR(10) UNIQUE, B NUMERIC(5))", "Sales");
  EXPECT_EQ(parsed.TableName, "Sales");
  EXPECT_EQ(parsed.Columns, (std::vector<std::string>{"A|CHAR|10|-1||", "B|NUMERIC|5|-1||"}));
  EXPECT_EQ(parsed.Constraints, (std::vector<std::string>{"1 u_sales_a: A"}));
}

TEST(CreateTableParser, EveryPrefixGivesTheMembersReadSoFar) {
  const std::string sql =
      "CREATE TABLE IF NOT EXISTS inventory (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(40) NOT NULL "
      "DEFAULT 'none', price DECIMAL(12, 4) CHECK (price >= 0), [code] CHAR(8) UNIQUE, note TEXT COLLATE NOCASE, "
      "owner INT REFERENCES people (id), CONSTRAINT u2 UNIQUE (name, code DESC), FOREIGN KEY (owner) "
      "REFERENCES people (id), CHECK (length(name) > 0))";
  TTableMembers full;
  std::string fullName;
  ParseCreateTable(sql, fullName, full);
  ASSERT_EQ(full.Columns.size(), 6u);
  std::vector<std::string> names;
  for (const TConstraintInfo& constraint : full.Constraints) names.push_back(constraint.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"pk_inventory", "u_inventory_code", "u_inventory_name_code",
                                             "fk_inventory_owner", "c_inventory_name"}));
  for (size_t n = 0; n <= sql.size(); ++n) {
    TTableMembers members;
    std::string name;
    ParseCreateTable(sql.substr(0, n), name, members);
    // Every column but the last read is whole; the last may be a word cut short, which may also
    // stand where a constraint word ("CONS...") will be.
    ASSERT_LE(members.Columns.size(), full.Columns.size() + 1) << n;
    for (size_t i = 0; i + 1 < members.Columns.size(); ++i)
      EXPECT_EQ(members.Columns[i].Name, full.Columns[i].Name) << n;
    ASSERT_LE(members.Constraints.size(), full.Constraints.size()) << n;
    for (const TConstraintInfo& constraint : members.Constraints) {
      for (const TIndexColumnInfo& column : constraint.Columns)
        ASSERT_LT(static_cast<size_t>(column.ColumnIndex), members.Columns.size()) << n;
    }
  }
}

TEST(CreateTableParser, UnreadableBytesEndTheText) {
  // A byte the lexer refuses ends the text there; what came before is kept.
  const Parsed parsed = Parse(std::string("CREATE TABLE t (a INT, b TEXT, c\x01 INT, d INT)"));
  EXPECT_EQ(parsed.Columns, (std::vector<std::string>{"a|INT|-1|-1||", "b|TEXT|-1|-1||", "c||-1|-1||"}));
}

}  // namespace
}  // namespace zbx
