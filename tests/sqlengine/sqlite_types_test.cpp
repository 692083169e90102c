/*
 * Checks how TSQLiteTypes turns values into SQLite text and bytes, and how it maps library data
 * types and variant types to SQLite storage classes. The text and byte conversions run on an
 * instance taken from an unopened connection. GetSQLiteType and GetVarDataType are called as
 * static functions. Each case compares against a literal expected text, type or error message.
 */
#include "sqlengine/sqlite_types.h"

#include <gtest/gtest.h>

#include "error_message.h"
#include "foundation/blob.h"
#include "foundation/cr_shared_object.h"
#include "foundation/date_time_encoding.h"
#include "foundation/sql_timestamp.h"
#include "lite_test_support.h"

namespace zbx {
namespace {

TEST(SQLiteTypes, DateTimeTexts) {
  auto connection = testing::MakeLiteConnection();
  TSQLiteTypes& types = connection->GetTypes();
  const Variant stamp = Variant::FromDate(EncodeDateTimeEx(2024, 1, 15, 10, 30, 45, 123));
  struct Case {
    DataType type;
    int32_t precision;
    Variant value;
    const char* text;
  };
  // Precision sets the number of fractional-second digits: 123 ms gives .123 at precision 6, .1 at
  // precision 1, and no fraction at 0. A zero fraction is left off even at precision 3, and dtDate
  // ignores precision.
  const Case cases[] = {
      {dtDate, 6, stamp, "2024-01-15"},
      {dtTime, 0, stamp, "10:30:45"},
      {dtTime, 6, stamp, "10:30:45.123"},
      {dtTime, 1, stamp, "10:30:45.1"},
      {dtDateTime, 3, stamp, "2024-01-15 10:30:45.123"},
      {dtDateTime, 3, Variant::FromDate(EncodeDateTimeEx(2024, 1, 15, 10, 30, 45, 0)), "2024-01-15 10:30:45"},
      {dtSQLTimeStamp, 0, VarSQLTimeStampCreate({2024, 1, 15, 10, 30, 45, 120}), "2024-01-15 10:30:45.12"},
      {dtSQLTimeStampOffset, 0, VarSQLTimeStampOffsetCreate({2024, 1, 15, 10, 30, 45, 0, -3, 0}),
       "2024-01-15 10:30:45 -03:00"},
      {dtInt32, 0, Variant::FromInteger(7), "7"},
  };
  // In the SQLTimeStamp case the trailing zero is dropped (120 prints as .12). The offset case
  // prints -3 hours as -03:00, and a non-date type falls back to its plain text.
  for (const Case& c : cases) EXPECT_EQ(types.DateTimeToText(c.type, c.precision, c.value), c.text) << c.text;
}

TEST(SQLiteTypes, TextsAndBytesOfValues) {
  auto connection = testing::MakeLiteConnection();
  TSQLiteTypes& types = connection->GetTypes();
  // The blob holds a wide string. ValueToText returns the same characters as narrow text, and
  // ValueToBytes returns the blob's stored bytes.
  Ref<TBlob> blob = MakeShared<TBlob>(true);
  blob->SetAsWideString(u"\u00e9t\u00e9");
  EXPECT_EQ(types.ValueToText(Variant::FromSharedObject(blob.Get())), "\u00e9t\u00e9");
  EXPECT_EQ(types.ValueToText(Variant::FromUnicodeString(u"\u0436")), "\u0436");
  EXPECT_EQ(types.ValueToText(Variant::FromDouble(2.5)), "2.5");
  EXPECT_EQ(types.ValueToBytes(Variant::FromAnsiString("ab")), (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ(types.ValueToBytes(Variant::FromSharedObject(blob.Get())), blob->GetBytes());
  // A shared object that is not a blob can't be turned into either text or bytes.
  Ref<TCRSharedObject> other = MakeShared<TCRSharedObject>();
  EXPECT_EQ(MessageOf([&] { types.ValueToText(Variant::FromSharedObject(other.Get())); }), "Cannot convert type");
  EXPECT_EQ(MessageOf([&] { types.ValueToBytes(Variant::FromSharedObject(other.Get())); }), "Cannot convert type");
}

TEST(SQLiteTypes, StorageClasses) {
  // isDate starts true, so the first call shows GetSQLiteType clearing it for a non-date type.
  bool isDate = true;
  EXPECT_EQ(TSQLiteTypes::GetSQLiteType(dtUInt32, isDate), kLiteInteger);
  EXPECT_FALSE(isDate);
  EXPECT_EQ(TSQLiteTypes::GetSQLiteType(dtBCD, isDate), kLiteFloat);
  EXPECT_EQ(TSQLiteTypes::GetSQLiteType(dtVarBytes, isDate), kLiteBlob);
  // Of these types, only the plain timestamp sets isDate. The offset timestamp below is also
  // stored as text but is not flagged as a date.
  EXPECT_EQ(TSQLiteTypes::GetSQLiteType(dtSQLTimeStamp, isDate), kLiteText);
  EXPECT_TRUE(isDate);
  for (DataType text : {dtUInt8, dtUInt64, dtSingle, dtExtended, dtSQLTimeStampOffset, dtString}) {
    EXPECT_EQ(TSQLiteTypes::GetSQLiteType(text, isDate), kLiteText) << text;
    EXPECT_FALSE(isDate) << text;
  }
  // varArray | varByte maps to dtVarBytes. varString and varUInt64 have no mapping and give
  // dtUnknown.
  EXPECT_EQ(TSQLiteTypes::GetVarDataType(varSingle), dtFloat);
  EXPECT_EQ(TSQLiteTypes::GetVarDataType(varByte), dtInt8);
  EXPECT_EQ(TSQLiteTypes::GetVarDataType(varLongWord), dtUInt32);
  EXPECT_EQ(TSQLiteTypes::GetVarDataType(varArray | varByte), dtVarBytes);
  EXPECT_EQ(TSQLiteTypes::GetVarDataType(varString), dtUnknown);
  EXPECT_EQ(TSQLiteTypes::GetVarDataType(varUInt64), dtUnknown);
}

}  // namespace
}  // namespace zbx
