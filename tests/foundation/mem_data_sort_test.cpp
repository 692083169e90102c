// Sorting the in-memory record list by IndexFieldNames.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/errors.h"
#include "mem_data_fixture.h"

namespace zbx::test {
namespace {

// Name, Qty, "First Name", "'Quoted'", DATE
MemTable MakeTable() {
  return MemTable({{"Name", dtExtString, 20},
                   {"Qty", dtInt32},
                   {"First Name", dtExtString, 20},
                   {"'Odd'", dtInt32},
                   {"DATE", dtInt32},
                   {"Odd", dtInt32}},
                  {
                      {S("bob"), I(2), S("x"), I(3), I(30), I(1)},
                      {S("Al"), I(1), S("y"), I(1), I(20), I(3)},
                      {S("cy"), N(), S("z"), I(2), I(10), I(2)},
                      {S("al"), I(2), S("w"), I(4), I(40), I(4)},
                      {S("Bob"), I(1), S("v"), I(5), I(50), I(5)},
                  });
}

std::vector<std::string> Sorted(MemTable& t, const std::string& spec, int32_t field = 0) {
  t.SetIndexFieldNames(spec);
  return t.Walk(field);
}

TEST(Sorting, Specifications) {
  struct Case {
    const char* spec;
    int32_t field;
    std::vector<std::string> values;
  } cases[] = {
      {"Name", 0, {"al", "Al", "bob", "Bob", "cy"}},
      {"Name BIN", 0, {"Al", "Bob", "al", "bob", "cy"}},
      {"Name DESC CIS", 0, {"cy", "bob", "Bob", "Al", "al"}},  // equal keys keep their order
      {"name desc", 0, {"cy", "Bob", "bob", "Al", "al"}},
      {"Qty;;Name,", 0, {"cy", "Al", "Bob", "al", "bob"}},  // null first
      {"Qty DESC, Name", 0, {"al", "bob", "Al", "Bob", "cy"}},  // null last descending
      {"[First Name]", 2, {"v", "w", "x", "y", "z"}},
      {"'Odd'", 3, {"1", "2", "3", "4", "5"}},  // a field called 'Odd' is found first
      {"\"Odd\"", 5, {"1", "2", "3", "4", "5"}},
      {"['Odd'] DESC", 3, {"5", "4", "3", "2", "1"}},
      {"[DATE]", 4, {"10", "20", "30", "40", "50"}},
      {"  Qty ASC CS ;  ", 1, {"null", "1", "1", "2", "2"}},
  };
  for (const Case& c : cases) {
    MemTable t = MakeTable();
    t.Open();
    EXPECT_EQ(Sorted(t, c.spec, c.field), c.values) << c.spec;
    EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4, 5})) << c.spec;
  }
}

TEST(Sorting, BadSpecificationsKeepTheOrder) {
  MemTable t = MakeTable();
  t.Open();
  t.SetIndexFieldNames("Qty");
  std::vector<std::string> before = t.Walk();
  for (const char* spec : {"Qty DESC ASC", "Qty CIS BIN", "Qty FOO", "Qty 5", "Qty = 1", "DATE", "(Qty)",
                           "Qty DESC DESC"}) {
    ExpectError([&] { t.SetIndexFieldNames(spec); }, "Invalid IndexFieldNames format!");
    EXPECT_EQ(t.Walk(), before) << spec;
  }
  ExpectError([&] { t.SetIndexFieldNames("Nope"); }, "Field Nope not found");
  ExpectError([&] { t.SetIndexFieldNames("'Nope'"); }, "Field Nope not found");
  ExpectError([&] { t.SetIndexFieldNames("Name, [No Such] DESC"); }, "Field No Such not found");
  EXPECT_EQ(t.Walk(), before);
}

TEST(Sorting, ClearingRestoresTheOriginalOrder) {
  MemTable t = MakeTable();
  t.Open();
  // Records inserted at the front first, so that stored numbers are not 1..n.
  t.SetToBegin();
  t.Insert({S("front"), I(9)});
  std::vector<std::string> original = t.Walk();
  t.SetIndexFieldNames("Name");
  t.SetIndexFieldNames("Qty DESC");  // a second sort keeps the first saved order
  t.Append({S("late"), I(0)});
  t.SetIndexFieldNames("");
  original.push_back("late");  // records added while sorted go last
  EXPECT_EQ(t.Walk(), original);
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(t.UnsortedSaved);
}

TEST(Sorting, ChangesMoveTheRecord) {
  MemTable t = MakeTable();
  t.Open();
  t.SetIndexFieldNames("Qty");  // cy(null) Al(1) Bob(1) bob(2) al(2)
  EXPECT_EQ(t.Walk(), Strs({"cy", "Al", "Bob", "bob", "al"}));
  ASSERT_TRUE(t.Locate(0, "cy"));
  t.Edit(1, I(2));  // moves up past the ones; stays before the equal keys
  EXPECT_EQ(t.Walk(), Strs({"Al", "Bob", "cy", "bob", "al"}));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  ASSERT_TRUE(t.Locate(0, "al"));
  t.Edit(1, I(1));  // moves down, after the other ones
  EXPECT_EQ(t.Walk(), Strs({"Al", "Bob", "al", "cy", "bob"}));
  ASSERT_TRUE(t.Locate(0, "bob"));
  t.Edit(1, N());
  EXPECT_EQ(t.Walk(), Strs({"bob", "Al", "Bob", "al", "cy"}));
  // Inserted records go to their place.
  t.Append({S("mid"), I(1)});
  t.SetToBegin();
  t.Insert({S("top"), I(7)});
  EXPECT_EQ(t.Walk(), Strs({"bob", "Al", "Bob", "al", "mid", "cy", "top"}));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(Sorting, CancelSortsRestoredRecords) {
  MemTable t = MakeTable();
  t.CachedUpdates = true;
  t.UpdateStatusFilter = 0x07;
  t.Open();
  t.SetIndexFieldNames("Name BIN");
  ASSERT_TRUE(t.Locate(0, "Al"));
  t.Edit(0, S("zed"));
  EXPECT_EQ(t.Walk(), Strs({"Bob", "al", "bob", "cy", "zed"}));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  t.CancelUpdates();
  EXPECT_EQ(t.Walk(), Strs({"Al", "Bob", "al", "bob", "cy"}));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST(Sorting, DeletingAnUpdatedRecordThatMovesBackKeepsTheNumbers) {
  MemTable t({{"K", dtInt32}}, {{I(10)}, {I(20)}, {I(30)}, {I(40)}, {I(50)}, {I(60)}});
  t.CachedUpdates = true;
  t.Open();
  t.SetUpdateStatusFilter(0x07);
  t.SetIndexFieldNames("K");
  ASSERT_TRUE(t.Locate(0, "10"));
  t.Edit(0, I(45));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  // The delete brings the old key back, which sorts the hidden record to the front.
  ASSERT_TRUE(t.Locate(0, "45"));
  t.DeleteRecord();
  EXPECT_EQ(t.Walk(), Strs({"20", "30", "40", "50", "60"}));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  t.SetRecordNo(1);
  EXPECT_EQ(t.Text(0), "20");
}

// An 8-bit key compares every byte, a 0 byte too, as a UTF-16 key compares every unit: 'a\0c'
// is not 'a' (the 8-bit comparison stopped at the 0 byte, so the three kept their order).
TEST(Sorting, EightBitKeysCompareThroughZeroBytes) {
  using namespace std::string_literals;
  const std::vector<std::string> texts = {"a\0c"s, "a\0b"s, "a"s, "A\0b"s};
  std::vector<Row> rows;
  for (size_t i = 0; i < texts.size(); ++i) rows.push_back({S(texts[i]), S(texts[i]), I(int32_t(i))});
  for (const char* options : {"", " CIS", " BIN"}) {
    SCOPED_TRACE(options);
    MemTable t({{"N", dtString, 8}, {"W", dtWideString, 8}, {"Id", dtInt32}}, rows);
    t.Open();
    const std::vector<std::string> byWide = Sorted(t, std::string("W") + options, 2);
    const std::vector<std::string> byBytes = Sorted(t, std::string("N") + options, 2);
    EXPECT_EQ(byBytes, byWide);
    // 'a' sorts before the texts that go on after their 0 byte ('a\0b', then 'a\0c').
    const auto at = [&](const char* id) { return std::find(byBytes.begin(), byBytes.end(), id) - byBytes.begin(); };
    EXPECT_LT(at("2"), at("1"));
    EXPECT_LT(at("1"), at("0"));
  }
}

TEST(Sorting, LongListsWithManyEqualKeys) {
  // One integer column is sorted by keys read once; two columns by the field
  // comparison. Both give the same order, equal keys in their earlier order.
  std::vector<Row> rows;
  for (int i = 0; i < 200000; ++i)
    rows.push_back({i % 11 == 0 ? N() : I((i * 7919) % 13 - 6), I(i)});
  MemTable a({{"K", dtInt16}, {"Id", dtInt32}}, rows);
  MemTable b({{"K", dtInt16}, {"Id", dtInt32}}, rows);
  a.Open();
  b.Open();
  a.SetIndexFieldNames("K DESC");
  b.SetIndexFieldNames("K DESC; K");
  EXPECT_EQ(a.Walk(1), b.Walk(1));
  a.SetToBegin();
  a.GetNextRecord(nullptr);
  EXPECT_EQ(a.Text(0), "6");
  a.SetToEnd();
  a.GetPriorRecord(nullptr);
  EXPECT_EQ(a.Text(0), "null");
  EXPECT_EQ(a.GetRecordNo(), 200000);
  a.SetIndexFieldNames("K");
  b.SetIndexFieldNames("K;K");
  EXPECT_EQ(a.Walk(1), b.Walk(1));
  EXPECT_EQ(a.Walk(0).front(), "null");
}

}  // namespace
}  // namespace zbx::test
