// Record layout, unique field names and the record-set lifecycle.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data_fixture.h"
#include "foundation/errors.h"

namespace zbx::test {
namespace {

TEST(RecordLayout, PacksSlotsAndAlignsOnlyWideStrings) {
  struct Case {
    std::vector<FieldSpec> fields;
    std::vector<int32_t> offsets;
    std::vector<int32_t> dataOffsets;
    int32_t dataSize;
    int32_t recordSize;
  } cases[] = {
      {{{"A", dtInt32}, {"B", dtWideString, 3}, {"C", dtString, 2}}, {0, 4, 14}, {0, 6, 16}, 19, 22},
      {{{"A", dtBool}, {"B", dtString, 0}, {"C", dtWideString, 1}}, {0, 2, 6}, {0, 4, 8}, 12, 16},
      // Values at odd offsets: Int16 after a one-character string.
      {{{"A", dtString, 0}, {"B", dtInt64}, {"C", dtFmtBCD}}, {0, 3, 11}, {2, 3, 11}, 45, 48},
  };
  for (const Case& c : cases) {
    SpecData data(c.fields);
    data.InitFields();
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      EXPECT_EQ(data.Field(int32_t(i))->Offset, c.offsets[i]) << i;
      EXPECT_EQ(data.Field(int32_t(i))->DataOffset, c.dataOffsets[i]) << i;
    }
    EXPECT_EQ(data.DataSize, c.dataSize);
    EXPECT_EQ(data.RecordSize, c.recordSize);
    EXPECT_EQ(data.CalcRecordSize, 0);
  }
}

TEST(RecordLayout, CalculatedFieldsFollowTheRecord) {
  SpecData data({{"A", dtInt32, 0, 0, false, 2}, {"B", dtBool, 0, 0, false, 2}, {"C", dtWideString, 1, 0, false, 2}});
  data.InitFields();
  EXPECT_EQ(data.DataSize, 0);
  EXPECT_EQ(data.RecordSize, 4);  // three indicators, rounded up to even
  EXPECT_EQ(data.Field(0)->Offset, 4);
  EXPECT_EQ(data.Field(1)->Offset, 8);
  EXPECT_EQ(data.Field(2)->Offset, 10);
  EXPECT_EQ(data.CalcDataSize, 12);
  EXPECT_EQ(data.CalcRecordSize, 16);  // 12 + 3 indicators, rounded up to even
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(data.Field(i)->ActualFieldNo, i + 1);
}

TEST(RecordLayout, SizesAndFlagsFollowTheFields) {
  int changed = 0;
  SpecData data({{"A", dtInt32}, {"M", dtMemo}, {"S", dtExtString}});
  data.OnFieldsChanged = [&] { ++changed; };
  data.InitFields();
  EXPECT_TRUE(data.HasBlobFields);
  EXPECT_TRUE(data.HasComplexFields);
  EXPECT_EQ(changed, 1);  // once after the build, not for the clear inside it
  data.ClearFields();
  EXPECT_EQ(data.Fields->Count(), 0);
  EXPECT_EQ(changed, 2);
}

// Slot sizes are summed in 64 bits: a layout past the record size limit is refused, never wrapped.
TEST(RecordLayout, RecordsBeyondTheSizeLimitAreRefused) {
  std::vector<FieldSpec> wide;
  for (int i = 0; i < 40000; ++i) wide.push_back({"F" + std::to_string(i), dtWideString, 65535});
  SpecData data(wide);
  EXPECT_THROW(data.InitFields(), ERangeError);

  // 16383 such slots fit; one calculated field more does not.
  wide.resize(16383);
  SpecData fits(wide);
  fits.InitFields();
  EXPECT_EQ(fits.RecordSize, 16383 * 131074 + 16384);
  wide.push_back({"C", dtWideString, 65535, 0, false, 2});
  SpecData calculated(wide);
  EXPECT_THROW(calculated.InitFields(), ERangeError);
}

TEST(UniqueNames, DuplicatesGetNumberedSuffixes) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> expected;
  } cases[] = {
      {{"ID", "ID", "id"}, {"ID", "ID_1", "id_2"}},
      {{"ID", "ID", "id", "ID_1"}, {"ID", "ID_2", "id_3", "ID_1"}},
      {{"", ""}, {"_0", "_1"}},
      {{"A", "B", "a", "b"}, {"A", "B", "a_1", "b_1"}},
      {{"X", "Y"}, {"X", "Y"}},
  };
  for (const Case& c : cases) {
    std::vector<FieldSpec> specs;
    for (const std::string& n : c.names) specs.push_back({n, dtInt32});
    SpecData data(specs);
    data.InitFields();
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(data.Field(int32_t(i))->Name, c.expected[i]);
  }
}

TEST(UniqueNames, KeptWhenFieldsAreNotBuiltAutomatically) {
  SpecData data({{"ID", dtInt32}, {"ID", dtInt32}});
  data.InitFields();
  data.AutoInitFields = false;
  data.Field(1)->Name = "ID";
  data.InitFields();  // the list stays; only the layout is recomputed
  EXPECT_EQ(data.Field(1)->Name, "ID");
}

// ---- lifecycle ------------------------------------------------------------------------

class FailingFilter : public TDataFilter {
public:
  explicit FailingFilter(int* freed) : freed_(freed) {}
  const std::string& GetText() const override { return text_; }
  void SetText(std::string_view text) override { text_ = text; }
  void Parse() override {
    if (text_ == "bad") throw Exception("Illegal filter expression");
    built_ = true;
  }
  void FreeNodes() override {
    built_ = false;
    ++*freed_;
  }
  bool HasTree() const override { return built_; }

private:
  std::string text_;
  bool built_ = false;
  int* freed_;
};

class EngineDataBase : public SpecDataBase {
public:
  EngineDataBase() : SpecDataBase({{"ID", dtInt32}, {"NAME", dtString, 10}}) {}
  int opens = 0, closes = 0, frees = 0, filterFrees = 0;
  bool failOpen = false;
  void InternalOpen(bool) override {
    ++opens;
    if (failOpen) throw ECRError(17, "cannot open");
    InitFields();
    RecordCount = 3;
  }
  void InternalClose() override { ++closes; }
  void FreeData() override {
    ++frees;
    TData::FreeData();
  }
  std::unique_ptr<TDataFilter> CreateFilter() override { return std::make_unique<FailingFilter>(&filterFrees); }
};
using EngineData = TDataInstance<EngineDataBase>;

TEST(RecordSetLifecycle, SecondOpenDoesNothing) {
  EngineData data;
  data.Open();
  data.Open();
  EXPECT_TRUE(data.Active);
  EXPECT_EQ(data.opens, 1);
  EXPECT_EQ(data.RecordCount, 3);
  data.Close();
  data.Close();
  EXPECT_FALSE(data.Active);
  EXPECT_EQ(data.closes, 1);
  EXPECT_EQ(data.RecordCount, 0);
  EXPECT_EQ(data.Fields->Count(), 0);  // not prepared: the automatic field list goes
}

TEST(RecordSetLifecycle, PreparedKeepsFieldsAcrossClose) {
  EngineData data;
  data.Prepare();
  data.Open();
  data.Close();
  EXPECT_EQ(data.Fields->Count(), 2);
  data.UnPrepare();
  EXPECT_EQ(data.Fields->Count(), 0);
  EXPECT_FALSE(data.Prepared);
}

TEST(RecordSetLifecycle, FailingOpenLeavesItClosed) {
  EngineData data;
  data.failOpen = true;
  try {
    data.Open();
    FAIL() << "no exception";
  } catch (const ECRError& e) {
    EXPECT_EQ(e.ErrorCode(), 17);
  }
  EXPECT_FALSE(data.Active);
  EXPECT_EQ(data.frees, 1);
  EXPECT_EQ(data.closes, 0);
  data.failOpen = false;
  data.Open();
  EXPECT_TRUE(data.Active);
}

TEST(RecordSetLifecycle, FilterThatFailsToParseClosesTheEngine) {
  EngineData data;
  data.SetFilterText("bad");
  EXPECT_EQ(data.GetFilterText(), "bad");
  EXPECT_THROW(data.Open(), Exception);
  EXPECT_FALSE(data.Active);
  EXPECT_EQ(data.closes, 1);
  EXPECT_EQ(data.frees, 1);
  EXPECT_EQ(data.filterFrees, 1);
  EXPECT_EQ(data.RecordCount, 0);

  data.SetFilterText("ID > 1");
  data.Open();
  EXPECT_TRUE(data.HasRecordFilter());
  data.Close();
  EXPECT_FALSE(data.HasRecordFilter());
}

TEST(RecordSetLifecycle, DestructionRunsNoEvent) {
  // The counter outlives the record sets, so a late call shows as a count, not as a
  // write through a dead capture.
  auto calls = std::make_shared<int>(0);
  {
    EngineData data;
    data.OnFieldsChanged = [calls] { ++*calls; };
    data.OnFieldsCreated = [calls] { ++*calls; };
    data.Open();
    *calls = 0;
  }
  EXPECT_EQ(*calls, 0);
  // A source being destroyed closes its clones itself instead of asking them.
  SpecData clone;
  {
    EngineData source;
    source.Open();
    clone.ShareDataWith(&source);
    clone.Active = true;
    clone.OnCloseRequest = [calls] { ++*calls; };
    source.OnFieldsChanged = [calls] { ++*calls; };
  }
  EXPECT_EQ(*calls, 0);
  EXPECT_FALSE(clone.Active);
  EXPECT_FALSE(clone.IsClone());
}

TEST(RecordSetLifecycle, AbstractOperationsRaise) {
  SpecData data;
  uint8_t buf[8] = {};
  EXPECT_THROW(data.GetNextRecord(buf), EAbstractError);
  EXPECT_THROW(data.DeleteRecord(), EAbstractError);
  EXPECT_EQ(data.GetUpdateResult(), urNone);
  EXPECT_EQ(data.GetUpdateStatus(), isUnmodified);
  EXPECT_EQ(data.GetRecordNo(), -1);
}

TEST(Clones, ShareTheSourceDataAndFollowItsClose) {
  EngineData source;
  source.Open();
  SpecData clone1, clone2;
  clone1.ShareDataWith(&source);
  clone2.ShareDataWith(&source);
  clone1.Active = clone2.Active = true;  // the record list opens clones as it shares
  EXPECT_TRUE(clone1.IsClone());
  EXPECT_EQ(clone1.Fields.Get(), source.Fields.Get());
  EXPECT_EQ(clone1.StringHeap.Get(), source.StringHeap.Get());
  EXPECT_EQ(clone1.RecordSize, source.RecordSize);
  EXPECT_EQ(clone1.RecordCount, 3);

  clone1.SetFilterText("bad");  // a clone has no filter of its own
  EXPECT_EQ(clone1.GetFilterText(), "");

  source.RecordCount = 5;
  source.SyncClones();
  EXPECT_EQ(clone2.RecordCount, 5);

  int requests = 0;
  clone1.OnCloseRequest = [&] { ++requests; };
  source.Close();
  EXPECT_EQ(requests, 1);
  // Asked, then closed all the same: the objects it shared are the closed source's.
  for (SpecData* clone : {&clone1, &clone2}) {
    EXPECT_FALSE(clone->Active);
    EXPECT_FALSE(clone->IsClone());
    EXPECT_NE(clone->Fields.Get(), source.Fields.Get());
    EXPECT_EQ(clone->Fields->Count(), 0);
  }
  ASSERT_NE(source.Clones, nullptr);
  EXPECT_TRUE(source.Clones->empty());
}

// A clone's close request that closes the source (the usual answer to "your source closes") is asked
// once; the source's nested Close closes the clones without asking them again (it recursed until the
// stack ran out).
TEST(Clones, ACloseRequestThatClosesTheSourceIsAskedOnce) {
  EngineData source;
  source.Open();
  SpecData clone1, clone2;
  clone1.ShareDataWith(&source);
  clone2.ShareDataWith(&source);
  clone1.Active = clone2.Active = true;
  int requests = 0;
  for (SpecData* clone : {&clone1, &clone2})
    clone->OnCloseRequest = [&] {
      ++requests;
      source.Close();
    };
  source.Close();
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(source.Active);
  for (SpecData* clone : {&clone1, &clone2}) {
    EXPECT_FALSE(clone->Active);
    EXPECT_FALSE(clone->IsClone());
  }
}

TEST(Clones, AreMadeOfAnOpenSourceOnly) {
  EngineData source;
  SpecData clone;
  EXPECT_THROW(clone.ShareDataWith(&source), EInvalidOperation);
  EXPECT_FALSE(clone.IsClone());
  EXPECT_EQ(source.Clones, nullptr);
}

TEST(Clones, AnUnopenedCloneLeavesItsSourceOnDestruction) {
  EngineData source;
  source.Open();
  {
    SpecData clone;
    clone.ShareDataWith(&source);
  }
  ASSERT_NE(source.Clones, nullptr);
  EXPECT_TRUE(source.Clones->empty());
  EXPECT_EQ(source.Fields->Count(), 2);  // the clone did not clear the shared list
}

TEST(Clones, OutliveTheirSource) {
  SpecData clone;
  {
    EngineData source;
    source.Open();
    clone.ShareDataWith(&source);
    clone.OnCloseRequest = [] {};  // not open: neither asked nor closed, only detached
  }
  EXPECT_FALSE(clone.IsClone());
  EXPECT_EQ(clone.Fields->Count(), 0);  // fresh objects of its own
}

TEST(Bookmarks, CompareByRecordNumberWithNilLast) {
  SpecData data;
  TRecBookmark b1, b2, none;
  b1.RecordNo = 1;
  b2.RecordNo = 2;
  struct Case {
    const TRecBookmark* a;
    const TRecBookmark* b;
    int32_t expected;
  } cases[] = {{nullptr, nullptr, 0}, {nullptr, &b1, 1}, {&b1, nullptr, -1},
               {&b1, &b2, -1},        {&b2, &b1, 1},     {&b2, &b2, 0}};
  for (const Case& c : cases) EXPECT_EQ(data.CompareBookmarks(c.a, c.b), c.expected);
  EXPECT_TRUE(data.BookmarkValid(&b1));
  EXPECT_FALSE(data.BookmarkValid(&none));
  EXPECT_FALSE(data.BookmarkValid(nullptr));
  data.GetBookmark(&b1);
  EXPECT_EQ(b1.RecordNo, -1);
}

}  // namespace
}  // namespace zbx::test
