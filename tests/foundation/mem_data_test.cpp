// Navigation, record numbers, bookmarks and direct-mode editing of the in-memory record list.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <type_traits>
#include <utility>

#include "foundation/blob.h"
#include "foundation/errors.h"
#include "mem_data_fixture.h"

namespace zbx::test {
namespace {

std::vector<Row> Numbered(int n) {
  std::vector<Row> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({I(i)});
  return rows;
}

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v(size_t(to - from + 1));
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(MemData, AppendOnEmptyListAndWalkBothWays) {
  MemTable t({{"A", dtInt32}});
  t.Open();
  EXPECT_TRUE(t.GetBOF());
  EXPECT_TRUE(t.GetEOF());
  t.Append({I(7)});
  EXPECT_EQ(t.FirstItem, t.LastItem);
  EXPECT_EQ(t.GetRecordNo(), 1);
  EXPECT_EQ(t.GetRecordCount(), 1);
  t.Append({I(8)});
  t.Append({I(9)});
  EXPECT_EQ(t.Walk(), Strs({"7", "8", "9"}));
  EXPECT_EQ(t.WalkBack(), Strs({"9", "8", "7"}));
  // Past either end is not an error.
  t.SetToEnd();
  t.GetNextRecord(nullptr);
  EXPECT_TRUE(t.GetEOF());
  t.SetToBegin();
  t.GetPriorRecord(nullptr);
  EXPECT_TRUE(t.GetBOF());
}

TEST(MemData, InsertsAtTheFrontRenumberOnlyTheShortSide) {
  MemTable t({{"A", dtInt32}}, Numbered(1000));
  t.Open();
  TItemHeader* last = t.LastItem;
  for (int i = 0; i < 5; ++i) {
    t.SetToBegin();
    t.Insert({I(-i)});
  }
  EXPECT_EQ(t.GetRecordCount(), 1005);
  EXPECT_EQ(+last->Order, 1000);  // untouched: the base moved instead
  EXPECT_EQ(t.RecordNoOffset, 5);
  EXPECT_EQ(t.Numbers(), Range(1, 1005));
  EXPECT_EQ(t.Walk()[0], "-4");
  // An insertion near the end renumbers the tail only.
  TItemHeader* first = t.FirstItem;
  int32_t firstOrder = first->Order;
  t.SetRecordNo(1000);
  t.Insert({I(5000)});
  EXPECT_EQ(+first->Order, firstOrder);
  EXPECT_EQ(t.GetRecordNo(), 1000);
  EXPECT_EQ(t.Numbers(), Range(1, 1006));
}

TEST(MemData, SetRecordNo) {
  MemTable t({{"A", dtInt32}}, Numbered(300));
  t.Open();
  for (int32_t n : {1, 150, 300, 2, 299, 151}) {
    t.SetRecordNo(n);
    EXPECT_EQ(t.GetRecordNo(), n);
    EXPECT_EQ(t.Text(0), std::to_string(n));
  }
  for (int32_t n : {0, -3, 301, 100000}) {
    t.SetRecordNo(n);
    EXPECT_EQ(t.GetRecordNo(), 151) << n;
  }
}

TEST(MemData, HiddenRecordsAreSkipped) {
  MemTable t({{"A", dtInt32}}, Numbered(6));
  std::set<int> hidden{1, 2, 6};
  t.FilterFunc = [&](uint8_t* rec) {
    Variant v;
    t.GetFieldAsVariant(t.F(0), rec, v, false);
    return !hidden.count(v.AsInteger());
  };
  t.Open();
  t.RenumberRecords();
  EXPECT_EQ(t.GetRecordCount(), 3);
  t.SetToBegin();
  t.GetNextRecord(nullptr);
  EXPECT_EQ(t.Text(0), "3");
  EXPECT_EQ(t.GetRecordNo(), 1);
  EXPECT_EQ(t.Walk(), Strs({"3", "4", "5"}));
  EXPECT_EQ(t.WalkBack(), Strs({"5", "4", "3"}));
  t.SetRecordNo(3);
  EXPECT_EQ(t.Text(0), "5");
  t.GetNextRecord(nullptr);  // the hidden last record is passed to EOF
  EXPECT_TRUE(t.GetEOF());

  hidden = {1, 2, 3, 4, 5, 6};
  t.RenumberRecords();
  EXPECT_EQ(t.GetRecordCount(), 0);
  t.SetToBegin();
  t.GetNextRecord(nullptr);
  EXPECT_TRUE(t.GetEOF());
  t.SetRecordNo(1);
  EXPECT_EQ(t.GetCurrentItem(), nullptr);
}

TEST(MemData, BookmarksAcrossCloseOpenAndFreedItems) {
  MemTable t({{"A", dtInt32}}, Numbered(60));
  t.Open();
  t.SetRecordNo(3);
  TRecBookmark b;
  t.GetBookmark(&b);
  EXPECT_EQ(b.RecordNo, 3);
  EXPECT_EQ(b.DataId, t.DataId);
  t.Close();
  t.Open();  // new generation, the item is gone: positioned by number
  EXPECT_NE(b.DataId, t.DataId);
  EXPECT_TRUE(t.BookmarkValid(&b));
  t.SetRecordNo(40);
  t.SetToBookmark(&b);
  EXPECT_EQ(t.GetRecordNo(), 3);
  EXPECT_EQ(t.Text(0), "3");

  // Bookmarks on the last 30 records, whose items (two whole blocks among
  // them) are then deleted and freed.
  std::vector<TRecBookmark> marks;
  for (int n = 31; n <= 60; ++n) {
    t.SetRecordNo(n);
    t.GetBookmark(&marks.emplace_back());
  }
  size_t blocks = t.BlockManager->LiveBlockCount();
  for (int i = 0; i < 30; ++i) {
    t.SetRecordNo(31);
    t.DeleteRecord();
  }
  EXPECT_LT(t.BlockManager->LiveBlockCount(), blocks);
  EXPECT_EQ(t.GetRecordCount(), 30);
  for (const TRecBookmark& m : marks) EXPECT_FALSE(t.BookmarkValid(&m)) << m.RecordNo;
  t.SetRecordNo(5);
  t.SetToBookmark(&marks[0]);  // record 31 does not exist any more
  EXPECT_EQ(t.GetRecordNo(), 5);

  TRecBookmark live;
  t.SetRecordNo(7);
  t.GetBookmark(&live);
  t.SetRecordNo(1);
  t.SetToBookmark(&live);
  EXPECT_EQ(t.Text(0), "7");
  EXPECT_TRUE(t.BookmarkValid(&live));
  EXPECT_FALSE(t.BookmarkValid(nullptr));
  EXPECT_EQ(t.CompareBookmarks(nullptr, &live), 1);
  EXPECT_EQ(t.CompareBookmarks(&live, nullptr), -1);
  EXPECT_EQ(t.CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_EQ(t.CompareBookmarks(&live, &live), 0);
  TRecBookmark earlier;
  t.SetRecordNo(2);
  t.GetBookmark(&earlier);
  EXPECT_EQ(t.CompareBookmarks(&earlier, &live), -1);
  EXPECT_EQ(t.CompareBookmarks(&live, &earlier), 1);
}

TEST(MemData, BookmarkToAnItemHandedOutAgainIsInvalid) {
  MemTable t({{"A", dtInt32}}, Numbered(10));
  t.Open();
  t.SetRecordNo(5);
  TItemHeader* deletedItem = t.GetCurrentItem();
  TRecBookmark old;
  t.GetBookmark(&old);
  t.DeleteRecord();
  t.Append({I(11)});  // the free list hands the deleted record's item out again
  ASSERT_EQ(t.GetCurrentItem(), deletedItem);
  TRecBookmark fresh;
  t.GetBookmark(&fresh);
  EXPECT_EQ(fresh.Item, old.Item);
  EXPECT_FALSE(t.BookmarkValid(&old));
  EXPECT_TRUE(t.BookmarkValid(&fresh));
  EXPECT_NE(t.CompareBookmarks(&old, &fresh), 0);
  t.SetToBookmark(&old);  // by its record number, not onto the new record
  EXPECT_EQ(t.GetRecordNo(), 5);
  EXPECT_EQ(t.Text(0), "6");
  t.SetToBookmark(&fresh);
  EXPECT_EQ(t.Text(0), "11");
}

// A record set that fills a block of items itself, as the engines' fetches do.
class FetchedTableBase : public MemTableBase {
public:
  using MemTableBase::MemTableBase;
  void InternalOpen(bool) override {
    if (Fields->Count() == 0) InitFields();
    TBlockHeader* block;
    BlockManager->AllocBlock(block, static_cast<uint16_t>(Rows.size()), false);
    for (size_t i = 0; i < Rows.size(); ++i) {
      TItemHeader* item = BlockManager->ItemAt(block, static_cast<int32_t>(i));
      item->Block = block;
      item->Marker = kItemMarkerUsed;
      InitItem(item);
      item->Prev = LastItem;
      item->Next = nullptr;
      if (LastItem)
        LastItem->Next = item;
      else
        FirstItem = item;
      LastItem = item;
      uint8_t* buf = Buffer(Rows[i]);
      BlockManager->PutRecord(item, buf);
      FreeRecBuf(buf);
    }
    block->UsedItems = static_cast<uint16_t>(Rows.size());
    RecountItems(FirstItem, false, false);
  }
};
using FetchedTable = TDataInstance<FetchedTableBase>;

TEST(MemData, BookmarksOfRowsAnEngineFilled) {
  FetchedTable t({{"K", dtInt32}}, {{I(10)}, {I(20)}, {I(30)}, {I(40)}, {I(50)}});
  t.Open();
  EXPECT_EQ(t.Walk(), Strs({"10", "20", "30", "40", "50"}));
  t.SetRecordNo(2);
  TRecBookmark b;
  t.GetBookmark(&b);
  EXPECT_TRUE(t.BookmarkValid(&b));
  t.SetIndexFieldNames("K DESC");
  t.SetRecordNo(1);
  t.SetToBookmark(&b);  // by identity: the row moved to number 4
  EXPECT_EQ(t.Text(0), "20");
  EXPECT_EQ(t.GetRecordNo(), 4);
  TRecBookmark top;
  t.SetRecordNo(1);
  t.GetBookmark(&top);
  EXPECT_EQ(t.CompareBookmarks(&top, &b), -1);
  // The row's item returned and handed out again for another record.
  t.SetToBookmark(&b);
  TItemHeader* item = t.GetCurrentItem();
  t.DeleteRecord();
  t.Append({I(60)});
  ASSERT_EQ(t.GetCurrentItem(), item);
  EXPECT_FALSE(t.BookmarkValid(&b));
}

TEST(MemData, DirectModeEventsComeFirst) {
  MemTable t({{"A", dtInt32}, {"S", dtExtString, 20}}, {{I(1), S("one")}, {I(2), S("two")}, {I(3), S("three")}});
  std::vector<std::string> calls;
  t.OnInsertRecord = [&](uint8_t*) { calls.push_back("insert"); };
  t.OnUpdateRecord = [&](uint8_t*) { calls.push_back("update"); };
  t.OnDeleteRecord = [&] { calls.push_back("delete"); };
  t.Open();
  t.Append({I(4), S("four")});
  t.SetRecordNo(2);
  t.Edit(1, S("TWO"));
  t.DeleteRecord();
  EXPECT_EQ(calls, Strs({"insert", "update", "delete"}));
  EXPECT_EQ(t.Walk(1), Strs({"one", "three", "four"}));
  EXPECT_EQ(t.Numbers(), Range(1, 3));

  // A failing event leaves the list as it was.
  t.OnInsertRecord = [](uint8_t*) { throw Exception("refused"); };
  uint8_t* buf = t.Buffer({I(9), S("nine")});
  ExpectError([&] { t.AppendRecord(buf); }, "refused");
  t.FreeComplexFields(buf, true);
  TData::FreeRecBuf(buf);
  EXPECT_EQ(t.GetRecordCount(), 3);
  t.OnDeleteRecord = [] { throw Exception("no"); };
  t.SetRecordNo(1);
  ExpectError([&] { t.DeleteRecord(); }, "no");
  EXPECT_EQ(t.Walk(1), Strs({"one", "three", "four"}));

  // Deleting every record empties the list.
  t.OnDeleteRecord = nullptr;
  for (int i = 0; i < 3; ++i) {
    t.SetRecordNo(1);
    t.DeleteRecord();
  }
  EXPECT_EQ(t.FirstItem, nullptr);
  EXPECT_EQ(t.GetRecordCount(), 0);
  EXPECT_TRUE(t.GetEOF());
}

// An event that looks at other records (moves to the first, walks to the end, rewinds) leaves the
// edit on the record it was called for: the post, delete, insert or append of record 3 acts on
// record 3 (before, a post overwrote record 1, a delete removed record 1 or nothing, an append went
// to the front). With a sort order the edited record still moves to its place.
TEST(MemData, AnEditActsOnItsRecordWhereverItsEventMoved) {
  using Move = std::function<void(MemTable&)>;
  const std::pair<const char*, Move> moves[] = {
      {"to record 1", [](MemTable& t) { t.SetRecordNo(1); }},
      {"to the end", [](MemTable& t) { EXPECT_EQ(t.Walk(0).size(), 5u); }},
      {"to the start", [](MemTable& t) { t.SetToBegin(); }},
  };
  struct Edit {
    const char* Name;
    std::function<void(MemTable&, const Move&)> Hook;
    std::function<void(MemTable&)> Run;
    std::vector<std::string> Expected;
  };
  const Edit edits[] = {
      {"post", [](MemTable& t, const Move& m) { t.OnUpdateRecord = [&t, m](uint8_t*) { m(t); }; },
       [](MemTable& t) { t.Edit(0, I(30)); }, Strs({"1", "2", "30", "4", "5"})},
      {"delete", [](MemTable& t, const Move& m) { t.OnDeleteRecord = [&t, m] { m(t); }; },
       [](MemTable& t) { t.DeleteRecord(); }, Strs({"1", "2", "4", "5"})},
      {"insert", [](MemTable& t, const Move& m) { t.OnInsertRecord = [&t, m](uint8_t*) { m(t); }; },
       [](MemTable& t) { t.Insert({I(9)}); }, Strs({"1", "2", "9", "3", "4", "5"})},
      {"append", [](MemTable& t, const Move& m) { t.OnInsertRecord = [&t, m](uint8_t*) { m(t); }; },
       [](MemTable& t) { t.Append({I(9)}); }, Strs({"1", "2", "3", "4", "5", "9"})},
  };
  for (const Edit& edit : edits) {
    for (const auto& [moveName, move] : moves) {
      for (bool sorted : {false, true}) {
        SCOPED_TRACE(std::string(edit.Name) + ", event moving " + moveName + (sorted ? ", sorted" : ""));
        MemTable t({{"A", dtInt32}}, Numbered(5));
        t.Open();
        if (sorted) t.SetIndexFieldNames("A");
        edit.Hook(t, move);
        t.SetRecordNo(3);
        edit.Run(t);
        std::vector<std::string> expected = edit.Expected;
        if (sorted)
          std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return std::stoi(a) < std::stoi(b); });
        EXPECT_EQ(t.Walk(0), expected);
        EXPECT_EQ(t.Numbers(), Range(1, int32_t(expected.size())));
        EXPECT_EQ(t.GetRecordCount(), int32_t(expected.size()));
      }
    }
  }
}

// A record-filter hook or OnGetCalcFields runs while the list is counted, numbered or walked: it
// may read the record it is handed and other record sets, but a move or a change of the record set
// is refused naming the hook, and the list stays whole.
TEST(MemData, AFilterHookCannotMoveOrChangeTheList) {
  MemTable t({{"A", dtInt32}}, Numbered(6));
  std::vector<std::string> refusals;
  const auto attempt = [&](const std::function<void()>& call) {
    try {
      call();
      refusals.push_back("");
    } catch (const EInvalidOperation& e) {
      refusals.push_back(e.Message());
    }
  };
  bool once = true;
  t.FilterFunc = [&](uint8_t* rec) {
    Variant v;
    t.GetFieldAsVariant(t.F(0), rec, v, false);
    if (once && VarToInt32(v) == 4) {
      once = false;
      attempt([&] { t.SetRecordNo(1); });
      attempt([&] { t.DeleteRecord(); });
      attempt([&] { t.Reopen(); });
    }
    return VarToInt32(v) % 2 == 0;
  };
  t.Open();
  EXPECT_EQ(refusals, Strs({"The record set cannot move while its FilterFunc hook runs",
                            "The record set cannot delete a record while its FilterFunc hook runs",
                            "The record set cannot reopen while its FilterFunc hook runs"}));
  EXPECT_EQ(t.Walk(0), Strs({"2", "4", "6"}));
  EXPECT_EQ(t.Numbers(), Range(1, 3));
}

// "Delete while not EOF" under a record filter deletes the records the filter shows and stops: after
// a delete the current record is one the list shows (the next, else the one before, else none). It
// deleted the hidden records too, and in cached mode stood on its deleted record for ever.
TEST(MemData, DeletingWhileNotEOFDeletesTheShownRecordsOnly) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "direct");
    MemTable t({{"A", dtInt32}}, Numbered(8));
    t.CachedUpdates = cached;
    t.FilterFunc = [&](uint8_t* rec) {
      Variant v;
      t.GetFieldAsVariant(t.F(0), rec, v, false);
      return v.AsInteger() % 2 == 1 || v.AsInteger() == 6;
    };
    t.Open();
    t.SetRecordNo(3);  // 5: deleted first, then the ones after it, then those before
    ASSERT_EQ(t.Text(0), "5");
    std::vector<std::string> deleted;
    while (!t.GetEOF() && deleted.size() < 20) {
      deleted.push_back(t.Text(0));
      t.DeleteRecord();
    }
    EXPECT_EQ(deleted, Strs({"5", "6", "7", "3", "1"}));
    EXPECT_EQ(t.GetRecordCount(), 0);
    t.FilterFunc = nullptr;
    t.RenumberRecords();
    EXPECT_EQ(t.Walk(), Strs({"2", "4", "8"}));
  }
}

TEST(MemData, ClonesShareTheItems) {
  MemTable t({{"A", dtInt32}}, Numbered(5));
  t.Open();
  MemTable clone({{"A", dtInt32}});
  clone.ShareDataWith(&t);
  EXPECT_TRUE(clone.Active);
  EXPECT_EQ(clone.Walk(), Strs({"1", "2", "3", "4", "5"}));
  clone.SetRecordNo(4);
  t.SetToBegin();
  t.Insert({I(0)});  // the source renumbers and synchronises the clone
  EXPECT_EQ(clone.GetRecordCount(), 6);
  EXPECT_EQ(clone.GetRecordNo(), 5);
  EXPECT_EQ(clone.Text(0), "4");
  t.SetRecordNo(2);
  t.DeleteRecord();  // the clone's current record is not this one
  EXPECT_EQ(clone.Walk(), Strs({"0", "2", "3", "4", "5"}));
  t.Close();  // closes the clone first
  EXPECT_FALSE(clone.Active);
  EXPECT_FALSE(clone.IsClone());
  EXPECT_EQ(clone.FirstItem, nullptr);
}

// A clone reads its source's records: every change through it is refused before anything changes,
// and the source's list, numbers and cache stay whole (a clone's delete left the source walking
// returned items, its cached delete was a cache entry the source never saw).
// The current record of a record set of plain values (no complex value to release), with A = 9.
std::vector<uint8_t> RecordOf(MemTable& t) {
  std::vector<uint8_t> buf(size_t(t.RecordSize));
  t.GetRecord(buf.data());
  t.Put(buf.data(), 0, I(9));
  return buf;
}

TEST(MemData, ChangesThroughACloneAreRefused) {
  struct Case {
    std::string what;
    std::function<void(MemTable&)> change;
  };
  const Case cases[] = {
      {"delete a record", [](MemTable& c) { c.DeleteRecord(); }},
      {"append a record", [](MemTable& c) { c.AppendRecord(RecordOf(c).data()); }},
      {"insert a record", [](MemTable& c) { c.InsertRecord(RecordOf(c).data()); }},
      {"post a record", [](MemTable& c) { c.PostRecord(RecordOf(c).data()); }},
      {"put a record", [](MemTable& c) { c.PutRecord(RecordOf(c).data()); }},
      {"apply its updates", [](MemTable& c) { c.ApplyUpdates(ukkUpdated | ukkAppended | ukkDeleted); }},
      {"commit its updates", [](MemTable& c) { c.CommitUpdates(); }},
      {"cancel its updates", [](MemTable& c) { c.CancelUpdates(); }},
      {"restore its updates", [](MemTable& c) { c.RestoreUpdates(); }},
      {"revert a record", [](MemTable& c) { c.RevertRecord(); }},
      {"change its status filter", [](MemTable& c) { c.SetUpdateStatusFilter(1 << isDeleted); }},
      {"change its sort order", [](MemTable& c) { c.SetIndexFieldNames("A"); }},
      {"renumber its records", [](MemTable& c) { c.RenumberRecords(); }},
      // The fields and the layout are the source's too (a clone's unprepare cleared them).
      {"prepare", [](MemTable& c) { c.Prepare(); }},
      {"unprepare", [](MemTable& c) { c.UnPrepare(); }},
      {"clear its fields", [](MemTable& c) { c.ClearFields(); }},
      {"describe its fields", [](MemTable& c) { c.InitFields(); }},
  };
  for (bool cached : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (cached ? ", cached" : ""));
      MemTable t({{"A", dtInt32}}, {{I(3)}, {I(1)}, {I(2)}});
      t.CachedUpdates = cached;
      t.Prepare();
      t.Open();
      MemTable clone({{"A", dtInt32}});
      clone.CachedUpdates = cached;
      clone.ShareDataWith(&t);
      clone.SetRecordNo(3);
      ExpectError([&] { c.change(clone); },
                  "The record set cannot " + c.what + ": it is a clone of another record set's records");
      EXPECT_EQ(t.Walk(), Strs({"3", "1", "2"}));
      EXPECT_EQ(t.Numbers(), Range(1, 3));
      EXPECT_EQ(t.GetRecordCount(), 3);
      EXPECT_FALSE(t.GetUpdatesPending());
      EXPECT_EQ(clone.Walk(), Strs({"3", "1", "2"}));
      EXPECT_EQ(t.Fields->Count(), 1);
      EXPECT_TRUE(clone.IsClone());
    }
  }
}

// A memo written in place in a clone's edit buffer is the source's record's blob: the refused post
// left the source's record with the clone's edit until the clone cancelled it.
TEST(MemData, APostRefusedToACloneLeavesTheSourcesBlobAsItWas) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "direct");
    MemTable t({{"A", dtInt32}, {"M", dtMemo}}, {{I(1), S("one")}, {I(2), S("two")}});
    t.CachedUpdates = cached;
    t.Open();
    MemTable clone({{"A", dtInt32}, {"M", dtMemo}});
    clone.ShareDataWith(&t);
    clone.SetRecordNo(1);
    std::vector<uint8_t> buf(size_t(clone.RecordSize));
    clone.GetRecord(buf.data());
    clone.AddRefComplexFields(buf.data(), false);
    clone.GetBlob(clone.F(1), buf.data())->SetAsString("edited");
    ExpectError([&] { clone.PostRecord(buf.data()); },
                "The record set cannot post a record: it is a clone of another record set's records");
    t.SetRecordNo(1);
    EXPECT_EQ(t.Text(1), "one");
    clone.CancelRecord(buf.data());
    clone.FreeComplexField(buf.data(), clone.F(1));  // a cancel leaves the buffer its blobs
    EXPECT_EQ(t.Text(1), "one");
    EXPECT_EQ(t.Walk(1), Strs({"one", "two"}));
  }
}

// A post refused to a hook of a post under way (an edit of the same record, its memo shared with the
// edit being posted), through the record set or its clone, leaves that post its edit and its state.
TEST(MemData, APostRefusedToAHookOfAPostLeavesThatPostWhole) {
  for (bool throughClone : {false, true}) {
    for (bool sorted : {false, true}) {
      SCOPED_TRACE(std::string(sorted ? "sorted by the memo" : "unsorted") + (throughClone ? ", clone" : ""));
      MemTable t({{"A", dtInt32}, {"M", dtMemo}}, {{I(1), S("b")}, {I(2), S("c")}});
      t.Open();
      if (sorted) t.SetIndexFieldNames("M");
      MemTable clone({{"A", dtInt32}, {"M", dtMemo}});
      clone.ShareDataWith(&t);
      MemTable& inner = throughClone ? clone : t;
      t.SetRecordNo(1);
      uint8_t* buf = nullptr;
      t.AllocRecBuf(buf);
      t.GetRecord(buf);
      t.AddRefComplexFields(buf, false);
      t.GetBlob(t.F(1), buf)->SetAsString("d");
      std::string refusal;
      t.OnUpdateRecord = [&](uint8_t*) {
        inner.SetRecordNo(1);
        uint8_t* innerBuf = nullptr;
        inner.AllocRecBuf(innerBuf);
        inner.GetRecord(innerBuf);
        inner.AddRefComplexFields(innerBuf, false);
        try {
          inner.PostRecord(innerBuf);
        } catch (const EInvalidOperation& e) {
          refusal = e.what();
        }
        inner.FreeComplexFields(innerBuf, true);
        TData::FreeRecBuf(innerBuf);
      };
      t.PostRecord(buf);
      EXPECT_EQ(refusal, throughClone
                             ? "The record set cannot post a record: it is a clone of another record set's records"
                             : "The record set cannot post a record while its OnUpdateRecord hook runs");
      t.FreeComplexFields(buf, true);
      TData::FreeRecBuf(buf);
      EXPECT_EQ(t.Walk(1), sorted ? Strs({"c", "d"}) : Strs({"d", "c"}));
      EXPECT_EQ(t.Numbers(), Range(1, 2));
    }
  }
}

// A post that fails once it has written the record (a record-filter hook raising as the record is
// tested again) leaves the record the whole edit, its memo as its number.
TEST(MemData, APostThatFailsAfterItsWriteLeavesTheWholeEdit) {
  MemTable t({{"A", dtInt32}, {"M", dtMemo}}, {{I(1), S("one")}, {I(2), S("two")}});
  t.Open();
  t.SetRecordNo(1);
  uint8_t* buf = nullptr;
  t.AllocRecBuf(buf);
  t.GetRecord(buf);
  t.AddRefComplexFields(buf, false);
  t.Put(buf, 0, I(9));
  t.GetBlob(t.F(1), buf)->SetAsString("nine");
  bool raise = true;
  t.FilterMDFunc = [&](uint8_t*) {
    if (std::exchange(raise, false)) throw Exception("hook failed");
    return true;
  };
  ExpectError([&] { t.PostRecord(buf); }, "hook failed");
  t.FreeComplexFields(buf, true);
  TData::FreeRecBuf(buf);
  EXPECT_EQ(t.Walk(0), Strs({"9", "2"}));
  EXPECT_EQ(t.Walk(1), Strs({"nine", "two"}));
}

// A clone and its source are one list: a hook of the source that runs while the list is counted
// refuses moves through the clone too, and a clone reads the list as its source last left it, also
// where the source told its clones nothing (its last record deleted, a cached append, a record of
// the clone's deleted and its item handed out again for another record).
TEST(MemData, ACloneFollowsItsSourcesListAndHooks) {
  MemTable t({{"A", dtInt32}}, Numbered(3));
  t.Open();
  MemTable clone({{"A", dtInt32}});
  clone.ShareDataWith(&t);
  std::vector<std::string> refusals;
  bool once = true;
  t.FilterFunc = [&](uint8_t*) {
    if (once) {
      once = false;
      for (const auto& move : std::vector<std::function<void()>>{[&] { clone.SetRecordNo(2); },
                                                                 [&] { clone.GetNextRecord(nullptr); }}) {
        try {
          move();
        } catch (const EInvalidOperation& e) {
          refusals.push_back(e.what());
        }
      }
    }
    return true;
  };
  t.RenumberRecords();
  t.FilterFunc = nullptr;
  t.RenumberRecords();
  EXPECT_EQ(refusals, Strs({"The record set cannot move while its FilterFunc hook runs",
                            "The record set cannot move while its FilterFunc hook runs"}));

  t.SetRecordNo(3);
  t.DeleteRecord();
  t.SetRecordNo(2);
  t.DeleteRecord();
  t.SetRecordNo(1);
  t.DeleteRecord();
  EXPECT_EQ(clone.Walk(), Strs({}));
  EXPECT_EQ(clone.GetRecordCount(), 0);
  t.Append({I(4)});
  t.Append({I(5)});
  EXPECT_EQ(clone.Walk(), Strs({"4", "5"}));

  t.CachedUpdates = true;
  t.Append({I(6)});
  EXPECT_TRUE(clone.GetUpdatesPending());
  EXPECT_EQ(clone.Walk(), Strs({"4", "5", "6"}));
  t.CancelUpdates();
  EXPECT_FALSE(clone.GetUpdatesPending());
  t.CachedUpdates = false;

  clone.SetRecordNo(2);
  ASSERT_EQ(clone.Text(0), "5");
  t.SetRecordNo(2);
  t.DeleteRecord();
  t.Append({I(7)});  // takes the item the deleted record left
  TRecBookmark mark;
  clone.GetBookmark(&mark);
  EXPECT_EQ(mark.Item, nullptr);  // its record is gone: it stands on none
  EXPECT_EQ(mark.RecordNo, -1);
  EXPECT_EQ(clone.Walk(), Strs({"4", "7"}));
  EXPECT_EQ(clone.Numbers(), Range(1, 2));
}

// A record buffer read through a clone holds references of its own to the values it was given: a
// put into it writes a value of its own (a value holder written in place changed the source's
// record, which the source then posted), and it reads its values after the source deleted the record
// (it read the freed holder and blob).
TEST(MemData, ACloneBufferHoldsItsOwnValues) {
  const MemField kinds[] = {{"V", dtVariant}, {"V", dtMemo}, {"V", dtExtString, 20}};
  for (const MemField& kind : kinds) {
    for (bool cached : {false, true}) {
      SCOPED_TRACE(std::to_string(kind.Type) + (cached ? ", cached" : ", direct"));
      const std::vector<MemField> fields = {{"A", dtInt32}, kind};
      MemTable t(fields, {{I(1), S("u1")}, {I(2), S("u2")}});
      t.CachedUpdates = cached;
      t.Open();
      MemTable clone(fields);
      clone.ShareDataWith(&t);
      clone.SetRecordNo(2);
      uint8_t* buf = nullptr;
      clone.AllocRecBuf(buf);
      clone.GetRecord(buf);
      clone.AddRefComplexFields(buf, false);
      clone.Put(buf, 1, S("zz"));
      t.SetRecordNo(2);
      // A blob is written in place, its old value kept as its rollback until a post: the refusal below
      // gives it back.
      if (kind.Type != dtMemo) {
        EXPECT_EQ(t.Text(1), "u2");
      }
      ExpectError([&] { clone.PostRecord(buf); },
                  "The record set cannot post a record: it is a clone of another record set's records");
      EXPECT_EQ(t.Text(1), "u2");
      Variant kept;
      clone.GetFieldAsVariant(clone.F(1), buf, kept, false);
      EXPECT_EQ(VarToAnsiText(kept), "zz");  // the refused edit stays in the buffer
      clone.CancelRecord(buf);
      if (clone.F(1)->IsBlob()) clone.FreeComplexField(buf, clone.F(1));  // a cancel leaves the buffer its blobs
      TData::FreeRecBuf(buf);
      // The source's next post of another field hands its handler the record's own value.
      std::string handed;
      t.OnUpdateRecord = [&](uint8_t* rec) {
        Variant v;
        t.GetFieldAsVariant(t.F(1), rec, v, false);
        handed = VarToAnsiText(v);
      };
      t.SetRecordNo(2);
      t.Edit(0, I(20));
      if (!cached) {
        EXPECT_EQ(handed, "u2");
      }
      EXPECT_EQ(t.Walk(1), Strs({"u1", "u2"}));

      // A buffer read through the clone outlives the record it was read from.
      clone.SetRecordNo(2);
      clone.AllocRecBuf(buf);
      clone.GetRecord(buf);
      clone.AddRefComplexFields(buf, false);
      t.SetRecordNo(2);
      t.DeleteRecord();
      if (cached) t.CommitUpdates();
      Variant read;
      clone.GetFieldAsVariant(clone.F(1), buf, read, false);
      EXPECT_EQ(VarToAnsiText(read), "u2");
      clone.FreeComplexFields(buf, true);
      TData::FreeRecBuf(buf);
      EXPECT_EQ(clone.Walk(1), Strs({"u1"}));
    }
  }
}

// An engine's record set: an object of its own shared with its clones, and a close of its own.
class EngineTableBase : public MemTableBase {
public:
  struct Counts {
    int creates = 0, frees = 0, live = 0, closes = 0;
  };
  struct Statement {
    explicit Statement(Counts& c) : counts(c) { ++counts.live; }
    ~Statement() { --counts.live; }
    Counts& counts;
  };

  explicit EngineTableBase(std::shared_ptr<Counts> counts)
      : MemTableBase({{"A", dtInt32}, {"M", dtMemo}}, {{I(1), S("one")}, {I(2), S("two")}}), counts_(std::move(counts)) {}

  OwnedOrBorrowed<Statement> Stmt;

  void CreateInternalObjects() override {
    MemTableBase::CreateInternalObjects();
    ++counts_->creates;
    Stmt.Own(std::make_unique<Statement>(*counts_));
  }
  void FreeInternalObjects() override {
    ++counts_->frees;
    Stmt.Reset();
    MemTableBase::FreeInternalObjects();
  }
  void ShareDataWith(TData* source) override {
    MemTableBase::ShareDataWith(source);
    if (auto* src = dynamic_cast<EngineTableBase*>(source)) Stmt.Borrow(src->Stmt.Get());
  }
  void InternalClose() override { ++counts_->closes; }

private:
  std::shared_ptr<Counts> counts_;
};
using EngineTable = TDataInstance<EngineTableBase>;

static_assert(std::is_abstract_v<TData> && std::is_abstract_v<TMemData> && std::is_abstract_v<EngineTableBase>,
              "record-set classes are complete only as TDataInstance");

TEST(MemData, EveryRecordSetRunsTheWholeLifecycle) {
  auto counts = std::make_shared<EngineTableBase::Counts>();
  std::unique_ptr<EngineTableBase> source = TData::Create<EngineTableBase>(counts);
  EXPECT_EQ(counts->creates, 1);  // the engine's creation step ran on the complete object
  ASSERT_NE(source->Stmt.Get(), nullptr);
  ASSERT_NE(source->BlockManager.Get(), nullptr);
  source->Open();
  source->SetRecordNo(1);
  TBlob* blob = source->GetBlob(source->F(1), source->ItemRecord(source->GetCurrentItem()));
  ASSERT_NE(blob, nullptr);
  Ref<TBlob> held = Ref<TBlob>::Share(blob);
  {
    EngineTable clone(counts);
    clone.ShareDataWith(source.get());
    EXPECT_EQ(clone.Stmt.Get(), source->Stmt.Get());  // borrowed: its own was freed
    EXPECT_EQ(counts->live, 1);
    EXPECT_EQ(clone.Walk(), Strs({"1", "2"}));
  }
  // The clone's end frees nothing of the source's.
  EXPECT_EQ(counts->live, 1);
  EXPECT_EQ(source->Walk(), Strs({"1", "2"}));
  int frees = counts->frees;
  source.reset();  // open: the engine's close runs, then its objects go
  EXPECT_EQ(counts->closes, 1);
  EXPECT_GT(counts->frees, frees);
  EXPECT_EQ(counts->live, 0);
  EXPECT_EQ(held->RefCount(), 1);  // the records released their values
}

TEST(MemData, PutRecordWithoutCurrentItemIsAnAssertion) {
  MemTable t({{"A", dtInt32}});
  t.Open();
  std::vector<uint8_t> buf(size_t(t.RecordSize));
  EXPECT_THROW(t.PutRecord(buf.data()), EAssertionFailed);
  EXPECT_THROW(t.UpdateRecord(buf.data()), EAssertionFailed);
}

}  // namespace
}  // namespace zbx::test
