/*
 * Exercises TConverterManager and the parts under it: the pair hash ConverterHashCode,
 * TOnDemandConverterDictionary with its capacity and growth rules, fetch converters looked up by
 * provider type, length and scale, directed on-demand pairs, the size converters, and the static
 * matrix registration that each manager constructor runs. ConverterManagerTest swaps that
 * registration for nullptr around each fixture test and then restores it, so fixture tests start
 * from empty dictionaries. Failures are read back as EDataTypeMappingError messages through
 * ErrorOf.
 */
#include "typemap/converter_manager.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zbx {
namespace {

TConvertStatus ForwardStub(TConvertInfo&) { return csSuccess; }
TConvertStatus BackwardStub(TConvertInfo&) { return csStringTruncated; }

// Keeps the installed matrix registration out of these tests and restores it afterwards.
class ConverterManagerTest : public ::testing::Test {
protected:
  // The registration is static and shared by every TConverterManager, so it must be saved before
  // clearing and restored in TearDown; otherwise later tests, such as the matrix tests, would
  // build managers without it.
  void SetUp() override {
    saved_ = TConverterManager::MatrixRegistration();
    TConverterManager::SetMatrixRegistration(nullptr);
  }
  void TearDown() override { TConverterManager::SetMatrixRegistration(saved_); }

private:
  TConverterRegistration saved_ = nullptr;
};

// Returns the message of an EDataTypeMappingError thrown by action, or "" if action returns
// normally; any other exception passes through.
std::string ErrorOf(auto&& action) {
  try {
    action();
  } catch (const EDataTypeMappingError& e) {
    return e.Message();
  }
  return "";
}

// The codes are directional, so (1, 2) and (2, 1) differ. The all-ones pair still gives a nonzero
// code, and codes stay at or below 0x7FFFFFFF, so they fit a nonnegative int32.
TEST(ConverterHashCode, KnownCodes) {
  EXPECT_EQ(ConverterHashCode(0, 0), 43u);
  // (1 xor 2) xor (2 shl 3) xor (1 shl 6) xor (2 shl 9) xor (1 shl 12), then + 1.
  EXPECT_EQ(ConverterHashCode(1, 2), ((3u ^ 16u ^ 64u ^ 1024u ^ 4096u) + 1));
  EXPECT_NE(ConverterHashCode(1, 2), ConverterHashCode(2, 1));
  EXPECT_NE(ConverterHashCode(0xFFFF, 0xFFFF), 0u);
  EXPECT_LE(ConverterHashCode(0xFFFF, 0x1234), 0x7FFFFFFFu);
}

// A request of 0 leaves the dictionary unallocated. The table shows 6 still fits in 8 slots but 7
// needs 16, and in each case GrowThreshold is half the capacity.
TEST(ConverterDictionary, CapacitySteps) {
  struct Case {
    int32_t request, capacity;
  } cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 8}, {5, 8}, {6, 8}, {7, 16}, {256, 512}, {1024, 2048}};
  for (const Case& c : cases) {
    TOnDemandConverterDictionary d(c.request);
    EXPECT_EQ(d.Capacity(), c.capacity) << c.request;
    EXPECT_EQ(d.GrowThreshold(), c.capacity / 2) << c.request;
  }
}

// A capacity of -1 or 0x7FFFFFFF is rejected at construction. SetCapacity below Count (4 for 5
// entries) or negative is rejected without changing the dictionary, while SetCapacity(5) sizes the
// table to 8 slots.
TEST(ConverterDictionary, CapacityOutOfBounds) {
  EXPECT_EQ(ErrorOf([] { TOnDemandConverterDictionary d(-1); }), "List capacity out of bounds");
  EXPECT_EQ(ErrorOf([] { TOnDemandConverterDictionary d(0x7FFFFFFF); }), "List capacity out of bounds");
  TOnDemandConverterDictionary d;
  for (uint16_t i = 1; i <= 5; ++i) {
    auto e = std::make_unique<TOnDemandConverter>();
    e->SourceType = i;
    d.Add(std::move(e));
  }
  EXPECT_EQ(ErrorOf([&] { d.SetCapacity(4); }), "List capacity out of bounds");
  EXPECT_EQ(ErrorOf([&] { d.SetCapacity(-2); }), "List capacity out of bounds");
  EXPECT_EQ(d.Count(), 5);
  EXPECT_EQ(d.Capacity(), 16);
  d.SetCapacity(5);  // shrinks to 8 slots; entries stay findable
  EXPECT_EQ(d.Capacity(), 8);
  for (uint16_t i = 1; i <= 5; ++i)
    EXPECT_NE(d.Find(ConverterHashCode(i, 0), [&](const TOnDemandConverter& c) { return c.SourceType == i; }),
              nullptr);
  // Clear also frees the slots, returning capacity and threshold to 0.
  d.Clear();
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(d.Capacity(), 0);
  EXPECT_EQ(d.GrowThreshold(), 0);
}

// The first Add allocates 4 slots, and each Add that would push Count past GrowThreshold (half the
// capacity) doubles the table. So the 3rd entry grows 4 to 8, the 5th 8 to 16, and the 9th 16 to
// 32.
TEST(ConverterDictionary, GrowsFromEmptyByDoubling) {
  TOnDemandConverterDictionary d;
  std::vector<int32_t> capacities;
  for (uint16_t i = 1; i <= 9; ++i) {
    auto e = std::make_unique<TOnDemandConverter>();
    e->SourceType = i;
    e->TargetType = static_cast<DataType>(i * 7);
    d.Add(std::move(e));
    capacities.push_back(d.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 4, 8, 8, 16, 16, 16, 16, 32}));
  for (uint16_t i = 1; i <= 9; ++i) {
    auto* e = d.Find(ConverterHashCode(i, static_cast<DataType>(i * 7)),
                     [&](const TOnDemandConverter& c) { return c.SourceType == i; });
    ASSERT_NE(e, nullptr) << i;
  }
}

// 256 entries exactly reach the threshold of the 512 preallocated fetch slots, so the 257th add
// doubles the table to 1024; every earlier entry must still be found afterwards.
TEST_F(ConverterManagerTest, InitialCapacitiesAndThe257thFetchEntry) {
  TConverterManager m;
  EXPECT_EQ(m.FetchConverters().Capacity(), 512);
  EXPECT_EQ(m.OnDemandConverters().Capacity(), 2048);
  EXPECT_EQ(m.GetDBProvider(), 0);
  EXPECT_EQ(m.GetDefaultDateFormat(), "");
  EXPECT_EQ(m.GetDefaultTimeFormat(), "");
  EXPECT_EQ(m.GetDefaultDateTimeFormat(), "");
  // 256 entries under colliding and spread codes.
  for (int i = 0; i < 256; ++i)
    m.AddFetchConverterRange(static_cast<uint16_t>(500 + i % 16), i, i, -1, -1, static_cast<DataType>(i / 16 + 1));
  EXPECT_EQ(m.FetchConverters().Count(), 256);
  EXPECT_EQ(m.FetchConverters().Capacity(), 512);
  m.AddFetchConverter(999, dtString);
  EXPECT_EQ(m.FetchConverters().Capacity(), 1024);
  EXPECT_EQ(m.FetchConverters().Count(), 257);
  for (int i = 0; i < 256; ++i) {
    // Scale 0 matches because these entries gave -1 for both scale bounds, which these lookups
    // treat as unbounded.
    TFetchConverter* f = m.GetFetchConverter(static_cast<uint16_t>(500 + i % 16), i, 0, static_cast<DataType>(i / 16 + 1));
    ASSERT_NE(f, nullptr) << i;
    EXPECT_EQ(f->DBLengthMin, i);
  }
  EXPECT_NE(m.GetFetchConverter(999, 12, 3, dtString), nullptr);
}

// Pairs are keyed by the directed (source, target) pair. The reverse is a separate entry, and
// adding the same pair again throws "List does not allow duplicates" while Count stays at 1. The
// pair 0 to 0 is an ordinary key.
TEST_F(ConverterManagerTest, OnDemandPairsAreDirectedAndUnique) {
  TConverterManager m;
  m.AddOnDemandConverter(dtInt32, dtString, ForwardStub, BackwardStub, TSizeConverters::SameSize, nullptr);
  TOnDemandConverter* pair = m.GetOnDemandConverter(dtInt32, dtString);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->ForwardConverter, &ForwardStub);
  EXPECT_EQ(pair->BackwardConverter, &BackwardStub);
  EXPECT_EQ(pair->LengthConverter, &TSizeConverters::SameSize);
  EXPECT_EQ(pair->ScaleConverter, nullptr);
  EXPECT_EQ(m.GetOnDemandConverter(dtString, dtInt32), nullptr);
  EXPECT_EQ(ErrorOf([&] { m.AddOnDemandConverter(dtInt32, dtString, ForwardStub, nullptr, nullptr, nullptr); }),
            "List does not allow duplicates");
  EXPECT_EQ(m.OnDemandConverters().Count(), 1);
  m.AddOnDemandConverter(dtString, dtInt32, BackwardStub, ForwardStub, nullptr, nullptr);
  EXPECT_EQ(m.GetOnDemandConverter(dtString, dtInt32)->ForwardConverter, &BackwardStub);
  EXPECT_EQ(m.GetOnDemandConverter(dtInt32, dtString)->ForwardConverter, &ForwardStub);
  m.AddOnDemandConverter(0, 0, ForwardStub, ForwardStub, nullptr, nullptr);
  EXPECT_NE(m.GetOnDemandConverter(0, 0), nullptr);
}

// A -1 bound leaves that end of a range open, so lengths 1 to 40 and 41 upward split the text
// types between dtString and dtExtString at the 40/41 boundary.
TEST_F(ConverterManagerTest, FetchRangesAndProbeOrder) {
  TConverterManager m;
  m.AddFetchConverterRange(501, 1, 40, -1, -1, dtString);
  m.AddFetchConverterRangeSized(501, 41, -1, -1, -1, dtString, dtExtString, TSizeConverters::DoubleSize, nullptr);
  m.AddFetchConverterRange(520, -1, -1, 0, 0, dtInt64);
  m.AddFetchConverterRange(520, -1, -1, 1, 4, dtInt64);
  EXPECT_EQ(ErrorOf([&] { m.AddFetchConverterRange(501, 1, 40, -1, -1, dtString); }),
            "List does not allow duplicates");

  TFetchConverter* shortText = m.GetFetchConverter(501, 40, -1, dtString);
  ASSERT_NE(shortText, nullptr);
  EXPECT_EQ(shortText->FetchType, dtString);
  TFetchConverter* longText = m.GetFetchConverter(501, 50, -1, dtString);
  ASSERT_NE(longText, nullptr);
  EXPECT_EQ(longText->FetchType, dtExtString);
  EXPECT_EQ(longText->LengthConverter(7), 14);
  // Unknown length: the first entry in probe order.
  EXPECT_EQ(m.GetFetchConverter(501, -1, -1, dtString), shortText);
  // Length 0 lies below the 1 to 40 range and is not the -1 of an unknown length, so nothing
  // matches.
  EXPECT_EQ(m.GetFetchConverter(501, 0, -1, dtString), nullptr);
  EXPECT_EQ(m.GetFetchConverter(501, 10, -1, dtWideString), nullptr);
  EXPECT_EQ(m.GetFetchConverter(520, 10, 0, dtInt64)->DBScaleMax, 0);
  EXPECT_EQ(m.GetFetchConverter(520, 10, 4, dtInt64)->DBScaleMax, 4);
  // Scale 5 lies above both the 0 to 0 and the 1 to 4 ranges.
  EXPECT_EQ(m.GetFetchConverter(520, 10, 5, dtInt64), nullptr);
}

TEST(SizeConverters, Values) {
  EXPECT_EQ(TSizeConverters::SameSize(17), 17);
  EXPECT_EQ(TSizeConverters::DoubleSize(17), 34);
  EXPECT_EQ(TSizeConverters::HalfSize(17), 8);
  // As unsigned, -2 is 0xFFFFFFFE, and shifting it right once gives 0x7FFFFFFF.
  EXPECT_EQ(TSizeConverters::HalfSize(-2), 0x7FFFFFFF);  // unsigned shift
  EXPECT_EQ(TSizeConverters::ZeroSize(17), 0);
  // GuidSize ignores its argument and returns 38.
  EXPECT_EQ(TSizeConverters::GuidSize(5), 38);
}

// Installed in place of the matrix: two pairs, one in each direction between dtBool and dtString.
void RegisterTwoPairs(TConverterManager& m) {
  m.AddOnDemandConverter(dtBool, dtString, ForwardStub, BackwardStub, nullptr, nullptr);
  m.AddOnDemandConverter(dtString, dtBool, BackwardStub, ForwardStub, nullptr, nullptr);
}

// An engine registry: the matrix from the base constructor, then its own entries.
class DbfLikeManager : public TConverterManager {
public:
  // The base constructor has already run the registration, so these entries go on top of its
  // pairs; dtInt8 to dtGuid is not among them, so the Add does not hit a duplicate.
  DbfLikeManager() {
    AddFetchConverter(501, dtString);
    AddOnDemandConverter(dtInt8, dtGuid, ForwardStub, nullptr, nullptr, nullptr);
  }
  uint16_t GetDBProvider() const override { return 2500; }
};

// Both the base manager and the subclass pick up the installed registration at construction,
// giving 2 and 3 pairs. GetDBProvider dispatches virtually through a base reference, and the
// subclass's fetch entry stays out of the base manager.
TEST_F(ConverterManagerTest, EveryRegistryRunsTheMatrixRegistration) {
  TConverterManager::SetMatrixRegistration(RegisterTwoPairs);
  TConverterManager base;
  EXPECT_EQ(base.OnDemandConverters().Count(), 2);
  EXPECT_NE(base.GetOnDemandConverter(dtBool, dtString), nullptr);
  DbfLikeManager engine;
  const TConverterManager& asBase = engine;
  EXPECT_EQ(asBase.GetDBProvider(), 2500);
  EXPECT_EQ(engine.OnDemandConverters().Count(), 3);
  EXPECT_NE(engine.GetOnDemandConverter(dtString, dtBool), nullptr);
  EXPECT_NE(engine.GetFetchConverter(501, 10, -1, dtString), nullptr);
  EXPECT_EQ(base.GetFetchConverter(501, 10, -1, dtString), nullptr);
}

}  // namespace
}  // namespace zbx
