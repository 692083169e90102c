/*
 * Checks the SQLite type map held by LiteConverterManager(): the code a declared type name or a
 * storage class resolves to, the catalogue entries with codes in 600..699, the fetch rules that
 * choose a stored type, widening of integers, the on-demand date-time converter pairs, refusal of
 * duplicate registrations, and vector text with fixed fraction digits. Most tests only read the
 * shared manager. RegistryAndRules also builds a fresh TLiteConverterManager and a TLiteMapRules
 * and compares them with the shared one.
 */
#include "sqlengine/lite_type_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_message.h"
#include "fetch_rule_cases.h"
#include "foundation/errors.h"
#include "sqlengine/lite_data_converters.h"
#include "sqlengine/lite_vector.h"
#include "typemap/db_type_info.h"

namespace zbx {
namespace {

// Each name is resolved twice, without and with the big-integer flag. Only INTEGER differs: it
// gives Integer (601) plainly and BigInt (611) with the flag. The lookup takes the name as given,
// so lower-case "integer" and the empty name both fall to Unknown (605). POINT and INTERVAL
// resolve to Int (609), as INT does.
TEST(LiteTypeMap, DeclaredTypeNames) {
  const struct {
    std::string name;
    uint16_t plain;
    uint16_t bigInt;  // with IntegerAsBigInt
  } kCases[] = {
      {"INTEGER", 601, 611},
      {"UNSIGNED INTEGER", 609, 609},
      {"POINT", 609, 609},
      {"INTERVAL", 609, 609},
      {"INT", 609, 609},
      {"BIGINT UNSIGNED", 611, 611},
      {"BIG INT", 611, 611},
      {"UNSIGNED BIGINT", 612, 612},
      {"UNSIGNED BIG INT", 612, 612},
      {"INT8", 612, 612},
      {"INT64", 612, 612},
      {"INT2", 608, 608},
      {"SMALL INT", 608, 608},
      {"TINYINT", 606, 606},
      {"MEDIUMINT", 610, 610},
      {"NVARCHAR", 616, 616},
      {"CHARACTER", 615, 615},
      {"NCHAR", 615, 615},
      {"VARYING CHARACTER", 615, 615},
      {"TEXT", 603, 603},
      {"LONGTEXT", 603, 603},
      {"CLOB", 617, 617},
      {"BLOB", 604, 604},
      {"DOUBLE PRECISION", 619, 619},
      {"FLOAT", 618, 618},
      {"REAL", 602, 602},
      {"NUMERIC", 620, 620},
      {"DECIMAL", 621, 621},
      {"NUMBER", 622, 622},
      {"MONEY", 623, 623},
      {"CURRENCY", 623, 623},
      {"BOOLEAN", 624, 624},
      {"BINARY", 625, 625},
      {"VARBINARY", 626, 626},
      {"DATE", 627, 627},
      {"TIME", 628, 628},
      {"DATETIME", 629, 629},
      {"TIMESTAMP", 630, 630},
      {"TIMESTAMPTZ", 632, 632},
      {"TIMESTAMP WITH TIME ZONE", 605, 605},
      {"BIT", 631, 631},
      {"GUID", 633, 633},
      {"NULL", 605, 605},
      {"", 605, 605},
      {"integer", 605, 605},  // the caller upper-cases
      {"VECTOR", 605, 605},
      // Any bytes resolve; a NUL does not end the name.
      {std::string("X\0INT", 5), 609, 609},
      {std::string("\0", 1), 605, 605},
      {"\xff\xfe" "CHAR", 615, 615},
      {std::string(100000, 'Z') + "BLOB", 604, 604},
  };
  const TLiteConverterManager& m = LiteConverterManager();
  // The binary names show matching over every byte. "X\0INT" still gives 609, bytes 0xFF 0xFE
  // before CHAR give Char (615), and a 100000-character prefix before BLOB still gives BLOB (604).
  for (const auto& c : kCases) {
    EXPECT_EQ(m.GetDBTypeByName(c.name, false), c.plain) << c.name;
    EXPECT_EQ(m.GetDBTypeByName(c.name, true), c.bigInt) << c.name;
  }
}

// With the flag off, 1 gives Integer and with it on BigInt; 2 with the flag gives Float, 3 Text, 4
// BLOB and 5 Unknown.
TEST(LiteTypeMap, StorageClasses) {
  const TLiteConverterManager& m = LiteConverterManager();
  EXPECT_EQ(m.GetDBType(1, false), 601);
  EXPECT_EQ(m.GetDBType(1, true), 611);
  EXPECT_EQ(m.GetDBType(2, true), 618);
  EXPECT_EQ(m.GetDBType(3, false), 603);
  EXPECT_EQ(m.GetDBType(4, false), 604);
  EXPECT_EQ(m.GetDBType(5, false), 605);
  // Values outside 1..5 raise an internal error whose message ends with the value, e.g. "Invalid
  // SQLType: -1".
  for (int32_t sqlType : {0, 6, -1})
    EXPECT_EQ(MessageOf([&] { m.GetDBType(sqlType, false); }),
              "Internal error in TLiteConverterManager.GetDBType.\r\nInvalid SQLType: " + std::to_string(sqlType));
}

// Entries are compared in registration order, not by code, so AutoInc (634) must come sixth,
// before Bit (631). Only the character, binary and vector types carry a length, and only Numeric,
// Decimal and Number also carry a scale.
TEST(LiteTypeMap, CatalogueEntries) {
  const struct {
    uint16_t code;
    const char* name;
    bool hasLength;
    bool hasScale;
  } kExpected[] = {
      {601, "Integer", false, false}, {602, "Real", false, false},      {603, "Text", false, false},
      {604, "BLOB", false, false},    {605, "Unknown", false, false},   {634, "AutoInc", false, false},
      {631, "Bit", false, false},     {606, "TinyInt", false, false},   {608, "SmallInt", false, false},
      {607, "Int2", false, false},    {609, "Int", false, false},       {610, "MediumInt", false, false},
      {611, "BigInt", false, false},  {612, "Unsigned BigInt", false, false}, {613, "Int8", false, false},
      {614, "Int64", false, false},   {615, "Char", true, false},       {616, "VarChar", true, false},
      {617, "CLOB", false, false},    {618, "Float", false, false},     {619, "Double", false, false},
      {620, "Numeric", true, true},   {621, "Decimal", true, true},     {622, "Number", true, true},
      {623, "Money", false, false},   {624, "Bool", false, false},      {625, "Binary", true, false},
      {626, "VarBinary", true, false}, {627, "Date", false, false},     {628, "Time", false, false},
      {629, "DateTime", false, false}, {630, "Timestamp", false, false},
      {632, "Timestamp with time zone", false, false}, {633, "GUID", false, false},
      {635, "Vector", true, false},
  };
  std::vector<const TDBTypeInfo*> entries;
  for (int32_t i = 0; i < DBTypeInfos().Count(); ++i) {
    const TDBTypeInfo* info = DBTypeInfos().Items(i);
    if (info->DBType >= 600 && info->DBType < 700) entries.push_back(info);
  }
  // Asserting the count first stops the loop from reading past kExpected when the catalogue has
  // more entries.
  ASSERT_EQ(entries.size(), std::size(kExpected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]->DBType, kExpected[i].code) << i;
    EXPECT_EQ(entries[i]->Name, kExpected[i].name) << i;
    EXPECT_EQ(entries[i]->HasLength, kExpected[i].hasLength) << i;
    EXPECT_EQ(entries[i]->HasScale, kExpected[i].hasScale) << i;
  }
}

// Each case gives the column type, length, scale, requested type and expected stored type. kNoRule
// expects no rule to match. For example, Numeric precision 4 scale 0 requested as Int8 is stored
// as Int16, and precision 10 as Int64. A Char of 65535 stays String, while 65536 becomes Memo.
TEST(LiteTypeMap, FetchRules) {
  const FetchRuleCase kCases[] = {
      // Character columns: in the record up to 65535 characters.
      {liteChar, 65535, 0, dtString, dtString},
      {liteChar, 65536, 0, dtString, dtMemo},
      {liteChar, 10, 0, dtFixedChar, dtString},
      {liteChar, 65536, 0, dtFixedWideChar, dtWideMemo},
      {liteChar, -1, -1, dtWideString, dtWideString},
      {liteVarChar, 70000, 0, dtWideString, dtWideMemo},
      {liteVarChar, 10, 0, dtFixedChar, kNoRule},
      {liteClob, -1, -1, dtString, dtMemo},
      {liteText, -1, -1, dtBool, dtMemo},
      {liteText, -1, -1, dtInt8, dtInt8},
      {liteText, -1, -1, dtVectorBit, dtVectorBit},
      {liteText, -1, -1, dtExtended, kNoRule},
      {liteBlob, -1, -1, dtWideString, dtWideMemo},
      {liteBlob, -1, -1, dtVectorFloat16, dtVectorFloat16},
      {liteBlob, -1, -1, dtInt32, kNoRule},
      // Decimal columns: integers by precision at scale 0, fractions with a scale.
      {liteNumeric, 4, 0, dtInt8, dtInt16},
      {liteNumeric, 5, 0, dtUInt16, dtInt32},
      {liteNumeric, 10, 0, dtInt8, dtInt64},
      {liteNumeric, 10, 0, dtInt32, dtInt64},
      {liteDecimal, 9, 0, dtInt32, dtInt32},
      {liteNumber, 4, 0, dtInt64, dtInt64},
      {liteNumeric, 10, 2, dtInt32, kNoRule},
      {liteNumeric, 10, 2, dtFloat, dtFloat},
      {liteNumeric, 4, 0, dtFloat, kNoRule},
      {liteDecimal, 38, 4, dtFmtBCD, dtFmtBCD},
      {liteNumeric, 4, 0, dtMemo, dtMemo},
      {liteNumeric, 4, 0, dtString, kNoRule},
      // Unknown columns.
      {liteUnknown, -1, -1, dtBool, dtUInt16},
      {liteUnknown, -1, -1, dtString, dtMemo},
      {liteUnknown, -1, -1, dtInt8, dtInt32},
      {liteUnknown, -1, -1, dtUInt64, dtInt64},
      {liteUnknown, -1, -1, dtExtended, dtExtended},
      {liteUnknown, -1, -1, dtVectorFloat32, dtVectorFloat32},
      {liteUnknown, -1, -1, dtGuid, kNoRule},
      // Others.
      {liteBinary, 16, 0, dtBlob, dtBlob},
      {liteVarBinary, 16, 0, dtBytes, kNoRule},
      {liteGuid, -1, -1, dtWideString, dtGuid},
      {liteDate, -1, -1, dtDateTime, dtDateTime},
      {liteDateTime, -1, -1, dtDate, dtDate},
      {liteDateTime, -1, -1, dtDateTime, kNoRule},
      {liteTimestamp, -1, -1, dtFloat, dtFloat},
      {liteTimestampTZ, -1, -1, dtExtended, dtExtended},
      {liteTimestampTZ, -1, -1, dtBlob, dtBlob},
      {liteBigInt, -1, -1, dtCurrency, dtFloat},
      {liteAutoInc, -1, -1, dtWideMemo, dtWideMemo},
      // No rules at all.
      {liteReal, -1, -1, dtFloat, kNoRule},
      {liteFloat, -1, -1, dtString, kNoRule},
      {liteDouble, -1, -1, dtSingle, kNoRule},
      {liteMoney, -1, -1, dtCurrency, kNoRule},
      {liteBool, -1, -1, dtBool, kNoRule},
      {liteBit, -1, -1, dtBool, kNoRule},
      {liteVector, 3, -1, dtVectorFloat32, kNoRule},
  };
  ExpectFetchRules(LiteConverterManager(), kCases);
}

// The stored type is the signed type of the wider of the column and request widths. For example,
// TinyInt (1) requested as UInt32 (4) gives kSigned[4] = dtInt32, and BigInt (8) requested as Int8
// gives dtInt64. An unsigned request thus never yields unsigned storage.
TEST(LiteTypeMap, IntegersAreNeverStoredNarrowerThanTheirWidth) {
  const struct {
    uint16_t db;
    int width;
  } kTypes[] = {{liteTinyInt, 1}, {liteInt2, 2},   {liteSmallInt, 2}, {liteInteger, 4},
                {liteInt, 4},     {liteMediumInt, 4}, {liteAutoInc, 4}, {liteBigInt, 8},
                {liteUnsignedBigInt, 8}, {liteInt8, 8}, {liteInt64, 8}};
  const struct {
    DataType requested;
    int width;
  } kRequests[] = {{dtInt8, 1},  {dtUInt8, 1},  {dtInt16, 2}, {dtUInt16, 2},
                   {dtInt32, 4}, {dtUInt32, 4}, {dtInt64, 8}, {dtUInt64, 8}};
  // Indexed by width in bytes. The zero slots are never read, because the larger of two widths
  // from {1, 2, 4, 8} is always one of those.
  const DataType kSigned[] = {0, dtInt8, dtInt16, 0, dtInt32, 0, 0, 0, dtInt64};
  const TLiteConverterManager& m = LiteConverterManager();
  for (const auto& t : kTypes)
    for (const auto& r : kRequests)
      EXPECT_EQ(StoredType(m, t.db, -1, -1, r.requested), kSigned[std::max(t.width, r.width)])
          << t.db << " as " << r.requested;
}

TEST(LiteTypeMap, RegistryAndRules) {
  TLiteConverterManager& m = LiteConverterManager();
  // The provider code matches the [600, 700) range that CatalogueEntries filters on.
  EXPECT_EQ(m.GetDBProvider(), 600);
  const struct {
    DataType source;
    TConvertFunction forward;
    TConvertFunction backward;
  } kPairs[] = {
      {dtInt32, TLiteDataConverters::Int32ToDateTime, TLiteDataConverters::DateTimeToInt32},
      {dtInt64, TLiteDataConverters::Int64ToDateTime, TLiteDataConverters::DateTimeToInt64},
      {dtFloat, TLiteDataConverters::FloatToDateTime, TLiteDataConverters::DateTimeToFloat},
  };
  // Each of Int32, Int64 and Float must have a pair to DateTime with both directions set and no
  // length converter. ASSERT_NE stops before a null pointer is dereferenced.
  for (const auto& p : kPairs) {
    const TOnDemandConverter* pair = m.GetOnDemandConverter(p.source, dtDateTime);
    ASSERT_NE(pair, nullptr) << p.source;
    EXPECT_EQ(pair->ForwardConverter, p.forward);
    EXPECT_EQ(pair->BackwardConverter, p.backward);
    EXPECT_EQ(pair->LengthConverter, nullptr);
  }
  // Every rule is registered once; a second registration is refused.
  TLiteConverterManager fresh;
  // A freshly built manager already holds the full registry, which the equal count below confirms.
  // Re-adding the Text-to-Memo fetch rule or the Int32-to-DateTime pair therefore fails with the
  // list's duplicate error.
  EXPECT_EQ(MessageOf([&] { fresh.AddFetchConverter(liteText, dtMemo); }), "List does not allow duplicates");
  EXPECT_EQ(MessageOf([&] {
              fresh.AddOnDemandConverter(dtInt32, dtDateTime, TLiteDataConverters::Int32ToDateTime, nullptr,
                                         nullptr, nullptr);
            }),
            "List does not allow duplicates");
  // The two refused additions leave the fresh manager's count unchanged and equal to the shared
  // manager's.
  EXPECT_EQ(fresh.FetchConverters().Count(), m.FetchConverters().Count());

  // TLiteMapRules binds to the shared manager by address, so rules it adds use the same
  // converters.
  TLiteMapRules rules;
  EXPECT_EQ(&rules.GetConverterManager(), &m);
  EXPECT_NE(rules.AddRule("", liteChar, 1, 10, -1, -1, dtWideString, -1, -1, false, ""), nullptr);
}

// MapTypeCode gives the fraction digits used when a vector is printed: 2 for Float16, 5 for
// Float32, and 0 for the other codes tested.
TEST(LiteTypeMap, VectorFractionDigits) {
  EXPECT_EQ(TLiteVector::MapTypeCode(dtVectorFloat16), 2);
  EXPECT_EQ(TLiteVector::MapTypeCode(dtVectorFloat32), 5);
  for (DataType code : {dtUnknown, dtVectorFloat64, dtVectorInt8, dtSparseVectorFloat32})
    EXPECT_EQ(TLiteVector::MapTypeCode(code), 0) << code;

  Ref<TLiteVector> v = TCRVector::Create<TLiteVector>(dtVectorFloat32, 2);
  EXPECT_EQ(v->FloatDecimals, 5);
  // With FloatDecimals 5, each element is printed with five fraction digits, so 1.5 becomes
  // 1.50000 and -2 becomes -2.00000.
  v->SetAsString("[1.5,-2]");
  EXPECT_EQ(v->GetAsString(), "[1.50000,-2.00000]");
  Ref<TLiteVector> copy = TCRVector::Create<TLiteVector>(dtVectorFloat32, 2);
  // Assign copies the elements, so Compare reports 0 for the copy.
  copy->Assign(*v);
  EXPECT_EQ(copy->Compare(*v), 0);
  // A plain TCRVector of the same element type and count still fails comparison with "Invalid
  // compare type", since Compare needs the other side to be a TLiteVector.
  Ref<TCRVector> base = TCRVector::Create(dtVectorFloat32, 2);
  EXPECT_EQ(MessageOf([&] { v->Compare(*base); }), "Invalid compare type");
}

}  // namespace
}  // namespace zbx
