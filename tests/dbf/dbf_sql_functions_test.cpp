/*
 * Tests the DBF SQL function library on a DBFLite connection by running SELECT expressions and
 * comparing the typed text Evaluate answers, as "text:ABC", "integer:1", "real:3.0", "null" or
 * "error:" and a message. Several tests open a plain in-memory SQLite database beside the
 * connection and compare answers, so a difference shows whether the library's function or SQLite's
 * own ran. The cases cover overload choice by name and argument count, empty text where a call has
 * no result, numbers wider than 64 bits, failures that end only their statement, descriptors
 * registered without a method, and the connection's text settings.
 */
#include "dbf/dbf_sql_functions.h"

#include <gtest/gtest.h>

#include "dbf/dbf_lite_connection.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {
namespace {

using testing::DBFLiteConnection;
using testing::Evaluate;
using testing::MakeDBFLiteConnection;

// Every test but the one on text settings opens its connection here with an empty connect string;
// that test sets properties between making and connecting, so it calls MakeDBFLiteConnection
// itself.
std::unique_ptr<DBFLiteConnection> OpenDBFLiteConnection() {
  auto connection = MakeDBFLiteConnection();
  connection->Connect("");
  return connection;
}

// The expression to select, and the typed text Evaluate must answer for it, or for the tests that
// raise, the error message.
struct SqlCase {
  const char* expression;
  const char* expected;
};

// Each case runs as "SELECT " plus its expression, and a failing check names the expression, so
// one bad case does not hide the rest.
void ExpectResults(TSQLiteConnection& connection, std::initializer_list<SqlCase> cases) {
  for (const SqlCase& c : cases)
    EXPECT_EQ(Evaluate(connection.GetDatabaseHandle(), std::string("SELECT ") + c.expression), c.expected)
        << c.expression;
}

// Names match whatever their case, and calls nest; LEN, AT and LEFT count characters, not bytes:
// 'Москва' is 6 characters though 12 bytes in UTF-8, and 'в' is the 5th.
TEST(DBFSqlFunctions, CallsPickTheOverloadThatFits) {
  auto connection = OpenDBFLiteConnection();
  ExpectResults(*connection, {
                                 {"UPPER('abc')", "text:ABC"},
                                 {"upper('abc')", "text:ABC"},
                                 {"Upper(lower('aBc'))", "text:ABC"},
                                 {"DTOS('2024-01-31 10:20:30')", "text:20240131"},
                                 {"DTOS(CTOD('20240131'))", "text:20240131"},
                                 {"CTOD('2024-01-31')", "text:2024-01-31 00:00:00"},
                                 {"SUBSTR('abcdef', 2, 3)", "text:bcd"},
                                 {"BITTEST(6, 1)", "integer:1"},
                                 {"BITTEST(6, 0)", "integer:0"},
                                 {"STR(3.14159, 10, 2)", "text:   3.14159"},
                                 {"MOD(-7, 3)", "integer:-1"},
                                 {"IIF(2 > 1, 'yes', 'no')", "text:yes"},
                                 {"\"LEFT\"('Москва', 3)", "text:Мос"},
                                 {"LEN('Москва')", "integer:6"},
                                 {"AT('в', 'Москва', 1)", "integer:5"},
                                 {"PADL('7', 3, '0')", "text:007"},
                             });
}

// A NULL or mistyped argument, and RECNO with no table row, answer empty text instead of NULL or
// an error; VAL of a non-number answers 0 instead.
TEST(DBFSqlFunctions, CallsWithoutAResultGiveAnEmptyText) {
  auto connection = OpenDBFLiteConnection();
  ExpectResults(*connection, {
                                 {"UPPER(NULL)", "text:"},
                                 {"\"LEFT\"('abc', NULL)", "text:"},
                                 {"SUBSTR('abcdef', 2, 'x')", "text:"},
                                 {"RECNO()", "text:"},
                                 {"VAL('12')", "integer:12"},
                                 {"VAL('x')", "integer:0"},
                             });
}

// Each case pairs the connection's answer with the answer of the plain database, which has only
// SQLite's own functions.
TEST(DBFSqlFunctions, ReplaceSQLitesFunctionsOfTheSameNameAndCount) {
  struct Case {
    const char* expression;
    const char* ours;
    const char* sqlites;
  };
  // Each call answers differently through SQLite's own function, so the answer shows whose ran.
  const Case replaced[] = {
      {"ROUND(2.5)", "integer:2", "real:3.0"},
      {"ROUND(2.5, 0)", "real:2.0", "real:3.0"},
      {"ROUND(2.5, 'x')", "text:", "real:3.0"},
      {"SUBSTR('abcdef', 0, 2)", "text:ab", "text:a"},
      {"TRIM(char(9) || 'a ')", "text:a", "text:\ta"},
      {"LTRIM(char(10) || 'a')", "text:a", "text:\na"},
      {"ABS(-3)", "real:3.0", "integer:3"},
      {"MAX(1, 2)", "real:2.0", "integer:2"},
      {"MIN(1, 2)", "real:1.0", "integer:1"},
      {"UPPER(NULL)", "text:", "null"},
      {"LOWER(NULL)", "text:", "null"},
      {"MOD(7, 3)", "integer:1", "real:1.0"},
      {"MOD(7.5, 2)", "integer:0", "real:1.5"},
  };
  // Every other function SQLite has stays SQLite's, also where the library has one of the name
  // and argument count (FLOOR, CEIL, SQRT, LOG, LOG10, IIF) and for the math functions; SUBSTR of
  // bytes answers as SQLite's.
  const char* const sqlites[] = {
      "LOG(100)",          "LOG10(1000)",     "IIF(NULL, 1, 0)",       "CEIL(NULL)",
      "CEIL(1.2)",         "FLOOR(-1.5)",     "SQRT(16)",              "SIN('x')",
      "COS('abc')",        "SIN(0.5)",        "ATAN2(1, 2)",           "POWER(2, 0.5)",
      "SIGN(-2.5)",        "EXP(1)",          "hex(SUBSTR(x'0102', 2))", "hex(SUBSTR(x'010203', 2, 1))",
      "hex(SUBSTR(x'010203', 0, 2))", "hex(SUBSTR(x'010203', -2))", "hex(SUBSTR(x'010203', -5, 3))",
      "hex(SUBSTR(x'010203', 3, -2))", "hex(SUBSTR(x'010203', 9))", "typeof(SUBSTR(x'0102', 9))",
      "hex(SUBSTR(x'010203', 2, -5))", "hex(SUBSTR(x'010203', 0, -1))",
      "hex(SUBSTR(x'010203', 4294967298, 1))", "hex(SUBSTR(x'010203', 2, 4294967297))",
      "hex(SUBSTR(x'010203', -4294967295, 2))", "hex(SUBSTR(x'010203', 2.7, 1))", "hex(SUBSTR(x'010203', -1.5))",
      "hex(SUBSTR(x'010203', '2', 1.9))", "typeof(SUBSTR(x'0102', NULL))", "typeof(SUBSTR(x'0102', 1, NULL))",
  };
  // Other argument counts and other names stay SQLite's.
  const SqlCase kept[] = {
      {"MAX(1, 2, 3)", "integer:3"},
      {"TRIM('xax', 'x')", "text:a"},
      {"LENGTH('abc')", "integer:3"},
      // LEFT and RIGHT are join keywords to SQLite: function calls name them quoted.
      {"\"LEFT\"('abc')", "error:wrong number of arguments to function LEFT()"},
      {"LEFT('abc', 1)", "error:near \"(\": syntax error"},
      {"SPACE()", "error:wrong number of arguments to function SPACE()"},
  };
  // The plain database is the reference: no library functions are registered on it.
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), SQLITE_OK);
  auto connection = OpenDBFLiteConnection();
  // A reconnect registers the connection's own functions first, then the library's again.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : replaced) {
      const std::string sql = std::string("SELECT ") + c.expression;
      EXPECT_EQ(Evaluate(connection->GetDatabaseHandle(), sql), c.ours) << c.expression;
      // Checking the plain answer too keeps each case one that tells the two apart; if SQLite's
      // answer matched ours, the check on the connection would prove nothing.
      EXPECT_EQ(Evaluate(plain, sql), c.sqlites) << c.expression;
    }
    for (const SqlCase& c : kept)
      EXPECT_EQ(Evaluate(connection->GetDatabaseHandle(), std::string("SELECT ") + c.expression), c.expected)
          << c.expression;
    // These expect whatever the plain database answers rather than fixed text, so they follow
    // SQLite's own rules, including offsets such as 4294967298 that pass 32 bits and fractional or
    // text offsets.
    for (const char* expression : sqlites) {
      const std::string sql = std::string("SELECT ") + expression;
      EXPECT_EQ(Evaluate(connection->GetDatabaseHandle(), sql), Evaluate(plain, sql)) << expression;
    }
    // The connection's own MOD gives NULL for a zero divisor; the library's fails the statement.
    EXPECT_EQ(Evaluate(connection->GetDatabaseHandle(), "SELECT MOD(1, 0)"), "error:Division by zero");
    // Reconnecting makes the second round check that the library's functions still win over
    // SQLite's after registration runs again.
    connection->Disconnect();
    connection->Connect("");
  }
  sqlite3_close(plain);
}

// Whole numbers beyond 64 bits (the text SQLite holds for one from an N field) compute as doubles
// where a number is taken, and STR keeps their digits; numbers beyond 32 and 64 bits and the edges of
// ROUND, SUBSTR, MIN and MAX answer as SQLite's own, or as README.md says where it says otherwise.
TEST(DBFSqlFunctions, WideNumbersAndEdgeArguments) {
  // Fixed answers: ROUND of '-9223372036854775809', one below the smallest 64-bit integer, answers
  // that smallest integer, and STR of a 20-digit number in width 19 fills the width with
  // asterisks.
  const SqlCase ours[] = {
      {"ROUND('-9223372036854775809')", "integer:-9223372036854775808"},
      {"ROUND('12345678901234567890')", "real:1.23456789012346e+19"},
      {"STR('-9223372036854775809', 20)", "text:-9223372036854775809"},
      {"STR('12345678901234567890', 20)", "text:12345678901234567890"},
      {"STR('12345678901234567890', 19)", "text:*******************"},
      {"STR(5000000000, 12)", "text:  5000000000"},
      {"MOD('-9223372036854775809', 7)", "integer:-1"},
      {"MIN('-9223372036854775809', 1)", "real:-9.22337203685478e+18"},
      {"MOD(3000000000, 7)", "integer:4"},
      {"MOD(9223372036854775807, 2)", "integer:1"},
      {"MOD(-9223372036854775808, -1)", "integer:0"},
      {"MOD(1e19, 7)", "integer:3"},
      {"MOD('12345678901234567890', 0)", "error:Division by zero"},
      {"UPPER('-9223372036854775809')", "text:-9223372036854775809"},
      {"SUBSTR('12345678901234567890', 19)", "text:90"},
  };
  // Compared with the plain database: ABS of a text too wide for 64 bits, ROUND near the edges of
  // a double, SUBSTR from 0 or a negative start, and MIN and MAX mixing blobs, texts and numbers.
  const char* const asSQLites[] = {
      "ABS('-9223372036854775809')",
      "ROUND(1e308)", "ROUND(9223372036854775807.0)", "ROUND(-1e19)", "ROUND(1e308, 2)", "ROUND(-1e300, 3)",
      "ROUND(4503599627370497.0, 1)", "SUBSTR('abc', 0)", "SUBSTR('abc', -5)", "typeof(SUBSTR(x'', 1))",
      "typeof(SUBSTR(x'', 0, 2))", "MIN(x'61', 1)", "MIN(1, x'61')", "hex(MAX(x'61', 1))", "hex(MAX(1, x'61'))",
      "hex(MAX(x'61', x'6100'))", "hex(MIN(x'6100', x'61'))", "MAX('a', 1)", "MIN('a', 'b')", "hex(MAX('b', x'00'))",
      "MIN('', 5)", "MAX(' x', 'x')",
  };
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), SQLITE_OK);
  auto connection = OpenDBFLiteConnection();
  // Each fixed case is checked alone, so a failure names its expression.
  for (const SqlCase& c : ours)
    EXPECT_EQ(Evaluate(connection->GetDatabaseHandle(), std::string("SELECT ") + c.expression), c.expected)
        << c.expression;
  // Equal answers here mean the connection left these calls to SQLite, or gave what SQLite gives.
  for (const char* expression : asSQLites) {
    const std::string sql = std::string("SELECT ") + expression;
    EXPECT_EQ(Evaluate(connection->GetDatabaseHandle(), sql), Evaluate(plain, sql)) << expression;
  }
  sqlite3_close(plain);
}

// Rows (7, 2) and (8, 0) make MOD divide by zero on the second row only, so the SELECT and the
// UPDATE fail part-way through the table.
TEST(DBFSqlFunctions, AFailingCallFailsItsStatementOnly) {
  auto connection = OpenDBFLiteConnection();
  connection->ExecuteSQL("CREATE TABLE t(a, b)");
  connection->ExecuteSQL("INSERT INTO t VALUES (7, 2), (8, 0)");
  // REPLICATE of 20000000 characters is over the 16777216-byte limit its message names.
  const SqlCase failing[] = {
      {"SELECT TRANSFORM(1, '99')", "Invalid arguments for function TRANSFORM"},
      {"SELECT sum(MOD(a, b)) FROM t", "Division by zero"},
      {"SELECT length(REPLICATE('x', 20000000))", "Text result of function REPLICATE exceeds 16777216 bytes"},
      {"UPDATE t SET a = MOD(a, b)", "Division by zero"},
  };
  // Each statement must raise ESQLiteError with SQLITE_ERROR and the function's own message.
  for (const SqlCase& c : failing) {
    try {
      connection->ExecuteSQL(c.expression);
      // Reached only when ExecuteSQL returns normally.
      ADD_FAILURE() << c.expression << " did not fail";
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode(), SQLITE_ERROR) << c.expression;
      EXPECT_EQ(e.Message(), c.expected) << c.expression;
    }
  }
  // The failed UPDATE changed nothing, and the connection goes on.
  EXPECT_EQ(Evaluate(connection->GetDatabaseHandle(), "SELECT group_concat(a) FROM t"), "text:7,8");
  EXPECT_EQ(Evaluate(connection->GetDatabaseHandle(), "SELECT UPPER('ok')"), "text:OK");
}

// UPPER keeps answering for text after a method-less descriptor is registered under its name and
// count, while UPPER of a blob and any call of NOSUCH fail with "Built-in function not found".
TEST(DBFSqlFunctions, ADescriptorWithoutAMethod) {
  auto connection = OpenDBFLiteConnection();
  TSQLiteFunctionManager& functions = connection->GetFunctionManager();
  functions.RegisterFunction("UPPER", 1, nullptr);
  functions.RegisterFunction("NOSUCH", 0, nullptr);
  ExpectResults(*connection, {
                                 {"UPPER('abc')", "text:ABC"},
                                 {"UPPER(x'01')", "error:Built-in function \"UPPER\" not found"},
                                 {"NOSUCH()", "error:Built-in function \"NOSUCH\" not found"},
                                 // Functions outside the library run their own method.
                                 {"COS(0)", "real:1.0"},
                             });
}

TEST(DBFSqlFunctions, ArgumentsByTheConnectionsTextRule) {
  struct Setting {
    bool useUnicode;
    bool ansiTexts;
  };
  // Three settings of prUseUnicode and prAnsiTexts; each must give the same answers.
  for (const Setting s : {Setting{false, false}, Setting{true, false}, Setting{false, true}}) {
    auto connection = MakeDBFLiteConnection();
    connection->SetProp(prUseUnicode, Variant::FromBoolean(s.useUnicode));
    connection->SetProp(prAnsiTexts, Variant::FromBoolean(s.ansiTexts));
    connection->Connect("");
    SCOPED_TRACE(::testing::Message() << "unicode " << s.useUnicode << ", ansi texts " << s.ansiTexts);
    // Under each setting the functions count characters: LEFT 3 of 'Москва' is 'Мос', RIGHT 2 is
    // 'ва', PADC pads 'Ом' to 4 characters, UPPER leaves ß as it is, and ASC('Ж') is 1046, its
    // Unicode code point.
    ExpectResults(*connection, {
                                   {"\"LEFT\"('Москва', 3) || [RIGHT]('Москва', 2)", "text:Мосва"},
                                   {"PADC('Ом', 4, '·')", "text:·Ом·"},
                                   {"UPPER('straße')", "text:STRAßE"},
                                   {"ASC('Ж')", "integer:1046"},
                               });
  }
}

}  // namespace
}  // namespace zbx
