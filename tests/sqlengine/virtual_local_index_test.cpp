// The local index: search positions, bounds, and index scans against linear scans.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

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
using fixture::TMemoryLocalIndex;

// An index over one column of `source`, sorted for `set` (built here whatever the source's
// options, so that every collation and operation can be tried).
Ref<TVirtualLocalIndex> BuildIndex(TMemoryDataSource& source, TVirtualConstraint& set) {
  // The index covers the column of the set's current item.
  const int32_t field = set.Current()->FieldIndex;
  // The local index class is a factory taking the source and a capacity, here the row count.
  Ref<TVirtualLocalIndex> index = source.GetLocalIndexClass()(&source, static_cast<int32_t>(source.RowCount()));
  auto& local = static_cast<TMemoryLocalIndex&>(*index);
  // Every row gets an entry, null keys included. Sort then orders the entries using the set's
  // term, whose collation varies in the tests below.
  for (int64_t row = 0; row < source.RowCount(); ++row) local.AddEntry(source.KeyEntry(field, row));
  local.Sort(set);
  // The index is registered with the source and attached to the set. Its term value is then
  // prepared against the source's key form, and Prepared reports whether that conversion happened.
  set.LocalIndex = source.RegisterLocalIndex("test", index);
  set.Index = index;
  source.PrepareConstraintValues(set);
  return index;
}

// Builds a one-term constraint whose current item is the term, so BuildIndex and FindFirst see it.
TVirtualConstraint Term(int32_t field, uint8_t operation, const TVirtualValue& value, uint8_t collation = vcBinary) {
  TVirtualConstraint set;
  set.Items.push_back(MakeItem(field, operation, value, true, collation));
  set.CurrentItem = 0;
  return set;
}

// The positions an index scan yields: FindFirst, then forward while entries qualify.
std::vector<int32_t> IndexScan(TVirtualLocalIndex& index, TVirtualConstraint& set) {
  std::vector<int32_t> found;
  // FindFirst gives -1 when nothing qualifies. Otherwise FindNext is called until it too gives -1.
  for (int32_t p = index.FindFirst(set); p != -1; p = index.FindNext(set)) found.push_back(p);
  return found;
}

TEST(VirtualLocalIndex, FirstPositionPerOperation) {
  TMemoryDataSource source;
  source.AddColumn("n", MemKind::Int64);
  // Sorted, the keys are 1, 5, 5, 5, 9 at positions 0 to 4. So = 5 yields 1 to 3, > 5 yields 4, <
  // 5 yields 0, >= 5 yields 1 to 4, and <= 5 starts at the lowest key, 0.
  for (int v : {5, 9, 1, 5, 5}) source.AddRow({v});
  const struct {
    uint8_t operation;
    int32_t first;
    std::vector<int32_t> all;
  } kCases[] = {
      {voEqual, 1, {1, 2, 3}}, {voGreater, 4, {4}}, {voLess, 0, {0}}, {voGreaterOrEqual, 1, {1, 2, 3, 4}},
      {voLessOrEqual, 0, {0, 1, 2, 3}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(+c.operation);
    TVirtualConstraint set = Term(0, c.operation, IntValue(5));
    Ref<TVirtualLocalIndex> index = BuildIndex(source, set);
    EXPECT_EQ(index->FindFirst(set), c.first);
    EXPECT_EQ(set.FoundPos, c.first);
    EXPECT_EQ(IndexScan(*index, set), c.all);
  }
  // Values outside the keys.
  for (int64_t value : {0, 10}) {
    TVirtualConstraint set = Term(0, voEqual, IntValue(value));
    Ref<TVirtualLocalIndex> index = BuildIndex(source, set);
    EXPECT_EQ(index->FindFirst(set), -1);
    EXPECT_EQ(set.FoundPos, -1);
  }
}

TEST(VirtualLocalIndex, EmptyNullAndBounds) {
  TMemoryDataSource source;
  source.AddColumn("n", MemKind::Int64);
  // With no rows, the index has no entries and FindFirst returns -1 at once.
  TVirtualConstraint set = Term(0, voLessOrEqual, IntValue(5));
  Ref<TVirtualLocalIndex> empty = BuildIndex(source, set);
  EXPECT_EQ(empty->FindFirst(set), -1);
  EXPECT_EQ(set.FoundPos, -1);

  // Sorted: null, null, 1, 5, 5, 5, 9 at positions 0 to 6, so < 5 yields only the 1 at position 2.
  for (MemCell v : {MemCell(), MemCell(1), MemCell(), MemCell(5), MemCell(5), MemCell(5), MemCell(9)}) source.AddRow({v});
  TVirtualConstraint less = Term(0, voLess, IntValue(5));
  Ref<TVirtualLocalIndex> index = BuildIndex(source, less);
  EXPECT_EQ(index->FirstValuePos, 2);  // the null keys sort first and are never answered
  EXPECT_EQ(IndexScan(*index, less), (std::vector<int32_t>{2}));
  EXPECT_EQ(index->CompareWithConstraint(0, less), -1);
  // A null value matches nothing.
  TVirtualConstraint nullTerm = Term(0, voLessOrEqual, NullValue());
  nullTerm.Index = index;
  EXPECT_EQ(index->FindFirst(nullTerm), -1);
  // Even the key 5 at position 3 compares as -1 against a null value.
  EXPECT_EQ(index->CompareWithConstraint(3, nullTerm), -1);
  // Entries below FirstValuePos are never returned, whatever they hold.
  index->FirstValuePos = 4;
  TVirtualConstraint equal = Term(0, voEqual, IntValue(5));
  equal.Index = index;
  source.PrepareConstraintValues(equal);
  // With FirstValuePos at 4, the 5 at position 3 is skipped. The 1 that < 5 needs now lies below
  // the limit, so that search finds nothing.
  EXPECT_EQ(IndexScan(*index, equal), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(index->FindFirst(less), -1);
  // DeleteItem outside the list changes nothing; deleting a keyless entry keeps the first key in reach.
  for (int32_t outside : {-1, 7, 100}) index->DeleteItem(outside);
  // -1, 7 and 100 are all outside positions 0 to 6, so the count stays 7.
  EXPECT_EQ(index->GetCount(), 7);
  index->FirstValuePos = 2;
  // Removing the null entry at 0 shifts the rest down one place. FirstValuePos follows from 2 to
  // 1, and key 1 is found at position 1.
  index->DeleteItem(0);
  EXPECT_EQ(index->FirstValuePos, 1);
  EXPECT_EQ(IndexScan(*index, less), (std::vector<int32_t>{1}));
  // After the deletion, position 5 holds the 9. Removing that item a second time changes nothing,
  // so the count goes from 6 to 5 only once.
  TVirtualIndexItem nine = index->GetItem(5);
  index->RemoveItem(nine);
  index->RemoveItem(nine);
  EXPECT_EQ(index->GetCount(), 5);
}

TEST(VirtualLocalIndex, NaNAndInfinitiesHaveAnOrder) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  TMemoryDataSource source;
  source.AddColumn("x", MemKind::Double);
  // Both NaNs sort before every number and sit below FirstValuePos 2, so no operation returns
  // them. The numbers follow in order: -inf, 0, 1, inf, inf.
  for (double v : {inf, nan, 0.0, -inf, 1.0, nan, inf}) source.AddRow({v});
  const struct {
    uint8_t operation;
    double value;
    std::vector<double> keys;
  } kCases[] = {
      {voEqual, inf, {inf, inf}}, {voLess, 0, {-inf}}, {voGreater, 1, {inf, inf}},
      {voGreaterOrEqual, -inf, {-inf, 0, 1, inf, inf}}, {voLessOrEqual, inf, {-inf, 0, 1, inf, inf}},
      {voLess, inf, {-inf, 0, 1}}, {voGreater, -inf, {0, 1, inf, inf}}, {voEqual, -inf, {-inf}},
  };
  for (const auto& c : kCases) {
    TVirtualConstraint set = Term(0, c.operation, FloatValue(c.value));
    Ref<TVirtualLocalIndex> index = BuildIndex(source, set);
    EXPECT_EQ(index->FirstValuePos, 2);
    std::vector<double> keys;
    // EntryOf exposes the fixture's entry behind an index item. Real is its double key.
    for (int32_t p : IndexScan(*index, set)) keys.push_back(TMemoryLocalIndex::EntryOf(index->GetItem(p)).Real);
    EXPECT_EQ(keys, c.keys) << +c.operation << " " << c.value;
  }
}

TEST(VirtualLocalIndex, MegabyteTexts) {
  TMemoryDataSource source;
  source.AddColumn("t", MemKind::Text);
  const std::string big(1 << 20, 'x');
  // The texts share a 1 MiB prefix, so only the last character orders them. Sorted, they are a, a,
  // b, c at positions 0 to 3.
  for (char last : {'c', 'a', 'b', 'a'}) source.AddRow({big + last});
  TVirtualConstraint set = Term(0, voGreaterOrEqual, TextValue(big + 'b'));
  Ref<TVirtualLocalIndex> index = BuildIndex(source, set);
  EXPECT_EQ(IndexScan(*index, set), (std::vector<int32_t>{2, 3}));
  // The second constraint reuses the index built for the first and copies its registered
  // LocalIndex too.
  TVirtualConstraint equal = Term(0, voEqual, TextValue(big + 'a'));
  source.PrepareConstraintValues(equal);
  equal.Index = index;
  equal.LocalIndex = set.LocalIndex;
  EXPECT_EQ(IndexScan(*index, equal), (std::vector<int32_t>{0, 1}));
}

TEST(VirtualLocalIndex, UnpreparedValuesCompareByTheColumnsType) {
  TMemoryDataSource source;
  source.AddColumn("n", MemKind::Int64);
  for (int v : {1, 3, 4, 4, 6}) source.AddRow({v});
  // 3.5 stays a float against integer keys: > 3.5 starts at the first 4, = 3.5 finds none.
  TVirtualConstraint greater = Term(0, voGreater, FloatValue(3.5));
  Ref<TVirtualLocalIndex> index = BuildIndex(source, greater);
  // The float value is not converted to the integer key form, and the comparison keeps its
  // fraction.
  EXPECT_FALSE(greater.Items[0].Prepared);
  EXPECT_EQ(IndexScan(*index, greater), (std::vector<int32_t>{2, 3, 4}));
  TVirtualConstraint equal = Term(0, voEqual, FloatValue(3.5));
  BuildIndex(source, equal);
  EXPECT_EQ(IndexScan(*equal.Index, equal), std::vector<int32_t>{});
  // A text that is no number matches nothing.
  TVirtualConstraint text = Term(0, voLess, TextValue("12x"));
  BuildIndex(source, text);
  // "12x" cannot become an integer, so it stays unprepared and FindFirst finds nothing.
  EXPECT_FALSE(text.Items[0].Prepared);
  EXPECT_EQ(text.Index->FindFirst(text), -1);
}

// Index scans give exactly what a linear scan with the same key comparisons gives, for keys with
// many duplicates, near-equal doubles and texts under each collation.
TEST(VirtualLocalIndex, IndexScanEqualsLinearScan) {
  // A fixed seed makes every run draw the same rows.
  std::mt19937_64 rng(19);
  const std::vector<std::string> kWords = {"a", "A", "b", "ab", "aB", "ab ", " ab", "\tab", "B", "", "_", "abc", "ABC"};
  for (MemKind kind : {MemKind::Int64, MemKind::Double, MemKind::Text}) {
    for (uint8_t collation : {vcBinary, vcNoCase, vcRTrim}) {
      // Collation only matters for text keys, so numeric kinds run with vcBinary alone.
      if (kind != MemKind::Text && collation != vcBinary) continue;
      TMemoryDataSource source;
      source.AddColumn("k", kind);
      std::vector<TVirtualValue> probes;
      for (int i = 0; i < 400; ++i) {
        // Keys fall in -6 to 5, and about one row in twenty is null.
        int64_t n = static_cast<int64_t>(rng() % 12) - 6;
        if (rng() % 20 == 0) {
          source.AddRow({MemCell()});
        } else if (kind == MemKind::Int64) {
          source.AddRow({n});
        } else if (kind == MemKind::Double) {
          // Near-equal values: within and beyond the tolerance of the key comparison.
          static const double kOffsets[] = {0, 1e-13, -1e-13, 5e-13, 3e-12, -3e-12, 1e-9};
          source.AddRow({static_cast<double>(n) + kOffsets[rng() % 7]});
        } else {
          source.AddRow({kWords[rng() % kWords.size()]});
        }
      }
      // Numeric probes run from -7 to 7, beyond both ends of the key range. Each integer is also
      // probed nudged by 2e-12 and as a half, which lies between keys. Text probes cycle through
      // the word list.
      for (int i = -7; i <= 7; ++i) {
        if (kind == MemKind::Text) {
          probes.push_back(TextValue(kWords[static_cast<size_t>(i + 7) % kWords.size()]));
        } else {
          probes.push_back(IntValue(i));
          probes.push_back(FloatValue(i + 2e-12));
          probes.push_back(FloatValue(i + 0.5));
        }
      }
      // The loop relies on the five operation codes running contiguously from voEqual to
      // voLessOrEqual.
      for (uint8_t operation = voEqual; operation <= voLessOrEqual; ++operation) {
        for (const TVirtualValue& probe : probes) {
          TVirtualConstraint set = Term(0, operation, probe, collation);
          Ref<TVirtualLocalIndex> index = BuildIndex(source, set);
          std::vector<int64_t> byIndex, linear;
          for (int32_t p : IndexScan(*index, set)) byIndex.push_back(TMemoryLocalIndex::EntryOf(index->GetItem(p)).Row);
          // The linear scan: every entry with a key, compared as the source compares keys.
          const TVirtualConstraintItem& term = set.Items[0];
          for (int32_t p = 0; p < index->GetCount(); ++p) {
            const fixture::MemIndexEntry& entry = TMemoryLocalIndex::EntryOf(index->GetItem(p));
            // Null entries are skipped, because the index scan never returns them.
            if (entry.Null) continue;
            int sign;
            if (kind == MemKind::Text) {
              sign = source.CompareKeyString(fixture::kKeyText, &entry, term.Value.AsAnsiString, collation, "");
            } else if (kind == MemKind::Double) {
              // Within the key tolerance, < and > take the exact order: no entry below or above
              // the value is lost.
              sign = source.CompareKeyDouble(fixture::kKeyFloat, &entry, term.Value.AsDouble);
              if (sign == 0 && (operation == voLess || operation == voGreater))
                sign = OrderDoubleKeys(entry.Real, term.Value.AsDouble);
            } else {
              // An integer probe uses the source's integer key compare. A float probe compares the
              // integer key with the double, so 3.5 never equals 3 or 4.
              sign = term.Value.ValueType == vvInteger ? source.CompareKeyInt64(fixture::kKeyInt, &entry, term.Value.AsInt64)
                                                       : CompareInt64WithDouble(entry.Int, term.Value.AsDouble);
            }
            bool holds = operation == voEqual     ? sign == 0
                         : operation == voGreater ? sign > 0
                         : operation == voLess    ? sign < 0
                         : operation == voGreaterOrEqual ? sign >= 0
                                                         : sign <= 0;
            if (holds) linear.push_back(entry.Row);
          }
          // Both lists are sorted so that they are compared as sets of rows, whatever order each
          // scan produced.
          std::sort(byIndex.begin(), byIndex.end());
          std::sort(linear.begin(), linear.end());
          ASSERT_EQ(byIndex, linear) << "kind " << static_cast<int>(kind) << " collation " << +collation << " op "
                                     << +operation << " value " << VarToAnsiText(probe.Value);
          source.ClearConstraints();
        }
      }
    }
  }
}

}  // namespace
}  // namespace zbx
