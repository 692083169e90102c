// The keys module's process-wide state.
#include "secure/keys/keys_module_state.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "secure/keys/crl_sources.h"
#include "secure/keys/file_storage.h"
#include "secure/keys/startup_folder.h"
#include "secure/keys/system_store_storages.h"

namespace zbx::secure {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  // sysconf reports -1 when there is no fixed limit, so a 16384-byte buffer is used instead.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A lookup error, a missing entry and a null home folder all give an empty string.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return {};
  return found->pw_dir;
}

void InitKeysModuleState() {
  CaptureStartupFolder();
  // Without a home folder there is no global revocation-list storage.
  const std::string home = HomeFolder();
  if (!home.empty()) {
    auto storage = std::make_unique<TScFileStorage>();
    storage->SetPath(home + "/CRL");
    // SetGlobalCRLStorage returns the storage it replaced, which is deleted here. The new one is
    // now held by the global slot.
    delete SetGlobalCRLStorage(storage.release());
  }
  CreateSystemStoreStorages();
}

void FiniKeysModuleState() {
  // Teardown runs in the reverse order of InitKeysModuleState.
  FreeSystemStoreStorages();
  delete SetGlobalCRLStorage(nullptr);
  SetStartupFolder("");
}

}  // namespace zbx::secure
