// The keys module's process-wide state.
#include "secure/keys/keys_module_state.h"

#include "secure/keys/startup_directory.h"
#include "secure/keys/system_store_storages.h"

namespace zbx::secure {

void InitKeysModuleState() {
  RecordStartupDirectory();
  CreateSystemStoreStorages();
}

void FiniKeysModuleState() {
  FreeSystemStoreStorages();
  ForgetStartupDirectory();
}

}  // namespace zbx::secure
