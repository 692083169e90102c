// Storage items, lists, the storage base and the memory storage, with small item kinds of the
// tests' own and a storage that keeps item values in a map (write-through and lazy loading).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "foundation/errors.h"
#include "keys_test_support.h"
#include "secure/keys/certificate.h"
#include "secure/keys/crl.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/key.h"
#include "secure/keys/memory_storage.h"
#include "secure/keys/user.h"
#include "test_paths.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;

// An item whose content is one text.
class TTestItem : public TScStorageItem {
public:
  using TScStorageItem::TScStorageItem;
  ~TTestItem() override { InternalClear(); }

  std::string GetValue() const {
    std::lock_guard guard(GetLock());
    return value_;
  }
  void SetValue(const std::string& value) {
    {
      std::lock_guard guard(GetLock());
      value_ = value;
      SetLoaded(true);
    }
    SaveToStorage();
  }
  // What a storage does when it reads the item.
  void Fill(const std::string& value) {
    value_ = value;
    SetLoaded(true);
  }

protected:
  void InternalAssign(const TScStorageItem& source) override {
    value_ = static_cast<const TTestItem&>(source).value_;
    SetLoaded(true);
  }
  void InternalClear() override { value_.clear(); }

private:
  std::string value_;
};

#define ZBX_TEST_ITEM_KIND(Kind, Name)                                                               \
  class Kind : public TTestItem {                                                                    \
  public:                                                                                            \
    static const TClassInfo ClassInfo;                                                               \
    using TTestItem::TTestItem;                                                                      \
    const TScStorageItemClass& GetClass() const override { return TScStorageItemClassOf<Kind>::Instance(); } \
  };                                                                                                 \
  const TClassInfo Kind::ClassInfo{Name, &TScStorageItem::ClassInfo}

ZBX_TEST_ITEM_KIND(TTestKey, "TScKey");
ZBX_TEST_ITEM_KIND(TTestUser, "TScUser");
ZBX_TEST_ITEM_KIND(TTestCRL, "TScCRL");

// A certificate whose subject is CN=<value>.
class TTestCertificate : public TTestItem, public IScSubjectNamed {
public:
  static const TClassInfo ClassInfo;
  using TTestItem::TTestItem;
  const TScStorageItemClass& GetClass() const override {
    return TScStorageItemClassOf<TTestCertificate>::Instance();
  }
  std::shared_ptr<const TScDistinguishedName> GetSubjectName() override {
    subject_ = CommonName(GetValue());
    return subject_;
  }
  static std::unique_ptr<TScDistinguishedName> CommonName(const std::string& cn) {
    std::vector<uint8_t> der = Hex("30 00 31 00 30 00 06 03 55 04 03 0C 00");
    der.insert(der.end(), cn.begin(), cn.end());
    der[12] = static_cast<uint8_t>(cn.size());
    der[5] = static_cast<uint8_t>(7 + cn.size());
    der[3] = static_cast<uint8_t>(9 + cn.size());
    der[1] = static_cast<uint8_t>(11 + cn.size());
    auto name = std::make_unique<TScDistinguishedName>();
    name->Decode(der, 0, static_cast<int64_t>(der.size()));
    return name;
  }

private:
  std::shared_ptr<TScDistinguishedName> subject_;
};
const TClassInfo TTestCertificate::ClassInfo{"TScCertificate", &TScStorageItem::ClassInfo};

// A storage that keeps (class, name) -> value and counts what it is asked.
class TMapStorage : public TScStorage {
public:
  std::map<std::pair<std::string, std::string>, std::string> stored;
  int namesRead = 0;

  void DeleteStorage() override {
    stored.clear();
    Invalidate();
  }

protected:
  void LoadItem(TScStorageItem& item) override {
    auto found = stored.find({item.ClassName(), item.GetItemName()});
    if (found == stored.end()) RaiseNotFound(item);
    item.SetLoading(true);
    static_cast<TTestItem&>(item).Fill(found->second);
    item.SetLoading(false);
  }
  void SaveItem(TScStorageItem& item) override {
    stored[{item.ClassName(), item.GetItemName()}] = static_cast<TTestItem&>(item).GetValue();
  }
  void DeleteItem(TScStorageItem& item) override { stored.erase({item.ClassName(), item.GetItemName()}); }
  void RenameItem(TScStorageItem& item, const std::string& newName, bool mustExist) override {
    auto found = stored.find({item.ClassName(), item.GetItemName()});
    if (found == stored.end()) {
      if (mustExist) RaiseNotFound(item);
      return;
    }
    stored[{item.ClassName(), newName}] = found->second;
    stored.erase(found);
  }
  void GetNames(const TScStorageItemClass& itemClass, std::vector<std::string>& names) override {
    ++namesRead;
    for (const auto& [key, value] : stored)
      if (key.first == itemClass.ClassName()) names.push_back(key.second);
  }
};

class Storage : public ::testing::Test {
protected:
  void SetUp() override {
    SetStorageItemClass(TScStorageItemKind::Key, &TScStorageItemClassOf<TTestKey>::Instance());
    SetStorageItemClass(TScStorageItemKind::User, &TScStorageItemClassOf<TTestUser>::Instance());
    SetStorageItemClass(TScStorageItemKind::Certificate, &TScStorageItemClassOf<TTestCertificate>::Instance());
    SetStorageItemClass(TScStorageItemKind::CRL, &TScStorageItemClassOf<TTestCRL>::Instance());
  }
  // The library's own classes again, for the tests of other suites in the same program.
  void TearDown() override {
    InitKeyClass();
    InitUserClass();
    InitCertificateClass();
    InitCRLClass();
  }

  // A ready key named name with value, added to list (which owns it).
  static TTestKey* AddKey(TScStorageList* list, const std::string& name, const std::string& value) {
    auto key = std::make_unique<TTestKey>(nullptr);
    key->SetItemName(name);
    key->SetValue(value);
    list->Add(key.get());
    return key.release();
  }

  static std::string MessageOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EScError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

TEST_F(Storage, NewStorageDefaultsAndListsOnFirstUse) {
  TMapStorage storage;
  EXPECT_TRUE(storage.GetStoreUserPassword());
  EXPECT_FALSE(storage.GetReadOnly());
  EXPECT_EQ(storage.namesRead, 0);
  TScKeyList* keys = storage.GetKeys();
  EXPECT_EQ(storage.namesRead, 1);
  EXPECT_EQ(storage.GetKeys(), keys);
  EXPECT_EQ(storage.namesRead, 1);
  storage.GetUsers();
  storage.GetCertificates();
  storage.GetCRLs();
  EXPECT_EQ(storage.namesRead, 4);
  EXPECT_STREQ(storage.GetKeys()->GetItemExtension(), "key");
  EXPECT_STREQ(storage.GetUsers()->GetItemExtension(), "usr");
  EXPECT_STREQ(storage.GetCertificates()->GetItemExtension(), "crt");
  EXPECT_STREQ(storage.GetCRLs()->GetItemExtension(), "crl");
}

TEST_F(Storage, ReadOnlyChangeFreesListsAndMemoryStorageForgets) {
  TScMemoryStorage storage;
  AddKey(storage.GetKeys(), "K1", "v1");
  storage.SetReadOnly(false);  // same value: nothing happens
  ASSERT_EQ(storage.GetKeys()->GetCount(), 1);
  storage.SetReadOnly(true);
  EXPECT_EQ(storage.GetKeys()->GetCount(), 0);

  TMapStorage mapped;
  AddKey(mapped.GetKeys(), "K1", "v1");
  mapped.SetReadOnly(true);
  EXPECT_EQ(mapped.namesRead, 1);
  EXPECT_EQ(mapped.GetKeys()->GetCount(), 1);  // read again from the storage
  EXPECT_EQ(mapped.namesRead, 2);
}

TEST_F(Storage, FindByNameIgnoresCaseAndLoadsLazily) {
  TMapStorage storage;
  storage.stored[{"TScKey", "Alpha"}] = "a";
  storage.stored[{"TScKey", "Beta"}] = "b";
  storage.stored[{"TScUser", "Alpha"}] = "u";
  TScKeyList* keys = storage.GetKeys();
  ASSERT_EQ(keys->GetCount(), 2);
  auto* found = static_cast<TTestKey*>(keys->FindByName("aLPHA"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetValue(), "a");
  EXPECT_EQ(found->GetItemName(), "Alpha");
  EXPECT_TRUE(found->GetReady());
  EXPECT_EQ(keys->FindByName("ALPHA"), found);  // loaded once
  EXPECT_EQ(keys->FindByName("Gamma"), nullptr);
  EXPECT_EQ(static_cast<TTestUser*>(storage.GetUsers()->FindByName("alpha"))->GetValue(), "u");
}

// Spellings of one name are one item of a list, whichever storage it has: found by either, the
// other refused at an add and at another item's rename; the item's own rename to another
// spelling (a change of letter case) is a rename. Names kept apart are two items.
TEST_F(Storage, SpellingsOfANameAreOneItem) {
  for (const keys_test::Spellings& s : keys_test::SpellingsOfOneName()) {
    SCOPED_TRACE(s.what);
    TScMemoryStorage memory;
    TMapStorage mapped;
    for (TScStorage* storage : {static_cast<TScStorage*>(&memory), static_cast<TScStorage*>(&mapped)}) {
      TScKeyList* keys = storage->GetKeys();
      TTestKey* stored = AddKey(keys, s.stored, "theirs");
      TTestKey* mine = AddKey(keys, "mine", "mine");
      EXPECT_EQ(keys->FindByName(s.other), stored);
      auto other = std::make_unique<TTestKey>(nullptr);
      other->SetItemName(s.other);
      other->SetValue("mine");
      EXPECT_EQ(CodeOf([&] { keys->Add(other.get()); }), seDuplicateObjName);
      EXPECT_EQ(CodeOf([&] { mine->SetItemName(s.other); }), seDuplicateObjName);
      stored->SetItemName(s.other);
      EXPECT_EQ(keys->GetName(0), s.other);
      EXPECT_EQ(keys->FindByName(s.stored), stored);
      EXPECT_EQ(keys->GetCount(), 2);
    }
    EXPECT_EQ(mapped.stored, (decltype(mapped.stored){{{"TScKey", s.other}, "theirs"}, {{"TScKey", "mine"}, "mine"}}));
  }
  for (const auto& [a, b] : keys_test::NamesKeptApart()) {
    TScMemoryStorage memory;
    TTestKey* first = AddKey(memory.GetKeys(), a, "a");
    TTestKey* second = AddKey(memory.GetKeys(), b, "b");
    EXPECT_EQ(memory.GetKeys()->FindByName(a), first);
    EXPECT_EQ(memory.GetKeys()->FindByName(b), second);
  }
}

TEST_F(Storage, RefusedChanges) {
  TScMemoryStorage storage;
  TScKeyList* keys = storage.GetKeys();
  TTestKey* k1 = AddKey(keys, "K1", "v1");
  auto user = std::make_unique<TTestUser>(nullptr);
  user->SetItemName("U1");
  user->SetValue("u");
  auto unnamed = std::make_unique<TTestKey>(nullptr);
  unnamed->SetValue("x");
  auto duplicate = std::make_unique<TTestKey>(nullptr);
  duplicate->SetItemName("k1");
  duplicate->SetValue("x");
  auto unloaded = std::make_unique<TTestKey>(nullptr);
  unloaded->SetItemName("K9");
  struct Case {
    const char* what;
    std::function<void()> action;
    int code;
  };
  const Case cases[] = {
      {"empty name", [&] { keys->Add(unnamed.get()); }, seObjNameMissing},
      {"duplicate name in other case", [&] { keys->Add(duplicate.get()); }, seDuplicateObjName},
      {"item of another kind", [&] { keys->Add(user.get()); }, seInvalidObjectClass},
      {"unloaded item without a list", [&] { keys->Add(unloaded.get()); }, seStorageNoSet},
      {"rename to a taken name", [&] { AddKey(keys, "K2", "v2")->SetItemName("K1"); }, seDuplicateObjName},
      {"rename to empty", [&] { k1->SetItemName(""); }, seObjNameMissing},
      {"rename nothing", [&] { keys->Rename(nullptr, "X"); }, seInvalidInputArgs},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.action), c.code) << c.what;
  EXPECT_EQ(MessageOf([&] { keys->Add(user.get()); }), "Invalid object class: TScKey expected instead of TScUser");
  EXPECT_EQ(keys->GetCount(), 2);
  EXPECT_EQ(k1->GetItemName(), "K1");
}

// A name holding a control character reaches no storage, whichever road it takes: an add, a
// rename, or the storage's own write and rename; a list without a storage takes it.
TEST_F(Storage, NamesWithControlCharactersAreRefused) {
  TScMemoryStorage memory;
  TMapStorage mapped;
  for (TScStorage* storage : {static_cast<TScStorage*>(&memory), static_cast<TScStorage*>(&mapped)}) {
    SCOPED_TRACE(storage->ClassName());
    TScKeyList* keys = storage->GetKeys();
    TTestKey* kept = AddKey(keys, "kept", "v");
    for (const std::string& name : keys_test::ControlCharacterNames()) {
      SCOPED_TRACE(keys_test::ToHex({name.begin(), name.end()}));
      auto key = std::make_unique<TTestKey>(nullptr);
      key->SetItemName(name);
      key->SetValue("x");
      EXPECT_EQ(keys_test::OSCodeOf([&] { keys->Add(key.get()); }), kErrorInvalidName);
      EXPECT_EQ(keys_test::OSCodeOf([&] { kept->SetItemName(name); }), kErrorInvalidName);
      EXPECT_EQ(keys_test::OSCodeOf([&] { storage->WriteItem(*key); }), kErrorInvalidName);
      EXPECT_EQ(keys_test::OSCodeOf([&] { storage->ChangeItemName(*kept, name, true); }), kErrorInvalidName);
    }
    ASSERT_EQ(keys->GetCount(), 1);
    EXPECT_EQ(keys->GetName(0), "kept");
    EXPECT_EQ(kept->GetItemName(), "kept");
  }
  EXPECT_EQ(mapped.stored, (decltype(mapped.stored){{{"TScKey", "kept"}, "v"}}));
  // The message names the character, not the name (which would carry it into a log).
  auto key = std::make_unique<TTestKey>(nullptr);
  key->SetItemName("ab\ncd");
  try {
    mapped.WriteItem(*key);
    ADD_FAILURE() << "written";
  } catch (const EOSError& e) {
    EXPECT_STREQ(e.what(), "An item name holding a control character (U+000A at byte 3) is not kept by a storage");
  }
  // A list without a storage keeps whatever name it is given.
  TScKeyList loose(nullptr);
  AddKey(&loose, "a\tb", "v");
  EXPECT_EQ(loose.GetName(0), "a\tb");
}

TEST_F(Storage, ReadOnlyStorageReadsButRefusesChanges) {
  TMapStorage storage;
  storage.stored[{"TScKey", "K1"}] = "v1";
  storage.SetReadOnly(true);
  TScKeyList* keys = storage.GetKeys();
  auto* k1 = static_cast<TTestKey*>(keys->FindByName("K1"));
  ASSERT_NE(k1, nullptr);
  EXPECT_EQ(k1->GetValue(), "v1");
  auto fresh = std::make_unique<TTestKey>(nullptr);
  fresh->SetItemName("K2");
  fresh->SetValue("v2");
  const std::function<void()> changes[] = {
      [&] { keys->Add(fresh.get()); },
      [&] { k1->SetItemName("K3"); },
      [&] { (void)keys->Remove(k1); },
      [&] { k1->SetValue("changed"); },
      [&] { keys->NotifyStorage(); },
      [&] { keys->DeleteAll(); },
  };
  for (const auto& change : changes) EXPECT_EQ(CodeOf(change), seChangingReadOnlyStorage);
  EXPECT_EQ(storage.stored.size(), 1u);
  EXPECT_EQ(storage.stored.begin()->second, "v1");
}

TEST_F(Storage, CreateWithListAndNamingSaves) {
  TMapStorage storage;
  TScKeyList* keys = storage.GetKeys();
  auto* key = new TTestKey(keys);  // owned by the list
  ASSERT_EQ(keys->GetCount(), 1);
  EXPECT_EQ(keys->GetName(0), "");
  EXPECT_TRUE(storage.stored.empty());
  key->SetValue("v");  // no name yet: nothing saved
  EXPECT_TRUE(storage.stored.empty());
  key->SetItemName("K1");
  EXPECT_EQ(keys->GetName(0), "K1");
  EXPECT_EQ(storage.stored.at({"TScKey", "K1"}), "v");
  key->SetItemName("K2");  // the storage renames what it keeps
  EXPECT_EQ(keys->GetName(0), "K2");
  EXPECT_EQ(storage.stored.count({"TScKey", "K1"}), 0u);
  EXPECT_EQ(storage.stored.at({"TScKey", "K2"}), "v");
  key->SetValue("w");
  EXPECT_EQ(storage.stored.at({"TScKey", "K2"}), "w");
}

// A list's Rename renames what the storage keeps and the item: a later Remove or save of the item
// reaches its own stored item, never one that took the old name since.
TEST_F(Storage, RenameNamesTheItemToo) {
  TMapStorage storage;
  TScKeyList* keys = storage.GetKeys();
  TTestKey* key = AddKey(keys, "A", "a");
  keys->Rename(key, "B");
  EXPECT_EQ(key->GetItemName(), "B");
  EXPECT_EQ(keys->GetName(0), "B");
  EXPECT_EQ(storage.stored.count({"TScKey", "A"}), 0u);
  TTestKey* other = AddKey(keys, "A", "other");
  key->SetValue("b");
  EXPECT_EQ(storage.stored.at({"TScKey", "B"}), "b");
  EXPECT_TRUE(keys->Remove(key));
  delete key;
  EXPECT_EQ(storage.stored.count({"TScKey", "B"}), 0u);
  EXPECT_EQ(storage.stored.at({"TScKey", "A"}), "other");
  EXPECT_EQ(keys->FindByName("A"), other);
}

TEST_F(Storage, MovingDetachingAndRemoving) {
  TMapStorage first;
  TMapStorage second;
  TTestKey* key = AddKey(first.GetKeys(), "K1", "v1");
  key->SetOwnerList(second.GetKeys());
  // The first keeps its own copy; the second stores the item.
  EXPECT_EQ(key->GetOwnerList(), second.GetKeys());
  EXPECT_EQ(second.stored.at({"TScKey", "K1"}), "v1");
  auto* copy = static_cast<TTestKey*>(first.GetKeys()->FindByName("K1"));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, key);
  EXPECT_EQ(copy->GetValue(), "v1");
  EXPECT_EQ(copy->GetOwnerList(), first.GetKeys());
  EXPECT_EQ(first.stored.at({"TScKey", "K1"}), "v1");

  // Detaching keeps the stored item and the name; the item is the caller's.
  std::unique_ptr<TTestKey> detached(key);
  detached->SetOwnerList(nullptr);
  EXPECT_EQ(detached->GetOwnerList(), nullptr);
  EXPECT_EQ(second.stored.count({"TScKey", "K1"}), 1u);
  ASSERT_EQ(second.GetKeys()->GetCount(), 1);
  auto* reloaded = static_cast<TTestKey*>(second.GetKeys()->GetItem(0));
  EXPECT_NE(reloaded, detached.get());
  EXPECT_EQ(reloaded->GetValue(), "v1");

  // Removing deletes it from the storage and the list.
  EXPECT_TRUE(second.GetKeys()->Remove(reloaded));
  std::unique_ptr<TScStorageItem> removed(reloaded);
  EXPECT_EQ(removed->GetOwnerList(), nullptr);
  EXPECT_EQ(second.GetKeys()->GetCount(), 0);
  EXPECT_EQ(second.stored.count({"TScKey", "K1"}), 0u);

  // A memory storage keeps nothing but its list objects, so the copy is all that is left there.
  TScMemoryStorage memoryFirst;
  TScMemoryStorage memorySecond;
  TTestKey* moved = AddKey(memoryFirst.GetKeys(), "M", "m");
  moved->SetOwnerList(memorySecond.GetKeys());
  EXPECT_EQ(memorySecond.GetKeys()->FindByName("M"), moved);
  auto* left = static_cast<TTestKey*>(memoryFirst.GetKeys()->FindByName("M"));
  ASSERT_NE(left, moved);
  EXPECT_EQ(left->GetValue(), "m");
}

// Remove answers whether the list's reference passed to the caller, who may let it go only then:
// an item the list does not hold is neither deleted from a storage nor handed over.
TEST_F(Storage, RemoveAnswersWhetherItHandedTheItemOver) {
  TMapStorage storage, other;
  TScKeyList* keys = storage.GetKeys();
  TTestKey* removed = AddKey(keys, "removed", "r");
  const Ref<TScStorageItem> reader = keys->FindByNameRef("removed");
  EXPECT_TRUE(keys->Remove(removed));
  EXPECT_EQ(storage.stored.count({"TScKey", "removed"}), 0u);
  removed->Release();  // the list's reference, handed over
  EXPECT_EQ(reader->RefCount(), 1);

  TTestKey* elsewhere = AddKey(other.GetKeys(), "elsewhere", "e");
  auto loose = std::make_unique<TTestKey>(nullptr);
  loose->SetItemName("elsewhere");
  std::unique_ptr<TTestKey> detached(AddKey(keys, "detached", "d"));
  detached->SetOwnerList(nullptr);
  const std::pair<const char*, TScStorageItem*> notHeld[] = {
      {"no item", nullptr},
      {"an item removed before", reader.Get()},
      {"an item of another list", elsewhere},
      {"an item never added", loose.get()},
      {"an item detached from the list", detached.get()},
  };
  for (const auto& [what, item] : notHeld) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(keys->Remove(item));
    EXPECT_EQ(storage.stored.count({"TScKey", "detached"}), 1u);
    EXPECT_EQ(other.stored.count({"TScKey", "elsewhere"}), 1u);
  }
  EXPECT_EQ(keys->GetCount(), 1);
  EXPECT_EQ(other.GetKeys()->FindByName("elsewhere"), elsewhere);
}

TEST_F(Storage, DestroyedItemKeepsItsName) {
  TMapStorage mapped;
  delete AddKey(mapped.GetKeys(), "K1", "v1");
  ASSERT_EQ(mapped.GetKeys()->GetCount(), 1);
  EXPECT_EQ(static_cast<TTestKey*>(mapped.GetKeys()->GetItem(0))->GetValue(), "v1");

  TScMemoryStorage memory;
  delete AddKey(memory.GetKeys(), "K1", "v1");
  ASSERT_EQ(memory.GetKeys()->GetCount(), 1);
  EXPECT_EQ(MessageOf([&] { memory.GetKeys()->GetItem(0); }), "TScKey \"K1\" not found");
  // The failed load leaves an empty, unready item in the entry.
  TScStorageItem* empty = memory.GetKeys()->FindByName("k1");
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->GetReady());
  memory.Invalidate();
  EXPECT_EQ(memory.GetKeys()->GetCount(), 0);
}

TEST_F(Storage, ClearCacheKeepsTheStorageAndRefreshReadsItsNames) {
  TMapStorage storage;
  TScKeyList* keys = storage.GetKeys();
  AddKey(keys, "K1", "v1");
  AddKey(keys, "K2", "v2");
  keys->ClearCache();
  EXPECT_EQ(keys->GetCount(), 0);
  EXPECT_EQ(storage.stored.size(), 2u);
  storage.stored[{"TScKey", "K3"}] = "v3";
  keys->Refresh();
  ASSERT_EQ(keys->GetCount(), 3);
  EXPECT_EQ(keys->GetName(2), "K3");
  EXPECT_EQ(static_cast<TTestKey*>(keys->GetItem(2))->GetValue(), "v3");
  EXPECT_THROW(keys->GetItem(3), EListError);
  EXPECT_THROW(keys->GetItem(-1), EListError);
  keys->DeleteAll();
  EXPECT_EQ(keys->GetCount(), 0);
  EXPECT_TRUE(storage.stored.empty());
}

// What a caller holds by a reference outlives the lists' letting go: an item held across
// Invalidate (and the list freed with it) stays whole and detached, and is freed with its last
// reference; a held list still finds and loads items from its storage; the list's own items go with
// it, and the next list loads objects of its own. A memory storage's items (the lists are all it
// has) go the same way, and so does an item a list deletes while someone holds it.
TEST_F(Storage, HeldItemsAndListsOutliveTheStoragesLists) {
  TMapStorage storage;
  storage.stored[{"TScKey", "K1"}] = "v1";
  storage.stored[{"TScKey", "K2"}] = "v2";
  Ref<TScStorageItem> held = storage.GetKeys()->FindByNameRef("k1");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->RefCount(), 2);
  Ref<TScKeyList> list = storage.KeyList();
  storage.Invalidate();
  EXPECT_EQ(held->GetOwnerList(), list.Get());
  EXPECT_EQ(static_cast<TTestKey*>(list->FindByName("K2"))->GetValue(), "v2");
  list = Ref<TScKeyList>();
  EXPECT_EQ(held->RefCount(), 1);
  EXPECT_EQ(held->GetOwnerList(), nullptr);
  EXPECT_EQ(static_cast<TTestKey&>(*held).GetValue(), "v1");
  TScStorageItem* reloaded = storage.GetKeys()->FindByName("K1");
  ASSERT_NE(reloaded, nullptr);
  EXPECT_NE(reloaded, held.Get());
  EXPECT_EQ(static_cast<TTestKey*>(reloaded)->GetValue(), "v1");

  TScMemoryStorage memory;
  AddKey(memory.GetKeys(), "M", "memory");
  Ref<TTestKey> kept = RefAs<TTestKey>(memory.KeyList()->FindByNameRef("M"));
  ASSERT_TRUE(kept);
  memory.Invalidate();
  EXPECT_EQ(memory.GetKeys()->GetCount(), 0);
  EXPECT_EQ(kept->GetValue(), "memory");
  EXPECT_EQ(kept->GetOwnerList(), nullptr);

  AddKey(memory.GetKeys(), "D", "deleted");
  Ref<TTestKey> deleted = RefAs<TTestKey>(memory.KeyList()->FindByNameRef("D"));
  memory.GetKeys()->DeleteAll();
  EXPECT_EQ(memory.GetKeys()->GetCount(), 0);
  EXPECT_EQ(deleted->GetValue(), "deleted");
  EXPECT_EQ(deleted->RefCount(), 1);
}

TEST_F(Storage, MemoryStorageDeleteStorageEmptiesEveryList) {
  TScMemoryStorage storage;
  AddKey(storage.GetKeys(), "K1", "v");
  AddKey(storage.GetKeys(), "K2", "v");
  for (TScStorageList* list : std::initializer_list<TScStorageList*>{storage.GetUsers(), storage.GetCertificates(),
                                                                      storage.GetCRLs()}) {
    std::unique_ptr<TScStorageItem> item = list->GetItemClass().Create(nullptr);
    item->SetItemName("X");
    static_cast<TTestItem&>(*item).SetValue("v");
    list->Add(item.release());
    ASSERT_EQ(list->GetCount(), 1);
  }
  storage.DeleteStorage();
  EXPECT_EQ(storage.GetKeys()->GetCount(), 0);
  EXPECT_EQ(storage.GetUsers()->GetCount(), 0);
  EXPECT_EQ(storage.GetCertificates()->GetCount(), 0);
  EXPECT_EQ(storage.GetCRLs()->GetCount(), 0);
}

TEST_F(Storage, ReadyAssignCloneAndEquality) {
  TTestKey key(nullptr);
  EXPECT_EQ(CodeOf([&] { key.SetReady(true); }), seStorageNoSet);
  EXPECT_EQ(CodeOf([&] { key.CheckReady(); }), seStorageNoSet);
  key.SetItemName("K");
  key.SetValue("v");
  key.SetReady(false);
  EXPECT_EQ(key.GetValue(), "");

  TTestKey source(nullptr);
  source.SetItemName("S");
  source.SetValue("s");
  key.Assign(source);
  EXPECT_EQ(key.GetValue(), "s");
  source.SetValue("changed");
  EXPECT_EQ(key.GetValue(), "s");
  TTestUser user(nullptr);
  EXPECT_EQ(MessageOf([&] { key.Assign(user); }), "Cannot assign a TScUser to a TScKey");

  std::unique_ptr<TScStorageItem> clone = source.Clone();
  EXPECT_EQ(clone->ClassName(), std::string("TScKey"));
  EXPECT_EQ(clone->GetItemName(), "S");
  EXPECT_EQ(static_cast<TTestKey&>(*clone).GetValue(), "changed");
  EXPECT_EQ(clone->GetOwnerList(), nullptr);
  EXPECT_TRUE(key.IsEqual(clone.get()));
  EXPECT_FALSE(key.IsEqual(&user));
  EXPECT_FALSE(key.IsEqual(nullptr));
}

TEST_F(Storage, FindCertificateBySubject) {
  TScMemoryStorage storage;
  TScCertificateList* certificates = storage.GetCertificates();
  for (const auto& [name, subject] : {std::pair{"C1", "Alice"}, {"C2", "Bob"}, {"C3", "Bob"}}) {
    auto certificate = std::make_unique<TTestCertificate>(nullptr);
    certificate->SetItemName(name);
    certificate->SetValue(subject);
    certificates->Add(certificate.release());
  }
  TScStorageItem* bob = certificates->FindCertificateBySubject(*TTestCertificate::CommonName("Bob"));
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->GetItemName(), "C2");
  EXPECT_EQ(certificates->FindCertificateBySubject(*TTestCertificate::CommonName("Bo")), nullptr);
  TScStorageItem* c1 = certificates->FindCertificate("c1");
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->GetItemName(), "C1");
}

TEST_F(Storage, NameForURLIsTheSha1OfItsBytes) {
  for (std::string url : {"http://crl.example.com/ca.crl", "", "http://\xc3\xa9.example/x?y=1"}) {
    std::string hex;
    for (unsigned char c : url) {
      char buffer[3];
      std::snprintf(buffer, sizeof buffer, "%02x", c);
      hex += buffer;
    }
    std::string expected = keys_test::RunCommand(
        testing::PythonInterpreter() + " -c \"import hashlib; print(hashlib.sha1(bytes.fromhex('" + hex +
        "')).hexdigest())\"");
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    ASSERT_EQ(expected.size(), 40u);
    EXPECT_EQ(TScCRLList::GetNameForURL(url), expected);
  }
}

TEST_F(Storage, WriteLines) {
  std::vector<uint8_t> data(130);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('A' + i % 26);
  const std::string text(data.begin(), data.end());
  struct Case {
    size_t length;
    int32_t width;
    bool continuation;
    std::string expected;
  };
  const Case cases[] = {
      {130, 64, false, text.substr(0, 64) + "\n" + text.substr(64, 64) + "\n" + text.substr(128) + "\n"},
      {130, 64, true,
       text.substr(0, 63) + "\\\n" + text.substr(63, 63) + "\\\n" + text.substr(126) + "\n"},
      {64, 64, false, text.substr(0, 64) + "\n"},
      {63, 64, true, text.substr(0, 63) + "\n"},
      {0, 64, false, ""},
  };
  TTestKey key(nullptr);
  for (const Case& c : cases) {
    std::ostringstream out;
    key.WriteLines(out, std::span<const uint8_t>(data.data(), c.length), c.width, c.continuation);
    EXPECT_EQ(out.str(), c.expected) << c.length << " " << c.continuation;
  }
  // Many lines pass the line buffer's size and come out whole.
  std::vector<uint8_t> big(200000, 'x');
  std::ostringstream out;
  key.WriteLines(out, big, 64, false);
  EXPECT_EQ(out.str().size(), big.size() + (big.size() + 63) / 64);
  for (int32_t width : {0, -1}) {
    std::ostringstream ignored;
    EXPECT_EQ(CodeOf([&] { key.WriteLines(ignored, data, width, false); }), seInvalidInputArgs);
  }
  std::ostringstream ignored;
  EXPECT_EQ(CodeOf([&] { key.WriteLines(ignored, data, 1, true); }), seInvalidInputArgs);
}

TEST_F(Storage, FindPemBlock) {
  const std::string text = "junk\n-----BEGIN KEY-----\r\n  QUJD\nREVG \n\t-----END KEY-----\ntail";
  std::string body;
  int64_t endIndex = -1;
  TScStorageItem::FindPemBlock(text, "KEY", body, endIndex);
  EXPECT_EQ(body, "QUJD\nREVG");
  EXPECT_EQ(endIndex, static_cast<int64_t>(text.find("\ntail")) + 1);
  TScStorageItem::FindPemBlock(text, "CERTIFICATE", body, endIndex);
  EXPECT_EQ(body, "");
  EXPECT_EQ(endIndex, 0);
  EXPECT_EQ(CodeOf([&] { TScStorageItem::FindPemBlock("-----BEGIN KEY-----\nQUJD\n", "KEY", body, endIndex); }),
            seUnexpectedEndStorageContent);
  // An end line before the begin line does not count.
  EXPECT_EQ(CodeOf([&] {
              TScStorageItem::FindPemBlock("-----END KEY-----\n-----BEGIN KEY-----\n", "KEY", body, endIndex);
            }),
            seUnexpectedEndStorageContent);
}

// Threads add, find, rename, move (both ways) and remove items between two storages.
TEST_F(Storage, ThreadsShareTwoStorages) {
  TScMemoryStorage first;
  TScMemoryStorage second;
  TScKeyList* lists[2] = {first.GetKeys(), second.GetKeys()};
  std::atomic<int> failures{0};
  std::atomic<int> rounds{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      TScKeyList* from = lists[t % 2];
      TScKeyList* to = lists[1 - t % 2];
      for (int i = 0; i < 20 || std::chrono::steady_clock::now() < until; ++i) {
        try {
          const std::string name = "T" + std::to_string(t) + "-" + std::to_string(i);
          TTestKey* key = AddKey(from, name, name);
          if (from->FindByName(name) != key) ++failures;
          key->SetItemName(name + "r");
          key->SetOwnerList(to);
          if (to->FindByName(name + "R") != key) ++failures;
          if (!to->Remove(key)) ++failures;
          delete key;
          TScStorageItem* copy = from->FindByName(name + "r");
          if (copy == nullptr || static_cast<TTestKey*>(copy)->GetValue() != name) ++failures;
          if (!from->Remove(copy)) ++failures;
          delete copy;
          from->GetCount();
          ++rounds;
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(rounds.load(), 160);
  EXPECT_EQ(lists[0]->GetCount(), 0);
  EXPECT_EQ(lists[1]->GetCount(), 0);
}

}  // namespace
}  // namespace zbx::secure
