// Plans and constraint sets, the term test and its value conversions, key comparisons and the
// date text of constraint values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "error_message.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/sql_timestamp.h"
#include "foundation/variant_convert.h"
#include "memory_data_source.h"
#include "native_table.h"
#include "sqlengine/virtual_date_time.h"

namespace zbx {
namespace {

using fixture::FloatValue;
using fixture::IntValue;
using fixture::MakeItem;
using fixture::MemKind;
using fixture::NullValue;
using fixture::TextValue;
using fixture::TMemoryDataSource;

// Tests a memory-backed virtual table source in several areas: how it costs, stores and matches
// constraint sets, keys and reuses local indexes, tests single terms against the current record,
// converts values to a column's type, compares index keys, and reads date text. Small helpers
// build day numbers, blob values and constraint sets, and TermTable fills a twelve-row table whose
// term results are checked against a native table running the same WHERE clause. The plan tests
// follow one sequence: plan a set, add it, copy it out as a cursor, give it a value, prepare it,
// then walk FindRecord and NextRecord.
double Day(uint16_t y, uint16_t m, uint16_t d) {
  double value = 0;
  EXPECT_TRUE(TryEncodeDateDays(y, m, d, value));
  return value;
}

// Wraps the bytes in a new TBlob held as a shared object in the value's variant. Each test that
// makes one frees it with ReleaseBlob once its last use is done.
TVirtualValue BlobValue(const std::string& bytes) {
  auto* blob = new TBlob();
  blob->SetBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  TVirtualValue value;
  value.ValueType = vvBlob;
  TSharedObject::ToVariant(blob, value.Value);
  return value;
}
// Frees the shared object behind the value's variant; call it once per BlobValue result and do not
// use the value afterwards.
void ReleaseBlob(TVirtualValue& value) { TSharedObject::Free(TSharedObject::FromVariant(value.Value)); }

// CurrentItem stays -1 unless a test names a driving item, as StoredSets does to show that the
// driving item is part of a plan's shape.
TVirtualConstraint SetOf(std::vector<TVirtualConstraintItem> items, int32_t current = -1) {
  TVirtualConstraint set;
  set.Items = std::move(items);
  set.CurrentItem = current;
  return set;
}

// ---- plans and constraint sets ----

TEST(VirtualPlans, IndexCost) {
  // Seven Int64 columns; the two trailing AddColumn flags are set only for column 1 and column 2,
  // which is what gives those columns their lower costs below.
  TMemoryDataSource source;
  for (int i = 0; i < 7; ++i)
    source.AddColumn("c" + std::to_string(i), MemKind::Int64, dtUnknown, false, i == 1, i == 2);
  // A default-constructed item adds no cost, so a set of only such items costs the same 70 as an
  // empty set.
  TVirtualConstraintItem unusable;
  EXPECT_EQ(source.GetIndexCost(SetOf({unusable, unusable})), 70);
  EXPECT_EQ(source.GetIndexCost(SetOf({})), 70);
  // Rowid equality costs 1, equality on column 1 and a range on column 2 cost 5 each, equality on
  // plain column 3 costs 10, and the trailing unusable item adds 0, for 21 in all.
  EXPECT_EQ(source.GetIndexCost(SetOf({MakeItem(kRowIdField, voEqual, IntValue(1)), MakeItem(1, voEqual, IntValue(1)),
                                       MakeItem(2, voLess, IntValue(1)), MakeItem(3, voEqual, IntValue(1)), unusable})),
            1 + 5 + 5 + 10);
}

TEST(VirtualPlans, StoredSets) {
  TMemoryDataSource source;
  source.AddColumn("a", MemKind::Text);
  source.AddColumn("b", MemKind::Int64);
  TVirtualConstraint set = SetOf({MakeItem(0, voEqual, TextValue("x")), MakeItem(1, voLess, IntValue(3))}, 0);
  // AddConstraintSet returns the new count of stored sets, while FindConstraintSet returns a
  // zero-based position: the first set is added as 1 and found at 0.
  EXPECT_EQ(source.FindConstraintSet(set), -1);
  EXPECT_EQ(source.AddConstraintSet(set), 1);
  // The same shape with other values is the same plan.
  TVirtualConstraint again = SetOf({MakeItem(0, voEqual, TextValue("y")), MakeItem(1, voLess, IntValue(9))}, 0);
  EXPECT_EQ(source.FindConstraintSet(again), 0);
  // A collation makes another plan; so do another operation, order of terms or driving term.
  TVirtualConstraint nocase = SetOf({MakeItem(0, voEqual, TextValue("x"), true, vcNoCase), MakeItem(1, voLess, IntValue(3))}, 0);
  TVirtualConstraint greater = SetOf({MakeItem(0, voGreater, TextValue("x")), MakeItem(1, voLess, IntValue(3))}, 0);
  TVirtualConstraint swapped = SetOf({MakeItem(1, voLess, IntValue(3)), MakeItem(0, voEqual, TextValue("x"))}, 0);
  TVirtualConstraint driving = SetOf({MakeItem(0, voEqual, TextValue("x")), MakeItem(1, voLess, IntValue(3))}, 1);
  // Each of the four sets differs from the stored one in a single respect, so each lookup failing
  // shows that respect belongs to the shape.
  for (const TVirtualConstraint* other : {&nocase, &greater, &swapped, &driving}) EXPECT_EQ(source.FindConstraintSet(*other), -1);
  EXPECT_EQ(source.AddConstraintSet(nocase), 2);
  EXPECT_EQ(source.FindConstraintSet(nocase), 1);
  // Two other collations differ by name.
  TVirtualConstraint other1 = SetOf({MakeItem(0, voEqual, TextValue("x"), true, vcOther)});
  TVirtualConstraint other2 = other1;
  // Both sets use vcOther, so only the collation name tells them apart.
  other1.Items[0].Collation = "UniNoCase";
  other2.Items[0].Collation = "BCD";
  source.AddConstraintSet(other1);
  EXPECT_EQ(source.FindConstraintSet(other2), -1);
  // The name comparison ignores case: "uninocase" finds the set stored with "UniNoCase", the third
  // set, at position 2.
  other2.Items[0].Collation = "uninocase";
  EXPECT_EQ(source.FindConstraintSet(other2), 2);
  // GetConstraintSet copies the stored set at position 1 into copy, and it has the same shape as
  // nocase.
  TVirtualConstraint copy;
  source.GetConstraintSet(1, copy);
  EXPECT_TRUE(copy.SameShape(nocase));
  EXPECT_EQ(source.GetConstraintSetCount(), 3);
}

TEST(VirtualPlans, LocalIndexKeyText) {
  TMemoryDataSource source;
  source.AddColumn("price", MemKind::Double);
  source.AddColumn("qty", MemKind::Int64);
  source.AddColumn("a;b", MemKind::Text);
  TVirtualConstraintItem unusable;
  std::string key;
  // No index is registered, so the lookup fails with -1 but still fills key; each usable term adds
  // name_operator and a semicolon, and the unusable item adds nothing. Here >= is written as 4 and
  // = as 1.
  EXPECT_EQ(source.FindIndex(SetOf({MakeItem(0, voGreaterOrEqual, FloatValue(1)), unusable, MakeItem(1, voEqual, IntValue(2))}), key), -1);
  EXPECT_EQ(key, "price_4;qty_1;");
  // A name holding a semicolon is quoted, the rowid term is written as quoted rowid with < as 3,
  // and a NOCASE term appends /NOCASE.
  source.FindIndex(SetOf({MakeItem(2, voEqual, TextValue("x"), true, vcNoCase), MakeItem(kRowIdField, voLess, IntValue(2))}), key);
  EXPECT_EQ(key, "\"a;b\"_1/NOCASE;\"rowid\"_3;");
}

// A local index counting the instances alive.
class CountedIndex : public fixture::TMemoryLocalIndex {
public:
  // alive is shared by every test in the process, so each test that makes these indexes clears
  // them before it ends; otherwise the exact counts checked later would be off.
  CountedIndex(TVirtualData* data, int32_t capacity) : TMemoryLocalIndex(data, capacity) { ++alive; }
  ~CountedIndex() override { --alive; }
  static inline int alive = 0;
};

TEST(VirtualPlans, StaleIndexesAreSkippedAndClearingFreesThem) {
  TMemoryDataSource source;
  source.AddColumn("n", MemKind::Int64);
  TVirtualConstraint set = SetOf({MakeItem(0, voEqual, IntValue(1))}, 0);
  std::string key;
  // Fills key with the set's text, "n_1;", before any index exists.
  source.FindIndex(set, key);
  {
    auto first = Ref<TVirtualLocalIndex>(MakeShared<CountedIndex>(&source, 0));
    auto second = Ref<TVirtualLocalIndex>(MakeShared<CountedIndex>(&source, 0));
    first->State = kLocalIndexStale;
    // Registered under an upper-case key, which still matches "n_1;", yet the stale state keeps
    // FindIndex from returning it.
    EXPECT_EQ(source.RegisterLocalIndex("N_1;", first), 0);  // the lookup ignores case
    EXPECT_EQ(source.FindIndex(set, key), -1);
    // The second index takes the next position, 1, and being usable it is found.
    EXPECT_EQ(source.RegisterLocalIndex(key, second), 1);
    EXPECT_EQ(source.FindIndex(set, key), 1);
    second->State = kLocalIndexStale;
    EXPECT_EQ(source.FindIndex(set, key), -1);
  }
  // The Ref handles went out of scope, yet both indexes are still alive because the source keeps
  // its own references.
  EXPECT_EQ(CountedIndex::alive, 2);
  // ClearConstraints drops both the local indexes and the stored sets, which frees the two counted
  // instances.
  source.ClearConstraints();
  EXPECT_EQ(CountedIndex::alive, 0);
  EXPECT_EQ(source.GetLocalIndexCount(), 0);
  EXPECT_EQ(source.GetConstraintSetCount(), 0);
}

TEST(VirtualPlans, DroppedIndexKeepsOtherPositions) {
  TMemoryDataSource source;
  source.AddColumn("n", MemKind::Int64);
  source.RegisterLocalIndex("a_1;", Ref<TVirtualLocalIndex>(MakeShared<CountedIndex>(&source, 0)));
  source.RegisterLocalIndex("n_1;", Ref<TVirtualLocalIndex>(MakeShared<CountedIndex>(&source, 0)));
  // Dropping matches the key without regard to case, so "A_1;" removes the index registered as
  // "a_1;".
  source.DropLocalIndex("A_1;");
  EXPECT_EQ(CountedIndex::alive, 1);
  // The dropped slot becomes null instead of closing up, so the "n_1;" index keeps position 1,
  // which FindIndex reports below.
  EXPECT_EQ(source.GetLocalIndex(0), nullptr);
  std::string key;
  EXPECT_EQ(source.FindIndex(SetOf({MakeItem(0, voEqual, IntValue(1))}), key), 1);
  source.ClearConstraints();
  EXPECT_EQ(CountedIndex::alive, 0);
}

TEST(VirtualPlans, PlanningBuildsNothingTheFirstSearchBuildsOnce) {
  TMemoryDataSource source;
  source.UseLocalIndexes = true;
  source.AddColumn("n", MemKind::Int64);
  // Fifty rows with n = i % 7, so each value 0 to 6 appears seven or eight times.
  for (int i = 0; i < 50; ++i) source.AddRow({i % 7});
  // The null value only fills the place at planning time; each cursor below puts in its real value
  // before searching.
  TVirtualConstraint plan = SetOf({MakeItem(0, voGreater, NullValue())}, 0);
  // Planning only marks the set as pending a local index; nothing is built yet.
  EXPECT_TRUE(source.PlanLocalIndex(plan));
  EXPECT_EQ(plan.LocalIndex, kLocalIndexPending);
  EXPECT_EQ(source.Counters.IndexBuilds, 0);
  EXPECT_EQ(source.AddConstraintSet(plan), 1);

  std::vector<int64_t> rows[2];
  // Two searches from fresh copies of stored plan 0: the first builds the index, the second reuses
  // it, so IndexBuilds ends at 1.
  for (auto& found : rows) {
    TVirtualConstraint cursor;
    source.GetConstraintSet(0, cursor);
    cursor.Items[0].Value = IntValue(4);
    source.PrepareSearch(cursor);
    EXPECT_EQ(cursor.LocalIndex, 0);
    for (int64_t id = source.FindRecord(&cursor); id != -1; id = source.NextRecord(id, &cursor)) found.push_back(id);
  }
  EXPECT_EQ(source.Counters.IndexBuilds, 1);
  // MoveNext stays 0, so the matching rows came through the index rather than by stepping through
  // the table.
  EXPECT_EQ(source.Counters.MoveNext, 0);
  // n > 4 means n is 5 or 6: i = 5, 12, ..., 47 gives seven rows and i = 6, 13, ..., 48 gives
  // seven more, 14 in all.
  EXPECT_EQ(rows[0].size(), 14u);  // 5 and 6 of every 7
  EXPECT_EQ(rows[0], rows[1]);

  // A set no local index can serve.
  TVirtualConstraint other = SetOf({MakeItem(0, voNotEqual, NullValue())}, 0);
  // A not-equal term gets no local index, and LocalIndex stays -1.
  EXPECT_FALSE(source.PlanLocalIndex(other));
  EXPECT_EQ(other.LocalIndex, -1);
}

TEST(VirtualPlans, CursorKeepsItsIndexWhenTheSourceClears) {
  TMemoryDataSource source;
  source.UseLocalIndexes = true;
  source.AddColumn("n", MemKind::Int64);
  // Row ids start at 1, so the row holding n = i has id i + 1; n >= 7 covers ids 8, 9 and 10.
  for (int i = 0; i < 10; ++i) source.AddRow({i});
  TVirtualConstraint cursor = SetOf({MakeItem(0, voGreaterOrEqual, IntValue(7))}, 0);
  source.PlanLocalIndex(cursor);
  source.PrepareSearch(cursor);
  // The first match, id 8, is found before the source drops its indexes.
  int64_t first = source.FindRecord(&cursor);
  TVirtualValues values(1);
  source.DataChanged(values);  // a write elsewhere clears the source's indexes
  EXPECT_EQ(source.GetLocalIndexCount(), 0);
  std::vector<int64_t> found{first};
  // The remaining matches still come from the index the cursor took at PrepareSearch, even though
  // the source now holds none.
  for (int64_t id = source.NextRecord(first, &cursor); id != -1; id = source.NextRecord(id, &cursor)) found.push_back(id);
  EXPECT_EQ(found, (std::vector<int64_t>{8, 9, 10}));
}

// ---- term tests, compared with a native table ----

struct TermTable {
  // The four int32_t fields hold the column positions returned by AddColumn.
  TMemoryDataSource source;
  int32_t text, integer, real, date;
  TermTable() {
    text = source.AddColumn("t", MemKind::Text);
    integer = source.AddColumn("i", MemKind::Int64);
    real = source.AddColumn("r", MemKind::Double);
    date = source.AddColumn("d", MemKind::Date);
    // Row ids 1 to 12 follow this order; an empty cell {} is null (row 5's date, row 6's integer
    // and real, row 11's text). The texts mix number forms, case and padding variants of abc and
    // an empty string; the reals include NaN, 1e-13 and 5e9.
    const std::vector<std::vector<fixture::MemCell>> rows = {
        {"7", 7, 7.0, Day(2024, 1, 31)},
        {"07", 5, 3.14, Day(2024, 1, 30)},
        {"7.0", 12, 1.5, Day(1899, 12, 30)},
        {"3.14", int64_t{5000000000}, 1e-13, Day(2024, 2, 1)},
        {"3.1400001049", -3, 0.0, {}},
        {"5000000000", {}, {}, Day(2000, 1, 1)},
        {"abc", 5, std::nan(""), Day(2024, 1, 31)},
        {"ABC", 1, -2.5, Day(2023, 12, 31)},
        {"abc  ", 7, 5000000000.0, Day(2024, 1, 31)},
        {"  abc", 12, 12.0, Day(2024, 1, 31)},
        {{}, 0, 7.5, Day(2024, 3, 1)},
        {"", 3, 2.0, Day(2024, 1, 31)},
    };
    for (const auto& row : rows) source.AddRow(row);
  }
  // The rows whose current record satisfies the term, tested one by one, once with the value
  // converted in advance (as a search does) and once as it comes.
  std::vector<int64_t> Matching(const TVirtualConstraintItem& item) {
    // PrepareSearch converts the copy inside set, while item is left as given, so the loop checks
    // both paths against each other.
    TVirtualConstraint set = SetOf({item});
    source.PrepareSearch(set);
    std::vector<int64_t> rows, direct;
    for (int64_t id = 1; id <= source.RowCount(); ++id) {
      // TestConstraintItem reads the current record, so SetRecordNo has to come first for each id.
      source.SetRecordNo(id);
      if (source.TestConstraintItem(set.Items[0])) rows.push_back(id);
      if (source.TestConstraintItem(item)) direct.push_back(id);
    }
    // The converted and the raw term must select the same rows; only then is the shared result
    // returned.
    EXPECT_EQ(rows, direct);
    return rows;
  }
};

// Gives the SQL spelling used in the native WHERE clause; any code not listed, voIsNotNull among
// them, becomes IS NOT NULL.
const char* OperatorText(uint8_t operation) {
  switch (operation) {
    case voEqual: return "=";
    case voGreater: return ">";
    case voLess: return "<";
    case voGreaterOrEqual: return ">=";
    case voLessOrEqual: return "<=";
    case voNotEqual: return "<>";
    case voIsNull: return "IS NULL";
    default: return "IS NOT NULL";
  }
}

TEST(VirtualTerms, AsANativeTable) {
  TermTable table;
  fixture::NativeTable native(table.source);
  // collation defaults to vcBinary, so only cases that name NOCASE or RTRIM add a COLLATE clause.
  const struct {
    int32_t field;
    const char* column;
    uint8_t operation;
    TVirtualValue value;
    uint8_t collation = vcBinary;
  } kCases[] = {
      {table.text, "t", voEqual, IntValue(7)},
      {table.text, "t", voEqual, FloatValue(3.14)},
      {table.text, "t", voEqual, IntValue(5000000000)},
      {table.text, "t", voLess, IntValue(7)},
      {table.text, "t", voEqual, TextValue("abc")},
      {table.text, "t", voEqual, TextValue("abc"), vcNoCase},
      {table.text, "t", voGreater, TextValue("ABC"), vcNoCase},
      {table.text, "t", voGreaterOrEqual, TextValue("abc")},
      {table.text, "t", voNotEqual, TextValue("abc")},
      {table.text, "t", voEqual, TextValue("abc"), vcRTrim},
      {table.text, "t", voEqual, NullValue()},
      {table.text, "t", voGreater, NullValue()},
      {table.text, "t", voIsNull, NullValue()},
      {table.text, "t", voIsNotNull, NullValue()},
      {table.integer, "i", voEqual, IntValue(5)},
      {table.integer, "i", voGreater, IntValue(5)},
      {table.integer, "i", voEqual, FloatValue(5.0)},
      {table.integer, "i", voGreater, FloatValue(4.5)},
      {table.integer, "i", voLessOrEqual, FloatValue(6.5)},
      {table.integer, "i", voLess, TextValue("12")},
      {table.integer, "i", voEqual, TextValue(" 7 ")},
      {table.integer, "i", voEqual, TextValue("12x")},
      {table.integer, "i", voNotEqual, TextValue("12x")},
      {table.integer, "i", voGreaterOrEqual, IntValue(5000000000)},
      {table.integer, "i", voIsNull, NullValue()},
      {table.real, "r", voEqual, FloatValue(3.14)},
      {table.real, "r", voEqual, TextValue("3.14")},
      {table.real, "r", voGreater, IntValue(1)},
      {table.real, "r", voLess, FloatValue(1e-12)},
      {table.real, "r", voEqual, FloatValue(0)},
      {table.real, "r", voIsNull, NullValue()},
      {table.real, "r", voNotEqual, IntValue(7)},
      {kRowIdField, "rowid", voEqual, IntValue(3)},
      {kRowIdField, "rowid", voGreater, IntValue(3)},
      {kRowIdField, "rowid", voLess, IntValue(3)},
      {kRowIdField, "rowid", voGreaterOrEqual, IntValue(3)},
      {kRowIdField, "rowid", voLessOrEqual, IntValue(3)},
      {kRowIdField, "rowid", voNotEqual, IntValue(3)},
      {kRowIdField, "rowid", voEqual, FloatValue(3.5)},
      {kRowIdField, "rowid", voGreater, FloatValue(3.5)},
      {kRowIdField, "rowid", voLessOrEqual, FloatValue(3.5)},
      {kRowIdField, "rowid", voEqual, TextValue("3")},
      {kRowIdField, "rowid", voEqual, NullValue()},
  };
  for (const auto& c : kCases) {
    std::string where = std::string(c.column) + " " + OperatorText(c.operation);
    // IS NULL and IS NOT NULL take no operand, so only other operations get the ? placeholder,
    // e.g. "t = ? COLLATE NOCASE".
    if (c.operation != voIsNull && c.operation != voIsNotNull) where += " ?";
    if (c.collation == vcNoCase) where += " COLLATE NOCASE";
    if (c.collation == vcRTrim) where += " COLLATE RTRIM";
    // The native table's row ids for the same clause and value are the expected result.
    std::vector<int64_t> expected = native.RowIds(where, c.value);
    // Each case runs once with the item marked comparable and once not, the latter labelled
    // converted in the trace.
    for (bool comparable : {true, false}) {
      SCOPED_TRACE(where + " " + VarToAnsiText(c.value.Value) + (comparable ? " comparable" : " converted"));
      EXPECT_EQ(table.Matching(MakeItem(c.field, c.operation, c.value, comparable, c.collation)), expected);
    }
  }
}

TEST(VirtualTerms, ValuesThatNoNativeTableHolds) {
  TermTable table;
  // Dates: a text in the column's own form as its day; any other text as SQLite compares it with
  // the column's ISO text ("2024-01-31" is below "hello", above "10:30").
  EXPECT_EQ(table.Matching(MakeItem(table.date, voEqual, TextValue("2024-01-31"))), (std::vector<int64_t>{1, 7, 9, 10, 12}));
  // Only row 3 (1899-12-30) lies below; row 6 is 2000-01-01 itself.
  EXPECT_EQ(table.Matching(MakeItem(table.date, voLess, TextValue("2000-01-01"))), (std::vector<int64_t>{3}));
  // "2024-1-31" is not in the column's form, so it compares as text: every ISO date here starts
  // "2024-0", "2023-" or earlier and sorts below it, so all 11 non-null dates match.
  EXPECT_EQ(table.Matching(MakeItem(table.date, voLessOrEqual, TextValue("2024-1-31"))).size(), 11u);
  // As text, "2024-01-31" is a prefix of the operand and sorts below it, so only 2024-02-01 (row
  // 4) and 2024-03-01 (row 11) are greater or equal.
  EXPECT_EQ(table.Matching(MakeItem(table.date, voGreaterOrEqual, TextValue("2024-01-31 00:00:00"))),
            (std::vector<int64_t>{4, 11}));
  // Letters sort above every ISO date and "10:30" and "" sort below, so less-than matches all 11
  // non-null dates or none; no text matches by equality, and not-equal still skips null row 5.
  for (const auto& [text, below] : {std::pair{"hello", true}, {"aa-bb-cc", true}, {"10:30", false}, {"", false}}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(table.Matching(MakeItem(table.date, voEqual, TextValue(text))).empty());
    EXPECT_EQ(table.Matching(MakeItem(table.date, voLess, TextValue(text))).size(), below ? 11u : 0u);
    EXPECT_EQ(table.Matching(MakeItem(table.date, voNotEqual, TextValue(text))).size(), 11u);
  }
  TMemoryDataSource times;
  times.AddColumn("tm", MemKind::Double, dtTime);
  // 0.4375 is 10.5 hours out of 24.
  times.AddRow({0.4375});  // 10:30
  TVirtualConstraint set = SetOf({MakeItem(0, voEqual, TextValue("10:30"), false)});
  times.PrepareSearch(set);
  times.SetRecordNo(1);
  // The item is not marked comparable, and the test expects the text "10:30" not to equal the
  // stored time.
  EXPECT_FALSE(times.TestConstraintItem(set.Items[0]));
  // A blob against a text column: its bytes as UTF-8 text.
  TVirtualValue blob = BlobValue("abc");
  // Binary comparison, so "ABC" and the padded forms do not match; only row 7 does.
  EXPECT_EQ(table.Matching(MakeItem(table.text, voEqual, blob, false)), (std::vector<int64_t>{7}));
  ReleaseBlob(blob);
}

TEST(VirtualTerms, OtherCollationsAreLeftToSQLite) {
  TermTable table;
  TVirtualConstraintItem item = MakeItem(table.text, voEqual, TextValue("abc"), true, vcOther);
  item.Collation = "UniNoCase";
  // The source does not filter this term, so all 12 rows pass, including null row 11, and the term
  // is not exact.
  EXPECT_EQ(table.Matching(item).size(), 12u);
  EXPECT_FALSE(table.source.IsExactTerm(item));
}

TEST(VirtualTerms, ExactTerms) {
  TermTable table;
  // Integer ranges and NOCASE text equality are exact; RTRIM, real equality, date text, IS NULL
  // and rowid terms are not.
  EXPECT_TRUE(table.source.IsExactTerm(MakeItem(table.integer, voLess, IntValue(1))));
  EXPECT_TRUE(table.source.IsExactTerm(MakeItem(table.text, voEqual, TextValue("a"), true, vcNoCase)));
  EXPECT_FALSE(table.source.IsExactTerm(MakeItem(table.text, voEqual, TextValue("a"), true, vcRTrim)));
  EXPECT_FALSE(table.source.IsExactTerm(MakeItem(table.real, voEqual, FloatValue(1))));
  EXPECT_FALSE(table.source.IsExactTerm(MakeItem(table.date, voEqual, TextValue("2024-01-01"))));
  EXPECT_FALSE(table.source.IsExactTerm(MakeItem(table.integer, voIsNull, NullValue())));
  EXPECT_FALSE(table.source.IsExactTerm(MakeItem(kRowIdField, voEqual, IntValue(1))));
}

// ---- conversion to a column's type ----

TEST(VirtualTerms, ConvertToFieldType) {
  TMemoryDataSource source;
  const DataType kTypes[] = {dtUnknown, dtString, dtWideString, dtInt32,  dtUInt64, dtFloat, dtCurrency, dtBCD,
                             dtDate,    dtTime,   dtDateTime,   dtSQLTimeStampOffset, dtBool, dtBytes, dtBlob, dtGuid,
                             dtSQLTimeStamp};
  // One Text column per type, named after the type's number; column positions follow kTypes, which
  // field() recovers by search.
  for (DataType type : kTypes) source.AddColumn("c" + std::to_string(type), MemKind::Text, type);
  // Resets column 0 so the dtUnknown branch of ConvertToFieldType is the one tested.
  source.FieldDescs[0].DataType = dtUnknown;  // AddColumn gives a column of type 0 its kind's type
  auto field = [&](DataType type) { return static_cast<int32_t>(std::find(std::begin(kTypes), std::end(kTypes), type) - std::begin(kTypes)); };
  // Checks the returned flag; where it is false the tests expect an empty result, while a type
  // that accepts nothing gives null with the flag still true.
  auto convert = [&](DataType type, const TVirtualValue& value, bool expectedFlag = true) {
    Variant result;
    EXPECT_EQ(source.ConvertToFieldType(field(type), value, result), expectedFlag) << type;
    return result;
  };
  // Shows non-string results as their variant type number, so a wrong type fails visibly.
  auto text = [](const Variant& v) { return v.Type() == varString ? v.AnsiText() : "<" + std::to_string(v.Type()) + ">"; };

  // Unknown type: 64-bit integer, double, text.
  EXPECT_EQ(convert(dtUnknown, IntValue(5000000000)).AsInt64(), 5000000000);
  EXPECT_EQ(convert(dtUnknown, FloatValue(2.5)).AsDouble(), 2.5);
  EXPECT_EQ(text(convert(dtUnknown, TextValue("x"))), "x");
  // Texts: integers in full, floats as the shortest text of the single, texts as they are.
  EXPECT_EQ(text(convert(dtString, IntValue(-5000000000))), "-5000000000");
  EXPECT_EQ(text(convert(dtString, FloatValue(3.14))), "3.14");
  EXPECT_EQ(text(convert(dtString, FloatValue(0.1))), "0.1");
  EXPECT_EQ(text(convert(dtString, FloatValue(1e10))), "1E10");
  EXPECT_EQ(text(convert(dtWideString, IntValue(7))), "7");
  TVirtualValue wide;
  wide.SetWideText(u"\u00e9t\u00e9");
  EXPECT_EQ(text(convert(dtString, wide)), "\xc3\xa9t\xc3\xa9");
  TVirtualValue blob = BlobValue("\xc3\xa9");
  EXPECT_EQ(text(convert(dtString, blob)), "\xc3\xa9");
  EXPECT_EQ(convert(dtWideString, blob).WideText(), u"\u00e9");
  // Integers and floats: numbers as they are, number texts read; others refused.
  EXPECT_EQ(convert(dtInt32, IntValue(5000000000)).AsInt64(), 5000000000);
  EXPECT_EQ(convert(dtInt32, FloatValue(2.5)).AsDouble(), 2.5);
  EXPECT_EQ(convert(dtInt32, TextValue(" -12 ")).AsInt64(), -12);
  EXPECT_EQ(convert(dtInt32, TextValue("12.5")).AsDouble(), 12.5);
  // A text that is not wholly a number, "12x" or "$10", is refused and leaves the result empty,
  // while a blob gives null with the flag true.
  EXPECT_TRUE(convert(dtInt32, TextValue("12x"), false).IsEmpty());
  EXPECT_TRUE(convert(dtInt32, TextValue("$10"), false).IsEmpty());
  EXPECT_TRUE(convert(dtInt32, blob).IsNull());
  EXPECT_EQ(convert(dtFloat, TextValue("1e3")).AsDouble(), 1000);
  EXPECT_EQ(convert(dtFloat, IntValue(3)).AsInt64(), 3);
  EXPECT_TRUE(convert(dtFloat, TextValue("x"), false).IsEmpty());
  // Currency: exact from text, the double beyond its range.
  EXPECT_EQ(convert(dtCurrency, TextValue("1.23456")).AsCurrency().units, 12346);
  EXPECT_EQ(convert(dtCurrency, FloatValue(2.5)).AsCurrency().units, 25000);
  // 1e300 is outside currency's range, so it stays a double.
  EXPECT_EQ(convert(dtCurrency, FloatValue(1e300)).AsDouble(), 1e300);
  EXPECT_TRUE(convert(dtCurrency, TextValue("cash"), false).IsEmpty());
  // BCD: doubles; a text that is no number and a blob do not compare.
  EXPECT_EQ(convert(dtBCD, IntValue(4)).AsDouble(), 4);
  EXPECT_EQ(convert(dtBCD, TextValue("1.5")).AsDouble(), 1.5);
  convert(dtBCD, TextValue("x"), false);
  convert(dtBCD, blob, false);
  // Dates: numbers as day counts, texts read as dates, dates cut to days and times to the day's fraction.
  EXPECT_EQ(convert(dtDate, IntValue(45000)).Type(), varDate);
  EXPECT_EQ(convert(dtDate, FloatValue(45000.25)).AsDouble(), 45000.25);
  EXPECT_EQ(convert(dtDate, TextValue("2024-01-31 12:00:00")).AsDouble(), Day(2024, 1, 31));
  // A time column keeps only the fraction: 12:00:00 is 0.5 of a day.
  EXPECT_EQ(convert(dtTime, TextValue("2024-01-31 12:00:00")).AsDouble(), 0.5);
  EXPECT_EQ(convert(dtDateTime, TextValue("2024-01-31 06:00:00")).AsDouble(), Day(2024, 1, 31) + 0.25);
  convert(dtDateTime, TextValue("hello"), false);
  EXPECT_TRUE(convert(dtDate, blob).IsNull());
  // Offset timestamps: from text only.
  Variant offset = convert(dtSQLTimeStampOffset, TextValue("2024-01-31 10:30:00 +02:00"));
  ASSERT_EQ(offset.Type(), VarSQLTimeStampOffset());
  TSQLTimeStampOffset ts = VarToSQLTimeStampOffset(offset);
  EXPECT_EQ(+ts.Year, 2024);
  EXPECT_EQ(+ts.Hour, 10);
  EXPECT_EQ(+ts.TimeZoneHour, 2);
  convert(dtSQLTimeStampOffset, TextValue("noon"), false);
  EXPECT_TRUE(convert(dtSQLTimeStampOffset, IntValue(1)).IsNull());
  // Booleans.
  EXPECT_EQ(convert(dtBool, IntValue(2)).AsBooleanWord(), -1);
  EXPECT_EQ(convert(dtBool, FloatValue(0)).AsBooleanWord(), 0);
  EXPECT_EQ(convert(dtBool, TextValue("true")).AsBooleanWord(), -1);
  convert(dtBool, TextValue("maybe"), false);
  // Bytes and blobs: text as its UTF-8 bytes, a blob as itself.
  Variant bytes = convert(dtBytes, TextValue("ab"));
  ASSERT_TRUE(bytes.IsArray());
  EXPECT_EQ(bytes.Array()->DataSize(), 2u);
  // The blob comes back as the same shared object, not a new one.
  EXPECT_EQ(convert(dtBlob, blob).SharedObject(), blob.Value.SharedObject());
  EXPECT_TRUE(convert(dtBlob, IntValue(1)).IsNull());
  // GUIDs: text as it is, a blob's bytes.
  EXPECT_EQ(text(convert(dtGuid, TextValue("{00000000-0000-0000-0000-000000000000}"))),
            "{00000000-0000-0000-0000-000000000000}");
  EXPECT_TRUE(convert(dtGuid, blob).IsArray());
  // Timestamps without offset are not converted.
  EXPECT_TRUE(convert(dtSQLTimeStamp, TextValue("2024-01-31")).IsNull());
  // Null is null.
  EXPECT_TRUE(convert(dtInt32, NullValue()).IsNull());
  ReleaseBlob(blob);
}

TEST(VirtualTerms, TypeSourceRulesConversion) {
  TMemoryDataSource source;
  source.AddColumn("n", MemKind::Text);
  TVirtualFieldDesc integer;
  integer.DataType = dtInt64;
  // TypeSource overrides the column's own Text type, so conversion follows dtInt64: "abc" is
  // refused and "42" becomes 42.
  source.FieldDescs[0].TypeSource = &integer;
  Variant result;
  EXPECT_FALSE(source.ConvertToFieldType(0, TextValue("abc"), result));
  EXPECT_TRUE(source.ConvertToFieldType(0, TextValue("42"), result));
  EXPECT_EQ(result.AsInt64(), 42);
  // Column 1 does not exist, and the call reports false.
  EXPECT_FALSE(source.ConvertToFieldType(1, TextValue("42"), result));  // no such column
}

// ---- key forms ----

TEST(VirtualTerms, PrepareConstraintValues) {
  TMemoryDataSource source;
  // Local indexes must be switched on for PlanLocalIndex to assign one, without which no item is
  // put in key form.
  source.UseLocalIndexes = true;
  int32_t integer = source.AddColumn("i", MemKind::Int64);
  int32_t real = source.AddColumn("r", MemKind::Double);
  int32_t text = source.AddColumn("t", MemKind::Text);
  int32_t date = source.AddColumn("d", MemKind::Date);
  source.AddRow({1, 1.0, "a", 1.0});
  TVirtualValue wideTwelve;
  wideTwelve.SetWideText(u"12");
  TVirtualConstraint set = SetOf({MakeItem(integer, voEqual, TextValue("12x")), MakeItem(integer, voLess, TextValue("12")),
                                  MakeItem(integer, voLess, wideTwelve), MakeItem(integer, voEqual, FloatValue(4.0)),
                                  MakeItem(integer, voEqual, FloatValue(4.5)), MakeItem(real, voEqual, IntValue(3)),
                                  MakeItem(real, voEqual, TextValue("2.5")), MakeItem(real, voEqual, TextValue("x")),
                                  MakeItem(date, voEqual, TextValue("2024-01-31")), MakeItem(text, voEqual, IntValue(7)),
                                  MakeItem(text, voEqual, TextValue("a")),
                                  MakeItem(date, voEqual, TextValue("2024-01-31 18:00:00"))},
                           1);
  // CurrentItem 1 (integer < "12") drives the set; PlanLocalIndex marks it and PrepareSearch gives
  // it index 0.
  source.PlanLocalIndex(set);
  source.PrepareSearch(set);
  ASSERT_EQ(set.LocalIndex, 0);
  const struct {
    bool prepared;
    uint8_t valueType;
  } kExpected[] = {{false, vvAnsiText}, {true, vvInteger}, {true, vvInteger}, {true, vvInteger}, {false, vvFloat},
                   {true, vvFloat},     {true, vvFloat},   {false, vvAnsiText}, {true, vvFloat}, {false, vvInteger},
                   {true, vvAnsiText},  {false, vvAnsiText}};
  for (size_t i = 0; i < set.Items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set.Items[i].Prepared, kExpected[i].prepared);
    EXPECT_EQ(set.Items[i].Value.ValueType, kExpected[i].valueType);
  }
  EXPECT_EQ(set.Items[1].Value.AsInt64, 12);
  // The wide-text item is checked through its variant.
  EXPECT_EQ(set.Items[2].Value.Value.AsInt64(), 12);
  EXPECT_EQ(set.Items[5].Value.AsDouble, 3);
  // A date text in the column's own form is its day; in another form it compares as text.
  EXPECT_EQ(set.Items[8].Value.AsDouble, Day(2024, 1, 31));
  EXPECT_EQ(set.Items[11].FieldValueState, vfByText);
  // Without a local index nothing is in key form.
  TVirtualConstraint plain = SetOf({MakeItem(integer, voNotEqual, TextValue("12"))}, 0);
  source.PrepareSearch(plain);
  EXPECT_EQ(plain.LocalIndex, -1);
  EXPECT_FALSE(plain.Items[0].Prepared);
  EXPECT_EQ(plain.Items[0].FieldValueState, vfConverted);
}

// ---- key comparisons ----

TEST(VirtualKeys, Comparisons) {
  TMemoryDataSource source;
  fixture::MemIndexEntry entry;
  // Returns -1, 0 or 1 as the stored key is below, equal to or above value.
  auto doubleKey = [&](double key, double value) {
    entry.Real = key;
    return source.CompareKeyDouble(fixture::kKeyFloat, &entry, value);
  };
  // Near zero, differences of 1e-13 and 1e-12 count as equal but 2e-12 does not.
  EXPECT_EQ(doubleKey(1, 1 + 1e-13), 0);
  EXPECT_EQ(doubleKey(0, 1e-12), 0);
  EXPECT_EQ(doubleKey(0, 2e-12), -1);
  EXPECT_EQ(doubleKey(2e-12, 0), 1);
  // A difference of 500 on 1e15 (5e-13 relative) counts as equal; 2000 (2e-12 relative) does not.
  EXPECT_EQ(doubleKey(1e15, 1e15 + 500), 0);  // relative beyond 1
  EXPECT_EQ(doubleKey(1e15, 1e15 + 2000), -1);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  EXPECT_EQ(doubleKey(inf, inf), 0);
  EXPECT_EQ(doubleKey(inf, 1e308), 1);
  EXPECT_EQ(doubleKey(-inf, -1e308), -1);
  EXPECT_EQ(doubleKey(-inf, inf), -1);  // no tolerance spans the infinities
  EXPECT_EQ(doubleKey(inf, -inf), 1);
  // NaN sorts below every number, -inf included, and equals another NaN.
  EXPECT_EQ(doubleKey(nan, -inf), -1);
  EXPECT_EQ(doubleKey(nan, nan), 0);
  EXPECT_EQ(doubleKey(-inf, nan), 1);

  auto textKey = [&](std::string key, std::string_view value, uint8_t collation) {
    entry.Text = std::move(key);
    return source.CompareKeyString(fixture::kKeyText, &entry, value, collation, "");
  };
  for (const char* key : {"abc", "abc  ", "  abc", "\tabc\n"}) {
    EXPECT_EQ(textKey(key, "abc", vcRTrim), 0) << key;
    // In binary order "abc  " sorts above "abc" as a longer string, while keys starting with a
    // space or tab sort below, those bytes being below 'a'.
    EXPECT_EQ(textKey(key, "abc", vcBinary), std::string(key) == "abc" ? 0 : (key[0] == 'a' ? 1 : -1)) << key;
  }
  EXPECT_EQ(textKey("ABC", "abc", vcNoCase), 0);
  EXPECT_EQ(textKey("_", "a", vcNoCase), -1);  // letters fold to lower case, as SQLite does
  EXPECT_EQ(textKey("\xc3\x89", "\xc3\xa9", vcNoCase), -1);  // ASCII only
  EXPECT_EQ(textKey("b", "a", vcOther), 1);
  EXPECT_EQ(textKey("\xc3\xa9", "z", vcBinary), 1);  // bytes, unsigned
  // With the unlisted collation code 9 the comparison gives 0.
  EXPECT_EQ(textKey("b", "a", 9), 0);
  // entry.Text is still "b" from the call above, so it compares above "a".
  EXPECT_EQ(source.CompareKeyWideString(fixture::kKeyText, &entry, u"a", vcBinary, ""), 1);
  entry.Int = -5;
  EXPECT_EQ(source.CompareKeyInt64(fixture::kKeyInt, &entry, 3), -1);
  EXPECT_EQ(source.CompareKeyInt64(fixture::kKeyInt, &entry, -5), 0);
  // The test expects -2 from CompareKeyOther for this entry.
  EXPECT_EQ(source.CompareKeyOther(fixture::kKeyOther, &entry), -2);
}

TEST(VirtualKeys, IntegerAgainstDouble) {
  const struct {
    int64_t a;
    double b;
    int expected;
  } kCases[] = {{3, 3.5, -1},       {4, 3.5, 1},  {3, 3.0, 0}, {-3, -3.5, 1}, {-4, -3.5, -1},
                {INT64_MAX, 9223372036854775808.0, -1},        {INT64_MIN, -9223372036854775808.0, 0},
                {INT64_MIN, -1e19, 1}, {0, std::nan(""), 1},   {9007199254740993, 9007199254740992.0, 1}};
  for (const auto& c : kCases) EXPECT_EQ(CompareInt64WithDouble(c.a, c.b), c.expected) << c.a << " " << c.b;
}

// ---- date text ----

TEST(VirtualDateTime, Readings) {
  TFormatSettings dayFirst = DefaultFormatSettings();
  dayFirst.DateSeparator = u'.';
  dayFirst.ShortDateFormat = u"dd.mm.yyyy";
  TFormatSettings monthFirst = dayFirst;
  monthFirst.DateSeparator = u'/';
  monthFirst.ShortDateFormat = u"mm/dd/yyyy";
  // ISO text must read the same whatever the date settings; the day-first and month-first ones
  // differ only in separator and order.
  const TFormatSettings* const kSettings[] = {&DefaultFormatSettings(), &dayFirst, &monthFirst};
  for (const TFormatSettings* settings : kSettings) {
    EXPECT_EQ(ParseVirtualDateTime(dtDate, "2024-01-31", *settings), Day(2024, 1, 31));
    EXPECT_EQ(ParseVirtualDateTime(dtDateTime, "2024-01-31 18:00:00", *settings), Day(2024, 1, 31) + 0.75);
  }
  // Fractional seconds to the millisecond (further digits dropped), before 1899-12-30 too.
  const struct {
    DataType type;
    const char* text;
    double expected;
  } kFractions[] = {
      {dtDateTime, "2024-01-31 18:00:00.75", Day(2024, 1, 31) + 0.75 + 750 / 86400000.0},
      {dtDateTime, "2024-12-31 23:59:59.6009", Day(2024, 12, 31) + (86399600) / 86400000.0},
      {dtDateTime, "2024-01-31 18:00:00.0005", Day(2024, 1, 31) + 0.75},
      {dtDateTime, "1899-12-29 06:00:00.5", -1.25 - 500 / 86400000.0},
      {dtTime, "2024-01-31 06:00:00.001", 0.25 + 1 / 86400000.0},
      {dtDate, "2024-01-31 06:00:00.999", Day(2024, 1, 31)},
  };
  for (const auto& c : kFractions) {
    double value = 0;
    EXPECT_TRUE(TryParseVirtualDateTime(c.type, c.text, value)) << c.text;
    EXPECT_NEAR(value, c.expected, 1e-10) << c.text;  // a millisecond is 1.2e-8
  }
  EXPECT_EQ(ParseVirtualDateTime(dtDate, "31.01.2024", dayFirst), Day(2024, 1, 31));
  EXPECT_EQ(ParseVirtualDateTime(dtDate, "01/31/2024", monthFirst), Day(2024, 1, 31));
  // The default settings cannot read day-first text, and ParseVirtualDateTime returns 0 instead of
  // throwing.
  EXPECT_EQ(ParseVirtualDateTime(dtDate, "31.01.2024"), 0);  // the default settings read it not
  EXPECT_EQ(ParseVirtualDateTime(dtTime, "2024-01-31 06:00:00"), 0.25);
  EXPECT_EQ(ParseVirtualDateTime(dtDateTime, "45000"), 45000);
  EXPECT_EQ(ParseVirtualDateTime(dtDateTime, "hello-x-y"), 0);
  // ParseVirtualDateTime returns 0 for "7", while TryParseVirtualDateTime reads it as 7.
  EXPECT_EQ(ParseVirtualDateTime(dtDateTime, "7"), 0);
  // A bare time or a plain word throws EConvertError.
  EXPECT_THROW(ParseVirtualDateTime(dtDateTime, "10:30"), EConvertError);
  EXPECT_THROW(ParseVirtualDateTime(dtDateTime, "hello"), EConvertError);

  // value starts at -1 so the checks below show each failed parse sets it to 0.
  double value = -1;
  EXPECT_TRUE(TryParseVirtualDateTime(dtDate, "31.01.2024", dayFirst, value));
  EXPECT_EQ(value, Day(2024, 1, 31));
  EXPECT_TRUE(TryParseVirtualDateTime(dtDateTime, "7", value));
  EXPECT_EQ(value, 7);
  // Out-of-range month and day and exponents beyond a double's range fail like any unreadable
  // text.
  for (const char* text : {"hello", "hello-x-y", "10:30", "", "x", "2024-13-45", "1.5e999", "-1.5e999"}) {
    EXPECT_FALSE(TryParseVirtualDateTime(dtDateTime, text, value)) << text;
    EXPECT_EQ(value, 0);
  }
}

}  // namespace
}  // namespace zbx
