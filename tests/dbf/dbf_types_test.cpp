/*
 * Checks that the shared type catalogue registers the DBF codes 501 to 552 in one fixed order,
 * each with its name and whether it takes a length and a scale, and that the DBF converter manager
 * reports provider 2500 and holds as many on-demand converters as a fresh base manager.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/dbf_types.h"
#include "typemap/db_type_info.h"

using namespace zbx;

TEST(DBFTypes, CatalogueInItsOrder) {
  struct Row {
    uint16_t code;
    std::string name;
    bool hasLength, hasScale;
  };
  const std::vector<Row> expected = {
      {501, "Char", true, false},     {513, "VarChar", true, false},  {502, "Memo", false, false},
      {552, "Autoincrement", false, false}, {507, "Logical", false, false}, {510, "Integer", false, false},
      {508, "Float", false, false},   {509, "Double", false, false},  {551, "Currency", false, false},
      {503, "Numeric", true, true},   {504, "Date", false, false},    {505, "Time", false, false},
      {512, "VarBinary", true, false}, {511, "Blob", false, false},
  };
  std::vector<Row> registered;
  // Keeps catalogue order and drops codes outside 501..552, so the loop below also checks the
  // order; 506 lies inside the range yet must not be registered.
  for (int32_t i = 0; i < DBTypeInfos().Count(); ++i) {
    const TDBTypeInfo* info = DBTypeInfos().Items(i);
    if (info->DBType >= 501 && info->DBType <= 552)
      registered.push_back({info->DBType, info->Name, info->HasLength, info->HasScale});
  }
  // Stops here on a size mismatch, before registered[i] could be read past its end.
  ASSERT_EQ(registered.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(registered[i].code, expected[i].code) << i;
    EXPECT_EQ(registered[i].name, expected[i].name) << i;
    EXPECT_EQ(registered[i].hasLength, expected[i].hasLength) << expected[i].name;
    EXPECT_EQ(registered[i].hasScale, expected[i].hasScale) << expected[i].name;
  }
  // Looks the entry up by constant, not by position in the catalogue.
  const TDBTypeInfo* numeric = DBTypeInfos().Find(dbNumeric);
  ASSERT_NE(numeric, nullptr);
  EXPECT_EQ(numeric->Name, "Numeric");
  EXPECT_TRUE(numeric->HasLength && numeric->HasScale);
  EXPECT_EQ(DBTypeInfos().Find(506), nullptr);
}

TEST(DBFTypes, ConverterRegistry) {
  TDBFConverterManager& manager = DBFConverterManager();
  EXPECT_EQ(manager.GetDBProvider(), 2500);
  // It carries the whole matrix of its base.
  TConverterManager base;
  EXPECT_GT(base.OnDemandConverters().Count(), 0);
  // Only the counts are compared, not the converters themselves.
  EXPECT_EQ(manager.OnDemandConverters().Count(), base.OnDemandConverters().Count());
}
