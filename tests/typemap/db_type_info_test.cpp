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

// Engines register their codes at start-up and the mapping rules look them up later:
// both reach the one catalogue that start-up created.
TEST(DBTypeInfos, GlobalCatalogueIsOneSharedObjectAfterStartUp) {
  constexpr uint16_t kCode = 0xFFF0;  // a code no engine uses
  TDBTypeInfos& global = DBTypeInfos();
  EXPECT_EQ(&global, &DBTypeInfos());
  ASSERT_EQ(global.Find(kCode), nullptr);
  const int32_t before = global.Count();
  global.Add(kCode, "Probe", true, true);
  DBTypeInfos().Add(kCode, "Again", false, false);  // first registration stands
  EXPECT_EQ(DBTypeInfos().Count(), before + 1);
  const TDBTypeInfo* probe = DBTypeInfos().Find(kCode);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->Name, "Probe");
  EXPECT_TRUE(probe->HasScale);
}

}  // namespace
}  // namespace zbx
