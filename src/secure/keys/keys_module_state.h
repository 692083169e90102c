#pragma once
// The keys module's process-wide state, made at library start and freed at its end: the
// start-up folder, the global revocation-list storage (a file storage in the home folder's
// "CRL") and the storages over the system stores "Root" and "CA".
#include <string>

namespace zbx::secure {

// $HOME, else the home folder of the process's account; empty when there is none.
std::string HomeFolder();

void InitKeysModuleState();
void FiniKeysModuleState();

}  // namespace zbx::secure
