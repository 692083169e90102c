// Cached updates of the in-memory record list.
#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "mem_data_fixture.h"

namespace zbx::test {
namespace {

// Status filter with one bit per status. It shows unmodified, updated and appended records.
// Deleted records have no bit here, so they stay hidden, and Names() skips them.
constexpr TItemStatuses kShown = (1 << isUnmodified) | (1 << isUpdated) | (1 << isAppended);

// One call of the apply event: its kind, the new and old Name values as text ("null" when null),
// and the last flag the event received.
struct Applied {
  TUpdateRecKind kind;
  std::string name;
  std::string old;
  bool last;
};

// A cached record set of (Id, Name) whose apply event records each call.
class CachedTableBase : public MemTableBase {
public:
  // Four loaded rows, with cached updates and the status filter set before any Open. The apply
  // event depends on OpenCached having handed newBuf and oldBuf to SetCacheRecBuf. The tests
  // expect newBuf to hold the record being applied and oldBuf its rollback values. Each call takes
  // the front of answers as its action, or urApplied once answers is empty.
  CachedTableBase()
      : MemTableBase({{"Id", dtInt32}, {"Name", dtExtString, 20}},
                 {{I(1), S("one")}, {I(2), S("two")}, {I(3), S("three")}, {I(4), S("four")}}) {
    CachedUpdates = true;
    UpdateStatusFilter = kShown;
    newBuf.resize(64);
    oldBuf.resize(64);
    OnApplyRecord = [this](TUpdateRecKind kind, TUpdateRecAction& action, bool last) {
      Variant n, o;
      GetFieldAsVariant(F(1), newBuf.data(), n, false);
      GetFieldAsVariant(F(1), oldBuf.data(), o, false);
      calls.push_back({kind, n.IsNull() ? "null" : n.AnsiText(), o.IsNull() ? "null" : o.AnsiText(), last});
      action = answers.empty() ? urApplied : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
    };
  }
  // Open comes first, so both buffers are sized by the RecordSize in force after opening and
  // zero-filled before they are handed to the table.
  void OpenCached() {
    Open();
    newBuf.assign(size_t(RecordSize), 0);
    oldBuf.assign(size_t(RecordSize), 0);
    SetCacheRecBuf(newBuf.data(), oldBuf.data());
  }
  // Counts cache entries by following the Next links from FirstCacheItem; zero when no change is
  // cached.
  int CacheCount() const {
    int n = 0;
    for (TCacheItem* c = FirstCacheItem; c; c = c->Next) ++n;
    return n;
  }
  // Walk leaves the set past its last record, so callers position again with SetRecordNo before
  // editing.
  std::vector<std::string> Names() { return Walk(1); }

  std::vector<uint8_t> newBuf, oldBuf;
  std::vector<Applied> calls;
  std::vector<TUpdateRecAction> answers;
};
using CachedTable = TDataInstance<CachedTableBase>;

// One update (2), one insert (5) and one delete (4).
void MakeThreeChanges(CachedTable& t) {
  // Afterwards the cache holds three entries in this order: update, insert, delete. Names() shows
  // one, TWO, three, five, because the deleted "four" is hidden by kShown.
  t.SetRecordNo(2);
  t.Edit(1, S("TWO"));
  t.Append({I(5), S("five")});
  t.SetRecordNo(4);
  t.DeleteRecord();
}

TEST(CachedUpdates, ApplyOneKindOnly) {
  CachedTable t;
  t.OpenCached();
  MakeThreeChanges(t);
  EXPECT_EQ(t.CacheCount(), 3);
  EXPECT_EQ(t.Names(), Strs({"one", "TWO", "three", "five"}));
  EXPECT_TRUE(t.GetUpdatesPending());
  EXPECT_TRUE(t.HasUpdatedOrDeleted());
  // Only updated entries are applied. With a single update in the batch, that call is also the
  // last one.
  t.ApplyUpdates(ukkUpdated);
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_EQ(t.calls[0].kind, ukUpdate);
  EXPECT_EQ(t.calls[0].name, "TWO");
  EXPECT_EQ(t.calls[0].old, "two");
  EXPECT_TRUE(t.calls[0].last);
  // Only the updated entry carries urApplied; the appended and deleted entries keep urNone.
  for (TCacheItem* c = t.FirstCacheItem; c; c = c->Next)
    EXPECT_EQ(+c->Item->UpdateResult, c->Item->Status == isUpdated ? urApplied : urNone);
  EXPECT_TRUE(t.GetUpdatesPending());
  EXPECT_TRUE(t.HasUpdatedOrDeleted());  // the delete

  // The two remaining kinds are applied in cache order, insert before delete. Afterwards nothing
  // is pending, although the entries stay cached until a commit.
  t.ApplyUpdates(ukkAppended | ukkDeleted);
  ASSERT_EQ(t.calls.size(), 3u);
  EXPECT_EQ(t.calls[1].kind, ukInsert);
  EXPECT_EQ(t.calls[2].kind, ukDelete);
  EXPECT_EQ(t.calls[2].name, "four");
  EXPECT_FALSE(t.GetUpdatesPending());
  EXPECT_FALSE(t.HasUpdatedOrDeleted());
}

TEST(CachedUpdates, SuspendedBatchIsRetried) {
  CachedTable t;
  t.OpenCached();
  for (int n : {1, 2, 3}) {
    t.SetRecordNo(n);
    t.Edit(1, S("x" + std::to_string(n)));
  }
  // The first two calls answer urSuspended and the third urRetry. With answers then empty, the
  // replayed calls all answer urApplied, giving six calls in total.
  t.answers = {urSuspended, urSuspended, urRetry};
  t.ApplyUpdates(ukkUpdated);
  std::vector<std::string> order;
  for (const Applied& a : t.calls) order.push_back(a.name);
  // The retry goes back to the batch start; then every record is applied.
  EXPECT_EQ(order, Strs({"x1", "x2", "x3", "x1", "x2", "x3"}));
  // Within the first pass, last is false for x2 and true for x3, the final updated record.
  EXPECT_FALSE(t.calls[1].last);
  EXPECT_TRUE(t.calls[2].last);
  for (TCacheItem* c = t.FirstCacheItem; c; c = c->Next) EXPECT_EQ(+c->Item->UpdateResult, urApplied);

  // A failure closing a suspended batch is recorded on the whole batch.
  CachedTable u;
  u.OpenCached();
  for (int n : {1, 2}) {
    u.SetRecordNo(n);
    u.Edit(1, S("y"));
  }
  // x1 is suspended and x2 fails, so both entries end with urFail and the changes stay pending.
  u.answers = {urSuspended, urFail};
  u.ApplyUpdates(ukkUpdated);
  for (TCacheItem* c = u.FirstCacheItem; c; c = c->Next) EXPECT_EQ(+c->Item->UpdateResult, urFail);
  EXPECT_TRUE(u.GetUpdatesPending());
}

TEST(CachedUpdates, CommitDropsAppliedEntries) {
  CachedTable t;
  t.OpenCached();
  MakeThreeChanges(t);
  // All three changes reach the event first; then every cache entry is dropped.
  t.CommitUpdates();  // applies everything first
  EXPECT_EQ(t.calls.size(), 3u);
  EXPECT_EQ(t.CacheCount(), 0);
  EXPECT_FALSE(t.GetUpdatesPending());
  EXPECT_EQ(t.Names(), Strs({"one", "TWO", "three", "five"}));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4}));
  // With every status shown, the deleted "four" would appear if it were still in the list. It does
  // not, so the commit removed it.
  t.UpdateStatusFilter = 0xFF;
  t.RenumberRecords();
  EXPECT_EQ(t.Names(), Strs({"one", "TWO", "three", "five"}));  // the deleted record is gone
  // After the commit, every remaining item is unmodified and holds no rollback data.
  for (TItemHeader* p = t.FirstItem; p; p = p->Next) {
    EXPECT_EQ(+p->Status, isUnmodified);
    EXPECT_EQ(+p->Rollback, nullptr);
  }
}

TEST(CachedUpdates, CancelRestoresEverything) {
  CachedTable t;
  t.OpenCached();
  MakeThreeChanges(t);
  // Four visible records before the cancel: the deleted one is hidden and the appended one is
  // shown.
  EXPECT_EQ(t.GetRecordCount(), 4);
  bool cancelled = false;
  t.OnCancelUpdates = [&] { cancelled = true; };
  t.CancelUpdates();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(t.CacheCount(), 0);
  // The cancel removes the appended "five", brings back "four" and restores "two", in the loaded
  // order and numbered 1 to 4.
  EXPECT_EQ(t.Names(), Strs({"one", "two", "three", "four"}));
  EXPECT_EQ(t.GetRecordCount(), 4);
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(CachedUpdates, TwoUpdatesKeepTheFirstOldValues) {
  CachedTable t;
  t.OpenCached();
  t.SetRecordNo(3);
  // Three posts to record 3 share one cache entry. Its rollback keeps the values from before the
  // first post (3, "three"), not "3a".
  t.Edit(1, S("3a"));
  t.Edit(1, S("3b"));
  t.Edit(0, I(33));
  EXPECT_EQ(t.CacheCount(), 1);
  TItemHeader* item = t.CurrentItem;
  ASSERT_NE(+item->Rollback, nullptr);
  std::vector<uint8_t> old(size_t(t.RecordSize));
  t.GetOldRecord(old.data());
  Variant v;
  t.GetFieldAsVariant(t.F(1), old.data(), v, false);
  EXPECT_EQ(v.AnsiText(), "three");
  t.GetFieldAsVariant(t.F(0), old.data(), v, false);
  EXPECT_EQ(v.AsInteger(), 3);
  // RevertRecord puts the record back to 3/"three", drops its cache entry and clears its rollback
  // pointer.
  t.RevertRecord();
  EXPECT_EQ(t.CacheCount(), 0);
  EXPECT_EQ(t.Text(0), "3");
  EXPECT_EQ(t.Text(1), "three");
  EXPECT_EQ(+item->Rollback, nullptr);
  // An unmodified record answers its own values.
  t.GetOldRecord(old.data());
  t.GetFieldAsVariant(t.F(1), old.data(), v, false);
  EXPECT_EQ(v.AnsiText(), "three");
}

TEST(CachedUpdates, RestoreGivesTheSameOldValuesAgain) {
  CachedTable t;
  t.OpenCached();
  t.SetRecordNo(1);
  t.Edit(1, S("uno"));
  t.ApplyUpdates(ukkUpdated);
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_EQ(t.calls[0].old, "one");
  // The entry's result is already urApplied, so this call makes no event call.
  t.ApplyUpdates(ukkUpdated);  // nothing pending
  EXPECT_EQ(t.calls.size(), 1u);
  // RestoreUpdates makes the applied entry pending again. The next apply then gets the same old
  // value "one" and new value "uno".
  t.RestoreUpdates();  // the transaction failed
  EXPECT_TRUE(t.GetUpdatesPending());
  t.ApplyUpdates(ukkUpdated);
  ASSERT_EQ(t.calls.size(), 2u);
  EXPECT_EQ(t.calls[1].old, "one");
  EXPECT_EQ(t.calls[1].name, "uno");
}

TEST(CachedUpdates, ExceptionInTheEventLeavesTheSetOnThatRecord) {
  CachedTable t;
  t.OpenCached();
  for (int n : {1, 2, 3}) {
    t.SetRecordNo(n);
    t.Edit(1, S("e" + std::to_string(n)));
  }
  // The set is moved to record 4 before applying, which shows that the apply leaves it on record 2
  // rather than where it was.
  t.SetRecordNo(4);
  bool after = false;
  t.OnAfterApplyUpdates = [&] { after = true; };
  // base is the fixture's event, so every call is still recorded. The throw checks calls.back()
  // only after base has pushed it.
  auto base = t.OnApplyRecord;
  t.OnApplyRecord = [&](TUpdateRecKind k, TUpdateRecAction& a, bool last) {
    base(k, a, last);
    if (t.calls.back().name == "e2") throw Exception("write failed");
  };
  // The exception leaves ApplyUpdates with the message unchanged. OnAfterApplyUpdates still runs,
  // InCacheProcessing is cleared, and the current record is the one whose event threw.
  ExpectError([&] { t.ApplyUpdates(ukkUpdated); }, "write failed");
  EXPECT_TRUE(after);
  EXPECT_FALSE(t.InCacheProcessing);
  EXPECT_EQ(t.Text(1), "e2");
  std::vector<TUpdateRecAction> results;
  for (TCacheItem* c = t.FirstCacheItem; c; c = c->Next) results.push_back(c->Item->UpdateResult);
  // Only e1 was applied. e2, whose event threw, and e3, never reached, keep urNone.
  EXPECT_EQ(results, (std::vector<TUpdateRecAction>{urApplied, urNone, urNone}));
}

TEST(CachedUpdates, DeletingCachedRecords) {
  CachedTable t;
  t.OpenCached();
  t.Append({I(5), S("five")});
  EXPECT_EQ(t.CacheCount(), 1);
  t.DeleteRecord();  // never reached the source: item and entry go
  EXPECT_EQ(t.CacheCount(), 0);
  EXPECT_EQ(t.Names(), Strs({"one", "two", "three", "four"}));

  // An updated record that is deleted carries its old values back in.
  t.SetRecordNo(2);
  // An update followed by a delete keeps one entry. The record drops out of the shown list, and
  // the rest renumber 1 to 3.
  t.Edit(1, S("changed"));
  t.DeleteRecord();
  EXPECT_EQ(t.CacheCount(), 1);
  EXPECT_EQ(t.GetRecordCount(), 3);
  EXPECT_EQ(t.Names(), Strs({"one", "three", "four"}));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3}));
  // Shown by the status filter, a deleted record deletes to nothing more.
  t.SetUpdateStatusFilter(0xFF);
  // Shown again, the deleted record reads "two": its pre-edit value, not "changed".
  EXPECT_EQ(t.Names(), Strs({"one", "two", "three", "four"}));
  t.SetRecordNo(2);
  EXPECT_EQ(t.GetUpdateStatus(), isDeleted);
  // Deleting a record whose status is already isDeleted adds no entry.
  t.DeleteRecord();
  EXPECT_EQ(t.CacheCount(), 1);
  t.CancelUpdates();
  EXPECT_EQ(t.Names(), Strs({"one", "two", "three", "four"}));
  EXPECT_EQ(t.GetRecordCount(), 4);
}

// With deleted records shown, a commit that takes every record out of the list counts none (it
// kept the count of before over an empty list).
TEST(CachedUpdates, CommitOfEveryShownDeletedRecordCountsNone) {
  // The first pass deletes a loaded record. The second pass deletes a record that was appended and
  // committed, after the loaded one was committed away.
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "after an append" : "deleted only");
    MemTable t({{"Id", dtInt32}}, {{I(1)}});
    t.CachedUpdates = true;
    t.UpdateStatusFilter = 0xFF;
    t.OnApplyRecord = [](TUpdateRecKind, TUpdateRecAction& action, bool) { action = urApplied; };
    t.Open();
    t.SetRecordNo(1);
    t.DeleteRecord();
    if (append) {
      t.CommitUpdates();
      t.Append({I(2)});
      t.CommitUpdates();
      EXPECT_EQ(t.GetRecordCount(), 1);
      t.SetRecordNo(1);
      t.DeleteRecord();
    }
    // The filter shows deleted records, so the deleted one is still counted.
    EXPECT_EQ(t.GetRecordCount(), 1);
    t.CommitUpdates();
    EXPECT_EQ(t.FirstItem, nullptr);
    EXPECT_EQ(t.GetRecordCount(), 0);
    t.Append({I(3)});
    EXPECT_EQ(t.GetRecordCount(), 1);
    EXPECT_EQ(t.Walk(0), Strs({"3"}));
  }
}

TEST(CachedUpdates, LocalUpdateRecordsNothing) {
  CachedTable t;
  t.OpenCached();
  // With LocalUpdate set, posts, appends and deletes change the list directly. "two" is removed
  // outright, and no cache entry is made.
  t.LocalUpdate = true;
  t.SetRecordNo(1);
  t.Edit(1, S("local"));
  t.Append({I(9), S("nine")});
  t.SetRecordNo(2);
  t.DeleteRecord();
  EXPECT_EQ(t.CacheCount(), 0);
  EXPECT_EQ(t.Names(), Strs({"local", "three", "four", "nine"}));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_FALSE(t.GetUpdatesPending());
}

}  // namespace
}  // namespace zbx::test

namespace zbx::test {
namespace {

TEST(CachedUpdates, BlobValuesRollBack) {
  MemTable t({{"Id", dtInt32}, {"M", dtMemo}}, {{I(1), S("old text")}, {I(2), S("other")}});
  t.CachedUpdates = true;
  t.UpdateStatusFilter = kShown;
  t.Open();
  t.SetRecordNo(1);
  // Memo (blob) field: the rollback keeps the original text after the first edit.
  t.Edit(1, S("new text"));
  EXPECT_EQ(t.Text(1), "new text");
  std::vector<uint8_t> old(size_t(t.RecordSize));
  t.GetOldRecord(old.data());
  Variant v;
  t.GetFieldAsVariant(t.F(1), old.data(), v, false);
  EXPECT_EQ(VarToAnsiText(v), "old text");
  // A second edit before the cancel: cancelling still returns the first text, "old text".
  t.Edit(1, S("newer"));
  t.CancelUpdates();
  t.SetRecordNo(1);
  EXPECT_EQ(t.Text(1), "old text");
  EXPECT_EQ(t.Walk(1), Strs({"old text", "other"}));

  // A memo first changed in a later edit of the record keeps its old value too.
  t.SetRecordNo(2);
  // The first edit changes only Id. The memo changes in a second edit, and the rollback still
  // returns its value from before either edit.
  t.Edit(0, I(20));
  t.Edit(1, S("changed"));
  t.GetOldRecord(old.data());
  t.GetFieldAsVariant(t.F(1), old.data(), v, false);
  EXPECT_EQ(VarToAnsiText(v), "other");
  t.RevertRecord();
  EXPECT_EQ(t.Walk(1), Strs({"old text", "other"}));
}

// Cached updates turned on after the open show and count the records as before (the status
// filter's default shows every record but the deleted ones; it was empty, which hid every record
// while the count stayed). Where there is no record to read, GetRecord and GetOldRecord raise
// rather than leave the caller's buffer as it was.
TEST(CachedUpdates, TurnedOnAfterTheOpenTheRecordsStayShown) {
  MemTable t({{"Id", dtInt32}}, {{I(1)}, {I(2)}, {I(3)}, {I(4)}});
  t.Open();
  t.CachedUpdates = true;
  EXPECT_EQ(t.GetRecordCount(), 4);
  EXPECT_EQ(t.Walk(0), Strs({"1", "2", "3", "4"}));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4}));
  t.SetRecordNo(2);
  t.DeleteRecord();
  EXPECT_EQ(t.Walk(0), Strs({"1", "3", "4"}));
  EXPECT_EQ(t.GetRecordCount(), 3);

  // A filled buffer, so that a GetRecord which failed to raise would show up as untouched bytes.
  std::vector<uint8_t> buffer(size_t(t.RecordSize), 0xEE);
  // Past the last record, and before the first, there is no current record to read.
  t.SetToEnd();
  ExpectError([&] { t.GetRecord(buffer.data()); }, "The record set has no current record");
  ExpectError([&] { t.GetOldRecord(buffer.data()); }, "The record set has no current record");
  t.SetToBegin();
  ExpectError([&] { t.GetRecord(buffer.data()); }, "The record set has no current record");
  // Every record hidden: none to read either.
  t.SetUpdateStatusFilter(0);
  EXPECT_EQ(t.GetRecordCount(), 0);
  t.SetRecordNo(1);
  ExpectError([&] { t.GetRecord(buffer.data()); }, "The record set has no current record");
  // With only deleted records shown, record 1 is the deleted Id 2.
  t.SetUpdateStatusFilter(1 << isDeleted);
  t.SetRecordNo(1);
  t.GetRecord(buffer.data());
  Variant id;
  t.GetFieldAsVariant(t.F(0), buffer.data(), id, false);
  EXPECT_EQ(VarToInt32(id), 2);
}

}  // namespace
}  // namespace zbx::test
