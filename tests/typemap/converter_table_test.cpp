/*
 * Checks the compile-time converter table built by MakeConverterRows and MakeConverterRow. Each
 * listed source type gets one row, with one slot per entry of kTargets in the same order, filled
 * by a generator lambda that receives the source and target as template arguments. FindConverter
 * picks the row by source and the slot by the target's position in kTargets, returning nullptr
 * when either is missing or the slot is empty. Probe instances write their pair into DestLength,
 * so a returned pointer can be identified by calling it.
 */
#include <gtest/gtest.h>

#include "typemap/converter_table.h"

namespace zbx {
namespace {

// Leaves its pair in DestLength, so that each converter of the table tells which one it is.
template <DataType S, DataType T>
TConvertStatus Probe(TConvertInfo& info) {
  info.DestLength = S * 100 + T;
  return csSuccess;
}

constexpr DataType kTargets[] = {dtInt32, dtString, dtBlob};

// No converter from dtString to dtString.
constexpr auto kRows =
    MakeConverterRows<kTargets, dtInt32, dtString, dtGuid>([]<DataType S, DataType T>() -> TConvertFunction {
      if constexpr (S == T)
        return nullptr;
      else
        return &Probe<S, T>;
    });

TEST(ConverterTable, RowsFollowSourcesAndTargets) {
  // kRows is constexpr, so the row count can be checked at compile time.
  static_assert(kRows.size() == 3);
  EXPECT_EQ(kRows[0].Source, dtInt32);
  EXPECT_EQ(kRows[1].Source, dtString);
  EXPECT_EQ(kRows[2].Source, dtGuid);
  // Slot 0 belongs to dtInt32 because it is the first entry of kTargets.
  EXPECT_EQ(kRows[1].Converters[0], (&Probe<dtString, dtInt32>));
  EXPECT_EQ(kRows[1].Converters[1], nullptr);
  EXPECT_EQ(kRows[1].Converters[2], (&Probe<dtString, dtBlob>));
}

TEST(ConverterTable, FindConverter) {
  struct Case {
    DataType source;
    DataType target;
    bool found;
  } cases[] = {
      {dtInt32, dtString, true},   {dtInt32, dtBlob, true},    {dtString, dtInt32, true},
      {dtGuid, dtInt32, true},     {dtGuid, dtBlob, true},     {dtInt32, dtInt32, false},
      {dtString, dtString, false},                              // a nullptr entry
      {dtBlob, dtString, false},   {dtUnknown, dtInt32, false},  // no row
      {dtInt32, dtGuid, false},    {dtGuid, dtUnknown, false},   // no column
  };
  for (const Case& c : cases) {
    // An empty slot, an unknown source and a target outside kTargets all give nullptr, as the
    // three groups of false cases show.
    const TConvertFunction f = FindConverter(kRows, kTargets, c.source, c.target);
    ASSERT_EQ(f != nullptr, c.found) << c.source << " -> " << c.target;
    if (f == nullptr) continue;
    TConvertInfo info{};
    EXPECT_EQ(f(info), csSuccess);
    EXPECT_EQ(info.DestLength, c.source * 100 + c.target) << c.source << " -> " << c.target;
  }
}

// FindConverter also takes a plain C array of rows. This generator has no nullptr branch, so
// dtBlob to dtBlob is filled.
TEST(ConverterTable, SingleRowOfCArray) {
  constexpr ConverterRow<std::size(kTargets)> rows[] = {
      MakeConverterRow<kTargets, dtBlob>([]<DataType S, DataType T> { return &Probe<S, T>; })};
  EXPECT_EQ(FindConverter(rows, kTargets, dtBlob, dtString), (&Probe<dtBlob, dtString>));
  EXPECT_EQ(FindConverter(rows, kTargets, dtBlob, dtBlob), (&Probe<dtBlob, dtBlob>));
  EXPECT_EQ(FindConverter(rows, kTargets, dtString, dtBlob), nullptr);
}

}  // namespace
}  // namespace zbx
