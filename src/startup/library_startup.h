// Runs every module's start-up step once, in dependency order. Used by the Python binding.
#pragma once

namespace zbx {

// Runs every module's start-up step once, in dependency order. Idempotent.
void StartLibrary();
// Runs the finalisation steps in reverse order.
void StopLibrary();
// Stops the threads the library runs in the background (the HTTP pools' validation threads, the
// transport's event worker and timer threads) without freeing anything; for a host process that
// exits without StopLibrary.
void StopBackgroundThreads();

}  // namespace zbx
