/*
 * Tests the reference-counted shared-object base, its registry of live addresses, the Ref holder
 * and the variant types built on them. Probe reports each destruction through an int it points to,
 * so a test can tell whether the last release ran the destructor. PlacedObject builds objects at
 * fixed addresses so that several of them land in the same registry slot. Liveness is checked only
 * through IsLive by address, which keeps working after an object is gone.
 */
#include "foundation/shared_object.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/blob.h"
#include "foundation/cr_shared_object.h"
#include "foundation/errors.h"
#include "foundation/variant.h"
#include "foundation/variant_object.h"

namespace zbx {
namespace {

// Counts destructions; re-releases itself on request to reach the guard.
class Probe : public TSharedObject {
public:
  // The counter belongs to the test, so it can still be read after the Probe is destroyed.
  explicit Probe(int* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }
  const char* ClassName() const override { return "Probe"; }
  bool releaseAgain = false;

protected:
  // This hook runs on the release that drops the count to zero. With releaseAgain set it releases
  // once more, which takes the count below one.
  void BeforeDestruction() override {
    if (releaseAgain) Release();
  }

private:
  int* destroyed_;
};

TEST(SharedObject, CountsReferencesExactly) {
  int destroyed = 0;
  auto* p = new Probe(&destroyed);
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_TRUE(TSharedObject::IsLive(p));
  p->AddRef();
  EXPECT_EQ(p->RefCount(), 2);
  p->Free();  // only decrements
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(p->GetHandle(), p);
  // The address is kept untyped because p must not be used as an object after it is destroyed;
  // IsLive needs only the address.
  const void* address = p;
  TSharedObject::Free(p);  // the last reference destroys
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(TSharedObject::IsLive(address));
  TSharedObject::Free(nullptr);  // nil does nothing
}

// The assertion message names the class, "Probe.Free". The destructor never runs, so the test
// deletes the object itself.
TEST(SharedObject, ReleaseBelowOneIsAnAssertion) {
  int destroyed = 0;
  auto* p = new Probe(&destroyed);
  p->releaseAgain = true;
  try {
    p->Release();
    ADD_FAILURE() << "expected an assertion failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Probe.Free RefCount = 0"), std::string::npos) << e.what();
  }
  // The failed second release left the object alone; the destruction did not run.
  EXPECT_EQ(destroyed, 0);
  // Finish it off without the hook.
  p->releaseAgain = false;
  // The destructor is virtual, so deleting through the base pointer still runs ~Probe and bumps
  // the counter to 1.
  delete static_cast<TSharedObject*>(p);
  EXPECT_EQ(destroyed, 1);
}

// None of these addresses was ever registered, so each lookup answers false.
TEST(SharedObject, IsLiveNeverTrustsForeignPointers) {
  int local = 0;
  EXPECT_FALSE(TSharedObject::IsLive(&local));
  EXPECT_FALSE(TSharedObject::IsLive(nullptr));
  EXPECT_FALSE(TSharedObject::IsLive(reinterpret_cast<void*>(uintptr_t(0x1234))));
}

// In each round, thread salt s releases indices starting at (round+s)%3. With salt 1 in round 0
// that is 1, 4, 7 and so on, so the two threads release different thirds.
TEST(SharedObject, RegistryFollowsManyObjectsOnSeveralThreads) {
  // Enough objects for the registry to grow and to reuse the slots of released ones; each
  // thread releases every third object and checks all of its own, then releases the rest.
  auto churn = [](int salt) {
    int failures = 0;
    std::vector<TSharedObject*> objects(20000);
    for (int round = 0; round < 3; ++round) {
      for (TSharedObject*& p : objects) p = new TSharedObject;
      std::vector<const void*> released;
      for (size_t i = size_t(round + salt) % 3; i < objects.size(); i += 3) {
        released.push_back(objects[i]);
        objects[i]->Release();
        objects[i] = nullptr;
      }
      // Adding a bool counts 1 for each object whose liveness is wrong.
      for (TSharedObject* p : objects) failures += p && !TSharedObject::IsLive(p);
      for (const void* p : released) failures += TSharedObject::IsLive(p);
      for (TSharedObject* p : objects)
        if (p) p->Release();
    }
    return failures;
  };
  // Each thread writes only its own element. join() comes before the reads.
  int failures[2] = {};
  std::thread other([&] { failures[1] = churn(1); });
  failures[0] = churn(0);
  other.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
}

// Shared objects placed at chosen addresses, so that their registry entries collide.
class PlacedObject : public TSharedObject {
public:
  // Placement new hands back the chosen address, and delete frees nothing. A released object's
  // memory stays in the region, so a new object can be built at the same address.
  static void* operator new(size_t, void* where) { return where; }
  static void operator delete(void*) {}
};

TEST(SharedObject, RegistryFindsObjectsWhoseEntriesCollide) {
  // Made on a new thread, whose registry shard is still small; addresses 64 KiB apart share a
  // slot in every table of up to 4096 slots.
  alignas(1 << 20) static unsigned char region[1 << 20];
  constexpr size_t kSpacing = 64 * 1024;
  constexpr int kCount = 16;
  void* at[kCount];
  auto liveMask = [&] {
    int mask = 0;
    for (int i = 0; i < kCount; ++i) mask |= TSharedObject::IsLive(at[i]) << i;
    return mask;
  };
  std::vector<int> masks;
  std::thread([&] {
    for (int i = 0; i < kCount; ++i) at[i] = new (region + i * kSpacing) PlacedObject;
    masks.push_back(liveMask());
    for (int i = 3; i < 10; ++i) static_cast<TSharedObject*>(at[i])->Release();
    masks.push_back(liveMask());  // found past the released ones
    for (int i = 3; i < 10; i += 2) new (at[i]) PlacedObject;
    masks.push_back(liveMask());
    for (int i = 0; i < kCount; ++i)
      if (TSharedObject::IsLive(at[i])) static_cast<TSharedObject*>(at[i])->Release();
    masks.push_back(liveMask());
  }).join();
  // Releasing 3..9 clears bits 0x3F8, giving 0xFFFF to 0xFC07. Rebuilding 3, 5, 7 and 9 adds
  // 0x2A8, giving 0xFEAF.
  EXPECT_EQ(masks, (std::vector<int>{0xFFFF, 0xFC07, 0xFEAF, 0}));
}

// A copy adds a reference. A move hands it over and leaves the source empty. Share adds one to a
// raw pointer.
TEST(SharedObject, RefHoldsOneReference) {
  int destroyed = 0;
  {
    Ref<Probe> a = MakeShared<Probe>(&destroyed);
    EXPECT_EQ(a->RefCount(), 1);
    {
      Ref<Probe> b = a;
      EXPECT_EQ(a->RefCount(), 2);
      Ref<Probe> c = std::move(b);
      EXPECT_EQ(a->RefCount(), 2);
      EXPECT_FALSE(b);
      Ref<Probe> d = Ref<Probe>::Share(a.Get());
      EXPECT_EQ(a->RefCount(), 3);
    }
    EXPECT_EQ(a->RefCount(), 1);
    // Detach gives up ownership without releasing, and Adopt takes that same reference without
    // adding one, so the object is destroyed exactly once.
    Probe* raw = a.Detach();
    EXPECT_EQ(raw->RefCount(), 1);
    a = Ref<Probe>::Adopt(raw);
  }
  EXPECT_EQ(destroyed, 1);
}

class Text : public TCRSharedObject {
public:
  std::string GetAsString() const override { return value; }
  std::string value;
};

// SetAsString clears the null flag even on the base class, whose GetAsString throws. Assign copies
// the null flag in both directions.
TEST(CRSharedObject, NullFlagAndBaseOperations) {
  Ref<TCRSharedObject> base = MakeShared<TCRSharedObject>();
  EXPECT_EQ(base->RefCount(), 1);
  EXPECT_TRUE(base->GetIsNull());
  EXPECT_EQ(base->GetObject(), base.Get());
  EXPECT_THROW(base->GetAsString(), EAbstractError);
  base->SetAsString("x");
  EXPECT_FALSE(base->GetIsNull());

  Ref<Text> other = MakeShared<Text>();
  other->Assign(*base);
  EXPECT_FALSE(other->GetIsNull());
  other->SetIsNull(true);
  base->Assign(*other);
  EXPECT_TRUE(base->GetIsNull());
}

// ToVariant stores the pointer without adding a reference, and copying the variant adds none
// either, so blob's Ref stays the only owner.
TEST(SharedObject, TravelsInVariants) {
  Ref<TBlob> blob = MakeShared<TBlob>();
  Variant v = Variant::FromInteger(5);
  TSharedObject::ToVariant(blob.Get(), v);
  EXPECT_EQ(v.Type(), 0x400D);
  EXPECT_EQ(blob->RefCount(), 1);  // no reference added
  {
    Variant copy = v;
    EXPECT_EQ(blob->RefCount(), 1);
  }
  EXPECT_EQ(TSharedObject::FromVariant(v), blob.Get());

  EXPECT_EQ(TSharedObject::FromVariant(Variant()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::Null()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::FromSharedObject(nullptr)), nullptr);
  EXPECT_THROW(TSharedObject::FromVariant(Variant::FromInteger(1)), EAssertionFailed);

  // A pointer that is no live shared object is refused without being read.
  int notShared[2] = {};
  // An address that is not registered live raises a plain Exception with "Invalid SharedObject"
  // rather than an assertion.
  try {
    TSharedObject::FromVariant(Variant::FromSharedObject(reinterpret_cast<TSharedObject*>(notShared)));
    ADD_FAILURE();
  } catch (const EAssertionFailed&) {
    ADD_FAILURE() << "wrong error kind";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid SharedObject");
  }
  // Once released, the address is no longer live, so the stale variant is refused in the same way.
  TSharedObject* gone = new TSharedObject;
  Variant stale = Variant::FromSharedObject(gone);
  gone->Release();
  EXPECT_THROW(TSharedObject::FromVariant(stale), Exception);
}

TEST(VariantObject, HoldsAndReleasesItsValue) {
  Ref<TVariantObject> holder = MakeShared<TVariantObject>();
  holder->Value = Variant::FromAnsiString(std::string(100, 'v'));
  Ref<TVariantObject> shared = holder;
  EXPECT_EQ(holder->RefCount(), 2);
  EXPECT_EQ(shared->Value.AnsiText().size(), 100u);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::FromSharedObject(holder.Get())), holder.Get());
}

}  // namespace
}  // namespace zbx
