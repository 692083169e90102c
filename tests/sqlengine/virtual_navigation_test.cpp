// Searching and reading a data source: FindRecord, NextRecord, OmitRecord, cursors searching
// one source in turn, and the typed read beside GetValue.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/blob.h"
#include "memory_data_source.h"

namespace zbx {
namespace {

using fixture::FloatValue;
using fixture::IntValue;
using fixture::MakeItem;
using fixture::MemCell;
using fixture::MemKind;
using fixture::NullValue;
using fixture::TextValue;
using fixture::TMemoryDataSource;

// CurrentItem starts at the first term, or at -1 when there are no terms.
TVirtualConstraint NavigationSetOf(std::vector<TVirtualConstraintItem> items) {
  TVirtualConstraint set;
  set.Items = std::move(items);
  set.CurrentItem = set.Items.empty() ? -1 : 0;
  return set;
}

// Every row id a cursor finds with its own copy of `plan`, searching alone.
std::vector<int64_t> Search(TVirtualData& source, const TVirtualConstraint& plan) {
  // Copying keeps the caller's plan unchanged, so the same plan can be searched again or handed to
  // several cursors.
  TVirtualConstraint cursor = plan;
  source.PrepareSearch(cursor);
  std::vector<int64_t> rows;
  // FindRecord gives the first match, each NextRecord the one after the given id, and -1 ends the
  // search.
  for (int64_t id = source.FindRecord(&cursor); id != -1; id = source.NextRecord(id, &cursor)) rows.push_back(id);
  return rows;
}

// A table of 40 rows: n = i % 10 (indexed), name = "r<i % 4>", w = i * 0.5.
struct Table {
  TMemoryDataSource source;
  Table() {
    source.AddColumn("n", MemKind::Int64, dtUnknown, false, false, true);
    source.AddColumn("name", MemKind::Text);
    source.AddColumn("w", MemKind::Double);
    for (int i = 0; i < 40; ++i) source.AddRow({i % 10, "r" + std::to_string(i % 4), i * 0.5});
  }
};

TEST(VirtualNavigation, FindRecordWithoutASetKeepsThePosition) {
  Table table;
  table.source.SetRecordNo(7);
  // FindRecord without a set finds nothing and leaves the current record alone.
  EXPECT_EQ(table.source.FindRecord(nullptr), -1);
  EXPECT_EQ(table.source.GetRecordId(), 7);
  table.source.Close();
  // After Close, EnsureOpen reopens and comes back to record 7.
  table.source.EnsureOpen();  // opens through FindRecord(nullptr)
  EXPECT_TRUE(table.source.IsOpen());
  EXPECT_EQ(table.source.GetRecordId(), 7);
}

TEST(VirtualNavigation, RowIdEqualityPositionsWithoutAScan) {
  Table table;
  TMemoryDataSource& source = table.source;
  EXPECT_EQ(Search(source, NavigationSetOf({MakeItem(kRowIdField, voEqual, IntValue(12))})), (std::vector<int64_t>{12}));
  // The row-id equality costs no MoveNext and leaves the source positioned on record 12.
  EXPECT_EQ(source.Counters.MoveNext, 0);
  EXPECT_EQ(source.GetRecordId(), 12);
  // Values past the last row, zero, negatives, a fractional float, non-numeric text and NULL each
  // find no row.
  for (const TVirtualValue& missing : {IntValue(999999), IntValue(0), IntValue(-5), FloatValue(12.5), TextValue("x"), NullValue()})
    EXPECT_EQ(Search(source, NavigationSetOf({MakeItem(kRowIdField, voEqual, missing)})), std::vector<int64_t>{});
  // Text "12" and float 12.0 are both read as row id 12.
  EXPECT_EQ(Search(source, NavigationSetOf({MakeItem(kRowIdField, voEqual, TextValue("12"))})), (std::vector<int64_t>{12}));
  EXPECT_EQ(Search(source, NavigationSetOf({MakeItem(kRowIdField, voEqual, FloatValue(12.0))})), (std::vector<int64_t>{12}));
  TVirtualValues values;
  source.SetRecordNo(12);
  source.DeleteRecord(values);
  // A deleted row is not found by row id either, and this search still makes no moves.
  EXPECT_EQ(Search(source, NavigationSetOf({MakeItem(kRowIdField, voEqual, IntValue(12))})), std::vector<int64_t>{});
  EXPECT_EQ(source.Counters.MoveNext, 0);
  // With another term the row id is one test among others, on a scan.
  EXPECT_EQ(Search(source, NavigationSetOf({MakeItem(kRowIdField, voGreater, IntValue(30)), MakeItem(1, voEqual, TextValue("r3"))})),
            (std::vector<int64_t>{32, 36, 40}));
}

TEST(VirtualNavigation, NextRecordContinuesAfterARowId) {
  Table table;
  TVirtualConstraint cursor = NavigationSetOf({MakeItem(1, voEqual, TextValue("r2"))});
  table.source.PrepareSearch(cursor);
  int64_t first = table.source.FindRecord(&cursor);
  // Matches are rows 3, 7, 11, ..., 39, one every four.
  EXPECT_EQ(first, 3);
  EXPECT_EQ(table.source.NextRecord(first, &cursor), 7);
  // The search continues from whatever id it is given: the next match after 20 is 23.
  EXPECT_EQ(table.source.NextRecord(20, &cursor), 23);  // from any row id
  // 39 is the last match, and -1 passed in stays -1.
  EXPECT_EQ(table.source.NextRecord(39, &cursor), -1);
  EXPECT_EQ(table.source.NextRecord(-1, &cursor), -1);
  // Without terms every record, in order; a deleted one is passed over.
  TVirtualValues values;
  table.source.SetRecordNo(2);
  table.source.DeleteRecord(values);
  std::vector<int64_t> all = Search(table.source, NavigationSetOf({}));
  EXPECT_EQ(all.size(), 39u);
  // Row 2 is deleted, so 39 rows remain and the second one found is 3.
  EXPECT_EQ(all[1], 3);
}

TEST(VirtualNavigation, OmitRecordSkipsTheItemItIsTold) {
  Table table;
  TVirtualConstraint set = NavigationSetOf({MakeItem(0, voEqual, IntValue(5)), MakeItem(1, voEqual, TextValue("r0")),
                                  MakeItem(2, voLess, FloatValue(100))});
  table.source.PrepareSearch(set);
  table.source.SetRecordNo(6);  // n = 5, name = "r1"
  // The second argument is the index of a term to leave unchecked, and -1 checks every term.
  // Record 6 fails name = "r0", so it is omitted.
  EXPECT_TRUE(table.source.OmitRecord(set, -1));
  // Skipping term 0 (n = 5) still leaves the failing name term.
  EXPECT_TRUE(table.source.OmitRecord(set, 0));
  // Skipping term 1 leaves n = 5 and w < 100, which record 6 (n = 5, w = 2.5) passes.
  EXPECT_FALSE(table.source.OmitRecord(set, 1));
  EXPECT_FALSE(table.source.OmitRecord(NavigationSetOf({}), -1));
  TVirtualConstraintItem unusable;
  // Neither an empty set nor a default-constructed term causes a record to be omitted.
  EXPECT_FALSE(table.source.OmitRecord(NavigationSetOf({unusable}), -1));
}

// Two cursors searching one source in turn (first of A, first of B, next of A, ...) each get
// the rows they get alone, on the scan, on the native search of an indexed column and on a
// local index.
TEST(VirtualNavigation, InterleavedCursorsSearchOnTheirOwn) {
  // Path 0 scans on w, path 1 uses the native search of indexed n, and path 2 builds local indexes
  // on n.
  for (int path = 0; path < 3; ++path) {
    SCOPED_TRACE(path);
    Table table;
    TMemoryDataSource& source = table.source;
    source.UseLocalIndexes = path == 2;
    int32_t field = path == 0 ? 2 : 0;  // w is not indexed: a scan
    TVirtualConstraint planA = NavigationSetOf({MakeItem(field, voGreaterOrEqual, path == 0 ? FloatValue(12) : IntValue(6))});
    TVirtualConstraint planB = NavigationSetOf({MakeItem(field, voLess, path == 0 ? FloatValue(8) : IntValue(3))});
    for (TVirtualConstraint* plan : {&planA, &planB}) source.PlanLocalIndex(*plan);
    std::vector<int64_t> aloneA = Search(source, planA), aloneB = Search(source, planB);
    ASSERT_FALSE(aloneA.empty());
    ASSERT_FALSE(aloneB.empty());
    // On path 1, each of the two searches run alone makes one native search.
    EXPECT_EQ(source.Counters.NativeSearches, path == 1 ? 2 : 0);
    // On path 2, one index is built per plan, two in all, and repeating the searches builds no
    // more.
    EXPECT_EQ(source.Counters.IndexBuilds, path == 2 ? 2 : 0);

    // Fresh copies for the interleaved run, so a and b keep separate search state while taking
    // turns on one source.
    TVirtualConstraint a = planA, b = planB;
    source.PrepareSearch(a);
    source.PrepareSearch(b);
    std::vector<int64_t> rowsA, rowsB;
    int64_t idA = source.FindRecord(&a), idB = source.FindRecord(&b);
    while (idA != -1 || idB != -1) {
      if (idA != -1) {
        rowsA.push_back(idA);
        idA = source.NextRecord(idA, &a);
      }
      if (idB != -1) {
        rowsB.push_back(idB);
        idB = source.NextRecord(idB, &b);
      }
    }
    EXPECT_EQ(rowsA, aloneA);
    EXPECT_EQ(rowsB, aloneB);
    // A self-join: for each row of A, B filtered again by a value of A's row.
    std::vector<std::pair<int64_t, int64_t>> joined, expected;
    for (int64_t outer : aloneA)
      for (int64_t inner : aloneB) expected.emplace_back(outer, inner);
    // a is restarted with FindRecord after the run above used it up. Each outer row restarts a
    // fresh copy of planB, so the pairs must form the full product of the two solo results.
    for (int64_t outer = source.FindRecord(&a); outer != -1; outer = source.NextRecord(outer, &a)) {
      TVirtualConstraint inner = planB;
      source.PrepareSearch(inner);
      for (int64_t id = source.FindRecord(&inner); id != -1; id = source.NextRecord(id, &inner)) joined.emplace_back(outer, id);
    }
    EXPECT_EQ(joined, expected);
  }
}

TEST(VirtualNavigation, TypedReadAgreesWithGetValue) {
  TMemoryDataSource source;
  source.AddColumn("i", MemKind::Int64);
  source.AddColumn("r", MemKind::Double);
  source.AddColumn("t", MemKind::Text);
  source.AddColumn("d", MemKind::Date);
  source.AddColumn("b", MemKind::Blob);
  // Row 1 has real values (a 64-bit integer, UTF-8 text, a blob with a zero byte), row 2 is all
  // NULL, and row 3 has zero, NaN and empty strings.
  source.AddRow({-5000000000, 2.5, "h\xc3\xa9llo", 45322.0, std::string("\0\x01\xff", 3)});
  source.AddRow({MemCell(), MemCell(), MemCell(), MemCell(), MemCell()});
  source.AddRow({0, std::nan(""), "", 0.75, ""});
  for (int64_t id = 1; id <= source.RowCount(); ++id) {
    source.SetRecordNo(id);
    for (int32_t field = 0; field < 5; ++field) {
      SCOPED_TRACE(std::to_string(id) + "/" + std::to_string(field));
      TVirtualTypedValue typed;
      ASSERT_TRUE(source.GetTypedValue(field, typed));
      Variant value;
      bool isNull;
      source.GetValue(value, field, isNull);
      // Both reads must agree on NULL; a NULL field has no value to compare.
      EXPECT_EQ(isNull, typed.ValueType == vvNull);
      if (isNull) continue;
      switch (field) {
        case 0:
          ASSERT_EQ(typed.ValueType, vvInteger);
          EXPECT_EQ(value.AsInt64(), typed.AsInt64);
          break;
        case 1:
        case 3:
          ASSERT_EQ(typed.ValueType, vvFloat);
          // Doubles and dates both read as vvFloat; only the Variant keeps varDouble apart from
          // varDate.
          EXPECT_EQ(value.Type(), field == 1 ? varDouble : varDate);
          EXPECT_EQ(value.AsDouble(), typed.AsDouble);
          break;
        case 2:
          ASSERT_EQ(typed.ValueType, vvAnsiText);
          EXPECT_EQ(value.AnsiText(), typed.Bytes);
          break;
        case 4: {
          ASSERT_EQ(typed.ValueType, vvBlob);
          // A blob's Variant holds a shared object whose bytes must equal the typed read's bytes.
          auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value));
          ASSERT_NE(blob, nullptr);
          std::vector<uint8_t> bytes = blob->GetBytes();
          EXPECT_EQ(std::string(bytes.begin(), bytes.end()), typed.Bytes);
          break;
        }
      }
      // Each value taken from GetValue is handed back to FreeValue before the next field is read.
      source.FreeValue(value);
    }
  }
}

TEST(VirtualNavigation, WritesAndNotices) {
  Table table;
  TMemoryDataSource& source = table.source;
  source.StartTransaction();
  EXPECT_TRUE(source.InTransaction());
  TVirtualValues values(3);
  values[0].SetInt64(77);
  values[1].SetAnsiText("new");
  values[2].SetDouble(1.25);
  for (TVirtualValue& v : values) v.ChangeKind = ckInserted;
  source.AddConstraintSet(NavigationSetOf({MakeItem(0, voEqual, IntValue(1))}));
  source.AppendRecord(values);
  // The appended record gets row id 41, after the 40 filled rows.
  EXPECT_EQ(source.GetRecordId(), 41);
  source.DataChanged(values);
  // DataChanged clears the stored constraint sets and records one change kind per value.
  EXPECT_EQ(source.GetConstraintSetCount(), 0);  // a write clears the plans
  EXPECT_EQ(source.LastChangeKinds, (std::vector<uint8_t>{ckInserted, ckInserted, ckInserted}));
  EXPECT_EQ(Search(source, NavigationSetOf({MakeItem(0, voEqual, IntValue(77))})), (std::vector<int64_t>{41}));
  values[0].SetInt64(78);
  source.SetRecordNo(41);
  source.UpdateRecord(values);
  // The update on row 41 keeps name "new" and moves n to 78, so only row 41 matches both terms.
  EXPECT_EQ(Search(source, NavigationSetOf({MakeItem(1, voEqual, TextValue("new")), MakeItem(0, voGreater, IntValue(77))})),
            (std::vector<int64_t>{41}));
  source.CommitTransaction();
  source.RollbackTransaction();
  // Commit and rollback are each recorded even though the rollback follows no new start.
  EXPECT_EQ(source.Notices,
            (std::vector<std::string>{"StartTransaction", "DataChanged", "CommitTransaction", "RollbackTransaction"}));
}

TEST(VirtualNavigation, ClosedSourceReopensWhenPlanned) {
  Table table;
  TMemoryDataSource& source = table.source;
  source.CloseWhenUnused = true;
  source.Close();
  // A closed source is reopened when CheckPrepared runs, counted once.
  source.CheckPrepared();
  EXPECT_EQ(source.Counters.ReopenSource, 1);
  source.FieldsPrepared = true;  // prepared sources are not reopened by planning
  source.Close();
  // Once FieldsPrepared is set, CheckPrepared leaves the closed source closed, so the count stays
  // 1.
  source.CheckPrepared();
  EXPECT_EQ(source.Counters.ReopenSource, 1);
  TVirtualTypeNames names;
  source.Active = false;
  // PrepareFields opens an inactive source once and marks its fields prepared.
  source.PrepareFields(names);
  EXPECT_EQ(source.Counters.Open, 1);
  EXPECT_TRUE(source.FieldsPrepared);
}

}  // namespace
}  // namespace zbx
