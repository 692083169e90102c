#pragma once
// The keys module's process-wide state, made at library start and freed at its end: the
// start-up folder and the storages over the system stores "Root" and "CA".
namespace zbx::secure {

void InitKeysModuleState();
void FiniKeysModuleState();

}  // namespace zbx::secure
