// The process-wide storages over the system stores "Root" and "CA".
#include "secure/keys/system_store_storages.h"

#include <atomic>
#include <memory>

#include "secure/keys/cryptoapi_storage.h"

namespace zbx::secure {
namespace {

// Owned raw pointers published atomically, so RootStorage and CAStorage read them without a lock;
// null until CreateSystemStoreStorages and again after FreeSystemStoreStorages.
std::atomic<TScCryptoAPIStorage*> rootStorage{nullptr};
std::atomic<TScCryptoAPIStorage*> caStorage{nullptr};

TScCryptoAPIStorage* NewSystemStorage(const char* name) {
  auto storage = std::make_unique<TScCryptoAPIStorage>();
  storage->SetCertStoreName(name);
  return storage.release();
}

}  // namespace

TScStorage* RootStorage() { return rootStorage.load(); }

TScStorage* CAStorage() { return caStorage.load(); }

void CreateSystemStoreStorages() {
  // Both storages are built before either is published, so a throw while making the second leaves
  // the old pair in place and the unique_ptrs free whatever was made.
  std::unique_ptr<TScCryptoAPIStorage> root(NewSystemStorage("Root"));
  std::unique_ptr<TScCryptoAPIStorage> ca(NewSystemStorage("CA"));
  // exchange hands back the storage being replaced, which is deleted; on first creation that is
  // null and the delete does nothing.
  delete rootStorage.exchange(root.release());
  delete caStorage.exchange(ca.release());
}

void FreeSystemStoreStorages() {
  delete rootStorage.exchange(nullptr);
  delete caStorage.exchange(nullptr);
}

}  // namespace zbx::secure
