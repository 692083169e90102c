#include "typemap/db_type_info.h"

#include <gtest/gtest.h>

namespace zbx {
namespace {

TEST(DBTypeInfos, AddFindAndFirstRegistrationWins) {
  TDBTypeInfos infos;
  EXPECT_EQ(infos.Find(0), nullptr);
  infos.Add(501, "Char", true, false);
  infos.Add(502, "Memo", false, false);
  infos.Add(501, "Other", false, true);  // ignored: the code is taken
  ASSERT_EQ(infos.Count(), 2);
  EXPECT_EQ(infos.Items(0)->DBType, 501);
  EXPECT_EQ(infos.Items(1)->Name, "Memo");
  TDBTypeInfo* ch = infos.Find(501);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->Name, "Char");
  EXPECT_TRUE(ch->HasLength);
  EXPECT_FALSE(ch->HasScale);
  EXPECT_EQ(infos.Find(503), nullptr);
  EXPECT_EQ(infos.Find(0), nullptr);
  EXPECT_ANY_THROW(infos.Items(2));
}

TEST(DBTypeInfos, GlobalCatalogueExistsAfterStartUp) {
  TDBTypeInfos& global = DBTypeInfos();
  EXPECT_EQ(global.Find(0), nullptr);
}

}  // namespace
}  // namespace zbx
