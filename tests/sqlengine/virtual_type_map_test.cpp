/*
 * Checks the type registry returned by VirtualConverterManager(): name lookup, storage-class
 * mapping, conversion between DB type codes and DataType in both directions, the DBTypeInfos
 * catalogue entries in 5000..5040, and the fetch rules. Every test reads the same shared object.
 * The registry is also reached through a TLiteConverterManager reference and through
 * TVirtualMapRules, and both must lead back to that same object.
 */
#include "sqlengine/virtual_type_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_message.h"
#include "fetch_rule_cases.h"
#include "typemap/db_type_info.h"

namespace zbx {
namespace {

// The table mixes exact names, aliases (FLOAT and DOUBLE both give 5016, MONEY and CURRENCY both
// give 5018) and names with no match. "integer" gives 5000 where "INTEGER" gives 5010. "TABLE",
// "", "VARCHAR(10)" and "TEXT" followed by a NUL byte all fall back to 5000, the code
// GetDBProvider reports.
TEST(VirtualTypeMap, TypeNames) {
  const struct {
    std::string name;
    uint16_t code;
  } kCases[] = {
      {"EXTVARCHAR", 5002}, {"VARCHAR", 5001}, {"WVARCHAR", 5003}, {"EXTWVARCHAR", 5004},
      {"CHAR", 5005},       {"WCHAR", 5006},   {"INTEGER", 5010},  {"INT", 5000},
      {"integer", 5000},    {"TEXT", 5032},    {"WTEXT", 5033},    {"REAL", 5015},
      {"FLOAT", 5016},      {"DOUBLE", 5016},  {"MONEY", 5018},    {"CURRENCY", 5018},
      {"BIGINT", 5013},     {"UBIGINT", 5014}, {"BOOLEAN", 5027},  {"TIMESTAMPOFFSET", 5026},
      {"NUMERIC", 5019},    {"ATABLE", 5036},  {"TABLE", 5000},    {"XML", 5039},
      {"", 5000},           {"VARCHAR(10)", 5000}, {std::string("TEXT\0", 5), 5000},
  };
  const TVirtualConverterManager& m = VirtualConverterManager();
  for (const auto& c : kCases) {
    // The flag changes nothing for these names: each one must give the same code with false and
    // with true.
    EXPECT_EQ(m.GetDBTypeByName(c.name, false), c.code) << c.name;
    EXPECT_EQ(m.GetDBTypeByName(c.name, true), c.code) << c.name;
  }
  // Through the SQLite registry's interface.
  const TLiteConverterManager& asLite = m;
  // Through the SQLite registry's reference the lookup still answers this registry's 5032 and
  // provider 5000.
  EXPECT_EQ(asLite.GetDBTypeByName("TEXT", false), 5032);
  EXPECT_EQ(asLite.GetDBProvider(), 5000);
}

TEST(VirtualTypeMap, StorageClasses) {
  const TVirtualConverterManager& m = VirtualConverterManager();
  // SQL types 1 to 5 index this array at sqlType - 1, so sqlType 3 expects 5001.
  const uint16_t kExpected[] = {5013, 5016, 5001, 5031, 5040};
  for (int32_t sqlType = 1; sqlType <= 5; ++sqlType) {
    EXPECT_EQ(m.GetDBType(sqlType, false), kExpected[sqlType - 1]);
    EXPECT_EQ(m.GetDBType(sqlType, true), kExpected[sqlType - 1]);
  }
  // Values just outside 1..5 throw, and the message ends with the rejected number, e.g. "Invalid
  // SQLType: 6".
  for (int32_t sqlType : {0, 6})
    EXPECT_EQ(MessageOf([&] { m.GetDBType(sqlType, false); }),
              "Internal error in TVirtualConverterManager.GetDBType.\r\nInvalid SQLType: " +
                  std::to_string(sqlType));
}

// Each pair must round-trip from code to DataType and back to the same code. 5038 and 5039 pair
// with the raw DataType values 40 and 41.
TEST(VirtualTypeMap, DataTypesBothWays) {
  const struct {
    uint16_t code;
    DataType dataType;
  } kPairs[] = {
      {5001, dtString},       {5002, dtExtString},   {5003, dtWideString},  {5004, dtExtWideString},
      {5007, dtInt8},         {5008, dtUInt8},       {5009, dtInt16},       {5010, dtInt32},
      {5011, dtUInt16},       {5012, dtUInt32},      {5013, dtInt64},       {5014, dtUInt64},
      {5015, dtSingle},       {5016, dtFloat},       {5017, dtExtended},    {5018, dtCurrency},
      {5020, dtBCD},          {5021, dtFmtBCD},      {5022, dtDate},        {5023, dtTime},
      {5024, dtDateTime},     {5025, dtSQLTimeStamp}, {5026, dtSQLTimeStampOffset}, {5027, dtBool},
      {5028, dtBytes},        {5029, dtVarBytes},    {5030, dtExtVarBytes}, {5031, dtBlob},
      {5032, dtMemo},         {5033, dtWideMemo},    {5034, dtReserved35},  {5035, dtReserved37},
      {5036, dtReserved38},   {5037, dtGuid},        {5038, 40},            {5039, 41},
  };
  for (const auto& p : kPairs) {
    EXPECT_EQ(TVirtualConverterManager::DBTypeToDataType(p.code), p.dataType) << p.code;
    EXPECT_EQ(TVirtualConverterManager::DataTypeToDBType(p.dataType), p.code) << p.dataType;
  }
  // Fixed-width character types map one way only.
  EXPECT_EQ(TVirtualConverterManager::DBTypeToDataType(5005), dtString);
  EXPECT_EQ(TVirtualConverterManager::DBTypeToDataType(5006), dtWideString);
  // 5005 and 5006 read as dtString and dtWideString, yet by kPairs those map back to 5001 and
  // 5003. Only dtFixedChar and dtFixedWideChar produce 5005 and 5006.
  EXPECT_EQ(TVirtualConverterManager::DataTypeToDBType(dtFixedChar), 5005);
  EXPECT_EQ(TVirtualConverterManager::DataTypeToDBType(dtFixedWideChar), 5006);
  // Codes outside 5001..5039, 5000 itself and the gap at 5019 (the NUMERIC name's code) give
  // dtUnknown.
  for (uint16_t code : {0, 4999, 5000, 5019, 5040, 5041, 65535})
    EXPECT_EQ(TVirtualConverterManager::DBTypeToDataType(code), dtUnknown) << code;
  // DataTypes without a code fall back to 5000, and so does 9999, a value beyond every named
  // member.
  for (DataType dataType : {dtUnknown, dtBytesByRef, dtVariant, dtReserved36, dtVectorFloat32, dtInternal251,
                            dtInternal252, DataType{9999}})
    EXPECT_EQ(TVirtualConverterManager::DataTypeToDBType(dataType), 5000) << dataType;
}

TEST(VirtualTypeMap, CatalogueEntries) {
  std::vector<const TDBTypeInfo*> entries;
  // Entries are kept in catalogue order, so the comparison below checks order as well as presence.
  for (int32_t i = 0; i < DBTypeInfos().Count(); ++i) {
    const TDBTypeInfo* info = DBTypeInfos().Items(i);
    if (info->DBType >= 5000 && info->DBType <= 5040) entries.push_back(info);
  }
  // 5001, 5003 and then 5005 through 5039 make 37 entries; 5000, 5002, 5004 and 5040 must have
  // none.
  std::vector<uint16_t> expected{5001, 5003};
  for (uint16_t code = 5005; code <= 5039; ++code) expected.push_back(code);
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]->DBType, expected[i]);
    // No entry in the range may carry a scale.
    EXPECT_FALSE(entries[i]->HasScale);
  }
  // String and Array take a length; Memo does not.
  EXPECT_EQ(DBTypeInfos().Find(5001)->Name, "String");
  EXPECT_TRUE(DBTypeInfos().Find(5001)->HasLength);
  EXPECT_EQ(DBTypeInfos().Find(5032)->Name, "Memo");
  EXPECT_FALSE(DBTypeInfos().Find(5032)->HasLength);
  EXPECT_EQ(DBTypeInfos().Find(5035)->Name, "Array");
  EXPECT_TRUE(DBTypeInfos().Find(5035)->HasLength);
  EXPECT_EQ(DBTypeInfos().Find(5039)->Name, "XML");
}

TEST(VirtualTypeMap, FetchRules) {
  // The rows pair vdbString at 65535 and 65536, and vdbNumeric at scale 0 and scale 3, which pins
  // where the expected DataType changes.
  const FetchRuleCase kCases[] = {
      {vdbString, 65536, -1, dtFixedChar, dtMemo},
      {vdbString, 65535, -1, dtFixedChar, dtString},
      {vdbWideChar, 70000, -1, dtWideString, dtWideMemo},
      {vdbWideMemo, -1, -1, dtWideString, dtMemo},
      {vdbMemo, -1, -1, dtWideMemo, dtWideMemo},
      {vdbTinyInt, -1, -1, dtUInt8, dtInt8},
      {vdbWord, -1, -1, dtInt8, dtInt16},
      {vdbLongWord, -1, -1, dtInt16, dtInt32},
      {vdbUInt64, -1, -1, dtInt32, dtInt64},
      {vdbInteger, -1, -1, dtCurrency, dtFloat},
      {vdbSingle, -1, -1, dtCurrency, dtFloat},
      {vdbSingle, -1, -1, dtSingle, kNoRule},
      {vdbFloat, -1, -1, dtSingle, dtFloat},
      {vdbExtended, -1, -1, dtCurrency, dtExtended},
      {vdbCurrency, -1, -1, dtSingle, dtSingle},
      {vdbCurrency, -1, -1, dtWideMemo, dtWideMemo},
      {vdbNumeric, 4, 0, dtInt8, dtInt16},
      {vdbNumeric, 12, 0, dtUInt32, dtInt64},
      {vdbNumeric, 12, 3, dtBCD, dtBCD},
      {vdbNumeric, 12, 3, dtString, dtString},
      {vdbDateTime, -1, -1, dtDate, dtDateTime},
      {vdbTimestamp, -1, -1, dtTime, dtSQLTimeStamp},
      {vdbDate, -1, -1, dtWideString, dtWideString},
      {vdbNull, -1, -1, dtBool, dtUInt16},
      {vdbNull, -1, -1, dtWideString, dtWideMemo},
      {vdbNull, -1, -1, dtVectorFloat32, kNoRule},
      // Types without rules.
      {vdbExtString, -1, -1, dtString, kNoRule},
      {vdbBCD, -1, -1, dtBCD, kNoRule},
      {vdbBoolean, -1, -1, dtBool, kNoRule},
      {vdbBlob, -1, -1, dtBlob, kNoRule},
      {vdbXML, -1, -1, dtMemo, kNoRule},
      // The SQLite rules stay available.
      {liteNumeric, 4, 0, dtInt8, dtInt16},
      {liteText, -1, -1, dtVectorFloat16, dtVectorFloat16},
  };
  // ExpectFetchRules checks every case against the shared registry.
  ExpectFetchRules(VirtualConverterManager(), kCases);
  ASSERT_NE(VirtualConverterManager().GetOnDemandConverter(dtInt64, dtDateTime), nullptr);
  // The virtual registry must hold more fetch converters than the SQLite one, since the SQLite
  // rules stay available beside its own.
  EXPECT_GT(VirtualConverterManager().FetchConverters().Count(), LiteConverterManager().FetchConverters().Count());

  // A fresh TVirtualMapRules hands out the shared registry itself, as the address comparison
  // shows, not an object of its own.
  TVirtualMapRules rules;
  EXPECT_EQ(&rules.GetConverterManager(), &VirtualConverterManager());
  EXPECT_EQ(rules.GetConverterManager().GetDBProvider(), 5000);
}

}  // namespace
}  // namespace zbx
