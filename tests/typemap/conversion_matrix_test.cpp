/*
 * Checks the on-demand conversion matrix that a default TConverterManager registers. It covers how
 * many directed type pairs the matrix holds, which pairs are left out in one or both directions,
 * which length and scale converters each pair carries, and which forward and backward converters
 * pairs share. RegisteredPairs scans every code pair from 0 to 63 through GetOnDemandConverter, so
 * its count agrees with the dictionary's Count only if every registered code lies in that range.
 * The last test calls converters through a TConvertInfo, filling only the fields each conversion
 * reads and resetting the struct between calls.
 */
#include "typemap/conversion_matrix.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "foundation/string_heap.h"
#include "typemap/copy_routines.h"
#include "typemap/numeric_converters.h"
#include "typemap/string_converters.h"

namespace zbx {
namespace {

// Collects hits in a std::set, which orders pairs by source, then target, so the per-pair failure
// messages below come out in a stable order.
std::set<std::pair<DataType, DataType>> RegisteredPairs(const TConverterManager& m) {
  std::set<std::pair<DataType, DataType>> pairs;
  for (DataType a = 0; a < 64; ++a)
    for (DataType b = 0; b < 64; ++b)
      if (m.GetOnDemandConverter(a, b)) pairs.insert({a, b});
  return pairs;
}

// ForwardConverter serves a to b and BackwardConverter serves b to a, as the stream messages label
// them, so every registered entry must carry both directions.
TEST(ConversionMatrix, HoldsExactly756PairsWithBothConverters) {
  TConverterManager m;
  EXPECT_EQ(m.OnDemandConverters().Count(), 756);
  const auto pairs = RegisteredPairs(m);
  // The scan adds to the Count check that each of the 756 entries is reachable under its own pair.
  EXPECT_EQ(pairs.size(), 756u);
  for (const auto& [a, b] : pairs) {
    const TOnDemandConverter* c = m.GetOnDemandConverter(a, b);
    EXPECT_NE(c->ForwardConverter, nullptr) << a << " -> " << b;
    EXPECT_NE(c->BackwardConverter, nullptr) << b << " -> " << a;
  }
  // The capacities the registry starts with hold the matrix without growth.
  EXPECT_EQ(m.OnDemandConverters().Capacity(), 2048);
}

// Leaving a pair out in one direction does not remove its reverse: each pair in the first list is
// missing a to b but registered b to a, while each pair in the second list is missing both ways.
TEST(ConversionMatrix, ExcludedPairsAreAbsentAndTheirReversesPresent) {
  TConverterManager m;
  const std::pair<DataType, DataType> excluded[] = {
      {dtString, dtBytesByRef}, {dtString, dtBlob},     {dtInt32, dtMemo},      {dtInt32, dtWideMemo},
      {dtBool, dtBlob},         {dtVariant, dtBlob},    {dtGuid, dtBytesByRef}, {dtMemo, dtBlob},
      {dtBytes, dtMemo},        {dtDate, dtBytesByRef}, {dtSQLTimeStamp, dtBlob}};
  for (const auto& [a, b] : excluded) {
    EXPECT_EQ(m.GetOnDemandConverter(a, b), nullptr) << a << " -> " << b;
    EXPECT_NE(m.GetOnDemandConverter(b, a), nullptr) << b << " -> " << a;
  }
  const std::pair<DataType, DataType> absentBothWays[] = {
      {dtSQLTimeStamp, dtVariant}, {dtSQLTimeStampOffset, dtVariant}, {dtDate, dtTime},
      {dtVariant, dtGuid},         {dtInt32, dtGuid},                 {dtDate, dtInt32}};
  for (const auto& [a, b] : absentBothWays) {
    EXPECT_EQ(m.GetOnDemandConverter(a, b), nullptr) << a << " -> " << b;
    EXPECT_EQ(m.GetOnDemandConverter(b, a), nullptr) << b << " -> " << a;
  }
  // dtVariant has no forward entry toward any of these seven types.
  for (DataType t : {dtSQLTimeStamp, dtSQLTimeStampOffset, dtBytesByRef, dtBlob, dtMemo, dtWideMemo, dtGuid})
    EXPECT_EQ(m.GetOnDemandConverter(dtVariant, t), nullptr) << t;
  EXPECT_NE(m.GetOnDemandConverter(dtInt8, dtUInt8), nullptr);
  EXPECT_NE(m.GetOnDemandConverter(dtUInt8, dtInt8), nullptr);
}

// Each case names the LengthConverter and ScaleConverter expected on the pair, compared by
// function address; nullptr means the pair carries none of that kind. For example, wide-to-byte
// text doubles the length and byte-to-wide text halves it.
TEST(ConversionMatrix, SizeConverters) {
  TConverterManager m;
  using S = TSizeConverters;
  struct Case {
    DataType a, b;
    TSizeConvertFunction length, scale;
  };
  const Case cases[] = {
      {dtInt32, dtBCD, &S::ZeroSize, &S::ZeroSize},       {dtString, dtFmtBCD, &S::ZeroSize, &S::ZeroSize},
      {dtVarBytes, dtBCD, &S::ZeroSize, &S::ZeroSize},    {dtBCD, dtFmtBCD, &S::SameSize, &S::SameSize},
      {dtFmtBCD, dtFmtBCD, &S::SameSize, &S::SameSize},   {dtString, dtExtWideString, &S::SameSize, nullptr},
      {dtString, dtVarBytes, &S::SameSize, nullptr},      {dtBytes, dtExtString, &S::SameSize, nullptr},
      {dtBytesByRef, dtExtVarBytes, &S::SameSize, nullptr}, {dtWideString, dtVarBytes, &S::DoubleSize, nullptr},
      {dtVarBytes, dtWideString, &S::HalfSize, nullptr},  {dtString, dtGuid, &S::GuidSize, nullptr},
      {dtBytes, dtGuid, &S::GuidSize, nullptr},           {dtGuid, dtExtWideString, &S::GuidSize, nullptr},
      {dtGuid, dtVarBytes, &S::GuidSize, nullptr},        {dtBCD, dtInt32, nullptr, nullptr},
      {dtInt32, dtString, nullptr, nullptr},              {dtDate, dtString, nullptr, nullptr},
      {dtBlob, dtBytes, nullptr, nullptr},                {dtVariant, dtString, nullptr, nullptr},
      {dtString, dtMemo, nullptr, nullptr},               {dtBCD, dtCurrency, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const TOnDemandConverter* p = m.GetOnDemandConverter(c.a, c.b);
    // ASSERT ends the test at the first missing pair, because p is dereferenced on the next line.
    ASSERT_NE(p, nullptr) << c.a << " -> " << c.b;
    EXPECT_EQ(p->LengthConverter, c.length) << c.a << " -> " << c.b;
    EXPECT_EQ(p->ScaleConverter, c.scale) << c.a << " -> " << c.b;
  }
}

// Converters are compared by address, so these checks hold only while the registry stores the very
// functions that GetNumericConverter, GetDataConverter and GetStringConverter return.
TEST(ConversionMatrix, SharedAndExceptionalConverters) {
  TConverterManager m;
  // Currency to BCD: the currency converter forward, the float converter backward.
  EXPECT_EQ(m.GetOnDemandConverter(dtCurrency, dtBCD)->ForwardConverter, GetNumericConverter(dtCurrency, dtBCD));
  EXPECT_EQ(m.GetOnDemandConverter(dtBCD, dtCurrency)->BackwardConverter, GetNumericConverter(dtFloat, dtBCD));
  // Without this, the two checks above would pass trivially if both lookups returned the same
  // function.
  EXPECT_NE(GetNumericConverter(dtCurrency, dtBCD), GetNumericConverter(dtFloat, dtBCD));
  // The 8-byte copy between the two binary64 types, the reference copy among the blobs.
  EXPECT_EQ(m.GetOnDemandConverter(dtFloat, dtCurrency)->ForwardConverter, &TCopyRoutines::CopyFloatValue);
  EXPECT_EQ(m.GetOnDemandConverter(dtMemo, dtWideMemo)->ForwardConverter, &TCopyRoutines::CopyBlobReference);
  EXPECT_EQ(m.GetOnDemandConverter(dtBlob, dtMemo)->BackwardConverter, &TCopyRoutines::CopyBlobReference);
  // One converter from a byte type serves the three blob targets, and one per byte target the
  // three blob sources.
  EXPECT_EQ(m.GetOnDemandConverter(dtBytes, dtBlob)->ForwardConverter,
            m.GetOnDemandConverter(dtMemo, dtBytes)->BackwardConverter);
  EXPECT_EQ(m.GetOnDemandConverter(dtMemo, dtVarBytes)->ForwardConverter,
            m.GetOnDemandConverter(dtBlob, dtVarBytes)->ForwardConverter);
  // dtFloat and dtCurrency targets share a converter; so do dtBlob and dtMemo into 8-bit text.
  EXPECT_EQ(GetDataConverter(dtBytes, dtFloat), GetDataConverter(dtBytes, dtCurrency));
  EXPECT_EQ(GetDataConverter(dtBlob, dtString), GetDataConverter(dtMemo, dtString));
  // The wide memo source must not share the 8-bit memo converter, which pins the split between
  // 8-bit and UTF-16 blob text.
  EXPECT_NE(GetDataConverter(dtWideMemo, dtString), GetDataConverter(dtMemo, dtString));
  // (dtString, dtWideMemo) converts with the UTF-16 writer and the UTF-16 blob reader.
  EXPECT_EQ(m.GetOnDemandConverter(dtString, dtWideMemo)->ForwardConverter,
            GetStringConverter(dtString, dtWideMemo));
  EXPECT_EQ(m.GetOnDemandConverter(dtWideMemo, dtString)->ForwardConverter,
            m.GetOnDemandConverter(dtString, dtWideMemo)->BackwardConverter);
}

TEST(ConversionMatrix, BackwardConvertersWriteTheReverseDirection) {
  TConverterManager m;
  // (dtBytesByRef, dtInt8) backward: a new heap buffer holding the one byte.
  TStringHeap heap;
  // The destination is a pointer slot: the backward converter stores a buffer taken from
  // info.StringHeap into it, and the test hands that buffer back with DisposeBuf on the same heap.
  void* slot = nullptr;
  const int8_t value = -3;
  TConvertInfo info;
  info.StringHeap = &heap;
  info.Source = &value;
  info.Dest = &slot;
  info.DestLength = 8;
  EXPECT_EQ(m.GetOnDemandConverter(dtBytesByRef, dtInt8)->BackwardConverter(info), csSuccess);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(static_cast<int8_t*>(slot)[0], -3);
  heap.DisposeBuf(slot);
  // (dtString, dtDate) forward reads text, backward renders it.
  const std::string text = "2024-05-01";
  int32_t day = 0;
  // Resetting clears StringHeap and DestLength from the previous call, so the date converter sees
  // only the fields set here.
  info = TConvertInfo{};
  info.Source = text.c_str();
  info.SourceLength = static_cast<int32_t>(text.size());
  info.Dest = &day;
  EXPECT_EQ(m.GetOnDemandConverter(dtString, dtDate)->ForwardConverter(info), csSuccess);
  char back[16] = {};
  info = TConvertInfo{};
  info.Source = &day;
  info.Dest = back;
  // DestLength stays one below the array size, so back[15] keeps its zero and std::string(back)
  // has an end to stop at.
  info.DestLength = 15;
  EXPECT_EQ(m.GetOnDemandConverter(dtString, dtDate)->BackwardConverter(info), csSuccess);
  // The round trip must give back the exact input text, so the backward converter's output format
  // has to match what the forward one parsed.
  EXPECT_EQ(std::string(back), text);
}

}  // namespace
}  // namespace zbx
