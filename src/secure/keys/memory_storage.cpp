// The memory storage: nothing beyond its lists.
#include "secure/keys/memory_storage.h"

namespace zbx::secure {

const TClassInfo TScMemoryStorage::ClassInfo{"TScMemoryStorage", &TScStorage::ClassInfo};

void TScMemoryStorage::DeleteStorage() {
  GetKeys()->DeleteAll();
  GetUsers()->DeleteAll();
  GetCertificates()->DeleteAll();
  GetCRLs()->DeleteAll();
}

void TScMemoryStorage::LoadItem(TScStorageItem& item) { RaiseNotFound(item); }

}  // namespace zbx::secure
