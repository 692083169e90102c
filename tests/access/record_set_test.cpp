// The record set over a command: record layout, block fetching, navigation, the block view and
// the property bag, through the recording engine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/cr_record_set.h"
#include "error_message.h"
#include "foundation/byte_order.h"
#include "foundation/variant_convert.h"
#include "recording_engine.h"

namespace zbx {
namespace {

using testing::MakeRecordSet;
using testing::TRecordingRecordSet;
using testing::TTestColumn;
using testing::TTestResult;

using testing::Column;

// ID 1..n and NAME "row <id>" (a heap string, so the rows hold complex values).
std::shared_ptr<TTestResult> Numbered(int n, int first = 1) {
  auto result = std::make_shared<TTestResult>();
  result->Columns = {Column("ID", dtInt32), Column("NAME", dtExtString, 12)};
  for (int i = 0; i < n; ++i)
    result->Rows.push_back(
        {Variant::FromInteger(first + i), Variant::FromAnsiString("row " + std::to_string(first + i))});
  return result;
}

std::unique_ptr<TRecordingRecordSet> Opened(std::shared_ptr<TTestResult> result, int32_t fetchRows) {
  auto rs = MakeRecordSet();
  rs->SetProp(prFetchRows, Variant::FromInteger(fetchRows));
  rs->SetResult(std::move(result));
  rs->Open();
  return rs;
}

// A record buffer of the record set's layout.
class RecBuf {
public:
  explicit RecBuf(TData& data) { data.AllocRecBuf(p_); }
  ~RecBuf() { TData::FreeRecBuf(p_); }
  uint8_t* get() const { return p_; }

private:
  uint8_t* p_ = nullptr;
};

struct Walked {
  std::vector<int32_t> ids;
  std::vector<int32_t> numbers;
};

// The IDs and record numbers GetNextRecord meets from the current position on.
Walked Walk(TCRRecordSet& rs) {
  Walked walked;
  RecBuf buf(rs);
  for (;;) {
    rs.GetNextRecord(buf.get());
    if (rs.GetEOF()) break;
    Variant id;
    rs.GetFieldAsVariant(rs.Fields->Items(0), buf.get(), id, false);
    walked.ids.push_back(id.AsInteger());
    walked.numbers.push_back(rs.GetRecordNo());
  }
  return walked;
}

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> values;
  for (int32_t i = from; i <= to; ++i) values.push_back(i);
  return values;
}

TEST(RecordSet, RecordLayout) {
  TTestColumn calculated = Column("CALC", dtInt32);
  calculated.Kind = 2;
  TTestColumn child = Column("CHILD", dtInt32);
  child.ParentOf = 0;
  const std::vector<TTestColumn> threeFields = {Column("A", dtInt32), Column("B", dtWideString, 5),
                                                Column("C", dtString, 10)};
  struct Case {
    std::vector<TTestColumn> columns;
    bool marks;
    std::vector<int32_t> offsets;      // -1: a field without a slot
    std::vector<int32_t> dataOffsets;
    int32_t dataSize;
    int32_t recordSize;
  };
  const Case cases[] = {
      {threeFields, false, {0, 4, 18}, {0, 6, 20}, 31, 34},
      {threeFields, true, {0, 4, 18}, {0, 6, 20}, 31, 36},
      {{Column("A", dtInt32), Column("B", dtString, 2)}, false, {0, 4}, {0, 6}, 9, 12},
      {{Column("A", dtString, 2), Column("B", dtWideString, 1)}, false, {0, 6}, {2, 8}, 12, 14},
      {{Column("A", dtInt32), calculated, child, Column("D", dtInt32)}, false, {0, -1, -1, 4}, {0, -1, -1, 4}, 8, 12},
  };
  for (const Case& c : cases) {
    auto result = std::make_shared<TTestResult>();
    result->Columns = c.columns;
    auto rs = MakeRecordSet();
    rs->SetProp(prFieldMarks, Variant::FromBoolean(c.marks));
    rs->SetResult(result);
    rs->Open();
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      if (c.offsets[i] < 0) continue;
      EXPECT_EQ(rs->Fields->Items(int32_t(i))->Offset, c.offsets[i]) << i;
      EXPECT_EQ(rs->Fields->Items(int32_t(i))->DataOffset, c.dataOffsets[i]) << i;
    }
    EXPECT_EQ(rs->DataSize, c.dataSize);
    EXPECT_EQ(rs->RecordSize, c.recordSize);
    EXPECT_EQ(rs->FieldMarksOffset, c.dataSize + int32_t(c.columns.size()));
  }
}

TEST(RecordSet, EmptyResult) {
  auto rs = Opened(Numbered(0), 25);
  EXPECT_EQ(rs->Fetches, 1);
  EXPECT_EQ(rs->BlockManager->LiveBlockCount(), 0u);  // the empty block is freed
  EXPECT_TRUE(rs->GetBOF());
  EXPECT_TRUE(rs->GetEOF());
  EXPECT_EQ(rs->Cmd().State, cstFetched);
  RecBuf buf(*rs);
  rs->GetNextRecord(buf.get());
  EXPECT_TRUE(rs->GetEOF());
  EXPECT_EQ(rs->RecordCount, 0);
}

TEST(RecordSet, BlocksOfFetchRows) {
  struct Case {
    int rows;
    bool allRowsAfterOpen;
    bool secondBlockBringsRows;
  };
  for (const Case& c : {Case{2, true, false}, Case{3, false, false}, Case{4, false, true}, Case{7, false, true}}) {
    auto rs = Opened(Numbered(c.rows), 3);
    EXPECT_EQ(rs->AllRowsFetched, c.allRowsAfterOpen) << c.rows;
    if (!c.allRowsAfterOpen) {
      EXPECT_EQ(rs->Cmd().State, cstFetching) << c.rows;
      EXPECT_EQ(rs->Fetch(false), c.secondBlockBringsRows) << c.rows;
      if (c.rows == 4) {
        EXPECT_EQ(rs->RowsFetched, 1);
        EXPECT_TRUE(rs->AllRowsFetched);
      }
      if (c.rows == 3) {
        EXPECT_FALSE(rs->AllRowsFetched);
        EXPECT_EQ(rs->Cmd().State, cstFetched);
      }
    }
    // Walking fetches the rest; the numbers run on over the blocks.
    rs->SetToBegin();
    const Walked walked = Walk(*rs);
    EXPECT_EQ(walked.ids, Range(1, c.rows));
    EXPECT_EQ(walked.numbers, Range(1, c.rows));
    EXPECT_EQ(rs->RecordCount, c.rows);
    EXPECT_TRUE(rs->IsFetchedAll());
  }
}

TEST(RecordSet, BackwardBlockNumbersRunDownFromTheFirstRecord) {
  auto rs = Opened(Numbered(5), 3);
  ASSERT_TRUE(rs->Fetch(true));
  std::vector<int32_t> ids, orders;
  for (TItemHeader* p = rs->FirstItem; p; p = p->Next) {
    ids.push_back(LoadLE<int32_t>(rs->ItemRecord(p)));
    orders.push_back(+p->Order);  // item header fields are packed: copy, never bind
  }
  // The block is put in front keeping its order; its last record takes the old first
  // record's number minus 1.
  EXPECT_EQ(ids, (std::vector<int32_t>{4, 5, 1, 2, 3}));
  EXPECT_EQ(orders, (std::vector<int32_t>{-1, 0, 1, 2, 3}));
  EXPECT_EQ(rs->RecordCount, 3);
}

TEST(RecordSet, UniDirectionalHoldsOneBlock) {
  auto result = std::make_shared<TTestResult>();
  result->Columns = {Column("ID", dtInt32)};
  for (int i = 1; i <= 100000; ++i) result->Rows.push_back({Variant::FromInteger(i)});
  auto rs = MakeRecordSet();
  rs->SetProp(prFetchAll, Variant::FromBoolean(true));
  rs->SetProp(prUniDirectional, Variant::FromBoolean(true));
  Variant value;
  rs->GetProp(prFetchAll, value);
  EXPECT_FALSE(value.AsBooleanWord());  // turned off
  rs->SetProp(prFetchAll, Variant::FromBoolean(true));
  rs->GetProp(prFetchAll, value);
  EXPECT_FALSE(value.AsBooleanWord());  // and kept off
  EXPECT_EQ(MessageOf([&] { rs->SetProp(prIndexFieldNames, Variant::FromAnsiString("ID")); }),
            "IndexFieldNames must be empty when UniDirectional is True");
  rs->SetResult(result);
  rs->Open();
  const Walked walked = Walk(*rs);
  ASSERT_EQ(walked.ids.size(), 100000u);
  EXPECT_EQ(walked.ids.front(), 1);
  EXPECT_EQ(walked.ids.back(), 100000);
  EXPECT_EQ(walked.numbers, walked.ids);
  EXPECT_EQ(rs->Fetches, 100000 / 25 + 1);
  EXPECT_EQ(rs->MostBlocks, 1u);
  EXPECT_EQ(rs->RecordCount, 100000);
}

TEST(RecordSet, UniDirectionalPriorAndDelete) {
  auto rs = MakeRecordSet();
  rs->SetProp(prUniDirectional, Variant::FromBoolean(true));
  rs->SetProp(prFetchRows, Variant::FromInteger(3));
  rs->SetResult(Numbered(8));
  rs->Open();
  RecBuf buf(*rs);
  rs->GetNextRecord(buf.get());
  rs->GetNextRecord(buf.get());
  rs->GetPriorRecord(buf.get());
  EXPECT_TRUE(rs->GetBOF());
  // Deleting a record with others after it: they move up one number.
  rs->GetNextRecord(buf.get());
  rs->GetNextRecord(buf.get());
  ASSERT_EQ(rs->GetRecordNo(), 2);
  rs->DeleteRecord();
  EXPECT_EQ(LoadLE<int32_t>(rs->ItemRecord(rs->CurrentItem)), 3);
  EXPECT_EQ(rs->GetRecordNo(), 2);
  // Deleting the last record held: the next block takes its place and its number.
  ASSERT_EQ(rs->CurrentItem, rs->LastItem);
  rs->DeleteRecord();
  EXPECT_EQ(LoadLE<int32_t>(rs->ItemRecord(rs->CurrentItem)), 4);
  EXPECT_EQ(rs->GetRecordNo(), 2);
  const Walked walked = Walk(*rs);
  EXPECT_EQ(walked.ids, (std::vector<int32_t>{5, 6, 7, 8}));
  EXPECT_EQ(walked.numbers, (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(rs->RecordCount, 6);
}

// Cached changes need the records they were made on, which a UniDirectional record set reads the
// next block over: its cached edits are refused before anything changes, and its rows stay as read.
// A cached delete of the last record held marked the next block's first record instead (the walk hid
// ID 4, the apply handed it over), one inside a block was lost with the block.
TEST(RecordSet, CachedEditsAreRefusedWhileUniDirectional) {
  struct Case {
    std::string what;
    std::function<void(TRecordingRecordSet&)> edit;
  };
  const Case cases[] = {
      {"delete a record", [](TRecordingRecordSet& rs) { rs.DeleteRecord(); }},
      {"append a record",
       [](TRecordingRecordSet& rs) {
         RecBuf buf(rs);
         rs.GetRecord(buf.get());
         rs.AddRefComplexFields(buf.get(), false);
         rs.AppendRecord(buf.get());
       }},
      {"insert a record",
       [](TRecordingRecordSet& rs) {
         RecBuf buf(rs);
         rs.GetRecord(buf.get());
         rs.AddRefComplexFields(buf.get(), false);
         rs.InsertRecord(buf.get());
       }},
      {"update a record",
       [](TRecordingRecordSet& rs) {
         RecBuf buf(rs);
         rs.GetRecord(buf.get());
         rs.AddRefComplexFields(buf.get(), false);
         rs.PostRecord(buf.get());
       }},
  };
  for (const Case& c : cases) {
    for (int position : {2, 3}) {  // inside the first block, its last record
      SCOPED_TRACE(c.what + " of record " + std::to_string(position));
      auto rs = MakeRecordSet();
      rs->SetProp(prUniDirectional, Variant::FromBoolean(true));
      rs->SetProp(prFetchRows, Variant::FromInteger(3));
      rs->SetResult(Numbered(9));
      rs->CachedUpdates = true;
      std::vector<int32_t> applied;
      rs->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
        applied.push_back(LoadLE<int32_t>(rs->ItemRecord(rs->CurrentItem)));
        action = urApplied;
      };
      rs->Open();
      for (int i = 0; i < position; ++i) rs->GetNextRecord(nullptr);
      EXPECT_EQ(MessageOf<EInvalidOperation>([&] { c.edit(*rs); }),
                "The record set cannot " + c.what +
                    " with cached updates while UniDirectional is True: each block of rows is read over the "
                    "records of the one before");
      EXPECT_FALSE(rs->GetUpdatesPending());
      const Walked walked = Walk(*rs);
      EXPECT_EQ(walked.ids, Range(position + 1, 9));
      rs->ApplyUpdates(ukkUpdated | ukkAppended | ukkDeleted);
      EXPECT_EQ(applied, std::vector<int32_t>{});
    }
  }
}

// The ID of a record set's current record; 0 without one.
int32_t CurrentId(TCRRecordSet& rs) {
  return rs.CurrentItem ? LoadLE<int32_t>(rs.ItemRecord(rs.CurrentItem)) : 0;
}

// A UniDirectional record set reads each block into the items of the one before: a bookmark to a
// record read over names no record (it led to the row read into its item, which DeleteRecord then
// deleted), nor does its number (the search read every row left over the records held); a bookmark or
// a number of a record held still leads to it.
TEST(RecordSet, UniDirectionalBookmarksNameTheRecordsHeldOnly) {
  auto rs = MakeRecordSet();
  rs->SetProp(prUniDirectional, Variant::FromBoolean(true));
  rs->SetProp(prFetchRows, Variant::FromInteger(3));
  rs->SetResult(Numbered(9));
  rs->Open();
  std::vector<int32_t> deleted;
  rs->OnDeleteRecord = [&] { deleted.push_back(CurrentId(*rs)); };
  TRecBookmark gone, held;
  for (int i = 0; i < 2; ++i) rs->GetNextRecord(nullptr);
  ASSERT_EQ(CurrentId(*rs), 2);
  rs->GetBookmark(&gone);
  for (int i = 0; i < 5; ++i) rs->GetNextRecord(nullptr);
  ASSERT_EQ(CurrentId(*rs), 7);
  rs->GetBookmark(&held);
  rs->GetNextRecord(nullptr);
  EXPECT_FALSE(rs->BookmarkValid(&gone));
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { rs->SetToBookmark(&gone); }),
            "The record set cannot move to a record it no longer holds: with UniDirectional each block of rows is "
            "read over the records of the one before");
  EXPECT_EQ(CurrentId(*rs), 8);
  for (int32_t number : {2, 6}) {
    EXPECT_EQ(MessageOf<EInvalidOperation>([&] { rs->SetRecordNo(number); }),
              "The record set cannot move to a record it no longer holds: with UniDirectional each block of rows "
              "is read over the records of the one before");
  }
  EXPECT_EQ(CurrentId(*rs), 8);
  rs->SetRecordNo(9);
  EXPECT_EQ(CurrentId(*rs), 9);
  EXPECT_TRUE(rs->BookmarkValid(&held));
  rs->SetToBookmark(&held);
  EXPECT_EQ(CurrentId(*rs), 7);
  rs->DeleteRecord();
  EXPECT_EQ(deleted, std::vector<int32_t>{7});
  EXPECT_EQ(Walk(*rs).ids, (std::vector<int32_t>{9}));
}

// UniDirectional is switched on while the record set is closed: an open one may hold cached updates
// (the apply then handed no delete for a cached one) or more than one block (the first read over,
// the others kept out of the list), or a clone, which could not walk a list read over under it.
TEST(RecordSet, UniDirectionalIsSwitchedOnWhileClosed) {
  const std::string refusal =
      "The record set cannot switch UniDirectional on while it is open: each block of rows would be read over the "
      "records of the one before";
  for (const std::string state : {"cached delete", "two blocks", "a clone"}) {
    SCOPED_TRACE(state);
    auto rs = MakeRecordSet();
    rs->SetProp(prFetchRows, Variant::FromInteger(3));
    rs->SetResult(Numbered(9));
    std::vector<int32_t> applied;
    rs->OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      if (kind == ukDelete) applied.push_back(CurrentId(*rs));
      action = urApplied;
    };
    rs->CachedUpdates = state == "cached delete";
    rs->Open();
    auto clone = MakeRecordSet();
    rs->GetNextRecord(nullptr);
    rs->GetNextRecord(nullptr);
    if (state == "cached delete") rs->DeleteRecord();
    if (state == "two blocks") rs->SetRecordNo(4);
    if (state == "a clone") clone->ShareDataWith(rs.get());
    EXPECT_EQ(MessageOf<EInvalidOperation>([&] { rs->SetProp(prUniDirectional, Variant::FromBoolean(true)); }),
              refusal);
    EXPECT_FALSE(rs->UniDirectional);
    if (state == "a clone") {
      EXPECT_EQ(MessageOf<EInvalidOperation>([&] { clone->SetProp(prUniDirectional, Variant::FromBoolean(true)); }),
                refusal);
      EXPECT_EQ(Walk(*clone).ids, Range(1, 9));
    }
    rs->SetToBegin();
    EXPECT_EQ(Walk(*rs).ids, state == "cached delete" ? (std::vector<int32_t>{1, 3, 4, 5, 6, 7, 8, 9}) : Range(1, 9));
    rs->ApplyUpdates(ukkUpdated | ukkAppended | ukkDeleted);
    EXPECT_EQ(applied, state == "cached delete" ? std::vector<int32_t>{2} : std::vector<int32_t>{});
    rs->Close();
    rs->SetProp(prUniDirectional, Variant::FromBoolean(true));
    rs->SetProp(prUniDirectional, Variant::FromBoolean(false));  // off while open as well
    rs->Open();
    rs->SetProp(prUniDirectional, Variant::FromBoolean(false));
    EXPECT_EQ(Walk(*rs).ids, Range(1, 9));
  }
}

// Two record sets cannot both walk a cursor read block over block: a clone of a UniDirectional record
// set is refused (it read the first block, then its fetch read the next over the records its source
// had not shown yet). A clone's own UniDirectional is not its list's (it walked the list again from the
// first record held after each block).
TEST(RecordSet, ClonesOfUniDirectionalRecordSetsAreRefused) {
  auto uni = MakeRecordSet();
  uni->SetProp(prUniDirectional, Variant::FromBoolean(true));
  uni->SetProp(prFetchRows, Variant::FromInteger(3));
  uni->SetResult(Numbered(9));
  uni->Open();
  auto clone = MakeRecordSet();
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { clone->ShareDataWith(uni.get()); }),
            "The record set cannot be a clone of a UniDirectional record set: each block of rows is read over the "
            "records of the one before");
  EXPECT_FALSE(clone->IsClone());
  EXPECT_EQ(Walk(*uni).ids, Range(1, 9));

  auto source = Opened(Numbered(9), 3);
  uni->Close();
  uni->ShareDataWith(source.get());  // its own UniDirectional is on
  const Walked walked = Walk(*uni);
  EXPECT_EQ(walked.ids, Range(1, 9));
  EXPECT_EQ(walked.numbers, Range(1, 9));
  uni->SetToEnd();
  uni->GetPriorRecord(nullptr);
  EXPECT_EQ(CurrentId(*uni), 9);
}

TEST(RecordSet, FetchAllLockedFreezesFetchAll) {
  auto rs = MakeRecordSet();
  Variant value;
  rs->SetProp(prFetchAllLocked, Variant::FromBoolean(true));
  rs->SetProp(prFetchAll, Variant::FromBoolean(true));
  rs->GetProp(prFetchAll, value);
  EXPECT_FALSE(value.AsBooleanWord());
  rs->SetProp(prFetchAllLocked, Variant::FromBoolean(false));
  rs->SetProp(prFetchAll, Variant::FromBoolean(true));
  rs->GetProp(prFetchAll, value);
  EXPECT_TRUE(value.AsBooleanWord());
  rs->SetProp(prFetchAllLocked, Variant::FromBoolean(true));
  rs->SetProp(prFetchAll, Variant::FromBoolean(false));
  rs->GetProp(prFetchAll, value);
  EXPECT_TRUE(value.AsBooleanWord());
}

TEST(RecordSet, FetchRowsProperty) {
  auto rs = Opened(Numbered(10), 3);
  ASSERT_NE(rs->MappedBuffer, nullptr);  // the engine keeps one while rows are pending
  rs->SetProp(prFetchRows, Variant::FromInteger(3));
  EXPECT_EQ(rs->MappedBufferFrees, 0);
  EXPECT_NE(rs->MappedBuffer, nullptr);
  rs->SetProp(prFetchRows, Variant::FromInteger(4));
  EXPECT_EQ(rs->MappedBufferFrees, 1);
  EXPECT_EQ(rs->MappedBuffer, nullptr);
  EXPECT_EQ(rs->FetchRows, 4);
  for (int32_t bad : {0, -1, 65536, 70000}) {
    EXPECT_THROW(rs->SetProp(prFetchRows, Variant::FromInteger(bad)), ERangeError) << bad;
    EXPECT_EQ(rs->FetchRows, 4);
  }
  ASSERT_TRUE(rs->Fetch(false));
  EXPECT_EQ(rs->RowsFetched, 4);
}

// A column of every data type the recording engine delivers, with values that survive their
// trip through the slot; every third value of a column is null.
std::shared_ptr<TTestResult> EveryType(int rows) {
  auto result = std::make_shared<TTestResult>();
  result->Columns = {Column("I8", dtInt8),       Column("I16", dtInt16),     Column("I32", dtInt32),
                     Column("I64", dtInt64),     Column("U8", dtUInt8),      Column("U16", dtUInt16),
                     Column("U32", dtUInt32),    Column("SGL", dtSingle),    Column("FLT", dtFloat),
                     Column("CUR", dtCurrency),  Column("DAT", dtDate),      Column("TIM", dtTime),
                     Column("DTM", dtDateTime),  Column("BOO", dtBool),      Column("STR", dtString, 8),
                     Column("WST", dtWideString, 8), Column("BYT", dtBytes, 4), Column("VBY", dtVarBytes, 6),
                     Column("GID", dtGuid, 38),  Column("XST", dtExtString, 8),
                     Column("XWS", dtExtWideString, 8), Column("XVB", dtExtVarBytes, 8),
                     Column("MEM", dtMemo),      Column("BLB", dtBlob)};
  for (int r = 0; r < rows; ++r) {
    const uint8_t bytes[4] = {uint8_t(r), 0, 0xFF, uint8_t(r * 7)};
    std::vector<Variant> row = {
        Variant::FromShortInt(int8_t(-r)),     Variant::FromSmallint(int16_t(-300 * r)),
        Variant::FromInteger(70000 * r),       Variant::FromInt64(int64_t{1} << (32 + r % 20)),
        Variant::FromByte(uint8_t(200 + r)),   Variant::FromWord(uint16_t(60000 + r)),
        Variant::FromLongWord(4000000000u + r), Variant::FromSingle(0.5f * r),
        Variant::FromDouble(r / 4.0),          Variant::FromCurrency(Currency{12345 * r}),
        Variant::FromDate(45000 + r),          Variant::FromDate(0.25 + r / 100.0),
        Variant::FromDate(45000.5 + r),        Variant::FromBoolean(r % 2 == 0),
        Variant::FromAnsiString("s" + std::to_string(r)),
        Variant::FromUnicodeString(u"w\u00e9" + std::u16string(size_t(r % 3), u'x')),
        Variant::FromBytes(bytes, 4),          Variant::FromBytes(bytes, size_t(1 + r % 4)),
        Variant::FromAnsiString("{00000000-0000-0000-0000-00000000000" + std::to_string(r % 10) + "}"),
        Variant::FromAnsiString("x" + std::to_string(r)),
        Variant::FromUnicodeString(u"\u4e2d" + std::u16string(size_t(r % 2), u'y')),
        Variant::FromBytes(bytes, size_t(r % 5)), Variant::FromAnsiString("memo " + std::to_string(r)),
        Variant::FromAnsiString("blob " + std::to_string(r))};
    for (size_t c = 0; c < row.size(); ++c)
      if ((r + int(c)) % 3 == 0) row[c] = Variant::Null();
    result->Rows.push_back(std::move(row));
  }
  return result;
}

// A value in a form that compares across variant kinds (byte arrays as their bytes, so a blob
// written from text reads back equal).
std::string Text(const Variant& v) {
  if (v.IsNull()) return "<null>";
  if (v.Type() == (varArray | varByte)) {
    const VarArray* array = GetVarArrayDescriptor(v);
    const auto* bytes = static_cast<const uint8_t*>(array->Data());
    return std::string(reinterpret_cast<const char*>(bytes), array->ElementCount());
  }
  return VarToAnsiText(v);
}

TEST(RecordSet, BlockViewShowsTheRowsGetNextRecordWalks) {
  for (bool uniDirectional : {false, true}) {
    const int rows = 10;
    auto source = EveryType(rows);
    auto rs = MakeRecordSet();
    rs->SetProp(prUniDirectional, Variant::FromBoolean(uniDirectional));
    rs->SetProp(prFetchRows, Variant::FromInteger(4));
    rs->SetResult(source);
    rs->Open();
    const std::vector<TFieldSlot> slots = rs->GetFieldSlots();
    ASSERT_EQ(slots.size(), source->Columns.size());
    RecBuf buf(*rs);
    int row = 0;
    for (;; ++row) {
      rs->GetNextRecord(buf.get());
      if (rs->GetEOF()) break;
      const TRecordBlockView view = rs->GetLastBlockView();
      const int index = row % 4;
      if (index == 0) {
        EXPECT_EQ(view.RowCount, std::min(4, rows - row));
      }
      ASSERT_LT(index, view.RowCount);
      const uint8_t* record = view.Record(index);
      EXPECT_EQ(std::memcmp(record, buf.get(), size_t(rs->RecordSize)), 0) << row;
      for (size_t c = 0; c < slots.size(); ++c) {
        // The value as the slot description alone gives it.
        const TFieldSlot& slot = slots[c];
        Variant fromSlot = Variant::Null();
        if (record[slot.NullOffset] != 1) {
          const uint16_t len = slot.LengthOffset >= 0 ? LoadLE<uint16_t>(record + slot.LengthOffset) : 0;
          rs->GetDataAsVariant(record + slot.ValueOffset, len, slot.StoredType, 0, false, slot.Fixed, fromSlot, false);
        }
        Variant walked;
        rs->GetFieldAsVariant(slot.Field, buf.get(), walked, false);
        EXPECT_EQ(Text(fromSlot), Text(walked)) << slot.Field->Name << " row " << row;
        EXPECT_EQ(Text(fromSlot), Text(source->Rows[size_t(row)][c])) << slot.Field->Name << " row " << row;
      }
    }
    EXPECT_EQ(row, rows);
  }
}

TEST(RecordSet, ErrorWhileReadingABlock) {
  auto result = Numbered(7);
  result->Columns.push_back(Column("MEMO", dtMemo));
  for (auto& row : result->Rows) row.push_back(Variant::FromAnsiString("memo"));
  result->FailAtRow = 4;  // the second record of the second block
  auto rs = Opened(result, 3);
  RecBuf buf(*rs);
  for (int i = 0; i < 3; ++i) rs->GetNextRecord(buf.get());
  EXPECT_EQ(MessageOf<ECRError>([&] { rs->GetNextRecord(buf.get()); }), "row read failed");
  // The list is as it was before the block, and the end is set.
  EXPECT_TRUE(rs->Eof);
  EXPECT_EQ(rs->RecordCount, 3);
  EXPECT_EQ(rs->BlockManager->LiveBlockCount(), 1u);
  ASSERT_NE(rs->LastItem, nullptr);
  EXPECT_TRUE(rs->LastItem->Next == nullptr);
  EXPECT_EQ(LoadLE<int32_t>(rs->ItemRecord(rs->LastItem)), 3);
  EXPECT_EQ(rs->GetLastBlockView().RowCount, 0);
  rs->SetToBegin();
  result->FailAtRow = -1;
  EXPECT_EQ(Walk(*rs).ids, (std::vector<int32_t>{1, 2, 3, 5, 6, 7}));  // the cursor went on past the failed block

  // A failure after the block was linked and counted unlinks it again.
  auto linked = Opened(Numbered(7), 3);
  for (int i = 0; i < 3; ++i) linked->GetNextRecord(buf.get());
  linked->FailAfterBlock = true;
  EXPECT_EQ(MessageOf<ECRError>([&] { linked->GetNextRecord(buf.get()); }), "after block failed");
  EXPECT_EQ(linked->RecordCount, 3);
  EXPECT_EQ(linked->BlockManager->LiveBlockCount(), 1u);
  ASSERT_NE(linked->LastItem, nullptr);
  EXPECT_TRUE(linked->LastItem->Next == nullptr);
  EXPECT_EQ(linked->GetRecordNo(), 3);

  // Backward the beginning is set.
  auto back = Opened(Numbered(5), 2);
  back->Result().FailAtRow = 2;
  back->Bof = false;
  EXPECT_THROW(back->Fetch(true), ECRError);
  EXPECT_TRUE(back->Bof);
  EXPECT_EQ(back->RecordCount, 2);
}

TEST(RecordSet, FailedOpenResetsTheCursorState) {
  for (bool prepared : {false, true}) {
    auto result = Numbered(5);
    result->FailAtRow = 0;
    auto rs = MakeRecordSet();
    rs->SetResult(result);
    if (prepared) rs->Prepare();
    EXPECT_THROW(rs->Open(), ECRError);
    EXPECT_FALSE(rs->Active);
    EXPECT_EQ(rs->Prepared, prepared);
    EXPECT_EQ(rs->Cmd().State, prepared ? cstPrepared : cstInactive);
  }
}

TEST(RecordSet, BreakFetchCancelsTheNextFetch) {
  auto rs = Opened(Numbered(5), 2);
  rs->BreakFetch();
  RecBuf buf(*rs);
  rs->GetNextRecord(buf.get());
  rs->GetNextRecord(buf.get());
  EXPECT_EQ(MessageOf([&] { rs->GetNextRecord(buf.get()); }), "Query opening was canceled during data fetching");
  // A new execution clears the request.
  rs->Close();
  rs->Open();
  rs->SetToBegin();
  EXPECT_EQ(Walk(*rs).ids, Range(1, 5));
}

TEST(RecordSet, ReopenKeepsTheFieldsAndReadsAgain) {
  auto rs = MakeRecordSet();
  rs->SetProp(prFetchRows, Variant::FromInteger(2));
  rs->SetProp(prFetchAll, Variant::FromBoolean(true));
  rs->FilterFunc = [&](uint8_t* record) { return LoadLE<int32_t>(record + rs->Fields->Items(0)->DataOffset) % 2 == 0; };
  rs->SetResult(Numbered(6));
  rs->Open();
  rs->Fields->Items(0)->ReadOnly = true;  // a field described again would not say so
  EXPECT_EQ(rs->RecordCount, 3);
  const int fetches = rs->Fetches;
  rs->Cmd().Result = Numbered(7, 10);  // the statement now answers 10 .. 16
  rs->Reopen();
  EXPECT_TRUE(rs->Fields->Items(0)->ReadOnly);
  EXPECT_GT(rs->Fetches, fetches);
  EXPECT_EQ(rs->RecordCount, 4);
  rs->SetToBegin();
  const Walked walked = Walk(*rs);
  EXPECT_EQ(walked.ids, (std::vector<int32_t>{10, 12, 14, 16}));
  EXPECT_EQ(walked.numbers, Range(1, 4));
}

TEST(RecordSet, CloneFetchesThroughItsSource) {
  auto source = Opened(Numbered(6), 2);
  auto clone = MakeRecordSet();
  clone->ShareDataWith(source.get());
  const Walked walked = Walk(*clone);
  EXPECT_EQ(walked.ids, Range(1, 6));
  EXPECT_EQ(walked.numbers, Range(1, 6));
  EXPECT_EQ(clone->Fetches, 0);
  EXPECT_EQ(source->Fetches, 4);
  EXPECT_TRUE(source->SourceLockHeld);  // the fetch ran under the clone lock
  EXPECT_EQ(clone->RecordCount, 6);
  EXPECT_EQ(clone->GetTablesInfo(), source->GetTablesInfo());
}

// Numbered(n) with four more text columns: a record more than twice as long.
std::shared_ptr<TTestResult> Wide(int n) {
  auto result = Numbered(n);
  for (int c = 0; c < 4; ++c) result->Columns.push_back(Column("W" + std::to_string(c), dtString, 20));
  for (auto& row : result->Rows)
    for (int c = 0; c < 4; ++c) row.push_back(Variant::FromAnsiString("wide " + std::to_string(c)));
  return result;
}

// A clone reads its source's layout and objects only while its source holds them open: a clone of a
// record set that is not open is refused, and a clone is closed when its source closes, becomes a
// clone itself or is destroyed, whatever its OnCloseRequest handler does (a clone kept the layout it
// copied and read the source's wider records into its buffers, or read the objects its source freed).
TEST(RecordSet, ACloneLivesWhileItsSourceIsOpen) {
  const std::string notOpen = "The record set cannot be a clone of a record set that is not open";
  struct Handler {
    std::string name;
    std::function<void(std::unique_ptr<TRecordingRecordSet>& clone, TRecordingRecordSet& source)> onRequest;
  };
  std::unique_ptr<TRecordingRecordSet> late;  // a clone a handler makes of the closing source
  std::string lateRefusal;
  const Handler handlers[] = {
      {"no handler", nullptr},
      {"a handler that leaves the close for later", [](auto&, auto&) {}},
      {"a handler that closes the clone", [](auto& clone, auto&) { clone->Close(); }},
      {"a handler that destroys the clone", [](auto& clone, auto&) { clone.reset(); }},
      {"a handler that clones the closing source",
       [&](auto&, TRecordingRecordSet& source) {
         late = MakeRecordSet();
         lateRefusal = MessageOf<EInvalidOperation>([&] { late->ShareDataWith(&source); });
       }},
  };
  struct Road {
    std::string name;
    std::function<void(TRecordingRecordSet& source)> end;
  };
  std::unique_ptr<TRecordingRecordSet> other;
  const Road roads[] = {
      {"closed and opened over a wider statement",
       [](TRecordingRecordSet& source) {
         source.Close();
         source.SetResult(Wide(6));
         source.Open();
       }},
      {"made a clone of another record set",
       [&](TRecordingRecordSet& source) {
         other = Opened(Wide(6), 2);
         source.ShareDataWith(other.get());
       }},
      {"destroyed", nullptr},
  };
  for (const Handler& handler : handlers) {
    for (const Road& road : roads) {
      SCOPED_TRACE(road.name + ", " + handler.name);
      auto source = Opened(Numbered(6), 2);
      auto clone = MakeRecordSet();
      clone->ShareDataWith(source.get());
      auto* watched = clone.get();
      int requests = 0;
      if (handler.onRequest)
        clone->OnCloseRequest = [&] {
          ++requests;
          handler.onRequest(clone, *source);
        };
      RecBuf buf(*clone);
      clone->GetNextRecord(buf.get());
      if (road.end)
        road.end(*source);
      else
        source.reset();
      EXPECT_EQ(requests, handler.onRequest && road.end ? 1 : 0);  // a record set destroyed asks nothing
      if (source) {
        EXPECT_TRUE(source->Clones == nullptr || source->Clones->empty());
      }
      if (late) {
        EXPECT_EQ(lateRefusal, notOpen);
        EXPECT_FALSE(late->IsClone());
        late.reset();
      }
      if (!clone) continue;
      EXPECT_EQ(clone.get(), watched);
      EXPECT_FALSE(clone->IsClone());
      EXPECT_FALSE(clone->Active);
      EXPECT_EQ(clone->Fields->Count(), 0);
      clone->SetToBegin();
      EXPECT_EQ(Walk(*clone).ids, std::vector<int32_t>{});
      if (source) {
        source->SetToBegin();
        EXPECT_EQ(Walk(*source).ids, Range(1, 6));
      }
    }
  }

  {
    auto never = MakeRecordSet();
    never->SetResult(Numbered(3));
    auto clone = MakeRecordSet();
    EXPECT_EQ(MessageOf<EInvalidOperation>([&] { clone->ShareDataWith(never.get()); }), notOpen);
    EXPECT_FALSE(clone->IsClone());
    EXPECT_FALSE(clone->Active);
    auto closed = Opened(Numbered(3), 2);
    closed->Close();
    closed->SetResult(Wide(3));
    EXPECT_EQ(MessageOf<EInvalidOperation>([&] { clone->ShareDataWith(closed.get()); }), notOpen);
    EXPECT_EQ(MessageOf<EInvalidOperation>([&] { closed->ShareDataWith(closed.get()); }), notOpen);
    closed->Open();
    clone->ShareDataWith(closed.get());
    EXPECT_EQ(MessageOf<EInvalidOperation>([&] { closed->ShareDataWith(clone.get()); }),
              "The record set cannot be a clone of itself or of its own clone");
    EXPECT_TRUE(closed->Active);
    EXPECT_EQ(Walk(*clone).ids, Range(1, 3));
  }
}

// A source S with clones A and B, and C a clone of B: close request handlers close S within its close
// and destroy clones, also one whose own close is on the stack (B asks C, whose handler closes S, whose
// nested close asks A, whose handler destroys B: B's close went on in the freed record set), or S itself.
// Each case ends with S closed (and whole to open again) or destroyed, and the clones left closed and
// detached.
TEST(RecordSet, ACloseRequestMayDestroyAClosingClone) {
  enum Clone { A, B, C };
  using Sets = std::unique_ptr<TRecordingRecordSet>;
  using Handler = std::function<void(Sets* clones, Sets& source)>;
  struct Case {
    std::string name;
    Handler onRequest[3];  // what each clone's handler does; nullptr: no handler
  };
  const Handler closeSource = [](Sets*, Sets& source) { source->Close(); };
  const Handler destroySource = [](Sets*, Sets& source) { source.reset(); };
  const auto destroy = [](Clone which) -> Handler { return [which](Sets* clones, Sets&) { clones[which].reset(); }; };
  const Case cases[] = {
      {"C closes S, A destroys B", {destroy(B), nullptr, closeSource}},
      {"C closes S, A destroys C", {destroy(C), nullptr, closeSource}},
      {"C closes S, A destroys B and C",
       {[](Sets* clones, Sets&) {
          clones[B].reset();
          clones[C].reset();
        },
        nullptr, closeSource}},
      {"C destroys B, its source", {nullptr, nullptr, destroy(B)}},
      {"B closes S, C destroys B", {nullptr, closeSource, destroy(B)}},
      {"C closes S, B destroys A", {nullptr, destroy(A), closeSource}},
      {"A destroys S", {destroySource, nullptr, nullptr}},
      {"C closes S, A destroys S", {destroySource, nullptr, closeSource}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sets source = Opened(Numbered(6), 2);
    Sets clones[3];
    for (auto& clone : clones) clone = MakeRecordSet();
    clones[A]->ShareDataWith(source.get());
    clones[B]->ShareDataWith(source.get());
    clones[C]->ShareDataWith(clones[B].get());
    for (int i : {A, B, C})
      if (c.onRequest[i]) clones[i]->OnCloseRequest = [&, i] { c.onRequest[i](clones, source); };
    TRecordingRecordSet* const closing = source.get();
    closing->Close();
    for (auto& clone : clones) {
      if (!clone) continue;
      EXPECT_FALSE(clone->Active);
      EXPECT_FALSE(clone->IsClone());
      EXPECT_TRUE(clone->Clones == nullptr || clone->Clones->empty());
    }
    if (!source) continue;
    EXPECT_FALSE(source->Active);
    EXPECT_TRUE(source->Clones == nullptr || source->Clones->empty());
    source->Open();
    EXPECT_EQ(Walk(*source).ids, Range(1, 6));
  }
}

TEST(RecordSet, PropertyBag) {
  auto rs = MakeRecordSet();
  Variant value;
  for (TPropId id : {10, 11, 14, 15, 17, 33, 41, 42, 87, 89, 90, 99})
    EXPECT_EQ(MessageOf([&] { rs->GetProp(id, value); }),
              "Internal error in TCRRecordSet.GetProp.\r\nInvalid Prop: " + std::to_string(id));
  for (TPropId id : {1, 5, 9, 99})
    EXPECT_EQ(MessageOf([&] { rs->SetProp(id, Variant::FromBoolean(true)); }),
              "Internal error in TCRRecordSet.SetProp.\r\nInvalid Prop: " + std::to_string(id));
  EXPECT_TRUE(rs->SetProp(prReserved41, Variant::FromAnsiString("anything")));

  struct Case {
    TPropId id;
    Variant written;
  };
  const Case readable[] = {{prRefreshByQuery, Variant::FromBoolean(true)},
                           {prFieldsOrigin, Variant::FromBoolean(true)},
                           {prDefaultValues, Variant::FromBoolean(true)},
                           {prFieldOriginMode, Variant::FromInteger(7)},
                           {prFullRefresh, Variant::FromBoolean(true)},
                           {prOption85, Variant::FromBoolean(true)},
                           {prKeyFields, Variant::FromAnsiString("ID;NAME")},
                           {prFieldMarks, Variant::FromBoolean(true)}};
  for (const Case& c : readable) {
    EXPECT_TRUE(rs->SetProp(c.id, c.written));
    EXPECT_TRUE(rs->GetProp(c.id, value));
    EXPECT_EQ(VarToAnsiText(value), VarToAnsiText(c.written)) << c.id;
  }
  EXPECT_THROW(rs->SetProp(prFieldOriginMode, Variant::FromInteger(256)), ERangeError);
  rs->SetProp(prKeepLongStrings, Variant::FromBoolean(false));
  rs->SetProp(prInlineValues, Variant::FromBoolean(false));
  EXPECT_FALSE(rs->KeepLongStrings);
  EXPECT_FALSE(rs->InlineValues);
}

TEST(RecordSet, FieldMarks) {
  auto result = std::make_shared<TTestResult>();
  for (int i = 0; i < 10; ++i) result->Columns.push_back(Column("F" + std::to_string(i), dtInt32));
  auto rs = MakeRecordSet();
  rs->SetProp(prFieldMarks, Variant::FromBoolean(true));
  rs->SetResult(result);
  rs->Open();
  EXPECT_EQ(rs->RecordSize, 40 + 10 + 2);  // two bitmap bytes for ten fields
  RecBuf buf(*rs);
  rs->InitRecord(buf.get());
  TFieldDesc* f8 = rs->Fields->Items(8);
  rs->PutFieldAsVariant(f8, buf.get(), Variant::FromInteger(1), false);
  EXPECT_TRUE(rs->IsFieldMarked(f8, buf.get()));
  EXPECT_FALSE(rs->IsFieldMarked(rs->Fields->Items(0), buf.get()));
  EXPECT_EQ(buf.get()[rs->FieldMarksOffset + 1], 0x01);  // field 9: bit 0 of the second byte
  rs->InitRecord(buf.get());
  EXPECT_FALSE(rs->IsFieldMarked(f8, buf.get()));
  rs->SetProp(prFieldMarks, Variant::FromBoolean(false));
  rs->SetFieldMarked(f8, buf.get(), true);
  EXPECT_FALSE(rs->IsFieldMarked(f8, buf.get()));

  // Marks turned on after the layout was made have no bitmap to go to: nothing is written past
  // the record.
  auto late = MakeRecordSet();
  late->SetResult(result);
  late->Open();
  EXPECT_EQ(late->RecordSize, 50);
  late->SetProp(prFieldMarks, Variant::FromBoolean(true));
  std::vector<uint8_t> lateBuf(size_t(late->RecordSize) + 16, 0);
  late->SetFieldMarked(late->Fields->Items(9), lateBuf.data(), true);
  EXPECT_FALSE(late->IsFieldMarked(late->Fields->Items(9), lateBuf.data()));
  EXPECT_EQ(std::vector<uint8_t>(lateBuf.begin() + late->RecordSize, lateBuf.end()), std::vector<uint8_t>(16, 0));
}

TEST(RecordSet, SortingReadsEveryRowFirst) {
  // Set while open: the rows still pending are fetched before the sort.
  auto rs = Opened(Numbered(7), 2);
  rs->SetProp(prIndexFieldNames, Variant::FromAnsiString("ID DESC"));
  rs->SetToBegin();
  Walked walked = Walk(*rs);
  EXPECT_EQ(walked.ids, (std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(walked.numbers, Range(1, 7));
  // Set before the open: the open sorts.
  auto sorted = MakeRecordSet();
  sorted->SetProp(prFetchRows, Variant::FromInteger(2));
  sorted->SetProp(prIndexFieldNames, Variant::FromAnsiString("ID DESC"));
  sorted->SetResult(Numbered(5));
  sorted->Open();
  EXPECT_EQ(Walk(*sorted).ids, (std::vector<int32_t>{5, 4, 3, 2, 1}));
}

}  // namespace
}  // namespace zbx
