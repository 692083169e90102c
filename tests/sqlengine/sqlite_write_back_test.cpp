// Values read whole and written back unchanged: each declared type and value, stored by SQLite
// itself, is read into the field of its type and written back through a parameter of that
// field's type and sub type (as a generated UPDATE binds a record's values). SQLite is the
// reference: the value must stay as it stored it, and a key equal to it must find its row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "error_message.h"
#include "lite_record_set_support.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {
namespace {

using testing::Exec;
using testing::MakeLiteCommand;
using testing::MakeLiteRecordSet;
using testing::OpenLiteConnection;
using testing::QueryText;

constexpr int kFmtBCD = 1;   // prEnableFmtBCD
constexpr int kUnicode = 2;  // prUseUnicode

// The stored value as SQLite reports it: its storage class and its text (every digit of a real).
std::string StoredValue(TSQLiteConnection& connection, int id) {
  return QueryText(connection, "SELECT typeof(v) || ' ' || CASE typeof(v) WHEN 'real' THEN printf('%!.17g', v) "
                               "ELSE quote(v) END FROM t WHERE id = " + std::to_string(id));
}

// A parameter of `command` named `name` with the type, sub type and value of the field of the
// current record.
void SetFromField(TSQLiteCommand& command, const char* name, TSQLiteRecordSet& rs, TFieldDesc* field) {
  TParamDesc* param = command.FindParamByName(name);
  ASSERT_NE(param, nullptr) << name;
  DataType dataType = StoredType(field);
  if (dataType == dtExtString) dataType = dtString;
  if (dataType == dtExtWideString) dataType = dtWideString;
  param->SetDataType(dataType);
  param->SetSubDataType(field->GetSubDataType());
  uint8_t* record = rs.ItemRecord(rs.GetCurrentItem());
  if (rs.GetNull(field, record)) {
    param->SetNull(true);
  } else if (field->IsBlob()) {
    param->SetObject(rs.GetFieldObject(field, record));
    param->SetNull(false);
  } else {
    Variant value;
    rs.GetFieldAsVariant(field, record, value, false);
    param->SetValue(value);
  }
}

TEST(SQLiteWriteBack, EveryDeclaredTypeKeepsItsValue) {
  struct Case {
    const char* Declared;
    const char* Literal;
    int Settings = -1;  // the settings it runs under (a mask of kFmtBCD, kUnicode); -1 every one
  };
  const Case cases[] = {
      {"INTEGER", "-2147483648"},
      {"BIGINT", "-9223372036854775808"},
      {"INT", "2147483647"},
      {"BIGINT", "9007199254740993"},
      {"SMALLINT", "-32768"},
      {"TINYINT", "255"},
      {"REAL", "1.5"},
      {"REAL", "0.1"},
      {"REAL", "1.2345678901234568e28"},
      {"DOUBLE", "1e-300"},
      {"FLOAT", "3.141592653589793"},
      {"NUMERIC", "12.5"},
      {"NUMERIC", "1.2345678901234568e28"},
      {"NUMERIC", "123456789012345678", kFmtBCD},
      {"DECIMAL(20,2)", "9007199254740993", kFmtBCD},
      {"DECIMAL(20,2)", "0.1", kFmtBCD},
      {"MONEY", "12.34"},
      {"BOOLEAN", "1"},
      {"BOOLEAN", "0"},
      {"DATE", "'2024-01-15'"},
      {"DATETIME", "'2024-01-15 10:30:45'"},
      {"DATETIME", "'2024-01-15 10:30:45.123'"},
      {"TIMESTAMP", "'2024-02-29 07:05:03.04'"},
      {"TIMESTAMPTZ", "'2024-01-15 10:30:45 +05:30'"},
      {"TIMESTAMPTZ", "'2024-01-15 10:30:45.25 -08:00'"},
      {"TIMESTAMPTZ", "'2024-01-15 10:30:45 +00:00'"},
      {"TIME", "'10:30:45'"},
      {"TIME", "'23:59:59.5'"},
      {"TEXT", "'abc'"},
      {"TEXT", "'Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80'"},
      {"CLOB", "''"},
      {"VARCHAR(10)", "'abc'"},
      {"BLOB", "X'00FF'"},
      {"BLOB", "X''"},
      {"VARBINARY(4)", "X'0102'"},
      {"GUID", "'{6F9619FF-8B86-D011-B42D-00C04FC964FF}'"},
      {"GUID", "'6f9619ff-8b86-d011-b42d-00c04fc964ff'"},
      {"GUID", "X'FF19966F868B11D0B42D00C04FC964FF'"},
  };
  for (int settings : {0, kFmtBCD, kUnicode, kFmtBCD | kUnicode}) {
    auto connection = testing::MakeLiteConnection();
    connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
    connection->SetProp(prEnableFmtBCD, Variant::FromBoolean((settings & kFmtBCD) != 0));
    connection->SetProp(prUseUnicode, Variant::FromBoolean((settings & kUnicode) != 0));
    connection->Connect("");
    for (const Case& c : cases) {
      if (c.Settings >= 0 && (settings & c.Settings) != c.Settings) continue;
      SCOPED_TRACE(std::string(c.Declared) + " " + c.Literal + " settings " + std::to_string(settings));
      Exec(*connection, std::string("DROP TABLE IF EXISTS t; CREATE TABLE t (id INTEGER PRIMARY KEY, v ") +
                            c.Declared + "); INSERT INTO t VALUES (1, " + c.Literal + "), (2, NULL)");
      const std::string stored = StoredValue(*connection, 1);
      auto rs = MakeLiteRecordSet(*connection, "SELECT id, v FROM t WHERE id = 1");
      const std::string opened = MessageOf([&] { rs->Open(); });
      ASSERT_EQ(opened, "<no exception>");
      ASSERT_EQ(rs->GetRecordCount(), 1);
      rs->SetRecordNo(1);
      TFieldDesc* field = rs->FindField("v");
      ASSERT_NE(field, nullptr);

      // A key equal to the value read finds its row.
      auto found = MakeLiteRecordSet(*connection, "SELECT id FROM t WHERE v = :v");
      SetFromField(*found->GetLiteCommand(), "v", *rs, field);
      EXPECT_EQ(MessageOf([&] { found->Open(); }), "<no exception>");
      EXPECT_EQ(found->GetRecordCount(), 1) << "rows a key equal to the value finds";

      // Written back over the row, and into the row that held NULL.
      auto update = MakeLiteCommand(*connection, "UPDATE t SET v = :v WHERE id IN (1, 2)");
      SetFromField(*update, "v", *rs, field);
      EXPECT_EQ(MessageOf([&] { update->Execute(); }), "<no exception>");
      EXPECT_EQ(StoredValue(*connection, 1), stored);
      EXPECT_EQ(StoredValue(*connection, 2), stored);
    }
  }
}

// A GUID column holding text and 16-byte values reads both; their write-back names no form of
// its own, and is refused rather than written in a guessed one.
TEST(SQLiteWriteBack, AGuidColumnOfBothFormsIsNotWrittenInAGuessedForm) {
  auto connection = OpenLiteConnection();
  Exec(*connection, "CREATE TABLE t (id INTEGER PRIMARY KEY, v GUID); INSERT INTO t VALUES "
                    "(1, '{6F9619FF-8B86-D011-B42D-00C04FC964FF}'), (2, X'FF19966F868B11D0B42D00C04FC964FF')");
  auto rs = MakeLiteRecordSet(*connection, "SELECT id, v FROM t ORDER BY id");
  rs->Open();
  rs->FetchAll();
  EXPECT_EQ(testing::RowTexts(*rs), (std::vector<std::vector<std::string>>{
                                       {"1", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
                                       {"2", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"}}));
  rs->SetRecordNo(1);
  auto update = MakeLiteCommand(*connection, "UPDATE t SET v = :v WHERE id = 1");
  SetFromField(*update, "v", *rs, rs->FindField("v"));
  EXPECT_EQ(MessageOf<EConvertError>([&] { update->Execute(); }),
            "The GUID '{6F9619FF-8B86-D011-B42D-00C04FC964FF}' is read from a column that holds GUIDs both as text "
            "and as 16 bytes: the parameter's sub data type must say which to write (dtString for the text)");
  EXPECT_EQ(StoredValue(*connection, 1), "text '{6F9619FF-8B86-D011-B42D-00C04FC964FF}'");
}

// With prUseUnicode a text whose bytes are no UTF-8 is refused naming its column (it read as
// U+FFFD, and written back replaced the stored bytes); read 8-bit, it keeps its bytes.
TEST(SQLiteWriteBack, TextThatIsNoUtf8) {
  struct Case {
    const char* Literal;
    const char* Refusal;
  };
  const Case cases[] = {
      {"X'61FF62'", "from byte 2 on (61 FF 62)"},
      {"X'61C0AF62'", "from byte 2 on (61 C0 AF 62)"},     // overlong
      {"X'61EDA08062'", "from byte 2 on (61 ED A0 80 62)"},  // an encoded surrogate
      {"X'61F490808062'", "from byte 2 on (61 F4 90 80 80 62)"},  // beyond U+10FFFF
      {"X'6162E282'", "from byte 3 on (61 62 E2 82)"},       // cut short
      {"X'3031323334353637383961FF'", "from byte 12 on (... 33 34 35 36 37 38 39 61 FF)"},
  };
  for (const char* declared : {"TEXT", "VARCHAR(20)"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(declared) + " " + c.Literal);
      for (bool unicode : {true, false}) {
        auto connection = testing::MakeLiteConnection();
        connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
        connection->SetProp(prUseUnicode, Variant::FromBoolean(unicode));
        connection->Connect("");
        Exec(*connection, std::string("CREATE TABLE t (id INTEGER PRIMARY KEY, v ") + declared +
                              "); INSERT INTO t VALUES (1, CAST(" + c.Literal + " AS TEXT))");
        const std::string stored = StoredValue(*connection, 1);
        auto rs = MakeLiteRecordSet(*connection, "SELECT id, v FROM t");
        if (unicode) {
          EXPECT_EQ(MessageOf<EDataValueError>([&] { rs->Open(); }),
                    std::string("Column v: its text is no UTF-8 ") + c.Refusal +
                        ", which a UTF-16 field cannot hold; CAST the column, as in CAST(x AS BLOB), to read every "
                        "value as it is");
          continue;
        }
        rs->Open();
        rs->SetRecordNo(1);
        auto update = MakeLiteCommand(*connection, "UPDATE t SET v = :v WHERE id = 1");
        SetFromField(*update, "v", *rs, rs->FindField("v"));
        update->Execute();
        EXPECT_EQ(StoredValue(*connection, 1), stored);
      }
    }
  }
}

// A real under a declared type with a width and a scale whose name has no type of its own (its
// field holds text) is written back as read, or refused naming its column, by one rule on 8-bit and
// Unicode connections. It read rounded to the scale (123.456 as 123.46, written back so; the
// largest double as a text the 8-bit write-back stored as inf), and a text wider than the type's
// width was refused on Unicode connections only.
TEST(SQLiteWriteBack, RealsUnderTypeNamesWithAScale) {
  const char* declaredTypes[] = {"DEC(10,2)", "FIXED(5,2)", "JSON(8,1)", "FOO(10,2)", "NUMERIC(10,2)"};
  const char* literals[] = {"123.456", "1.7976931348623157e308", "0.1", "-2.5", "12345.678", "1e-7", "2.0"};
  for (const char* declared : declaredTypes) {
    for (const char* literal : literals) {
      std::string outcomes[2];
      for (bool unicode : {false, true}) {
        auto connection = testing::MakeLiteConnection();
        connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
        connection->SetProp(prUseUnicode, Variant::FromBoolean(unicode));
        connection->Connect("");
        Exec(*connection, std::string("CREATE TABLE t (id INTEGER PRIMARY KEY, v ") + declared +
                              "); INSERT INTO t VALUES (1, " + literal + ")");
        const std::string stored = StoredValue(*connection, 1);
        std::string& outcome = outcomes[unicode];
        try {
          auto rs = MakeLiteRecordSet(*connection, "SELECT id, v FROM t");
          rs->Open();
          rs->SetRecordNo(1);
          auto update = MakeLiteCommand(*connection, "UPDATE t SET v = :v WHERE id = 1");
          SetFromField(*update, "v", *rs, rs->FindField("v"));
          update->Execute();
          const std::string after = StoredValue(*connection, 1);
          outcome = after == stored ? "kept" : "written back as " + after;
        } catch (const EDataValueError& e) {
          outcome = e.Message().rfind("Column v: ", 0) == 0 ? "refused" : "refused without naming the column: " +
                                                                             e.Message();
        } catch (const Exception& e) {
          outcome = std::string("raised ") + e.ClassName() + ": " + e.Message();
        }
        EXPECT_TRUE(outcome == "kept" || outcome == "refused")
            << declared << " holding " << stored << (unicode ? ", Unicode: " : ", 8-bit: ") << outcome;
      }
      EXPECT_EQ(outcomes[0], outcomes[1]) << declared << " holding " << literal << ": 8-bit, then Unicode";
      // A value the width holds is kept.
      if (std::string_view(literal) == "123.456" && std::string_view(declared) != "FIXED(5,2)")
        EXPECT_EQ(outcomes[1], "kept") << declared;
    }
  }
}

// Whether the table below runs whole (ZBX_LONG_VECTORS=all, the long tests) or a quarter of its
// cases, each declared type and each value among them.
bool EveryCase() {
  const char* mode = std::getenv("ZBX_LONG_VECTORS");
  return mode != nullptr && std::string_view(mode) == "all";
}

// Every declared type over stored values of every storage class, 8-bit and Unicode, with and
// without FmtBCD: a value read is either refused naming its column, or written back through a
// parameter of its field's type and sub type (as a generated UPDATE binds it) and stored exactly
// as before, as SQLite's typeof() and quote() (every digit of a real) see it. A column without a
// declared type is read by its values (prDetectTypesFromValues), which keeps each as it is. Before,
// 3,086 of these 15,876 cases were written back changed: numbers or '' in date columns as dates, a
// date-time's time dropped in a DATE column, texts without an offset in a TIMESTAMPTZ column with
// "+00:00", BOOLEAN 2 as 1, numbers and texts in BLOB columns as blobs, blobs in text columns as
// texts, reals of 16 or 17 digits in MEMO or JSON columns cut to 15, 1E-300 into a decimal as 0,
// an empty GUID text as NULL, -2^63 into a double as a real, values of a column typed by its values
// as texts, date-time texts in other forms than a parameter writes ("2024-1-5", ".120") in that form.
TEST(SQLiteWriteBack, EveryDeclaredTypeOverEveryStoredValue) {
  const char* declaredTypes[] = {
      "INTEGER", "INT", "BIGINT", "SMALLINT", "TINYINT", "MEDIUMINT", "INT8", "UNSIGNED BIG INT", "REAL", "DOUBLE",
      "DOUBLE PRECISION", "FLOAT", "NUMERIC", "DECIMAL", "DECIMAL(10,2)", "NUMERIC(20,4)", "NUMBER", "MONEY",
      "CURRENCY", "BOOLEAN", "BOOL", "BIT", "DATE", "DATETIME", "TIMESTAMP", "TIMESTAMP(3)", "TIMESTAMPTZ", "TIME",
      "TEXT", "CLOB", "VARCHAR(10)", "VARCHAR(300)", "CHAR(5)", "NCHAR(5)", "NVARCHAR(10)", "MEMO", "JSON",
      "STRING", "XYZ", "DATA", "NUMERICAL", "BLOB", "BLOBBY", "BINARY(4)", "VARBINARY(4)", "VARBINARY", "GUID", "",
      "NULL"};
  const char* literals[] = {
      // integers
      "0", "1", "-1", "2", "7", "255", "256", "32767", "32768", "-32769", "2147483647", "2147483648",
      "-9223372036854775808", "9223372036854775807", "9007199254740993",
      // reals
      "0.0", "-0.0", "0.5", "1.5", "2.0", "-1.0", "0.1", "1e-300", "4.94e-324", "1.7976931348623157e308",
      "3.141592653589793", "0.30000000000000004", "123456789.12345679", "1e20", "-2.5", "16777217.0", "0.125",
      // texts
      "''", "'abc'", "' 1'", "'1'", "'1.5'", "'0x10'", "'true'", "'-0'", "'1e5'", "'12.50'", "'a''b'",
      "'a' || char(0) || 'b'", "'Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80'", "'{6F9619FF-8B86-D011-B42D-00C04FC964FF}'",
      // date and time texts, in the forms a parameter writes and in others
      "'2024-01-15'", "'2024-01-15 10:30:45'", "'2024-01-15 10:30:45.123'", "'2024-01-15 10:30:45.1234567'",
      "'2024-01-15 10:30:45.123456'", "'2024-01-15 10:30:45.100'", "'2024-01-15 10:30:45.000'",
      "'2024-01-15 10:30'", "'2024-01-15T10:30:45'", "'2024-01-15  10:30:45'", "'2024-1-5'", "' 2024-01-15'",
      "'2024-01-15 '", "'2024/01/15'", "'2024-02-30'", "'10:30:45'", "'10:30:45.5'", "'10:30:45.000'", "'10:30'",
      "'24:00:00'", "'2024-01-15 10:30:45 +05:30'", "'2024-01-15 10:30:45.123 -08:00'",
      "'2024-01-15 10:30:45.120 +05:30'", "'2024-01-15 10:30:45+05:30'", "'2024-01-15 10:30:45 +0530'",
      "'2024-01-15 10:30:45 Z'",
      // blobs
      "X''", "X'00'", "X'00FF'", "X'FF19966F868B11D0B42D00C04FC964FF'", "X'616263'", "X'FF'", "X'31'",
      "zeroblob(3)", "CAST('2024-01-15' AS BLOB)"};
  const bool whole = EveryCase();
  int typeNo = 0;
  for (int settings : {0, kFmtBCD, kUnicode, kFmtBCD | kUnicode}) {
    auto connection = testing::MakeLiteConnection();
    connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
    connection->SetProp(prEnableFmtBCD, Variant::FromBoolean((settings & kFmtBCD) != 0));
    connection->SetProp(prUseUnicode, Variant::FromBoolean((settings & kUnicode) != 0));
    connection->Connect("");
    for (const char* declared : declaredTypes) {
      ++typeNo;
      std::string insert = std::string("DROP TABLE IF EXISTS t; CREATE TABLE t (id INTEGER PRIMARY KEY, v ") +
                           declared + ");";
      int id = 0;
      for (const char* literal : literals)
        insert += " INSERT INTO t VALUES (" + std::to_string(++id) + ", " + literal + ");";
      Exec(*connection, insert);
      id = 0;
      for (const char* literal : literals) {
        ++id;
        if (!whole && (typeNo + id) % 4 != 0) continue;
        const std::string stored = StoredValue(*connection, id);
        auto rs = MakeLiteRecordSet(*connection, "SELECT id, v FROM t WHERE id = " + std::to_string(id));
        if (!*declared || std::string(declared) == "NULL")
          rs->SetProp(prDetectTypesFromValues, Variant::FromBoolean(true));
        std::string outcome;
        try {
          rs->Open();
          rs->SetRecordNo(1);
          auto update = MakeLiteCommand(*connection, "UPDATE t SET v = :v WHERE id = " + std::to_string(id));
          SetFromField(*update, "v", *rs, rs->FindField("v"));
          update->Execute();
          const std::string after = StoredValue(*connection, id);
          if (after != stored) outcome = "written back as " + after;
        } catch (const EDataValueError& e) {
          if (e.Message().rfind("Column v: ", 0) != 0) outcome = "refused without naming the column: " + e.Message();
        } catch (const Exception& e) {
          outcome = std::string("raised ") + e.ClassName() + ": " + e.Message();
        }
        EXPECT_EQ(outcome, "") << (*declared ? declared : "<no type>") << " holding " << stored << " (" << literal
                               << "), settings " << settings;
      }
    }
  }
}

// The refusals of the values above that the C++ road read and wrote back changed: each names the
// column and what it holds.
TEST(SQLiteWriteBack, ValuesItWouldWriteBackChangedAreRefused) {
  struct Case {
    const char* Declared;
    const char* Literal;
    int Settings;
    const char* Refusal;  // after "Column v: "; then "; CAST the column, as in ...
  };
  const Case cases[] = {
      {"TIMESTAMPTZ", "'2024-01-15 10:30:45.1234567 +05:30'", 0,
       "'2024-01-15 10:30:45.1234567 +05:30' has digits past the millisecond, which its field does not keep, under "
       "its declared type TIMESTAMPTZ"},
      {"TIMESTAMPTZ", "'2024-01-15 10:30:45.123456'", 0,
       "'2024-01-15 10:30:45.123456' does not fit its declared type TIMESTAMPTZ"},
      {"TIMESTAMPTZ", "'2024-01-15 10:30:45'", 0, "'2024-01-15 10:30:45' does not fit its declared type TIMESTAMPTZ"},
      {"TIMESTAMPTZ", "1", 0, "1 does not fit its declared type TIMESTAMPTZ"},
      {"DATE", "'2024-01-15 10:30:45'", 0,
       "'2024-01-15 10:30:45' is not in the form its field writes back ('2024-01-15') under its declared type DATE"},
      {"DATETIME", "'2024-01-15 10:30:45.120'", 0,
       "'2024-01-15 10:30:45.120' is not in the form its field writes back ('2024-01-15 10:30:45.12') under its "
       "declared type DATETIME"},
      {"DATETIME", "2460324.5", 0, "2460324.5 does not fit its declared type DATETIME"},
      {"TIME", "''", 0, "'' does not fit its declared type TIME"},
      {"BOOLEAN", "2", 0, "2 does not fit its declared type BOOLEAN"},
      {"BIT", "0.5", 0, "0.5 does not fit its declared type BIT"},
      {"NUMERIC", "''", kFmtBCD, "'' does not fit its declared type NUMERIC"},
      {"DECIMAL", "4.94e-324", kFmtBCD,
       "4.94065645841247E-324 is beyond the range of its declared type DECIMAL"},
      {"BLOB", "'abc'", 0, "'abc' does not fit its declared type BLOB"},
      {"TEXT", "X'616263'", 0, "a blob of 3 bytes does not fit its declared type TEXT"},
      {"GUID", "''", 0, "'' does not fit its declared type GUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Declared) + " " + c.Literal);
    auto connection = testing::MakeLiteConnection();
    connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
    connection->SetProp(prEnableFmtBCD, Variant::FromBoolean((c.Settings & kFmtBCD) != 0));
    connection->Connect("");
    Exec(*connection, std::string("CREATE TABLE t (v ") + c.Declared + "); INSERT INTO t VALUES (" + c.Literal + ")");
    auto rs = MakeLiteRecordSet(*connection, "SELECT v FROM t");
    const std::string message = MessageOf<EDataValueError>([&] { rs->Open(); });
    EXPECT_EQ(message.substr(0, message.find("; CAST the column")), std::string("Column v: ") + c.Refusal);
  }
}

}  // namespace
}  // namespace zbx
