#pragma once
// TScMemoryStorage: a storage whose lists are all it keeps. Items live only as list objects, so
// loading an item that is not in a list fails and invalidating the lists forgets everything.
#include "secure/keys/storage.h"

namespace zbx::secure {

class TScMemoryStorage : public TScStorage {
public:
  static const TClassInfo ClassInfo;

  const TClassInfo& ClassType() const override { return ClassInfo; }
  // Deletes every item of the keys, users, certificates and revocation lists, in this order.
  void DeleteStorage() override;

protected:
  // Always seObjectNotFound: only item objects already in a list exist.
  void LoadItem(TScStorageItem& item) override;
  void SaveItem(TScStorageItem&) override {}
  void DeleteItem(TScStorageItem&) override {}
  void RenameItem(TScStorageItem&, const std::string&, bool) override {}
  void GetNames(const TScStorageItemClass&, std::vector<std::string>&) override {}
};

}  // namespace zbx::secure
