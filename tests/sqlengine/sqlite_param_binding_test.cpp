/*
 * Tests how a SQLite command binds parameter values. Each value goes into a column with no
 * affinity, and the test reads back its storage class and its text or bytes, so any change made
 * while binding shows up. Every data type is covered with the text layout of its dates and
 * numbers, as is the connection's date and time formats. The tests also cover matching list
 * parameters to statement parameters by position or by name, values that are refused, values
 * released after the bind, the buffer used for long texts, and unpaired surrogates. The fixture
 * opens a fresh in-memory connection per test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "error_message.h"
#include "foundation/bcd_variant.h"
#include "foundation/blob.h"
#include "foundation/decimal_text.h"
#include "foundation/date_time_encoding.h"
#include "foundation/sql_timestamp.h"
#include "foundation/utf_text.h"
#include "lite_test_support.h"
#include "sqlengine/lite_vector.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {
namespace {

using testing::MakeLiteCommand;
using testing::OpenLiteConnection;
using testing::QueryText;

// Both stamps share the same date and second. The second adds 123 ms, so each case can show
// whether milliseconds are written.
const double kStamp = EncodeDateTimeEx(2024, 1, 15, 10, 30, 45, 0);
const double kStampWithMs = EncodeDateTimeEx(2024, 1, 15, 10, 30, 45, 123);

// A connection with a table v(x) of no affinity, where every bound value is kept as bound.
class Binding : public ::testing::Test {
protected:
  // Open creates table v with no declared type, so SQLite stores each bound value in the storage
  // class it was bound with and never converts it.
  void SetUp() override { Open(); }

  void Open() {
    connection = OpenLiteConnection();
    connection->ExecuteSQL("CREATE TABLE v(x)");
  }

  // The storage class and the text (hex for blobs) of the value the statement stored.
  std::string Stored() {
    // The newest row by rowid is the one the last statement inserted.
    const std::string type = QueryText(*connection, "SELECT typeof(x) FROM v ORDER BY rowid DESC LIMIT 1");
    if (type == "blob") return "blob " + QueryText(*connection, "SELECT hex(x) FROM v ORDER BY rowid DESC LIMIT 1");
    // Text is read as hex, so an embedded NUL and the exact UTF-8 bytes are compared and not cut
    // or converted.
    if (type == "text") return "text " + QueryText(*connection, "SELECT hex(x) FROM v ORDER BY rowid DESC LIMIT 1");
    return type + " " + QueryText(*connection, "SELECT x FROM v ORDER BY rowid DESC LIMIT 1");
  }

  // Inserts one value of the type and answers Stored().
  std::string RoundTrip(DataType dataType, const Variant& value, DataType subDataType = dtUnknown) {
    auto command = MakeLiteCommand(*connection, "INSERT INTO v VALUES (:x)");
    TParamDesc* param = command->Params.GetItem(0);
    param->SetDataType(dataType);
    param->SetSubDataType(subDataType);
    param->SetValue(value);
    command->Execute();
    return Stored();
  }

  std::unique_ptr<TSQLiteConnection> connection;
};

// Writes each byte as two uppercase hex digits, high nibble first, as SQLite's hex() does. For
// example, 0xDE becomes "DE".
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Text(std::string_view text) { return "text " + Hex(text); }

TSQLTimeStamp TimeStamp(uint32_t milliseconds) { return TSQLTimeStamp{2024, 1, 15, 10, 30, 45, milliseconds}; }

Variant Bytes(std::initializer_list<uint8_t> bytes) { return Variant::FromBytes(std::data(bytes), bytes.size()); }

// A text that does not parse fails the test and names the text. The value then holds whatever the
// parser left.
Variant Decimal(std::string_view text) {
  Bcd value;
  EXPECT_TRUE(TryParseDecimalText(text, value)) << text;
  return VarFMTBcdCreate(value);
}

TEST_F(Binding, EveryDataType) {
  Ref<TBlob> blob = MakeShared<TBlob>();
  blob->SetBytes({0xDE, 0xAD, 0x00, 0xEF});
  Ref<TBlob> empty = MakeShared<TBlob>();
  empty->SetBytes({});
  Ref<TBlob> wideMemo = MakeShared<TBlob>(true);
  wideMemo->SetAsWideString(u"w\u00e9");
  Ref<TLiteVector> vector = TCRVector::Create<TLiteVector>(dtVectorFloat32, 2);
  vector->SetAsString("[1,2]");
  const TSQLTimeStampOffset offset{2024, 1, 15, 10, 30, 45, 123, 5, 30};
  const TSQLTimeStampOffset utc{2024, 1, 15, 10, 30, 45, 0, 0, 0};
  const std::string guidText = "{00112233-4455-6677-8899-AABBCCDDEEFF}";

  struct Case {
    const char* name;
    DataType type;
    Variant value;
    std::string stored;
    DataType subType = dtUnknown;
  };
  const Case cases[] = {
      {"int32", dtInt32, Variant::FromInteger(-42), "integer -42"},
      {"int64", dtInt64, Variant::FromInt64(-9000000000000000000), "integer -9000000000000000000"},
      {"uint32", dtUInt32, Variant::FromLongWord(4294967295u), "integer 4294967295"},
      {"int8 text", dtInt8, Variant::FromAnsiString("12"), "integer 12"},
      {"float", dtFloat, Variant::FromDouble(1.5), "real 1.5"},
      {"currency", dtCurrency, Variant::FromCurrency(Currency{123456}), "real 12.3456"},
      {"bool true", dtBool, Variant::FromBoolean(true), "integer 1"},
      {"bool false", dtBool, Variant::FromBoolean(false), "integer 0"},
      {"date", dtDate, Variant::FromDate(kStamp), Text("2024-01-15")},
      {"time", dtTime, Variant::FromDate(kStampWithMs), Text("10:30:45")},
      {"datetime", dtDateTime, Variant::FromDate(kStamp), Text("2024-01-15 10:30:45")},
      {"before 1900", dtDateTime, Variant::FromDate(EncodeDateTimeEx(1850, 6, 1, 18, 0, 0, 0)),
       Text("1850-06-01 18:00:00")},
      // A date-time keeps its milliseconds, written as a timestamp writes them.
      {"datetime with ms", dtDateTime, Variant::FromDate(kStampWithMs), Text("2024-01-15 10:30:45.123")},
      {"datetime 100 ms", dtDateTime, Variant::FromDate(EncodeDateTimeEx(2024, 1, 15, 10, 30, 45, 100)),
       Text("2024-01-15 10:30:45.1")},
      {"datetime 999 ms", dtDateTime, Variant::FromDate(EncodeDateTimeEx(2024, 12, 31, 23, 59, 59, 999)),
       Text("2024-12-31 23:59:59.999")},
      {"before 1900 with ms", dtDateTime, Variant::FromDate(EncodeDateTimeEx(1850, 6, 1, 18, 0, 0, 5)),
       Text("1850-06-01 18:00:00.005")},
      {"timestamp", dtSQLTimeStamp, VarSQLTimeStampCreate(TimeStamp(123)), Text("2024-01-15 10:30:45.123")},
      {"timestamp 5 ms", dtSQLTimeStamp, VarSQLTimeStampCreate(TimeStamp(5)), Text("2024-01-15 10:30:45.005")},
      {"timestamp 100 ms", dtSQLTimeStamp, VarSQLTimeStampCreate(TimeStamp(100)), Text("2024-01-15 10:30:45.1")},
      {"timestamp without ms", dtSQLTimeStamp, VarSQLTimeStampCreate(TimeStamp(0)), Text("2024-01-15 10:30:45")},
      {"timestamp of year 1", dtSQLTimeStamp, VarSQLTimeStampCreate(TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0}),
       Text("0001-01-01 00:00:00")},
      {"last timestamp", dtSQLTimeStamp, VarSQLTimeStampCreate(TSQLTimeStamp{9999, 12, 31, 23, 59, 59, 999}),
       Text("9999-12-31 23:59:59.999")},
      {"leap day", dtSQLTimeStamp, VarSQLTimeStampCreate(TSQLTimeStamp{2024, 2, 29, 7, 5, 3, 40}),
       Text("2024-02-29 07:05:03.04")},
      {"date of a date-time", dtDate, Variant::FromDate(EncodeDateTimeEx(1850, 6, 1, 23, 59, 59, 999)),
       Text("1850-06-01")},
      {"timestamp as time", dtSQLTimeStamp, VarSQLTimeStampCreate(TimeStamp(120)), Text("10:30:45.12"), dtTime},
      {"time record", dtInternal252, VarSQLTimeStampCreate(TimeStamp(0)), Text("10:30:45")},
      {"offset", dtSQLTimeStampOffset, VarSQLTimeStampOffsetCreate(offset), Text("2024-01-15 10:30:45.123 +05:30")},
      {"zero offset", dtSQLTimeStampOffset, VarSQLTimeStampOffsetCreate(utc), Text("2024-01-15 10:30:45 +00:00")},
      {"uint64", dtUInt64, Variant::FromUInt64(18446744073709551615u), Text("18446744073709551615")},
      {"extended", dtExtended, Variant::FromDouble(1.25), Text("1.25")},
      {"guid text", dtGuid, Variant::FromAnsiString(guidText), Text(guidText), dtString},
      {"guid text of a memo", dtGuid, Variant::FromAnsiString(guidText), Text(guidText), dtMemo},
      {"guid bytes", dtGuid, Variant::FromAnsiString(guidText), "blob 33221100554477668899AABBCCDDEEFF"},
      {"guid bytes unbraced", dtGuid, Variant::FromAnsiString(guidText.substr(1, 36)),
       "blob 33221100554477668899AABBCCDDEEFF"},
      {"guid text unbraced", dtGuid, Variant::FromAnsiString("00112233-4455-6677-8899-aabbccddeeff"),
       Text("00112233-4455-6677-8899-aabbccddeeff"), dtString},
      // Decimals: the double when it holds the value, else the integer, else the decimal text.
      {"fmtbcd real", dtFmtBCD, Decimal("1.5"), "real 1.5"},
      {"fmtbcd beyond a double", dtFmtBCD, Decimal("123456789012345678"), "integer 123456789012345678"},
      {"fmtbcd 2^53 + 1", dtFmtBCD, Decimal("9007199254740993.000"), "integer 9007199254740993"},
      {"fmtbcd of 17 digits", dtFmtBCD, Decimal("1.2345678901234568E28"), "real 1.23456789012346e+28"},
      {"fmtbcd of 20 digits", dtFmtBCD, Decimal("0.12345678901234567891"), Text("0.12345678901234567891")},
      {"fmtbcd as text", dtFmtBCD, Variant::FromAnsiString("123456789012345678"), "integer 123456789012345678"},
      {"bcd", dtBCD, Variant::FromCurrency(Currency{9223372036854775807}), Text("922337203685477.5807")},
      {"guid array", dtGuid, Bytes({1, 2}), "blob 0102"},
      {"bytes", dtBytes, Bytes({0, 1, 255}), "blob 0001FF"},
      {"varbytes", dtVarBytes, Bytes({}), "blob "},
      {"blob", dtBlob, Variant::FromSharedObject(blob.Get()), "blob DEAD00EF"},
      {"empty blob", dtBlob, Variant::FromSharedObject(empty.Get()), "blob "},
      {"blob of text", dtBlob, Variant::FromAnsiString("ab"), Text("ab")},
      {"blob of wide text", dtBlob, Variant::FromUnicodeString(u"\u00e9"), Text("\xc3\xa9")},
      {"vector", dtVectorFloat32, Variant::FromSharedObject(vector.Get()), "blob 0000803F00000040"},
      {"vector text", dtVectorFloat32, Variant::FromAnsiString("[1,2]"), Text("[1,2]")},
      {"string", dtString, Variant::FromAnsiString(std::string("a\0b", 3)), Text(std::string("a\0b", 3))},
      {"wide string", dtWideString, Variant::FromUnicodeString(u"\u0436\u0443\u043a"), Text("\u0436\u0443\u043a")},
      {"memo", dtMemo, Variant::FromSharedObject(wideMemo.Get()), Text("w\u00e9")},
      {"memo number", dtMemo, Variant::FromInteger(7), Text("7")},
      {"null", dtInt32, Variant::Null(), "null NULL"},
      {"empty", dtString, Variant(), "null NULL"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundTrip(c.type, c.value, c.subType), c.stored) << c.name;
}

// Each date and time part follows the connection's format, and literal characters such as the Z
// are copied. A timestamp's milliseconds are written only by the format's SSS, not added a second
// time.
TEST_F(Binding, FormatsOfTheConnection) {
  connection->SetProp(prDateFormat, Variant::FromAnsiString("dd.mm.yyyy"));
  connection->SetProp(prTimeFormat, Variant::FromAnsiString("hh:nn:ss.SSSZ"));
  EXPECT_EQ(RoundTrip(dtDate, Variant::FromDate(kStampWithMs)), Text("15.01.2024"));
  EXPECT_EQ(RoundTrip(dtTime, Variant::FromDate(kStampWithMs)), Text("10:30:45.123Z"));
  EXPECT_EQ(RoundTrip(dtDateTime, Variant::FromDate(kStampWithMs)), Text("15.01.2024 10:30:45.123Z"));
  // A time format with milliseconds writes a timestamp's milliseconds once.
  EXPECT_EQ(RoundTrip(dtSQLTimeStamp, VarSQLTimeStampCreate(TimeStamp(123))), Text("15.01.2024 10:30:45.123"));

  connection->SetProp(prDateFormat, Variant::FromAnsiString("yyyy/mm/dd"));
  connection->SetProp(prTimeFormat, Variant::FromAnsiString("Thh.nn.ss"));
  EXPECT_EQ(RoundTrip(dtDateTime, Variant::FromDate(kStamp)), Text("2024/01/15T10.30.45"));
  // The time format here has no milliseconds, yet a date-time with 123 ms still gets ".123"
  // appended.
  EXPECT_EQ(RoundTrip(dtDateTime, Variant::FromDate(kStampWithMs)), Text("2024/01/15T10.30.45.123"));
  const TSQLTimeStampOffset offset{2024, 1, 15, 10, 30, 45, 0, -3, 0};
  // With an offset, date and time are joined by a space, not by the T of the time format. The
  // offset uses the time format's '.' as its separator: -3 hours becomes -03.00.
  EXPECT_EQ(RoundTrip(dtSQLTimeStampOffset, VarSQLTimeStampOffsetCreate(offset)), Text("2024/01/15 10.30.45 -03.00"));
}

TEST_F(Binding, ByPositionOrByName) {
  // The list matches the statement's parameters: bound in order.
  auto positional = MakeLiteCommand(*connection, "INSERT INTO v SELECT :a || ?");
  positional->Params.GetItem(0)->SetValue(Variant::FromAnsiString("x"));
  positional->Params.GetItem(1)->SetValue(Variant::FromAnsiString("y"));
  positional->Execute();
  EXPECT_EQ(Stored(), Text("xy"));

  // Counts that match bind in order even where the names would pair otherwise.
  auto ordered = MakeLiteCommand(*connection);
  ordered->SetProp(prScanParams, Variant::FromBoolean(false));
  for (const char* name : {"b", "a"}) {
    auto* param = static_cast<TSQLiteParamDesc*>(ordered->AddParam());
    param->SQLName = name;
    param->SetValue(Variant::FromAnsiString(name));
  }
  // The list holds two parameters and so does the statement, so binding goes by position: the
  // first mark takes the parameter named b, giving "ba".
  ordered->SetSQL("INSERT INTO v SELECT :a || :b");
  ordered->Execute();
  EXPECT_EQ(Stored(), Text("ba"));
  // A name written twice: the marks outnumber the statement's parameters, so names decide.
  ordered->SetSQL("INSERT INTO v SELECT :a || :b || :a");
  ordered->Execute();
  EXPECT_EQ(Stored(), Text("aba"));

  // A statement parameter finds the list's parameter by SQLName, ignoring case.
  auto named = MakeLiteCommand(*connection);
  named->SetProp(prScanParams, Variant::FromBoolean(false));
  for (const char* name : {"OTHER", "ID", "THIRD"}) {
    auto* param = static_cast<TSQLiteParamDesc*>(named->AddParam());
    param->SQLName = name;
    param->SetDataType(dtInt32);
    param->SetValue(Variant::FromInteger(name[0]));
  }
  named->SetSQL("INSERT INTO v VALUES (:id)");
  named->Execute();
  // :id matches the parameter named ID, so 73 is stored.
  EXPECT_EQ(Stored(), "integer 73");
  named->SetSQL("INSERT INTO v VALUES (:x)");
  EXPECT_EQ(MessageOf([&] { named->Execute(); }),
            "Incorrect parameter :x: no parameter of the statement's list takes it (parameters are written ?, ?NNN, "
            ":name, @name or $name)");
  // Bound by name, a nameless one takes the list's parameter at its place.
  named->SetSQL("INSERT INTO v VALUES (:third * 1000 + ?)");
  named->Execute();
  // :third takes 84 and the nameless ? takes the list's parameter at the same place, the second
  // one (ID, 73): 84 * 1000 + 73 = 84073.
  EXPECT_EQ(Stored(), "integer 84073");
}

TEST_F(Binding, Refusals) {
  // A two-dimensional byte array cannot be bound as bytes.
  Variant matrix = CreateVariantArray({{0, 1}, {0, 1}}, varByte);
  EXPECT_EQ(MessageOf([&] { RoundTrip(dtBytes, matrix); }), "Cannot convert type");
  // A shared object that is not a blob is refused both as a blob and as a string.
  Ref<TCRSharedObject> other = MakeShared<TCRSharedObject>();
  EXPECT_EQ(MessageOf([&] { RoundTrip(dtBlob, Variant::FromSharedObject(other.Get())); }), "Cannot convert type");
  EXPECT_EQ(MessageOf([&] { RoundTrip(dtString, Variant::FromSharedObject(other.Get())); }), "Cannot convert type");
  EXPECT_EQ(MessageOf<EConvertError>([&] { RoundTrip(dtGuid, Variant::FromAnsiString("{bad}"), dtGuid); }),
            "'{bad}' is not a valid GUID value (a GUID is written {00000000-0000-0000-0000-000000000000}, or "
            "without the braces)");
  // Read from a column holding both forms, a GUID text names no form to write.
  EXPECT_EQ(MessageOf<EConvertError>([&] {
              // dtGuidFormsMixed as the sub type makes the GUID text ambiguous, so binding fails
              // and does not pick a form.
              RoundTrip(dtGuid, Variant::FromAnsiString("{00112233-4455-6677-8899-AABBCCDDEEFF}"), dtGuidFormsMixed);
            }),
            "The GUID '{00112233-4455-6677-8899-AABBCCDDEEFF}' is read from a column that holds GUIDs both as text "
            "and as 16 bytes: the parameter's sub data type must say which to write (dtString for the text)");
}

// SQLite copies every blob and vector it is given: changing or freeing the value after the bind
// does not change what the statement writes.
TEST_F(Binding, ValuesMayGoAfterBinding) {
  auto command = MakeLiteCommand(*connection, "INSERT INTO v VALUES (:x)");
  TParamDesc* param = command->Params.GetItem(0);
  param->SetDataType(dtBlob);
  {
    Ref<TBlob> blob = MakeShared<TBlob>();
    blob->SetBytes({1, 2, 3, 4});
    param->SetObject(blob.Get());
    command->Prepare();
    // BindParams(0) binds without executing. The blob is then overwritten and released when the
    // block ends, and the parameter is set to NULL without being bound again. The step still
    // writes 01 02 03 04, so the bound bytes do not depend on the blob after the bind.
    command->BindParams(0);
    const uint8_t changed[] = {9, 9, 9, 9};
    blob->Write(0, 4, changed);
  }
  param->SetValue(Variant::Null());
  EXPECT_EQ(sqlite3_step(command->GetStatement()), SQLITE_DONE);
  EXPECT_EQ(Stored(), "blob 01020304");

  // The statement must be reset before it can be bound and stepped again.
  sqlite3_reset(command->GetStatement());
  param->SetDataType(dtVectorInt8);
  {
    Ref<TLiteVector> vector = TCRVector::Create<TLiteVector>(dtVectorInt8, 3);
    vector->SetAsString("[1,2,3]");
    param->SetObject(vector.Get());
    command->BindParams(0);
    // Each element is set to 7 after the bind, yet the row gets the bound bytes 01 02 03, one per
    // int8 element.
    for (int32_t i = 0; i < 3; ++i) vector->GetValues().SetItemAsVariant(i, Variant::FromInteger(7));
  }
  param->SetValue(Variant::Null());
  EXPECT_EQ(sqlite3_step(command->GetStatement()), SQLITE_DONE);
  EXPECT_EQ(Stored(), "blob 010203");
  command->Unprepare();
}

TEST_F(Binding, LongTextsUseTheirOwnBuffer) {
  // The two lengths straddle the limit: a text of 65536 UTF-16 units is bound through the
  // command's TextBuffer, while one of 65537 units is not. Unprepare releases the buffer.
  for (size_t units : {size_t{65536}, size_t{65537}}) {
    std::u16string text(units, u'\u00e9');
    text[0] = u'a';
    text[1] = u'b';
    auto command = MakeLiteCommand(*connection, "INSERT INTO v VALUES (:x)");
    command->Params.GetItem(0)->SetDataType(dtWideString);
    command->Params.GetItem(0)->SetValue(Variant::FromUnicodeString(text));
    command->Prepare();
    command->BindParams(0);
    EXPECT_EQ(command->TextBuffer != nullptr, units == 65536) << units;
    EXPECT_EQ(sqlite3_step(command->GetStatement()), SQLITE_DONE);
    command->Unprepare();
    EXPECT_EQ(command->TextBuffer, nullptr);
    EXPECT_EQ(QueryText(*connection, "SELECT x FROM v ORDER BY rowid DESC LIMIT 1"), ConvertToAnsiString(text)) << units;
    // The characters 'a' and 'b' take one UTF-8 byte each and every é takes two, so 65536 units
    // give 2 + 2 * 65534 = 131070 bytes.
    EXPECT_EQ(QueryText(*connection, "SELECT length(CAST(x AS BLOB)) FROM v ORDER BY rowid DESC LIMIT 1"),
              std::to_string(2 + 2 * (units - 2)));
  }
}

// UTF-8 has no form for a surrogate without its partner. A text holding one is refused naming the
// parameter, where it was stored without it ('a', U+D800, 'b' as 'ab'), as Python's sqlite3 refuses
// such a str (SQLite 3.40's own sqlite3_bind_text16 reads U+D800 and 'b' as one pair, U+10062).
// A pair is one character.
TEST_F(Binding, UnpairedSurrogatesAreRefused) {
  struct Case {
    std::u16string Text;
    std::string Refusal;  // empty: stored as its UTF-8
  };
  const std::string refused = "Parameter 1: the text holds the unpaired surrogate U+";
  // Units are counted from 1. In DBFF DBFF DC00, the second DBFF pairs with DC00, so the first is
  // the unpaired one at unit 1. A low surrogate before a high one is unpaired at its own place.
  const Case cases[] = {
      {u"a\xD800" u"b", refused + "D800 at unit 2, which a database text cannot hold"},
      {u"a\xDC00", refused + "DC00 at unit 2, which a database text cannot hold"},
      {u"\xDBFF\xDBFF\xDC00", refused + "DBFF at unit 1, which a database text cannot hold"},
      {u"\xDC00\xD800", refused + "DC00 at unit 1, which a database text cannot hold"},
      {std::u16string(70000, u'x') + u"\xD800", refused + "D800 at unit 70001, which a database text cannot hold"},
      {u"a\U0001F600" u"b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ConvertToAnsiString(c.Text.substr(0, 8)));
    // The same refusal is expected for every text-carrying type, blob included.
    for (DataType type : {dtWideString, dtString, dtWideMemo, dtBlob}) {
      const std::string before = QueryText(*connection, "SELECT count(*) FROM v");
      if (c.Refusal.empty()) {
        // A valid pair becomes one 4-byte UTF-8 character, F0 9F 98 80.
        EXPECT_EQ(RoundTrip(type, Variant::FromUnicodeString(c.Text)), Text("a\xF0\x9F\x98\x80" "b")) << type;
        continue;
      }
      EXPECT_EQ(MessageOf<EDataValueError>([&] { RoundTrip(type, Variant::FromUnicodeString(c.Text)); }), c.Refusal)
          << type;
      // The row count is unchanged, so a refused text inserts nothing.
      EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM v"), before) << type;
    }
  }
}

}  // namespace
}  // namespace zbx
