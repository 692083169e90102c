// TScPersistent's assignment error, TScPersistentObjectList's class check and cloning
// assignment, and TScCollection's change event.
#include <gtest/gtest.h>

#include "secure/base/collection.h"
#include "secure/base/persistent_object_list.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

// Value object used as the class the typed list demands. Assign copies only from another TName;
// any other source, null included, goes to AssignError.
class TName : public TScPersistent {
public:
  static const TClassInfo ClassInfo;
  explicit TName(std::string value = {}) : value_(std::move(value)) {}
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return std::make_unique<TName>(value_); }
  void Assign(const TScPersistent* source) override {
    auto* name = dynamic_cast<const TName*>(source);
    // The AssignError test expects this call to throw an EScError with code seAssignError, so the
    // copy below runs only when the source is a TName.
    if (name == nullptr) AssignError(source);
    value_ = name->value_;
  }
  const std::string& Value() const { return value_; }

private:
  std::string value_;
};
// The parent link is TScPersistent's class info, and the name "TName" is what the error messages
// print.
const TClassInfo TName::ClassInfo{"TName", &TScPersistent::ClassInfo};

// A second persistent class that refuses every assignment; it serves as the wrong class in the
// list and assignment tests.
class TOther : public TScPersistent {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return std::make_unique<TOther>(); }
  void Assign(const TScPersistent* source) override { AssignError(source); }
};
const TClassInfo TOther::ClassInfo{"TOther", &TScPersistent::ClassInfo};

// GetItemClass restricts the list to TName, and Add checks items against it; Value's static_cast
// relies on that check.
class TNameList : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TName::ClassInfo; }
  const std::string& Value(int32_t i) const { return static_cast<TName*>(GetItem(i))->Value(); }
};

// Returns the EScError that the action throws, or one with seSuccess and "<no exception>" when
// nothing is thrown. A missing throw therefore shows up as a wrong code or message, while other
// exception types pass through.
template <class F>
EScError ScErrorOf(F&& action) {
  try {
    action();
  } catch (const EScError& e) {
    return e;
  }
  return EScError(seSuccess, "<no exception>");
}

TEST(ScPersistent, AssignError) {
  TName name;
  TOther other;
  EScError e = ScErrorOf([&] { name.Assign(&other); });
  EXPECT_EQ(e.ErrorCode(), seAssignError);
  EXPECT_EQ(e.Message(), "Cannot assign a TOther to a TName");
  // A null source is named "nil" in the message.
  EXPECT_EQ(ScErrorOf([&] { name.Assign(nullptr); }).Message(), "Cannot assign a nil to a TName");
}

TEST(ScPersistentObjectList, AddChecksTheClass) {
  TNameList list;
  // Add returns the index of the new item, 0 for the first one.
  EXPECT_EQ(list.Add(std::make_unique<TName>("a")), 0);
  EScError e = ScErrorOf([&] { list.Add(std::make_unique<TOther>()); });
  EXPECT_EQ(e.ErrorCode(), seInvalidObjectClass);
  EXPECT_EQ(e.Message(), "Invalid object class: TName expected instead of TOther");
  // The refused TOther was not added, so only the first item remains.
  EXPECT_EQ(list.GetCount(), 1);
  // The base list takes any value object.
  TScPersistentObjectList any;
  any.Add(std::make_unique<TOther>());
  any.Add(std::make_unique<TName>());
  EXPECT_EQ(any.GetCount(), 2);
}

TEST(ScPersistentObjectList, Assign) {
  TNameList source, target;
  source.Add(std::make_unique<TName>("a"));
  source.Add(std::make_unique<TName>("b"));
  target.Add(std::make_unique<TName>("old"));
  // The target's old item is replaced, not kept alongside the copies.
  target.Assign(&source);
  ASSERT_EQ(target.GetCount(), 2);
  EXPECT_EQ(target.Value(0), "a");
  EXPECT_EQ(target.Value(1), "b");
  EXPECT_NE(target.GetItem(0), source.GetItem(0));  // clones, not shared items

  // Assigning a list to itself keeps both items.
  target.Assign(&target);
  EXPECT_EQ(target.GetCount(), 2);

  // A null source is refused with seInvalidInputArgs and leaves the target as it was.
  EXPECT_EQ(ScErrorOf([&] { target.Assign(nullptr); }).ErrorCode(), seInvalidInputArgs);
  EXPECT_EQ(target.GetCount(), 2);
  source.Clear();
  EXPECT_EQ(source.GetCount(), 0);
  // An index past the end throws a plain Exception; the test does not require an EScError.
  EXPECT_THROW(source.GetItem(0), Exception);
}

// Stores the text and calls Changed on every set, which reports the item to the collection's
// change event.
class TSuiteItem : public TScCollectionItem {
public:
  using TScCollectionItem::TScCollectionItem;
  std::string GetAsString() const override { return text_; }
  void SetAsString(std::string_view value) override {
    text_ = value;
    Changed();
  }

private:
  std::string text_;
};

TEST(ScCollection, UpdateCallsTheChangeEvent) {
  int owner = 0;
  // The owner pointer is kept only to be returned by GetOwner, and ItemClass<TSuiteItem> is the
  // factory Add uses to make new items.
  TScCollection suites(&owner, TScCollection::ItemClass<TSuiteItem>);
  std::vector<TScCollectionItem*> changes;
  suites.SetOnChange([&](TScCollection* sender, TScCollectionItem* item) {
    EXPECT_EQ(sender, &suites);
    changes.push_back(item);
  });
  TScCollectionItem* item = suites.Add();
  item->SetAsString("TLS_AES_128_GCM_SHA256");
  EXPECT_EQ(suites.GetItem(0)->GetAsString(), "TLS_AES_128_GCM_SHA256");
  // Add fires the event with a null item, then SetAsString fires it again through Changed with the
  // item itself.
  EXPECT_EQ(changes, (std::vector<TScCollectionItem*>{nullptr, item}));
  EXPECT_EQ(suites.GetOwner(), &owner);
  suites.Update(item);
  // Update fires the event once more, for a third call.
  EXPECT_EQ(changes.size(), 3u);
  // An item of the base class returns an empty string.
  TScCollectionItem base(&suites);
  EXPECT_EQ(base.GetAsString(), "");
}

}  // namespace
}  // namespace zbx::secure
