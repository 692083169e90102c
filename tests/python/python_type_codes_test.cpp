/*
 * Tests FindDbTypeNames against the DBTypeInfos catalogue: known codes come back with their names
 * in the order asked, an empty request gives an empty result, and any code not in the catalogue
 * throws an error whose message names that code.
 */
#include "python/python_type_codes.h"

#include <gtest/gtest.h>

#include "dbf/dbf_types.h"
#include "error_message.h"
#include "typemap/db_type_info.h"

namespace zbx {
namespace {

TEST(PythonTypeCodes, NamesAsRegisteredInOrder) {
  // The result keeps the order of the request.
  const std::vector<TPythonDbTypeName> names = FindDbTypeNames(DBTypeInfos(), {dbChar, dbVarChar, dbMemo});
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].Code, dbChar);
  EXPECT_EQ(names[0].Name, "Char");
  EXPECT_EQ(names[1].Code, dbVarChar);
  EXPECT_EQ(names[1].Name, "VarChar");
  EXPECT_EQ(names[2].Code, dbMemo);
  EXPECT_EQ(names[2].Name, "Memo");
  EXPECT_TRUE(FindDbTypeNames(DBTypeInfos(), {}).empty());
}

// A code outside the catalogue is an error, never a group that silently loses it.
TEST(PythonTypeCodes, UnknownCodeRaises) {
  const struct {
    int32_t code;
    const char* message;
  } cases[] = {
      {506, "cannot find type info for 506"},
      {-1, "cannot find type info for -1"},
      {65536 + dbChar, "cannot find type info for 66037"},
  };
  // MessageOf runs the call and yields the thrown message; dbChar comes first, so a valid code
  // ahead of a bad one does not hide the error.
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf([&] { FindDbTypeNames(DBTypeInfos(), {dbChar, c.code}); }), c.message) << c.code;
}

}  // namespace
}  // namespace zbx
