// Placeholders for the system-store storages until the store layer exists: no storage is created,
// so the certificate check skips both. This file goes when they are built.
#include "secure/base/sc_error.h"
#include "secure/keys/system_store_storages.h"

namespace zbx::secure {

TScStorage* RootStorage() { return nullptr; }

TScStorage* CAStorage() { return nullptr; }

void CreateSystemStoreStorages() { throw EScError(seInternalError); }

void FreeSystemStoreStorages() {}

}  // namespace zbx::secure
