// The key's dependants: only users and certificates are kept; saving the key saves its users and
// tells its certificates; a key a certificate depends on stays in its list.
#include <gtest/gtest.h>

#include "keys_test_support.h"
#include "secure/keys/key.h"
#include "secure/keys/memory_storage.h"
#include "secure/keys/storage_list.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;

// Counts the saves the key asks of it.
class TDependant : public TScStorageItem {
public:
  using TScStorageItem::TScStorageItem;
  void SaveToStorage() override { ++saves; }
  int saves = 0;
};

#define ZBX_DEPENDANT_KIND(Kind, Name, ...)                                                            \
  class Kind : public TDependant __VA_ARGS__ {                                                         \
  public:                                                                                              \
    static const TClassInfo ClassInfo;                                                                 \
    using TDependant::TDependant;                                                                      \
    const TScStorageItemClass& GetClass() const override { return TScStorageItemClassOf<Kind>::Instance(); } \
  };                                                                                                   \
  const TClassInfo Kind::ClassInfo{Name, &TScStorageItem::ClassInfo}

ZBX_DEPENDANT_KIND(TTestUser, "TScUser");
ZBX_DEPENDANT_KIND(TTestOther, "TScCRL");

class TTestCertificate : public TDependant, public IScKeyDependent {
public:
  static const TClassInfo ClassInfo;
  using TDependant::TDependant;
  const TScStorageItemClass& GetClass() const override { return TScStorageItemClassOf<TTestCertificate>::Instance(); }
  void KeySaved(TScKey& key) override { seen = &key; }
  void CheckKeyContent(const TScKey&) override {}
  TScKey* seen = nullptr;
};
const TClassInfo TTestCertificate::ClassInfo{"TScCertificate", &TScStorageItem::ClassInfo};

TEST(KeyDependants, SavingAndMoving) {
  SetStorageItemClass(TScStorageItemKind::Key, &TScStorageItemClassOf<TScKey>::Instance());
  TScMemoryStorage first, second;
  TTestUser user(nullptr);
  TTestCertificate certificate(nullptr);
  TTestOther other(nullptr);
  auto key = std::make_unique<TScKey>(nullptr);
  key->AddDependent(&user);
  key->AddDependent(&other);
  key->AddDependent(nullptr);
  key->SetRSAData({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, TBigInteger::CreateFromInt64(3),
                   TBigInteger::CreateFromInt64(55)});
  EXPECT_EQ(user.saves, 1);
  EXPECT_EQ(other.saves, 0);
  key->SetItemName("K1");
  key->SetOwnerList(first.GetKeys());
  TScKey* owned = key.release();  // the list owns it now

  // With only a user depending on it the key moves; with a certificate it does not.
  owned->SetOwnerList(second.GetKeys());
  EXPECT_EQ(owned->GetOwnerList(), second.GetKeys());
  owned->AddDependent(&certificate);
  const int saves = user.saves;
  owned->SaveToStorage();
  EXPECT_EQ(certificate.seen, owned);
  EXPECT_EQ(user.saves, saves + 1);
  EXPECT_EQ(other.saves, 0);
  EXPECT_EQ(CodeOf([&] { owned->SetOwnerList(first.GetKeys()); }), seCertStorageCannotBeChanged);
  EXPECT_EQ(owned->GetOwnerList(), second.GetKeys());
  EXPECT_EQ(CodeOf([&] { owned->SetOwnerList(second.GetKeys()); }), -1);
}

}  // namespace
}  // namespace zbx::secure
