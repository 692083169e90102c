// The CREATE TABLE text a data source declares, and its name quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_message.h"
#include "foundation/errors.h"
#include "memory_data_source.h"
#include "sqlengine/virtual_data.h"
#include "sqlengine/virtual_sql_info.h"

namespace zbx {
namespace {

// Sets only the name, type, length, scale and size. Required, IsKey and Hidden keep their
// defaults.
TVirtualFieldDesc Field(std::string name, DataType type, uint16_t length = 0, uint16_t scale = 0, int32_t size = 0) {
  TVirtualFieldDesc field;
  field.Name = std::move(name);
  field.DataType = type;
  field.Length = length;
  field.Scale = scale;
  field.Size = size;
  return field;
}
// Every key in the cases below is also required, which is why this helper sets both.
TVirtualFieldDesc Required(TVirtualFieldDesc field, bool key = false) {
  field.Required = true;
  field.IsKey = key;
  return field;
}
TVirtualFieldDesc Hidden(TVirtualFieldDesc field) {
  field.Hidden = true;
  return field;
}

// Loads the fields onto a fresh memory source and returns the declaration it builds. An empty
// field list gives an empty string.
std::string Declaration(std::vector<TVirtualFieldDesc> fields) {
  fixture::TMemoryDataSource source;
  source.FieldDescs = std::move(fields);
  return source.GetTableDeclaration();
}

// A lone integer key becomes INTEGER PRIMARY KEY without NOT NULL. Several keys give a table-level
// PRIMARY KEY. A name is bracketed when it is a keyword or holds a space. Brackets give way to ",
// then `, then ', choosing the first kind the name does not contain. A name holding all four falls
// back to " with doubling. Names that arrive quoted are unquoted first. BCD kinds add COLLATE BCD,
// and HIDDEN comes before the type.
TEST(VirtualDeclaration, Texts) {
  const struct {
    std::vector<TVirtualFieldDesc> fields;
    std::string expected;
  } kCases[] = {
      {{Required(Field("id", dtInt32), true), Required(Field("name", dtString, 20))},
       "CREATE TABLE VT(id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL)"},
      // Two keys: both NOT NULL (even an integer one), and a table-level key.
      {{Required(Field("a", dtInt32), true), Required(Field("b", dtString, 5), true), Field("c", dtFloat, 10, 2)},
       "CREATE TABLE VT(a INTEGER NOT NULL, b VARCHAR(5) NOT NULL, c NUMERIC(10, 2), PRIMARY KEY(a, b))"},
      // A single key of another type keeps its NOT NULL.
      {{Required(Field("code", dtString, 4), true)}, "CREATE TABLE VT(code VARCHAR(4) NOT NULL PRIMARY KEY)"},
      {{Field("select", dtInt32), Field("a b", dtInt32), Field("x]y", dtInt32)},
       "CREATE TABLE VT([select] INTEGER, [a b] INTEGER, \"x]y\" INTEGER)"},
      {{Field("[quoted]", dtInt32), Field("\"Order\"", dtInt32)}, "CREATE TABLE VT(quoted INTEGER, [Order] INTEGER)"},
      {{Field("a[\"`'", dtInt32)}, "CREATE TABLE VT(\"a[\"\"`'\" INTEGER)"},
      {{Field("p\"q", dtInt32), Field("p\"`q", dtInt32)}, "CREATE TABLE VT([p\"q] INTEGER, [p\"`q] INTEGER)"},
      {{Field("b[\"q", dtInt32), Field("b[\"`q", dtInt32)}, "CREATE TABLE VT(`b[\"q` INTEGER, 'b[\"`q' INTEGER)"},
      {{Field("price", dtBCD, 10, 2), Field("total", dtFmtBCD, 18, 4)},
       "CREATE TABLE VT(price BCD(10, 2) COLLATE BCD, total FMTBCD(18, 4) COLLATE BCD)"},
      {{Field("f", dtFloat, 15, 0), Field("t", dtTime, 0, 3), Field("d", dtDateTime, 0, 0), Field("s", dtSQLTimeStamp, 0, 6)},
       "CREATE TABLE VT(f FLOAT(15, 0), t TIME(3), d DATETIME, s TIMESTAMP(6))"},
      {{Field("s", dtString), Field("w", dtWideString, 10, 0, 40), Field("g", dtGuid, 38), Field("b", dtBytes, 0, 0, 16)},
       "CREATE TABLE VT(s VARCHAR, w WVARCHAR(40), g GUID(38), b BYTES(16))"},
      {{Field("id", dtInt64), Hidden(Field("extra", dtString, 8))}, "CREATE TABLE VT(id BIGINT, extra HIDDEN VARCHAR(8))"},
      {{}, ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(Declaration(c.fields), c.expected);
}

TEST(VirtualDeclaration, TypeNames) {
  const char* const kNames[] = {
      "NULL",     "VARCHAR",  "EXTVARCHAR", "WVARCHAR",  "EXTWVARCHAR", "CHAR",    "WCHAR",           "TINYINT",
      "SMALLINT", "INTEGER",  "BIGINT",     "BYTE",      "WORD",        "LONGWORD", "UBIGINT",        "REAL",
      "FLOAT",    "EXTENDED", "MONEY",      "BCD",       "FMTBCD",      "DATE",    "TIME",            "DATETIME",
      "TIMESTAMP", "TIMESTAMPOFFSET", "BOOLEAN", "BYTES", "VARBYTES",   "BLOB",    "EXTVARBYTES",     "BLOB",
      "TEXT",     "WTEXT",    "BLOB",       "OBJECT",    "BLOB",        "ARRAY",   "ATABLE",          "GUID",
      "CURSOR",   "XML",      "BLOB",       "BLOB",
  };
  fixture::TMemoryDataSource source;
  // The array index is the DataType code, so the loop covers codes 0 to 43 in order.
  for (DataType code = 0; code < std::size(kNames); ++code)
    EXPECT_EQ(source.GetFieldTypeName(Field("x", code)), kNames[code]) << code;
  // dtFloat with a nonzero scale is named NUMERIC, as in the declaration case "c NUMERIC(10, 2)".
  EXPECT_EQ(source.GetFieldTypeName(Field("x", dtFloat, 10, 2)), "NUMERIC");
  // 251 is outside the table of names and still gets BLOB.
  EXPECT_EQ(source.GetFieldTypeName(Field("x", 251)), "BLOB");
}

// The repeated key "a" appears once, in first-seen order. Non-key "b" is skipped, and the "stale"
// entry shows the vector is cleared first.
TEST(VirtualDeclaration, KeyFieldsOncePerName) {
  fixture::TMemoryDataSource source;
  source.FieldDescs = {Required(Field("a", dtInt32), true), Field("b", dtInt32), Required(Field("a", dtInt32), true),
                       Required(Field("c", dtInt32), true)};
  std::vector<std::string> keys{"stale"};
  source.GetKeyFields(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c"}));
}

TEST(VirtualSQLInfo, QuotedForms) {
  TVirtualSQLInfo info(nullptr, nullptr);
  // Each quoted form needs its closing character and doubled inner quotes. "[]]" and a bare name
  // are not quoted.
  for (const char* quoted : {"[a b]", "\"a\"\"b\"", "`a``b`", "'a''b'", "[]]", "ab"}) {
    SCOPED_TRACE(quoted);
    bool expected = std::string(quoted) != "[]]" && std::string(quoted) != "ab";
    EXPECT_EQ(info.IsQuoted(quoted), expected);
  }
  EXPECT_EQ(info.UnquoteName("\"a\"\"b\""), "a\"b");
  EXPECT_EQ(info.UnquoteName("`a``b`"), "a`b");
  EXPECT_EQ(info.UnquoteName("'a''b'"), "a'b");
  EXPECT_EQ(info.UnquoteName("[a\"b]"), "a\"b");
  EXPECT_EQ(info.UnquoteName("'a'b'"), "'a'b'");  // not well formed: the name itself
  // Without a keyword list only the characters decide.
  EXPECT_EQ(info.QuoteIfNeeded("select"), "select");
  EXPECT_EQ(info.QuoteIfNeeded(""), "");
}

// The three abstract operations throw EAbstractError. The others return their base results: -1
// from FindRecord and CreateLocalIndex, false from OmitRecord and CanCreateLocalIndex, -2 from
// CompareKeyOther.
TEST(VirtualData, AbstractOperationsRaise) {
  TVirtualData data;
  EXPECT_EQ(MessageOf<EAbstractError>([&] { data.MoveNext(); }), "Abstract Error");
  EXPECT_EQ(MessageOf<EAbstractError>([&] { data.GetRecordId(); }), "Abstract Error");
  EXPECT_EQ(MessageOf<EAbstractError>([&] { data.GetFieldAccessorClass(); }), "Abstract Error");
  // Base bodies that raise nothing.
  TVirtualConstraint set;
  EXPECT_EQ(data.FindRecord(nullptr), -1);
  EXPECT_FALSE(data.OmitRecord(set, -1));
  EXPECT_EQ(data.CreateLocalIndex(set), -1);
  EXPECT_FALSE(data.CanCreateLocalIndex(set));
  EXPECT_EQ(data.CompareKeyOther(0, nullptr), -2);
  // -1 counts as an end row id here and 1 does not.
  EXPECT_TRUE(data.IsEndRowId(-1));
  EXPECT_FALSE(data.IsEndRowId(1));
}

}  // namespace
}  // namespace zbx
