#pragma once
// The secure transport's start-up steps (after the secure package base's): the socket library
// lock and closing flag, the finite-field Diffie-Hellman groups, SocketException's place in
// CloneException, the pipes' memory pool and the asynchronous event processor's state. No step
// opens a socket or starts a thread; the processor's finalisation stops its worker thread.
#include "foundation/startup_step.h"

namespace zbx::secure {

std::span<const StartupStep> SecureTransportStartupSteps();

// Stops the threads the transport may have started on demand, the asynchronous event processor's
// worker and every timer thread, so that a host process can exit (the Python module's exit hook
// and free function; the library itself is never unloaded there).
void StopSecureTransportThreads();

}  // namespace zbx::secure
