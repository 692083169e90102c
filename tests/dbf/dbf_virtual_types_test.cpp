/*
 * Tests check how the DBF connection's SQLite types turn values into text: memo blobs, ANSI and
 * Unicode strings and a double, each with prUseUnicode off and on. They also check that a shared
 * object other than a memo, or no object at all, fails with "Cannot convert type". A second test
 * registers two zero-argument SQL functions that return shared objects. A SELECT on the memo gets
 * its text, and one on the other object gets an error.
 */
#include "dbf/dbf_virtual_types.h"

#include <gtest/gtest.h>

#include "dbf/dbf_lite_connection.h"
#include "error_message.h"
#include "foundation/blob.h"
#include "foundation/cr_shared_object.h"

namespace zbx {
namespace {

TEST(DBFVirtualTypes, TextsReachSQLiteWithoutReencoding) {
  // Bytes FF 41 are no UTF-8: kept as 8-bit text, replaced on the way through UTF-16.
  const std::string bytes = "\xFF" "A";
  Ref<TBlob> memo = MakeShared<TBlob>();
  memo->SetAsString(bytes);
  Ref<TBlob> wideMemo = MakeShared<TBlob>(true);
  wideMemo->SetAsWideString(u"\u00e9t\u00e9");
  struct Case {
    Variant value;
    const char* eightBit;
    const char* unicode;
  };
  // Only the 8-bit inputs differ between the two columns; the wide memo, the Unicode string and
  // the double give the same text either way.
  const Case cases[] = {
      {Variant::FromSharedObject(memo.Get()), "\xFF" "A", "\xEF\xBF\xBD" "A"},
      {Variant::FromSharedObject(wideMemo.Get()), "\u00e9t\u00e9", "\u00e9t\u00e9"},
      {Variant::FromAnsiString(bytes), "\xFF" "A", "\xEF\xBF\xBD" "A"},
      {Variant::FromUnicodeString(u"\u0436"), "\u0436", "\u0436"},
      {Variant::FromDouble(2.5), "2.5", "2.5"},
  };
  for (const bool useUnicode : {false, true}) {
    auto connection = testing::MakeDBFLiteConnection();
    connection->SetProp(prUseUnicode, Variant::FromBoolean(useUnicode));
    TSQLiteTypes& types = connection->GetTypes();
    // Makes sure the cases exercise TDBFVirtualTypes rather than some other TSQLiteTypes.
    ASSERT_NE(dynamic_cast<TDBFVirtualTypes*>(&types), nullptr);
    for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(types.ValueToText(cases[i].value), useUnicode ? cases[i].unicode : cases[i].eightBit)
          << "case " << i << ", unicode " << useUnicode;
    // Another object, and a shared-object value holding none, are no memo.
    Ref<TCRSharedObject> other = MakeShared<TCRSharedObject>();
    for (TSharedObject* object : {static_cast<TSharedObject*>(other.Get()), static_cast<TSharedObject*>(nullptr)})
      EXPECT_EQ(MessageOf([&] { types.ValueToText(Variant::FromSharedObject(object)); }), "Cannot convert type");
  }
}

TEST(DBFVirtualTypes, MemoTextAsAFunctionResult) {
  auto connection = testing::MakeDBFLiteConnection();
  connection->Connect("");
  Ref<TBlob> memo = MakeShared<TBlob>();
  memo->SetAsString("line one\r\nline two");
  Ref<TCRSharedObject> other = MakeShared<TCRSharedObject>();
  TSQLiteFunctionManager& functions = connection->GetFunctionManager();
  // Both lambdas capture memo and other by reference, so those objects must outlive the SELECTs
  // below.
  functions.RegisterFunction("MEMO", 0, [&](TLiteFunctionArgs, Variant& result) {
    result = Variant::FromSharedObject(memo.Get());
  });
  functions.RegisterFunction("OBJECT", 0, [&](TLiteFunctionArgs, Variant& result) {
    result = Variant::FromSharedObject(other.Get());
  });
  sqlite3* db = connection->GetDatabaseHandle();
  // The CR LF inside the memo comes back unchanged.
  EXPECT_EQ(testing::Evaluate(db, "SELECT MEMO()"), "text:line one\r\nline two");
  EXPECT_EQ(testing::Evaluate(db, "SELECT OBJECT()"), "error:Cannot convert type");
}

}  // namespace
}  // namespace zbx
