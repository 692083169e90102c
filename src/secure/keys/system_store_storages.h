#pragma once
// The process-wide storages over the system certificate stores "Root" and "CA", which the TLS
// certificate check consults; either is null when it was not created.
namespace zbx::secure {

class TScStorage;

TScStorage* RootStorage();
TScStorage* CAStorage();
// Called by the keys module's start-up and unload.
void CreateSystemStoreStorages();
void FreeSystemStoreStorages();

}  // namespace zbx::secure
