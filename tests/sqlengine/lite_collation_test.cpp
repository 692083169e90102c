#include "sqlengine/lite_collation.h"

#include <gtest/gtest.h>

#include "error_message.h"
#include "lite_test_support.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {
namespace {

using testing::MakeLiteConnection;
using testing::OpenLiteConnection;
using testing::QueryText;

TEST(LiteCollation, UniNoCaseCompare) {
  struct Case {
    std::u16string_view a, b;
    int32_t order;
  };
  const Case cases[] = {
      {u"abc", u"ABC", 0},
      {u"a", u"AB", -1},
      {u"AB", u"a", 1},
      {u"\u00e9", u"\u00c9", 0},
      {u"\u0436\u0443\u043a", u"\u0416\u0423\u041a", 0},
      {u"Stra\u00dfe", u"STRA\u00dfE", 0},
      {u"\U00010428", u"\U00010400", 0},  // Deseret, beyond the BMP
      {u"b", u"A", 1},
      {u"", u"", 0},
      {u"", u"a", -1},
      {u"a\u00e9", u"a\u00ea", -1},
      {u"_", u"a", 1},  // "a" compares as "A" (0x41), before "_" (0x5F)
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(UniNoCaseCompare(cases[i].a, cases[i].b), cases[i].order) << i;
}

TEST(LiteCollation, UniNoCaseInSQL) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL("CREATE TABLE t(s)");
  connection->ExecuteSQL("INSERT INTO t VALUES ('b'), ('AB'), ('a'), ('\u00c9'), ('\u00e9'), ('B')");
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(s, ' ') FROM (SELECT s FROM t ORDER BY s COLLATE UniNoCase, s)"),
            "a AB B b \u00c9 \u00e9");
  // SQL finds the collation in any letter case; the manager's list does not.
  EXPECT_EQ(QueryText(*connection, "SELECT 'abc' = 'ABC' COLLATE uninocase"), "1");
  TSQLiteCollationManager& collations = connection->GetCollationManager();
  EXPECT_NE(collations.FindCollation("UniNoCase"), nullptr);
  EXPECT_EQ(collations.FindCollation("uninocase"), nullptr);
  collations.UnRegisterCollation("uninocase");
  EXPECT_EQ(collations.Collations.Count(), 1);
}

TEST(LiteCollation, RegisteringAgainReplaces) {
  auto connection = OpenLiteConnection();
  TSQLiteCollationManager& collations = connection->GetCollationManager();
  collations.RegisterCollation("REV", [](std::string_view a, std::string_view b) { return a.compare(b); });
  collations.RegisterCollation("REV", [](std::string_view a, std::string_view b) { return b.compare(a); });
  EXPECT_EQ(collations.Collations.Count(), 2);  // UniNoCase and REV
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(v, '') FROM (SELECT column1 AS v FROM (VALUES ('a'), ('c'), "
                                   "('b')) ORDER BY v COLLATE REV)"),
            "cba");
  // A comparison that fails answers the order of the bytes.
  collations.RegisterCollation("FAILS", [](std::string_view, std::string_view) -> int32_t { throw Exception("no"); });
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(v, '') FROM (SELECT column1 AS v FROM (VALUES ('b'), ('ab'), "
                                   "('a')) ORDER BY v COLLATE FAILS)"),
            "aabb");
}

// SQLite refuses to replace or remove a collation while a statement of the database runs. The
// caller is told (ESQLiteError, SQLITE_BUSY) and the collation in place stays, in SQLite and in the
// list; before, the new one was listed while later statements sorted by the old one, and a removed
// one went on sorting.
TEST(LiteCollation, ChangesRefusedWhileAStatementRunsAreReported) {
  auto connection = OpenLiteConnection();
  TSQLiteCollationManager& collations = connection->GetCollationManager();
  const auto forward = [](std::string_view a, std::string_view b) { return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1); };
  const auto backward = [&](std::string_view a, std::string_view b) { return forward(b, a); };
  collations.RegisterCollation("ORD", forward);
  const std::string sorted =
      "SELECT group_concat(v, '') FROM (SELECT column1 AS v FROM (VALUES ('a'), ('c'), ('b')) ORDER BY v COLLATE ORD)";
  sqlite3_stmt* running = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(connection->GetDatabaseHandle(), "SELECT 1 UNION ALL SELECT 2", -1, &running, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
  const std::string busy = "unable to delete/modify collation sequence due to active statements: ";
  try {
    collations.RegisterCollation("ORD", backward);
    FAIL() << "the refused registration was not reported";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_BUSY);
    EXPECT_EQ(e.Message(), busy + "ORD");
  }
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { collations.UnRegisterCollation("ORD"); }), busy + "ORD");
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { collations.UnRegisterAllCollations(); }), busy + "ORD, UniNoCase");
  EXPECT_EQ(collations.Collations.Count(), 2);
  sqlite3_finalize(running);
  EXPECT_EQ(QueryText(*connection, sorted), "abc");
  // With no statement running the changes take effect.
  collations.RegisterCollation("ORD", backward);
  EXPECT_EQ(collations.Collations.Count(), 2);
  EXPECT_EQ(QueryText(*connection, sorted), "cba");
  collations.UnRegisterCollation("ORD");
  EXPECT_EQ(QueryText(*connection, sorted), "no such collation sequence: ORD");
}

TEST(LiteCollation, TextsAsTheTextRuleGivesThem) {
  for (const bool ansi : {false, true}) {
    auto connection = MakeLiteConnection();
    connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
    connection->SetProp(prAnsiTexts, Variant::FromBoolean(ansi));
    connection->Connect("");
    std::string first;
    connection->GetCollationManager().RegisterCollation("SEE", [&](std::string_view a, std::string_view) {
      first = a;
      return 0;
    });
    QueryText(*connection, "SELECT CAST(x'FF41' AS TEXT) = 'x' COLLATE SEE");
    EXPECT_EQ(first, ansi ? std::string("\xFF" "A") : std::string("\xEF\xBF\xBD" "A")) << ansi;
  }
  // In UTF-16 mode a text of odd byte length loses its last byte.
  auto connection = OpenLiteConnection();
  TLiteWideCollationDesc desc(*connection, "W", [](std::u16string_view a, std::u16string_view b) {
    return static_cast<int32_t>(a.size()) * 10 + static_cast<int32_t>(b.size());
  });
  const char16_t units[] = u"ab";
  EXPECT_EQ(desc.Compare(3, units, 4, units), 12);
}

TEST(LiteCollation, ManagerOfAClosedConnection) {
  auto connection = OpenLiteConnection();
  TSQLiteCollationManager& collations = connection->GetCollationManager();
  collations.RegisterCollation("MINE", [](std::string_view a, std::string_view b) { return a.compare(b); });
  connection->Disconnect();
  collations.UnRegisterCollation("MINE");
  EXPECT_EQ(collations.FindCollation("MINE"), nullptr);
  // Reconnecting brings "UniNoCase" back.
  connection->Connect("");
  EXPECT_EQ(QueryText(*connection, "SELECT 'x' = 'X' COLLATE UniNoCase"), "1");
  EXPECT_EQ(collations.Collations.Count(), 1);
}

}  // namespace
}  // namespace zbx
