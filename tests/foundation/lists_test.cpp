/*
 * Checks the container classes. OwnedList owns its items, destroys them last to first on Clear and
 * destruction, returns them alive through Extract, and calls Notify while an item still exists.
 * CompareStringListKeys orders keys as if ASCII letters were upper case. TIntValueStringList and
 * TStrValueStringList hold key/value pairs: they search linearly until Sort switches them to
 * ordered inserts that refuse case-only duplicates. Both report changes through Changed or an
 * OnChange handler, with BeginUpdate/EndUpdate batching, CheckItem vetting inserts and Assign
 * copying between compatible classes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "error_message.h"
#include "foundation/errors.h"
#include "foundation/int_value_string_list.h"
#include "foundation/object_list.h"
#include "foundation/str_value_string_list.h"
#include "foundation/string_list_key.h"

using namespace zbx;

namespace {

// Writes its id to the shared log when destroyed, so tests can see both whether and in what order
// the list destroyed its items.
struct Tracked {
  Tracked(int id, std::vector<int>* log) : id(id), log(log) {}
  ~Tracked() { log->push_back(id); }
  int id;
  std::vector<int>* log;
};

struct NotifyingList : OwnedList<Tracked> {
  // Clears while the derived part still exists, since a virtual call made from the base destructor
  // would run the base Notify, not this one.
  ~NotifyingList() override { Clear(); }
  std::vector<std::pair<int, ListNotification>> seen;
  std::vector<int>* destroyed = nullptr;
  size_t destroyedAtNotify = 0;

protected:
  // Records each notification and how many destructions were logged at that moment; an item
  // already destroyed would have raised that count.
  void Notify(Tracked* item, ListNotification action) override {
    seen.emplace_back(item->id, action);
    if (destroyed) destroyedAtNotify = destroyed->size();
  }
};

}  // namespace

TEST(ObjectList, ClearAndDestructionDestroyLastToFirst) {
  std::vector<int> log;
  {
    OwnedList<Tracked> list;
    for (int i = 1; i <= 3; ++i) list.Add(std::make_unique<Tracked>(i, &log));
    list.Clear();
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(list.Count(), 0);
    log.clear();
    for (int i = 4; i <= 6; ++i) list.Add(std::make_unique<Tracked>(i, &log));
  }
  EXPECT_EQ(log, (std::vector<int>{6, 5, 4}));
}

TEST(ObjectList, DeleteRemoveAndShrinkDestroyExtractDoesNot) {
  std::vector<int> log;
  OwnedList<Tracked> list;
  Tracked* items[5];
  for (int i = 0; i < 5; ++i) {
    list.Add(std::make_unique<Tracked>(i, &log));
    items[i] = list[i];
  }
  // From items 0..4, Delete(1) destroys 1. Extract then hands 2 back alive, Remove destroys 0 and
  // returns its index, and SetCount(1) destroys 4 from [3, 4].
  list.Delete(1);
  EXPECT_EQ(log, (std::vector<int>{1}));

  std::unique_ptr<Tracked> taken = list.Extract(items[2]);
  ASSERT_EQ(taken.get(), items[2]);
  EXPECT_EQ(log, (std::vector<int>{1}));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf(items[2]), -1);

  EXPECT_EQ(list.Remove(items[0]), 0);
  EXPECT_EQ(log, (std::vector<int>{1, 0}));
  // Removing or extracting what is no longer there does nothing.
  EXPECT_EQ(list.Remove(items[0]), -1);
  EXPECT_EQ(list.Extract(items[0]), nullptr);

  list.SetCount(1);  // [3, 4] -> [3]
  EXPECT_EQ(log, (std::vector<int>{1, 0, 4}));
  list.SetItem(0, std::make_unique<Tracked>(7, &log));  // replacing destroys the old one
  EXPECT_EQ(log, (std::vector<int>{1, 0, 4, 3}));
  EXPECT_EQ(list[0]->id, 7);
  // The extracted item dies only when the caller's pointer lets go.
  taken.reset();
  EXPECT_EQ(log.back(), 2);
}

TEST(ObjectList, NotifySeesEveryChangeBeforeTheObjectGoes) {
  std::vector<int> log;
  {
    NotifyingList list;
    list.destroyed = &log;
    list.Add(std::make_unique<Tracked>(1, &log));
    list.Add(std::make_unique<Tracked>(2, &log));
    list.Insert(0, std::make_unique<Tracked>(3, &log));
    // After the Insert the order is [3, 1, 2]. ExtractAt(1) takes 1 and Delete(0) destroys 3,
    // leaving [2].
    auto x = list.ExtractAt(1);
    list.Delete(0);
    EXPECT_EQ(list.destroyedAtNotify, 0u);  // the object was still alive during Notify
    EXPECT_EQ(log, (std::vector<int>{3}));
    using N = ListNotification;
    EXPECT_EQ(list.seen, (std::vector<std::pair<int, N>>{
                             {1, N::Added}, {2, N::Added}, {3, N::Added}, {1, N::Extracted}, {3, N::Deleted}}));
    x.reset();
    list.Add(std::make_unique<Tracked>(4, &log));
    // The list now holds [2, 4], and the log is cleared so it shows only the destructor's work,
    // last to first.
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<int>{4, 2}));
}

TEST(ObjectList, IndexErrors) {
  std::vector<int> log;
  OwnedList<Tracked> list;
  list.Add(std::make_unique<Tracked>(1, &log));
  // Each message quotes the rejected index or count. None of the failing calls changes the list or
  // destroys its single item.
  EXPECT_EQ(MessageOf([&] { list.Items(1); }), "List index out of bounds (1)");
  EXPECT_EQ(MessageOf([&] { list.Items(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(MessageOf([&] { list.Delete(5); }), "List index out of bounds (5)");
  EXPECT_EQ(MessageOf([&] { list.Insert(2, nullptr); }), "List index out of bounds (2)");
  EXPECT_EQ(MessageOf([&] { list.SetCount(-1); }), "List count out of bounds (-1)");
  EXPECT_THROW(list.Move(0, 3), EListError);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_TRUE(log.empty());
}

TEST(StringListKey, AsciiCaseInsensitiveOrder) {
  // Keys compare as if a-z were A-Z, so '_' (0x5F) sorts after 'Z' (0x5A). Thus A_B > AZB and also
  // a_b > azb. Bytes above 0x7F are not folded and rank above ASCII.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0},   {"abc", "ABD", -1}, {"A_B", "AZB", 1},  {"a_b", "azb", 1},
      {"ab", "abc", -1},   {"", "", 0},        {"b", "A", 1},      {"\xE9", "\xC9", 1},  // no case above 0x7F
      {"a", "\x80", -1},   {"[", "a", 1},  // '[' (0x5B) > 'A' (0x41)
  };
  for (const Case& c : cases) {
    int r = CompareStringListKeys(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(IntValueStringList, UnsortedAcceptsDuplicatesAndSearchesLinearly) {
  TIntValueStringList list;
  int32_t index = 99;
  // On an unsorted list, a failed Find reports index -1.
  EXPECT_FALSE(list.Find("x", index));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(list.Add("abc", 1), 0);
  EXPECT_EQ(list.Add("ABC", 2), 1);
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.IndexOf("Abc"), 0);
  EXPECT_EQ(list.IndexOf("abd"), -1);
  EXPECT_EQ(list.GetValue(1), 2);
  EXPECT_THROW(list.GetKey(2), EListError);
  EXPECT_THROW(list.GetValue(-1), EListError);
}

TEST(IntValueStringList, SortedFindAndAdd) {
  TIntValueStringList list;
  list.Sort();
  int32_t index = 99;
  EXPECT_FALSE(list.Find("abc", index));
  // On a sorted list, a failed Find reports the insertion point instead, which is 0 when the list
  // is empty.
  EXPECT_EQ(index, 0);

  for (const char* k : {"delta", "ALPHA", "charlie", "A_B", "AZB"}) list.Add(k, static_cast<int32_t>(list.GetCount()));
  std::vector<std::string> keys;
  for (int32_t i = 0; i < list.GetCount(); ++i) keys.push_back(list.GetKey(i));
  // Each Add inserted at its sorted place; AZB precedes A_B under the upper-case order.
  EXPECT_EQ(keys, (std::vector<std::string>{"ALPHA", "AZB", "A_B", "charlie", "delta"}));

  EXPECT_FALSE(list.Find("0", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(list.Find("zzz", index));
  EXPECT_EQ(index, list.GetCount());
  EXPECT_FALSE(list.Find("bravo", index));
  // bravo would go between A_B at index 2 and charlie, so its insertion point is 3.
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(list.Find("CHARLIE", index));
  EXPECT_EQ(index, 3);

  TIntValueStringList dup;
  dup.Add("ABC", 1);
  dup.Sort();
  // A sorted list refuses a key that differs only in case and keeps the old entry and value.
  EXPECT_EQ(MessageOf([&] { dup.Add("abc", 2); }), "String \"abc\" is already in the list");
  EXPECT_EQ(dup.GetCount(), 1);
  EXPECT_EQ(dup.GetValue(0), 1);
}

TEST(IntValueStringList, SortThenFindAndAssign) {
  struct Counting : TIntValueStringList {
    int changes = 0;
    void Changed() override { ++changes; }
  };
  Counting src;
  src.Add("b", 2);
  src.Add("a", 1);
  src.Add("c", 3);
  // Changed fires once per Add, then once more for Sort.
  EXPECT_EQ(src.changes, 3);
  src.Sort();
  EXPECT_EQ(src.changes, 4);
  EXPECT_TRUE(src.GetSorted());
  EXPECT_EQ(src.GetKey(0), "a");
  EXPECT_EQ(src.IndexOf("C"), 2);
  src.Delete(0);
  src.Clear();
  EXPECT_EQ(src.changes, 6);  // Delete once, Clear once

  TIntValueStringList unsorted;
  unsorted.Add("x", 1);
  unsorted.Add("y", 2);
  unsorted.Add("X", 3);
  TIntValueStringList copy;
  copy.Add("old", 0);
  // Assigning to an unsorted list replaces its old contents and keeps the case variants x and X
  // side by side.
  copy.Assign(unsorted);
  ASSERT_EQ(copy.GetCount(), 3);
  EXPECT_FALSE(copy.GetSorted());
  EXPECT_EQ(copy.GetKey(2), "X");

  TIntValueStringList sortedDest;
  sortedDest.Sort();
  // A sorted destination applies its duplicate rule to the copied keys, so x and X collide; with z
  // and m, it orders them instead.
  EXPECT_THROW(sortedDest.Assign(unsorted), Exception);  // "x" and "X" collide
  TIntValueStringList ok;
  ok.Add("z", 1);
  ok.Add("m", 2);
  sortedDest.Assign(ok);
  EXPECT_EQ(sortedDest.GetKey(0), "m");
  EXPECT_TRUE(sortedDest.GetSorted());
}

namespace {

struct SortableStrList : TStrValueStringList {
  const char* ClassName() const override { return "SortableStrList"; }
  int checks = 0;

protected:
  // Counts every vetting and refuses the key Host by throwing.
  void CheckItem(std::string_view key, std::string_view value) override {
    ++checks;
    if (key == "Host") throw Exception("refused");
  }
};

struct OtherPersistent : TPersistent {
  const char* ClassName() const override { return "TOther"; }
};

}  // namespace

TEST(StrValueStringList, SortOrdersKeysWithoutNotifying) {
  TStrValueStringList list;
  int changes = 0;
  list.Add("ABD", "2");
  list.Add("abc", "1");
  list.Add("Ab", "0");
  list.SetOnChange([&](TStrValueStringList*) { ++changes; });
  EXPECT_FALSE(list.GetSorted());
  // Sort reorders case-insensitively, Ab < abc < ABD, without firing OnChange.
  list.Sort();
  EXPECT_TRUE(list.GetSorted());
  EXPECT_EQ(changes, 0);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetKey(0), "Ab");
  EXPECT_EQ(list.GetKey(1), "abc");
  EXPECT_EQ(list.GetKey(2), "ABD");
  int32_t index = -1;
  EXPECT_TRUE(list.Find("ABC", index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.GetValue(index), "1");
}

TEST(StrValueStringList, UpdateBatchesNotifications) {
  TStrValueStringList list;
  int changes = 0;
  TStrValueStringList* sender = nullptr;
  list.SetOnChange([&](TStrValueStringList* s) {
    ++changes;
    sender = s;
  });
  // Changes between BeginUpdate and EndUpdate fire one notification at EndUpdate, with the list as
  // sender.
  list.BeginUpdate();
  for (int i = 0; i < 10; ++i) list.Add("k" + std::to_string(i), "v");
  EXPECT_EQ(changes, 0);
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(sender, &list);

  list.BeginUpdate();
  list.EndUpdate();
  EXPECT_EQ(changes, 2);  // even without a change in between

  list.Add("x", "1");
  list.SetValueByKey("X", "2");
  list.Delete(0);
  list.Clear();
  // Outside an update, the Add, the value replacement, the Delete and the Clear each fire once: 2
  // + 4 = 6.
  EXPECT_EQ(changes, 6);
}

TEST(StrValueStringList, ValueByKey) {
  TStrValueStringList list;
  int changes = 0;
  list.SetOnChange([&](TStrValueStringList*) { ++changes; });
  EXPECT_EQ(list.GetValueByKey("absent"), "");
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(changes, 0);
  // SetValueByKey adds a missing key. On a case-insensitive match it replaces the value but keeps
  // the stored spelling Database.
  list.SetValueByKey("Database", "a.db");
  list.SetValueByKey("User", "me");
  list.SetValueByKey("DATABASE", "b.db");
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetKey(0), "Database");
  EXPECT_EQ(list.GetValue(0), "b.db");
  EXPECT_EQ(list.GetValueByKey("user"), "me");
  EXPECT_EQ(changes, 3);
  EXPECT_THROW(list.GetValue(2), EListError);

  SortableStrList sorted;
  sorted.Add("b", "2");
  sorted.Add("d", "4");
  sorted.Sort();
  // In sorted mode, SetValueByKey and Add insert at the sorted place with the caller's spelling,
  // giving a, b, C, d.
  sorted.SetValueByKey("C", "3");
  sorted.Add("a", "1");
  std::string keys;
  for (int32_t i = 0; i < sorted.GetCount(); ++i) keys += sorted.GetKey(i);
  EXPECT_EQ(keys, "abCd");
  EXPECT_EQ(MessageOf([&] { sorted.Add("B", "x"); }), "String \"B\" is already in the list");
}

TEST(StrValueStringList, CheckItemRefusalLeavesListUnchanged) {
  SortableStrList list;
  int changes = 0;
  list.SetOnChange([&](TStrValueStringList*) { ++changes; });
  list.Add("Accept", "1");
  // A refused insert neither changes the list nor notifies, and SetValueByKey vets a new key the
  // same way Add does.
  EXPECT_EQ(MessageOf([&] { list.Add("Host", "h"); }), "refused");
  EXPECT_EQ(MessageOf([&] { list.SetValueByKey("Host", "h"); }), "refused");
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(changes, 1);
  list.SetValueByKey("accept", "2");  // replacing a value inserts nothing: no check
  // Three checks in all: one for Accept and one for Host through each path.
  EXPECT_EQ(list.checks, 3);
}

TEST(StrValueStringList, AssignCopiesOnceAndRefusesForeignClasses) {
  TStrValueStringList src;
  src.Add("a", "1");
  src.Add("b", "2");
  SortableStrList dest;
  dest.Add("old", "x");
  int changes = 0;
  dest.SetOnChange([&](TStrValueStringList*) { ++changes; });
  // Assign replaces the old contents with a single notification for the whole copy.
  dest.Assign(src);
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(dest.GetCount(), 2);
  EXPECT_EQ(dest.GetKey(1), "b");
  EXPECT_EQ(dest.GetValue(1), "2");

  dest.Assign(dest);  // self-assignment keeps the contents
  EXPECT_EQ(dest.GetCount(), 2);

  // Each message takes its class names from ClassName, and an unrelated TPersistent is refused in
  // either direction with EConvertError.
  OtherPersistent other;
  try {
    other.Assign(src);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TStrValueStringList to a TOther.");
  }
  try {
    src.Assign(other);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TOther to a TStrValueStringList.");
  }
}

TEST(StrValueStringList, DestructionNotifiesNobody) {
  int changes = 0;
  {
    TStrValueStringList list;
    list.Add("a", "1");
    // The handler is set after the first Add, so only the second Add notifies.
    list.SetOnChange([&](TStrValueStringList*) { ++changes; });
    list.Add("b", "2");
    EXPECT_EQ(changes, 1);  // the handler is live
  }
  EXPECT_EQ(changes, 1);  // clearing in the destructor notified nobody
}
